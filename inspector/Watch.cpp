#include "Watch.h"

#include "inspector/History.h"
#include "inspector/Inspector.h"
#include "kernel/History.h"
#include "table/DiningTable.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <linux/futex.h>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// An open of a chopstick's file that is not closed again within this time is a copy joining it, not
// a reader passing by.
constexpr int JoinSettleMs = 50;
// Without inotify, copies that join or leave without touching a chopstick are seen this often.
constexpr int NoNotifyRereadMs = 1000;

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
            folderWatch_ = inotify_add_watch(notify_, directory_.c_str(),
                                             IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_OPEN |
                                                 IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ONLYDIR);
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
                    } else if (event->mask & IN_OPEN) {
                        ++pendingOpens;
                    } else if (event->mask & IN_CLOSE_NOWRITE) {
                        pendingOpens = pendingOpens > 0 ? pendingOpens - 1 : 0;
                    } else {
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
    kernel::objects::EventWatch events(directory, names);
    std::string shown;
    std::map<std::string, std::uint32_t> printedUpTo; // per chopstick: the next event number to print
    // The events are told first, named by the last reading, so that they show before the slower reading.
    const auto tellEvents = [&](const inspector::Reading& named, bool first) {
        std::string error;
        auto history = inspector::ReadHistory(directory, named, error);
        if (!history)
            return;
        std::vector<inspector::HistoryEvent> fresh;
        for (const auto& e : history->events) {
            auto [next, added] = printedUpTo.try_emplace(e.chopstick, 0);
            if (first || static_cast<std::int32_t>(e.event.number - next->second) >= 0) {
                next->second = e.event.number + 1;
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
            tellEvents(last, first);
        std::string error;
        const auto reading = inspector::Inspect(directory, error);
        if (!reading) {
            // The place refused now may be put right: said once, and watched on.
            if (error != failure)
                std::fprintf(stderr, "paleczki: %s\n", error.c_str());
            failure = error;
            status = 1;
            first = false;
            if (notifier.Stopped())
                return status;
            events.Wait(wake, wakeSeen, notifier.Notifies() ? -1 : NoNotifyRereadMs);
            if (notifier.Stopped())
                return status;
            continue;
        }
        failure.clear();
        status = inspector::ExitStatus(*reading);
        if (!json && first)
            tellEvents(*reading, true);
        std::string text = json ? inspector::FormatJson(*reading) : inspector::FormatText(*reading);
        if (text != shown) {
            if (!json)
                std::printf("%s=== %s ===\n", first ? "" : "\n", Clock().c_str());
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            shown = std::move(text);
        }
        last = *reading;
        first = false;
        if (notifier.Stopped())
            return status;
        events.Wait(wake, wakeSeen, notifier.Notifies() ? -1 : NoNotifyRereadMs);
        if (notifier.Stopped())
            return status;
    }
}
