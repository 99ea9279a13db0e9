#pragma once

// Sleeping where an ending of the calling thread wakes it.

#include "Deadline.h"
#include "Futex.h"
#include "ThreadState.h"
#include "kernel/Kernel.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace kernel::detail {

// Sleeps on `word` until `ready()` (called after every wake, with the word read just before it)
// says yes, the time runs out, or the calling thread is ended (throws ThreadEnded, or answers
// WAIT_FAILED while it unwinds). Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
template <class Ready>
DWORD BlockOn(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready);

// The same on a word that counts something, which an ending must not change: without futex_waitv the
// sleep is cut into slices, so that an ending that only wakes it is seen within a slice.
template <class Ready>
DWORD BlockOnCount(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready);

// Sleeps for `milliseconds` where an ending wakes the thread; false when ended while it unwinds.
bool Pause(DWORD milliseconds);

// How long a sleep on a counting word lasts at most without futex_waitv before it looks for an ending.
inline constexpr DWORD CountSliceMs = 10;

class BlockRegistration {
public:
    BlockRegistration(ThreadState* self, std::atomic<std::uint32_t>* word, bool shared, bool onCount);
    ~BlockRegistration();
    BlockRegistration(const BlockRegistration&) = delete;
    BlockRegistration& operator=(const BlockRegistration&) = delete;

private:
    ThreadState* self_;
};

// `rescue` (shared, or null): a word that a dying waker wakes one sleeper on (WakeOnDeath); he passes
// the wake on to every sleeper on `word`. Needs futex_waitv.
template <class Ready>
DWORD BlockOnWord(std::atomic<std::uint32_t>& word, bool shared, bool onCount, DWORD milliseconds,
                  Ready ready, std::atomic<std::uint32_t>* rescue = nullptr) {
    ThreadState* self = currentThread;
    BlockRegistration registration(self, &word, shared, onCount);
    const Deadline deadline(milliseconds);
    const bool several = CanWaitOnTwoWords() && (self != nullptr || rescue != nullptr);
    const bool sliced = self != nullptr && !several && onCount;
    for (;;) {
        Sleep sleep{&word, 0, shared};
        if (several && self != nullptr) {
            sleep.stop = &self->stopWord;
            sleep.stopSeen = self->stopWord.load(std::memory_order_seq_cst);
        }
        if (several && rescue != nullptr) {
            sleep.rescue = rescue;
            sleep.rescueSeen = rescue->load(std::memory_order_seq_cst);
        }
        // Model (model/takeaway.pml): Sleep; `seen` before `ready()`, the futex sleeps only on it.
        const std::uint32_t seen = word.load(std::memory_order_seq_cst);
        sleep.expected = seen;
        if (self != nullptr && self->Ended(std::memory_order_seq_cst) && EndedWhileUnwinding())
            return WAIT_FAILED;
        if (ready())
            return WAIT_OBJECT_0;
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        const Deadline slice = sliced ? deadline.Within(CountSliceMs) : deadline;
        bool rescued = false;
        const int result = several ? FutexWaitAny(sleep, deadline.Get(), rescued)
                                   : FutexWait(&word, seen, shared, slice.Get());
        if (rescued) [[unlikely]] {
            // Model: Sleep.rescued
            word.fetch_add(WakeStep, std::memory_order_seq_cst);
            FutexWakeAll(&word, shared);
        }
        if (result == ETIMEDOUT && !(sliced && deadline.Later(slice))) {
            if (self != nullptr && self->Ended(std::memory_order_acquire) && EndedWhileUnwinding())
                return WAIT_FAILED;
            return ready() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        }
    }
}

template <class Ready>
DWORD BlockOn(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready) {
    return BlockOnWord(word, shared, false, milliseconds, ready);
}

template <class Ready>
DWORD BlockOnCount(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready) {
    return BlockOnWord(word, shared, true, milliseconds, ready);
}

} // namespace kernel::detail
