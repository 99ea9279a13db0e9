// A forked child: the kernel layer works in it whatever the parent's other threads were doing, and the
// handles it inherits keep their objects alive as the parent's do.
#include "ChildProcess.h"
#include "Descriptors.h"
#include "KernelTestSupport.h"

#include "kernel/Stop.h"

#include <csignal>

using namespace kernel_test;

namespace {

constexpr int Forks = 200;

// A child that hangs is killed by its alarm, so that a deadlock ends the test instead of hanging it.
constexpr auto ChildPatienceSeconds =
    static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(Patience).count());

constexpr int UnlistedDescriptor = 5;

// How long a forked child of a storm may take before it is called hung; generous, for sanitizers.
constexpr int ChildPatienceMs = 20000;

DWORD CreateAndCloseUntilStopped(void* parameter) {
    const auto& name = *static_cast<const std::string*>(parameter);
    for (;;) {
        kernel::ExitIfEnded();
        if (HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, name.c_str()))
            CloseHandle(semaphore);
    }
}

TEST_F(KernelTest, AForkWhileAnotherThreadCreatesAndClosesLeavesTheChildWorking) {
    std::string busyName = Name("busy");
    UniqueHandle busy(CreateThread(nullptr, 0, CreateAndCloseUntilStopped, &busyName, 0, nullptr));
    ASSERT_NE(busy, nullptr);
    // A failed fork returns at once: the busy thread is ended before its name goes.
    const std::unique_ptr<void, void (*)(HANDLE)> ender(busy.get(), [](HANDLE thread) {
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, PatienceMs);
    });
    const std::string childName = Name("child");
    for (int fork = 0; fork < Forks; ++fork) {
        const int status = InChild([&] {
            alarm(ChildPatienceSeconds);
            // A create of the parent's in flight leaves the child none of its descriptors.
            if (DescriptorsInto(objects) != kernel::testing::OpenObjectFiles())
                _exit(UnlistedDescriptor);
            HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, childName.c_str());
            return semaphore != nullptr && WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0 &&
                   CloseHandle(semaphore) == TRUE;
        });
        ASSERT_EQ(status, 0) << "fork " << fork
                             << (status == 128 + SIGALRM ? ": the child hung"
                                 : status == UnlistedDescriptor
                                     ? ": the child has a descriptor of the objects "
                                       "that its registry does not list"
                                     : "");
    }
    EXPECT_EQ(TerminateThread(busy.get(), 0), TRUE);
    EXPECT_EQ(WaitForSingleObject(busy.get(), PatienceMs), WAIT_OBJECT_0);
}

// Fork storms in fresh processes of kernel_test_helper (fork-storm), each beside another thread busy with
// the library in its own way. A child that has not ended within the patience has hung: the helper kills
// it and the storm ends there, with its figures.
struct ForkStormCase {
    const char* name;
    const char* beside;
    int processes;
    int forksEach;
};

void PrintTo(const ForkStormCase& c, std::ostream* os) {
    *os << c.name;
}

class ForkStorm : public KernelTest, public ::testing::WithParamInterface<ForkStormCase> {};

