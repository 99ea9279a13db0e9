#pragma once

#include <cstdint>

namespace kernel::detail {

// The calling thread's pid in the low half and tid in the high half, without a system call after the
// thread's first use.
extern constinit thread_local std::uint64_t callerIdentity;
std::uint64_t FirstCallerIdentity();
inline std::uint64_t CallerIdentity() {
    const std::uint64_t identity = callerIdentity;
    return identity != 0 ? identity : FirstCallerIdentity();
}

} // namespace kernel::detail
