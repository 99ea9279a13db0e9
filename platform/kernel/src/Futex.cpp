/*
 * Wraps the futex system calls. FutexWait sleeps on one word, FutexWaitEither and FutexWaitAny
 * sleep on two or three words at once through futex_waitv, and FutexWakeAll wakes every sleeper on
 * a word. The shared flag chooses between a word seen by other processes and one private to this
 * process. Each wait returns 0 when woken, else the errno of the failed call.
 */
#include "Futex.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kernel::detail {

int FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
              const timespec* deadline) {
    // With FUTEX_WAIT_BITSET the deadline is absolute, not relative as with FUTEX_WAIT, and the
    // match-any bitset makes it behave like a plain wait.
    const int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    if (syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, expected, deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY) == 0)
        return 0;
    return errno;
}

// Probed once and cached in the static; the environment variable turns the two-word waits off.
bool CanWaitOnTwoWords() {
    // An empty list is refused with EINVAL where the call exists.
    static const bool supported = std::getenv("KERNEL_WITHOUT_FUTEX_WAITV") == nullptr &&
                                  syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, CLOCK_MONOTONIC) != 0 &&
                                  errno == EINVAL;
    return supported;
}

int FutexWaitEither(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
                    std::atomic<std::uint32_t>* stop, std::uint32_t stopSeen, const timespec* deadline) {
    futex_waitv waiters[2] = {};
    waiters[0].val = expected;
    waiters[0].uaddr = reinterpret_cast<std::uintptr_t>(word);
    waiters[0].flags = FUTEX_32 | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    waiters[1].val = stopSeen;
    waiters[1].uaddr = reinterpret_cast<std::uintptr_t>(stop);
    // The stop word is always private to this process, whatever `shared` says of the first word.
    waiters[1].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
    if (syscall(SYS_futex_waitv, waiters, 2, 0, deadline, CLOCK_MONOTONIC) >= 0)
        return 0;
    return errno;
}

int FutexWaitAny(const Sleep& sleep, const timespec* deadline, bool& rescued) {
    futex_waitv waiters[3] = {};
    unsigned count = 0;
    const auto add = [&](std::atomic<std::uint32_t>* word, std::uint32_t seen, bool shared) {
        waiters[count].val = seen;
        waiters[count].uaddr = reinterpret_cast<std::uintptr_t>(word);
        waiters[count].flags = FUTEX_32 | (shared ? 0 : FUTEX_PRIVATE_FLAG);
        return count++;
    };
    add(sleep.word, sleep.expected, sleep.shared);
    // With no rescue word, 3 stands for it: no waiter has that index, since at most three are
    // added, so `rescued` comes out false.
    const unsigned rescue = sleep.rescue != nullptr ? add(sleep.rescue, sleep.rescueSeen, sleep.shared) : 3;
    if (sleep.stop != nullptr)
        add(sleep.stop, sleep.stopSeen, false);
    const long woken = syscall(SYS_futex_waitv, waiters, count, 0, deadline, CLOCK_MONOTONIC);
    if (woken < 0)
        return errno;
    // futex_waitv returns the index of the waiter that woke: the rescue word's index sets
    // `rescued`.
    rescued = static_cast<unsigned long>(woken) == rescue;
    return 0;
}

void FutexWakeAll(std::atomic<std::uint32_t>* word, bool shared) {
    const int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    // INT_MAX as the count wakes every sleeper on the word.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, INT_MAX, nullptr, nullptr, 0);
}

} // namespace kernel::detail
