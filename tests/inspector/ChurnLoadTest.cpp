// Readings while chopsticks come and go: a chopstick being created or closed is a passing state that
// is read again, and a file cut short under the reader never faults it.
#include "ObjectDirectory.h"
#include "UniqueHandle.h"
#include "inspector/Inspector.h"
#include "kernel/Kernel.h"
#include "kernel/Objects.h"
#include "kernel/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int Readings = 10000;

TEST(ChurnLoadTest, ReadingsNeverFailWhileAChopstickIsCreatedAndClosed) {
    const ObjectDirectory directory("inspector-churn", "objects");
    kernel::testing::SetObjectDirectory(directory.Path());
    std::atomic<bool> done{false};
    std::atomic<long> rounds{0};
    std::jthread churn([&] {
        while (!done.load(std::memory_order_relaxed)) {
            const UniqueHandle chopstick(CreateSemaphoreA(nullptr, 1, 1, "Paleczka1"));
            rounds.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int failed = 0;
    std::string lastError;
    for (int i = 0; i < Readings; ++i) {
        std::string error;
        if (!inspector::ReadOnce(directory.Path(), error)) {
            ++failed;
            lastError = error;
        }
    }
    done.store(true, std::memory_order_relaxed);
    churn.join();
    EXPECT_EQ(failed, 0) << lastError;
    std::printf("%d readings beside %ld creations and closes\n", Readings, rounds.load());
}

TEST(ChurnLoadTest, AFileCutShortDuringAReadingNeverFaultsTheReader) {
    const ObjectDirectory directory("inspector-churn", "objects");
    kernel::testing::SetObjectDirectory(directory.Path());
    { const UniqueHandle make(CreateSemaphoreA(nullptr, 1, 1, "made")); } // creates the directory
    const std::string path = directory.Path() + "/Paleczka2";
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    // A lock like a handle's: the reader takes it for a chopstick in use and reads its page.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(file, F_OFD_SETLK, &lock), 0);
    std::atomic<bool> done{false};
    std::jthread cutter([&] {
        while (!done.load(std::memory_order_relaxed)) {
            EXPECT_EQ(ftruncate(file, kernel::objects::FileSize), 0);
            EXPECT_EQ(ftruncate(file, 0), 0);
        }
    });
    int read = 0;
    for (int i = 0; i < Readings; ++i) {
        kernel::objects::Problem problem;
        if (kernel::objects::ReadSemaphore(directory.Path(), "Paleczka2", problem) ||
            problem.reason == kernel::objects::Reason::NotASemaphore ||
            problem.reason == kernel::objects::Reason::Damaged)
            ++read;
    }
    done.store(true, std::memory_order_relaxed);
    cutter.join();
    close(file);
    EXPECT_EQ(read, Readings);
}

} // namespace
