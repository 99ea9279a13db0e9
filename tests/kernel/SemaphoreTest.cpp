/*
 * Conformance tests that drive the semaphore calls (create, open, release, wait, close) through
 * the test fixture and check each result and last error. Parameterized suites cover scripted count
 * changes, refused creations, name sharing, backing-page damage, timed waits and invalid handles.
 * Each case carries a label that becomes its test name. Single tests cover object lifetime under
 * open handles, cross-thread wakeups and per-thread last error. A final contention test checks
 * that the semaphore alone serializes threads.
 */
#include "KernelTestSupport.h"
#include "kernel/Page.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <time.h>
#include <vector>

using namespace kernel_test;

namespace {

// Preset into the previous-count out parameter before each release, so a refused release can be
// shown to leave it unwritten.
constexpr LONG Untouched = -12345;
// With maximum LongMax, a release of LongMax from 0 must land exactly on the maximum, and any
// further release must be refused rather than wrap.
constexpr LONG LongMax = std::numeric_limits<LONG>::max();

enum class Action { WaitZero, Release };
enum class Outcome { Signalled, TimedOut, Released, Refused };

// One scripted action and its expected result; for a WaitZero step only outcome matters (Signalled
// or TimedOut), and count and previousOrError are ignored.
struct Step {
    Action action;
    LONG count; // release count
    Outcome outcome;
    // An error code is kept here as LONG and cast back to DWORD when compared.
    LONG previousOrError; // previous count when released, last error when refused
};

struct ScriptCase {
    const char* label;
    LONG initial;
    LONG maximum;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& out, const ScriptCase& c) {
    return out << c.label;
}

class SemaphoreScript : public KernelTest, public ::testing::WithParamInterface<ScriptCase> {};

// Steps run in order on one semaphore, so each sees the count left by the ones before it; the
// trace labels any failure with its step index.
TEST_P(SemaphoreScript, EachStepGivesItsResult) {
    const ScriptCase& c = GetParam();
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, c.initial, c.maximum, Name("script").c_str()));
    ASSERT_NE(semaphore, nullptr);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = c.steps[i];
        // A zero-millisecond wait is a poll: it takes one count if the count is nonzero, else
        // times out at once.
        if (step.action == Action::WaitZero) {
            EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0),
                      step.outcome == Outcome::Signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
            continue;
        }
        // Resetting the last error ensures a refused release is judged by the error it sets, not a
        // stale one.
        LONG previous = Untouched;
        SetLastError(ERROR_SUCCESS);
        const BOOL released = ReleaseSemaphore(semaphore.get(), step.count, &previous);
        if (step.outcome == Outcome::Released) {
            EXPECT_EQ(released, TRUE);
            EXPECT_EQ(previous, step.previousOrError);
        } else {
            EXPECT_EQ(released, FALSE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(step.previousOrError));
            // A refused release must not write the previous count.
            EXPECT_EQ(previous, Untouched);
        }
    }
}

const Step Wait{Action::WaitZero, 0, Outcome::Signalled, 0};
const Step WaitTimesOut{Action::WaitZero, 0, Outcome::TimedOut, 0};
Step Release(LONG count, LONG previous) {
    return {Action::Release, count, Outcome::Released, previous};
}
Step ReleaseFails(LONG count, DWORD error) {
    return {Action::Release, count, Outcome::Refused, static_cast<LONG>(error)};
}

// Worked trace of WaitThenReleases (initial 1, maximum 2): the wait leaves 0; releasing 3 would
// give 3 > 2 and is refused; release 1 reports 0, release 1 reports 1 leaving 2; one more would
// give 3 and is refused. In LargestReleaseFillsToMaximum the wait leaves LongMax - 1, which the
// last release reports.
INSTANTIATE_TEST_SUITE_P(
    Conformance, SemaphoreScript,
    ::testing::Values(
        ScriptCase{"EmptyWaitTimesOut", 0, 5, {WaitTimesOut}},
        ScriptCase{"ReleasePastMaximumFails",
                   0,
                   5,
                   {Release(1, 0), Release(1, 1), ReleaseFails(5, ERROR_TOO_MANY_POSTS)}},
        ScriptCase{"ReleaseThenFiveWaits", 3, 5, {Release(1, 3), Wait, Wait, Wait, Wait, WaitTimesOut}},
        ScriptCase{"WaitThenReleases",
                   1,
                   2,
                   {Wait, ReleaseFails(3, ERROR_TOO_MANY_POSTS), Release(1, 0), Release(1, 1),
                    ReleaseFails(1, ERROR_TOO_MANY_POSTS)}},
        ScriptCase{"ReleaseOfNothingIsRefused",
                   0,
                   1,
                   {ReleaseFails(0, ERROR_INVALID_PARAMETER), ReleaseFails(-1, ERROR_INVALID_PARAMETER),
                    WaitTimesOut}},
        ScriptCase{
            "LargestReleaseFillsToMaximum",
            0,
            LongMax,
            {Release(LongMax, 0), ReleaseFails(1, ERROR_TOO_MANY_POSTS), Wait, Release(1, LongMax - 1)}}),
    [](const auto& info) { return std::string(info.param.label); });

