// The picture's geometry in each state a class reaches, from readings and histories written here: nothing
// overlaps, every label stays inside the picture, and the moments that explain the state are there.
#include "inspector/SvgLayout.h"
#include "inspector/History.h"
#include "table/DiningTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using inspector::Chopstick;
using inspector::HistoryEvent;
using inspector::Reading;
using inspector::TableHistory;
using inspector::Thread;
using kernel::objects::EventKind;
namespace svg = inspector::svg;

constexpr pid_t CopyA = 1000, CopyB = 2000, CopyC = 3000, Paleczki = 4000;

Thread Philosopher(pid_t copy, int n, int meal = 0) {
    return {copy, copy + n + 10 * meal, "Filozof " + std::to_string(n), "table_copy", true, false};
}

// A table and its history, told step by step as it happened.
struct Table {
    Reading reading;
    TableHistory history;
    std::int64_t clock = 1'000'000'000;

    Table() {
        reading.directory = "/run/user/1000/kernel-semaphores";
        for (int n = 1; n <= PhilosopherCount; ++n) {
            Chopstick c;
            c.name = ChopstickName(n);
            c.inUse = true;
            c.count = c.maximum = 1;
            reading.chopsticks.push_back(c);
        }
    }
    Chopstick& Of(int n) { return reading.chopsticks[static_cast<std::size_t>(n - 1)]; }
    // Its file spoiled while a copy has it open: nothing else of it is known.
    void Spoil(int n, inspector::Damage damage) {
        Chopstick c;
        c.name = ChopstickName(n);
        c.exists = true;
        c.damage = damage;
        Of(n) = c;
    }

    void Event(const Thread& t, int chopstick, EventKind kind, std::uint32_t amount = 1) {
        clock += 1'000'000;
        kernel::objects::Event e;
        e.kind = kind;
        e.pid = t.pid;
        e.tid = t.tid;
        e.thread = t.name;
        e.monotonic = clock;
        e.amount = amount;
        history.events.push_back({ChopstickName(chopstick), e, t.program, false, false});
    }
    void Take(const Thread& t, int n) {
        Event(t, n, EventKind::Take);
        Of(n).count = 0;
        Of(n).holder = t;
    }
    void Wait(const Thread& t, int n) {
        Event(t, n, EventKind::WaitBegun);
        Of(n).waiting.push_back(t);
    }
    void TakeAfterWait(const Thread& t, int n) {
        Event(t, n, EventKind::TakeAfterWait);
        std::erase(Of(n).waiting, t);
        Of(n).count = 0;
        Of(n).holder = t;
    }
    void Release(const Thread& t, int n, std::uint32_t amount = 1) {
        Event(t, n, EventKind::Release, amount);
        if (Of(n).holder == t) {
            Of(n).count = 1;
            Of(n).holder.reset();
        }
    }
    void Meal(const Thread& t) {
        const int n = std::stoi(t.name.substr(8));
        Take(t, LeftChopstick(n));
        Take(t, RightChopstick(n));
        Release(t, RightChopstick(n));
        Release(t, LeftChopstick(n));
    }
    // All five of a copy take their left chopsticks, then wait for their right ones.
    void Deadlock(pid_t copy) {
        for (int n = 1; n <= PhilosopherCount; ++n)
            Take(Philosopher(copy, n), LeftChopstick(n));
        for (int n = 1; n <= PhilosopherCount; ++n)
            Wait(Philosopher(copy, n), RightChopstick(n));
    }
    // paleczki --release n: the chopstick on the table, its holder in debt.
    void ReleaseFor(int n) {
        const Thread holder = *Of(n).holder;
        Event({Paleczki, Paleczki, "paleczki", "paleczki", true, false}, n, EventKind::Release);
        Of(n).count = 1;
        Of(n).holder.reset();
        Of(n).takenFrom = holder;
    }
    Reading Read() const {
        Reading r = reading;
        inspector::FindCycles(r);
        return r;
    }
};

struct State {
    std::string name;
    std::function<Table()> make;
    std::vector<std::string> marks; // the moments' kinds, in order
    std::vector<std::string> headingHas;
};
void PrintTo(const State& s, std::ostream* os) {
    *os << s.name;
}

