#pragma once

#include "kernel/Kernel.h"

#include <ctime>

namespace kernel::detail {

struct Deadline {
    explicit Deadline(DWORD milliseconds);
    const timespec* Get() const { return infinite ? nullptr : &at; }
    // The earlier of this and `milliseconds` from now.
    Deadline Within(DWORD milliseconds) const;
    // Whether this ends after `other`.
    bool Later(const Deadline& other) const;
    bool infinite;
    timespec at{};
};

} // namespace kernel::detail