// When open is true the case calls OpenSemaphoreA and initial and maximum are not used.
struct RefusedCreation {
    const char* label;
    bool open;
    LONG initial;
    LONG maximum;
    std::string name;
    DWORD error;
};

std::ostream& operator<<(std::ostream& out, const RefusedCreation& c) {
    return out << c.label;
}

class CreationRefused : public KernelTest, public ::testing::WithParamInterface<RefusedCreation> {};

TEST_P(CreationRefused, YieldsNoHandleAndTheReason) {
    const RefusedCreation& c = GetParam();
    // A leading '@' marks a name to pass through Name, e.g. "@sem" becomes Name("sem"); every
    // other name, empty or malformed, reaches the call verbatim so its form is what gets checked.
    const std::string name = c.name.empty() || c.name.front() != '@' ? c.name : Name(c.name.substr(1));
    SetLastError(ERROR_SUCCESS);
    HANDLE handle = c.open ? OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str())
                           : CreateSemaphoreA(nullptr, c.initial, c.maximum, name.c_str());
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Conformance, CreationRefused,
    ::testing::Values(RefusedCreation{"OpenMissing", true, 0, 0, "@missing", ERROR_FILE_NOT_FOUND},
                      RefusedCreation{"InitialAboveMaximum", false, 2, 1, "@sem", ERROR_INVALID_PARAMETER},
                      RefusedCreation{"NegativeInitial", false, -1, 1, "@sem", ERROR_INVALID_PARAMETER},
                      RefusedCreation{"ZeroMaximum", false, 0, 0, "@sem", ERROR_INVALID_PARAMETER},
                      RefusedCreation{"NegativeMaximum", false, 0, -5, "@sem", ERROR_INVALID_PARAMETER},
                      RefusedCreation{"EmptyName", false, 1, 1, "", ERROR_INVALID_NAME},
                      RefusedCreation{"NameWithSlash", false, 1, 1, "a/b", ERROR_INVALID_NAME},
                      RefusedCreation{"NameDot", false, 1, 1, ".", ERROR_INVALID_NAME},
                      RefusedCreation{"NameDotDot", true, 1, 1, "..", ERROR_INVALID_NAME},
                      RefusedCreation{"NameTooLong", false, 1, 1, std::string(256, 'x'), ERROR_INVALID_NAME},
                      RefusedCreation{"OpenEmptyName", true, 0, 0, "", ERROR_INVALID_NAME}),
    [](const auto& info) { return std::string(info.param.label); });

// secondError is the last error expected after the second call succeeds.
struct TwoNames {
    const char* label;
    const char* first;
    const char* second;
    bool open; // the second is opened rather than created
    bool sameObject;
    DWORD secondError; // the last error after the second succeeded
};

std::ostream& operator<<(std::ostream& out, const TwoNames& c) {
    return out << c.label;
}

class TwoHandles : public KernelTest, public ::testing::WithParamInterface<TwoNames> {};