const std::vector<State> States = {
    {"Idle", [] { return Table(); }, {}, {"Zakleszczenia nie ma.", "Żadnych zdarzeń"}},
    {"OneCopysDeadlock",
     [] {
         Table t;
         t.Deadlock(CopyA);
         return t;
     },
     {"cycle-closed"},
     {"ZAKLESZCZENIE: krąg oczekiwania zamknął się o "}},
    // The second copy's philosophers each wait for the left chopstick that the first's hold.
    {"TwoCopiesInADeadlock",
     [] {
         Table t;
         t.Deadlock(CopyA);
         for (int n = 1; n <= PhilosopherCount; ++n)
             t.Wait(Philosopher(CopyB, n), LeftChopstick(n));
         return t;
     },
     {"cycle-closed"},
     {"ZAKLESZCZENIE"}},
    // Three copies: two wait for the same chopstick of the same holder, from the same seat.
    {"ThreeCopiesWaitForOneHolder",
     [] {
         Table t;
         t.Take(Philosopher(CopyA, 4), LeftChopstick(4));
         t.Take(Philosopher(CopyA, 4), RightChopstick(4));
         t.Wait(Philosopher(CopyB, 5), LeftChopstick(5));
         t.Wait(Philosopher(CopyC, 5), LeftChopstick(5));
         t.Wait(Philosopher(CopyB, 4), LeftChopstick(4));
         t.Wait(Philosopher(CopyC, 4), LeftChopstick(4));
         t.Wait(Philosopher(CopyB, 3), RightChopstick(3));
         return t;
     },
     {},
     {"Zakleszczenia nie ma."}},
    // The deadlock broken by --release 3: the waiter takes it and eats, the debtor still believes he
    // holds it and gives it back later, which settles the debt.
    {"AfterARelease",
     [] {
         Table t;
         t.Deadlock(CopyA);
         t.ReleaseFor(3);
         const Thread eater = t.Of(3).waiting.front();
         t.TakeAfterWait(eater, 3);
         t.Release(eater, 3);
         t.Release(eater, 2);
         return t;
     },
     {"cycle-closed", "release"},
     {"Zakleszczenia już nie ma: krąg zamknął się o ", ", przerwany o "}},
    // Two copies: the release hands the chopstick to the other copy's waiter, who closes the circle
    // again; a second release breaks it.
    {"ReleaseThatKeepsTheDeadlock",
     [] {
         Table t;
         t.Deadlock(CopyA);
         const Thread other = Philosopher(CopyB, 4);
         t.Wait(other, LeftChopstick(4));
         t.ReleaseFor(LeftChopstick(4));
         t.TakeAfterWait(other, LeftChopstick(4));
         t.Wait(other, RightChopstick(4));
         t.ReleaseFor(RightChopstick(4));
         t.TakeAfterWait(other, RightChopstick(4));
         return t;
     },
     {"cycle-closed", "release", "release"},
     {"Zakleszczenia już nie ma"}},
    // The second copy's philosopher 3 sent to the table during the first copy's deadlock: he waits for
    // his left chopstick, which the first copy's philosopher 3 holds.
    {"SecondCopyWaitsInTheDeadlock",
     [] {
         Table t;
         t.Deadlock(CopyA);
         t.Wait(Philosopher(CopyB, 3), LeftChopstick(3));
         return t;
     },
     {"cycle-closed"},
     {"ZAKLESZCZENIE"}},
    // Many meals before the deadlock: its forming stays readable.
    {"DeadlockBehindEarlierMeals",
     [] {
         Table t;
         for (int meal = 1; meal <= 10; ++meal)
             t.Meal(Philosopher(CopyA, (meal - 1) % PhilosopherCount + 1, meal));
         t.Deadlock(CopyB);
         return t;
     },
     {"cycle-closed"},
     {"ZAKLESZCZENIE", "wcześniejszych ściśniętych przed przerwą"}},
    {"LongFolderName",
     [] {
         Table t;
         t.reading.directory = "/home/" + std::string(150, 'x') + "ż/kernel-semaphores";
         t.Take(Philosopher(CopyA, 1), 5);
         return t;
     },
     {},
     {}},
    // A chopstick's file spoiled while a copy has it open, the longest reason there is: nothing of it
    // is known, so the verdict cannot be given either.
    {"DamagedChopsticks",
     [] {
         Table t;
         t.Take(Philosopher(CopyA, 1), 1);
         t.Spoil(2, inspector::Damage{kernel::objects::Reason::Damaged});
         t.Spoil(4, inspector::Damage{kernel::objects::Reason::NotARegularFile, 0, 0040000});
         return t;
     },
     {},
     {"Nie wiadomo, czy jest zakleszczenie"}},
    // Names from a crafted page.
    {"HostileThreadNames",
     [] {
         Table t;
         Thread odd{CopyA, CopyA + 1, "<b>&\"'\xff\xfe\xe2\x80\xae", "x", true, false};
         t.Take(odd, 1);
         t.Wait(Philosopher(CopyA, 2), 1);
         return t;
     },
     {},
     {}},
};

