#include "Counting.h"
#include "Blocking.h"
#include "Failures.h"
#include "HandleTable.h"
#include "Registry.h"
#include "WakeOnDeath.h"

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
    state.rollback.store(0, std::memory_order_relaxed);
    state.lostWake.store(0, std::memory_order_relaxed);
    state.magic.store(Magic, std::memory_order_release);
}

namespace {

std::uint32_t Remaining(DWORD milliseconds, const timespec& start) {
    if (milliseconds == INFINITE)
        return INFINITE;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    return spent >= milliseconds ? 0 : static_cast<std::uint32_t>(milliseconds - spent);
}

// Sleeps until a count of `state` lies there (without taking it), the time runs out or the thread ends.
// Model (model/takeaway.pml): AwaitCount.
DWORD AwaitCount(SharedState& state, DWORD milliseconds) {
    const Sleeper sleeper(state);
    return BlockOnWord(
        state.wake, true, false, milliseconds,
        [&state] { return CountOf(state.count.load(std::memory_order_seq_cst)) > 0; }, &state.lostWake);
}

// The count of `owed` that a tool took away from the calling thread comes back before its take of
// `awaited` ends: it takes both, or neither, and never sleeps holding one of them. Each of its waits
// is in the history: the one for `awaited` begun before, or again once it gave back what it took of
// it; the one for `owed`, which taking it back ends, or else the end of the whole take.
DWORD RollBack(SharedState& awaited, SharedState& owed, DWORD milliseconds, const timespec& start) {
    struct OwedWait {
        ~OwedWait() {
            if (begun && end != EventKind::Rollback)
                RecordOnly(owed, end);
        }
        SharedState& owed;
        bool begun = false;
        EventKind end = EventKind::WaitEnded;
    } owedWait{owed};
    bool awaiting = true;
    DWORD result = WAIT_OBJECT_0;
    for (;;) {
        // Model: Debtor.both
        if (TryTake(awaited, EventKind::TakeAfterWait)) {
            awaiting = false;
            if (TryTake(owed, EventKind::Rollback)) {
                owedWait.end = EventKind::Rollback;
                // Model: Debtor.settle
                std::uint64_t self = CallerIdentity();
                owed.debtor.compare_exchange_strong(self, 0, std::memory_order_seq_cst,
                                                    std::memory_order_relaxed);
                return WAIT_OBJECT_0;
            }
            // Model: Debtor.giveBack
            internal::Raise(awaited, 1, nullptr, EventKind::GiveBack, 1);
            if (!owedWait.begun) {
                owedWait.begun = RecordWaitBegun(owed);
                if (!owedWait.begun)
                    continue; // it lies there already
            }
            result = AwaitCount(owed, Remaining(milliseconds, start));
        } else {
            if (!awaiting) {
                awaiting = RecordWaitBegun(awaited);
                if (!awaiting)
                    continue;
            }
            result = AwaitCount(awaited, Remaining(milliseconds, start));
        }
        if (result != WAIT_OBJECT_0) {
            owedWait.end = result == WAIT_TIMEOUT ? EventKind::WaitTimedOut : EventKind::WaitEnded;
            return result;
        }
    }
}

// The order in `state` is the calling thread's: it takes the order, so that the tool that gave it knows
// that the take is pending. Returns the object whose count it owes, held as a user, or null when it
// owes nothing (any more) that it could take back.
NamedObject* TakeOrder(SharedState& state) {
    std::uint64_t self = CallerIdentity();
    // Model: Debtor.claim
    if (!state.rollback.compare_exchange_strong(self, 0, std::memory_order_seq_cst,
                                                std::memory_order_relaxed))
        return nullptr;
    return FindDebtOf(self);
}

} // namespace

