#include "EventRing.h"
#include "Futex.h"
#include "Refusals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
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

// A page's folder as KeepFolder keeps it. Never freed: a thread that wakes the page's watchers may read
// it while another forgets the page; a place forgotten is taken again by a page of the same folder, whose
// text it already holds, so a reader never sees the text change.
struct KeptFolder {
    std::atomic<const SharedState*> page;
    KeptFolder* next;
    const char* path;
};
constinit std::atomic<KeptFolder*> keptFolders{nullptr};

const char* FolderOf(const SharedState& state) {
    for (const KeptFolder* kept = keptFolders.load(std::memory_order_acquire); kept != nullptr;
         kept = kept->next)
        if (kept->page.load(std::memory_order_acquire) == &state)
            return kept->path;
    return nullptr;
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
        // Watchers that do not map the page (paleczki --watch) sleep on inotify: the access time of the
        // page's folder, set to now, wakes them (IN_ACCESS of the folder itself, as a listing of it
        // gives). Nothing else of the folder changes.
        if (const char* folder = FolderOf(state)) {
            const int saved = errno;
            const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
            utimensat(AT_FDCWD, folder, times, AT_SYMLINK_NOFOLLOW);
            errno = saved;
        }
        FutexWakeAll(EventWord(state), true);
        FutexWakeAll(&HeaderOf(state).watch, true);
    }
}

void WakeAfter(SharedState& state, bool watched, bool sleepers) {
    if (watched)
        WakeWatchers(state);
    if (sleepers) {
        if (Refused(Refusal::WakeAfterRaise)) [[unlikely]]
            kill(getpid(), SIGKILL);
        // Model (model/takeaway.pml): Raise.wake
        state.wake.fetch_add(WakeStep, std::memory_order_seq_cst);
        FutexWakeAll(&state.wake, true);
    }
}

void KeepFolder(const SharedState& state, std::string_view folder) {
    if (folder.empty())
        return;
    for (KeptFolder* kept = keptFolders.load(std::memory_order_acquire); kept != nullptr; kept = kept->next)
        if (kept->page.load(std::memory_order_relaxed) == nullptr && folder == kept->path) {
            kept->page.store(&state, std::memory_order_release);
            return;
        }
    // Without room the page's watchers are not woken by its changes: they read it again in a while.
    auto* path = new (std::nothrow) char[folder.size() + 1];
    auto* kept = path != nullptr ? new (std::nothrow) KeptFolder{} : nullptr;
    if (kept == nullptr) {
        delete[] path;
        return;
    }
    *std::copy(folder.begin(), folder.end(), path) = '\0';
    kept->path = path;
    kept->page.store(&state, std::memory_order_relaxed);
    kept->next = keptFolders.load(std::memory_order_relaxed);
    keptFolders.store(kept, std::memory_order_release);
}

void ForgetFolder(const SharedState& state) {
    for (KeptFolder* kept = keptFolders.load(std::memory_order_acquire); kept != nullptr; kept = kept->next)
        if (kept->page.load(std::memory_order_relaxed) == &state)
            kept->page.store(nullptr, std::memory_order_release);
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
