#include "TableFixture.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

using Lines = std::vector<std::string>;

int OpenFileCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(Assignment, EachPhilosopherTakesTheChopstickOnHisLeftFirst) {
    struct Case {
        int philosopher, left, right;
    };
    for (const Case c : {Case{1, 5, 1}, Case{2, 1, 2}, Case{3, 2, 3}, Case{4, 3, 4}, Case{5, 4, 5}}) {
        EXPECT_EQ(LeftChopstick(c.philosopher), c.left) << c.philosopher;
        EXPECT_EQ(RightChopstick(c.philosopher), c.right) << c.philosopher;
    }
    EXPECT_EQ(ChopstickName(5), "Paleczka5");
}

// The name back to its number, as the inspector reads the semaphores it finds; any other name is none.
TEST(ChopstickNumber, ReadsOnlyTheNamesOfTheFiveChopsticks) {
    for (int n = 1; n <= PhilosopherCount; ++n)
        EXPECT_EQ(ChopstickNumber(ChopstickName(n)), n) << n;
    for (const char* other :
         {"", "Paleczka", "Paleczka0", "Paleczka6", "Paleczka12", "paleczka1", "Paleczka1 ", "X1"})
        EXPECT_EQ(ChopstickNumber(other), 0) << other;
}

TEST(MealMilliseconds, IsComputedInSixtyFourBitsAndNeverNegative) {
    struct Case {
        std::int32_t seconds;
        std::int64_t milliseconds;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1000}, Case{-1, 0}, Case{INT32_MIN, 0},
                         Case{4294968, 4294968000}, Case{INT32_MAX, 2147483647000}})
        EXPECT_EQ(MealMilliseconds(c.seconds), c.milliseconds) << c.seconds;
}

TEST_F(TableTest, SetUpLeavesEveryoneIdleWithAllChopsticksOnTheTable) {
    DiningTable fresh;
    DiningTableSeam state(fresh);
    Board& b = board;
    pictures.SetUp(fresh);

    Lines hidden;
    for (int n = 1; n <= PhilosopherCount; ++n) {
        hidden.push_back("hide " + PhilosopherPicture(n, Lewa));
        hidden.push_back("hide " + PhilosopherPicture(n, Je));
    }
    EXPECT_EQ(b.Log(), hidden);
    for (int i = 0; i < PhilosopherCount; ++i) {
        EXPECT_EQ(fresh.Busy[i], 0);
        EXPECT_EQ(state.EatSeconds[i], 0);
        EXPECT_EQ(state.PhilosopherIndex[i], i);
        EXPECT_EQ(state.Workers[i], nullptr);
        const PhilosopherRecord& r = state.Records[i];
        EXPECT_EQ(r.Index, i);
        EXPECT_EQ(r.BusyRef, &state.Busy[i]);
        EXPECT_EQ(r.EatSecondsRef, &state.EatSeconds[i]);
        EXPECT_EQ(r.PicturesRef, &state.Pictures[i]);
        EXPECT_EQ(r.FirstChopstickPicture, pictures.chopsticks[LeftChopstick(i + 1) - 1]);
        EXPECT_EQ(r.SecondChopstickPicture, pictures.chopsticks[RightChopstick(i + 1) - 1]);
    }
    // A second table, like a second copy of the program, finds the chopsticks as they are.
    EXPECT_EQ(Counts(), "11111");
}

TEST_F(TableTest, SecondTableLeavesAHeldChopstickHeld) {
    ASSERT_EQ(WaitForSingleObject(Probe(3), 0), WAIT_OBJECT_0);
    DiningTable second;
    pictures.SetUp(second);
    EXPECT_EQ(Counts(), "11011");
    ReleaseSemaphore(Probe(3), 1, nullptr);
}

