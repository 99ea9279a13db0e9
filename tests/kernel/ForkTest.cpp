// A forked child: the kernel layer works in it whatever the parent's other threads were doing, and the
// handles it inherits keep their objects alive as the parent's do.
#include "KernelTestSupport.h"

#include "kernel/Stop.h"

#include <csignal>

using namespace kernel_test;

namespace {

constexpr int Forks = 200;

// A child that hangs is killed by its alarm, so that a deadlock ends the test instead of hanging it.
constexpr auto ChildPatienceSeconds =
    static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(Patience).count());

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
            HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, childName.c_str());
            return semaphore != nullptr && WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0 &&
                   CloseHandle(semaphore) == TRUE;
        });
        ASSERT_EQ(status, 0) << "fork " << fork << (status == 128 + SIGALRM ? ": the child hung" : "");
    }
    EXPECT_EQ(TerminateThread(busy.get(), 0), TRUE);
    EXPECT_EQ(WaitForSingleObject(busy.get(), PatienceMs), WAIT_OBJECT_0);
}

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
