// A handle closed by one thread while another thread uses it: the call may fail, but nothing may crash,
// read freed memory or touch another object.
#include "KernelTestSupport.h"

#include "kernel/Stop.h"

using namespace kernel_test;

namespace {

// The waiter's own time limit: with nothing to take, the test expects its wait to end only by
// timing out.
constexpr DWORD ShortWaitMs = 50;

struct Kind {
    const char* label;
    bool named;
};

void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.label;
}

// Each close-while-waited test runs twice, once on a named and once on an unnamed semaphore.
const Kind Kinds[] = {{"Named", true}, {"Unnamed", false}};

struct TimedWait {
    HANDLE semaphore = nullptr;
    // Starts at a value other than the expected WAIT_TIMEOUT, so the check only passes if the
    // waiter stores its own result.
    std::atomic<DWORD> result{WAIT_OBJECT_0};
};

DWORD WaitBriefly(void* parameter) {
    auto& wait = *static_cast<TimedWait*>(parameter);
    wait.result.store(WaitForSingleObject(wait.semaphore, ShortWaitMs), std::memory_order_relaxed);
    return 0;
}

class ClosedWhileWaitedOn : public KernelTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(ClosedWhileWaitedOn, TheWaitRunsOutWithoutTouchingTheClosedSemaphore) {
    TimedWait wait;
    // The count is 0 and the maximum is 1, and nothing releases it, so only the timeout can end
    // the wait.
    wait.semaphore = CreateSemaphoreA(nullptr, 0, 1, GetParam().named ? Name("waited").c_str() : nullptr);
    ASSERT_NE(wait.semaphore, nullptr);
    UniqueHandle waiter(CreateThread(nullptr, 0, WaitBriefly, &wait, 0, nullptr));
    // The close comes only once the waiter is counted as asleep on the semaphore, so the handle is
    // closed while in use.
    ASSERT_EQ(kernel::testing::WaitForSleepers(wait.semaphore, 1, PatienceMs), 1);
    ASSERT_EQ(CloseHandle(wait.semaphore), TRUE);
    ASSERT_EQ(WaitForSingleObject(waiter.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(wait.result.load(std::memory_order_relaxed), WAIT_TIMEOUT);
    EXPECT_EQ(kernel::testing::OpenObjectFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(CloseWhileInUse, ClosedWhileWaitedOn, ::testing::ValuesIn(Kinds),
                         [](const auto& info) { return std::string(info.param.label); });

struct ThreadWait {
    HANDLE thread = nullptr;
    // Starts at WAIT_FAILED, so the expected WAIT_OBJECT_0 can only come from the waiter.
    std::atomic<DWORD> result{WAIT_FAILED};
};

DWORD WaitForTheSignal(void* signal) {
    static_cast<kernel::Signal*>(signal)->Wait();
    return 0;
}

DWORD WaitForTheThread(void* parameter) {
    auto& wait = *static_cast<ThreadWait*>(parameter);
    wait.result.store(WaitForSingleObject(wait.thread, INFINITE), std::memory_order_relaxed);
    return 0;
}

TEST_F(KernelTest, AThreadsHandleClosedWhileAnotherThreadWaitsOnItEndsTheWaitWhenTheThreadEnds) {
    kernel::Signal finish;
    ThreadWait wait;
    wait.thread = CreateThread(nullptr, 0, WaitForTheSignal, &finish, 0, nullptr);
    ASSERT_NE(wait.thread, nullptr);
    UniqueHandle waiter(CreateThread(nullptr, 0, WaitForTheThread, &wait, 0, nullptr));
    ASSERT_TRUE(kernel::testing::WaitUntilBlocked(waiter.get(), PatienceMs));
    ASSERT_EQ(CloseHandle(wait.thread), TRUE);
    // The thread is let end only after its handle is closed, so the waiter's wait must end because
    // the thread ended.
    finish.Set();
    ASSERT_EQ(WaitForSingleObject(waiter.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(wait.result.load(std::memory_order_relaxed), WAIT_OBJECT_0);
}

} // namespace