// Model (model/takeaway.pml): Take, from its slow path on.
[[gnu::noinline]] DWORD TakeSlowly(SharedState& state, HANDLE handle, DWORD milliseconds) {
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    const Pinned semaphore(handle, Kind::Semaphore);
    if (semaphore.Get<Object>() == nullptr)
        return WAIT_FAILED;
    timespec start{};
    if (milliseconds != INFINITE)
        clock_gettime(CLOCK_MONOTONIC, &start);
    const std::uint64_t self = CallerIdentity();
    // Recorded before it counts as a sleeper, so that whoever sees it asleep finds its wait begun, and
    // only while no count lies there: a count released meanwhile is simply taken, without a wait. A
    // thread with an order to take back what was taken from it leaves the order to the wait below.
    while (!RecordWaitBegun(state)) {
        if (state.rollback.load(std::memory_order_seq_cst) == self) {
            RecordOnly(state, EventKind::WaitBegun);
            break;
        }
        if (TryTake(state))
            return WAIT_OBJECT_0;
    }
    // A releaser that raised the count before we counted ourselves is seen by TryTake below; any later
    // one sees us counted and changes the wake word.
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
    NamedObject* owed = nullptr;
    // Model: Debtor.ready. The order is read before every try, so that no take ends without it.
    DWORD result = BlockOnWord(
        state.wake, true, false, milliseconds,
        [&] {
            if (state.rollback.load(std::memory_order_seq_cst) == self) [[unlikely]] {
                if ((owed = TakeOrder(state)) != nullptr)
                    return true;
            }
            return TryTake(state, EventKind::TakeAfterWait);
        },
        &state.lostWake);
    if (owed != nullptr) {
        struct User {
            ~User() { DropUser(object); }
            NamedObject* object;
        } user{owed};
        if (result == WAIT_OBJECT_0)
            result = RollBack(state, *owed->Shared(), milliseconds, start);
    }
    outcome.kind = result == WAIT_OBJECT_0  ? EventKind::TakeAfterWait
                   : result == WAIT_TIMEOUT ? EventKind::WaitTimedOut
                                            : EventKind::WaitEnded;
    return result;
}

namespace internal {

// Model (model/takeaway.pml): Raise; the count's step, then the wake of the sleepers.
bool Raise(SharedState& state, LONG releaseCount, LONG* previousCount, EventKind kind, std::uint32_t amount) {
    // Model: Raise.pending. Killed between the count's step and the wake, the thread still wakes the
    // sleepers: the system changes the word that it holds from here on and wakes one sleeper on it. A
    // release that fails gives the word back, so as not to hide another releaser's death.
    WakeOnDeath pending(state.lostWake, page::TidOf(CallerIdentity()));
    const std::int32_t maximum = state.maximum.load(std::memory_order_relaxed);
    std::uint64_t word = state.count.load(std::memory_order_relaxed);
    std::uint64_t time = 0;
    do {
        time = Now();
        if (!IsSound(CountOf(word), maximum)) [[unlikely]] {
            pending.GiveBack();
            Fail(ERROR_GEN_FAILURE);
            return false;
        }
        if (releaseCount > maximum - CountOf(word)) {
            pending.GiveBack();
            Fail(ERROR_TOO_MANY_POSTS);
            return false;
        }
    } while (!state.count.compare_exchange_weak(word,
                                                word + static_cast<std::uint32_t>(releaseCount) + OneEvent,
                                                std::memory_order_seq_cst, std::memory_order_relaxed));
    if (previousCount != nullptr)
        *previousCount = CountOf(word);
    // Model: Raise.wake, in the record's last step.
    Record(state, EventsOf(word), time, kind, amount, Change::Raised);
    return true;
}

} // namespace internal

void Retire(SharedState* state) {
    // A take or release that read the handle's slot just before the close may still write the page: it
    // writes a private page of zeros that nobody reads, instead of faulting on a read-only one. Should
    // the new page not fit, the page stays as it is: still never reused for another object.
    static_cast<void>(mmap(state, MapSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0));
}

} // namespace kernel::detail
