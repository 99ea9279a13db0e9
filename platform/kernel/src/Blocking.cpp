/*
 * Pauses a thread in a way that its ending wakes, and, for the span of each blocking wait,
 * publishes the word the thread sleeps on, so that watchers of blockChanges see each start and
 * end.
 */
#include "Blocking.h"

#include <mutex>

namespace kernel::detail {

bool Pause(DWORD milliseconds) {
    ThreadState* self = currentThread;
    // A thread without a ThreadState sleeps on a word that nobody wakes, so only the time ends its
    // pause.
    std::atomic<std::uint32_t> local{0};
    return BlockOn(self != nullptr ? self->pause : local, false, milliseconds, [] { return false; }) !=
           WAIT_FAILED;
}

BlockRegistration::BlockRegistration(ThreadState* self, std::atomic<std::uint32_t>* word, bool shared,
                                     bool onCount)
    : self_(self) {
    if (self_ == nullptr)
        return;
    {
        std::lock_guard lock(self_->blockMutex);
        self_->blockedWord = word;
        self_->blockedShared = shared;
        self_->blockedOnCount = onCount;
    }
    self_->blockChanges.fetch_add(1, std::memory_order_seq_cst);
    FutexWakeAll(&self_->blockChanges, false);
}

BlockRegistration::~BlockRegistration() {
    if (self_ == nullptr)
        return;
    {
        std::lock_guard lock(self_->blockMutex);
        self_->blockedWord = nullptr;
    }
    self_->blockChanges.fetch_add(1, std::memory_order_seq_cst);
    FutexWakeAll(&self_->blockChanges, false);
}

} // namespace kernel::detail
