/*
 * Exercises how handles and their object files live and end. StoppedInSetUp holds a name's set-up
 * lock through its own file description, so the process's own Create or Open blocks on it. The
 * tests then terminate the blocked thread, release the lock, or close a handle while it is held.
 * Leaks are caught by comparing /proc/self/fd and kernel::testing::OpenObjectFiles before and
 * after. Other cases check that handles of one name share one open file, and that the last taker
 * and the in-use state read back through kernel::objects::ReadSemaphore.
 */
#include "KernelTestSupport.h"

#include "kernel/Objects.h"
#include "kernel/Stop.h"

#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <vector>

using namespace kernel_test;

namespace {

// Counts the process's descriptors by listing /proc/self/fd.
std::size_t OpenFileCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator{}));
}

// Holds a name's set-up lock through a description of its own, as a process stopped (Ctrl+Z, a
// debugger) in the middle of a create or open would.
class StoppedInSetUp {
public:
    // Creates the file if needed and takes a write lock on one byte at offset 1. As an OFD lock it
    // belongs to this description, so other opens in the same process conflict with it.
    // F_OFD_SETLK does not wait, so Held() is false if the byte is already locked.
    explicit StoppedInSetUp(const std::string& file)
        : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 1;
        lock.l_len = 1;
        held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }
    // Closing the description drops the lock, which lets blocked callers go on.
    ~StoppedInSetUp() { close(fd_); }
    StoppedInSetUp(const StoppedInSetUp&) = delete;
    StoppedInSetUp& operator=(const StoppedInSetUp&) = delete;
    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

// returned is set only if the call comes back, and it is atomic because the test reads it from
// another thread.
struct Attempt {
    std::string name;
    HANDLE (*call)(const std::string& name) = nullptr;
    std::atomic<bool> returned{false};
};

DWORD MakeAttempt(void* parameter) {
    auto& a = *static_cast<Attempt*>(parameter);
    HANDLE handle = a.call(a.name);
    a.returned = true;
    if (handle != nullptr)
        CloseHandle(handle);
    return 0;
}

struct SetUpCall {
    const char* label;
    HANDLE (*call)(const std::string& name);
};

std::ostream& operator<<(std::ostream& out, const SetUpCall& c) {
    return out << c.label;
}

// Both the create path and the open path meet the set-up lock.
const SetUpCall SetUpCalls[] = {
    {"Create", [](const std::string& name) { return CreateSemaphoreA(nullptr, 1, 1, name.c_str()); }},
    {"Open",
     [](const std::string& name) { return OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str()); }},
};

class SetUpHeldElsewhere : public KernelTest, public ::testing::WithParamInterface<SetUpCall> {};

// The thread is ended while blocked in set-up. Afterwards no object file may stay open and the
// descriptor count must return to its start, checked after the lock's own descriptor is closed.
TEST_P(SetUpHeldElsewhere, EndingTheWaitingThreadEndsItAtOnceAndLeaksNothing) {
    const std::size_t filesBefore = OpenFileCount();
    Attempt attempt{Name("stopped"), GetParam().call};
    {
        StoppedInSetUp stopped(FileOf(attempt.name));
        ASSERT_TRUE(stopped.Held());
        UniqueHandle thread(CreateThread(nullptr, 0, MakeAttempt, &attempt, 0, nullptr));
        ASSERT_TRUE(kernel::testing::WaitUntilBlocked(thread.get(), PatienceMs));
        EXPECT_EQ(TerminateThread(thread.get(), 0), TRUE);
        EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
        // Proves the thread ended inside the blocked call rather than after it returned.
        EXPECT_FALSE(attempt.returned);
    }
    EXPECT_EQ(kernel::testing::OpenObjectFiles(), 0);
    EXPECT_EQ(OpenFileCount(), filesBefore);
}

