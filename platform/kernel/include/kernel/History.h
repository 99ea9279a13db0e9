#pragma once

// The history of this user's named semaphores, read from outside: the last events of each (takes,
// releases, waits begun and ended), by every process that used it, with their authors and times; and
// a way to sleep until the next event. Keeps nothing alive and changes no count.

#include "kernel/Reader.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kernel::objects {

struct History {
    bool inUse = false;
    std::uint32_t recorded = 0; // events since the set-up (wraps around)
    std::vector<Event> events;  // the last of them still kept, oldest first
    // Its file's identity and its page's set-up: a file made anew, or a page set up again when a copy
    // opens it after the last handle was closed, numbers its events from 0 again.
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t setUp = 0;
};

// The history of semaphore `name` in `directory`, read by ReadSemaphoreFile. nullopt with `error` empty
// when there is no such file; nullopt with `error` set (in Polish) when it cannot be read or is not a
// semaphore of ours. One being created or closed reads without events.
std::optional<History> ReadHistory(const std::string& directory, const std::string& name, std::string& error);

// Sleeps until one of the semaphores gets an event. Maps their files (without keeping a descriptor, so
// that it does not count as a handle); a watcher that is killed costs the semaphore one wake at most.
class EventWatch {
public:
    EventWatch(std::string directory, std::vector<std::string> names);
    ~EventWatch();
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

    // Returns once an event has been recorded on any of them since the last return (or the start),
    // `wake` (a word of this process) differs from `wakeSeen`, or `milliseconds` pass (-1: no limit).
    // True when something changed: an event, a file that came, went or was replaced.
    bool Wait(const std::atomic<std::uint32_t>& wake, std::uint32_t wakeSeen, int milliseconds);

private:
    struct Page;
    void Refresh();
    std::uint64_t Seen() const;

    std::string directory_;
    std::vector<std::string> names_;
    std::vector<Page> pages_;
    std::vector<std::uint32_t> seen_;
    bool changed_ = false;
};

} // namespace kernel::objects