TEST_F(TableTest, OneMealChangesPicturesAndChopsticksInOrder) {
    // Each change is noted with the chopsticks' counts and the philosopher's flag at that moment.
    board.hook = [this](const std::string& name, bool show) {
        board.Note(Counts() + " " + std::to_string(table->Busy[1]) + (show ? " show " : " hide ") + name);
    };
    table->OrderMeal(2, 0);
    ASSERT_TRUE(WaitForWorker(2));
    board.hook = nullptr;

    // The counts after each change: chopstick 1 is taken first and laid down last.
    const Lines counts = {"01111", "01111", "01111", "00111", "00111",
                          "00111", "00111", "01111", "11111", "11111"};
    const Lines meal = MealPictureChanges(2);
    ASSERT_EQ(meal.size(), counts.size());
    Lines expected;
    for (std::size_t i = 0; i < meal.size(); ++i) {
        expected.push_back(counts[i] + " 1 " + meal[i]);
        expected.push_back(meal[i]);
    }
    EXPECT_EQ(board.Log(), expected);
    EXPECT_EQ(table->Busy[1], 0);
    EXPECT_EQ(Inside().EatSeconds[1], 0);
    EXPECT_EQ(Counts(), "11111");
}

class MealLength : public TableTest, public ::testing::WithParamInterface<std::int32_t> {};

// A negative time used to become a pause of weeks; none of these may keep the philosopher at the table.
TEST_P(MealLength, WithoutATimeHeTakesBothChopsticksAndPutsThemBackAtOnce) {
    table->OrderMeal(1, GetParam());
    ASSERT_TRUE(WaitForWorker(1));
    EXPECT_EQ(board.Log(), MealPictureChanges(1));
    EXPECT_EQ(table->Busy[0], 0);
    EXPECT_EQ(Counts(), "11111");
}

INSTANTIATE_TEST_SUITE_P(ZeroAndNegative, MealLength, ::testing::Values(0, -1, -1000, INT32_MIN));

TEST_F(TableTest, WorkerThatFindsTheOrderGoneTakesNothing) {
    HANDLE worker = StartBareWorker(4);
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(WaitForSingleObject(worker, tests::PatienceMs), WAIT_OBJECT_0);
    EXPECT_TRUE(board.Log().empty());
    EXPECT_EQ(Counts(), "11111");
}

TEST_F(TableTest, SecondWorkerOfAPhilosopherWaitsForHisLeftChopstickThenEats) {
    // The first worker keeps both chopsticks until the gate opens.
    HoldWorkersAt([meals = std::make_shared<std::atomic<int>>(0)](const std::string& name, bool show) {
        return show && name == "F2je" && meals->fetch_add(1, std::memory_order_relaxed) == 0;
    });
    table->OrderMeal(2, 0);
    ASSERT_TRUE(board.WaitFor([&] { return !board.Visible("Pal2"); }));
    HANDLE second = StartBareWorker(2);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(kernel::testing::WaitForSleepers(Probe(1), 1, tests::PatienceMs), 1);
    OpenGate();
    ASSERT_TRUE(WaitForWorker(2));
    ASSERT_EQ(WaitForSingleObject(second, tests::PatienceMs), WAIT_OBJECT_0);
    board.hook = nullptr;

    const Lines meal = MealPictureChanges(2);
    // The second takes chopstick 1 only once the first has laid it down; the first's last two changes
    // may fall anywhere in the second's meal.
    const Lines log = board.Log();
    ASSERT_EQ(log.size(), 2 * meal.size());
    EXPECT_EQ(Lines(log.begin(), log.begin() + 8), Lines(meal.begin(), meal.begin() + 8));
    Lines secondMeal;
    for (auto it = log.begin() + 8; it != log.end(); ++it)
        if (*it != "show F2bez" && *it != "hide F2je")
            secondMeal.push_back(*it);
    EXPECT_EQ(secondMeal, Lines(meal.begin(), meal.begin() + 8));
    EXPECT_EQ(std::count(log.begin(), log.end(), "show F2bez"), 2);
    EXPECT_EQ(log.back(), "hide F2je");
    EXPECT_EQ(table->Busy[1], 0);
    EXPECT_EQ(Inside().EatSeconds[1], 0);
    EXPECT_EQ(Counts(), "11111");
}

