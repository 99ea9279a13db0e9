#include "Watch.h"

#include "inspector/History.h"
#include "inspector/Inspector.h"
#include "kernel/Descriptor.h"
#include "kernel/Page.h"
#include "kernel/Reader.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// An open of a chopstick's file that is not closed again within this time is a copy joining it, not
// a reader passing by.
constexpr int JoinSettleMs = 50;
// Without inotify, copies that join or leave without touching a chopstick are seen this often.
constexpr int NoNotifyRereadMs = 1000;
// While some copy holds a chopstick its page may change at any moment. The watch raises the page's
// watchers' flag, and the next change sets the folder's access time, which inotify tells. Where that cannot
// be done, it reads the pages: soon after a change, then less often while nothing changes.
constexpr std::size_t WatchFlagOffset = kernel::page::RingOffset + offsetof(kernel::page::RingHeader, watch);
constexpr int FirstLookMs = 10;
constexpr int LongestLookMs = 160;

void Bump(std::atomic<std::uint32_t>& word) {
    word.fetch_add(1, std::memory_order_seq_cst);
    syscall(SYS_futex, &word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}

// Wakes the watch on Ctrl+C and on copies that come, join, leave or die without an event of a
// chopstick (their files' opens, closes, creations and removals). The chopsticks' folder may be removed
// and made again (logging out and in does it): its parent tells when it comes back.
class Notifier {
public:
    Notifier(const std::string& directory, std::atomic<std::uint32_t>& wake)
        : directory_(directory), wake_(wake) {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        signals_ = signalfd(-1, &stop, SFD_CLOEXEC);
        notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const auto slash = directory.rfind('/');
        name_ = directory.substr(slash + 1);
        const std::string parent = slash == 0 ? "/" : directory.substr(0, slash);
        if (notify_ >= 0 && (slash == std::string::npos ||
                             (parentWatch_ = inotify_add_watch(notify_, parent.c_str(),
                                                               IN_CREATE | IN_MOVED_TO | IN_ONLYDIR)) < 0)) {
            close(notify_);
            notify_ = -1;
        }
        WatchFolder();
        thread_ = std::thread([this] { Run(); });
    }
    ~Notifier() {
        thread_.detach(); // it ends with the process; it may sleep in poll
    }
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
    bool Notifies() const { return notify_ >= 0; }

private:
    // Watches the folder if it is there; a folder made again is a new one to watch.
    void WatchFolder() {
        if (notify_ >= 0)
            folderWatch_ =
                inotify_add_watch(notify_, directory_.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_OPEN |
                                      IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ATTRIB | IN_ACCESS | IN_ONLYDIR);
    }

    void Run() {
        int pendingOpens = 0;
        for (;;) {
            pollfd fds[2] = {{signals_, POLLIN, 0}, {notify_, POLLIN, 0}};
            const int ready = poll(fds, notify_ >= 0 ? 2 : 1, pendingOpens > 0 ? JoinSettleMs : -1);
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[0].revents & POLLIN) {
                stopped_.store(true, std::memory_order_release);
                Bump(wake_);
                return;
            }
            if (ready == 0 && pendingOpens > 0) {
                pendingOpens = 0;
                Bump(wake_);
                continue;
            }
            if (notify_ < 0 || !(fds[1].revents & POLLIN))
                continue;
            alignas(inotify_event) char buffer[4096];
            bool changed = false;
            for (ssize_t n; (n = read(notify_, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->wd == parentWatch_) {
                        if (event->len > 0 && name_ == event->name) {
                            WatchFolder();
                            changed = true;
                        }
                    } else if (event->wd != folderWatch_) {
                        continue;
                    } else if (event->mask & IN_IGNORED) {
                        folderWatch_ = -1; // the folder is gone
                        changed = true;
                    } else if (event->mask & IN_ACCESS) {
                        // A page's change whose watchers' flag was raised sets the folder's access time;
                        // reads of the files (the watch's own too) tell nothing.
                        changed = changed || event->len == 0;
                    } else if (event->mask & IN_OPEN) {
                        ++pendingOpens;
                    } else if (event->mask & IN_CLOSE_NOWRITE) {
                        pendingOpens = pendingOpens > 0 ? pendingOpens - 1 : 0;
                    } else {
                        if (event->mask & IN_CLOSE_WRITE)
                            pendingOpens = pendingOpens > 0 ? pendingOpens - 1 : 0;
                        changed = true;
                    }
                }
            }
            if (changed)
                Bump(wake_);
        }
    }

    std::string directory_, name_;
    std::atomic<std::uint32_t>& wake_;
    std::atomic<bool> stopped_{false};
    int signals_ = -1;
    int notify_ = -1;
    int parentWatch_ = -1;
    int folderWatch_ = -1;
    std::thread thread_;
};

