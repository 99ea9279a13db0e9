/*
 * Keeps each thread's last error and its reason, its ThreadState and its caller identity, and
 * supplies the futex waits, wakes and monotonic deadlines that blocking waits use. Failures store
 * a code through Fail or FailBecause, and GetLastError and LastFailureReason read it back. The
 * futex calls return errno instead of failing.
 */
#include "Internal.h"
#include "kernel/Failure.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <linux/futex.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace kernel::detail {

namespace {

// Kept per thread, as GetLastError expects. Fail clears the reason, so a later error never shows
// an older one's text.
thread_local DWORD lastError = ERROR_SUCCESS;
thread_local std::string failureReason;

} // namespace

constinit thread_local ThreadState* currentThread = nullptr;

constinit thread_local std::uint64_t callerIdentity = 0;

std::uint64_t FirstCallerIdentity() {
    // A forked child is another process whose one thread has another id.
    static const bool resetInChild = pthread_atfork(nullptr, nullptr, [] { callerIdentity = 0; }) == 0;
    (void)resetInChild;
    // The pid goes in the low 32 bits and the tid in the high: pid 100 and tid 101 give 101 << 32
    // | 100.
    callerIdentity = static_cast<std::uint64_t>(static_cast<std::uint32_t>(getpid())) |
                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(gettid())) << 32;
    return callerIdentity;
}

void Fail(DWORD error) {
    lastError = error;
    failureReason.clear();
}

void FailBecause(DWORD error, std::string reason) {
    lastError = error;
    failureReason = std::move(reason);
}

// Folds errno into a few codes. Resource shortages such as ENOSPC or EMFILE all become
// ERROR_NOT_ENOUGH_MEMORY, and any unlisted errno becomes ERROR_GEN_FAILURE.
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

// Throwing while another exception unwinds would call std::terminate, so in that case the end is
// only recorded as ERROR_OPERATION_ABORTED and reported as true.
bool EndedWhileUnwinding() {
    if (std::uncaught_exceptions() == 0)
        throw ThreadEnded{};
    Fail(ERROR_OPERATION_ABORTED);
    return true;
}

bool Pause(DWORD milliseconds) {
    ThreadState* self = currentThread;
    std::atomic<std::uint32_t> local{0};
    // The ready test always says no, so the wait returns only when the time runs out or the thread
    // is ended.
    return BlockOn(self != nullptr ? self->pause : local, false, milliseconds, [] { return false; }) !=
           WAIT_FAILED;
}

int FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
              const timespec* deadline) {
    // FUTEX_WAIT_BITSET takes an absolute deadline on CLOCK_MONOTONIC, the clock Deadline reads,
    // and a null deadline sleeps without limit. EAGAIN means the word no longer held `expected`.
    const int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    if (syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, expected, deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY) == 0)
        return 0;
    return errno;
}

// Cached after the first call. Setting KERNEL_WITHOUT_FUTEX_WAITV forces false, and any errno
// other than EINVAL, such as ENOSYS, also counts as unsupported.
bool CanWaitOnTwoWords() {
    // An empty list is refused with EINVAL where the call exists.
    static const bool supported = std::getenv("KERNEL_WITHOUT_FUTEX_WAITV") == nullptr &&
                                  syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, CLOCK_MONOTONIC) != 0 &&
                                  errno == EINVAL;
    return supported;
}

int FutexWaitEither(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
                    std::atomic<std::uint32_t>* stop, std::uint32_t stopSeen, const timespec* deadline) {
    futex_waitv waiters[2] = {};
    waiters[0].val = expected;
    waiters[0].uaddr = reinterpret_cast<std::uintptr_t>(word);
    waiters[0].flags = FUTEX_32 | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    waiters[1].val = stopSeen;
    waiters[1].uaddr = reinterpret_cast<std::uintptr_t>(stop);
    waiters[1].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
    // futex_waitv returns the index of the woken word, so any non-negative result is a wake. The
    // stop word is always process-private.
    if (syscall(SYS_futex_waitv, waiters, 2, 0, deadline, CLOCK_MONOTONIC) >= 0)
        return 0;
    return errno;
}

void FutexWakeAll(std::atomic<std::uint32_t>* word, bool shared) {
    const int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, INT_MAX, nullptr, nullptr, 0);
}

Deadline::Deadline(DWORD milliseconds) : infinite(milliseconds == INFINITE) {
    if (infinite)
        return;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += milliseconds / 1000;
    at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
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

BlockRegistration::BlockRegistration(ThreadState* self, std::atomic<std::uint32_t>* word, bool shared,
                                     bool onCount)
    : self_(self) {
    if (self_ == nullptr)
        return;
    {
        std::lock_guard lock(self_->blockMutex);
        self_->blockedWord = word;
        self_->blockedShared = shared;
        self_->blockedOnCount = onCount;
    }
    // The counter changes only after the fields are set, so a watcher sleeping on blockChanges
    // wakes and then reads the new registration.
    self_->blockChanges.fetch_add(1, std::memory_order_seq_cst);
    FutexWakeAll(&self_->blockChanges, false);
}

BlockRegistration::~BlockRegistration() {
    if (self_ == nullptr)
        return;
    {
        std::lock_guard lock(self_->blockMutex);
        self_->blockedWord = nullptr;
    }
    self_->blockChanges.fetch_add(1, std::memory_order_seq_cst);
    FutexWakeAll(&self_->blockChanges, false);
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
