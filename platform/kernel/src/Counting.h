#pragma once

// Taking and giving back counts of a semaphore's shared state.

#include "Internal.h"
#include "SharedState.h"

namespace kernel::detail {

class NamedObject;

void Initialise(SharedState& state, LONG initialCount, LONG maximumCount);

inline bool TryTake(SharedState& state) {
    std::int32_t count = state.count.load(std::memory_order_seq_cst);
    while (count > 0) {
        if (state.count.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst,
                                              std::memory_order_seq_cst)) {
            state.lastTaker.store(CallerIdentity(), std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// Sleeps until a count can be taken or the time runs out; `object` (null for an unnamed semaphore)
// stays mapped meanwhile, even if its last handle is closed.
DWORD TakeSlowly(SharedState& state, NamedObject* object, DWORD milliseconds);

inline DWORD Take(SharedState& state, NamedObject* object, DWORD milliseconds) {
    if (TryTake(state)) [[likely]]
        return WAIT_OBJECT_0;
    return TakeSlowly(state, object, milliseconds);
}

// Fails with ERROR_TOO_MANY_POSTS, leaving the count as it was, past the maximum.
// A release by a thread that owes its count settles that debt first.
bool Give(SharedState& state, LONG releaseCount, LONG* previousCount);

enum class GiveBack { Given, NotHeld, DebtOutstanding };

// Gives one count back on behalf of `holder` (identity as in lastTaker), who holds it, and records the
// debt; `staleDebtor` is the debt that may be replaced (0, or one whose thread has ended).
GiveBack GiveOnBehalf(SharedState& state, std::uint64_t holder, std::uint64_t staleDebtor);

} // namespace kernel::detail
