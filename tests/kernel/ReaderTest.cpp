// The one reader of a semaphore's file from outside, against files that are damaged, crafted, cut,
// half-written or being set up: it says what it cannot trust, leaves out what is not whole, and never
// faults.
#include "kernel/Reader.h"
#include "KernelTestSupport.h"
#include "kernel/History.h"
#include "kernel/Page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <vector>

namespace kernel_test {
namespace {

using kernel::objects::EventKind;
using kernel::objects::Reason;
namespace page = kernel::page;

// A semaphore with a few events (take, release, take, release), its handle kept; its file is then
// changed in place by the case.
class ReaderTest : public KernelTest {
public:
    // Count 1 and maximum 1; each pass takes and releases, so the file holds four events, numbered
    // 0 to 3.
    void SetUp() override {
        KernelTest::SetUp();
        name = Name("page");
        semaphore.reset(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
        ASSERT_TRUE(semaphore);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
            ASSERT_TRUE(ReleaseSemaphore(semaphore.get(), 1, nullptr));
        }
        // A separate read-write descriptor lets the cases rewrite bytes in place while the handle
        // keeps the semaphore and its file alive.
        file = open(FileOf(name).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(file, 0);
    }
    void TearDown() override {
        // The raw descriptor is closed, then the handle is dropped, then the base fixture tears
        // down.
        if (file >= 0)
            close(file);
        semaphore.reset();
        KernelTest::TearDown();
    }

    // Writes the raw bytes of `value` at `offset`. A failed ASSERT returns only from this
    // function, which is why the caller checks HasFatalFailure afterwards.
    template <class Field> void Write(std::size_t offset, Field value) {
        ASSERT_EQ(pwrite(file, &value, sizeof value, static_cast<off_t>(offset)),
                  static_cast<ssize_t>(sizeof value));
    }
    // Reads one 8-byte word of event `number`'s slot; on a short read, a nonfatal failure is
    // recorded and 0 is returned.
    std::uint64_t Slot(std::uint32_t number, std::size_t field) {
        std::uint64_t value = 0;
        EXPECT_EQ(pread(file, &value, sizeof value, static_cast<off_t>(page::SlotOffset(number) + field)), 8);
        return value;
    }
    // Changes one word of event `number` and writes a check that fits, as a writer would have.
    void Craft(std::uint32_t number, std::size_t field, std::uint64_t value) {
        // The new word is written before the others are read back, so the check is computed over
        // what the file now holds, name as two 8-byte words.
        Write(page::SlotOffset(number) + field, value);
        using S = page::EventSlot;
        const auto get = [&](std::size_t f) { return Slot(number, f); };
        Write(page::SlotOffset(number) + offsetof(S, check),
              page::Check(get(offsetof(S, sequence)), get(offsetof(S, identity)), get(offsetof(S, time)),
                          get(offsetof(S, name)), get(offsetof(S, name) + 8), get(offsetof(S, detail)),
                          get(offsetof(S, order))));
    }

    std::string name;
    UniqueHandle semaphore;
    int file = -1;
};

// One hour in nanoseconds: 3600 × 10^9 = 3.6 × 10^12.
constexpr std::int64_t Hour = 3600LL * 1000000000;

// One way of damaging the healthy page and what the reader must then report.
struct Case {
    const char* label;
    std::function<void(ReaderTest&)> damage;
    Reason reason;                   // of the whole file
    std::vector<std::uint32_t> kept; // the events still told, by number (the healthy page has 0-3)
};
// Lets gtest name a case by its label.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

using S = page::EventSlot;
using State = page::SharedState;

// The cases up to SetUpInTheFuture spoil the whole file, so a reason is given and no event is
// kept. The rest spoil one event while keeping a valid check (Craft) or breaking it (raw Write);
// the reason stays None and only that event is left out.
const Case Cases[] = {
    {"Healthy", [](ReaderTest&) {}, Reason::None, {0, 1, 2, 3}},
    {"CutToZero", [](ReaderTest& t) { ASSERT_EQ(ftruncate(t.file, 0), 0); }, Reason::Damaged, {}},
    {"CutInHalf",
     [](ReaderTest& t) { ASSERT_EQ(ftruncate(t.file, page::Size / 2), 0); },
     Reason::Damaged,
     {}},
    {"OtherBytes",
     [](ReaderTest& t) {
         // A fixed byte pattern of page size written over the whole file, leaving no semaphore
         // header in it.
         std::vector<unsigned char> noise(page::Size);
         for (std::size_t i = 0; i < noise.size(); ++i)
             noise[i] = static_cast<unsigned char>(i * 131 + 7);
         ASSERT_EQ(pwrite(t.file, noise.data(), noise.size(), 0), static_cast<ssize_t>(noise.size()));
     },
     Reason::NotASemaphore,
     {}},
    {"CountAboveMaximum",
     [](ReaderTest& t) { t.Write(offsetof(State, count), std::uint32_t{5}); },
     Reason::Damaged,
     {}},
    {"NegativeMaximum",
     [](ReaderTest& t) { t.Write(offsetof(State, maximum), std::int32_t{-1}); },
     Reason::Damaged,
     {}},
    {"SleepersBeyondAnyThread",
     [](ReaderTest& t) { t.Write(offsetof(State, sleepers), std::uint32_t{~0u}); },
     Reason::Damaged,
     {}},
    {"TakerBeyondAnyPid",
     [](ReaderTest& t) { t.Write(offsetof(State, lastTaker), page::Identity(0x7fffffff, 5)); },
     Reason::Damaged,
     {}},
    {"DebtorWithoutThread",
     [](ReaderTest& t) { t.Write(offsetof(State, debtor), page::Identity(42, 0)); },
     Reason::Damaged,
     {}},
    {"SetUpInTheFuture",
     [](ReaderTest& t) {
         // Puts the page's set-up far past any clock reading the reader could take.
         t.Write(page::RingOffset + offsetof(page::RingHeader, anchorMonotonic),
                 static_cast<std::uint64_t>(INT64_MAX / 4));
     },
     Reason::Damaged,
     {}},
    {"EventBeforeTheSetUp",
     [](ReaderTest& t) { t.Craft(1, offsetof(S, time), t.Slot(1, offsetof(S, time)) - Hour); },
     Reason::None,
     {0, 2, 3}},
    {"EventInTheFuture",
     [](ReaderTest& t) { t.Craft(2, offsetof(S, time), t.Slot(2, offsetof(S, time)) + 100 * Hour); },
     Reason::None,
     {0, 1, 3}},
    {"EventOfUnknownKind",
     [](ReaderTest& t) { t.Craft(0, offsetof(S, detail), 99); },
     Reason::None,
     {1, 2, 3}},
    {"EventOfNoThread", [](ReaderTest& t) { t.Craft(3, offsetof(S, identity), 0); }, Reason::None, {0, 1, 2}},
    {"ReleaseOfMoreThanTheMaximum",
     [](ReaderTest& t) { t.Craft(1, offsetof(S, detail), page::Detail(EventKind::Release, 7)); },
     Reason::None,
     {0, 2, 3}},
    {"NameWithoutItsEnd",
     [](ReaderTest& t) {
         // Both name words are filled with non-zero bytes, so the 16 name bytes hold no
         // terminator.
         t.Craft(0, offsetof(S, name), 0x4141414141414141u);
         t.Craft(0, offsetof(S, name) + 8, 0x4141414141414141u);
     },
     Reason::None,
     {1, 2, 3}},
    {"TornEvent",
     [](ReaderTest& t) { t.Write(page::SlotOffset(2) + offsetof(S, time), std::uint64_t{12345}); },
     Reason::None,
     {0, 1, 3}},
    {"HalfWrittenEvent",
     [](ReaderTest& t) { t.Write(page::SlotOffset(3) + offsetof(S, sequence), std::uint64_t{3 * 2 + 1}); },
     Reason::None,
     {0, 1, 2}},
};

class DamagedFile : public ReaderTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DamagedFile, IsToldAsThatFilesProblemAndNoEventThatIsNotWholeAndPlausible) {
    GetParam().damage(*this);
    // An ASSERT inside `damage` returns only from the lambda, so the test has to stop here itself.
    if (HasFatalFailure())
        return;
    const auto read = kernel::objects::ReadSemaphoreFile(objects, name, true);
    EXPECT_TRUE(read.exists);
    EXPECT_EQ(read.problem.reason, GetParam().reason) << kernel::objects::PolishProblem(read.problem);
    // No damaged file may be taken for one that is being set up or closed.
    EXPECT_FALSE(read.view.passing);
    std::vector<std::uint32_t> kept;
    for (const auto& event : read.events)
        kept.push_back(event.number);
    EXPECT_EQ(kept, GetParam().kept);
    // Path and wording are checked only when the whole file was judged; per-event damage leaves no
    // file problem.
    if (GetParam().reason != Reason::None) {
        EXPECT_EQ(read.problem.path, FileOf(name));
        EXPECT_FALSE(kernel::objects::PolishProblem(read.problem).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, DamagedFile, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A name that the thread set is given as its bytes, whatever they are: saying them safely is the caller's.
TEST_F(ReaderTest, GivesAThreadNameAsItsOwnBytes) {
    // The literal is shorter than 16 bytes, so the array's tail is zero and the name ends inside
    // its two words; memcpy splits it into those words.
    const char bytes[16] = "a\x1b[31m\xff\xe2\x80\xaez";
    std::uint64_t words[2];
    std::memcpy(words, bytes, sizeof words);
    Craft(1, offsetof(S, name), words[0]);
    Craft(1, offsetof(S, name) + 8, words[1]);
    const auto read = kernel::objects::ReadSemaphoreFile(objects, name, true);
    ASSERT_EQ(read.events.size(), 4u);
    // std::string(bytes) stops at the first zero, i.e. the whole name, given back byte for byte.
    EXPECT_EQ(read.events[1].thread, std::string(bytes));
}

// Every reading tells an event at the same moment, by its own page's set-up.
TEST_F(ReaderTest, TellsAnEventAtTheSameMomentInEveryReadingByItsOwnPage) {
    const auto first = kernel::objects::ReadSemaphoreFile(objects, name, true);
    ASSERT_EQ(first.events.size(), 4u);
    const std::size_t anchor = page::RingOffset + offsetof(page::RingHeader, anchorRealtime);
    std::uint64_t realtime = 0;
    ASSERT_EQ(pread(file, &realtime, sizeof realtime, anchor), 8);
    // Only the page's real-time anchor moves; monotonic times must stay the same and real times
    // must move by exactly Hour, showing they are derived from the page's own anchor on each read.
    Write(anchor, realtime + Hour);
    const auto second = kernel::objects::ReadSemaphoreFile(objects, name, true);
    ASSERT_EQ(second.events.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(second.events[i].monotonic, first.events[i].monotonic);
        EXPECT_EQ(second.events[i].realtime, first.events[i].realtime + Hour);
    }
}

// One state of a file that another process is still setting up or closing.
struct Passing {
    const char* label;
    bool content; // the page's content is there already
    long byte;    // the lock held by the process that sets it up or closes it
};
void PrintTo(const Passing& c, std::ostream* os) {
    *os << c.label;
}

class PassingFile : public KernelTest, public ::testing::WithParamInterface<Passing> {};

// A semaphore being created or closed by another process is a passing state in every mode: no problem,
// read again; its history, once there, is read.
TEST_P(PassingFile, IsReadAgainNotRefused) {
    const std::string name = Name("passing");
    const std::string path = FileOf(name);
    {
        // Creating and closing the semaphore leaves its directory but removes its file, so the
        // O_EXCL open below can make the file anew.
        UniqueHandle made(CreateSemaphoreA(nullptr, 1, 1, name.c_str())); // makes the directory
        ASSERT_TRUE(made);
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0600), 0);
    if (!GetParam().content) {
        // When the set-up byte is held, the file is left empty; otherwise it is page::Size bytes
        // of zeros with no content yet.
        ASSERT_EQ(ftruncate(fd, GetParam().byte == page::SetUpByte ? 0 : page::Size), 0);
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = GetParam().byte;
    lock.l_len = 1;
    // An open-file-description lock belongs to this descriptor, so the reader's own opening of the
    // file sees it as held by someone else, even in the same process.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    const auto read = kernel::objects::ReadSemaphoreFile(objects, name, true, false);
    EXPECT_EQ(read.problem.reason, Reason::None) << kernel::objects::PolishProblem(read.problem);
    EXPECT_TRUE(read.view.passing);
    std::string error;
    // Reading the history must give a value with no error text while the file is only passing.
    const auto history = kernel::objects::ReadHistory(objects, name, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(history.has_value());
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(States, PassingFile,
                         ::testing::Values(Passing{"CreatedWithoutSpaceYet", false, page::SetUpByte},
                                           Passing{"CreatedWithoutContentYet", false, page::LifetimeByte}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(KernelTest, AnAbsentFileIsNoProblem) {
    const auto read = kernel::objects::ReadSemaphoreFile(objects, Name("absent"), true);
    EXPECT_FALSE(read.exists);
    EXPECT_EQ(read.problem.reason, Reason::None);
}

// Another process cuts the file and puts it back, again and again, while this one reads it: every
// reading is the page, or that file's problem, or a passing state; never a fault.
TEST_F(ReaderTest, AFileCutAndRestoredMeanwhileNeverFaultsTheReader) {
    // A copy of the healthy page that the cutter keeps writing back.
    std::vector<unsigned char> whole(page::Size);
    ASSERT_EQ(pread(file, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
    int ready[2];
    // The child writes one byte once it is running, so the readings below really overlap its
    // cutting.
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t cutter = fork();
    if (cutter == 0) {
        // The looping child is killed if the test process dies first.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char go = 'g';
        (void)!write(ready[1], &go, 1);
        // Each round shows the file empty, then a third written, then whole, so the reader meets
        // every stage.
        for (;;) {
            (void)!ftruncate(file, 0);
            (void)!pwrite(file, whole.data(), whole.size() / 3, 0);
            (void)!pwrite(file, whole.data(), whole.size(), 0);
        }
    }
    ASSERT_GT(cutter, 0);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    std::map<Reason, int> seen;
    int wholeReadings = 0;
    for (int i = 0; i < 300; ++i) {
        const auto read = kernel::objects::ReadSemaphoreFile(objects, name, true, false);
        ++seen[read.problem.reason];
        // Only readings that found a whole page with no problem are checked for event numbers from
        // the healthy page (0 to 3).
        if (read.problem.reason == Reason::None && !read.view.passing) {
            ++wholeReadings;
            for (const auto& event : read.events)
                EXPECT_LT(event.number, 4u);
        }
        std::string error;
        (void)kernel::objects::ReadHistory(objects, name, error);
    }
    kill(cutter, SIGKILL);
    int status = 0;
    waitpid(cutter, &status, 0);
    // The page is made whole again after the cutter is gone, so teardown closes a sound semaphore.
    ASSERT_EQ(pwrite(file, whole.data(), whole.size(), 0), static_cast<ssize_t>(whole.size()));
    close(ready[0]);
    close(ready[1]);
    // Any reason other than None, Damaged or NotASemaphore means the cutting was taken for some
    // other fault.
    for (const auto& [reason, times] : seen) {
        EXPECT_TRUE(reason == Reason::None || reason == Reason::Damaged || reason == Reason::NotASemaphore)
            << static_cast<int>(reason) << " " << times;
    }
    // The count of whole readings goes into the test report as the property "whole".
    RecordProperty("whole", wholeReadings);
}

// Crafted events whose times contradict what happened: the order follows what happened.
struct Ordered {
    const char* label;
    // Per list, its events by number: thread (pid * 100 + tid), the thread's own order, time.
    std::vector<std::vector<std::tuple<int, std::uint64_t, std::int64_t>>> lists;
    // Each event's place in the merged order, as (list, index).
    std::vector<std::pair<std::size_t, std::size_t>> expected;
};
void PrintTo(const Ordered& c, std::ostream* os) {
    *os << c.label;
}

class CausalOrderTest : public ::testing::TestWithParam<Ordered> {};

TEST_P(CausalOrderTest, FollowsEachChopsticksAndEachThreadsOrderThenTheTime) {
    std::vector<std::vector<kernel::objects::Event>> lists;
    for (const auto& list : GetParam().lists) {
        lists.emplace_back();
        for (const auto& [thread, order, time] : list) {
            kernel::objects::Event event;
            // Numbered by position within its list; a thread value of 201 gives pid 2 and tid 1.
            event.number = static_cast<std::uint32_t>(lists.back().size());
            event.pid = thread / 100;
            event.tid = thread % 100;
            event.order = order;
            event.monotonic = time;
            lists.back().push_back(event);
        }
    }
    std::vector<const std::vector<kernel::objects::Event>*> pointers;
    for (const auto& list : lists)
        pointers.push_back(&list);
    std::vector<std::pair<std::size_t, std::size_t>> order;
    // The last time given out; each later one must be no smaller and must not be earlier than the
    // event's own time.
    std::int64_t told = 0;
    for (const auto& at : kernel::objects::CausalOrder(pointers)) {
        order.emplace_back(at.list, at.index);
        EXPECT_GE(at.monotonic, told) << "a time told runs backwards";
        EXPECT_GE(at.monotonic, (*pointers[at.list])[at.index].monotonic) << "told earlier than it was read";
        told = at.monotonic;
    }
    EXPECT_EQ(order, GetParam().expected);
}

// In the first case, thread 201's order 2 (time 140) comes after its order 1 (150), which itself
// follows A's release at 200 in the same list. In the third case, at the tie at 200 list 0 goes
// before list 1. In the fourth, each list keeps its own sequence, even against the thread order.
INSTANTIATE_TEST_SUITE_P(
    Events, CausalOrderTest,
    ::testing::Values(
        // A releases (time 200), B's wait ends with the take (150), then B takes the other one (140).
        Ordered{"TakeAfterTheReleaseItWaitedForAcrossProcesses",
                {{{101, 5, 200}, {201, 1, 150}}, {{201, 2, 140}}},
                {{0, 0}, {0, 1}, {1, 0}}},
        Ordered{"AThreadsOwnOrderAcrossChopsticks", {{{101, 2, 50}}, {{101, 1, 100}}}, {{1, 0}, {0, 0}}},
        Ordered{"UnrelatedEventsByTimeThenChopstick",
                {{{101, 1, 200}, {101, 2, 300}}, {{201, 1, 100}, {301, 1, 200}}},
                {{1, 0}, {0, 0}, {1, 1}, {0, 1}}},
        Ordered{"OrdersThatContradictEachOtherStillEnd", {{{101, 2, 10}, {101, 1, 20}}}, {{0, 0}, {0, 1}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Two processes: one holds X and releases it while the other's thread, which took Y, waits for X. In the
// history that the reader merges, the take never comes before the release it waited for, and each
// thread's events keep their order, whatever the clocks say.
TEST_F(KernelTest, HistoryOfTwoProcessesIsInCausalOrder) {
    const std::string x = Name("causal-x");
    const std::string y = Name("causal-y");
    UniqueHandle holdX(CreateSemaphoreA(nullptr, 1, 1, x.c_str()));
    UniqueHandle keepY(CreateSemaphoreA(nullptr, 1, 1, y.c_str()));
    ASSERT_TRUE(holdX && keepY);
    // X is taken before the fork, so the child's wait on X has to sleep.
    ASSERT_EQ(WaitForSingleObject(holdX.get(), 0), WAIT_OBJECT_0);
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        HANDLE cx = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, x.c_str());
        HANDLE cy = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, y.c_str());
        const bool ok = cx != nullptr && cy != nullptr &&
                        WaitForSingleObject(cy, PatienceMs) == WAIT_OBJECT_0 &&
                        WaitForSingleObject(cx, PatienceMs) == WAIT_OBJECT_0 &&
                        ReleaseSemaphore(cx, 1, nullptr) && ReleaseSemaphore(cy, 1, nullptr);
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // The release comes only once the child sleeps on X, so a wait-begun event is recorded before
    // it.
    ASSERT_EQ(kernel::testing::WaitForSleepers(holdX.get(), 1, PatienceMs), 1);
    ASSERT_TRUE(ReleaseSemaphore(holdX.get(), 1, nullptr));
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);

    const auto readX = kernel::objects::ReadSemaphoreFile(objects, x, true);
    const auto readY = kernel::objects::ReadSemaphoreFile(objects, y, true);
    ASSERT_EQ(readX.events.size(), 5u); // take, wait begun, release, take after wait, release
    ASSERT_EQ(readY.events.size(), 2u);
    const std::vector<const std::vector<kernel::objects::Event>*> lists{&readX.events, &readY.events};
    std::vector<const kernel::objects::Event*> merged;
    for (const auto& at : kernel::objects::CausalOrder(lists))
        merged.push_back(&(*lists[at.list])[at.index]);
    ASSERT_EQ(merged.size(), 7u);
    // A thread's first order must be above 0, and each later one above the one before.
    std::map<std::pair<pid_t, pid_t>, std::uint64_t> lastOfThread;
    std::vector<std::string> told;
    for (const auto* event : merged) {
        const auto last = lastOfThread.try_emplace({event->pid, event->tid}, 0).first;
        EXPECT_LT(last->second, event->order) << "a thread's events out of its order";
        last->second = event->order;
        // An event's list is found by testing whether its pointer falls inside X's array.
        told.push_back(
            (event->pid == child ? "child " : "parent ") + std::to_string(static_cast<int>(event->kind)) +
            (event >= readX.events.data() && event < readX.events.data() + readX.events.size() ? " x"
                                                                                               : " y"));
    }
    // The expected sequence is the parent's take of X, the child's take of Y, the child's wait on
    // X, the parent's release, the child's take after the wait, then the child's two releases.
    const std::vector<std::string> expected = {"parent 1 x", "child 1 y", "child 4 x", "parent 3 x",
                                               "child 2 x",  "child 3 x", "child 3 y"};
    EXPECT_EQ(told, expected);
}

} // namespace
} // namespace kernel_test
