// The table alone under load, without the window: a thousand orders of all five at once behind a long
// meal, then the end of everything.
#include "FakeTable.h"
#include "ObjectDirectory.h"
#include "StartsAfresh.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"
#include "table/Testing.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int Orders = 1000;

TEST(TableLoadTest, ThousandOrdersOfAllAtOnceBehindALongMealEndCleanly) {
    ObjectDirectory directory("table-load");

    Board board;
    FakePictures pictures(&board);
    auto table = std::make_unique<DiningTable>();
    pictures.SetUp(*table);

    table->OrderMeal(2, 100000);
    const auto eating = [&] { return board.Visible(PhilosopherPicture(2, Je)); };
    ASSERT_TRUE(board.WaitFor(eating));

    for (int order = 0; order < Orders; ++order)
        table->OrderAllAtOnce();
    EXPECT_TRUE(board.Locked(eating));
    EXPECT_EQ(DiningTableSeam(*table).EatSeconds[1], 100000);

    table->EndAll();
    table.reset();
    ExpectEveryChopstickStartsAfresh();
}

} // namespace