class SvgLayoutTest : public ::testing::TestWithParam<State> {};

std::string Describe(const svg::Label& l) {
    const svg::Box b = l.Bounds();
    return "\"" + l.text + "\" at " + std::to_string(b.x) + "," + std::to_string(b.y) + " " +
           std::to_string(b.width) + "x" + std::to_string(b.height);
}

TEST_P(SvgLayoutTest, NothingOverlapsAndEveryLabelIsInside) {
    const Table table = GetParam().make();
    const svg::Layout layout = svg::Lay(table.Read(), table.history);
    const svg::Box picture{0, 0, layout.width, layout.height};
    const auto labels = layout.Labels();

    for (const svg::Label* l : labels)
        EXPECT_TRUE(l->Bounds().Inside(picture)) << Describe(*l);
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(labels[i]->Bounds().Overlaps(labels[j]->Bounds()))
                << Describe(*labels[i]) << " and " << Describe(*labels[j]);

    // Circles: apart from each other and from the chopsticks; no label on one that is not its own.
    for (std::size_t i = 0; i < layout.threads.size(); ++i) {
        const svg::ThreadNode& t = layout.threads[i];
        for (std::size_t j = i + 1; j < layout.threads.size(); ++j)
            EXPECT_FALSE(t.circle.Overlaps(layout.threads[j].circle)) << t.name.text << " pid " << t.pid;
        for (const svg::ChopstickBox& c : layout.chopsticks)
            EXPECT_FALSE(t.circle.Overlaps(c.box)) << t.name.text << " and " << c.name;
        for (const svg::Label* l : labels)
            if (l != &t.name && l != &t.process) {
                EXPECT_FALSE(t.circle.Overlaps(l->Bounds()))
                    << t.name.text << " pid " << t.pid << " covers " << Describe(*l);
            }
    }
    for (const svg::ChopstickBox& c : layout.chopsticks)
        for (const svg::Label* l : labels)
            if (l != &c.title && l != &c.state) {
                EXPECT_FALSE(c.box.Overlaps(l->Bounds())) << c.name << " covers " << Describe(*l);
            }
    // Every arrow shows between the circles it joins, and no arrow nor holder's line runs through a label.
    // The circles are drawn over every line, with their own labels in them, and a chopstick's box over
    // the lines of its holders, which end in its middle.
    const auto inCircle = [&](const svg::Label* l) {
        return std::any_of(layout.threads.begin(), layout.threads.end(),
                           [&](const auto& t) { return l == &t.name || l == &t.process; });
    };
    for (const svg::WaitArrow& w : layout.waits) {
        EXPECT_GE(std::hypot(w.to.x - w.from.x, w.to.y - w.from.y), 15.0) << w.label.text;
        for (const svg::Label* l : labels)
            if (!inCircle(l)) {
                EXPECT_FALSE(l->Bounds().Crosses(w.from, w.to))
                    << "the arrow of " << w.label.text << " crosses " << Describe(*l);
            }
    }
    for (const svg::HoldLine& h : layout.holds)
        for (const svg::Label* l : labels) {
            const bool inBox =
                std::any_of(layout.chopsticks.begin(), layout.chopsticks.end(), [&](const auto& c) {
                    return c.number == h.chopstick && (l == &c.title || l == &c.state);
                });
            if (!inCircle(l) && !inBox) {
                EXPECT_FALSE(l->Bounds().Crosses(h.from, h.to))
                    << "the line to chopstick " << h.chopstick << " crosses " << Describe(*l);
            }
        }

    // Bars: each inside a lane, apart from the others in it, its label inside it.
    for (std::size_t i = 0; i < layout.bars.size(); ++i) {
        const svg::Bar& b = layout.bars[i];
        EXPECT_TRUE(std::any_of(layout.lanes.begin(), layout.lanes.end(), [&](const svg::Lane& l) {
            return b.box.Inside(l.box);
        })) << b.title;
        for (std::size_t j = i + 1; j < layout.bars.size(); ++j)
            EXPECT_FALSE(b.box.Overlaps(layout.bars[j].box)) << b.title << " and " << layout.bars[j].title;
        if (b.label) {
            EXPECT_TRUE(b.label->Bounds().Inside(b.box)) << Describe(*b.label) << " in " << b.title;
        }
    }
    // The moments' lines run down through the lanes: none through a label but its own, which lies
    // beside it. A line is 3 wide and a label's halo 1.5.
    const auto padded = [](const svg::Box& b) { return svg::Box{b.x - 2, b.y, b.width + 4, b.height}; };
    for (const svg::Mark& m : layout.marks) {
        EXPECT_TRUE(m.x > 0 && m.x < layout.width) << m.kind;
        EXPECT_LT(m.top, m.bottom) << m.kind;
        for (const svg::Label* l : labels)
            if (l != &m.label) {
                EXPECT_FALSE(padded(l->Bounds()).Crosses({m.x, m.top}, {m.x, m.bottom}))
                    << "the line of " << m.label.text << " crosses " << Describe(*l);
            }
    }

    // The table is drawn under the graph: a label lies on the wood or beside it, never across its rim,
    // except the chopsticks', which stand in their boxes.
    for (const svg::Label* l : labels) {
        const bool chopsticks = std::any_of(layout.chopsticks.begin(), layout.chopsticks.end(),
                                            [&](const auto& c) { return l == &c.title || l == &c.state; });
        if (!chopsticks) {
            EXPECT_FALSE(layout.table.EdgeCrosses(l->Bounds()))
                << "the table's rim runs through " << Describe(*l);
        }
    }

    // To look at: SVG_LAYOUT_PICTURES=folder keeps each state's picture there.
    if (const char* folder = std::getenv("SVG_LAYOUT_PICTURES"))
        std::ofstream(std::string(folder) + "/" + GetParam().name + ".svg")
            << inspector::FormatSvg(table.Read(), table.history);
}

