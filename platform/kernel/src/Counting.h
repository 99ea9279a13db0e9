#pragma once

// Taking and giving back counts of a semaphore's shared state.

#include "CallerIdentity.h"
#include "EventRing.h"
#include "SharedState.h"
#include "kernel/Kernel.h"

namespace kernel::detail {

// Takes a count and records the take as `kind`. Model (model/takeaway.pml): TryTake.
[[gnu::always_inline]] inline bool TryTake(SharedState& state, EventKind kind = EventKind::Take) {
    std::uint64_t word = state.count.load(std::memory_order_seq_cst);
    while (CountOf(word) > 0) {
        // Read after the word that the step replaces: no earlier than the event before it.
        const std::uint64_t time = Now();
        if (state.count.compare_exchange_weak(word, word - 1 + OneEvent, std::memory_order_seq_cst,
                                              std::memory_order_seq_cst)) [[likely]] {
            state.lastTaker.store(CallerIdentity(), std::memory_order_relaxed);
            Record(state, EventsOf(word), time, kind);
            return true;
        }
    }
    return false;
}

// Sleeps until a count can be taken or the time runs out; the semaphore of `handle` stays meanwhile,
// even if its last handle is closed. Fails with ERROR_INVALID_HANDLE when the handle has been closed.
DWORD TakeSlowly(SharedState& state, HANDLE handle, DWORD milliseconds);

[[gnu::always_inline]] inline DWORD Take(SharedState& state, HANDLE handle, DWORD milliseconds) {
    if (TryTake(state)) [[likely]]
        return WAIT_OBJECT_0;
    return TakeSlowly(state, handle, milliseconds);
}

namespace internal {
// Model (model/takeaway.pml): Raise; the count's step, then the wake of the sleepers.
bool Raise(SharedState& state, LONG releaseCount, LONG* previousCount, EventKind kind, std::uint32_t amount);
} // namespace internal

// Fails with ERROR_TOO_MANY_POSTS, leaving the count as it was, past the maximum.
// Fails with ERROR_GEN_FAILURE, changing nothing, when the page holds no count that fits its maximum.
[[gnu::always_inline]] inline bool Give(SharedState& state, LONG releaseCount, LONG* previousCount) {
    return internal::Raise(state, releaseCount, previousCount, EventKind::Release,
                           static_cast<std::uint32_t>(releaseCount));
}

enum class TakeAway { Given, NotHeld, DebtOutstanding, OrderOutstanding, NotWaiting };

// Takes one count of `taken` away from `holder` (identity as in lastTaker), who holds it and waits in
// a take of `awaited`: records his debt in `taken` and an order in `awaited` that his pending take
// takes the count back first (both or neither), then, once `stillWaiting()` has confirmed that his take
// is still pending, gives the count back. `staleDebtor` and `staleOrder` may be replaced (0, or ones
// whose thread has ended). Callers serialise take-aways among themselves (TakeAwayByte).
template <class Confirm>
TakeAway TakeAwayFrom(SharedState& taken, SharedState& awaited, std::uint64_t holder,
                      std::uint64_t staleDebtor, std::uint64_t staleOrder, Confirm stillWaiting);

template <class Confirm>
TakeAway TakeAwayFrom(SharedState& taken, SharedState& awaited, std::uint64_t holder,
                      std::uint64_t staleDebtor, std::uint64_t staleOrder, Confirm stillWaiting) {
    const auto clear = [](std::atomic<std::uint64_t>& word, std::uint64_t ours) {
        return word.compare_exchange_strong(ours, 0, std::memory_order_seq_cst, std::memory_order_relaxed);
    };
    // Model: TakeAway.debt
    if (!taken.debtor.compare_exchange_strong(staleDebtor, holder, std::memory_order_seq_cst,
                                              std::memory_order_relaxed))
        return TakeAway::DebtOutstanding;
    // Model: TakeAway.held. He has held it since before his pending take began, so lastTaker is his.
    if (CountOf(taken.count.load(std::memory_order_seq_cst)) != 0 ||
        taken.lastTaker.load(std::memory_order_seq_cst) != holder) {
        clear(taken.debtor, holder);
        return TakeAway::NotHeld;
    }
    // Model: TakeAway.order. From here on, his take of `awaited` cannot end without seeing the order.
    if (!awaited.rollback.compare_exchange_strong(staleOrder, holder, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed)) {
        clear(taken.debtor, holder);
        return TakeAway::OrderOutstanding;
    }
    // Model: TakeAway.confirm. A take that ended before the order would never see it: he must still be
    // waiting now. When he has already taken the order, his take is pending by that very fact.
    if (!stillWaiting() && clear(awaited.rollback, holder)) {
        clear(taken.debtor, holder);
        return TakeAway::NotWaiting;
    }
    // Model: TakeAway.give
    if (!internal::Raise(taken, 1, nullptr, EventKind::TakenAway,
                         static_cast<std::uint32_t>(holder >> 32) & 0xffffff)) {
        clear(awaited.rollback, holder);
        clear(taken.debtor, holder);
        return TakeAway::NotHeld;
    }
    return TakeAway::Given;
}

} // namespace kernel::detail
