/*
 * Tests how the kernel ends threads with TerminateThread and what its CreateThread does. Each test
 * hands a small struct to a thread procedure through the void* parameter. The worker records what
 * happened in atomic flags, and the test reads them only after waiting on the thread handle. The
 * tests that end a blocked thread first wait until it is blocked, so the ending lands inside the
 * blocking call. They then check that the thread unwound with its stop token requested and went no
 * further. They also check that tokens it took stay taken, its descriptors close, and other
 * waiters still progress.
 */
#include "KernelTestSupport.h"

#include "kernel/Stop.h"

#include <barrier>
#include <chrono>
#include <latch>
#include <string>
#include <vector>

using namespace kernel_test;

namespace {

// An hour in milliseconds, 3,600,000, used as the finite timeout of the long blocking points.
constexpr DWORD Hour = 3600 * 1000;
constexpr int Philosophers = 5;

struct SetOnExit {
    std::atomic<bool>& flag;
    ~SetOnExit() { flag = true; }
};

// Counts the entries of /proc/self/fd, which are the process's open descriptors; it is taken the
// same way before and after, so only a change shows.
std::size_t OpenFileCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator{}));
}

// Thread procedure that blocks on the kernel::Signal passed as its parameter until someone sets
// it, then returns 0.
DWORD WaitForSignal(void* signal) {
    static_cast<kernel::Signal*>(signal)->Wait();
    return 0;
}

// Shared between a test and RunBlocked: block picks the blocking point, never is never set, and
// the three flags report how the thread left.
struct Blocked {
    HANDLE semaphore = nullptr;
    HANDLE otherThread = nullptr;
    kernel::Signal never;
    std::atomic<bool> unwound{false};
    std::atomic<bool> wentOn{false};
    std::atomic<bool> stopSeen{false};
    void (*block)(Blocked&) = nullptr;
};

struct BlockingPoint {
    const char* label;
    void (*block)(Blocked&);
};

std::ostream& operator<<(std::ostream& out, const BlockingPoint& c) {
    return out << c.label;
}

// Every entry blocks for an hour or for ever: the semaphore starts at 0 and is never released, and
// otherThread waits on a signal nobody sets.
const BlockingPoint BlockingPoints[] = {
    {"InfiniteSemaphoreWait", [](Blocked& b) { WaitForSingleObject(b.semaphore, INFINITE); }},
    {"LongSemaphoreWait", [](Blocked& b) { WaitForSingleObject(b.semaphore, Hour); }},
    {"LongSleep", [](Blocked&) { Sleep(Hour); }},
    {"InfiniteSleep", [](Blocked&) { Sleep(INFINITE); }},
    {"SignalWait", [](Blocked& b) { b.never.Wait(); }},
    {"ThreadWait", [](Blocked& b) { WaitForSingleObject(b.otherThread, INFINITE); }},
};

// Runs the chosen blocking point inside a scope whose guard records the unwinding, so the test can
// tell an ended thread from one that returned.
DWORD RunBlocked(void* parameter) {
    auto& b = *static_cast<Blocked*>(parameter);
    // The destructor runs both on a normal return and when ending unwinds the stack; it reads the
    // stop token at that moment.
    struct Unwind {
        Blocked& b;
        ~Unwind() {
            b.stopSeen = kernel::CurrentStopToken().stop_requested();
            b.unwound = true;
        }
    } unwind{b};
    b.block(b);
    // Reached only if the blocking call returned normally; an ended thread never gets here.
    b.wentOn = true;
    return 0;
}

class EndedWhileBlocked : public KernelTest, public ::testing::WithParamInterface<BlockingPoint> {};

TEST_P(EndedWhileBlocked, ThreadUnwindsAndEndsPromptly) {
    // Count 0, maximum 1, so every wait on it blocks until a release.
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, Name("blocked").c_str()));
    Blocked b;
    b.semaphore = semaphore.get();
    kernel::Signal otherNever;
    // A thread that waits for ever, giving the ThreadWait point a handle that never signals.
    UniqueHandle other(CreateThread(nullptr, 0, WaitForSignal, &otherNever, 0, nullptr));
    b.otherThread = other.get();
    b.block = GetParam().block;

    UniqueHandle thread(CreateThread(nullptr, 0, RunBlocked, &b, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(kernel::testing::WaitUntilBlocked(thread.get(), PatienceMs));

    // Exit code 7 is arbitrary; only the ending itself is checked.
    EXPECT_EQ(TerminateThread(thread.get(), 7), TRUE);
    // Every blocking point lasts an hour or for ever: ending within the patience is ending promptly.
    EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_TRUE(b.unwound);
    EXPECT_TRUE(b.stopSeen);
    EXPECT_FALSE(b.wentOn);

    // The ended waiter took nothing: a release is there for the next taker.
    EXPECT_EQ(ReleaseSemaphore(semaphore.get(), 1, nullptr), TRUE);
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);

    // The helper is ended too so that its handle signals before the test returns.
    TerminateThread(other.get(), 0);
    EXPECT_EQ(WaitForSingleObject(other.get(), PatienceMs), WAIT_OBJECT_0);
}

