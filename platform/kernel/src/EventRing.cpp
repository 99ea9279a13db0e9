#include "EventRing.h"
#include "Futex.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kernel::detail {

namespace {

void StoreName(Author& who, const char* name) {
    char bytes[16] = {};
    std::memcpy(bytes, name, strnlen(name, page::NameBytes));
    std::memcpy(who.name, bytes, sizeof bytes);
}

std::uint64_t Nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The folder of the file that this process maps at `address`, as /proc/self/maps names it, into `path`
// (PATH_MAX bytes); false when none. A page's file is made unnamed and linked after, so the list names it
// "<folder>/#<inode> (deleted)". Reads the list in pieces, on the stack.
bool MappedFolder(const void* address, char* path) {
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return false;
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    char buffer[8192];
    std::size_t held = 0;
    bool found = false, done = false;
    while (!done) {
        const ssize_t n = read(maps, buffer + held, sizeof buffer - 1 - held);
        if (n < 0 && errno == EINTR)
            continue;
        const bool last = n <= 0;
        held += n > 0 ? static_cast<std::size_t>(n) : 0;
        buffer[held] = '\0';
        char* line = buffer;
        // "start-end perms offset dev inode   path"
        for (char* end; !done && (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
            *end = '\0';
            char* after = nullptr;
            const std::uintptr_t start = std::strtoull(line, &after, 16);
            const std::uintptr_t stop = *after == '-' ? std::strtoull(after + 1, &after, 16) : 0;
            if (wanted < start || wanted >= stop)
                continue;
            done = true;
            const char* name = std::strchr(line, '/');
            const char* slash = name != nullptr ? std::strrchr(name, '/') : nullptr;
            const std::size_t length = slash != nullptr ? static_cast<std::size_t>(slash - name) : 0;
            found = length > 0 && length < PATH_MAX;
            if (found) {
                std::memcpy(path, name, length);
                path[length] = '\0';
            }
        }
        // An unfinished line is kept for the next piece; a line longer than the buffer tells nothing.
        held = static_cast<std::size_t>(buffer + held - line);
        std::memmove(buffer, line, held);
        if (held == sizeof buffer - 1)
            held = 0;
        done = done || last;
    }
    close(maps);
    return found;
}

} // namespace

constinit thread_local Author author;

Author& FirstAuthor() {
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    StoreName(author, name);
    author.identity = CallerIdentity();
    // Above every event of an earlier thread of the same id: each of its events took a nanosecond at least.
    author.order = Nanoseconds(CLOCK_MONOTONIC);
    return author;
}

void RenameAuthor(const char* name) {
    if (author.identity != CallerIdentity())
        FirstAuthor();
    StoreName(author, name);
}

void WakeWatchers(SharedState& state) {
    if (HeaderOf(state).watch.exchange(0, std::memory_order_seq_cst) != 0) {
        FutexWakeAll(EventWord(state), true);
        FutexWakeAll(&HeaderOf(state).watch, true);
        // Watchers that do not map the page (paleczki --watch) sleep on inotify: the access time of the
        // page's folder, set to now, wakes them (IN_ACCESS of the folder itself, as a listing of it
        // gives). Nothing else of the folder changes.
        const int saved = errno;
        char path[PATH_MAX];
        if (MappedFolder(&state, path)) {
            const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
            utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
        }
        errno = saved;
    }
}

std::uint64_t PreciseNow() {
    return Nanoseconds(CLOCK_MONOTONIC);
}

void RecordOnly(SharedState& state, EventKind kind, std::uint32_t amount) {
    std::uint64_t word = state.count.load(std::memory_order_seq_cst);
    std::uint64_t time = 0;
    do
        time = PreciseNow();
    while (!state.count.compare_exchange_weak(word, word + OneEvent, std::memory_order_seq_cst,
                                              std::memory_order_seq_cst));
    Record(state, EventsOf(word), time, kind, amount);
}

bool RecordWaitBegun(SharedState& state) {
    std::uint64_t word = state.count.load(std::memory_order_seq_cst);
    std::uint64_t time = 0;
    do {
        if (CountOf(word) > 0)
            return false;
        time = PreciseNow();
    } while (!state.count.compare_exchange_weak(word, word + OneEvent, std::memory_order_seq_cst,
                                                std::memory_order_seq_cst));
    Record(state, EventsOf(word), time, EventKind::WaitBegun);
    return true;
}

void ClearHistory(SharedState& state) {
    page::RingHeader& header = HeaderOf(state);
    header.anchorMonotonic.store(Now(), std::memory_order_relaxed);
    header.anchorRealtime.store(Nanoseconds(CLOCK_REALTIME_COARSE), std::memory_order_relaxed);
    header.watch.store(0, std::memory_order_relaxed);
    for (std::uint32_t event = 0; event < RingSlots; ++event) {
        page::EventSlot& slot = SlotOf(state, event);
        slot.sequence.store(0, std::memory_order_relaxed);
        slot.check.store(0, std::memory_order_relaxed);
    }
}

} // namespace kernel::detail
