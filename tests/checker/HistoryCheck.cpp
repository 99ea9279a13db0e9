/*
 * Replays the numbered events of each chopstick, taken from JSON history readings, to catch a
 * second hand on a held chopstick and takes that did not follow the release they waited for. Add
 * sorts a reading's events per chopstick by number, skips those already replayed, and feeds the
 * rest in order to Take. Take updates that chopstick's holder, debtor, last release and waits, and
 * returns one message line for each rule an event breaks. A jump in numbering means events were
 * lost, so the holder becomes unknown until the next release. NewGeneration must be called when
 * numbering restarts from 0; otherwise events numbered below the old next would be skipped as
 * already seen.
 */
#include "HistoryCheck.h"

#include <vector>

namespace checker {

namespace {

std::string Describe(const Json& e) {
    return e["chopstick"].text + " #" + std::to_string(e["number"].Int()) + " " + e["event"].text +
           " by tid " + std::to_string(e["tid"].Int()) + " (pid " + std::to_string(e["pid"].Int()) + ")";
}

std::int64_t Time(const Json& e) {
    return static_cast<std::int64_t>(e["monotonic_ns"].number);
}

bool IsTake(const std::string& kind) {
    return kind == "take" || kind == "take_after_wait" || kind == "rollback";
}

} // namespace

void HistoryCheck::NewGeneration() {
    // Only the chopstick states are reset; the event and gap counts keep adding up across
    // generations.
    chopsticks_ = {};
}

std::string HistoryCheck::Take(Chopstick& c, const Json& e) {
    const auto tid = static_cast<pid_t>(e["tid"].Int());
    const auto number = static_cast<std::uint32_t>(e["number"].Int());
    const std::string kind = e["event"].text;
    std::string wrong;
    if (kind == "taken_away") {
        // --release took it from the hand that held it; that hand takes it back later (rollback).
        const auto from = static_cast<pid_t>(e["taken_from_tid"].Int());
        // A holder of -1 (unknown after a gap) skips this check. A holder of 0 means the chopstick
        // lay on the table, which is also wrong for a taking-away.
        if (c.holder >= 0 && c.holder != from)
            wrong += "\n  " + Describe(e) + " from tid " + std::to_string(from) + ", but tid " +
                     std::to_string(c.holder) + " holds it";
        c.debtor = from;
        c.holder = 0;
        c.released = true;
        c.lastRelease = number;
        c.lastReleaseTime = Time(e);
    } else if (IsTake(kind)) {
        if (kind == "rollback") {
            if (c.debtor != tid)
                wrong += "\n  " + Describe(e) + " takes back what was not taken from it";
            c.debtor = 0;
        }
        if (c.holder > 0)
            wrong += "\n  " + Describe(e) + " while tid " + std::to_string(c.holder) +
                     " holds it: two hands on one chopstick";
        // This is checked only when the chopstick is known to lie on the table, since after a gap
        // the release may have been lost. Example: wait_begun #4 and then take_after_wait #9, with
        // the last release at #3, is wrong. A release at #6 in between makes it right.
        if (kind == "take_after_wait" && c.holder == 0) {
            const auto begun = c.waitBegun.find(tid);
            if (begun != c.waitBegun.end() && (!c.released || c.lastRelease < begun->second))
                wrong += "\n  " + Describe(e) + ": no release came after its wait began (#" +
                         std::to_string(begun->second) + ")";
            if (c.released && Time(e) < c.lastReleaseTime)
                wrong += "\n  " + Describe(e) + " has a time " + std::to_string(c.lastReleaseTime - Time(e)) +
                         " ns before the release #" + std::to_string(c.lastRelease) + " that it waited for";
        }
        c.waitBegun.erase(tid);
        c.holder = tid;
    } else if (kind == "release") {
        if (e["amount"].Int() == 0) {
            if (c.debtor != 0 && c.debtor != tid)
                wrong += "\n  " + Describe(e) + " settles a debt of tid " + std::to_string(c.debtor);
            c.debtor = 0;
        } else {
            if (c.holder == 0)
                wrong += "\n  " + Describe(e) + " while it lies on the table";
            else if (c.holder > 0 && c.holder != tid)
                c.debtor = c.holder; // given back on his behalf
            c.holder = 0;
            c.released = true;
            c.lastRelease = number;
            c.lastReleaseTime = Time(e);
        }
    } else if (kind == "wait_begun") {
        c.waitBegun[tid] = number;
    } else {
        c.waitBegun.erase(tid);
    }
    return wrong;
}

std::string HistoryCheck::Add(const Json& history) {
    // There is one map per chopstick, keyed by event number, so events replay in numbering order.
    // A number repeated within one reading keeps only its last event.
    std::array<std::map<std::uint32_t, const Json*>, 5> fresh;
    for (const Json& e : history["events"].items) {
        const std::string& name = e["chopstick"].text;
        // The index comes from the last character of a nine-character name, so Paleczka3 gives 3
        // and slot 2. Any other name aborts the whole reading before any state changes.
        const int n = name.size() == 9 ? name.back() - '0' : 0;
        if (n < 1 || n > 5)
            return "\n  an event of an unknown chopstick " + name;
        fresh[static_cast<std::size_t>(n - 1)][static_cast<std::uint32_t>(e["number"].Int())] = &e;
    }
    std::string wrong;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        Chopstick& c = chopsticks_[i];
        for (const auto& [number, e] : fresh[i]) {
            if (c.started && number < c.next)
                continue; // seen before
            // The first event of a generation must be #0, and each later one exactly next. For
            // example, with next at 8, a reading whose first unseen event is #9 counts a gap.
            if (!c.started ? number != 0 : number != c.next) {
                // Events left the ring unseen: nothing is known of the hands until they settle again.
                ++gaps_;
                c.holder = -1;
                c.debtor = 0;
                c.released = false;
                c.waitBegun.clear();
            }
            c.started = true;
            c.next = number + 1;
            ++events_;
            wrong += Take(c, *e);
            // A release of amount 0 leaves an unknown holder at -1 in Take. Any release puts the
            // chopstick back on the table, so the hand is known again.
            if (c.holder == -1 && e->operator[]("event").text == "release")
                c.holder = 0;
        }
    }
    return wrong;
}

} // namespace checker