TEST_P(TwoHandles, ShareTheObjectOnlyUnderTheSameName) {
    const TwoNames& c = GetParam();
    UniqueHandle first(CreateSemaphoreA(nullptr, 0, 1, Name(c.first).c_str()));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Seeding an unrelated error means a successful second call must itself set the last error for
    // secondError to match.
    SetLastError(ERROR_GEN_FAILURE);
    UniqueHandle second(c.open ? OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, Name(c.second).c_str())
                               : CreateSemaphoreA(nullptr, 0, 1, Name(c.second).c_str()));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), c.secondError);
    // Even two handles to one object are distinct values.
    EXPECT_NE(first.get(), second.get());

    // The object starts at 0 with maximum 1, so the poll through the second handle succeeds only
    // if the release through the first reached the same object.
    ASSERT_EQ(ReleaseSemaphore(first.get(), 1, nullptr), TRUE);
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), c.sameObject ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Conformance, TwoHandles,
                         ::testing::Values(TwoNames{"CreateTwice", "A", "A", false, true,
                                                    ERROR_ALREADY_EXISTS},
                                           TwoNames{"CaseSensitive", "A", "a", false, false, ERROR_SUCCESS},
                                           TwoNames{"OpenExisting", "A", "A", true, true, ERROR_SUCCESS}),
                         [](const auto& info) { return std::string(info.param.label); });

