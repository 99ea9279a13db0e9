#pragma once

// The calling thread's last error, and the reason shown with it.

#include "kernel/Kernel.h"

#include <string>

namespace kernel::detail {

void Fail(DWORD error);
// The error code for what the system answered with errno `error`.
DWORD ErrorFromErrno(int error);
// Fails with a reason fit to show to a person: what is wrong and where.
void FailBecause(DWORD error, std::string reason);

} // namespace kernel::detail
