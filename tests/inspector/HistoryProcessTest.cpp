// paleczki --history, --svg and --watch against real copies of the table (table_copy), in a runtime
// directory of the test's own.
#include "ChildProcess.h"
#include "Json.h"
#include "ObjectDirectory.h"
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>

namespace {

constexpr auto Patience = std::chrono::seconds(60);
constexpr int PatienceMs = 60000;
constexpr int LongMeal = 3600;

struct Outcome {
    int status = -1;
    std::string out, err;
};

class HistoryFixture {
public:
    ChildProcess& Start(const std::string& letter) {
        auto& copy = copies[letter] = std::make_unique<ChildProcess>(
            ChildProcess::Options({TABLE_COPY}).Set("XDG_RUNTIME_DIR=" + runtime).WithInput());
        EXPECT_EQ(copy->ReadLine(), "ready") << letter;
        return *copy;
    }
    ChildProcess& operator[](const std::string& letter) { return *copies.at(letter); }
    std::string Pid(const std::string& letter) { return std::to_string(copies.at(letter)->Pid()); }

    ChildProcess::Options Paleczki(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), PALECZKI);
        return ChildProcess::Options(std::move(arguments)).Set("XDG_RUNTIME_DIR=" + runtime);
    }
    Outcome Invoke(std::vector<std::string> arguments) const {
        ChildProcess paleczki(Paleczki(std::move(arguments)).WithErrors());
        EXPECT_TRUE(paleczki.Started());
        ChildProcess::Finished run = paleczki.RunToEnd(PatienceMs);
        return {run.status, std::move(run.out), std::move(run.err)};
    }

    std::vector<Json> History() const {
        const Outcome run = Invoke({"--history", "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        const auto json = Json::Parse(run.out);
        EXPECT_TRUE(json) << run.out;
        return json ? (*json)["events"].items : std::vector<Json>{};
    }

    // What a test waits for in the history: `ready` says the events are all there; there are never more
    // than `most` of them.
    struct Wanted {
        std::function<bool(const std::vector<Json>&)> ready;
        std::size_t most = std::numeric_limits<std::size_t>::max();
    };
    // This many events, and of them this many still waiting.
    static Wanted Waiting(std::size_t events, int waiting) {
        return {[=](const std::vector<Json>& all) {
                    int still = 0;
                    for (const Json& e : all)
                        still += e["still_waiting"].kind == Json::Bool && e["still_waiting"].boolean;
                    return all.size() == events && still == waiting;
                },
                events};
    }
    static Wanted Count(std::size_t events) {
        return {[=](const std::vector<Json>& all) { return all.size() == events; }, events};
    }

    // The events of --history --json, once they are what is wanted; a history that has gone past the most
    // it may have fails at once, as events are never taken away. The history is read again whenever a
    // --watch, which tells every event as it comes, prints a time line ("=== 12:00:00 ===").
    std::vector<Json> AwaitEvents(const Wanted& wanted) const {
        ChildProcess watch(Paleczki({"--watch"}));
        EXPECT_TRUE(watch.Started());
        const auto until = std::chrono::steady_clock::now() + Patience;
        // Its text has empty lines: a time-out shows only in the time that has gone.
        const auto nextTimeLine = [&] {
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0)
                    return false;
                const std::string line = watch.ReadLine(static_cast<int>(left));
                if (line.starts_with("=== "))
                    return true;
                if (line.empty() && watch.WaitForExit(0) != -1)
                    return false;
            }
        };
        // Its first time line comes after its first reading of the history: it tells every later event.
        std::vector<Json> events;
        bool told = nextTimeLine();
        while (told && !wanted.ready(events = History()) && events.size() <= wanted.most)
            told = nextTimeLine();
        watch.Signal(SIGINT);
        watch.WaitForExit(PatienceMs);
        if (events.size() > wanted.most)
            ADD_FAILURE() << "the history has " << events.size() << " events, more than " << wanted.most
                          << ":" << Told(events);
        else if (!told)
            ADD_FAILURE() << "the history never got there; it had " << events.size()
                          << " events:" << Told(events);
        return events;
    }

    // The events, one a line: pid, thread, event and chopstick.
    static std::string Told(const std::vector<Json>& events) {
        std::string text;
        for (const Json& e : events)
            text += "\n  " + std::to_string(e["pid"].Int()) + " " + e["thread"].text + ": " +
                    e["event"].text + " " + e["chopstick"].text;
        return text;
    }

    TemporaryDirectory directory{"history-test"};
    const std::string runtime = directory.Path();
    std::map<std::string, std::unique_ptr<ChildProcess>> copies;
};

