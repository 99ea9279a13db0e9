#pragma once

// The chopsticks' history as `paleczki --history` and `--svg` tell it: the events of all five, by every
// copy, in time order, with what a reading of the present adds (programs, who still waits).

#include "inspector/Inspector.h"
#include "kernel/History.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace inspector {

struct HistoryEvent {
    std::string chopstick;
    kernel::objects::Event event;
    std::string program;       // of its process while that still holds a chopstick; empty when it has ended
    bool stillWaiting = false; // a wait begun that has not ended and whose thread still sleeps on it
    bool endedLater = false;   // a wait begun that a later take, time-out or end of its thread ended
    // A count given back by him whose chopstick paleczki --release took: that chopstick, which another
    // hand held; empty when its taking away is older than the history kept.
    std::string owed{};
    // The chopstick's file and page it was read from: a file made anew, or a page set up again, numbers
    // its events from 0.
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t setUp = 0;
};

// A chopstick whose history could not be read, and why (in Polish).
struct UnreadHistory {
    std::string chopstick;
    std::string reason;
};

struct TableHistory {
    std::vector<HistoryEvent> events; // oldest first; each chopstick's in the order it recorded them
    std::vector<UnreadHistory> unread;
    bool noneInUse = false;          // chopsticks' files are there, but no copy has any of them open
    std::int64_t now = 0;            // CLOCK_MONOTONIC when it was read, nanoseconds
    std::int64_t realtimeOffset = 0; // CLOCK_REALTIME minus CLOCK_MONOTONIC then
};

// Reads the five chopsticks' histories; `reading` (the present) names the programs and the sleepers. A
// chopstick whose history cannot be read is listed in `unread`, the others are read as usual; an event
// that cannot be true of its page (its time outside the page's life) is left out. nullopt with `error`
// only when nothing can be read.
std::optional<TableHistory> ReadHistory(const std::string& directory, const Reading& reading,
                                        std::string& error);

std::string FormatHistoryText(const TableHistory& history);
std::string FormatHistoryJson(const TableHistory& history);

// The picture: the wait-for graph of `reading` around the table, and below it the recent history.
std::string FormatSvg(const Reading& reading, const TableHistory& history);

// The moment a wait-for cycle of `reading` closed (the last of its waits to begin), if it has one.
std::optional<std::int64_t> CycleClosedAt(const Reading& reading, const TableHistory& history);

// "10:42:13.123456": the local time of a moment on CLOCK_MONOTONIC.
std::string ClockTime(const TableHistory& history, std::int64_t monotonic);

} // namespace inspector
