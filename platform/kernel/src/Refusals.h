#pragma once

// The refusals that tests ask for (kernel/Testing.h). Their counters live in the tests' seam library,
// kernel_testing: a program without it has none, and a call pays only the test of a null address.

namespace kernel::detail {

// WakeAfterRaise: a release that has sleepers to wake ends its process after raising the count.
enum class Refusal { ThreadStart, SemaphoreOpen, WakeAfterRaise };

// Defined by the seam library: takes one of the refusals of that kind that a test asked for, if any.
[[gnu::weak]] bool TakeRefusal(Refusal refusal);

inline bool Refused(Refusal refusal) {
    return TakeRefusal != nullptr && TakeRefusal(refusal);
}

} // namespace kernel::detail