// Sleeps until a chopstick's page changes, without mapping it (a file cut meanwhile cannot fault the
// watch) and without keeping its file open (so that no reading counts the watch as a copy holding it):
// each look reads the five files through the one reader. While none is in use nothing can change a page
// without opening its file first, which the notifier tells. A page in use gets the watchers' flag
// raised before the look that finds it unchanged, so its next change sets the folder's access time,
// which the notifier tells too; the watch then sleeps until woken.
class PageWatch {
public:
    PageWatch(std::string directory, std::vector<std::string> names)
        : directory_(std::move(directory)), names_(std::move(names)), seen_(Look()) {}

    // Returns once a page differs from the one seen at the last return (or the start), `wake` differs
    // from `wakeSeen`, or `milliseconds` pass (-1: no limit). `notified`: the notifier runs.
    void Wait(const std::atomic<std::uint32_t>& wake, std::uint32_t wakeSeen, int milliseconds,
              bool notified) {
        using Clock = std::chrono::steady_clock;
        const auto end = milliseconds < 0 ? Clock::time_point::max()
                                          : Clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            // Raised before the look: a change after the look finds the flag and tells.
            bool told = notified;
            for (std::size_t i = 0; i < names_.size(); ++i)
                if (inUse_[i])
                    told = RaiseFlag(names_[i]) && told;
            std::atomic_thread_fence(std::memory_order_seq_cst);
            std::vector<std::string> now = Look();
            const bool changed = now != seen_;
            seen_ = std::move(now);
            if (changed)
                interval_ = FirstLookMs;
            const auto left = end - Clock::now();
            if (changed || wake.load(std::memory_order_seq_cst) != wakeSeen ||
                left <= Clock::duration::zero())
                return;
            std::chrono::nanoseconds sleep = left;
            if (!told && std::find(inUse_.begin(), inUse_.end(), true) != inUse_.end()) {
                sleep = std::min<std::chrono::nanoseconds>(sleep, std::chrono::milliseconds(interval_));
                interval_ = std::min(interval_ * 2, LongestLookMs);
            }
            const bool forever = sleep > std::chrono::hours(24);
            const timespec limit{static_cast<time_t>(sleep.count() / 1000000000),
                                 static_cast<long>(sleep.count() % 1000000000)};
            syscall(SYS_futex, &wake, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, wakeSeen, forever ? nullptr : &limit,
                    nullptr, 0);
        }
    }

private:
    // What each page says now, as the reader reads it; notes which are in use.
    std::vector<std::string> Look() {
        std::vector<std::string> pages;
        inUse_.assign(names_.size(), false);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            const auto file = kernel::objects::ReadSemaphoreFile(directory_, names_[i], false, false);
            const kernel::objects::SemaphoreView& v = file.view;
            inUse_[i] = v.inUse;
            pages.push_back(std::to_string(static_cast<int>(file.problem.reason)) + " " +
                            std::to_string(file.problem.error) + " " + std::to_string(file.exists) +
                            std::to_string(v.inUse) + std::to_string(v.passing) + " " +
                            std::to_string(v.count) + " " + std::to_string(v.maximum) + " " +
                            std::to_string(v.sleepers) + " " + std::to_string(v.lastTakerPid) + " " +
                            std::to_string(v.lastTakerTid) + " " + std::to_string(v.debtorPid) + " " +
                            std::to_string(v.debtorTid) + " " + std::to_string(v.device) + " " +
                            std::to_string(v.inode) + " " + std::to_string(file.recorded));
        }
        return pages;
    }

    // Raises the watchers' flag of chopstick `name` with one write into its file, which must be a whole
    // page of this user's; true when it is raised. Nothing else of the file is written, and a flag
    // already raised is only read: a file closed after writing wakes every watch.
    bool RaiseFlag(const std::string& name) const {
        const std::string path = directory_ + "/" + name;
        constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        std::uint32_t flag = 0;
        struct stat first {};
        {
            const kernel::Descriptor file(open(path.c_str(), O_RDONLY | Flags));
            if (!PageFile(file.fd, first) ||
                pread(file.fd, &flag, sizeof flag, WatchFlagOffset) != sizeof flag)
                return false;
        }
        if (flag != 0)
            return true;
        const kernel::Descriptor file(open(path.c_str(), O_WRONLY | Flags));
        struct stat second {};
        flag = 1;
        return PageFile(file.fd, second) && second.st_dev == first.st_dev && second.st_ino == first.st_ino &&
               pwrite(file.fd, &flag, sizeof flag, WatchFlagOffset) == sizeof flag;
    }

    // Whether open file `fd` is a whole page of this user's that no other may touch.
    static bool PageFile(int fd, struct stat& status) {
        return fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
               (status.st_mode & 077) == 0 && status.st_size >= static_cast<off_t>(kernel::page::Size);
    }

    std::string directory_;
    std::vector<std::string> names_;
    std::vector<bool> inUse_;
    int interval_ = FirstLookMs;
    std::vector<std::string> seen_;
};

