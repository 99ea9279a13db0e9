// The semaphores' history as a reader from outside sees it: every take, release and wait, by its own
// author, whole, in order, also while many threads write it at once.
#include "kernel/History.h"
#include "KernelTestSupport.h"
#include "kernel/Stop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <vector>

namespace kernel::objects {
// gtest calls this to print an EventKind in failure messages. The table is indexed by the
// enumerator's numeric value, so its order must follow EventKind's declaration. Any value past the
// table's end prints "?".
void PrintTo(EventKind kind, std::ostream* os) {
    static const char* const names[] = {"?",         "Take",         "TakeAfterWait", "Release",
                                        "WaitBegun", "WaitTimedOut", "WaitEnded",     "TakenAway",
                                        "Rollback",  "GiveBack"};
    const auto at = static_cast<std::size_t>(kind);
    *os << (at < std::size(names) ? names[at] : "?");
}
} // namespace kernel::objects

namespace kernel_test {
namespace {

using kernel::objects::EventKind;

class HistoryTest : public KernelTest {
protected:
    // Reads the history from the test's own object directory. A failed read is only a non-fatal
    // expectation carrying the error text, and an empty History comes back, so the caller's own
    // checks then fail on it.
    kernel::objects::History Read(const std::string& name) {
        std::string error;
        auto history = kernel::objects::ReadHistory(objects, name, error);
        EXPECT_TRUE(history) << error;
        return history.value_or(kernel::objects::History{});
    }
    // Keeps the kinds in recorded order, so one EXPECT_EQ can compare a whole sequence of events.
    static std::vector<EventKind> Kinds(const kernel::objects::History& history) {
        std::vector<EventKind> kinds;
        for (const auto& event : history.events)
            kinds.push_back(event.kind);
        return kinds;
    }
};

// Shared between the test and the thread running WaitAsNamed. tid is atomic because the test reads
// it while that thread may still be storing it, and it stays 0 until the thread has started.
struct Waiter {
    HANDLE semaphore;
    DWORD milliseconds;
    DWORD result = 0;
    std::atomic<pid_t> tid{0};
};

// Names the thread and stores its tid before waiting, so every event this wait writes carries that
// name and the test can match the events by tid.
DWORD WaitAsNamed(void* parameter) {
    auto* waiter = static_cast<Waiter*>(parameter);
    kernel::NameCurrentThread("Czekający");
    waiter->tid.store(gettid());
    waiter->result = WaitForSingleObject(waiter->semaphore, waiter->milliseconds);
    return 0;
}

// Traced with count 1 and maximum 1: the main thread takes (#0, Take), the waiter finds 0 (#1,
// WaitBegun), the main thread releases (#2, Release), and the waiter wakes holding it (#3,
// TakeAfterWait).
TEST_F(HistoryTest, KeepsEachEventWithItsAuthorInOrder) {
    const std::string name = Name("history");
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    ASSERT_TRUE(semaphore);
    kernel::NameCurrentThread("Główny");
    ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
    Waiter waiter{semaphore.get(), INFINITE};
    UniqueHandle thread(CreateThread(nullptr, 0, WaitAsNamed, &waiter, 0, nullptr));
    ASSERT_TRUE(thread);
    // Without waiting for the sleeper, the release could land before the waiter begins its wait.
    // The waiter would then take directly, and the expected sequence would not hold.
    ASSERT_EQ(kernel::testing::WaitForSleepers(semaphore.get(), 1, PatienceMs), 1);
    ASSERT_TRUE(ReleaseSemaphore(semaphore.get(), 1, nullptr));
    ASSERT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);