TEST_F(TableTest, NeighboursNeverEatAtTheSameTime) {
    std::mutex mutex;
    std::array<bool, PhilosopherCount> eating{};
    std::vector<std::string> violations;
    board.hook = [&](const std::string& name, bool show) {
        if (!show)
            return;
        std::lock_guard lock(mutex);
        for (int n = 1; n <= PhilosopherCount; ++n) {
            if (name == PhilosopherPicture(n, Je)) {
                const int left = n == 1 ? PhilosopherCount : n - 1, right = n == PhilosopherCount ? 1 : n + 1;
                if (eating[left - 1] || eating[right - 1])
                    violations.push_back(name);
                eating[n - 1] = true;
            }
            // A philosopher stops eating when he lays down his right chopstick, before releasing it.
            if (name == ChopstickPicture(RightChopstick(n)) && eating[n - 1])
                eating[n - 1] = false;
        }
    };
    // Four at a time cannot close the circle; the one left out rotates so every pair meets.
    for (int round = 0; round < 200; ++round) {
        const int skipped = round % PhilosopherCount + 1;
        for (int n = 1; n <= PhilosopherCount; ++n)
            if (n != skipped)
                table->OrderMeal(n, 0);
        for (int n = 1; n <= PhilosopherCount; ++n) {
            if (n != skipped) {
                ASSERT_TRUE(WaitForWorker(n));
            }
        }
    }
    board.hook = nullptr;
    EXPECT_TRUE(violations.empty()) << violations.size()
                                    << " times a philosopher began to eat beside one eating";
    EXPECT_EQ(Counts(), "11111");
}

bool Deadlocked(const Board& board) {
    for (int n = 1; n <= PhilosopherCount; ++n)
        if (!board.Visible(PhilosopherPicture(n, Lewa)) || board.Visible(PhilosopherPicture(n, Bez)) ||
            board.Visible(ChopstickPicture(n)))
            return false;
    return true;
}

TEST_F(TableTest, AllAtOnceEndsInTheDeadlockOrWithEveryoneIdle) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        table->OrderAllAtOnce();
        // Each round either closes the circle or gives every philosopher one meal, whose last change
        // is hiding his je picture.
        bool idle = false;
        ASSERT_TRUE(board.WaitFor([&] {
            idle = true;
            for (int n = 1; n <= PhilosopherCount; ++n)
                idle = idle && board.Count("hide " + PhilosopherPicture(n, Je)) > attempt;
            return idle || Deadlocked(board);
        }));
        if (idle) {
            for (int n = 1; n <= PhilosopherCount; ++n)
                ASSERT_TRUE(WaitForWorker(n)) << n;
            for (int i = 0; i < PhilosopherCount; ++i)
                EXPECT_EQ(table->Busy[i], 0) << i;
            EXPECT_EQ(Counts(), "11111");
            board.Locked([&] {
                for (int n = 1; n <= PhilosopherCount; ++n) {
                    EXPECT_TRUE(board.Visible(PhilosopherPicture(n, Bez)));
                    EXPECT_FALSE(board.Visible(PhilosopherPicture(n, Lewa)));
                    EXPECT_FALSE(board.Visible(PhilosopherPicture(n, Je)));
                    EXPECT_TRUE(board.Visible(ChopstickPicture(n)));
                }
                return 0;
            });
        } else {
            EXPECT_EQ(Counts(), "00000");
            return; // the deadlock lasts until the table goes away
        }
    }
}

class ForcedDeadlock : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        // Nobody may reach for his right chopstick before all five hold their left one: each has laid
        // his left one's picture down when he comes to show his lewa picture.
        HoldWorkersAt([](const std::string& name, bool show) { return show && name.ends_with("lewa"); });
        table->OrderAllAtOnce();
        ASSERT_TRUE(board.WaitFor([&] {
            for (int n = 1; n <= PhilosopherCount; ++n)
                if (board.Visible(ChopstickPicture(n)))
                    return false;
            return true;
        }));
        OpenGate();
        ASSERT_TRUE(board.WaitFor([&] { return Deadlocked(board); }));
    }
};

TEST_F(ForcedDeadlock, EndAllBreaksItAtOnceAndPutsNothingBack) {
    board.ClearLog();
    ASSERT_TRUE(FinishesInTime([this] { table->EndAll(); }));
    for (int i = 0; i < PhilosopherCount; ++i) {
        EXPECT_EQ(Inside().Workers[i], nullptr);
        EXPECT_EQ(Inside().Chopsticks[i], nullptr);
        EXPECT_EQ(table->Busy[i], 1);
    }
    EXPECT_TRUE(board.Log().empty()) << board.Log().front();
    // The ended workers' tokens stay taken while a handle to the chopsticks lives.
    EXPECT_EQ(Counts(), "00000");
}

