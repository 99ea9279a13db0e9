#pragma once

// TEMPORARY: stand-ins for two kernel test seams that are on their way into kernel/Testing.h. Being
// inline they are weak symbols, so the kernel's own definitions win once it has them; delete this file
// and its includes then.

#include "../../platform/kernel/src/Internal.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace kernel::testing {

// Sleeps until at least `count` threads (any process) sleep waiting on the semaphore; returns the number
// seen, or -1 for a bad handle.
inline int WaitForSleepers(HANDLE semaphore, int count, DWORD milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const int seen = SleepersOn(semaphore);
        if (seen < 0 || seen >= count || std::chrono::steady_clock::now() > until)
            return seen;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Sleeps until the thread is blocked in a wait, Sleep or Signal::Wait; false when it is not in time.
inline bool WaitUntilBlocked(HANDLE thread, DWORD milliseconds) {
    auto* object = static_cast<detail::ThreadObject*>(detail::LookUp(thread, detail::Kind::Thread));
    if (object == nullptr)
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            std::lock_guard lock(object->state->blockMutex);
            if (object->state->blockedWord != nullptr)
                return true;
        }
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace kernel::testing
