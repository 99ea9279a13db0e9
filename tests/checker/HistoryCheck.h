#pragma once

// One hand per chopstick, checked from the history: the events of each chopstick, gathered from
// readings of `paleczki --history --json` in their own order, make holding intervals that must never
// overlap, and a take after a wait must come after the release that it waited for.

#include "Json.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>

namespace checker {

class HistoryCheck {
public:
    // The chopsticks' files start afresh: their events are counted from 0 again.
    void NewGeneration();
    // Takes the events of one reading that were not seen before; what they break, or empty.
    std::string Add(const Json& history);

    long Events() const { return events_; }
    long Gaps() const { return gaps_; }

private:
    struct Chopstick {
        bool started = false;   // an event has been seen in this generation
        std::uint32_t next = 0; // the number of the next event expected
        pid_t holder = 0;       // 0: lies on the table; -1: not known (events were lost)
        pid_t debtor = 0;       // whose chopstick --release took, until he settles it
        bool released = false;  // lastRelease is known
        std::uint32_t lastRelease = 0;
        std::int64_t lastReleaseTime = 0;
        std::map<pid_t, std::uint32_t> waitBegun; // thread -> number of its wait's beginning
    };
    std::string Take(Chopstick& c, const Json& e);

    std::array<Chopstick, 5> chopsticks_{};
    long events_ = 0;
    long gaps_ = 0;
};

} // namespace checker