    const auto history = Read(name);
    EXPECT_TRUE(history.inUse);
    // recorded counts every event ever written. It equals events.size() here only because four
    // events never fill the ring.
    EXPECT_EQ(history.recorded, 4u);
    EXPECT_EQ(Kinds(history), (std::vector<EventKind>{EventKind::Take, EventKind::WaitBegun,
                                                      EventKind::Release, EventKind::TakeAfterWait}));
    ASSERT_EQ(history.events.size(), 4u);
    const pid_t self = gettid();
    const pid_t tid = waiter.tid.load();
    const std::vector<std::pair<pid_t, std::string>> authors = {
        {self, "Główny"}, {tid, "Czekający"}, {self, "Główny"}, {tid, "Czekający"}};
    for (std::size_t i = 0; i < authors.size(); ++i) {
        const auto& event = history.events[i];
        // Numbers start at 0 on a fresh object and rise by one for each event, with none skipped.
        EXPECT_EQ(event.number, i);
        EXPECT_EQ(event.pid, getpid());
        EXPECT_EQ(event.tid, authors[i].first) << i;
        EXPECT_EQ(event.thread, authors[i].second) << i;
        if (i > 0) {
            // Timestamps never go backwards along the numbering.
            EXPECT_LE(history.events[i - 1].monotonic, event.monotonic) << i;
        }
    }
    // The timestamps are CLOCK_MONOTONIC nanoseconds. The last one may not be later than now, and
    // the first must fall within the last 60 seconds, which catches a wrong clock or a wrong unit.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nowNs = now.tv_sec * 1000000000LL + now.tv_nsec;
    EXPECT_LE(history.events.back().monotonic, nowNs);
    EXPECT_GT(history.events.front().monotonic, nowNs - 60 * 1000000000LL);
}

// One way a wait can end. expected is the kind that must follow WaitBegun.
struct WaitEnd {
    std::string name;
    bool terminate; // end the thread while it waits, else let its time run out
    EventKind expected;
};
// Prints only the case name in gtest output.
void PrintTo(const WaitEnd& c, std::ostream* os) {
    *os << c.name;
}

class WaitEndTest : public HistoryTest, public ::testing::WithParamInterface<WaitEnd> {};

// The count starts at 0, so the wait always begins. With a 1 ms limit it times out (WaitTimedOut).
// With INFINITE it is ended by TerminateThread (WaitEnded). Either way exactly two events are
// written, both by the waiter.
TEST_P(WaitEndTest, RecordsHowTheWaitEnded) {
    const WaitEnd& c = GetParam();
    const std::string name = Name("wait-end");
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, name.c_str()));
    ASSERT_TRUE(semaphore);
    Waiter waiter{semaphore.get(), c.terminate ? INFINITE : 1u};
    UniqueHandle thread(CreateThread(nullptr, 0, WaitAsNamed, &waiter, 0, nullptr));
    ASSERT_TRUE(thread);
    if (c.terminate) {
        // The thread is terminated only once it sleeps, so WaitBegun is already recorded before it
        // is ended.
        ASSERT_EQ(kernel::testing::WaitForSleepers(semaphore.get(), 1, PatienceMs), 1);
        ASSERT_TRUE(TerminateThread(thread.get(), 0));
    }
    // The history is read only after the thread has gone, so the event that ends its wait has been
    // written.
    ASSERT_EQ(WaitForSingleObject(thread.get(), PatienceMs), WAIT_OBJECT_0);
    const auto history = Read(name);
    EXPECT_EQ(Kinds(history), (std::vector<EventKind>{EventKind::WaitBegun, c.expected}));
    for (const auto& event : history.events)
        EXPECT_EQ(event.thread, "Czekający");
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitEndTest,
                         ::testing::Values(WaitEnd{"TimedOut", false, EventKind::WaitTimedOut},
                                           WaitEnd{"ThreadEnded", true, EventKind::WaitEnded}),
                         [](const auto& info) { return info.param.name; });

// Round i writes Take as event 2i and Release as 2i+1, so 2000 events in all. The ring keeps only
// the newest: if it held 64, numbers 1936..1999 would remain, and even numbers would be takes.
TEST_F(HistoryTest, KeepsTheLatestEventsWhenTheRingIsFull) {
    const std::string name = Name("full");
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    ASSERT_TRUE(semaphore);
    constexpr std::uint32_t Rounds = 1000;
    for (std::uint32_t i = 0; i < Rounds; ++i) {
        ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
        ASSERT_TRUE(ReleaseSemaphore(semaphore.get(), 1, nullptr));
    }
    const auto history = Read(name);
    EXPECT_EQ(history.recorded, 2 * Rounds);
    ASSERT_FALSE(history.events.empty());
    EXPECT_GE(history.events.size(), 32u);
    for (std::size_t i = 0; i < history.events.size(); ++i) {
        const auto& event = history.events[i];
        EXPECT_EQ(event.number, std::size_t{2} * Rounds - history.events.size() + i);
        EXPECT_EQ(event.kind, event.number % 2 == 0 ? EventKind::Take : EventKind::Release) << event.number;
    }
}