TEST_P(SetUpHeldElsewhere, TheWaitGoesOnOnceTheHolderContinues) {
    Attempt attempt{Name("continued"), GetParam().call};
    UniqueHandle alive(CreateSemaphoreA(nullptr, 1, 1, (attempt.name + "-other").c_str()));
    // Held through a pointer so the lock can be dropped mid-test with reset().
    auto stopped = std::make_unique<StoppedInSetUp>(FileOf(attempt.name));
    ASSERT_TRUE(stopped->Held());
    UniqueHandle thread(CreateThread(nullptr, 0, MakeAttempt, &attempt, 0, nullptr));
    ASSERT_TRUE(kernel::testing::WaitUntilBlocked(thread.get(), PatienceMs));
    stopped.reset();
    EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_TRUE(attempt.returned);
}

INSTANTIATE_TEST_SUITE_P(Lifetime, SetUpHeldElsewhere, ::testing::ValuesIn(SetUpCalls),
                         [](const auto& info) { return std::string(info.param.label); });

// The wait on the future bounds the check: CloseHandle must return within Patience although the
// name's set-up lock is held.
TEST_F(KernelTest, ClosingNeverWaitsForAProcessStoppedInSetUp) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, Name("closed").c_str());
    ASSERT_NE(semaphore, nullptr);
    StoppedInSetUp stopped(FileOf(Name("closed")));
    ASSERT_TRUE(stopped.Held());
    auto closed = std::async(std::launch::async, [semaphore] { return CloseHandle(semaphore); });
    ASSERT_EQ(closed.wait_for(Patience), std::future_status::ready);
    EXPECT_EQ(closed.get(), TRUE);
}

// 201 handles alternating Open and Create on one name add exactly one descriptor and one object
// file. They share one count: a take through the first leaves the last at zero. Closing them all
// removes both.
TEST_F(KernelTest, HandlesOfOneObjectShareOneOpenFile) {
    const std::size_t filesBefore = OpenFileCount();
    std::vector<UniqueHandle> handles;
    handles.emplace_back(CreateSemaphoreA(nullptr, 1, 1, Name("shared").c_str()));
    for (int i = 0; i < 200; ++i) {
        handles.emplace_back(i % 2 == 0 ? OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, Name("shared").c_str())
                                        : CreateSemaphoreA(nullptr, 1, 1, Name("shared").c_str()));
        ASSERT_NE(handles.back(), nullptr);
    }
    EXPECT_EQ(OpenFileCount(), filesBefore + 1);
    EXPECT_EQ(kernel::testing::OpenObjectFiles(), 1);
    ASSERT_EQ(WaitForSingleObject(handles.front().get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(handles.back().get(), 0), WAIT_TIMEOUT);
    handles.clear();
    EXPECT_EQ(OpenFileCount(), filesBefore);
    EXPECT_EQ(kernel::testing::OpenObjectFiles(), 0);
}

// Runs in a child so the limit of 32 does not bind the test process. 1000 handles over five names
// (i % 5) need only five object files.
TEST_F(KernelTest, AThousandHandlesFitUnderASmallFileLimit) {
    const std::string prefix = Name("limited");
    const int status = InChild([&] {
        const rlimit limit{32, 32};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
        std::vector<HANDLE> handles;
        for (int i = 0; i < 1000; ++i) {
            handles.push_back(CreateSemaphoreA(nullptr, 1, 1, (prefix + std::to_string(i % 5)).c_str()));
            if (handles.back() == nullptr)
                return false;
        }
        return kernel::testing::OpenObjectFiles() == 5;
    });
    EXPECT_EQ(status, 0);
}

DWORD WaitOn(void* semaphore) {
    WaitForSingleObject(semaphore, INFINITE);
    return 0;
}

