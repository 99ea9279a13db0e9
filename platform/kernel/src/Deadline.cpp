/*
 * Turns a wait in milliseconds into an absolute CLOCK_MONOTONIC time for futex calls, with
 * INFINITE as no time at all, and compares such times.
 */
#include "Deadline.h"

namespace kernel::detail {

Deadline::Deadline(DWORD milliseconds) : infinite(milliseconds == INFINITE) {
    if (infinite)
        return;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += milliseconds / 1000;
    at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // For example, 2500 ms at 7.8 s gives 9 s and 1.3e9 ns, which carries to 10 s and 0.3e9 ns.
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
}

Deadline Deadline::Within(DWORD milliseconds) const {
    const Deadline slice(milliseconds);
    return infinite || Later(slice) ? slice : *this;
}

bool Deadline::Later(const Deadline& other) const {
    if (infinite || other.infinite)
        return infinite && !other.infinite;
    return at.tv_sec != other.at.tv_sec ? at.tv_sec > other.at.tv_sec : at.tv_nsec > other.at.tv_nsec;
}

} // namespace kernel::detail