// The second create names an existing object: its initial count of 1 is ignored, so the 0 left by
// the first wait stays.
TEST_F(KernelTest, CreatingAnExistingNameKeepsItsCount) {
    UniqueHandle first(CreateSemaphoreA(nullptr, 1, 1, Name("kept").c_str()));
    ASSERT_EQ(WaitForSingleObject(first.get(), 0), WAIT_OBJECT_0);
    UniqueHandle second(CreateSemaphoreA(nullptr, 1, 1, Name("kept").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);
}

TEST_F(KernelTest, ClosingTheLastHandleEndsTheObject) {
    // A raw handle, since the test closes it itself to end the object.
    HANDLE first = CreateSemaphoreA(nullptr, 1, 1, Name("ends").c_str());
    ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    ASSERT_EQ(CloseHandle(first), TRUE);
    // With its only handle closed the name no longer resolves, and a new create starts fresh from
    // its own initial count.
    EXPECT_EQ(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, Name("ends").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    UniqueHandle again(CreateSemaphoreA(nullptr, 1, 1, Name("ends").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(again.get(), 0), WAIT_OBJECT_0);
}

TEST_F(KernelTest, ObjectLivesWhileAnyHandleIsOpen) {
    // first stays a raw handle so it can be closed while second keeps the object alive.
    HANDLE first = CreateSemaphoreA(nullptr, 1, 1, Name("lives").c_str());
    UniqueHandle second(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, Name("lives").c_str()));
    ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    ASSERT_EQ(CloseHandle(first), TRUE);
    // third finds the object that first created, with the count that first's wait consumed.
    UniqueHandle third(CreateSemaphoreA(nullptr, 1, 1, Name("lives").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(third.get(), 0), WAIT_TIMEOUT);
}

// Where the page keeps the count (the low half of the count word) and the maximum.
constexpr off_t CountOffset = offsetof(kernel::page::SharedState, count);
// Damage is written at these offsets into the backing file of the name.
constexpr off_t MaximumOffset = offsetof(kernel::page::SharedState, maximum);

struct Damage {
    const char* label;
    off_t offset;
    std::int32_t value;
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.label;
}

// Each entry breaks the page of a semaphore created with count 0 and maximum 1; e.g. a count of 2
// exceeds the maximum 1, and a maximum of 0 leaves no valid count above 0.
const Damage Damages[] = {
    {"LowestCount", CountOffset, std::numeric_limits<std::int32_t>::min()},
    {"NegativeCount", CountOffset, -1},
    {"CountAboveMaximum", CountOffset, 2},
    {"ZeroMaximum", MaximumOffset, 0},
    {"LowestMaximum", MaximumOffset, std::numeric_limits<std::int32_t>::min()},
};

class DamagedPage : public KernelTest, public ::testing::WithParamInterface<Damage> {};

// The bad word is written straight into the file with pwrite; the release must then fail, and
// rereading the same offset shows the release left the damaged word unchanged.
TEST_P(DamagedPage, ReleaseFailsAndChangesNothing) {
    const std::string name = Name("damaged");
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, name.c_str()));
    ASSERT_NE(semaphore, nullptr);
    const int file = open(FileOf(name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const std::int32_t written = GetParam().value;
    ASSERT_EQ(pwrite(file, &written, sizeof written, GetParam().offset),
              static_cast<ssize_t>(sizeof written));
    EXPECT_EQ(ReleaseSemaphore(semaphore.get(), 1, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    std::int32_t read = 0;
    ASSERT_EQ(pread(file, &read, sizeof read, GetParam().offset), static_cast<ssize_t>(sizeof read));
    EXPECT_EQ(read, written);
    close(file);
}

INSTANTIATE_TEST_SUITE_P(Conformance, DamagedPage, ::testing::ValuesIn(Damages),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(KernelTest, UnnamedSemaphoreCounts) {
    // No name creates an unnamed semaphore.
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 2, nullptr));
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // Releasing 2 from 0 reaches the maximum 2 exactly and reports previous 0.
    EXPECT_EQ(ReleaseSemaphore(semaphore.get(), 2, &previous), TRUE);
    EXPECT_EQ(previous, 0);
}

// A timed wait ends at its time, never before. The scheduler only ever wakes a sleeper late, which hides
// an end that comes early; so the wait is timed on the clock its deadline is on (CLOCK_MONOTONIC), from
// just before the call to just after it, with the thread's timer slack at its least, and the shortest
// of several waits must not be shorter than the time asked for: an end even a millisecond early shows.
struct TimedWait {
    const char* name;
    bool onKernelThread; // with a stop word beside the waited-for one
    // Returns true when the wait ended by timing out.
    bool (*timesOut)(HANDLE semaphore, DWORD milliseconds);
};

void PrintTo(const TimedWait& w, std::ostream* os) {
    *os << w.name;
}

class TimedWaitEnds : public KernelTest, public ::testing::WithParamInterface<TimedWait> {};

std::int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened to 64 bits before scaling, so the nanosecond sum cannot overflow.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST_P(TimedWaitEnds, NotBeforeItsTime) {
    // Ten waits of 20 ms each; only the shortest is checked.
    constexpr DWORD WaitMs = 20;
    constexpr int Waits = 10;
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, Name("timed").c_str()));
    ASSERT_NE(semaphore, nullptr);
    // Written only by the measuring thread; the join or thread wait before reading orders those
    // writes before the checks.
    struct Run {
        HANDLE semaphore;
        const TimedWait* wait;
        std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
        int timedOut = 0;
    } run{semaphore.get(), &GetParam()};
    // A captureless lambda, so it can serve as both a CreateThread routine and a std::thread
    // callable.
    const auto measure = [](void* parameter) -> DWORD {
        auto& r = *static_cast<Run*>(parameter);
        // Timer slack is set per thread, so it is set inside the measuring thread, where the waits
        // run.
        prctl(PR_SET_TIMERSLACK, 1UL);
        for (int i = 0; i < Waits; ++i) {
            const std::int64_t before = MonotonicNanoseconds();
            r.timedOut += r.wait->timesOut(r.semaphore, WaitMs) ? 1 : 0;
            r.shortest = std::min(r.shortest, MonotonicNanoseconds() - before);
        }
        return 0;
    };
    // The kernel-thread variant is bounded by PatienceMs, so a wait that never ends fails the test
    // instead of hanging it.
    if (GetParam().onKernelThread) {
        UniqueHandle thread(CreateThread(nullptr, 0, measure, &run, 0, nullptr));
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    } else {
        std::thread(measure, &run).join();
    }
    EXPECT_EQ(run.timedOut, Waits);
    // 20 ms is 20,000,000 ns; anything less means a wait ended early.
    EXPECT_GE(run.shortest, std::int64_t{WaitMs} * 1000000)
        << "the shortest wait took " << run.shortest << " ns";
}

INSTANTIATE_TEST_SUITE_P(
    Conformance, TimedWaitEnds,
    ::testing::Values(
        TimedWait{"Semaphore", false,
                  [](HANDLE s, DWORD ms) { return WaitForSingleObject(s, ms) == WAIT_TIMEOUT; }},
        TimedWait{"SemaphoreOnAKernelThread", true,
                  [](HANDLE s, DWORD ms) { return WaitForSingleObject(s, ms) == WAIT_TIMEOUT; }},
        TimedWait{"Sleep", true,
                  [](HANDLE, DWORD ms) {
                      Sleep(ms);
                      // Sleep has no signalled outcome, so it always counts as timed out.
                      return true;
                  }},
        TimedWait{"SleepersOnAKernelThread", true,
                  [](HANDLE s, DWORD ms) { return kernel::testing::WaitForSleepers(s, 1, ms) == 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, ReleaseWakesAWaiterOfTheSameProcess) {
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, Name("wakes").c_str()));
    std::thread waiter([&] { EXPECT_EQ(WaitForSingleObject(semaphore.get(), PatienceMs), WAIT_OBJECT_0); });
    // Waiting until the waiter is asleep ensures the release wakes a sleeper rather than leaving a
    // count the waiter would find on arrival.
    EXPECT_EQ(kernel::testing::WaitForSleepers(semaphore.get(), 1, PatienceMs), 1);
    EXPECT_EQ(ReleaseSemaphore(semaphore.get(), 1, nullptr), TRUE);
    waiter.join();
    // The woken waiter consumed the single count.
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT);
}

TEST_F(KernelTest, LastErrorBelongsToEachThread) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    std::thread other([] {
        // A new thread starts with ERROR_SUCCESS, not the parent's error, and its own change does
        // not reach the parent.
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_INVALID_HANDLE);
    });
    other.join();
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
}

