/*
 * Opens the test's own handles to the five named chopstick semaphores, so a test can wait on them
 * or read their state; callers number chopsticks 1 to PhilosopherCount while handles_ counts from
 * 0.
 */
#pragma once

#include "UniqueHandle.h"
#include "kernel/Kernel.h"
#include "table/DiningTable.h"

#include <array>
#include <string>

// Handles of the test's own to the five chopsticks, which must exist already.
class ChopstickProbes {
public:
    ChopstickProbes() {
        for (int n = 1; n <= PhilosopherCount; ++n)
            handles_[n - 1].reset(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ChopstickName(n).c_str()));
    }
    ChopstickProbes(const ChopstickProbes&) = delete;
    ChopstickProbes& operator=(const ChopstickProbes&) = delete;

    // Chopsticks count from 1, so chopstick 1 is handles_[0].
    HANDLE operator[](int chopstick) const { return handles_[chopstick - 1].get(); }
    std::array<HANDLE, PhilosopherCount> All() const {
        std::array<HANDLE, PhilosopherCount> all{};
        for (int i = 0; i < PhilosopherCount; ++i)
            all[i] = handles_[i].get();
        return all;
    }

    // The five counts as "11111": 1 while a chopstick lies on the table.
    std::string Counts() const {
        std::string counts;
        for (const UniqueHandle& owned : handles_) {
            HANDLE handle = owned.get();
            // A zero-time wait takes the count when the chopstick lies free; releasing it at once
            // puts it back, so reading leaves the semaphores as they were.
            const bool lying = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
            if (lying)
                ReleaseSemaphore(handle, 1, nullptr);
            counts += lying ? '1' : '0';
        }
        return counts;
    }

private:
    std::array<UniqueHandle, PhilosopherCount> handles_;
};
