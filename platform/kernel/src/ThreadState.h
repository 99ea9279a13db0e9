#pragma once

#include "kernel/Kernel.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace kernel::detail {

// State of a thread started by CreateThread; lives while it runs or a handle refers to it.
struct ThreadState {
    LPTHREAD_START_ROUTINE routine = nullptr;
    void* parameter = nullptr;
    DWORD id = 0;
    std::atomic<int> references{2};

    // Not zero once the thread has been ended: stepped by the ending, and the thread sleeps on it
    // beside the word it waits on. The stop source tells code that waits on a stop token of its own.
    std::atomic<std::uint32_t> stopWord{0};
    std::stop_source stopSource;

    bool Ended(std::memory_order order) const { return stopWord.load(order) != 0; }

    // What the thread sleeps on now, so a stop can change that word and wake it; a word that counts
    // something is only woken, never changed. Another thread holds the lock for moments only; a fork
    // from this thread waits for it, so that the child finds it free.
    std::mutex blockMutex;
    std::atomic<std::uint32_t>* blockedWord = nullptr;
    bool blockedShared = false;
    bool blockedOnCount = false;

    // Bit 0: the thread has finished. Joining waiters sleep on it.
    std::atomic<std::uint32_t> finished{0};
    // What Sleep sleeps on.
    std::atomic<std::uint32_t> pause{0};
    // Stepped whenever the thread starts or stops blocking, for observers that wait for that.
    std::atomic<std::uint32_t> blockChanges{0};

    void Stop();
    void Unreference();
};

extern constinit thread_local ThreadState* currentThread;

[[gnu::cold]] bool EndedWhileUnwinding();

// Whether the calling thread was ended and must do nothing more. It throws ThreadEnded, unless the
// thread already unwinds (a destructor's call): then it fails with ERROR_OPERATION_ABORTED and answers
// true, because an exception out of a destructor would end the whole process.
inline bool Ended() {
    ThreadState* self = currentThread;
    if (self != nullptr && self->Ended(std::memory_order_acquire)) [[unlikely]]
        return EndedWhileUnwinding();
    return false;
}

} // namespace kernel::detail
