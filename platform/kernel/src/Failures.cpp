#include "Failures.h"
#include "kernel/Failure.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace kernel::detail {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
thread_local std::string failureReason;

} // namespace

void Fail(DWORD error) {
    lastError = error;
    failureReason.clear();
}

void FailBecause(DWORD error, std::string reason) {
    lastError = error;
    failureReason = std::move(reason);
}

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EAGAIN:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case EDQUOT:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace kernel::detail

DWORD GetLastError() {
    return kernel::detail::lastError;
}
void SetLastError(DWORD error) {
    kernel::detail::Fail(error);
}

std::string kernel::LastFailureReason() {
    return kernel::detail::failureReason;
}

std::string kernel::ErrnoText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer); // the GNU form: the text, in the buffer or not
}
