#pragma once

// The page that every process holding a handle to a named semaphore maps: its whole shared state.

#include "kernel/ObjectFiles.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kernel::detail {

inline constexpr std::uint32_t Magic = 0x4b534532; // with the history ring
inline constexpr std::size_t MapSize = objects::FileSize;

struct SharedState {
    // The count in the low half; the high half counts the events recorded (EventRing.h), stepped by
    // the same atomic operation that changes the count.
    std::atomic<std::uint64_t> count;
    std::atomic<std::uint32_t> wake; // bumped by every release that may have sleepers; they sleep on it
    std::atomic<std::uint32_t> sleepers;
    std::atomic<std::uint32_t> magic;
    // Observers sleeping on `sleepers` until it reaches a number (tests); sleepers wake them only then.
    std::atomic<std::uint32_t> sleeperWatchers;
    // Who took a count last: pid in the low half, tid in the high half; one plain store on the take.
    std::atomic<std::uint64_t> lastTaker;
    std::atomic<std::int32_t> maximum;
    // Whose count a tool gave back on his behalf while he held it (pid low, tid high; 0: nobody): his
    // own next release settles this debt instead of raising the count a second time.
    std::atomic<std::uint64_t> debtor;
};
static_assert(sizeof(SharedState) <= MapSize);
static_assert(offsetof(SharedState, wake) == objects::WakeWordOffset);
static_assert(std::atomic<std::int32_t>::is_always_lock_free &&
              std::atomic<std::uint32_t>::is_always_lock_free &&
              std::atomic<std::uint64_t>::is_always_lock_free);

// Byte ranges of a semaphore's file used as locks: a shared lock per process that holds handles keeps
// the object alive; create and open are serialised by the set-up lock.
inline constexpr long LifetimeByte = 0;
inline constexpr long SetUpByte = 1;

} // namespace kernel::detail
