#include "Counting.h"
#include "Blocking.h"
#include "Failures.h"
#include "Futex.h"
#include "HandleTable.h"

#include <sys/mman.h>

namespace kernel::detail {

namespace {

// Counted while it may sleep, so that releasers know to wake it; a change of the count wakes the page's
// watchers, when there are any, so that they see who sleeps.
struct Sleeper {
    explicit Sleeper(SharedState& s) : state(s) {
        state.sleepers.fetch_add(1, std::memory_order_seq_cst);
        WakeWatchers();
    }
    ~Sleeper() {
        state.sleepers.fetch_sub(1, std::memory_order_seq_cst);
        WakeWatchers();
    }
    void WakeWatchers() {
        if (HeaderOf(state).watch.load(std::memory_order_seq_cst) != 0) [[unlikely]]
            detail::WakeWatchers(state);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    SharedState& state;
};

} // namespace

void Initialise(SharedState& state, LONG initialCount, LONG maximumCount) {
    ClearHistory(state);
    state.count.store(static_cast<std::uint32_t>(initialCount), std::memory_order_relaxed);
    state.maximum.store(maximumCount, std::memory_order_relaxed);
    state.wake.store(0, std::memory_order_relaxed);
    state.sleepers.store(0, std::memory_order_relaxed);
    state.lastTaker.store(0, std::memory_order_relaxed);
    state.debtor.store(0, std::memory_order_relaxed);
    state.magic.store(Magic, std::memory_order_release);
}

[[gnu::noinline]] DWORD TakeSlowly(SharedState& state, HANDLE handle, DWORD milliseconds) {
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    const Pinned semaphore(handle, Kind::Semaphore);
    if (semaphore.Get<Object>() == nullptr)
        return WAIT_FAILED;
    // A releaser that raised the count before we counted ourselves is seen by TryTake below; any later
    // one sees us counted and changes the wake word.
    // Recorded before it counts as a sleeper, so that whoever sees it asleep finds its wait begun.
    RecordOnly(state, EventKind::WaitBegun);
    const Sleeper sleeper(state);
    // A waiter that is ended unwinds through here: its wait ends in the history too.
    struct Outcome {
        ~Outcome() {
            if (kind != EventKind::TakeAfterWait)
                RecordOnly(state, kind);
        }
        SharedState& state;
        EventKind kind = EventKind::WaitEnded;
    } outcome{state};
    const DWORD result = BlockOn(state.wake, true, milliseconds,
                                 [&state] { return TryTake(state, EventKind::TakeAfterWait); });
    outcome.kind = result == WAIT_OBJECT_0  ? EventKind::TakeAfterWait
                   : result == WAIT_TIMEOUT ? EventKind::WaitTimedOut
                                            : EventKind::WaitEnded;
    return result;
}

namespace {

// The caller's count was given back for him already: his release only settles that.
[[gnu::noinline]] bool SettleDebt(SharedState& state) {
    std::uint64_t debtor = CallerIdentity();
    return state.debtor.compare_exchange_strong(debtor, 0, std::memory_order_seq_cst,
                                                std::memory_order_relaxed);
}

bool Raise(SharedState& state, LONG releaseCount, LONG* previousCount) {
    const std::int32_t maximum = state.maximum.load(std::memory_order_relaxed);
    std::uint64_t word = state.count.load(std::memory_order_relaxed);
    std::uint64_t time = 0;
    do {
        time = Now();
        if (!IsSound(CountOf(word), maximum)) [[unlikely]] {
            Fail(ERROR_GEN_FAILURE);
            return false;
        }
        if (releaseCount > maximum - CountOf(word)) {
            Fail(ERROR_TOO_MANY_POSTS);
            return false;
        }
    } while (!state.count.compare_exchange_weak(word,
                                                word + static_cast<std::uint32_t>(releaseCount) + OneEvent,
                                                std::memory_order_seq_cst, std::memory_order_relaxed));
    if (previousCount != nullptr)
        *previousCount = CountOf(word);
    Record(state, EventsOf(word), time, EventKind::Release, static_cast<std::uint32_t>(releaseCount));
    if (state.sleepers.load(std::memory_order_seq_cst) != 0) [[unlikely]] {
        state.wake.fetch_add(WakeStep, std::memory_order_seq_cst);
        FutexWakeAll(&state.wake, true);
    }
    return true;
}

} // namespace

bool Give(SharedState& state, LONG releaseCount, LONG* previousCount) {
    if (state.debtor.load(std::memory_order_relaxed) != 0) [[unlikely]] {
        if (SettleDebt(state)) {
            if (releaseCount == 1) {
                if (previousCount != nullptr)
                    *previousCount = CountOf(state.count.load(std::memory_order_relaxed));
                RecordOnly(state, EventKind::Release);
                return true;
            }
            --releaseCount;
        }
    }
    return Raise(state, releaseCount, previousCount);
}

GiveBack GiveOnBehalf(SharedState& state, std::uint64_t holder, std::uint64_t staleDebtor) {
    if (!state.debtor.compare_exchange_strong(staleDebtor, holder, std::memory_order_seq_cst,
                                              std::memory_order_relaxed))
        return GiveBack::DebtOutstanding;
    // The holder's own release from here on settles the debt, so he cannot give it back twice; if he
    // no longer holds it, the debt is taken back before anything is counted.
    if (CountOf(state.count.load(std::memory_order_seq_cst)) != 0 ||
        state.lastTaker.load(std::memory_order_seq_cst) != holder) {
        std::uint64_t ours = holder;
        state.debtor.compare_exchange_strong(ours, 0, std::memory_order_seq_cst, std::memory_order_relaxed);
        return GiveBack::NotHeld;
    }
    if (!Raise(state, 1, nullptr)) {
        std::uint64_t ours = holder;
        state.debtor.compare_exchange_strong(ours, 0, std::memory_order_seq_cst, std::memory_order_relaxed);
        return GiveBack::NotHeld;
    }
    return GiveBack::Given;
}

void Retire(SharedState* state) {
    // A take or release that read the handle's slot just before the close may still write the page: it
    // writes a private page of zeros that nobody reads, instead of faulting on a read-only one. Should
    // the new page not fit, the page stays as it is: still never reused for another object.
    static_cast<void>(mmap(state, MapSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0));
}

} // namespace kernel::detail
