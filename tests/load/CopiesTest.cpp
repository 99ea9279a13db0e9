// Real copies of the table window (table_driver processes) sharing the five chopsticks by name, and a
// copy killed in the middle of the deadlock.
#include "ChildProcess.h"
#include "Chopsticks.h"
#include "ObjectDirectory.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string AllIdle = "Stol F5bez F4bez F2bez F1bez F3bez Pal1 Pal2 Pal3 Pal4 Pal5";

// One copy, with its standard input and output as pipes; killed if the test leaves it running.
class Copy : public ChildProcess {
public:
    explicit Copy(const std::string& runtimeDirectory)
        : ChildProcess(Options({TABLE_DRIVER})
                           .Set("XDG_RUNTIME_DIR=" + runtimeDirectory)
                           .Set("QT_QPA_PLATFORM=offscreen")
                           .WithInput()) {
        EXPECT_TRUE(Started());
    }

    // Closes the window and returns the exit status of the process (-1 when it has not ended in time).
    int Close() {
        EXPECT_EQ(Ask("close"), "closing");
        return WaitForExit();
    }
};

class CopiesTest : public ::testing::Test {
protected:
    void TearDown() override { CloseChopsticks(); }

    // The test's own handles, opened once a copy has created the chopsticks.
    void OpenChopsticks() {
        chopsticks.emplace();
        for (int n = 1; n <= PhilosopherCount; ++n)
            ASSERT_NE(Chopstick(n), nullptr) << n;
    }

    void CloseChopsticks() { chopsticks.reset(); }

    HANDLE Chopstick(int n) const { return (*chopsticks)[n]; }

    bool SleepersOn(int n, int sleepers) const {
        return kernel::testing::WaitForSleepers(Chopstick(n), sleepers, tests::PatienceMs) == sleepers;
    }

    std::string Counts() const { return chopsticks->Counts(); }

    ObjectDirectory directory{"copies-test", "kernel-semaphores"};
    const std::string runtime = directory.Root();
    std::optional<ChopstickProbes> chopsticks;
};

TEST_F(CopiesTest, ChopstickHeldInOneCopyBlocksThePhilosophersOfTheOther) {
    Copy a(runtime), b(runtime);
    ASSERT_EQ(a.ReadLine(), "ready");
    ASSERT_EQ(b.ReadLine(), "ready");
    OpenChopsticks();
    ASSERT_EQ(Counts(), "11111");

    // In a, philosopher 3 takes chopstick 2 and waits for chopstick 3, which the test holds.
    ASSERT_EQ(WaitForSingleObject(Chopstick(3), 0), WAIT_OBJECT_0);
    ASSERT_EQ(a.Ask("meal 3 0"), "ok");
    ASSERT_TRUE(SleepersOn(3, 1));
    ASSERT_EQ(a.Ask("await +F3lewa -F3bez -Pal2"), "ok");
    EXPECT_EQ(b.Ask("shown"), AllIdle);

    // In b, philosopher 2 takes chopstick 1 and waits for chopstick 2, held in a.
    ASSERT_EQ(b.Ask("meal 2 0"), "ok");
    ASSERT_TRUE(SleepersOn(2, 1));
    ASSERT_EQ(b.Ask("await +F2lewa -F2bez -Pal1"), "ok");
    EXPECT_EQ(a.Ask("shown"), "Stol F3lewa F5bez F4bez F2bez F1bez Pal1 Pal3 Pal4 Pal5");
    EXPECT_EQ(b.Ask("shown"), "Stol F2lewa F5bez F4bez F1bez F3bez Pal2 Pal3 Pal4 Pal5");

    // Chopstick 3 laid down: a's philosopher eats and puts chopstick 2 back, and b's can eat.
    ReleaseSemaphore(Chopstick(3), 1, nullptr);
    EXPECT_EQ(a.Ask("idle"), "ok");
    EXPECT_EQ(b.Ask("idle"), "ok");
    EXPECT_EQ(a.Ask("shown"), AllIdle);
    EXPECT_EQ(b.Ask("shown"), AllIdle);
    EXPECT_EQ(Counts(), "11111");
    EXPECT_EQ(a.Close(), 0);
    EXPECT_EQ(b.Close(), 0);
}

TEST_F(CopiesTest, CopyKilledDuringTheDeadlockLeavesEveryChopstickForTheNextStart) {
    {
        Copy killed(runtime);
        ASSERT_EQ(killed.ReadLine(), "ready");
        OpenChopsticks();
        for (int n = 1; n <= PhilosopherCount; ++n)
            ASSERT_EQ(WaitForSingleObject(Chopstick(n), 0), WAIT_OBJECT_0) << n;
        ASSERT_EQ(killed.Ask("press"), "ok");
        for (int n = 1; n <= PhilosopherCount; ++n)
            ASSERT_TRUE(SleepersOn(n, 1)) << n;
        // While the copy's window thread is held, a philosopher who took his left chopstick waits to be
        // shown with it, so none can reach for his right one before every left one is taken.
        ASSERT_EQ(killed.Ask("hold"), "held");
        for (int n = 1; n <= PhilosopherCount; ++n)
            ReleaseSemaphore(Chopstick(n), 1, nullptr);
        for (int n = 1; n <= PhilosopherCount; ++n)
            ASSERT_EQ(kernel::testing::WaitForSleepersAtMost(Chopstick(n), 0, tests::PatienceMs), 0) << n;
        ASSERT_EQ(killed.Ask("go"), "ok");
        ASSERT_EQ(killed.Ask("await +F1lewa +F2lewa +F3lewa +F4lewa +F5lewa -Pal1 -Pal2 -Pal3 -Pal4 -Pal5"),
                  "ok");
        EXPECT_EQ(Counts(), "00000");
        CloseChopsticks();
        killed.Kill();
    }
    Copy next(runtime);
    ASSERT_EQ(next.ReadLine(), "ready");
    OpenChopsticks();
    EXPECT_EQ(Counts(), "11111");
    EXPECT_EQ(next.Ask("shown"), AllIdle);
    for (int n = 1; n <= PhilosopherCount; ++n) {
        ASSERT_EQ(next.Ask("meal " + std::to_string(n) + " 0"), "ok");
        EXPECT_EQ(next.Ask("idle"), "ok") << n;
    }
    EXPECT_EQ(Counts(), "11111");
    EXPECT_EQ(next.Close(), 0);
}

} // namespace
