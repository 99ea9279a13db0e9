#pragma once

// The calling thread's last error, and the reason shown with it.

#include "kernel/Kernel.h"
#include "kernel/ObjectFiles.h"

#include <string>

namespace kernel::detail {

void Fail(DWORD error);
// The error code for what the system answered with errno `error`.
DWORD ErrorFromErrno(int error);
// Fails with a reason for the person who has to put it right: what is wrong and where.
void FailBecause(DWORD error, objects::Problem problem);
// Fails with ERROR_ACCESS_DENIED for `reason` about `path`.
void Refuse(objects::Reason reason, const std::string& path, unsigned type = 0);
// Fails for what the system answered with errno `error` about `path`.
void FailWithErrno(int error, const std::string& path);

} // namespace kernel::detail
