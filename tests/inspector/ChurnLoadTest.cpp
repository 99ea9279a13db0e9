// Readings while chopsticks come and go: a chopstick being created or closed is a passing state that
// is read again, and a file cut short under the reader never faults it.
#include "ChildProcess.h"
#include "ObjectDirectory.h"
#include "UniqueHandle.h"
#include "inspector/Inspector.h"
#include "kernel/Kernel.h"
#include "kernel/Objects.h"
#include "kernel/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <sys/wait.h>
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

// A user of its own: no other test's processes run as him, so none of them can be taken for a holder.
constexpr uid_t Alone = 65532;

// The readings that may be wrong here, by kind: no reading at all, something said to be unreadable (by
// what), or a chopstick that copy `holder` keeps open without him among its handles. The first reading of
// each kind is kept as an example.
struct Wrong {
    int count = 0;
    std::map<std::string, int> kinds;
    std::string examples;
};

Wrong WrongReadings(const std::string& directory, pid_t holder, int readings) {
    Wrong wrong;
    for (int i = 0; i < readings; ++i) {
        std::string error;
        const auto reading = inspector::Inspect(directory, error);
        std::string kind;
        if (!reading)
            kind = "no reading";
        else if (!reading->unreadable.empty())
            kind = "unreadable " + std::to_string(static_cast<int>(reading->unreadable.front().what));
        else if (std::any_of(reading->chopsticks.begin(), reading->chopsticks.end(), [&](const auto& c) {
                     return !c.passing && std::none_of(c.handles.begin(), c.handles.end(),
                                                       [&](const auto& p) { return p.pid == holder; });
                 }))
            kind = "holder missed";
        if (kind.empty())
            continue;
        ++wrong.count;
        if (wrong.kinds[kind]++ == 0)
            wrong.examples += kind + ":\n" + (reading ? inspector::FormatText(*reading) : error) + "\n";
    }
    return wrong;
}

// Beside a process of the user's own that cannot be read (not dumpable), one copy keeps the chopsticks
// open while another opens and closes them in a loop and copies start and close in a loop: the readings,
// made as that user (the test forks and changes its user), never miss a holder nor blame the unreadable
// process for one.
TEST(ChurnLoadTest, AHolderThatClosesAndOpensAgainIsNeverMissedNorAnUnreadableProcessBlamed) {
    const int readings =
        std::getenv("INSPECTOR_CHURN_READINGS") ? std::atoi(std::getenv("INSPECTOR_CHURN_READINGS")) : 2000;
    const TemporaryDirectory runtime("inspector-churn"), elsewhere("inspector-churn");
    ASSERT_EQ(chown(runtime.Path().c_str(), Alone, Alone), 0);
    ASSERT_EQ(chown(elsewhere.Path().c_str(), Alone, Alone), 0);
    const auto copy = [&](const std::string& place, const std::string& argument) {
        std::vector<std::string> arguments{TABLE_COPY};
        if (!argument.empty())
            arguments.push_back(argument);
        return ChildProcess::Options(arguments).Set("XDG_RUNTIME_DIR=" + place).WithInput().As(Alone);
    };
    ChildProcess holder(copy(runtime.Path(), "")), hidden(copy(elsewhere.Path(), "--undumpable")),
        churn(copy(runtime.Path(), "--churn"));
    ASSERT_EQ(holder.ReadLine(), "ready");
    ASSERT_EQ(hidden.ReadLine(), "ready");
    ASSERT_EQ(churn.ReadLine(), "ready");
    int result[2];
    ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        close(result[0]);
        if (setgroups(0, nullptr) != 0 || setgid(Alone) != 0 || setuid(Alone) != 0)
            _exit(2);
        const Wrong wrong = WrongReadings(runtime.Path() + "/kernel-semaphores", holder.Pid(), readings);
        std::string report = std::to_string(wrong.count) + "\n";
        for (const auto& [kind, count] : wrong.kinds)
            report += kind + ": " + std::to_string(count) + "\n";
        report += wrong.examples;
        (void)!write(result[1], report.data(), report.size());
        _exit(0);
    }
    close(result[1]);
    int started = 0;
    while (waitpid(reader, nullptr, WNOHANG) == 0) {
        ChildProcess passing(copy(runtime.Path(), ""));
        if (passing.ReadLine() == "ready")
            ++started;
        passing.Ask("close");
        passing.WaitForExit();
    }
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(result[0]);
    churn.CloseInput();
    ASSERT_FALSE(report.empty()) << "the reader could not become user " << Alone;
    const int wrong = std::atoi(report.c_str());
    EXPECT_EQ(wrong, 0) << report;
    std::printf("%d wrong of %d readings beside %d copies started and closed\n", wrong, readings, started);
}

} // namespace
