/*
 * Keeps each thread's last error code and the problem shown with it. Fail sets a bare code,
 * FailBecause sets a code with its problem, and Refuse and FailWithErrno build that problem for a
 * refusal or for the system's errno. GetLastError and SetLastError read and set the code, and
 * LastFailure and LastFailureReason return the problem and its polished text.
 */
#include "Failures.h"
#include "kernel/Failure.h"
#include "kernel/Polish.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace kernel::detail {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;
thread_local objects::Problem failure;

} // namespace

void Fail(DWORD error) {
    lastError = error;
    // A bare code drops the problem of an earlier failure, so that LastFailure never pairs a new
    // code with an old reason.
    failure = {};
}

void FailBecause(DWORD error, objects::Problem problem) {
    lastError = error;
    failure = std::move(problem);
}

void Refuse(objects::Reason reason, const std::string& path, unsigned type) {
    FailBecause(ERROR_ACCESS_DENIED, {reason, 0, path, type});
}

void FailWithErrno(int error, const std::string& path) {
    FailBecause(ErrorFromErrno(error), {objects::Reason::System, error, path, 0});
}

// ENOENT, for example, gives ERROR_PATH_NOT_FOUND; an errno not listed gives ERROR_GEN_FAILURE.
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
    // Goes through Fail, so setting a code also clears the stored problem.
    kernel::detail::Fail(error);
}

kernel::objects::Problem kernel::LastFailure() {
    return kernel::detail::failure;
}

std::string kernel::LastFailureReason() {
    return kernel::objects::PolishProblem(kernel::detail::failure);
}

std::string kernel::ErrnoText(int error) {
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer); // the GNU form: the text, in the buffer or not
}
