#pragma once

// Taking and giving back counts of a semaphore's shared state.

#include "CallerIdentity.h"
#include "EventRing.h"
#include "SharedState.h"
#include "kernel/Kernel.h"

namespace kernel::detail {

void Initialise(SharedState& state, LONG initialCount, LONG maximumCount);

// Takes a count and records the take as `kind`.
inline bool TryTake(SharedState& state, EventKind kind = EventKind::Take) {
    std::uint64_t word = state.count.load(std::memory_order_seq_cst);
    while (CountOf(word) > 0) {
        // Read after the word that the step replaces: no earlier than the event before it.
        const std::uint64_t time = Now();
        if (state.count.compare_exchange_weak(word, word - 1 + OneEvent, std::memory_order_seq_cst,
                                              std::memory_order_seq_cst)) {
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

inline DWORD Take(SharedState& state, HANDLE handle, DWORD milliseconds) {
    if (TryTake(state)) [[likely]]
        return WAIT_OBJECT_0;
    return TakeSlowly(state, handle, milliseconds);
}

// Fails with ERROR_TOO_MANY_POSTS, leaving the count as it was, past the maximum.
// Fails with ERROR_GEN_FAILURE, changing nothing, when the page holds no count that fits its maximum.
// A release by a thread that owes its count settles that debt first.
bool Give(SharedState& state, LONG releaseCount, LONG* previousCount);

enum class GiveBack { Given, NotHeld, DebtOutstanding };

// Gives one count back on behalf of `holder` (identity as in lastTaker), who holds it, and records the
// debt; `staleDebtor` is the debt that may be replaced (0, or one whose thread has ended).
GiveBack GiveOnBehalf(SharedState& state, std::uint64_t holder, std::uint64_t staleDebtor);

// Whether a page's count and maximum are those of a semaphore: written by another process, they are
// checked before any arithmetic.
inline bool IsSound(std::int32_t count, std::int32_t maximum) {
    return maximum > 0 && count >= 0 && count <= maximum;
}

// Gives up a page for good: its addresses become a zero page that can only be read and is never reused,
// so a take or release through a handle closed in the same moment finds no count and changes nothing.
void Retire(SharedState* state);

} // namespace kernel::detail
