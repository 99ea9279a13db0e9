// A count given back from outside on behalf of its holder: a debt that the holder's own release settles,
// so that no count is given back twice.
#include "KernelTestSupport.h"
#include "kernel/Objects.h"

#include <atomic>
#include <functional>
#include <unistd.h>

namespace {

using kernel::objects::GiveBack;
using namespace kernel_test;

// A holder that takes the semaphore, then sleeps on `right` until it is released, then gives the
// semaphore back, like a philosopher on a deadlock cycle.
struct Holder {
    HANDLE semaphore = nullptr;
    HANDLE right = nullptr;
    std::atomic<pid_t> tid{0};
    std::atomic<BOOL> released{FALSE};
};

DWORD HoldThenRelease(void* parameter) {
    auto& holder = *static_cast<Holder*>(parameter);
    holder.tid.store(gettid(), std::memory_order_release);
    WaitForSingleObject(holder.semaphore, INFINITE);
    WaitForSingleObject(holder.right, INFINITE);
    holder.released.store(ReleaseSemaphore(holder.semaphore, 1, nullptr), std::memory_order_release);
    return 0;
}

struct Debt {
    const char* name;
    // What happens between the give-back and the holder's own release; returns the count expected after it.
    std::function<int(HANDLE semaphore)> meanwhile;
};

void PrintTo(const Debt& debt, std::ostream* out) {
    *out << debt.name;
}

class GivenBack : public KernelTest, public ::testing::WithParamInterface<Debt> {};

TEST_P(GivenBack, HoldersOwnReleaseSettlesTheDebtInsteadOfCountingAgain) {
    const std::string name = Name("chopstick");
    const UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    const UniqueHandle right(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    Holder holder{semaphore.get(), right.get()};
    const UniqueHandle thread(CreateThread(nullptr, 0, HoldThenRelease, &holder, 0, nullptr));
    ASSERT_EQ(kernel::testing::WaitForSleepers(right.get(), 1, PatienceMs), 1);

    ASSERT_EQ(kernel::objects::GiveBackFor(semaphore.get(), getpid(), holder.tid.load()), GiveBack::Given);
    std::string error;
    auto view = kernel::objects::ReadSemaphore(objects, name, error);
    ASSERT_TRUE(view) << error;
    EXPECT_EQ(view->count, 1);
    EXPECT_EQ(view->debtorTid, holder.tid.load());

    const int expected = GetParam().meanwhile(semaphore.get());
    ReleaseSemaphore(right.get(), 1, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_TRUE(holder.released.load());
    view = kernel::objects::ReadSemaphore(objects, name, error);
    ASSERT_TRUE(view) << error;
    EXPECT_EQ(view->count, expected);
    EXPECT_EQ(view->debtorPid, 0);
}

INSTANTIATE_TEST_SUITE_P(Debts, GivenBack,
                         ::testing::Values(Debt{"ItLiesOnTheTable", [](HANDLE) { return 1; }},
                                           Debt{"SomeoneElseHoldsIt",
                                                [](HANDLE semaphore) {
                                                    EXPECT_EQ(WaitForSingleObject(semaphore, 0),
                                                              WAIT_OBJECT_0);
                                                    return 0;
                                                }},
                                           Debt{"SomeoneElseTookItAndGaveItBack",
                                                [](HANDLE semaphore) {
                                                    EXPECT_EQ(WaitForSingleObject(semaphore, 0),
                                                              WAIT_OBJECT_0);
                                                    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
                                                    return 1;
                                                }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, GiveBackIsRefusedForAThreadThatDoesNotHoldIt) {
    const std::string name = Name("chopstick");
    const UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(kernel::objects::GiveBackFor(semaphore.get(), getpid(), gettid() + 1), GiveBack::NotHeld);
    std::string error;
    const auto view = kernel::objects::ReadSemaphore(objects, name, error);
    ASSERT_TRUE(view) << error;
    EXPECT_EQ(view->count, 0);
    EXPECT_EQ(view->debtorPid, 0);
    // The count was never given back for him: his own release counts as usual.
    EXPECT_TRUE(ReleaseSemaphore(semaphore.get(), 1, nullptr));
}

TEST_F(KernelTest, SecondGiveBackWaitsForTheFirstDebtToBeSettled) {
    const std::string name = Name("chopstick");
    const UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
    ASSERT_EQ(kernel::objects::GiveBackFor(semaphore.get(), getpid(), gettid()), GiveBack::Given);
    ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(kernel::objects::GiveBackFor(semaphore.get(), getpid(), gettid()), GiveBack::DebtOutstanding);
    // A debt of a thread that has ended can make room.
    EXPECT_EQ(kernel::objects::GiveBackFor(semaphore.get(), getpid(), gettid(), getpid(), gettid()),
              GiveBack::Given);
}

} // namespace
