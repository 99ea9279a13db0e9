// The table alone under load, without the window: a thousand orders of all five at once behind a long
// meal, then the end of everything.
#include "ObjectDirectory.h"
#include "StartsAfresh.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int Orders = 1000;
constexpr auto Patience = std::chrono::seconds(60);

// Remembers whether it is shown; a test can wait for it to be.
class LoadPicture : public Picture {
public:
    void Show() override { Set(true); }
    void Hide() override { Set(false); }

    bool Shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    bool WaitUntilShown() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Patience, [this] { return shown_; });
    }

private:
    void Set(bool shown) {
        std::lock_guard lock(mutex_);
        shown_ = shown;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool shown_ = true;
};

TEST(TableLoadTest, ThousandOrdersOfAllAtOnceBehindALongMealEndCleanly) {
    ObjectDirectory directory("table-load");

    std::array<LoadPicture, 3 * PhilosopherCount + PhilosopherCount> pictures;
    std::array<PictureTriple, PhilosopherCount> philosophers{};
    std::array<PictureRef, PhilosopherCount> chopsticks{};
    for (int i = 0; i < PhilosopherCount; ++i) {
        philosophers[i] = {&pictures[3 * i], &pictures[3 * i + 1], &pictures[3 * i + 2]};
        chopsticks[i] = &pictures[3 * PhilosopherCount + i];
    }
    auto table = std::make_unique<DiningTable>();
    table->SetUpTable(philosophers, chopsticks);

    table->OrderMeal(2, 100000);
    LoadPicture& eating = pictures[3 * 1 + Je];
    ASSERT_TRUE(eating.WaitUntilShown());

    for (int order = 0; order < Orders; ++order)
        table->OrderAllAtOnce();
    EXPECT_TRUE(eating.Shown());
    EXPECT_EQ(table->EatSeconds[1], 100000);

    table->EndAll();
    table.reset();
    ExpectEveryChopstickStartsAfresh();
}

} // namespace