TEST_P(ForkStorm, LeavesEveryChildWorkingWithOnlyListedDescriptors) {
    const ForkStormCase& storm = GetParam();
    for (int process = 0; process < storm.processes; ++process) {
        ChildProcess helper(ChildProcess::Options({KERNEL_TEST_HELPER, "fork-storm", root,
                                                   Name(storm.name) + "-" + std::to_string(process),
                                                   std::to_string(storm.forksEach), storm.beside,
                                                   std::to_string(ChildPatienceMs), "first"})
                                .Set("XDG_RUNTIME_DIR=" + root));
        ASSERT_TRUE(helper.Started());
        // Each child is told of as it ends, at the latest when its patience is over and it is killed.
        for (int fork = 0; fork < storm.forksEach; ++fork) {
            const std::string child = helper.ReadLine(ChildPatienceMs + PatienceMs);
            ASSERT_EQ(child, "passed")
                << "process " << process << ", fork " << fork + 1 << " of " << storm.forksEach << ": "
                << (child == "hung"       ? "the child hung, and was killed"
                    : child == "unlisted" ? "the child has a descriptor of the objects that its registry "
                                            "does not list"
                    : child == "failed"   ? "the child failed"
                                          : "the storm stopped answering");
        }
        const ChildProcess::Finished run = helper.RunToEnd();
        EXPECT_EQ(run.status, 0) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fork, ForkStorm,
    ::testing::Values(
        // The first fork comes as the other thread makes the process's first call of a semaphore.
        ForkStormCase{"FirstCallBeside", "creates", 30, 3},
        // Reads of a semaphore's file, its history, a watch of its events and a take-away lock.
        ForkStormCase{"ReadsBeside", "reads", 1, 200},
        // From a thread of CreateThread whose block another thread looks at, under its lock.
        ForkStormCase{"FromAThreadWhoseBlockIsLookedAt", "looks", 1, 200}),
    [](const auto& info) { return std::string(info.param.name); });

// A thread handle names a thread of the process that made it: a forked child, which has none of its
// parent's threads, finds the handle closed.
struct ParentsThreadCall {
    const char* name;
    bool (*failsAtOnce)(HANDLE thread);
};

void PrintTo(const ParentsThreadCall& c, std::ostream* os) {
    *os << c.name;
}

class ParentsThreadInChild : public KernelTest, public ::testing::WithParamInterface<ParentsThreadCall> {};

TEST_P(ParentsThreadInChild, FailsAtOnceAsAClosedHandle) {
    UniqueHandle thread(CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
            Sleep(INFINITE);
            return 0;
        },
        nullptr, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(kernel::testing::WaitUntilBlocked(thread.get(), PatienceMs));
    const int status = InChild([&] {
        alarm(ChildPatienceSeconds);
        SetLastError(ERROR_SUCCESS);
        return GetParam().failsAtOnce(thread.get()) && GetLastError() == ERROR_INVALID_HANDLE;
    });
    EXPECT_EQ(status, 0) << (status == 128 + SIGALRM ? "the child waited for ever" : "");
    // The parent's handle is untouched.
    EXPECT_EQ(TerminateThread(thread.get(), 0), TRUE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
}

INSTANTIATE_TEST_SUITE_P(
    Fork, ParentsThreadInChild,
    ::testing::Values(
        ParentsThreadCall{"Wait", [](HANDLE t) { return WaitForSingleObject(t, INFINITE) == WAIT_FAILED; }},
        ParentsThreadCall{"TimedWait",
                          [](HANDLE t) { return WaitForSingleObject(t, PatienceMs) == WAIT_FAILED; }},
        ParentsThreadCall{"Terminate", [](HANDLE t) { return TerminateThread(t, 0) == FALSE; }},
        ParentsThreadCall{"Close", [](HANDLE t) { return CloseHandle(t) == FALSE; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe the test talks to one child through; each side closes the end it does not use, so that a
// child that dies ends the parent's read at once.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe() {
        CloseEnd(0);
        CloseEnd(1);
    }
    void CloseEnd(int end) {
        if (ends[end] >= 0)
            close(ends[end]);
        ends[end] = -1;
    }
    bool Say(char c) const { return write(ends[1], &c, 1) == 1; }
    char Hear() const {
        char c = 0;
        return read(ends[0], &c, 1) == 1 ? c : '\0';
    }
    int ends[2] = {-1, -1};
};

TEST_F(KernelTest, AnInheritedHandleKeepsTheObjectAliveAfterTheParentsLastClose) {
    // A child that died makes a write to it fail instead of ending the test program.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string name = Name("inherited");
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, name.c_str());
    ASSERT_NE(semaphore, nullptr);
    Pipe toChild;
    Pipe fromChild;
    const pid_t child = fork();
    if (child == 0) {
        alarm(ChildPatienceSeconds);
        toChild.CloseEnd(1);
        fromChild.CloseEnd(0);
        // Told to, the child takes the count through its inherited handle, then closes it.
        const bool took = toChild.Hear() == 't' && WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0;
        const bool said = fromChild.Say(took ? 'y' : 'n');
        const bool closed = toChild.Hear() == 'c' && CloseHandle(semaphore) == TRUE;
        _exit(said && fromChild.Say(closed ? 'y' : 'n') ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    toChild.CloseEnd(0);
    fromChild.CloseEnd(1);
    EXPECT_EQ(CloseHandle(semaphore), TRUE);
    EXPECT_TRUE(std::filesystem::exists(FileOf(name)));
    {
        UniqueHandle again(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(toChild.Say('t'));
        EXPECT_EQ(fromChild.Hear(), 'y');
        EXPECT_EQ(WaitForSingleObject(again.get(), 0), WAIT_TIMEOUT) << "the child took from another object";
    }
    EXPECT_TRUE(std::filesystem::exists(FileOf(name)));
    ASSERT_TRUE(toChild.Say('c'));
    EXPECT_EQ(fromChild.Hear(), 'y');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(FileOf(name)));
}

} // namespace