// The label becomes the test name suffix, for example
// Threads/EndedWhileBlocked.ThreadUnwindsAndEndsPromptly/SignalWait.
INSTANTIATE_TEST_SUITE_P(Threads, EndedWhileBlocked, ::testing::ValuesIn(BlockingPoints),
                         [](const auto& info) { return std::string(info.param.label); });

// The go latch holds RunLate until the test has already ended the thread; set is set beforehand,
// so WaitForSetSignal would return at once in a live thread.
struct Late {
    HANDLE semaphore = nullptr;
    std::string name;
    kernel::Signal set;
    std::latch go{1};
    std::atomic<bool> threw{false};
    std::atomic<bool> wentOn{false};
    void (*call)(Late&) = nullptr;
};

struct LateCall {
    const char* label;
    void (*call)(Late&);
};

std::ostream& operator<<(std::ostream& out, const LateCall& c) {
    return out << c.label;
}

const LateCall LateCalls[] = {
    {"ReleaseSemaphore", [](Late& l) { ReleaseSemaphore(l.semaphore, 1, nullptr); }},
    {"WaitForSemaphore", [](Late& l) { WaitForSingleObject(l.semaphore, 0); }},
    {"SleepZero", [](Late&) { Sleep(0); }},
    {"Sleep", [](Late&) { Sleep(10); }},
    {"WaitForSetSignal", [](Late& l) { l.set.Wait(); }},
    {"ExitIfEnded", [](Late&) { kernel::ExitIfEnded(); }},
    {"CreateSemaphore", [](Late& l) { CreateSemaphoreA(nullptr, 1, 2, l.name.c_str()); }},
};

// Waits on a standard latch, not a kernel call, so the first kernel call the ended thread makes is
// the late one.
DWORD RunLate(void* parameter) {
    auto& l = *static_cast<Late*>(parameter);
    l.go.wait();
    try {
        l.call(l);
    } catch (const kernel::ThreadEnded&) {
        l.threw = true;
        throw;
    }
    l.wentOn = true;
    return 0;
}

class CalledAfterEnd : public KernelTest, public ::testing::WithParamInterface<LateCall> {};

TEST_P(CalledAfterEnd, DoesNothingAndEndsTheThread) {
    Late l;
    l.name = Name("late");
    // Count 1, maximum 2: a release by the thread would make it 2 and a take would make it 0.
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 2, l.name.c_str()));
    l.semaphore = semaphore.get();
    l.set.Set();
    l.call = GetParam().call;
    UniqueHandle thread(CreateThread(nullptr, 0, RunLate, &l, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    // Ended before count_down, so the late call is made by a thread that is already ended.
    EXPECT_EQ(TerminateThread(thread.get(), 0), TRUE);
    l.go.count_down();
    EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_TRUE(l.threw);
    EXPECT_FALSE(l.wentOn);
    LONG previous = -1;
    // previous receives the count before this release; 1 means the late call changed nothing.
    EXPECT_EQ(ReleaseSemaphore(semaphore.get(), 1, &previous), TRUE);
    EXPECT_EQ(previous, 1); // neither taken nor released by the ended thread
}

INSTANTIATE_TEST_SUITE_P(Threads, CalledAfterEnd, ::testing::ValuesIn(LateCalls),
                         [](const auto& info) { return std::string(info.param.label); });

struct Holder {
    std::string name;
    kernel::Signal took;
};

// Opens its own handle by name and takes the only token, then sleeps for ever. Its UniqueHandle
// must close as the thread unwinds.
DWORD TakeAndHold(void* parameter) {
    auto& h = *static_cast<Holder*>(parameter);
    UniqueHandle own(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, h.name.c_str()));
    WaitForSingleObject(own.get(), INFINITE);
    h.took.Set();
    Sleep(INFINITE);
    return 0;
}