class HistoryProcessTest : public ::testing::Test, public HistoryFixture {};

std::string Chopstick(int n) {
    return "Paleczka" + std::to_string(n);
}

// "Filozof n" of the event, checked to be one of the five.
int PhilosopherOf(const Json& event) {
    const std::string& thread = event["thread"].text;
    const int n = thread.size() == 9 && thread.starts_with("Filozof ") ? thread.back() - '0' : 0;
    EXPECT_TRUE(n >= 1 && n <= PhilosopherCount) << thread;
    return n;
}

TEST_F(HistoryProcessTest, AfterAllAtOnceShowsFiveTakesOfTheLeftChopsticksThenFiveWaitsThatNeverEnd) {
    ASSERT_EQ(Start("A").Ask("deadlock"), "ok");
    const auto events = AwaitEvents(Waiting(10, 5));
    ASSERT_EQ(events.size(), 10u);
    std::vector<int> took, waited;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Json& e = events[i];
        const int n = PhilosopherOf(e);
        EXPECT_EQ(std::to_string(e["pid"].Int()), Pid("A"));
        EXPECT_EQ(e["program"].text, "table_copy");
        if (i < 5) {
            EXPECT_EQ(e["event"].text, "take") << i;
            EXPECT_EQ(e["chopstick"].text, Chopstick(LeftChopstick(n))) << i;
            took.push_back(n);
        } else {
            EXPECT_EQ(e["event"].text, "wait_begun") << i;
            EXPECT_EQ(e["chopstick"].text, Chopstick(RightChopstick(n))) << i;
            EXPECT_TRUE(e["still_waiting"].boolean) << i;
            waited.push_back(n);
        }
    }
    std::sort(took.begin(), took.end());
    std::sort(waited.begin(), waited.end());
    EXPECT_EQ(took, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(waited, (std::vector<int>{1, 2, 3, 4, 5}));

    const Outcome text = Invoke({"--history"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("Filozof 1 (wątek "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("programu table_copy (pid " + Pid("A") + ") bierze Paleczka5\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(") czeka na Paleczka1 (czeka nadal)\n"), std::string::npos) << text.out;
}

// The holder whose chopstick --release took away takes it back before his own take ends: the history
// tells the take-away, naming him, and then his taking it back.
TEST_F(HistoryProcessTest, TellsTheTakeAwayAndTheHolderTakingItBack) {
    ASSERT_EQ(Start("A").Ask("deadlock"), "ok");
    AwaitEvents(Waiting(10, 5));
    const Outcome release = Invoke({"--release", "2"});
    ASSERT_EQ(release.status, 0) << release.err;
    const auto takenBack = [](const Json& e) {
        return e["event"].text == "rollback" && e["chopstick"].text == Chopstick(2);
    };
    const auto events = AwaitEvents(
        {[&](const std::vector<Json>& all) { return std::any_of(all.begin(), all.end(), takenBack); }});
    const auto back = std::find_if(events.begin(), events.end(), takenBack);
    ASSERT_NE(back, events.end());
    EXPECT_EQ((*back)["thread"].text, "Filozof 3");
    const auto away = std::find_if(events.begin(), events.end(), [](const Json& e) {
        return e["event"].text == "taken_away" && e["chopstick"].text == Chopstick(2);
    });
    ASSERT_NE(away, events.end());
    EXPECT_EQ((*away)["taken_from_tid"].Int(), (*back)["tid"].Int());
    EXPECT_LT((*away)["number"].Int(), (*back)["number"].Int());
    const Outcome text = Invoke({"--history"});
    EXPECT_NE(text.out.find("--release: Paleczka2 zabrana wątkowi " + std::to_string((*back)["tid"].Int())),
              std::string::npos)
        << text.out;
    EXPECT_NE(
        text.out.find(") odzyskuje Paleczka2, zabraną mu poleceniem --release, razem z pałeczką, na którą "
                      "czekał\n"),
        std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find(" razy"), std::string::npos) << text.out;
}

// What one thread did, as --history tells it: the deeds in its lines, in their order.
std::vector<std::string> DeedsOf(const std::string& text, const std::string& thread, long tid,
                                 const std::string& pid) {
    const std::string who =
        thread + " (wątek " + std::to_string(tid) + ") programu table_copy (pid " + pid + ") ";
    std::vector<std::string> deeds;
    for (std::size_t at = text.find(who); at != std::string::npos; at = text.find(who, at + 1)) {
        const std::size_t from = at + who.size();
        deeds.push_back(text.substr(from, text.find('\n', from) - from));
    }
    return deeds;
}

// Copy A deadlocked; --release 3 takes chopstick 3 from A's philosopher 4, who waits for chopstick 4.
// Copy B's philosopher 4 takes chopstick 3 after A's philosopher 3 has eaten with it, and a gate holds
// him there, while A's philosopher 5 is paused at his meal. Once he eats, chopstick 4 comes to A's
// philosopher 4 while chopstick 3 is in B's hand: he puts chopstick 4 back and waits for chopstick 3.
TEST_F(HistoryProcessTest, TellsWhyTheRobbedHolderPutsHisChopstickBackAndThatHeWaitsAgain) {
    ChildProcess& a = Start("A");
    ChildProcess& b = Start("B");
    for (const std::string command : {"deadlock", "pause 5"})
        ASSERT_EQ(a.Ask(command), "ok") << command;
    ASSERT_EQ(b.Ask("hold F4lewa"), "ok");
    const Outcome release = Invoke({"--release", "3"});
    ASSERT_EQ(release.status, 0) << release.out << release.err;
    for (const std::string command : {"meal 4 0", "held"})
        ASSERT_EQ(b.Ask(command), "ok") << command;
    // He sleeps on chopstick 3 only once he has put chopstick 4 back.
    for (const std::string command : {"resume 5", "sleepers 3 1"})
        ASSERT_EQ(a.Ask(command), "ok") << command;

    const std::vector<Json> events = History();
    const auto away = std::find_if(events.begin(), events.end(),
                                   [](const Json& e) { return e["event"].text == "taken_away"; });
    ASSERT_NE(away, events.end()) << Told(events);
    const long robbed = (*away)["taken_from_tid"].Int();
    std::vector<std::string> his;
    const Json* back = nullptr;
    const Json* again = nullptr;
    for (const Json& e : events)
        if (e["tid"].Int() == robbed) {
            his.push_back(e["event"].text + " " + e["chopstick"].text);
            (e["event"].text == "release" ? back : again) = &e;
        }
    EXPECT_EQ(his,
              (std::vector<std::string>{"take Paleczka3", "wait_begun Paleczka4", "take_after_wait Paleczka4",
                                        "release Paleczka4", "wait_begun Paleczka3"}))
        << Told(events);
    ASSERT_TRUE(back != nullptr && again != nullptr);
    EXPECT_EQ((*back)["amount"].Int(), 1);
    EXPECT_EQ((*back)["owed_in_another_hand"].text, Chopstick(3));
    EXPECT_TRUE((*again)["still_waiting"].boolean) << Told(events);

    Outcome text = Invoke({"--history"});
    const std::string putBack =
        "odkłada Paleczka4 z powrotem, bo zabraną mu Paleczka3 ma w ręce ktoś inny (weźmie obie naraz albo "
        "żadnej)";
    EXPECT_EQ(
        DeedsOf(text.out, "Filozof 4", robbed, Pid("A")),
        (std::vector<std::string>{"bierze Paleczka3", "czeka na Paleczka4", "doczekał się i bierze Paleczka4",
                                  putBack, "czeka na Paleczka3 (czeka nadal)"}))
        << text.out;

    // Let go, B's philosopher 4 eats and gives both back; A's takes both, and his wait has ended.
    ASSERT_EQ(b.Ask("let"), "ok");
    ASSERT_EQ(b.Ask("idle"), "ok");
    ASSERT_EQ(a.Ask("idle"), "ok");
    text = Invoke({"--history"});
    const std::vector<std::string> deeds = DeedsOf(text.out, "Filozof 4", robbed, Pid("A"));
    const auto waited = std::find(deeds.begin(), deeds.end(), "czeka na Paleczka3");
    ASSERT_NE(waited, deeds.end()) << text.out;
    EXPECT_NE(std::find(waited, deeds.end(),
                        "odzyskuje Paleczka3, zabraną mu poleceniem --release, razem z pałeczką, na którą "
                        "czekał"),
              deeds.end())
        << text.out;
}

TEST_F(HistoryProcessTest, KeepsAKilledCopysEventsWithItsPidAndThreadNames) {
    Start("B");
    ASSERT_EQ(Start("A").Ask("deadlock"), "ok");
    AwaitEvents(Waiting(10, 5));
    const std::string killed = Pid("A");
    (*this)["A"].Kill();
    const auto events = AwaitEvents(Waiting(10, 0));
    for (const Json& e : events) {
        EXPECT_EQ(std::to_string(e["pid"].Int()), killed);
        PhilosopherOf(e);
        EXPECT_TRUE(e["program"].IsNull());
    }
    const Outcome text = Invoke({"--history"});
    EXPECT_NE(text.out.find(") procesu " + killed +
                            ", który już nie działa, czeka na Paleczka3 (nie doczekał się: "
                            "proces już nie działa)\n"),
              std::string::npos)
        << text.out;
}

// Philosopher 1 of the killed copy waited for chopstick 1 and got it; philosopher 5 waited for
// chopstick 5 until the copy was killed. Only the second wait went unanswered.
TEST_F(HistoryProcessTest, TellsAnEndedCopysWaitAsUnansweredOnlyWhenNothingEndedIt) {
    Start("B");
    ChildProcess& a = Start("A");
    const std::string meal = " " + std::to_string(LongMeal);
    for (const std::string& command :
         std::vector<std::string>{"hold F2je", "meal 2 0", "held", "meal 1" + meal, "sleepers 1 1", "let",
                                  "shown F1je", "meal 5" + meal, "sleepers 5 1"})
        ASSERT_EQ(a.Ask(command), "ok") << command;
    a.Kill();
    const Outcome text = Invoke({"--history"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(", który już nie działa, czeka na Paleczka1\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(", który już nie działa, doczekał się i bierze Paleczka1\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(", który już nie działa, czeka na Paleczka5 (nie doczekał się: proces już nie "
                            "działa)\n"),
              std::string::npos)
        << text.out;
}

TEST_F(HistoryProcessTest, TellsTheEventsOfSeveralCopiesInTimeOrder) {
    ASSERT_EQ(Start("A").Ask("meal 2 " + std::to_string(LongMeal)), "ok");
    AwaitEvents(Count(2));
    ASSERT_EQ(Start("B").Ask("meal 1 " + std::to_string(LongMeal)), "ok");
    const auto events = AwaitEvents(Waiting(4, 1));
    const std::vector<std::pair<std::string, std::string>> expected = {{"A", "take Paleczka1"},
                                                                       {"A", "take Paleczka2"},
                                                                       {"B", "take Paleczka5"},
                                                                       {"B", "wait_begun Paleczka1"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::to_string(events[i]["pid"].Int()), Pid(expected[i].first)) << i;
        EXPECT_EQ(events[i]["event"].text + " " + events[i]["chopstick"].text, expected[i].second) << i;
        if (i > 0) {
            EXPECT_GE(events[i]["monotonic_ns"].number, events[i - 1]["monotonic_ns"].number) << i;
        }
    }
}

struct Picture {
    std::string name;
    std::function<void(HistoryFixture&)> act;
    std::vector<std::string> has; // elements and labels, with {A} and {B} for the copies' pids
    std::vector<std::string> hasNot;
    int cycleArrows;
};
void PrintTo(const Picture& p, std::ostream* os) {
    *os << p.name;
}

class SvgTest : public ::testing::TestWithParam<Picture>, public HistoryFixture {};

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_P(SvgTest, DrawsTheGraphAroundTheTableAndTheTimeline) {
    const Picture& p = GetParam();
    p.act(*this);
    const std::string path = runtime + "/table.svg";
    const Outcome run = Invoke({"--svg", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    std::ifstream file(path);
    const std::string svg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(svg.starts_with(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
    EXPECT_EQ(Occurrences(svg, "<g"), Occurrences(svg, "</g>"));
    for (int n = 1; n <= PhilosopherCount; ++n)
        EXPECT_NE(svg.find(">" + Chopstick(n) + "</text>"), std::string::npos) << n;
    for (std::string wanted : p.has) {
        for (const auto& [letter, copy] : copies)
            for (std::size_t at; (at = wanted.find("{" + letter + "}")) != std::string::npos;)
                wanted.replace(at, 3, std::to_string(copy->Pid()));
        EXPECT_NE(svg.find(wanted), std::string::npos) << wanted << "\nin:\n" << svg;
    }
    for (const std::string& unwanted : p.hasNot)
        EXPECT_EQ(svg.find(unwanted), std::string::npos) << unwanted;
    EXPECT_EQ(Occurrences(svg, "<g class=\"waits-for cycle\">"), static_cast<std::size_t>(p.cycleArrows));
}

const std::vector<Picture> Pictures = {
    {"IdleTable",
     [](HistoryFixture& t) { t.Start("A"); },
     {"Zakleszczenia nie ma.", "class=\"seat-name\"", ">Filozof 3</text>", ">na stole</text>",
      "Żadnych zdarzeń"},
     {"class=\"waits-for", "class=\"bar", "krąg się zamknął"},
     0},
    {"Meal",
     [](HistoryFixture& t) {
         ASSERT_EQ(t.Start("A").Ask("meal 2 " + std::to_string(LongMeal)), "ok");
         t.AwaitEvents(HistoryFixture::Count(2));
     },
     {">Filozof 2</text>", ">pid {A}</text>", "<g class=\"bar holding\">", ">wzięta</text>", "wątek "},
     {"class=\"waits-for", "ZAKLESZCZENIE"},
     0},
    {"TwoCopies",
     [](HistoryFixture& t) {
         ASSERT_EQ(t.Start("A").Ask("meal 2 " + std::to_string(LongMeal)), "ok");
         t.AwaitEvents(HistoryFixture::Count(2));
         ASSERT_EQ(t.Start("B").Ask("meal 1 " + std::to_string(LongMeal)), "ok");
         t.AwaitEvents(HistoryFixture::Waiting(4, 1));
     },
     {"<g class=\"waits-for\">", ">czeka na Paleczka1</text>", ">pid {A}</text>", ">pid {B}</text>",
      "<g class=\"bar waiting\">", ", pid {B}</text>"},
     {"ZAKLESZCZENIE"},
     0},
    {"Deadlock",
     [](HistoryFixture& t) {
         ASSERT_EQ(t.Start("A").Ask("deadlock"), "ok");
         t.AwaitEvents(HistoryFixture::Waiting(10, 5));
     },
     {"ZAKLESZCZENIE: krąg oczekiwania zamknął się o ", "<g class=\"cycle-closed\">", "krąg się zamknął ",
      ">Filozof 5</text>", "<g class=\"bar waiting\">"},
     {"class=\"seat-name\""},
     5},
};

INSTANTIATE_TEST_SUITE_P(Tables, SvgTest, ::testing::ValuesIn(Pictures),
                         [](const auto& info) { return info.param.name; });

struct Refusal {
    std::string name;
    std::vector<std::string> arguments;
    std::string message;
};
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class HistoryRefused : public ::testing::TestWithParam<Refusal>, public HistoryFixture {};

TEST_P(HistoryRefused, SaysWhyAndExitsWithOne) {
    Start("A");
    const Outcome run = Invoke(GetParam().arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, HistoryRefused,
    ::testing::Values(Refusal{"SvgIntoMissingDirectory",
                              {"--svg", "/nonexistent/table.svg"},
                              "nie mogę zapisać „/nonexistent/table.svg”"},
                      Refusal{"SvgIntoADirectory", {"--svg", "/tmp"}, "nie mogę zapisać „/tmp”"},
                      Refusal{"SvgWithoutFile", {"--svg"}, "--svg wymaga nazwy pliku"},
                      Refusal{"HistoryWithWatch", {"--history", "--watch"}, "nie łączy się"},
                      Refusal{"RepeatedOption", {"--json", "--json"}, "opcja --json podana więcej niż raz"},
                      Refusal{"RepeatedOptionInTheOtherForm",
                              {"--svg=a.svg", "--svg", "b.svg"},
                              "opcja --svg podana więcej niż raz"}),
    [](const auto& info) { return info.param.name; });

// A meal of no time leaves the table as it was: --watch must still tell each of its events.
TEST_F(HistoryProcessTest, WatchTellsAChangeShorterThanAReading) {
    Start("A");
    ChildProcess watch(Paleczki({"--watch"}));
    ASSERT_TRUE(watch.Started());
    // Its text has empty lines: only the patience tells that nothing more comes.
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (watch.ReadLine(PatienceMs) != "Zakleszczenia nie ma.")
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the first reading never ended";
    ASSERT_EQ((*this)["A"].Ask("meal 3 0"), "ok");
    const std::vector<std::string> wanted = {"bierze Paleczka2", "bierze Paleczka3", "odkłada Paleczka3",
                                             "odkłada Paleczka2"};
    // The order decides once all four are told.
    std::vector<std::string> told;
    while (told.size() < wanted.size()) {
        const std::string line = watch.ReadLine(PatienceMs);
        ASSERT_LT(std::chrono::steady_clock::now(), until + Patience)
            << "told only " << ::testing::PrintToString(told);
        if (line.find("Filozof 3 (wątek ") != std::string::npos)
            for (const std::string& event : wanted)
                if (line.ends_with(event))
                    told.push_back(event);
    }
    EXPECT_EQ(told, wanted);
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.WaitForExit(PatienceMs), 0);
}

// Each copy that finds no chopsticks makes their files anew, whose events are numbered from 0 again:
// --watch tells the meal of each copy in turn, the second on the chopsticks the first used.
TEST_F(HistoryProcessTest, WatchTellsTheEventsOfChopsticksMadeAnew) {
    ChildProcess watch(Paleczki({"--watch"}));
    ASSERT_TRUE(watch.Started());
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (watch.ReadLine(PatienceMs) != "Zakleszczenia nie ma.")
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the first reading never ended";
    const std::vector<std::string> meal = {"bierze Paleczka2", "bierze Paleczka3", "odkłada Paleczka3",
                                           "odkłada Paleczka2"};
    for (const std::string copy : {"A", "B"}) {
        ChildProcess& table = Start(copy);
        const std::string pid = std::to_string(table.Pid());
        const auto ours = [&](const std::string& line, int philosopher) {
            return line.find("Filozof " + std::to_string(philosopher) + " (wątek ") != std::string::npos &&
                   (line.find("(pid " + pid + ") ") != std::string::npos ||
                    line.find("procesu " + pid + ",") != std::string::npos);
        };
        // The second copy's Filozof 1 then eats on chopsticks the first never used, whose events are told
        // however their numbers are kept: told before Filozof 3's meal is whole, the meal was left out.
        const bool marked = copy != "A";
        ASSERT_EQ(table.Ask("meal 3 0"), "ok");
        ASSERT_EQ(table.Ask("idle"), "ok");
        if (marked) {
            ASSERT_EQ(table.Ask("meal 1 0"), "ok");
            ASSERT_EQ(table.Ask("idle"), "ok");
        }
        std::vector<std::string> third;
        int firstTold = 0;
        bool closed = false;
        std::string seen;
        while (third.size() < meal.size()) {
            const std::string line = watch.ReadLine(PatienceMs);
            seen += line + "\n";
            ASSERT_LT(std::chrono::steady_clock::now(), until + 2 * Patience)
                << copy << ": told only " << ::testing::PrintToString(third);
            // The copy's end changes the table: what is printed then comes after every event told.
            ASSERT_FALSE(closed && !line.empty() && line.find("(wątek ") == std::string::npos)
                << copy << ": Filozof 1's meal told, of Filozof 3's only " << ::testing::PrintToString(third)
                << seen;
            firstTold += ours(line, 1);
            if (ours(line, 3))
                for (const std::string& event : meal)
                    if (line.ends_with(event))
                        third.push_back(event);
            if (marked && firstTold >= 4 && !closed) {
                ASSERT_EQ(table.Ask("close"), "closing");
                closed = true;
            }
        }
        EXPECT_EQ(third, meal) << copy;
        if (!closed) {
            ASSERT_EQ(table.Ask("close"), "closing");
        }
        EXPECT_EQ(table.WaitForExit(PatienceMs), 0);
    }
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.WaitForExit(PatienceMs), 0);
}

// Whether the process's first thread sleeps in a futex wait, as the watch does between two changes.
bool SleepsOnAFutex(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_futex || number == 449; // futex_waitv
}

// A copy that starts while the watch sleeps is not in the reading the watch had: its events are told
// with it as running.
TEST_F(HistoryProcessTest, WatchTellsACopyStartedSinceItsLastReadingAsRunning) {
    Start("A");
    ChildProcess watch(Paleczki({"--watch"}));
    ASSERT_TRUE(watch.Started());
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (watch.ReadLine(PatienceMs) != "Zakleszczenia nie ma.")
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the first reading never ended";
    // Stopped while it sleeps until the next change, so that it wakes with the reading it had.
    for (const auto asleep = std::chrono::steady_clock::now() + Patience; !SleepsOnAFutex(watch.Pid());
         std::this_thread::yield())
        ASSERT_LT(std::chrono::steady_clock::now(), asleep) << "the watch never went to sleep";
    watch.Signal(SIGSTOP);
    ChildProcess& table = Start("B");
    const std::string pid = std::to_string(table.Pid());
    ASSERT_EQ(table.Ask("meal 3 0"), "ok");
    ASSERT_EQ(table.Ask("idle"), "ok");
    watch.Signal(SIGCONT);
    int told = 0;
    std::string seen;
    while (told < 4) {
        const std::string line = watch.ReadLine(PatienceMs);
        seen += line + "\n";
        ASSERT_LT(std::chrono::steady_clock::now(), until + Patience) << seen;
        ASSERT_EQ(line.find("procesu " + pid + ", który już nie działa"), std::string::npos) << seen;
        told += line.find("Filozof 3 (wątek ") != std::string::npos &&
                line.find("(pid " + pid + ") ") != std::string::npos;
    }
    ASSERT_EQ(table.Ask("close"), "closing");
    EXPECT_EQ(table.WaitForExit(PatienceMs), 0);
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.WaitForExit(PatienceMs), 0);
}

} // namespace
