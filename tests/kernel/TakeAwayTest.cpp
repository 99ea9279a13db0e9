// A count taken away from a holder who waits for another: his pending take takes it back first, together
// with the count it waits for, so that the count is never in two hands.
#include "KernelTestSupport.h"
#include "kernel/History.h"
#include "kernel/Objects.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using kernel::objects::TakeAway;
using namespace kernel_test;

// A holder like a philosopher on a deadlock cycle: takes `owned`, then waits for `awaited`. Once his
// take returns he says so and holds both until `finish` is released, then gives both back.
struct Holder {
    HANDLE owned = nullptr;
    HANDLE awaited = nullptr;
    UniqueHandle returned{CreateSemaphoreA(nullptr, 0, 1, nullptr)};
    UniqueHandle finish{CreateSemaphoreA(nullptr, 0, 1, nullptr)};
    std::atomic<pid_t> tid{0};
};

DWORD HoldThenWait(void* parameter) {
    auto& holder = *static_cast<Holder*>(parameter);
    holder.tid.store(gettid(), std::memory_order_release);
    WaitForSingleObject(holder.owned, INFINITE);
    WaitForSingleObject(holder.awaited, INFINITE);
    ReleaseSemaphore(holder.returned.get(), 1, nullptr);
    WaitForSingleObject(holder.finish.get(), INFINITE);
    ReleaseSemaphore(holder.awaited, 1, nullptr);
    ReleaseSemaphore(holder.owned, 1, nullptr);
    return 0;
}

class TakeAwayTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        owned.reset(CreateSemaphoreA(nullptr, 1, 1, ownedName.c_str()));
        // Held by someone else, as on a cycle: the test gives it when the holder may go on.
        awaited.reset(CreateSemaphoreA(nullptr, 0, 1, Name("awaited").c_str()));
        holder.owned = owned.get();
        holder.awaited = awaited.get();
        thread.reset(CreateThread(nullptr, 0, HoldThenWait, &holder, 0, nullptr));
        ASSERT_EQ(kernel::testing::WaitForSleepers(awaited.get(), 1, PatienceMs), 1);
    }
    // Lets him go on from wherever he is: what he waits for comes, then the end of his meal.
    void TearDown() override {
        ReleaseSemaphore(awaited.get(), 1, nullptr);
        ReleaseSemaphore(holder.finish.get(), 1, nullptr);
        if (thread) {
            EXPECT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
        }
        thread.reset();
        KernelTest::TearDown();
    }
    TakeAway TakeItAway(const std::function<bool()>& stillWaiting = [] { return true; }) {
        return kernel::objects::TakeAwayFrom(owned.get(), awaited.get(), getpid(), holder.tid.load(), {},
                                             stillWaiting);
    }
    kernel::objects::SemaphoreView View() {
        std::string error;
        auto view = kernel::objects::ReadSemaphore(objects, ownedName, error);
        EXPECT_TRUE(view) << error;
        return view.value_or(kernel::objects::SemaphoreView{});
    }
    bool Returned(DWORD milliseconds) {
        return WaitForSingleObject(holder.returned.get(), milliseconds) == WAIT_OBJECT_0;
    }

    const std::string ownedName = Name("owned");
    UniqueHandle owned, awaited, thread;
    Holder holder;
};

