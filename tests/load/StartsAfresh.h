#pragma once

#include "kernel/Kernel.h"
#include "table/DiningTable.h"

#include <gtest/gtest.h>

// With no handle left anywhere, a create finds each chopstick new and lying on the table.
inline void ExpectEveryChopstickStartsAfresh() {
    for (int n = 1; n <= PhilosopherCount; ++n) {
        HANDLE chopstick = CreateSemaphoreA(nullptr, 1, 1, ChopstickName(n).c_str());
        ASSERT_NE(chopstick, nullptr);
        EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS) << n;
        EXPECT_EQ(WaitForSingleObject(chopstick, 0), WAIT_OBJECT_0) << n;
        CloseHandle(chopstick);
    }
}
