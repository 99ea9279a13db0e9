#pragma once

// `paleczki --release N`: taking a chopstick away from a philosopher on a deadlock cycle. The chopstick
// goes back on the table; its holder's pending take first takes it back, together with the chopstick
// it waits for (both or neither), so that no chopstick is ever in two hands. Take-aways are serialised
// among processes, from the reading that decides to the take-away itself.

#include "inspector/Inspector.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace inspector {

// Why taking chopstick `number` (1 to 5) away is refused on `reading`, in Polish; nullopt when it is
// allowed: the chopstick's holder is on a deadlock cycle, waits for a chopstick, owes none.
std::optional<std::string> ReleaseRefusal(const Reading& reading, int number);

struct ReleaseOutcome {
    enum class Status { Released, Refused, Failed };
    Status status = Status::Failed;
    std::string message;         // why it was refused or failed, in Polish
    std::string chopstick;       // the chopstick taken away
    std::optional<Thread> from;  // whom it was taken from
    std::string awaited;         // the chopstick he waits for
    std::optional<Thread> taker; // who took it first afterwards (from its history); none: nobody yet
    bool takenBack = false;      // its holder has taken it back already
    std::vector<Thread> waiting; // who waits for it afterwards
    std::string unreadable;      // why it cannot be read afterwards (its file damaged meanwhile)
    std::vector<std::vector<CycleStep>> cycles; // the deadlocks that remain afterwards
    bool complete = true;                       // the reading afterwards saw every process
    // Who at the end of the patience neither waited nor ate (or ate while others waited for what he
    // will put down): whether a circle closes again through him is not known yet.
    std::optional<Thread> moving;
    bool movingEats = false;  // he eats, and others wait for his chopsticks
    bool movingHolds = false; // he holds the chopstick taken away
};

// Takes chopstick `number` away in `directory` when the reading allows it, then waits briefly for a
// waiter of it to take it and for its new holder to eat or to wait, and reads the table again. `waiting` is
// called when another take-away holds the lock.
ReleaseOutcome Release(const std::string& directory, int number, const std::function<void()>& waiting = {});

// What the outcome means for the table, for the terminal (the refusal goes to stderr, not here).
std::string FormatRelease(const ReleaseOutcome& outcome);

// 0: taken away, no deadlock remains; 2: taken away, a deadlock remains; 1: refused or failed, or
// whether a deadlock remains is not known.
int ReleaseStatus(const ReleaseOutcome& outcome);

} // namespace inspector