TEST_F(KernelTest, TokenOfAnEndedThreadStaysTakenAndItsHandlesClose) {
    Holder h{Name("held"), {}};
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, h.name.c_str()));
    // Measured after the test's own semaphore exists, so only descriptors opened by the thread can
    // change the count.
    const std::size_t filesBefore = OpenFileCount();
    UniqueHandle thread(CreateThread(nullptr, 0, TakeAndHold, &h, 0, nullptr));
    h.took.Wait();
    EXPECT_EQ(TerminateThread(thread.get(), 0), TRUE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    // The ended thread never released the token, so it stays taken: a zero wait times out.
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(OpenFileCount(), filesBefore);
}

struct Waiter {
    HANDLE semaphore = nullptr;
    std::atomic<bool> took{false};
};

// took is set only when the wait really obtained a token, not when it failed.
DWORD WaitAndMark(void* parameter) {
    auto& w = *static_cast<Waiter*>(parameter);
    if (WaitForSingleObject(w.semaphore, INFINITE) == WAIT_OBJECT_0)
        w.took = true;
    return 0;
}

TEST_F(KernelTest, OtherWaitersProgressWhenOneIsEnded) {
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, Name("shared").c_str()));
    Waiter ended{semaphore.get()};
    Waiter kept{semaphore.get()};
    UniqueHandle endedThread(CreateThread(nullptr, 0, WaitAndMark, &ended, 0, nullptr));
    UniqueHandle keptThread(CreateThread(nullptr, 0, WaitAndMark, &kept, 0, nullptr));
    // WaitForSleepers returns how many sleepers it saw within the patience; both threads must
    // sleep on the semaphore before one is ended.
    ASSERT_EQ(kernel::testing::WaitForSleepers(semaphore.get(), 2, PatienceMs), 2);
    EXPECT_EQ(TerminateThread(endedThread.get(), 0), TRUE);
    EXPECT_EQ(WaitForSingleObject(endedThread.get(), PatienceMs), WAIT_OBJECT_0);
    // The kept waiter is still asleep: ending its neighbour did not wake it.
    EXPECT_EQ(WaitForSingleObject(keptThread.get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(ReleaseSemaphore(semaphore.get(), 1, nullptr), TRUE);
    EXPECT_EQ(WaitForSingleObject(keptThread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_FALSE(ended.took);
    EXPECT_TRUE(kept.took);
    // The single release went to the kept waiter and no token is left over.
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
}

constexpr int Races = 200;

TEST_F(KernelTest, EndingThatRacesAReleaseLosesNoToken) {
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, Name("race").c_str()));
    for (int round = 0; round < Races; ++round) {
        Waiter waiter{semaphore.get()};
        UniqueHandle thread(CreateThread(nullptr, 0, WaitAndMark, &waiter, 0, nullptr));
        // The release runs on another thread so that it races the ending below.
        std::thread releaser([&] { ReleaseSemaphore(semaphore.get(), 1, nullptr); });
        TerminateThread(thread.get(), 0);
        releaser.join();
        ASSERT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
        // The token went either to the waiter or stays for the next taker.
        ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), waiter.took ? WAIT_TIMEOUT : WAIT_OBJECT_0);
    }
}

struct Philosopher {
    HANDLE left = nullptr;
    HANDLE right = nullptr;
    std::barrier<>* allHoldLeft = nullptr;
    std::atomic<bool> ate{false};
};

// The barrier makes every philosopher hold his left chopstick before any reaches for his right, so
// all five surely deadlock on their right one.
DWORD Dine(void* parameter) {
    auto& p = *static_cast<Philosopher*>(parameter);
    WaitForSingleObject(p.left, INFINITE);
    p.allHoldLeft->arrive_and_wait();
    WaitForSingleObject(p.right, INFINITE);
    p.ate = true;
    return 0;
}

