#include "ThreadState.h"
#include "Failures.h"
#include "Futex.h"
#include "LoadOrder.h"
#include "kernel/Stop.h"

#include <exception>
#include <pthread.h>

namespace kernel::detail {

constinit thread_local ThreadState* currentThread = nullptr;

bool EndedWhileUnwinding() {
    if (std::uncaught_exceptions() == 0)
        throw ThreadEnded{};
    Fail(ERROR_OPERATION_ABORTED);
    return true;
}

namespace {

// The child's only thread is the forking one: a lock of its state that another thread held at the fork
// would stay held for ever, and the child's first wait would sleep on it.
[[gnu::constructor(load::Threads)]] void SetUpThreadForks() {
    pthread_atfork(
        [] {
            if (currentThread != nullptr)
                currentThread->blockMutex.lock();
        },
        [] {
            if (currentThread != nullptr)
                currentThread->blockMutex.unlock();
        },
        [] {
            if (currentThread != nullptr)
                currentThread->blockMutex.unlock();
        });
}

} // namespace

void ThreadState::Stop() {
    stopWord.fetch_add(1, std::memory_order_seq_cst);
    stopSource.request_stop();
    if (CanWaitOnTwoWords()) {
        FutexWakeAll(&stopWord, false);
        return;
    }
    // Without a second word the thread can only be woken with every sleeper on its word.
    std::lock_guard lock(blockMutex);
    if (blockedWord != nullptr) {
        if (!blockedOnCount)
            blockedWord->fetch_add(WakeStep, std::memory_order_seq_cst);
        FutexWakeAll(blockedWord, blockedShared);
    }
}

void ThreadState::Unreference() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

} // namespace kernel::detail
