#pragma once

// The page of a named semaphore: the one description of its bytes, for the processes that map it and
// share it, and for the reader that looks at it from outside (which reads it as bytes and trusts none).
//
//   0     SharedState: the count word (count, and the events recorded in its high half), the wake word,
//         the sleepers, who took last, whose count was taken away from him, whose pending take
//         takes it back first, the word that a releaser's death wakes
//   1024  RingHeader: when the page was set up, and the watchers' flag
//   1088  RingSlots event slots of SlotSize bytes: event n lives in slot n % RingSlots

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace kernel::page {

inline constexpr std::size_t Size = 4096;
inline constexpr std::uint32_t Magic = 0x4b534533;

// Who: pid in the low half, tid in the high half; 0 is nobody.
constexpr std::uint64_t Identity(pid_t pid, pid_t tid) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(tid)) << 32;
}
constexpr pid_t PidOf(std::uint64_t identity) {
    return static_cast<pid_t>(static_cast<std::uint32_t>(identity));
}
constexpr pid_t TidOf(std::uint64_t identity) {
    return static_cast<pid_t>(static_cast<std::uint32_t>(identity >> 32));
}

// The count word: the count in the low half; the high half counts the events recorded, stepped by the
// same atomic operation that changes the count, so that an event's number (and slot) costs nothing more.
inline constexpr std::uint64_t CountMask = 0xffffffffu;
inline constexpr std::uint64_t OneEvent = std::uint64_t{1} << 32;
constexpr std::int32_t CountOf(std::uint64_t word) {
    return static_cast<std::int32_t>(word & CountMask);
}
constexpr std::uint32_t EventsOf(std::uint64_t word) {
    return static_cast<std::uint32_t>(word >> 32);
}

struct SharedState {
    std::atomic<std::uint64_t> count;
    std::atomic<std::uint32_t> wake; // bumped by every release that may have sleepers; they sleep on it
    std::atomic<std::uint32_t> sleepers;
    std::atomic<std::uint32_t> magic;
    std::atomic<std::int32_t> maximum;
    // Who took a count last (Identity); one plain store on the take.
    std::atomic<std::uint64_t> lastTaker;
    // Whose count a tool took away while he held it and waited for another (Identity; 0: nobody): he
    // owes it until his pending take has taken it back.
    std::atomic<std::uint64_t> debtor;
    // Whose pending take of this object must first take back a count taken away from him (Identity; 0:
    // nobody): read only on the slow path of a take, so that it costs the fast path nothing.
    std::atomic<std::uint64_t> rollback;
    // Held by a releaser from before it raises the count until it has woken the sleepers, as a robust
    // lock is (its thread id and the waiters' bit, left there afterwards): killed in between, the system
    // marks it and wakes one sleeper on it, who wakes the others. Sleepers sleep on it too.
    std::atomic<std::uint32_t> lostWake;
};

// Where the waiters sleep (futex): the wake word.
inline constexpr std::size_t WakeWordOffset = 8;
static_assert(offsetof(SharedState, wake) == WakeWordOffset);

// Byte ranges of a semaphore's file used as locks: a shared lock per process that holds handles keeps
// the object alive; create and open are serialised by the set-up lock; tools that take a count away
// from its holder serialise that by an exclusive lock on the take-away byte.
inline constexpr long LifetimeByte = 0;
inline constexpr long SetUpByte = 1;
inline constexpr long TakeAwayByte = 2;

// What happened. The numbers are written into the page: never reuse one.
enum class EventKind : std::uint8_t {
    Take = 1,          // took a count at once
    TakeAfterWait = 2, // took a count after waiting for it: the wait ended
    Release = 3,       // gave back `amount` counts
    WaitBegun = 4,     // began to sleep waiting for a count
    WaitTimedOut = 5,  // stopped waiting: its time ran out
    WaitEnded = 6,     // stopped waiting: the thread was ended
    TakenAway = 7,     // a tool took the count away from its holder (`amount`: his thread id), who owes it
    Rollback = 8,      // the holder whose count was taken away took it back before his own take ended
    GiveBack = 9,      // that holder gave back the count he had waited for, as the one taken from him was
                       // in another hand: he takes both or neither (`amount`: 1)
};
inline constexpr std::uint8_t FirstKind = 1;
inline constexpr std::uint8_t LastKind = 9;