// Writers on many threads at once, each thread with its own name: every event carries its own author's
// name and id, and the count of events only grows.
TEST_F(HistoryTest, EachEventCarriesItsOwnAuthorWhileManyWrite) {
    // The count equals the number of writers, so no take ever waits and only Take and Release
    // appear. Each name embeds the writer's own tid, so a name that differs from "pisarz " plus
    // the event's tid reveals an event mixing two writers.
    const std::string name = Name("torn");
    constexpr int Writers = 4;
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, Writers, Writers, name.c_str()));
    ASSERT_TRUE(semaphore);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w)
        threads.emplace_back([&, w] {
            kernel::NameCurrentThread(("pisarz " + std::to_string(gettid())).c_str());
            (void)w;
            while (!stop.load(std::memory_order_relaxed)) {
                WaitForSingleObject(semaphore.get(), INFINITE);
                ReleaseSemaphore(semaphore.get(), 1, nullptr);
            }
        });
    std::size_t seen = 0;
    std::uint32_t previous = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Reads for at least 500 ms and until 1000 events have been seen. The same event counts again
    // in each read that still holds it.
    while (std::chrono::steady_clock::now() < until || seen < 1000) {
        const auto history = Read(name);
        // recorded may only grow between reads, even while writers race.
        EXPECT_GE(history.recorded, previous);
        previous = history.recorded;
        for (const auto& event : history.events) {
            ++seen;
            ASSERT_EQ(event.pid, getpid());
            ASSERT_EQ(event.thread, "pisarz " + std::to_string(event.tid));
            ASSERT_TRUE(event.kind == EventKind::Take || event.kind == EventKind::Release);
        }
        // Bounds the loop once the Patience allowance beyond the 500 ms has passed, even if fewer
        // than 1000 events were seen.
        if (std::chrono::steady_clock::now() > until + Patience)
            break;
    }
    // Writers never block, since the count never runs out, so each one sees the flag and the joins
    // return.
    stop.store(true);
    for (auto& thread : threads)
        thread.join();
    EXPECT_GE(seen, 1000u);
}

// A take after a wait ends a wait that found no count: a release is always numbered between the wait's
// beginning and the take, also when the release comes while the waiter is only about to wait.
TEST_F(HistoryTest, ATakeAfterAWaitFollowsAReleaseNumberedAfterItsWaitBegan) {
    // Three threads each take and release three times on a count of 1. Fresh semaphores are made
    // until 100 takes after a wait are checked, or up to 1000 attempts.
    constexpr int Takers = 3;
    constexpr int Rounds = 3;
    std::size_t checked = 0;
    for (int attempt = 0; attempt < 1000 && checked < 100; ++attempt) {
        const std::string name = Name("order" + std::to_string(attempt));
        UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
        ASSERT_TRUE(semaphore);
        std::vector<std::thread> threads;
        for (int t = 0; t < Takers; ++t)
            threads.emplace_back([&] {
                for (int r = 0; r < Rounds; ++r) {
                    WaitForSingleObject(semaphore.get(), INFINITE);
                    ReleaseSemaphore(semaphore.get(), 1, nullptr);
                }
            });
        for (auto& thread : threads)
            thread.join();
        const auto history = Read(name);
        // The check below walks every event from the first, so the ring must not have dropped any.
        ASSERT_EQ(history.recorded, history.events.size());
        // waitBegun keeps each thread's latest WaitBegun number, and lastRelease the latest
        // Release. For example, WaitBegun #4, Release #5, TakeAfterWait #6 passes, while Release
        // #3, WaitBegun #4, TakeAfterWait #5 fails.
        std::map<pid_t, std::uint32_t> waitBegun;
        std::optional<std::uint32_t> lastRelease;
        for (const auto& event : history.events) {
            if (event.kind == EventKind::WaitBegun) {
                waitBegun[event.tid] = event.number;
            } else if (event.kind == EventKind::Release) {
                lastRelease = event.number;
            } else if (event.kind == EventKind::TakeAfterWait) {
                ASSERT_TRUE(waitBegun.contains(event.tid)) << event.number;
                ASSERT_TRUE(lastRelease && *lastRelease > waitBegun[event.tid])
                    << "take #" << event.number << " after a wait begun at #" << waitBegun[event.tid]
                    << ", the last release #" << lastRelease.value_or(0);
                ++checked;
            }
        }
    }
    // A run may have no thread that waits at all, so only at least one check is required over all
    // attempts.
    EXPECT_GE(checked, 1u);
}

