/*
 * Turns philosopher states into Polish phrases. Note records each philosopher's latest state and
 * any meal since the last phrase. TakePhrase tells what differs from what was last told, then
 * counts it all as told. Summary describes the present states alone and changes nothing.
 */
#include "TableNarration.h"

#include <QStringList>

#include <algorithm>

namespace {
const QString Thinking = QStringLiteral("myśli");
const QString WaitingForLeft = QStringLiteral("czeka na lewą pałeczkę");
const QString HoldingLeft = QStringLiteral("trzyma lewą pałeczkę i czeka na prawą");
const QString Eating = QStringLiteral("je");
const QString AllThinking = QStringLiteral("Wszyscy filozofowie myślą");
const QString AllWaitingForLeft = QStringLiteral("Wszyscy filozofowie czekają na lewą pałeczkę");
const QString AllEating = QStringLiteral("Wszyscy filozofowie jedzą");
const QString Deadlock = QStringLiteral(
    "Wszyscy filozofowie trzymają lewą pałeczkę i w nieskończoność czekają na prawą: zakleszczenie");
const QString AteAndThinks = QStringLiteral("Filozof %1 zjadł i znów myśli");
const QString Says = QStringLiteral("Filozof %1 %2");
const QString Separator = QStringLiteral(". ");
const QString SummaryOf = QStringLiteral("Stan stołu: %1");
const QString SummarySeparator = QStringLiteral(", ");
const QString EveryoneThinking = QStringLiteral("wszyscy myślą");
const QString EveryoneWaitingForLeft = QStringLiteral("wszyscy czekają na lewą pałeczkę");
const QString EveryoneHoldingLeft =
    QStringLiteral("zakleszczenie, każdy trzyma lewą pałeczkę i czeka na prawą");
const QString EveryoneEating = QStringLiteral("wszyscy jedzą");

// The whole-table phrase for five alike; five holding left is named as deadlock.
QString AllIn(PhilosopherState state) {
    switch (state) {
    case PhilosopherState::Thinking:
        return AllThinking;
    case PhilosopherState::WaitingForLeft:
        return AllWaitingForLeft;
    case PhilosopherState::HoldingLeft:
        return Deadlock;
    case PhilosopherState::Eating:
        return AllEating;
    }
    return {};
}

// Lowercase forms that Summary puts after "Stan stołu:".
QString Everyone(PhilosopherState state) {
    switch (state) {
    case PhilosopherState::Thinking:
        return EveryoneThinking;
    case PhilosopherState::WaitingForLeft:
        return EveryoneWaitingForLeft;
    case PhilosopherState::HoldingLeft:
        return EveryoneHoldingLeft;
    case PhilosopherState::Eating:
        return EveryoneEating;
    }
    return {};
}
} // namespace

// Shared by phrases, summary and the accessible names.
QString TableNarration::StateText(PhilosopherState state) {
    switch (state) {
    case PhilosopherState::Thinking:
        return Thinking;
    case PhilosopherState::WaitingForLeft:
        return WaitingForLeft;
    case PhilosopherState::HoldingLeft:
        return HoldingLeft;
    case PhilosopherState::Eating:
        return Eating;
    }
    return {};
}

// A meal stays marked until TakePhrase, so one that starts and ends between two phrases is still
// told.
void TableNarration::Note(int philosopher, PhilosopherState state) {
    const auto i = static_cast<std::size_t>(philosopher - 1);
    now_[i] = state;
    if (state == PhilosopherState::Eating)
        ate_[i] = true;
}

QString TableNarration::TakePhrase() {
    QStringList phrases;
    std::array<bool, PhilosopherCount> changed{};
    for (std::size_t i = 0; i < PhilosopherCount; ++i) {
        // A meal counts as untold only when neither the present nor the last told state is Eating.
        // Example: told Thinking, then Eating and Thinking again: the state looks unchanged, yet
        // philosopher 2 gets "Filozof 2 zjadł i znów myśli".
        const bool ateUntold =
            ate_[i] && now_[i] != PhilosopherState::Eating && told_[i] != PhilosopherState::Eating;
        changed[i] = now_[i] != told_[i] || ateUntold;
        if (!changed[i])
            continue;
        const int philosopher = static_cast<int>(i) + 1;
        if (ateUntold && now_[i] == PhilosopherState::Thinking)
            phrases.append(AteAndThinks.arg(philosopher));
        else
            phrases.append(Says.arg(philosopher).arg(StateText(now_[i])));
    }
    // Example: four already told holding left and the fifth takes his: his single phrase is
    // replaced by the deadlock one. If all five come back to thinking together but any of them
    // ate, the five phrases are kept.
    const bool allAlike =
        std::all_of(now_.begin(), now_.end(), [&](PhilosopherState s) { return s == now_[0]; });
    const bool allChanged = std::all_of(changed.begin(), changed.end(), [](bool c) { return c; });
    const bool anyChanged = std::any_of(changed.begin(), changed.end(), [](bool c) { return c; });
    const bool anyAte = std::any_of(ate_.begin(), ate_.end(), [](bool a) { return a; });
    // The deadlock is told as one, however it formed, also when its last step came right after a meal;
    // other states only when all five reach them at once, with no meal between.
    if (allAlike && anyChanged && (now_[0] == PhilosopherState::HoldingLeft || (allChanged && !anyAte)))
        phrases = {AllIn(now_[0])};
    // Everything is now told, so a second call with no Note between returns an empty phrase.
    told_ = now_;
    ate_ = {};
    return phrases.join(Separator);
}

// Five alike give one clause, as "Stan stołu: wszyscy jedzą"; otherwise all five are listed,
// changed or not, joined by commas.
QString TableNarration::Summary() const {
    if (std::all_of(now_.begin(), now_.end(), [&](PhilosopherState s) { return s == now_[0]; }))
        return SummaryOf.arg(Everyone(now_[0]));
    QStringList states;
    for (std::size_t i = 0; i < PhilosopherCount; ++i)
        states.append(Says.arg(static_cast<int>(i) + 1).arg(StateText(now_[i])));
    return SummaryOf.arg(states.join(SummarySeparator));
}
