#include "EventRing.h"
#include "Futex.h"

#include <cstring>
#include <sys/prctl.h>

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
