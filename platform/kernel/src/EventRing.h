#pragma once

// The history of a semaphore: its last events (take, release, wait begun and ended), each with its
// author and time, in a ring in the semaphore's shared page behind SharedState. An event's slot is
// claimed by the same atomic step that changes the count (its high half counts the events), so that
// recording costs no further atomic operation; each slot is written seqlock-style with a check word,
// so that a reader never takes a torn or half-written event for a whole one.

#include "CallerIdentity.h"
#include "SharedState.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kernel::detail {

inline constexpr std::size_t RingOffset = 1024;
inline constexpr std::size_t SlotSize = 64;
inline constexpr std::size_t RingSlots = (MapSize - RingOffset - SlotSize) / SlotSize;

inline constexpr std::uint64_t CountMask = 0xffffffffu;
inline constexpr std::uint64_t OneEvent = std::uint64_t{1} << 32;

constexpr std::int32_t CountOf(std::uint64_t word) {
    return static_cast<std::int32_t>(word & CountMask);
}
constexpr std::uint32_t EventsOf(std::uint64_t word) {
    return static_cast<std::uint32_t>(word >> 32);
}

// What happened; kTscClock marks a time in processor clock ticks rather than nanoseconds.
enum class EventKind : std::uint8_t {
    Take = 1,
    TakeAfterWait = 2,
    Release = 3,
    WaitBegun = 4,
    WaitTimedOut = 5,
    WaitEnded = 6, // the waiting thread was ended
};
inline constexpr std::uint64_t TscClock = 0x80;

struct EventSlot {
    // 2n + 1 while event n is written, 2n + 2 once it is whole.
    std::atomic<std::uint64_t> sequence;
    std::atomic<std::uint64_t> identity; // pid in the low half, tid in the high half
    std::atomic<std::uint64_t> time;
    std::atomic<std::uint64_t> name[2]; // the thread's name, up to 15 bytes and a zero
    std::atomic<std::uint64_t> detail;  // kind (and clock) in the low byte, amount in bits 8 to 31
    std::atomic<std::uint64_t> check;   // Check() of the fields above
    std::atomic<std::uint64_t> unused;
};
static_assert(sizeof(EventSlot) == SlotSize);

struct RingHeader {
    // A time on both clocks taken when the page was set up, so that readers can turn ticks into time.
    std::atomic<std::uint64_t> anchorTicks;
    std::atomic<std::uint64_t> anchorNanoseconds;
    // Set by a watcher before it sleeps on the events' half of the count; the next event clears it and
    // wakes the watchers, so a watcher that is killed costs at most one wake.
    std::atomic<std::uint32_t> watch;
};
static_assert(sizeof(RingHeader) <= SlotSize);
static_assert(sizeof(SharedState) <= RingOffset);
static_assert(RingOffset + SlotSize * (RingSlots + 1) <= MapSize);

inline RingHeader& HeaderOf(SharedState& state) {
    return *reinterpret_cast<RingHeader*>(reinterpret_cast<char*>(&state) + RingOffset);
}
inline EventSlot& SlotOf(SharedState& state, std::uint32_t event) {
    return *reinterpret_cast<EventSlot*>(reinterpret_cast<char*>(&state) + RingOffset + SlotSize +
                                         (event % RingSlots) * SlotSize);
}

// The 32-bit word that changes with every event: the high half of the count.
inline std::atomic<std::uint32_t>* EventWord(SharedState& state) {
    return reinterpret_cast<std::atomic<std::uint32_t>*>(reinterpret_cast<char*>(&state.count) + 4);
}

// Each field turned by its own amount, so that a mix of two writers' fields (which differ in several of
// them) does not give the same word; a few cycles, on the path of every take and release.
constexpr std::uint64_t Check(std::uint64_t sequence, std::uint64_t identity, std::uint64_t time,
                              std::uint64_t name0, std::uint64_t name1, std::uint64_t detail) {
    return sequence ^ std::rotl(identity, 7) ^ std::rotl(time, 19) ^ std::rotl(name0, 31) ^
           std::rotl(name1, 43) ^ std::rotl(detail, 53) ^ 0x9e3779b97f4a7c15u;
}

// The calling thread's identity and name as events carry them; read once per thread.
struct Author {
    std::uint64_t identity = 0;
    std::uint64_t name[2] = {};
};
extern constinit thread_local Author author;
const Author& FirstAuthor();
inline const Author& CurrentAuthor() {
    return author.identity == CallerIdentity() ? author : FirstAuthor();
}

// The thread's name changed: its next events carry the new one.
void RenameAuthor(const char* name);

// Whether times are processor ticks (an invariant time-stamp counter, the same on every processor)
// rather than clock_gettime, which some virtual machines answer only with a system call.
extern const bool HasTicksForTime;
inline bool TicksAreTime() {
    return HasTicksForTime;
}

inline std::uint64_t Now() {
#if defined(__x86_64__) || defined(__i386__)
    if (TicksAreTime()) [[likely]]
        return __builtin_ia32_rdtsc();
#endif
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

[[gnu::cold]] void WakeWatchers(SharedState& state);

// Writes event `event` (the events' half of the count before the step that claimed it).
inline void Record(SharedState& state, std::uint32_t event, EventKind kind, std::uint32_t amount = 0) {
    const Author& who = CurrentAuthor();
    EventSlot& slot = SlotOf(state, event);
    const std::uint64_t sequence = std::uint64_t{event} * 2 + 2;
    const std::uint64_t time = Now();
    const std::uint64_t detail = static_cast<std::uint64_t>(kind) | (TicksAreTime() ? TscClock : 0) |
                                 (static_cast<std::uint64_t>(amount & 0xffffff) << 8);
    slot.sequence.store(sequence - 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.identity.store(who.identity, std::memory_order_relaxed);
    slot.time.store(time, std::memory_order_relaxed);
    slot.name[0].store(who.name[0], std::memory_order_relaxed);
    slot.name[1].store(who.name[1], std::memory_order_relaxed);
    slot.detail.store(detail, std::memory_order_relaxed);
    slot.check.store(Check(sequence, who.identity, time, who.name[0], who.name[1], detail),
                     std::memory_order_relaxed);
    slot.sequence.store(sequence, std::memory_order_release);
    // Ordered after the step that changed the count (seq_cst) against the watcher's flag and read.
    if (HeaderOf(state).watch.load(std::memory_order_seq_cst) != 0) [[unlikely]]
        WakeWatchers(state);
}

// Records an event that changes no count (a wait begun or ended).
inline void RecordOnly(SharedState& state, EventKind kind) {
    const std::uint64_t before = state.count.fetch_add(OneEvent, std::memory_order_seq_cst);
    Record(state, EventsOf(before), kind);
}

// A fresh object's history is empty.
void ClearHistory(SharedState& state);

} // namespace kernel::detail
