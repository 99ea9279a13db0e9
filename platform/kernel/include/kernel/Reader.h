#pragma once

// The one reader of this user's named semaphores from outside: what a semaphore's file holds now (its
// count, who took it last, whose count was given back) and its last events. It reads the file with
// pread, never maps it, keeps nothing alive and changes nothing; it trusts no byte of the page: a field
// out of range makes the file damaged, an event that is not whole or not plausible for its page is left
// out, a page that changes while it is read is read again.

#include "kernel/ObjectFiles.h"
#include "kernel/Page.h"
#include "kernel/Polish.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kernel::objects {

using EventKind = page::EventKind;

struct Event {
    std::uint32_t number = 0; // its place in the semaphore's history, counted from its set-up
    EventKind kind = EventKind::Take;
    pid_t pid = 0;
    pid_t tid = 0;
    // The thread's name when it made the event: the bytes it set, at most 15, not checked to be text.
    std::string thread;
    // CLOCK_MONOTONIC, nanoseconds, read just before the event: at the coarse clock's tick (4 ms) for a
    // take or release, precise for the events of a wait.
    std::int64_t monotonic = 0;
    std::int64_t realtime = 0; // the same moment on the wall clock, by the page's own set-up
    std::uint32_t amount = 0;
    std::uint64_t order = 0; // its place among its thread's events, on every semaphore
};

struct SemaphoreView {
    bool inUse = false; // some handle to it lives in some process
    // Some process is creating it or closing its last handle right now: read again (a process stopped
    // in the middle keeps it so).
    bool passing = false;
    std::int32_t count = 0;
    std::int32_t maximum = 0;
    std::uint32_t sleepers = 0;    // threads counted as asleep on it (may be too high after a crash)
    std::int32_t lastTakerPid = 0; // who took a count last (0: nobody since it was created)
    std::int32_t lastTakerTid = 0;
    std::int32_t debtorPid = 0; // whose count TakeAwayFrom took away and who has not taken it back yet
    std::int32_t debtorTid = 0;
    std::int32_t rollbackPid = 0; // whose pending take of it must first take back what he owes
    std::int32_t rollbackTid = 0;
    dev_t device = 0; // identity of its file, to match /proc/<pid>/fd and /proc/<pid>/maps
    ino_t inode = 0;
};

// One semaphore's file as it was read.
struct SemaphoreFile {
    // Why it could not be read (this file's problem alone); Reason::None when it was read or is absent.
    Problem problem;
    bool exists = false;
    // When it exists and has no problem. A file that no handle holds reads as not in use, with its
    // counts zero; its events are still read.
    SemaphoreView view;
    std::uint32_t recorded = 0; // events since its set-up (wraps around)
    // When its page was set up (CLOCK_MONOTONIC, nanoseconds): a page set up again, in the same file
    // or a new one, numbers its events from 0 again.
    std::uint64_t setUp = 0;
    std::vector<Event> events; // the last of them still kept, whole and plausible, by number
};

// Reads the semaphore `name` in `directory`, with the program's checks of the directory and the file;
// its events too when `withEvents`. A file being created or closed (`view.passing`) is read again for
// a few milliseconds when `patient`.
SemaphoreFile ReadSemaphoreFile(const std::string& directory, const std::string& name, bool withEvents,
                                bool patient = true);

// Where an event of several semaphores' lists goes in one history, and the time it is told at: its own,
// or the latest time of the events that happened before it when that is later (an event's time is read
// just before it happens, and a take's at the coarse clock's tick: neither is later than the moment).
struct Placed {
    std::size_t list;
    std::size_t index;
    std::int64_t monotonic;
};

// The events of several semaphores (each list by number, as ReadSemaphoreFile gives them) in one order
// that respects happened-before as the events show it: each semaphore's events in their order (a take
// after the release it waited for), each thread's in its own order, across semaphores and processes.
// Where neither decides, the earlier time, then the earlier list and number; the times told never run
// backwards. The same events give the same order in every reading.
std::vector<Placed> CausalOrder(const std::vector<const std::vector<Event>*>& lists);

} // namespace kernel::objects