struct BadHandle {
    const char* label;
    HANDLE (*make)(const std::string& name);
    // make builds the handle under test from a name.
    bool waitable; // a thread handle: waiting works, releasing does not
};

std::ostream& operator<<(std::ostream& out, const BadHandle& c) {
    return out << c.label;
}

DWORD Nothing(void*) {
    return 0;
}

// Its address is a valid pointer that is not a handle.
int someObject;

const BadHandle BadHandleCases[] = {
    {"Null", [](const std::string&) -> HANDLE { return nullptr; }, false},
    {"Closed",
     [](const std::string& name) {
         HANDLE handle = CreateSemaphoreA(nullptr, 1, 1, name.c_str());
         CloseHandle(handle);
         // The handle value is returned after being closed.
         return handle;
     },
     false},
    {"SmallNumber", [](const std::string&) { return reinterpret_cast<HANDLE>(0x1234); }, false},
    {"AllOnes", [](const std::string&) { return reinterpret_cast<HANDLE>(~std::uintptr_t{0}); }, false},
    {"PointerToData", [](const std::string&) { return static_cast<HANDLE>(&someObject); }, false},
    {"ThreadHandle",
     [](const std::string&) {
         HANDLE thread = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
         // Waiting for the thread to end leaves a valid, signalled thread handle.
         WaitForSingleObject(thread, INFINITE);
         return thread;
     },
     true},
};

class BadHandles : public KernelTest, public ::testing::WithParamInterface<BadHandle> {};

TEST_P(BadHandles, FailWithInvalidHandle) {
    const BadHandle& c = GetParam();
    HANDLE handle = c.make(Name("bad"));
    // Only invalid handles are waited on; a finished thread handle would wait successfully.
    if (!c.waitable) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    SetLastError(ERROR_SUCCESS);
    LONG previous = Untouched;
    EXPECT_EQ(ReleaseSemaphore(handle, 1, &previous), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(previous, Untouched);
    // The thread handle closes normally once; every other value must be rejected by CloseHandle
    // too.
    if (c.waitable) {
        EXPECT_EQ(CloseHandle(handle), TRUE);
    } else {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CloseHandle(handle), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    SetLastError(ERROR_SUCCESS);
    // The thread handle has just been closed, so that case passes null instead, which is also
    // invalid.
    EXPECT_EQ(TerminateThread(c.waitable ? nullptr : handle, 0), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Handles, BadHandles, ::testing::ValuesIn(BadHandleCases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace

namespace {

// Four threads doing 5000 rounds each give 20,000 increments in all.
constexpr int Contenders = 4;
constexpr int RoundsEach = 5000;

TEST_F(KernelTest, TakersExcludeEachOtherUnderContention) {
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, Name("contended").c_str()));
    // A plain long, so overlapping increments would lose updates and leave fewer than 20,000.
    long inside = 0; // guarded by the semaphore alone
    std::vector<std::thread> contenders;
    for (int t = 0; t < Contenders; ++t)
        contenders.emplace_back([&] {
            // Each thread opens its own handle by name, so exclusion must come from the shared
            // named object, not a shared handle.
            UniqueHandle own(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, Name("contended").c_str()));
            for (int i = 0; i < RoundsEach; ++i) {
                // A failed ASSERT here returns only from this lambda, ending that thread's rounds.
                ASSERT_EQ(WaitForSingleObject(own.get(), INFINITE), WAIT_OBJECT_0);
                ++inside;
                ASSERT_EQ(ReleaseSemaphore(own.get(), 1, nullptr), TRUE);
            }
        });
    for (auto& c : contenders)
        c.join();
    EXPECT_EQ(inside, long{Contenders} * RoundsEach);
    // After every round's release the count is back to its initial 1.
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
}

} // namespace
