/*
 * Reads the recorded history of one semaphore file, and watches a set of named semaphore files for
 * changes to their event words. EventWatch maps each named file's page and keeps its device and
 * inode, so a file replaced under its name is unmapped and mapped afresh. Wait marks each page's
 * watch word, compares event words with those last seen, and then sleeps. With futex_waitv it
 * sleeps on every page's event word and the caller's wake word together; without it, it sleeps on
 * the wake word alone in FallbackSliceMs slices. Seen reports, as a bit per name, which event
 * words differ from the values last taken.
 */
#include "kernel/History.h"

#include "Directory.h"
#include "EventRing.h"
#include "Fork.h"
#include "Futex.h"
#include "Lifetime.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace kernel::objects {

using namespace kernel::detail;

namespace {

// Without futex_waitv only the wake word is slept on, so page changes are looked for at least this
// often.
constexpr int FallbackSliceMs = 50;

std::uint64_t Nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic nanoseconds, the clock the futex deadlines use; for example, 3 s and 5 ns gives
    // 3000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

std::optional<History> ReadHistory(const std::string& directory, const std::string& name,
                                   std::string& error) {
    SemaphoreFile file = ReadSemaphoreFile(directory, name, true);
    error = PolishProblem(file.problem);
    // Both a missing file and any reported problem give no history. Only a problem leaves text in
    // `error`.
    if (!file.exists || !error.empty())
        return std::nullopt;
    return History{file.view.inUse,  file.recorded,   std::move(file.events),
                   file.view.device, file.view.inode, file.setUp};
}

struct EventWatch::Page {
    dev_t device = 0;
    ino_t inode = 0;
    SharedState* state = nullptr;
};

EventWatch::EventWatch(std::string directory, std::vector<std::string> names)
    : directory_(std::move(directory)), names_(std::move(names)), pages_(names_.size()),
      seen_(names_.size()) {
    Refresh();
    for (std::size_t i = 0; i < pages_.size(); ++i)
        seen_[i] = pages_[i].state ? EventWord(*pages_[i].state)->load(std::memory_order_seq_cst) : 0;
    // Pages mapped by the first Refresh do not count as a change, and their current words become
    // the seen values.
    changed_ = false;
}

EventWatch::~EventWatch() {
    for (Page& page : pages_)
        if (page.state != nullptr)
            munmap(page.state, MapSize);
}

void EventWatch::Refresh() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        Page& page = pages_[i];
        const std::string path = directory_ + "/" + names_[i];
        struct stat status {};
        const bool there = lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                           status.st_size >= static_cast<off_t>(MapSize);
        // Only a regular file at least MapSize long, with the same device and inode, is the page
        // already mapped. A file that is gone, replaced or too short unmaps the old page and
        // counts as a change.
        if (there && page.state != nullptr && status.st_dev == page.device && status.st_ino == page.inode)
            continue;
        if (page.state != nullptr) {
            munmap(page.state, MapSize);
            page = Page{};
            changed_ = true;
        }
        if (!there)
            continue;
        const UnlistedDescriptor file{
            OpenUnlisted([&] { return open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); })};
        // The size is checked again on the open descriptor, as the file may have changed since
        // lstat. A file that fails stays unmapped and is tried again at the next Refresh.
        if (file.fd < 0 || Ownership(file.fd, false, path).reason != Reason::None ||
            fstat(file.fd, &status) != 0 || status.st_size < static_cast<off_t>(MapSize))
            continue;
        void* address = mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
        if (address == MAP_FAILED)
            continue;
        page = Page{status.st_dev, status.st_ino, static_cast<SharedState*>(address)};
        changed_ = true;
    }
}

std::uint64_t EventWatch::Seen() const {
    std::uint64_t differing = 0;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const std::uint32_t now =
            pages_[i].state ? EventWord(*pages_[i].state)->load(std::memory_order_seq_cst) : 0;
        if (now != seen_[i])
            differing |= std::uint64_t{1} << i;
    }
    return differing;
}

bool EventWatch::Wait(const std::atomic<std::uint32_t>& wake, std::uint32_t wakeSeen, int milliseconds) {
    const std::uint64_t start = Nanoseconds();
    // A negative time has no end. For example, 200 ms from a start of 1e9 ns ends at 1.2e9 ns.
    const std::uint64_t end = milliseconds < 0 ? UINT64_MAX : start + std::uint64_t(milliseconds) * 1000000u;
    const auto finish = [this] {
        for (std::size_t i = 0; i < pages_.size(); ++i)
            seen_[i] = pages_[i].state ? EventWord(*pages_[i].state)->load(std::memory_order_seq_cst) : 0;
        // The result is true only when a page changed or was mapped or unmapped; a wake or a
        // timeout gives false.
        return std::exchange(changed_, false);
    };
    for (;;) {
        Refresh();
        for (Page& page : pages_)
            if (page.state != nullptr)
                HeaderOf(*page.state).watch.store(1, std::memory_order_seq_cst);
        if (changed_ || Seen() != 0) {
            changed_ = true;
            return finish();
        }
        const std::uint64_t now = Nanoseconds();
        if (wake.load(std::memory_order_seq_cst) != wakeSeen || now >= end)
            return finish();
        // With futex_waitv this adds to UINT64_MAX, so the sleep runs to `end`. Otherwise a slice
        // is used: now = 1e9 gives 1.05e9, unless `end` comes first.
        const std::uint64_t until = std::min(
            end, now + (CanWaitOnTwoWords() ? UINT64_MAX - now : std::uint64_t(FallbackSliceMs) * 1000000u));
        timespec deadline{static_cast<time_t>(until / 1000000000u), static_cast<long>(until % 1000000000u)};
        const timespec* limit = until == UINT64_MAX ? nullptr : &deadline;
        if (CanWaitOnTwoWords()) {
            std::vector<futex_waitv> waiters;
            for (std::size_t i = 0; i < pages_.size(); ++i) {
                if (pages_[i].state == nullptr)
                    continue;
                futex_waitv waiter{};
                // Each event word is expected to still hold its seen value, so one changed since
                // then returns at once. Event words are shared between processes, while the wake
                // word is private.
                waiter.val = seen_[i];
                waiter.uaddr = reinterpret_cast<std::uintptr_t>(EventWord(*pages_[i].state));
                waiter.flags = FUTEX_32;
                waiters.push_back(waiter);
            }
            futex_waitv own{};
            own.val = wakeSeen;
            own.uaddr = reinterpret_cast<std::uintptr_t>(&wake);
            own.flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
            waiters.push_back(own);
            // Any return, whether woken, timed out or interrupted, loops back to refresh and
            // compare again.
            syscall(SYS_futex_waitv, waiters.data(), waiters.size(), 0, limit, CLOCK_MONOTONIC);
        } else {
            syscall(SYS_futex, &wake, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, wakeSeen, limit, nullptr,
                    FUTEX_BITSET_MATCH_ANY);
        }
    }
}

} // namespace kernel::objects