// An event's detail word: the kind in the low byte, the amount in the 24 bits above it.
inline constexpr std::uint64_t KindMask = 0xff;
inline constexpr int AmountShift = 8;
inline constexpr std::uint64_t AmountMask = 0xffffff;
constexpr std::uint64_t Detail(EventKind kind, std::uint32_t amount) {
    return static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(amount) & AmountMask)
                                                  << AmountShift;
}
constexpr std::uint8_t KindOf(std::uint64_t detail) {
    return static_cast<std::uint8_t>(detail & KindMask);
}
constexpr std::uint32_t AmountOf(std::uint64_t detail) {
    return static_cast<std::uint32_t>((detail >> AmountShift) & AmountMask);
}
constexpr bool IsKnownKind(std::uint64_t detail) {
    return KindOf(detail) >= FirstKind && KindOf(detail) <= LastKind && (detail >> 32) == 0;
}

struct RingHeader {
    // The page's set-up on both clocks (nanoseconds): its events' times are CLOCK_MONOTONIC_COARSE,
    // told as wall-clock times against this pair, so that every reading tells an event alike.
    std::atomic<std::uint64_t> anchorMonotonic;
    std::atomic<std::uint64_t> anchorRealtime;
    // Set by a watcher before it sleeps; the next change clears it and wakes the watchers on this word
    // and on the events' half of the count, so a watcher that is killed costs at most one wake.
    std::atomic<std::uint32_t> watch;
};

struct EventSlot {
    // 2n + 1 while event n is written, 2n + 2 once it is whole.
    std::atomic<std::uint64_t> sequence;
    std::atomic<std::uint64_t> identity;
    std::atomic<std::uint64_t> time;    // CLOCK_MONOTONIC_COARSE, nanoseconds
    std::atomic<std::uint64_t> name[2]; // the thread's name, up to 15 bytes and a zero
    std::atomic<std::uint64_t> detail;
    // The thread's own count of its events (on every page), from a start above any earlier thread's of
    // the same id: with the events' numbers on each page it orders the history by happened-before.
    std::atomic<std::uint64_t> order;
    std::atomic<std::uint64_t> check; // Check() of the fields above
};

inline constexpr std::size_t RingOffset = 1024;
inline constexpr std::size_t SlotSize = 64;
inline constexpr std::size_t RingSlots = (Size - RingOffset - SlotSize) / SlotSize;
inline constexpr std::size_t NameBytes = 15;

constexpr std::size_t SlotOffset(std::uint32_t event) {
    return RingOffset + SlotSize + (event % RingSlots) * SlotSize;
}

static_assert(sizeof(SharedState) <= RingOffset);
static_assert(sizeof(RingHeader) <= SlotSize);
static_assert(sizeof(EventSlot) == SlotSize);
static_assert(RingOffset + SlotSize * (RingSlots + 1) <= Size);
static_assert(std::atomic<std::int32_t>::is_always_lock_free &&
              std::atomic<std::uint32_t>::is_always_lock_free &&
              std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::endian::native == std::endian::little, "the events' half of the count is its high word");

// Each field turned by its own amount, so that a mix of two writers' fields (which differ in several of
// them) does not give the same word; a few cycles, on the path of every take and release.
constexpr std::uint64_t Check(std::uint64_t sequence, std::uint64_t identity, std::uint64_t time,
                              std::uint64_t name0, std::uint64_t name1, std::uint64_t detail,
                              std::uint64_t order) {
    return sequence ^ std::rotl(identity, 7) ^ std::rotl(time, 19) ^ std::rotl(name0, 31) ^
           std::rotl(name1, 43) ^ std::rotl(detail, 53) ^ std::rotl(order, 61) ^ 0x9e3779b97f4a7c15u;
}

// The parts of the page as the processes that map it see them.
inline RingHeader& HeaderOf(SharedState& state) {
    return *reinterpret_cast<RingHeader*>(reinterpret_cast<char*>(&state) + RingOffset);
}
inline EventSlot& SlotOf(SharedState& state, std::uint32_t event) {
    return *reinterpret_cast<EventSlot*>(reinterpret_cast<char*>(&state) + SlotOffset(event));
}
// The 32-bit word that changes with every event: the high half of the count.
inline std::atomic<std::uint32_t>* EventWord(SharedState& state) {
    return reinterpret_cast<std::atomic<std::uint32_t>*>(reinterpret_cast<char*>(&state.count) + 4);
}
inline constexpr std::size_t EventWordOffset = offsetof(SharedState, count) + 4;

} // namespace kernel::page
