// Real copies of the table window (table_driver processes) sharing the five chopsticks by name, and a
// copy killed in the middle of the deadlock.
#include "Chopsticks.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int PatienceMs = 60000;

const std::string AllIdle = "Stol F5bez F4bez F2bez F1bez F3bez Pal1 Pal2 Pal3 Pal4 Pal5";

// One copy, with its standard input and output as pipes; killed if the test leaves it running.
class Copy {
public:
    explicit Copy(const std::string& runtimeDirectory) {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("QT_QPA_PLATFORM="))
                env.emplace_back(entry);
        }
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDirectory);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char program[] = TABLE_DRIVER;
        char* argv[] = {program, nullptr};
        EXPECT_EQ(posix_spawn(&pid_, TABLE_DRIVER, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }

    ~Copy() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(to_);
        close(from_);
    }

    std::string ReadLine() {
        std::string line;
        char c;
        while (true) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, PatienceMs) != 1 || read(from_, &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    std::string Ask(const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        return ReadLine();
    }

    // Closes the window and returns the exit status of the process.
    int Close() {
        EXPECT_EQ(Ask("close"), "closing");
        return Wait();
    }

    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }

private:
    // The exit status, or -1 when the copy has not ended in time (it is killed then).
    int Wait() {
        int status = -1;
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        pollfd ended{pidfd, POLLIN, 0};
        if (pidfd < 0 || poll(&ended, 1, PatienceMs) != 1)
            kill(pid_, SIGKILL);
        else
            EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
        if (status == -1)
            waitpid(pid_, nullptr, 0);
        if (pidfd >= 0)
            close(pidfd);
        pid_ = 0;
        return status;
    }

    pid_t pid_ = 0;
    int to_ = -1;
    int from_ = -1;
};

class CopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "copies-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        runtime = pattern;
        kernel::testing::SetObjectDirectory(runtime + "/kernel-semaphores");
    }

    void TearDown() override {
        CloseChopsticks();
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }

    // The test's own handles, opened once a copy has created the chopsticks.
    void OpenChopsticks() {
        chopsticks.emplace();
        for (int n = 1; n <= PhilosopherCount; ++n)
            ASSERT_NE(Chopstick(n), nullptr) << n;
    }

    void CloseChopsticks() { chopsticks.reset(); }

    HANDLE Chopstick(int n) const { return (*chopsticks)[n]; }

    bool SleepersOn(int n, int sleepers) const {
        return kernel::testing::WaitForSleepers(Chopstick(n), sleepers, PatienceMs) == sleepers;
    }

    std::string Counts() const { return chopsticks->Counts(); }

    std::string runtime;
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
        for (int n = 1; n <= PhilosopherCount; ++n)
            ReleaseSemaphore(Chopstick(n), 1, nullptr);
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
