#include "ChildProcess.h"
#include "KernelTestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <vector>

using namespace kernel_test;

namespace {

constexpr int RaceProcesses = 4;
constexpr int RaceRounds = 10;

struct Pipe {
    // With an inherited read end, helpers see end of file once the test closes the write end.
    explicit Pipe(bool readEndInherited = false) {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        if (readEndInherited)
            fcntl(fds[0], F_SETFD, 0);
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (fds[0] >= 0)
            close(fds[0]);
        fds[0] = -1;
    }
    void CloseWrite() {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// A helper process whose standard output the test reads.
class Helper : public ChildProcess {
public:
    explicit Helper(std::vector<std::string> arguments)
        : ChildProcess(Options(WithProgram(std::move(arguments)))) {
        EXPECT_TRUE(Started());
    }

    std::string ReadLine() { return ChildProcess::ReadLine(static_cast<int>(PatienceMs)); }
    int WaitForExit() { return ChildProcess::WaitForExit(static_cast<int>(PatienceMs)); }
    // Left unreaped, so that WaitForExit sees the signal.
    void Kill() { Signal(SIGKILL); }

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), KERNEL_TEST_HELPER);
        return arguments;
    }
};

class CrossProcess : public KernelTest {};

TEST_F(CrossProcess, ReleaseWakesAWaiterInAnotherProcess) {
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, Name("wake").c_str()));
    ASSERT_NE(semaphore, nullptr);
    Helper waiter({"wait", objects, Name("wake")});
    ASSERT_EQ(waiter.ReadLine(), "ready");
    ASSERT_EQ(kernel::testing::WaitForSleepers(semaphore.get(), 1, PatienceMs), 1);
    ASSERT_EQ(ReleaseSemaphore(semaphore.get(), 1, nullptr), TRUE);
    EXPECT_EQ(waiter.WaitForExit(), 0);
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
}

// A releaser killed after raising the count and before waking the sleepers: the system wakes one of
// them for it, and he wakes the others. The waiters are threads of the kernel layer or plain ones.
struct KilledReleaser {
    std::string name;
    bool kernelThreads;
    int waiters;
};

void PrintTo(const KilledReleaser& c, std::ostream* out) {
    *out << c.name;
}

class ReleaserKilledBeforeItsWake : public KernelTest,
                                    public ::testing::WithParamInterface<KilledReleaser> {};

// Whether the thread of this process sleeps in a futex wait now, as the system tells it: counted as a
// sleeper, a waiter may still look at the count once more before it sleeps.
bool AsleepInTheSystem(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    syscall >> number;
    return number == SYS_futex || number == SYS_futex_waitv;
}

TEST_P(ReleaserKilledBeforeItsWake, StillWakesEveryWaiterThatTheCountServes) {
    if (std::getenv("KERNEL_WITHOUT_FUTEX_WAITV") != nullptr)
        GTEST_SKIP() << "the system's wake for a dead releaser needs futex_waitv";
    const int waiters = GetParam().waiters;
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, waiters, Name("dying").c_str()));
    UniqueHandle finished(CreateSemaphoreA(nullptr, 0, waiters, nullptr));
    ASSERT_NE(semaphore, nullptr);
    Pipe go(true);
    Helper releaser(
        {"release-and-die", objects, Name("dying"), std::to_string(waiters), std::to_string(go.fds[0])});
    ASSERT_EQ(releaser.ReadLine(), "ready");
    // They wait without a limit: one that times out would find the count too, woken or not.
    std::atomic<int> taken{0};
    std::vector<std::atomic<pid_t>> tids(static_cast<std::size_t>(waiters));
    std::atomic<std::size_t> started{0};
    std::function<void()> wait = [&] {
        tids[started.fetch_add(1)].store(gettid());
        if (WaitForSingleObject(semaphore.get(), INFINITE) == WAIT_OBJECT_0)
            taken.fetch_add(1);
        ReleaseSemaphore(finished.get(), 1, nullptr);
    };
    std::vector<std::jthread> plain;
    std::vector<UniqueHandle> threads;
    for (int i = 0; i < waiters; ++i) {
        if (!GetParam().kernelThreads) {
            plain.emplace_back(wait);
            continue;
        }
        threads.emplace_back(CreateThread(
            nullptr, 0,
            [](void* job) -> DWORD {
                (*static_cast<std::function<void()>*>(job))();
                return 0;
            },
            &wait, 0, nullptr));
        ASSERT_NE(threads.back(), nullptr);
    }
    // The release comes once every waiter sleeps: counted as sleepers first, then in the system, where a
    // thread's way into a sleep cannot be waited for: its state is looked at again and again.
    ASSERT_EQ(kernel::testing::WaitForSleepers(semaphore.get(), waiters, PatienceMs), waiters);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PatienceMs);
    for (const std::atomic<pid_t>& tid : tids)
        while ((tid.load() == 0 || !AsleepInTheSystem(tid.load())) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    go.CloseWrite();
    EXPECT_EQ(releaser.WaitForExit(), 128 + SIGKILL);
    int woken = 0;
    while (woken < waiters && WaitForSingleObject(finished.get(), PatienceMs) == WAIT_OBJECT_0)
        ++woken;
    EXPECT_EQ(woken, waiters) << "asleep while the count lay on the table";
    // Those left asleep are woken by a release of their own, so that the test ends.
    LONG lying = 0;
    while (WaitForSingleObject(semaphore.get(), 0) == WAIT_OBJECT_0)
        ++lying;
    if (lying > 0)
        ReleaseSemaphore(semaphore.get(), lying, nullptr);
    plain.clear();
    for (const UniqueHandle& thread : threads)
        EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(taken.load(), waiters);
}

