/*
 * Tests ask for a number of refusals of each kind, and the code takes them back one per call. The
 * testing setters store a count. TakeRefusal takes one from the matching counter until it reaches
 * zero.
 */
#include "Refusals.h"

#include "kernel/Testing.h"

#include <atomic>

namespace kernel::detail {

namespace {

std::atomic<int> refusedStarts{0};
std::atomic<int> refusedOpens{0};
std::atomic<int> refusedWakes{0};

bool Take(std::atomic<int>& refused) {
    // compare_exchange_weak reloads `left` when it fails, so the loop retries with the fresh count
    // and never takes below zero. After RefuseThreadStarts(2), two takes succeed and the third
    // fails.
    for (int left = refused.load(); left > 0;) {
        if (refused.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

} // namespace

bool TakeRefusal(Refusal refusal) {
    return Take(refusal == Refusal::ThreadStart     ? refusedStarts
                : refusal == Refusal::SemaphoreOpen ? refusedOpens
                                                    : refusedWakes);
}

} // namespace kernel::detail

void kernel::testing::RefuseThreadStarts(int count) {
    kernel::detail::refusedStarts.store(count);
}

void kernel::testing::RefuseSemaphoreOpens(int count) {
    kernel::detail::refusedOpens.store(count);
}

void kernel::testing::DieBeforeNextWake() {
    // Only one wake is refused, whatever count was left before.
    kernel::detail::refusedWakes.store(1);
}