// Five more workers queue behind the deadlock, one on each chopstick beside the five that wait for it.
TEST_F(ForcedDeadlock, EndAllAlsoEndsTheWorkersWhoseSlotWasTakenOver) {
    board.hook = nullptr;
    table->OrderAllAtOnce();
    for (int n = 1; n <= PhilosopherCount; ++n)
        ASSERT_EQ(kernel::testing::WaitForSleepers(Probe(n), 2, tests::PatienceMs), 2) << n;
    ASSERT_TRUE(FinishesInTime([this] { table->EndAll(); }));
    for (int n = 1; n <= PhilosopherCount; ++n)
        EXPECT_EQ(kernel::testing::SleepersOn(Probe(n)), 0) << n;
}

TEST_F(ForcedDeadlock, TableGoingAwayEndsWorkersWhoseSlotWasTakenOver) {
    board.hook = nullptr;
    table->OrderAllAtOnce(); // five more workers queue behind the deadlock and take over the slots
    board.ClearLog();
    ASSERT_TRUE(FinishesInTime([gone = table.release()] { delete gone; }));
    EXPECT_TRUE(board.Log().empty());
}

TEST_F(TableTest, MealsDoNotLeakHandles) {
    table->OrderMeal(3, 0);
    ASSERT_TRUE(WaitForWorker(3));
    const int before = OpenFileCount();
    for (int meal = 0; meal < 500; ++meal) {
        table->OrderMeal(meal % PhilosopherCount + 1, 0);
        ASSERT_TRUE(WaitForWorker(meal % PhilosopherCount + 1));
    }
    EXPECT_LE(OpenFileCount(), before + PhilosopherCount);
}

TEST_F(TableTest, RefusedThreadLeavesThePhilosopherIdleAndClickableAgain) {
    kernel::testing::RefuseThreadStarts(1);
    try {
        table->OrderMeal(4, 7);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Nie można rozpocząć posiłku filozofa 4: nie można uruchomić wątku (brak zasobów)");
    }
    EXPECT_EQ(table->Busy[3], 0);
    EXPECT_EQ(Inside().EatSeconds[3], 0);
    EXPECT_EQ(Inside().Workers[3], nullptr);

    table->OrderMeal(4, 0);
    ASSERT_TRUE(WaitForWorker(4));
    EXPECT_EQ(table->Busy[3], 0);
}

struct AllAtOnceRefusal {
    const char* name;
    int refused;                // the first starts refused
    int eating;                 // a philosopher already at the table, or 0
    std::vector<int> leftIdle;  // cleared at once
    std::vector<int> stillBusy; // until their earlier meal ends
    const char* message;
};

void PrintTo(const AllAtOnceRefusal& r, std::ostream* os) {
    *os << r.name;
}

class AllAtOnceRefused : public TableTest, public ::testing::WithParamInterface<AllAtOnceRefusal> {};