INSTANTIATE_TEST_SUITE_P(Waiters, ReleaserKilledBeforeItsWake,
                         ::testing::Values(KilledReleaser{"OnePlainThread", false, 1},
                                           KilledReleaser{"OneKernelThread", true, 1},
                                           KilledReleaser{"TwoKernelThreads", true, 2},
                                           KilledReleaser{"ThreePlainThreads", false, 3}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CrossProcess, KilledSoleHolderLeavesAFreshObject) {
    Helper holder({"hold", objects, Name("held")});
    ASSERT_EQ(holder.ReadLine(), "held");
    {
        UniqueHandle seen(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, Name("held").c_str()));
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(WaitForSingleObject(seen.get(), 0), WAIT_TIMEOUT);
    }
    holder.Kill();
    ASSERT_EQ(holder.WaitForExit(), 128 + SIGKILL);

    UniqueHandle fresh(CreateSemaphoreA(nullptr, 1, 1, Name("held").c_str()));
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), WAIT_TIMEOUT);
}

TEST_F(CrossProcess, KilledHolderMakesOpenFindNothing) {
    Helper holder({"hold", objects, Name("gone")});
    ASSERT_EQ(holder.ReadLine(), "held");
    holder.Kill();
    ASSERT_EQ(holder.WaitForExit(), 128 + SIGKILL);
    EXPECT_EQ(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, Name("gone").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(CrossProcess, LastCloseAfterTheDirectoryWasMadeAgainKeepsTheNewObjectsFile) {
    const std::string name = Name("relogged");
    Pipe start(true);
    Pipe finish(true);
    Helper first({"race", objects, name, std::to_string(start.fds[0]), std::to_string(finish.fds[0])});
    start.CloseWrite();
    ASSERT_EQ(first.ReadLine(), "0 1");
    std::filesystem::remove_all(objects);

    UniqueHandle second(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    ASSERT_NE(second, nullptr);
    struct stat created {};
    ASSERT_EQ(stat(FileOf(name).c_str(), &created), 0);
    finish.CloseWrite();
    ASSERT_EQ(first.WaitForExit(), 0);

    struct stat after {};
    ASSERT_EQ(stat(FileOf(name).c_str(), &after), 0) << "the first process's close removed the new file";
    EXPECT_EQ(after.st_ino, created.st_ino);
}

TEST_F(CrossProcess, SimultaneousCreatesAgreeOnOneObject) {
    for (int round = 0; round < RaceRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = Name("race" + std::to_string(round));
        Pipe start(true);
        Pipe finish(true);
        std::vector<std::unique_ptr<Helper>> helpers;
        for (int i = 0; i < RaceProcesses; ++i)
            helpers.push_back(std::make_unique<Helper>(std::vector<std::string>{
                "race", objects, name, std::to_string(start.fds[0]), std::to_string(finish.fds[0])}));
        start.CloseWrite();
        int created = 0;
        int took = 0;
        for (auto& helper : helpers) {
            const std::string line = helper->ReadLine();
            ASSERT_EQ(line.size(), 3u) << line;
            created += line[0] == '0';
            took += line[2] == '1';
        }
        EXPECT_EQ(created, 1);
        EXPECT_EQ(took, 1);
        finish.CloseWrite();
        for (auto& helper : helpers)
            EXPECT_EQ(helper->WaitForExit(), 0);
    }
}

} // namespace