TEST_F(TakeAwayTest, HisTakeReturnsHoldingBothAndTheHistorySaysHeTookItBack) {
    ASSERT_EQ(TakeItAway(), TakeAway::Given);
    EXPECT_EQ(View().count, 1);
    EXPECT_EQ(View().debtorTid, holder.tid.load());
    ReleaseSemaphore(awaited.get(), 1, nullptr);
    ASSERT_TRUE(Returned(PatienceMs));
    const auto view = View();
    EXPECT_EQ(view.count, 0);
    EXPECT_EQ(view.lastTakerTid, holder.tid.load());
    EXPECT_EQ(view.debtorPid, 0);
    std::string error;
    const auto history = kernel::objects::ReadHistory(objects, ownedName, error);
    ASSERT_TRUE(history) << error;
    ASSERT_GE(history->events.size(), 2u);
    EXPECT_EQ(history->events[history->events.size() - 2].kind, kernel::objects::EventKind::TakenAway);
    EXPECT_EQ(history->events.back().kind, kernel::objects::EventKind::Rollback);
    EXPECT_EQ(history->events.back().tid, holder.tid.load());
    // His own releases count as usual: both lie on the table again.
    ReleaseSemaphore(holder.finish.get(), 1, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(View().count, 1);
    EXPECT_EQ(WaitForSingleObject(awaited.get(), 0), WAIT_OBJECT_0);
}

TEST_F(TakeAwayTest, WhileAnotherHoldsItHeWaitsForItHoldingNeither) {
    ASSERT_EQ(TakeItAway(), TakeAway::Given);
    ASSERT_EQ(WaitForSingleObject(owned.get(), 0), WAIT_OBJECT_0); // the next taker
    ReleaseSemaphore(awaited.get(), 1, nullptr);
    // He takes what he waited for, cannot take his own back, gives the first back and sleeps on his own.
    ASSERT_EQ(kernel::testing::WaitForSleepers(owned.get(), 1, PatienceMs), 1);
    EXPECT_FALSE(Returned(0));
    // His history says so: why he gave it back, and that he waits again.
    std::string error;
    const auto given = kernel::objects::ReadHistory(objects, Name("awaited"), error);
    const auto waited = kernel::objects::ReadHistory(objects, ownedName, error);
    ASSERT_TRUE(given && waited) << error;
    ASSERT_FALSE(given->events.empty() || waited->events.empty());
    EXPECT_EQ(given->events.back().kind, kernel::objects::EventKind::GiveBack);
    EXPECT_EQ(given->events.back().tid, holder.tid.load());
    EXPECT_EQ(waited->events.back().kind, kernel::objects::EventKind::WaitBegun);
    EXPECT_EQ(waited->events.back().tid, holder.tid.load());
    EXPECT_EQ(WaitForSingleObject(awaited.get(), 0), WAIT_OBJECT_0) << "he sleeps holding what he waited for";
    ReleaseSemaphore(awaited.get(), 1, nullptr);
    ReleaseSemaphore(owned.get(), 1, nullptr);
    ASSERT_TRUE(Returned(PatienceMs));
    EXPECT_EQ(View().count, 0);
    EXPECT_EQ(WaitForSingleObject(awaited.get(), 0), WAIT_TIMEOUT);
}

TEST_F(TakeAwayTest, TakeThatIsNoLongerPendingChangesNothing) {
    EXPECT_EQ(TakeItAway([] { return false; }), TakeAway::NotWaiting);
    const auto view = View();
    EXPECT_EQ(view.count, 0);
    EXPECT_EQ(view.debtorPid, 0);
    std::string error;
    const auto awaitedView = kernel::objects::ReadSemaphore(objects, Name("awaited"), error);
    ASSERT_TRUE(awaitedView) << error;
    EXPECT_EQ(awaitedView->rollbackPid, 0);
    // Nothing is owed: his take returns as soon as what he waited for comes.
    ReleaseSemaphore(awaited.get(), 1, nullptr);
    ASSERT_TRUE(Returned(PatienceMs));
    EXPECT_EQ(View().count, 0);
}

TEST_F(TakeAwayTest, SecondTakeAwayWaitsForTheFirstToBeTakenBack) {
    ASSERT_EQ(TakeItAway(), TakeAway::Given);
    ASSERT_EQ(WaitForSingleObject(owned.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(TakeItAway(), TakeAway::DebtOutstanding);
    ReleaseSemaphore(owned.get(), 1, nullptr);
}

TEST_F(TakeAwayTest, RefusedForAThreadThatDoesNotHoldIt) {
    EXPECT_EQ(kernel::objects::TakeAwayFrom(owned.get(), awaited.get(), getpid(), gettid(), {},
                                            [] { return true; }),
              TakeAway::NotHeld);
    const auto view = View();
    EXPECT_EQ(view.count, 0);
    EXPECT_EQ(view.debtorPid, 0);
}

} // namespace

class TakeAwayLockTest : public KernelTest {};

// A process forked while the lock is held shares its open files: the lock is still let go when its holder
// lets it go, whatever the child does meanwhile.
TEST_F(TakeAwayLockTest, LetGoWhileAForkedChildLivesIsHadAtOnce) {
    const std::string name = Name("chopstick");
    UniqueHandle chopstick(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    ASSERT_NE(chopstick.get(), nullptr);
    ASSERT_TRUE(std::filesystem::exists(FileOf(name)));
    kernel::objects::Problem problem;
    std::optional<kernel::objects::TakeAwayLock> first;
    first.emplace(objects, std::vector<std::string>{name}, problem);
    ASSERT_TRUE(first->Held());

    // The child sleeps until the test closes its end of the pipe.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ends[1]);
        char c;
        static_cast<void>(read(ends[0], &c, 1));
        _exit(0);
    }
    close(ends[0]);
    first.reset();

    // Were the lock still the child's, the test ends the child so that the lock below is had.
    bool waited = false;
    const kernel::objects::TakeAwayLock second(objects, std::vector<std::string>{name}, problem, [&] {
        waited = true;
        close(std::exchange(ends[1], -1));
    });
    EXPECT_TRUE(second.Held());
    EXPECT_FALSE(waited) << "the lock stayed with the forked child until it ended";
    if (ends[1] >= 0)
        close(ends[1]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}
