#pragma once

#include <cstdint>

namespace kernel::detail {

// The calling thread's pid in the low half and tid in the high half, without a system call after the
// thread's first use.
extern constinit thread_local std::uint64_t callerIdentity;
[[gnu::cold]] std::uint64_t FirstCallerIdentity();
inline std::uint64_t CallerIdentity() {
    if (const std::uint64_t identity = callerIdentity; identity != 0) [[likely]]
        return identity;
    return FirstCallerIdentity();
}

} // namespace kernel::detail