TEST_P(SvgLayoutTest, ShowsTheMomentsThatExplainTheState) {
    const Table table = GetParam().make();
    const svg::Layout layout = svg::Lay(table.Read(), table.history);
    std::vector<std::string> marks;
    for (const svg::Mark& m : layout.marks)
        marks.push_back(m.kind);
    EXPECT_EQ(marks, GetParam().marks);
    std::string headings;
    for (const svg::Label& l : layout.headings)
        headings += l.text + "\n";
    for (const std::string& wanted : GetParam().headingHas)
        EXPECT_NE(headings.find(wanted), std::string::npos) << wanted << " in\n" << headings;
}

INSTANTIATE_TEST_SUITE_P(States, SvgLayoutTest, ::testing::ValuesIn(States),
                         [](const auto& info) { return info.param.name; });

// The deadlock behind earlier meals: the columns of its own events are as wide as without them.
TEST(SvgLayout, ABoxIsCrossedOnlyByTheLinesThatRunThroughIt) {
    const svg::Box box{10, 10, 20, 10}; // 10..30 across, 10..20 down
    const struct {
        svg::Point a, b;
        bool crosses;
    } lines[] = {
        {{0, 15}, {40, 15}, true},  // straight through
        {{20, 0}, {20, 30}, true},  // down through
        {{0, 0}, {40, 30}, true},   // slanting through
        {{15, 12}, {16, 13}, true}, // wholly inside
        {{0, 15}, {12, 15}, true},  // ends inside
        {{0, 15}, {9, 15}, false},  // ends before it
        {{0, 5}, {40, 5}, false},   // above it
        {{0, 0}, {10, 40}, false},  // beside it, slanting
        {{0, 10}, {40, 10}, false}, // along its edge
        {{25, 0}, {40, 15}, false}, // past its corner
        {{40, 15}, {0, 15}, true},  // either way round
    };
    for (const auto& l : lines)
        EXPECT_EQ(box.Crosses(l.a, l.b), l.crosses)
            << l.a.x << "," << l.a.y << " to " << l.b.x << "," << l.b.y;
}

TEST(SvgLayout, KeepsTheDeadlocksColumnsWideBehindEarlierMeals) {
    const auto span = [](const Table& t) {
        const svg::Layout layout = svg::Lay(t.Read(), t.history);
        double left = layout.width, right = 0;
        for (const svg::Bar& b : layout.bars)
            if (b.kind == svg::BarKind::Waiting) {
                left = std::min(left, b.box.x);
                right = std::max(right, b.box.x);
            }
        return right - left; // from the first wait to the last
    };
    Table alone, behind;
    alone.Deadlock(CopyB);
    for (int meal = 1; meal <= 12; ++meal)
        behind.Meal(Philosopher(CopyA, (meal - 1) % PhilosopherCount + 1, meal));
    behind.Deadlock(CopyB);
    EXPECT_GE(span(behind), span(alone) * 0.6);
}

