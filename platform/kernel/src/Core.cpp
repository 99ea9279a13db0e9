#include "Internal.h"

#include <climits>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kernel::detail {

namespace {

struct FreeSlots {
    std::mutex mutex;
    std::vector<std::uint32_t> free;
    std::vector<std::uintptr_t> generation = std::vector<std::uintptr_t>(kSlotCount, 0);
    std::uint32_t neverUsed = 1; // slot 0 stays unused, so no open handle has a small value
};

FreeSlots& Free() {
    static FreeSlots* freeSlots = new FreeSlots;
    return *freeSlots;
}

thread_local DWORD lastError = ERROR_SUCCESS;

} // namespace

constinit thread_local ThreadState* currentThread = nullptr;
Slot slots[kSlotCount];

constinit thread_local std::uint64_t callerIdentity = 0;

std::uint64_t FirstCallerIdentity() {
    // A forked child is another process whose one thread has another id.
    static const bool resetInChild = pthread_atfork(nullptr, nullptr, [] { callerIdentity = 0; }) == 0;
    (void)resetInChild;
    callerIdentity = static_cast<std::uint64_t>(static_cast<std::uint32_t>(getpid())) |
                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(gettid())) << 32;
    return callerIdentity;
}

void Fail(DWORD error) {
    lastError = error;
}

HANDLE AllocateHandle(Object* object) {
    FreeSlots& f = Free();
    std::uint32_t index;
    std::uintptr_t value;
    {
        std::lock_guard lock(f.mutex);
        if (!f.free.empty()) {
            index = f.free.back();
            f.free.pop_back();
        } else if (f.neverUsed < kSlotCount) {
            index = f.neverUsed++;
        } else {
            Fail(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        value = (++f.generation[index] << kIndexBits) | index;
    }
    slots[index].object.store(object, std::memory_order_relaxed);
    slots[index].tag.store(value, std::memory_order_release);
    return reinterpret_cast<HANDLE>(value);
}

Object* ReleaseHandle(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::uint32_t index = static_cast<std::uint32_t>(value & kIndexMask);
    Slot& slot = slots[index];
    std::uintptr_t expected = value;
    if (value == 0 || !slot.tag.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Object* object = slot.object.exchange(nullptr, std::memory_order_relaxed);
    FreeSlots& f = Free();
    std::lock_guard lock(f.mutex);
    f.free.push_back(index);
    return object;
}

int FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
              const timespec* deadline) {
    const int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    if (syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, expected, deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY) == 0)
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

BlockRegistration::BlockRegistration(ThreadState* self, std::atomic<std::uint32_t>* word, bool shared)
    : self_(self) {
    if (self_ == nullptr)
        return;
    std::lock_guard lock(self_->blockMutex);
    self_->blockedWord = word;
    self_->blockedShared = shared;
}

BlockRegistration::~BlockRegistration() {
    if (self_ == nullptr)
        return;
    std::lock_guard lock(self_->blockMutex);
    self_->blockedWord = nullptr;
}

} // namespace kernel::detail

DWORD GetLastError() {
    return kernel::detail::lastError;
}
void SetLastError(DWORD error) {
    kernel::detail::lastError = error;
}