std::string Clock() {
    char clock[16] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    std::strftime(clock, sizeof clock, "%H:%M:%S", localtime_r(&now, &local));
    return clock;
}

} // namespace

int WatchTable(const std::string& directory, bool json) {
    std::atomic<std::uint32_t> wake{0};
    Notifier notifier(directory, wake);
    std::vector<std::string> names;
    for (int n = 1; n <= PhilosopherCount; ++n)
        names.push_back(ChopstickName(n));
    PageWatch pages(directory, names);
    std::string shown;
    // Per chopstick: the page last told of and the next event number to print. A file made anew (the
    // folder made again) or a page set up again (a copy opening it after the last one closed it) numbers
    // its events from 0 again: all of them are new.
    struct Told {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t setUp = 0;
        std::uint32_t next = 0;
    };
    std::map<std::string, Told> printedUpTo;
    // The events are told first, named by the last reading, so that they show before the slower reading.
    // Named by a reading older than the events, a process that has started since would be told as one
    // that has ended: `older` stops at its first event, which the next reading then names.
    const auto tellEvents = [&](const inspector::Reading& named, bool first, bool older) {
        std::string error;
        auto history = inspector::ReadHistory(directory, named, error);
        if (!history)
            return;
        std::vector<inspector::HistoryEvent> fresh;
        for (const auto& e : history->events) {
            Told& told = printedUpTo[e.chopstick];
            if (told.device != e.device || told.inode != e.inode || told.setUp != e.setUp)
                told = {e.device, e.inode, e.setUp, 0};
            if (first || static_cast<std::int32_t>(e.event.number - told.next) >= 0) {
                if (older && !first && e.program.empty())
                    break;
                told.next = e.event.number + 1;
                if (!first)
                    fresh.push_back(e);
            }
        }
        if (fresh.empty())
            return;
        history->events = std::move(fresh);
        history->unread.clear(); // the table below says what cannot be read
        std::printf("\n=== %s ===\n%s", Clock().c_str(), inspector::FormatHistoryText(*history).c_str());
        std::fflush(stdout);
    };
    inspector::Reading last;
    std::string failure;
    bool first = true;
    int status = 0;
    for (;;) {
        const std::uint32_t wakeSeen = wake.load(std::memory_order_seq_cst);
        if (!json)
            tellEvents(last, first, true);
        std::string error;
        const auto reading = inspector::Inspect(directory, error);
        if (!reading) {
            // The place refused now may be put right: said once, and watched on.
            if (error != failure)
                std::fprintf(stderr, "paleczki: %s\n", error.c_str());
            failure = error;
            status = 1;
        } else {
            failure.clear();
            status = inspector::ExitStatus(*reading);
            // The events that came while the table was read come before it.
            if (!json)
                tellEvents(*reading, first, false);
            std::string text = json ? inspector::FormatJson(*reading) : inspector::FormatText(*reading);
            if (text != shown) {
                if (!json)
                    std::printf("%s=== %s ===\n", first ? "" : "\n", Clock().c_str());
                std::fputs(text.c_str(), stdout);
                std::fflush(stdout);
                shown = std::move(text);
            }
            last = *reading;
        }
        first = false;
        if (notifier.Stopped())
            return status;
        pages.Wait(wake, wakeSeen, notifier.Notifies() ? -1 : NoNotifyRereadMs, notifier.Notifies());
        if (notifier.Stopped())
            return status;
    }
}
