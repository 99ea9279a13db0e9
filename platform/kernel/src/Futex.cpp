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
    const int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    if (syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, expected, deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY) == 0)
        return 0;
    return errno;
}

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
    const unsigned rescue = sleep.rescue != nullptr ? add(sleep.rescue, sleep.rescueSeen, sleep.shared) : 3;
    if (sleep.stop != nullptr)
        add(sleep.stop, sleep.stopSeen, false);
    const long woken = syscall(SYS_futex_waitv, waiters, count, 0, deadline, CLOCK_MONOTONIC);
    if (woken < 0)
        return errno;
    rescued = static_cast<unsigned long>(woken) == rescue;
    return 0;
}

namespace {

// The calling thread's robust list as the system knows it, looked up once per thread: a forked child's
// thread has its list at the same address (the C library registers it again in the child).
robust_list_head* RobustHead() {
    constinit thread_local robust_list_head* head = nullptr;
    constinit thread_local bool known = false;
    if (!known) [[unlikely]] {
        std::size_t length = 0;
        if (syscall(SYS_get_robust_list, 0, &head, &length) != 0 || length != sizeof(robust_list_head))
            head = nullptr;
        known = true;
    }
    return head;
}

} // namespace

WakeOnDeath::WakeOnDeath(std::atomic<std::uint32_t>& word, std::uint32_t tid)
    : word_(word), mark_((tid & FUTEX_TID_MASK) | FUTEX_WAITERS),
      before_(word.load(std::memory_order_relaxed)), head_(RobustHead()) {
    if (before_ != mark_)
        word_.store(mark_, std::memory_order_relaxed);
    auto* head = static_cast<robust_list_head*>(head_);
    if (head == nullptr) [[unlikely]]
        return;
    // The system finds the word at the entry's address plus the list's offset, as for a robust lock.
    previous_ = head->list_op_pending;
    head->list_op_pending =
        reinterpret_cast<robust_list*>(reinterpret_cast<char*>(&word_) - head->futex_offset);
    // Only this thread's own death reads it, after its last instruction: the compiler keeps the order.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

WakeOnDeath::~WakeOnDeath() {
    if (auto* head = static_cast<robust_list_head*>(head_); head != nullptr) [[likely]] {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        head->list_op_pending = static_cast<robust_list*>(previous_);
    }
    // Another thread's id that replaced it is that thread's.
    if (giveBack_ && word_.load(std::memory_order_relaxed) == mark_) [[unlikely]]
        word_.store(before_, std::memory_order_relaxed);
}

void FutexWakeAll(std::atomic<std::uint32_t>* word, bool shared) {
    const int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, INT_MAX, nullptr, nullptr, 0);
}

} // namespace kernel::detail
