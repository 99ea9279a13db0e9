#pragma once

// Taking and giving back counts of a semaphore's shared state.

#include "EventRing.h"
#include "Internal.h"
#include "SharedState.h"

namespace kernel::detail {

class NamedObject;

void Initialise(SharedState& state, LONG initialCount, LONG maximumCount);

// Takes a count and records the take as `kind`.
inline bool TryTake(SharedState& state, EventKind kind = EventKind::Take) {
    std::uint64_t word = state.count.load(std::memory_order_seq_cst);
    while (CountOf(word) > 0) {
        if (state.count.compare_exchange_weak(word, word - 1 + kOneEvent, std::memory_order_seq_cst,
                                              std::memory_order_seq_cst)) {
            state.lastTaker.store(CallerIdentity(), std::memory_order_relaxed);
            Record(state, EventsOf(word), kind);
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
bool Give(SharedState& state, LONG releaseCount, LONG* previousCount);

} // namespace kernel::detail