// Closing the last handle while a thread sleeps on it, then ending that thread, must leave no
// object file. ERROR_SUCCESS on the new create shows the name was made afresh rather than found.
TEST_F(KernelTest, ClosingTheLastHandleWhileAThreadWaitsOnItCrashesNothing) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, Name("waited").c_str());
    UniqueHandle thread(CreateThread(nullptr, 0, WaitOn, semaphore, 0, nullptr));
    ASSERT_EQ(kernel::testing::WaitForSleepers(semaphore, 1, PatienceMs), 1);
    ASSERT_EQ(CloseHandle(semaphore), TRUE);
    EXPECT_EQ(TerminateThread(thread.get(), 0), TRUE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(kernel::testing::OpenObjectFiles(), 0);
    UniqueHandle again(CreateSemaphoreA(nullptr, 1, 1, Name("waited").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

struct Taker {
    const char* label;
    // Takes the count and answers the pid and tid that took it.
    std::pair<pid_t, pid_t> (*take)(const std::string& name);
};

std::ostream& operator<<(std::ostream& out, const Taker& c) {
    return out << c.label;
}

// Opens a handle of its own so the take goes through a separate open of the name.
std::pair<pid_t, pid_t> TakeHere(const std::string& name) {
    UniqueHandle own(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str()));
    EXPECT_EQ(WaitForSingleObject(own.get(), 0), WAIT_OBJECT_0);
    return {getpid(), gettid()};
}

const Taker Takers[] = {
    {"ThisThread", TakeHere},
    {"AnotherThread",
     [](const std::string& name) { return std::async(std::launch::async, TakeHere, name).get(); }},
    {"ChildProcess",
     [](const std::string& name) {
         // The pipe carries the child's tid back. The parent reads it before reaping, so the child
         // has taken the count by then.
         int ids[2];
         EXPECT_EQ(pipe(ids), 0);
         const pid_t child = fork();
         if (child == 0) {
             HANDLE own = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
             const pid_t tid = gettid();
             if (own == nullptr || WaitForSingleObject(own, 0) != WAIT_OBJECT_0 ||
                 write(ids[1], &tid, sizeof tid) != sizeof tid)
                 _exit(1);
             _exit(0);
         }
         pid_t tid = 0;
         EXPECT_EQ(read(ids[0], &tid, sizeof tid), static_cast<ssize_t>(sizeof tid));
         close(ids[0]);
         close(ids[1]);
         int status = 0;
         waitpid(child, &status, 0);
         return std::pair<pid_t, pid_t>{child, tid};
     }},
};

class LastTaker : public KernelTest, public ::testing::WithParamInterface<Taker> {};

// Count 2: the test takes one and the taker the other, leaving 0 with the taker's pid and tid
// recorded.
TEST_P(LastTaker, IsRecordedForOutsideReaders) {
    const std::string name = Name("taken");
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 2, 2, name.c_str()));
    ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
    const auto [pid, tid] = GetParam().take(name);
    std::string error;
    const auto view = kernel::objects::ReadSemaphore(objects, name, error);
    ASSERT_TRUE(view.has_value()) << error;
    EXPECT_TRUE(view->inUse);
    EXPECT_EQ(view->count, 0);
    EXPECT_EQ(view->maximum, 2);
    EXPECT_EQ(view->lastTakerPid, pid);
    EXPECT_EQ(view->lastTakerTid, tid);
}

INSTANTIATE_TEST_SUITE_P(Lifetime, LastTaker, ::testing::ValuesIn(Takers),
                         [](const auto& info) { return std::string(info.param.label); });

// A name with no file reads as absent with an empty error. A leftover file, even while its set-up
// lock is held, reads as present but not in use.
TEST_F(KernelTest, ANameNoHandleHoldsReadsAsNotInUse) {
    const std::string name = Name("unused");
    std::string error;
    EXPECT_FALSE(kernel::objects::ReadSemaphore(objects, name, error).has_value());
    EXPECT_EQ(error, "");
    StoppedInSetUp leftOver(FileOf(name)); // a file that a crashed process left behind
    const auto view = kernel::objects::ReadSemaphore(objects, name, error);
    ASSERT_TRUE(view.has_value()) << error;
    EXPECT_FALSE(view->inUse);
}

} // namespace