// After --release the debtor's hold goes on as taken, until his own return settles it.
TEST(SvgLayout, MarksTheDebtorsBarAsTaken) {
    Table t;
    t.Deadlock(CopyA);
    const Thread debtor = *t.Of(3).holder;
    t.ReleaseFor(3);
    const svg::Layout layout = svg::Lay(t.Read(), t.history);
    const auto taken = std::count_if(layout.bars.begin(), layout.bars.end(),
                                     [](const svg::Bar& b) { return b.kind == svg::BarKind::Taken; });
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(std::none_of(layout.lanes.begin(), layout.lanes.end(),
                             [](const svg::Lane& l) { return l.name.text == "paleczki"; }));
    const auto release = std::find_if(layout.marks.begin(), layout.marks.end(),
                                      [](const svg::Mark& m) { return m.kind == "release"; });
    ASSERT_NE(release, layout.marks.end());
    EXPECT_NE(release->label.text.find("P3 zabrana (" + debtor.name + ")"), std::string::npos)
        << release->label.text;
}

// Names are escaped and made valid UTF-8 in the document.
TEST(SvgLayout, WritesNamesAsValidXmlText) {
    Table t;
    t.Take({CopyA, CopyA + 1, "<b>&\"\xff\xe2\x80\xae", "x", true, false}, 1);
    const std::string svg = inspector::FormatSvg(t.Read(), t.history);
    EXPECT_NE(svg.find("&lt;b&gt;&amp;&quot;\xef\xbf\xbd"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("\xff"), std::string::npos);
    EXPECT_EQ(svg.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
}

// Sets XDG_RUNTIME_DIR, or unsets it (null). The tests change it while no other thread of theirs runs.
// What the text reading says of a damaged chopstick, the picture says too, and never "not in use".
TEST(SvgLayout, NamesADamagedChopstickWithItsReason) {
    Table t;
    const inspector::Damage damage{kernel::objects::Reason::NotASemaphore};
    t.Spoil(3, damage);
    const svg::Layout layout = svg::Lay(t.Read(), t.history);
    const auto box = std::find_if(layout.chopsticks.begin(), layout.chopsticks.end(),
                                  [](const svg::ChopstickBox& c) { return c.number == 3; });
    ASSERT_NE(box, layout.chopsticks.end());
    EXPECT_EQ(box->state.text, "uszkodzona");
    const std::string reason = "Paleczka3: nie da się jej odczytać: " + inspector::DamageReason(damage);
    const auto labels = layout.Labels();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const svg::Label* l) {
        return l->text == reason;
    })) << reason;
    for (const svg::Label* l : labels)
        EXPECT_NE(l->text, "Zakleszczenia nie ma.");
}

void SetRuntimeDirectory(const char* runtime) {
    if (runtime != nullptr)
        setenv("XDG_RUNTIME_DIR", runtime, 1); // NOLINT(concurrency-mt-unsafe)
    else
        unsetenv("XDG_RUNTIME_DIR"); // NOLINT(concurrency-mt-unsafe)
}

// The footer names the chopsticks' folder; in its default place by the variable, not by this machine's
// path, so that a picture for a class or a README shows no folder of the machine that drew it.
TEST(SvgLayout, NamesTheDefaultFolderByTheRuntimeVariable) {
    struct Case {
        const char* runtime; // XDG_RUNTIME_DIR, or unset
        std::string directory, footer;
    };
    const std::vector<Case> cases = {
        {"/run/user/1000", "/run/user/1000/kernel-semaphores",
         "Pałeczki: $XDG_RUNTIME_DIR/kernel-semaphores"},
        {"/tmp/filozofowie", "/tmp/filozofowie/kernel-semaphores",
         "Pałeczki: $XDG_RUNTIME_DIR/kernel-semaphores"},
        // Without the variable the program falls back to a place of the user's own: named as it is.
        {nullptr, "/run/user/1000/kernel-semaphores", "Pałeczki: /run/user/1000/kernel-semaphores"},
        {"/run/user/10", "/run/user/1000/kernel-semaphores", "Pałeczki: /run/user/1000/kernel-semaphores"},
        {"/run/user/1000", "/tmp/inny/kernel-semaphores", "Pałeczki: /tmp/inny/kernel-semaphores"},
    };
    // The variable as it was, back when the test ends, also when it fails.
    struct Restore {
        std::optional<std::string> saved;
        ~Restore() { SetRuntimeDirectory(saved ? saved->c_str() : nullptr); }
    } restore;
    if (const char* before = std::getenv("XDG_RUNTIME_DIR"))
        restore.saved = before;
    for (const Case& c : cases) {
        SetRuntimeDirectory(c.runtime);
        Table t;
        t.reading.directory = c.directory;
        t.Take(Philosopher(CopyA, 1), 5);
        const svg::Layout layout = svg::Lay(t.Read(), t.history);
        ASSERT_FALSE(layout.legend.empty());
        EXPECT_EQ(layout.legend.back().text, c.footer) << (c.runtime != nullptr ? c.runtime : "(unset)");
    }
}

} // namespace