// The watch covers the semaphore and a name with no object. Wait returns true for a new event and
// false on timeout or when woken through own.
TEST_F(HistoryTest, WatchWakesOnTheNextEventAndOnItsOwnWord) {
    const std::string name = Name("watch");
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    ASSERT_TRUE(semaphore);
    kernel::objects::EventWatch watch(objects, {name, Name("absent")});
    std::atomic<std::uint32_t> own{0};
    // With a zero timeout and no event since the watch began, it returns false at once.
    EXPECT_FALSE(watch.Wait(own, 0, 0));
    std::thread taker([&] { WaitForSingleObject(semaphore.get(), INFINITE); });
    // The taker's Take is the next event and wakes the watch.
    EXPECT_TRUE(watch.Wait(own, 0, static_cast<int>(PatienceMs)));
    taker.join();
    // Changing own from the 0 passed to Wait and waking it ends the wait with false, since no
    // event came.
    std::thread waker([&] {
        own.store(1);
        syscall(SYS_futex, &own, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
    });
    EXPECT_FALSE(watch.Wait(own, 0, static_cast<int>(PatienceMs)));
    waker.join();
}

// While it lives, the process can open no further descriptor: every number below the limit is taken.
class NoFreeDescriptor {
public:
    // Lowers the soft limit to the highest open descriptor plus one and fills every gap below it
    // with duplicates of fd 0. F_DUPFD_CLOEXEC takes the lowest free number at or above fd, which
    // is fd itself here. With 0, 1, 2 and 5 open, the limit becomes 6 and 3 and 4 are filled.
    NoFreeDescriptor() {
        getrlimit(RLIMIT_NOFILE, &before_);
        int highest = 0;
        if (DIR* open = opendir("/proc/self/fd")) {
            while (const dirent* entry = readdir(open))
                highest = std::max(highest, std::atoi(entry->d_name));
            closedir(open);
        }
        rlimit limit = before_;
        limit.rlim_cur = static_cast<rlim_t>(highest) + 1;
        setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd = 0; fd <= highest; ++fd)
            if (fcntl(fd, F_GETFD) < 0)
                fillers_.push_back(fcntl(0, F_DUPFD_CLOEXEC, fd));
    }
    // Closes the fillers before raising the limit back.
    ~NoFreeDescriptor() {
        for (const int fd : fillers_)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &before_);
    }
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;
    // True only when a new open fails for lack of a descriptor number.
    bool Full() const { return open("/dev/null", O_RDONLY | O_CLOEXEC) < 0 && errno == EMFILE; }

private:
    // The limit in force before the constructor changed it, restored by the destructor.
    rlimit before_{};
    std::vector<int> fillers_;
};

// A watcher that does not map the page (paleczki --watch) raises its flag and sleeps on inotify of the
// folder: the change sets the folder's time, as the page was kept when it was opened, with no
// descriptor of its own (a fork in that moment would give the child one that no registry lists).
TEST_F(HistoryTest, AWatchedChangeTellsTheFolderWithoutADescriptor) {
    // The page is mapped and its watch flag raised, as an unmapped watcher would. A take made with
    // no descriptor free must still clear the flag and touch the folder, which inotify reports as
    // IN_ACCESS.
    const std::string name = Name("watched");
    UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    ASSERT_TRUE(semaphore);
    const int notify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    ASSERT_GE(inotify_add_watch(notify, objects.c_str(), IN_ACCESS | IN_CREATE | IN_ONLYDIR), 0);
    const int file = open(FileOf(name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    void* page = mmap(nullptr, kernel::page::Size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    // The mapping outlives the closed descriptor, so none of the test's own stays open during the
    // take.
    close(file);
    ASSERT_NE(page, MAP_FAILED);
    auto& flag = kernel::page::HeaderOf(*static_cast<kernel::page::SharedState*>(page)).watch;
    flag.store(1);
    {
        // The descriptors come back when this scope ends, before anything below opens a file.
        const NoFreeDescriptor full;
        ASSERT_TRUE(full.Full());
        ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
    }
    // The change clears the raised flag.
    EXPECT_EQ(flag.load(), 0u);
    munmap(page, kernel::page::Size);
    // A file made after the change: its event comes after the change's, whose is there by then or never.
    const std::string marker = objects + "/after-" + name;
    // The marker's IN_CREATE comes after any IN_ACCESS from the change, so reading until it
    // arrives bounds the search.
    const int made = open(marker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    close(made);
    bool accessed = false, created = false;
    while (!created) {
        pollfd ready{notify, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, static_cast<int>(PatienceMs)), 1);
        alignas(inotify_event) char buffer[4096];
        const ssize_t length = read(notify, buffer, sizeof buffer);
        ASSERT_GT(length, 0);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A len of 0 means the event concerns the watched folder itself rather than an entry
            // in it.
            accessed = accessed || ((event->mask & IN_ACCESS) != 0 && event->len == 0);
            created = created || (event->mask & IN_CREATE) != 0;
            // Events vary in length: a header followed by len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(notify);
    unlink(marker.c_str());
    EXPECT_TRUE(accessed) << "the change did not set the folder's time";
}

// After the last handle closes, creating the name again must start a history with nothing
// recorded.
TEST_F(HistoryTest, AFreshObjectStartsWithAnEmptyHistory) {
    const std::string name = Name("fresh");
    {
        UniqueHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
        ASSERT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_OBJECT_0);
        // The one Take, made before the close.
        EXPECT_EQ(Read(name).events.size(), 1u);
    }
    UniqueHandle again(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
    const auto history = Read(name);
    EXPECT_EQ(history.recorded, 0u);
    EXPECT_TRUE(history.events.empty());
}

} // namespace
} // namespace kernel_test
