/*
 * Tests TableNarration, which gathers philosopher states passed to Note and turns them into one
 * phrase on TakePhrase. Each case first notes the told steps and takes their phrase, throwing it
 * away, then notes more and expects an exact phrase. A second TakePhrase right after must be
 * empty, so taking a phrase uses up what was noted. The cases show that only each philosopher's
 * net change since the last phrase is told, that a whole meal in between is summed up, that
 * several philosophers share one phrase, and that all five waiting or holding are told as one
 * phrase for the table.
 */
#include "TableNarration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using S = PhilosopherState;

struct Step {
    int philosopher;
    PhilosopherState state;
};

struct NarrationCase {
    const char* name;
    // Steps whose phrase was already taken before the case's own steps are noted.
    std::vector<Step> told;  // noted and told before
    std::vector<Step> noted; // noted since
    std::string phrase;
};

void PrintTo(const NarrationCase& c, std::ostream* os) {
    *os << c.name;
}

class TableNarrationTest : public testing::TestWithParam<NarrationCase> {};

TEST_P(TableNarrationTest, TellsWhatChangedInOnePhrase) {
    const NarrationCase& c = GetParam();
    TableNarration narration;
    for (const Step& step : c.told)
        narration.Note(step.philosopher, step.state);
    (void)narration.TakePhrase();
    for (const Step& step : c.noted)
        narration.Note(step.philosopher, step.state);
    EXPECT_EQ(narration.TakePhrase().toStdString(), c.phrase);
    // With nothing new noted there is nothing to tell.
    EXPECT_TRUE(narration.TakePhrase().isEmpty());
}

const std::vector<Step> AllHoldingLeft{
    {1, S::HoldingLeft}, {2, S::HoldingLeft}, {3, S::HoldingLeft}, {4, S::HoldingLeft}, {5, S::HoldingLeft}};

// Returning to the state already told gives an empty phrase. Two philosophers are joined with ". "
// in philosopher order, not noting order. A deadlock is still told when the last one closes it,
// even one who ate in between, but only once: noting it again gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Window, TableNarrationTest,
    testing::Values(
        NarrationCase{"NothingNoted", {}, {}, ""},
        NarrationCase{"OneStep", {}, {{2, S::WaitingForLeft}}, "Filozof 2 czeka na lewą pałeczkę"},
        NarrationCase{"StepsInBetweenAreNotTold",
                      {},
                      {{2, S::WaitingForLeft}, {2, S::HoldingLeft}, {2, S::Eating}},
                      "Filozof 2 je"},
        NarrationCase{"BackToWhatWasTold", {{3, S::Eating}}, {{3, S::Thinking}, {3, S::Eating}}, ""},
        NarrationCase{"AMealWithinOnePhrase",
                      {},
                      {{4, S::HoldingLeft}, {4, S::Eating}, {4, S::Thinking}},
                      "Filozof 4 zjadł i znów myśli"},
        NarrationCase{"AToldMealEnds", {{4, S::Eating}}, {{4, S::Thinking}}, "Filozof 4 myśli"},
        NarrationCase{"TwoPhilosophers",
                      {},
                      {{3, S::WaitingForLeft}, {1, S::Eating}},
                      "Filozof 1 je. Filozof 3 czeka na lewą pałeczkę"},
        NarrationCase{"AllFiveWaitAtOnce",
                      {},
                      {{1, S::WaitingForLeft},
                       {2, S::WaitingForLeft},
                       {3, S::WaitingForLeft},
                       {4, S::WaitingForLeft},
                       {5, S::WaitingForLeft}},
                      "Wszyscy filozofowie czekają na lewą pałeczkę"},
        NarrationCase{
            "Deadlock",
            {},
            AllHoldingLeft,
            "Wszyscy filozofowie trzymają lewą pałeczkę i w nieskończoność czekają na prawą: zakleszczenie"},
        NarrationCase{
            "DeadlockClosedByTheLast",
            {{1, S::HoldingLeft}, {2, S::HoldingLeft}, {3, S::HoldingLeft}, {4, S::HoldingLeft}},
            {{5, S::HoldingLeft}},
            "Wszyscy filozofowie trzymają lewą pałeczkę i w nieskończoność czekają na prawą: zakleszczenie"},
        NarrationCase{
            "DeadlockClosedByOneWhoJustAte",
            {{1, S::HoldingLeft},
             {2, S::Eating},
             {3, S::HoldingLeft},
             {4, S::HoldingLeft},
             {5, S::HoldingLeft}},
            {{2, S::Thinking}, {2, S::Eating}, {2, S::Thinking}, {2, S::HoldingLeft}},
            "Wszyscy filozofowie trzymają lewą pałeczkę i w nieskończoność czekają na prawą: zakleszczenie"},
        NarrationCase{"DeadlockToldOnce", AllHoldingLeft, AllHoldingLeft, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