TEST_F(KernelTest, EndingDeadlockedPhilosophersEndsThemAll) {
    std::vector<UniqueHandle> chopsticks;
    for (int i = 1; i <= Philosophers; ++i)
        chopsticks.emplace_back(
            CreateSemaphoreA(nullptr, 1, 1, Name("Paleczka" + std::to_string(i)).c_str()));
    std::barrier<> allHoldLeft(Philosophers);
    std::vector<Philosopher> philosophers(Philosophers);
    std::vector<UniqueHandle> threads;
    for (int i = 0; i < Philosophers; ++i) {
        // Left is the previous chopstick, wrapping around: philosopher 0 gets index 4 and
        // philosopher 1 gets index 0, so each right chopstick is the next one's left.
        philosophers[i].left = chopsticks[(i + Philosophers - 1) % Philosophers].get();
        philosophers[i].right = chopsticks[i].get();
        philosophers[i].allHoldLeft = &allHoldLeft;
        threads.emplace_back(CreateThread(nullptr, 0, Dine, &philosophers[i], 0, nullptr));
    }
    for (auto& thread : threads)
        ASSERT_TRUE(kernel::testing::WaitUntilBlocked(thread.get(), PatienceMs));
    for (auto& thread : threads)
        EXPECT_EQ(TerminateThread(thread.get(), 0), TRUE);
    for (auto& thread : threads)
        EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    for (int i = 0; i < Philosophers; ++i) {
        EXPECT_FALSE(philosophers[i].ate);
        // Each chopstick was taken as a left one by a thread that was then ended, so all stay
        // taken.
        EXPECT_EQ(WaitForSingleObject(chopsticks[i].get(), 0), WAIT_TIMEOUT);
    }
}

// Writes 42 through the parameter so a test can see the right pointer arrived.
DWORD StoreParameter(void* parameter) {
    *static_cast<int*>(parameter) = 42;
    return 0;
}