// A refused start clears the flag only of a philosopher with no earlier worker left: that worker still
// has his meal to eat and clears it at its end.
TEST_P(AllAtOnceRefused, LeavesIdleOnlyThoseWithoutAWorker) {
    const AllAtOnceRefusal& r = GetParam();
    const std::string eats = r.eating ? PhilosopherPicture(r.eating, Je) : std::string();
    HoldWorkersAt([eats](const std::string& name, bool show) { return show && name == eats; });
    if (r.eating) {
        table->OrderMeal(r.eating, 0);
        ASSERT_TRUE(
            board.WaitFor([&] { return !board.Visible(ChopstickPicture(RightChopstick(r.eating))); }));
    }
    kernel::testing::RefuseThreadStarts(r.refused);
    try {
        table->OrderAllAtOnce();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), r.message);
    }
    for (int n : r.leftIdle) {
        EXPECT_EQ(table->Busy[n - 1], 0) << n;
        EXPECT_EQ(Inside().EatSeconds[n - 1], 0) << n;
    }
    for (int n : r.stillBusy)
        EXPECT_EQ(table->Busy[n - 1], 1) << n;
    OpenGate();
    for (HANDLE worker : Inside().Workers) {
        if (worker) {
            ASSERT_EQ(WaitForSingleObject(worker, tests::PatienceMs), WAIT_OBJECT_0);
        }
    }
    board.hook = nullptr;
    // Without a worker from this order, the earlier one's end still leaves him idle.
    for (int n : r.stillBusy)
        EXPECT_EQ(table->Busy[n - 1], 0) << n;
    EXPECT_EQ(Counts(), "11111");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AllAtOnceRefused,
    ::testing::Values(
        // Without philosopher 1 the other four cannot close the circle.
        AllAtOnceRefusal{"NobodyAtTheTable",
                         1,
                         0,
                         {1},
                         {},
                         "Nie można rozpocząć posiłku filozofa 1: nie można uruchomić wątku"},
        AllAtOnceRefusal{"RefusedOneEats",
                         1,
                         1,
                         {},
                         {1},
                         "Nie można rozpocząć posiłku filozofa 1: nie można uruchomić wątku"},
        AllAtOnceRefusal{"TwoRefusedOneEats",
                         2,
                         2,
                         {1},
                         {2},
                         "Nie można rozpocząć posiłku filozofów 1, 2: nie można uruchomić wątku"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenFailure {
    const char* name;
    int philosopher;
    int dropped;      // the chopstick that cannot be opened
    bool anotherRuns; // another worker of his is counted as running meanwhile
    const char* message;
};

void PrintTo(const OpenFailure& f, std::ostream* os) {
    *os << f.name;
}

class WorkerCannotOpen : public TableTest, public ::testing::WithParamInterface<OpenFailure> {};

// Left busy, the philosopher could never be clicked again; another worker of his clears the flag itself.
TEST_P(WorkerCannotOpen, ReportsItAndLeavesThePhilosopherIdleUnlessAnotherWorkerOfHisRuns) {
    const OpenFailure& f = GetParam();
    const int i = f.philosopher - 1;
    if (f.anotherRuns)
        Inside().Running[i].fetch_add(1);
    DropChopstick(f.dropped);

    table->OrderMeal(f.philosopher, 3);
    ASSERT_TRUE(WaitForWorker(f.philosopher));
    EXPECT_EQ(Failures(), std::vector<std::string>{std::to_string(f.philosopher) + ": " + f.message});
    EXPECT_EQ(table->Busy[i], f.anotherRuns ? 1 : 0);
    EXPECT_EQ(Inside().EatSeconds[i], f.anotherRuns ? 3 : 0);
    EXPECT_EQ(Inside().Running[i], f.anotherRuns ? 1 : 0);
    EXPECT_TRUE(board.Log().empty());
    if (f.anotherRuns)
        Inside().Running[i].fetch_sub(1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkerCannotOpen,
    ::testing::Values(
        OpenFailure{
            "Left", 2, 1, false,
            "Filozof 2 nie może zacząć posiłku: nie można otworzyć pałeczki 1 (semafor \"Paleczka1\"): "
            "nie istnieje"},
        OpenFailure{
            "Right", 2, 2, false,
            "Filozof 2 nie może zacząć posiłku: nie można otworzyć pałeczki 2 (semafor \"Paleczka2\"): "
            "nie istnieje"},
        OpenFailure{
            "RightOfTheFirst", 1, 1, false,
            "Filozof 1 nie może zacząć posiłku: nie można otworzyć pałeczki 1 (semafor \"Paleczka1\"): "
            "nie istnieje"},
        OpenFailure{
            "WhileAnotherWorkerOfHisRuns", 2, 2, true,
            "Filozof 2 nie może zacząć posiłku: nie można otworzyć pałeczki 2 (semafor \"Paleczka2\"): "
            "nie istnieje"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TableSetUp, ChopstickThatCannotBeCreatedIsNamedInTheError) {
    ObjectDirectory directory("table-test");
    FakePictures pictures;
    // A file of the name that is open to others is refused.
    const std::string file = directory.Path() + "/Paleczka3";
    const int squatter = open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(squatter, 0);
    ASSERT_EQ(fchmod(squatter, 0666), 0);

    DiningTable table;
    try {
        pictures.SetUp(table);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        // The kernel's reason follows, naming the file it refused.
        EXPECT_TRUE(message.starts_with(
            "Nie można utworzyć pałeczki 3 (semafor \"Paleczka3\"): odmowa dostępu — " + file))
            << message;
    }
    close(squatter);
}

} // namespace
