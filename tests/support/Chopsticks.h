#pragma once

#include "kernel/Kernel.h"
#include "table/DiningTable.h"

#include <array>
#include <string>

// Handles of the test's own to the five chopsticks, which must exist already.
class ChopstickProbes {
public:
    ChopstickProbes() {
        for (int n = 1; n <= PhilosopherCount; ++n)
            handles_[n - 1] = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ChopstickName(n).c_str());
    }
    ~ChopstickProbes() {
        for (HANDLE handle : handles_)
            if (handle)
                CloseHandle(handle);
    }
    ChopstickProbes(const ChopstickProbes&) = delete;
    ChopstickProbes& operator=(const ChopstickProbes&) = delete;

    HANDLE operator[](int chopstick) const { return handles_[chopstick - 1]; }
    const std::array<HANDLE, PhilosopherCount>& All() const { return handles_; }

    // The five counts as "11111": 1 while a chopstick lies on the table.
    std::string Counts() const {
        std::string counts;
        for (HANDLE handle : handles_) {
            const bool lying = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
            if (lying)
                ReleaseSemaphore(handle, 1, nullptr);
            counts += lying ? '1' : '0';
        }
        return counts;
    }

private:
    std::array<HANDLE, PhilosopherCount> handles_{};
};
