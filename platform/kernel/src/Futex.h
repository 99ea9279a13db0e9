#pragma once

// Sleeping on words until they change, and waking their sleepers.

#include <atomic>
#include <cstdint>
#include <ctime>

namespace kernel::detail {

// Every word a waiter sleeps on keeps bit 0 for the waited-for state (if any); all other changes step
// it by WakeStep, so a stop can always change the word without changing that state.
inline constexpr std::uint32_t WakeStep = 2;

// Futexes: `shared` selects the non-private kind, needed for words in memory shared between processes.
// The deadline is absolute on CLOCK_MONOTONIC, or null for no limit. Returns 0 or an errno value.
int FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
              const timespec* deadline);
void FutexWakeAll(std::atomic<std::uint32_t>* word, bool shared);

// Whether the system can sleep on two words at once (futex_waitv, Linux 5.16), so that ending a thread
// wakes that thread alone instead of every sleeper on the word it waits on. The environment variable
// KERNEL_WITHOUT_FUTEX_WAITV=1 takes the path of older systems, for the tests of that path.
bool CanWaitOnTwoWords();

// Sleeps until `word` or `stop` (private) changes from what was seen, or the deadline. Returns 0 or an
// errno value.
int FutexWaitEither(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
                    std::atomic<std::uint32_t>* stop, std::uint32_t stopSeen, const timespec* deadline);

// The words of one sleep on several (futex_waitv): `word`, and where given `rescue` (shared like it) and
// `stop` (private), each with the value seen.
struct Sleep {
    std::atomic<std::uint32_t>* word;
    std::uint32_t expected;
    bool shared;
    std::atomic<std::uint32_t>* rescue = nullptr;
    std::uint32_t rescueSeen = 0;
    std::atomic<std::uint32_t>* stop = nullptr;
    std::uint32_t stopSeen = 0;
};
// Sleeps until one of them changes or is woken, or the deadline (CanWaitOnTwoWords() only). Returns 0
// or an errno value; `rescued` tells a wake on `rescue`.
int FutexWaitAny(const Sleep& sleep, const timespec* deadline, bool& rescued);

} // namespace kernel::detail