TEST_F(KernelTest, CreateThreadGivesIdsAndPassesTheParameter) {
    int first = 0;
    int second = 0;
    DWORD firstId = 0;
    DWORD secondId = 0;
    UniqueHandle a(CreateThread(nullptr, 0, StoreParameter, &first, 0, &firstId));
    UniqueHandle b(CreateThread(nullptr, 0, StoreParameter, &second, 0, &secondId));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(firstId, 0u);
    EXPECT_NE(secondId, 0u);
    EXPECT_NE(firstId, secondId);
    EXPECT_EQ(WaitForSingleObject(a.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(first, 42);
    EXPECT_EQ(second, 42);
    // Ending a thread that has already returned still reports TRUE.
    EXPECT_EQ(TerminateThread(a.get(), 0), TRUE);
}

TEST_F(KernelTest, ThreadWaitTimesOutWhileTheThreadRuns) {
    kernel::Signal go;
    UniqueHandle thread(CreateThread(nullptr, 0, WaitForSignal, &go, 0, nullptr));
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
    // A finite 20 ms wait must also time out while the thread waits on go.
    EXPECT_EQ(WaitForSingleObject(thread.get(), 20), WAIT_TIMEOUT);
    go.Set();
    EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
}

struct Relay {
    kernel::Signal go;
    kernel::Signal done;
};

DWORD PassOn(void* parameter) {
    auto& r = *static_cast<Relay*>(parameter);
    r.go.Wait();
    r.done.Set();
    return 0;
}

TEST_F(KernelTest, ClosingAThreadHandleLeavesTheThreadRunning) {
    Relay r;
    HANDLE thread = CreateThread(nullptr, 0, PassOn, &r, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(CloseHandle(thread), TRUE);
    r.go.Set();
    // Returning from this wait proves the thread kept running after its only handle closed.
    r.done.Wait();
    EXPECT_TRUE(r.done.IsSet());
}

TEST_F(KernelTest, RefusedThreadStartsYieldNoHandle) {
    int value = 0;
    // Makes the next two thread starts fail; the third CreateThread below must succeed.
    kernel::testing::RefuseThreadStarts(2);
    for (int i = 0; i < 2; ++i) {
        SetLastError(ERROR_SUCCESS);
        DWORD id = 0;
        EXPECT_EQ(CreateThread(nullptr, 0, StoreParameter, &value, 0, &id), nullptr);
        EXPECT_NE(GetLastError(), ERROR_SUCCESS);
        // A refused start leaves the id untouched at 0.
        EXPECT_EQ(id, 0u);
    }
    UniqueHandle started(CreateThread(nullptr, 0, StoreParameter, &value, 0, nullptr));
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(WaitForSingleObject(started.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(value, 42);
}

TEST_F(KernelTest, OtherThreadsHaveATokenThatNeverStops) {
    // The test's own thread was not made by CreateThread, so its token has no stop state and
    // ExitIfEnded returns.
    EXPECT_FALSE(kernel::CurrentStopToken().stop_possible());
    EXPECT_NO_THROW(kernel::ExitIfEnded());
}

struct DestructorCall {
    const char* label;
    // Makes the call and answers whether it did nothing and failed as an ended thread's call does.
    bool (*call)(HANDLE semaphore);
};

std::ostream& operator<<(std::ostream& out, const DestructorCall& c) {
    return out << c.label;
}

// Each lambda returns true only if the call failed as an ended thread's call does; Sleep and
// ExitIfEnded pass just by returning.
const DestructorCall DestructorCalls[] = {
    {"ReleaseSemaphore",
     [](HANDLE s) {
         return ReleaseSemaphore(s, 1, nullptr) == FALSE && GetLastError() == ERROR_OPERATION_ABORTED;
     }},
    {"WaitForSemaphore", [](HANDLE s) { return WaitForSingleObject(s, INFINITE) == WAIT_FAILED; }},
    {"Sleep",
     [](HANDLE) {
         Sleep(INFINITE);
         return true;
     }},
    {"CreateSemaphore", [](HANDLE) { return CreateSemaphoreA(nullptr, 1, 1, "unwinding") == nullptr; }},
    {"ExitIfEnded",
     [](HANDLE) {
         kernel::ExitIfEnded();
         return true;
     }},
};

struct Unwinding {
    HANDLE semaphore = nullptr;
    bool (*call)(HANDLE) = nullptr;
    kernel::Signal never;
    std::atomic<bool> didNothing{false};
};

// The guard makes the chosen kernel call from its destructor while ending unwinds the thread. A
// throw there would escape a destructor during unwinding and call std::terminate.
DWORD CallFromADestructor(void* parameter) {
    auto& u = *static_cast<Unwinding*>(parameter);
    struct Guard {
        Unwinding& u;
        ~Guard() { u.didNothing = u.call(u.semaphore); }
    } guard{u};
    u.never.Wait();
    return 0;
}

class EndedThreadUnwinding : public KernelTest, public ::testing::WithParamInterface<DestructorCall> {};

TEST_P(EndedThreadUnwinding, KernelCallsFromDestructorsDoNothingAndDoNotThrow) {
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, Name("unwinding").c_str()));
    Unwinding u;
    u.semaphore = semaphore.get();
    u.call = GetParam().call;
    UniqueHandle thread(CreateThread(nullptr, 0, CallFromADestructor, &u, 0, nullptr));
    ASSERT_TRUE(kernel::testing::WaitUntilBlocked(thread.get(), PatienceMs));
    EXPECT_EQ(TerminateThread(thread.get(), 0), TRUE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_TRUE(u.didNothing);
    // The semaphore is still at 0, so the ReleaseSemaphore case added no token.
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Threads, EndedThreadUnwinding, ::testing::ValuesIn(DestructorCalls),
                         [](const auto& info) { return std::string(info.param.label); });

class StackSize : public KernelTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(StackSize, BelowTheMinimumIsRoundedUp) {
    int value = 0;
    UniqueHandle thread(CreateThread(nullptr, GetParam(), StoreParameter, &value, 0, nullptr));
    ASSERT_NE(thread, nullptr) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(value, 42);
}

// 1 << 20 is 1,048,576; every size, even 1 byte, must still give a thread that runs.
INSTANTIATE_TEST_SUITE_P(Threads, StackSize, ::testing::Values(1, 4096, 16385, 65536, 1 << 20));

} // namespace

namespace {

// Nobody ever sleeps on the semaphore, so this waits with INFINITE for ever until the thread is
// ended.
DWORD WatchForASleeper(void* semaphore) {
    kernel::testing::WaitForSleepers(semaphore, 1, INFINITE);
    return 0;
}

// Without futex_waitv an ending wakes the word its thread sleeps on: a count must not change by it.
TEST_F(KernelTest, EndingAThreadThatWatchesTheSleepersLeavesTheirCount) {
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, Name("watched").c_str()));
    ASSERT_NE(semaphore, nullptr);
    UniqueHandle watcher(CreateThread(nullptr, 0, WatchForASleeper, semaphore.get(), 0, nullptr));
    ASSERT_TRUE(kernel::testing::WaitUntilBlocked(watcher.get(), PatienceMs));
    EXPECT_EQ(TerminateThread(watcher.get(), 0), TRUE);
    ASSERT_EQ(WaitForSingleObject(watcher.get(), PatienceMs), WAIT_OBJECT_0);
    // SleepersOn reports the current sleepers on the semaphore; the ending must leave it at 0.
    EXPECT_EQ(kernel::testing::SleepersOn(semaphore.get()), 0);
}

} // namespace
