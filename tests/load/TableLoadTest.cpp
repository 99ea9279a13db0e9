// The table alone under load, without the window: a thousand orders of all five at once behind a long
// meal, then the end of everything.
#include "ObjectDirectory.h"
#include "StartsAfresh.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int Orders = 1000;
constexpr auto Patience = std::chrono::seconds(60);

class CountingPicture : public Picture {
public:
    void Show() override { shown.store(true); }
    void Hide() override { shown.store(false); }
    std::atomic<bool> shown{true};
};

TEST(TableLoadTest, ThousandOrdersOfAllAtOnceBehindALongMealEndCleanly) {
    ObjectDirectory directory("table-load");

    std::array<CountingPicture, 3 * PhilosopherCount + PhilosopherCount> pictures;
    std::array<PictureTriple, PhilosopherCount> philosophers{};
    std::array<PictureRef, PhilosopherCount> chopsticks{};
    for (int i = 0; i < PhilosopherCount; ++i) {
        philosophers[i] = {&pictures[3 * i], &pictures[3 * i + 1], &pictures[3 * i + 2]};
        chopsticks[i] = &pictures[3 * PhilosopherCount + i];
    }
    auto table = std::make_unique<DiningTable>();
    table->SetUpTable(philosophers, chopsticks);

    table->OrderMeal(2, 100000);
    const CountingPicture& eating = pictures[3 * 1 + Je];
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (!eating.shown.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(eating.shown.load());

    for (int order = 0; order < Orders; ++order)
        table->OrderAllAtOnce();
    EXPECT_TRUE(eating.shown.load());
    EXPECT_EQ(table->EatSeconds[1], 100000);

    table->EndAll();
    table.reset();
    ExpectEveryChopstickStartsAfresh();
}

} // namespace
