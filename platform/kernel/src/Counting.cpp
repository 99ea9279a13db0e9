#include "Counting.h"

#include "Registry.h"

namespace kernel::detail {

namespace {

// Counted while it may sleep, so that releasers know to wake it; watchers of the count (tests) are
// woken on every change, and only when there are any.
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
        if (state.sleeperWatchers.load(std::memory_order_seq_cst) != 0) [[unlikely]]
            FutexWakeAll(&state.sleepers, true);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    SharedState& state;
};

struct Using {
    explicit Using(NamedObject* o) : object(o) {
        if (object != nullptr)
            AddUser(object);
    }
    ~Using() {
        if (object != nullptr)
            DropUser(object);
    }
    Using(const Using&) = delete;
    Using& operator=(const Using&) = delete;
    NamedObject* object;
};

} // namespace

void Initialise(SharedState& state, LONG initialCount, LONG maximumCount) {
    ClearHistory(state);
    state.count.store(static_cast<std::uint32_t>(initialCount), std::memory_order_relaxed);
    state.maximum.store(maximumCount, std::memory_order_relaxed);
    state.wake.store(0, std::memory_order_relaxed);
    state.sleepers.store(0, std::memory_order_relaxed);
    state.lastTaker.store(0, std::memory_order_relaxed);
    state.sleeperWatchers.store(0, std::memory_order_relaxed);
    state.magic.store(kMagic, std::memory_order_release);
}

[[gnu::noinline]] DWORD TakeSlowly(SharedState& state, NamedObject* object, DWORD milliseconds) {
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    const Using user(object);
    // A releaser that raised the count before we counted ourselves is seen by TryTake below; any later
    // one sees us counted and changes the wake word.
    const Sleeper sleeper(state);
    RecordOnly(state, EventKind::WaitBegun);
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

bool Give(SharedState& state, LONG releaseCount, LONG* previousCount) {
    const std::int32_t maximum = state.maximum.load(std::memory_order_relaxed);
    std::uint64_t word = state.count.load(std::memory_order_relaxed);
    do {
        if (releaseCount > maximum - CountOf(word)) {
            Fail(ERROR_TOO_MANY_POSTS);
            return false;
        }
    } while (!state.count.compare_exchange_weak(word,
                                                word + static_cast<std::uint32_t>(releaseCount) + kOneEvent,
                                                std::memory_order_seq_cst, std::memory_order_relaxed));
    if (previousCount != nullptr)
        *previousCount = CountOf(word);
    Record(state, EventsOf(word), EventKind::Release, static_cast<std::uint32_t>(releaseCount));
    if (state.sleepers.load(std::memory_order_seq_cst) != 0) [[unlikely]] {
        state.wake.fetch_add(kWakeStep, std::memory_order_seq_cst);
        FutexWakeAll(&state.wake, true);
    }
    return true;
}

} // namespace kernel::detail
