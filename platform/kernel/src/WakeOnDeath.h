#pragma once

// A word that the system changes, and wakes one sleeper on, when the thread that holds it dies.

#include <atomic>
#include <cstdint>
#include <linux/futex.h>

namespace kernel::detail {

// The calling thread's robust list as the system knows it (null where it has none), looked up once per
// thread: a forked child's thread has its list at the same address (the C library registers it again in
// the child).
extern constinit thread_local robust_list_head* robustHead;
extern constinit thread_local bool robustHeadKnown;
[[gnu::cold]] robust_list_head* FirstRobustHead();
inline robust_list_head* RobustHead() {
    return robustHeadKnown ? robustHead : FirstRobustHead();
}

// From its construction to its end, the calling thread holds `word` (a word in shared memory) the way a
// robust lock is held: the word carries its thread id with the waiters' bit, and the thread names it as
// its pending robust-futex operation. Should it die meanwhile (killed, or its process ended), the system
// marks the word as its owner's death, which changes it, and wakes one sleeper on it. The word keeps
// the id afterwards (the next holder replaces it), unless `GiveBack()` was called: then it goes back to
// what it was, if nobody replaced it meanwhile. Uses the thread's own robust list (the C library
// registers one for every thread); where there is none the word still changes, but nobody is woken.
class WakeOnDeath {
public:
    [[gnu::always_inline]] WakeOnDeath(std::atomic<std::uint32_t>& word, std::uint32_t tid)
        : word_(word), mark_((tid & FUTEX_TID_MASK) | FUTEX_WAITERS),
          before_(word.load(std::memory_order_relaxed)), head_(RobustHead()) {
        if (before_ != mark_)
            word_.store(mark_, std::memory_order_relaxed);
        if (head_ == nullptr) [[unlikely]]
            return;
        // The system finds the word at the entry's address plus the list's offset, as for a robust lock.
        previous_ = head_->list_op_pending;
        head_->list_op_pending =
            reinterpret_cast<robust_list*>(reinterpret_cast<char*>(&word_) - head_->futex_offset);
        // Only this thread's own death reads it, after its last instruction: the compiler keeps the order.
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    [[gnu::always_inline]] ~WakeOnDeath() {
        if (head_ != nullptr) [[likely]] {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            head_->list_op_pending = previous_;
        }
        // Another thread's id that replaced it is that thread's.
        if (giveBack_ && word_.load(std::memory_order_relaxed) == mark_) [[unlikely]]
            word_.store(before_, std::memory_order_relaxed);
    }
    WakeOnDeath(const WakeOnDeath&) = delete;
    WakeOnDeath& operator=(const WakeOnDeath&) = delete;
    void GiveBack() { giveBack_ = true; }

private:
    std::atomic<std::uint32_t>& word_;
    std::uint32_t mark_;
    std::uint32_t before_;
    bool giveBack_ = false;
    robust_list_head* head_;
    robust_list* previous_ = nullptr;
};

} // namespace kernel::detail
