#pragma once

// The history of a semaphore: its last events (take, release, wait begun and ended), each with its
// author, its place in its thread's own order and its time, in the ring of the page (kernel/Page.h).
// An event's slot is claimed by the same atomic step that changes the count, so that recording costs no
// further atomic operation; each slot is written seqlock-style with a check word, so that a reader never
// takes a torn or half-written event for a whole one.

#include "CallerIdentity.h"
#include "SharedState.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace kernel::detail {

using page::CountOf;
using page::EventKind;
using page::EventsOf;
using page::EventWord;
using page::HeaderOf;
using page::OneEvent;
using page::RingSlots;
using page::SlotOf;

// The calling thread's identity, name and count of events as events carry them; read once per thread.
struct Author {
    std::uint64_t identity = 0;
    std::uint64_t name[2] = {};
    std::uint64_t order = 0;
};
extern constinit thread_local Author author;
[[gnu::cold]] Author& FirstAuthor();
inline Author& CurrentAuthor() {
    if (author.identity == CallerIdentity()) [[likely]]
        return author;
    return FirstAuthor();
}

// The thread's name changed: its next events carry the new one.
void RenameAuthor(const char* name);

// Nanoseconds on CLOCK_MONOTONIC_COARSE (the kernel's tick, read without a system call): the time of
// the events of takes and releases, the uncontended path.
inline std::uint64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}
// The same clock at its full precision, for the events of waits, which go to sleep anyway.
std::uint64_t PreciseNow();

// Wakes the page's watchers, if their flag is raised: a change of the page that they are to see.
[[gnu::cold]] void WakeWatchers(SharedState& state);

// What a recorded change wakes: the page's watchers, when their flag is raised, and after a count was
// raised its sleepers, when there are any.
enum class Change { Taken, Raised };
[[gnu::cold]] void WakeAfter(SharedState& state, bool watched, bool sleepers);

// The folder of the file that this process maps at `state`, kept when the page is mapped and listed
// (with the process's record of that mapping), so that a change that wakes the page's watchers finds it
// without a look at the process's mappings or a descriptor. A page of none (unnamed) wakes no folder.
// Kept and forgotten under the registry's lock; read by any thread, at any time.
void KeepFolder(const SharedState& state, std::string_view folder);
// The page's mapping is given up: its place is kept for the next page of the same folder.
void ForgetFolder(const SharedState& state);

// Writes event `event` (the events' half of the count before the step that claimed it), whose time
// was read before that step, after the word it replaced: so the times on a page never run backwards.
// Then wakes whoever the change concerns: the last step of a take or release, which returns to nothing
// but its caller.
inline void Record(SharedState& state, std::uint32_t event, std::uint64_t time, EventKind kind,
                   std::uint32_t amount = 0, Change change = Change::Taken) {
    Author& who = CurrentAuthor();
    const std::uint64_t order = ++who.order;
    page::EventSlot& slot = SlotOf(state, event);
    const std::uint64_t sequence = std::uint64_t{event} * 2 + 2;
    const std::uint64_t detail = page::Detail(kind, amount);
    // Model (model/eventslot.pml): Record.begin, Record.fields, Record.check, Record.end in this order.
    slot.sequence.store(sequence - 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.identity.store(who.identity, std::memory_order_relaxed);
    slot.time.store(time, std::memory_order_relaxed);
    slot.name[0].store(who.name[0], std::memory_order_relaxed);
    slot.name[1].store(who.name[1], std::memory_order_relaxed);
    slot.detail.store(detail, std::memory_order_relaxed);
    slot.order.store(order, std::memory_order_relaxed);
    slot.check.store(page::Check(sequence, who.identity, time, who.name[0], who.name[1], detail, order),
                     std::memory_order_relaxed);
    slot.sequence.store(sequence, std::memory_order_release);
    // Ordered after the step that changed the count (seq_cst) against the watcher's flag and read, and
    // against a sleeper's count of itself and its try (model/takeaway.pml: Raise.wake).
    const bool watched = HeaderOf(state).watch.load(std::memory_order_seq_cst) != 0;
    const bool sleepers = change == Change::Raised && state.sleepers.load(std::memory_order_seq_cst) != 0;
    if (watched || sleepers) [[unlikely]]
        WakeAfter(state, watched, sleepers);
}

// Records an event that changes no count (a wait begun or ended, a debt settled): off the uncontended
// path, so with the precise time.
void RecordOnly(SharedState& state, EventKind kind, std::uint32_t amount = 0);

// Records the beginning of a wait in the same step that finds no count lying there, so that the take
// that ends the wait always comes after a release numbered after it. False, recording nothing, while a
// count lies there.
bool RecordWaitBegun(SharedState& state);

// A fresh object's history is empty.
void ClearHistory(SharedState& state);

} // namespace kernel::detail
