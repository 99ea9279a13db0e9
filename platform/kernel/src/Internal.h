#pragma once

#include "kernel/Kernel.h"
#include "kernel/Stop.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <stop_token>

namespace kernel::detail {

// Every word a waiter sleeps on keeps bit 0 for the waited-for state (if any); all other changes step
// it by kWakeStep, so a stop can always change the word without changing that state.
inline constexpr std::uint32_t kWakeStep = 2;

// Futexes: `shared` selects the non-private kind, needed for words in memory shared between processes.
// The deadline is absolute on CLOCK_MONOTONIC, or null for no limit. Returns 0 or an errno value.
int FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
              const timespec* deadline);
void FutexWakeAll(std::atomic<std::uint32_t>* word, bool shared);

// Whether the system can sleep on two words at once (futex_waitv, Linux 5.16), so that ending a thread
// wakes that thread alone instead of every sleeper on the word it waits on.
bool CanWaitOnTwoWords();

// Sleeps until `word` or `stop` (private) changes from what was seen, or the deadline. Returns 0 or an
// errno value.
int FutexWaitEither(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
                    std::atomic<std::uint32_t>* stop, std::uint32_t stopSeen, const timespec* deadline);

enum class Kind : std::uint32_t { Semaphore = 0x53454d41, Thread = 0x54485244 };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
};

// Handle table: slots whose tag is the handle value while open, so a stale or made-up handle fails.
// A handle's value is its generation above the slot's index.
inline constexpr unsigned kIndexBits = 16;
inline constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;
inline constexpr std::size_t kSlotCount = std::size_t{1} << kIndexBits;

struct Slot {
    std::atomic<std::uintptr_t> tag{0};
    std::atomic<Object*> object{nullptr};
};

// Never destroyed: detached threads may still use handles while the process exits.
extern Slot slots[kSlotCount];

HANDLE AllocateHandle(Object* object);
// Frees the slot and returns its object, or null when the handle is not open.
Object* ReleaseHandle(HANDLE handle);

void Fail(DWORD error);

// The calling thread's pid in the low half and tid in the high half, without a system call after the
// thread's first use.
extern constinit thread_local std::uint64_t callerIdentity;
std::uint64_t FirstCallerIdentity();
inline std::uint64_t CallerIdentity() {
    const std::uint64_t identity = callerIdentity;
    return identity != 0 ? identity : FirstCallerIdentity();
}

inline Object* LookUp(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const Slot& slot = slots[value & kIndexMask];
    if (value != 0 && slot.tag.load(std::memory_order_acquire) == value) [[likely]]
        return slot.object.load(std::memory_order_relaxed);
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
}

inline Object* LookUp(HANDLE handle, Kind kind) {
    Object* object = LookUp(handle);
    if (object == nullptr || object->kind == kind) [[likely]]
        return object;
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
}

// State of a thread started by CreateThread; lives while it runs or a handle refers to it.
// A thread's stack, mapped by us rather than by the threads library, so that a thread that ends
// unmaps nothing: ending a thousand threads would otherwise cost a thousand unmappings, each one
// flushing the address translations of every processor that runs the program.
struct ThreadStack {
    void* mapping = nullptr; // the guard page, then the stack
    std::size_t size = 0;    // of the stack, without the guard page
    pthread_t lastUser{};
    bool used = false; // lastUser ran on it and has not been joined yet
};

struct ThreadState {
    LPTHREAD_START_ROUTINE routine = nullptr;
    void* parameter = nullptr;
    DWORD id = 0;
    std::atomic<DWORD> exitCode{0};
    std::atomic<int> references{2};

    std::atomic<bool> ended{false};
    std::stop_source stopSource;
    // Stepped by the ending; the thread sleeps on it beside the word it waits on.
    std::atomic<std::uint32_t> stopWord{0};

    // What the thread sleeps on now, so a stop can change that word and wake it.
    std::mutex blockMutex;
    std::atomic<std::uint32_t>* blockedWord = nullptr;
    bool blockedShared = false;

    // Bit 0: the thread has finished. Joining waiters sleep on it.
    std::atomic<std::uint32_t> finished{0};
    // What Sleep sleeps on.
    std::atomic<std::uint32_t> pause{0};
    // Stepped whenever the thread starts or stops blocking, for observers that wait for that.
    std::atomic<std::uint32_t> blockChanges{0};

    ThreadStack stack;

    void Stop();
    void Unreference();
};

struct ThreadObject : Object {
    explicit ThreadObject(ThreadState* s) : Object(Kind::Thread), state(s) {}
    ThreadState* state;
};

DWORD WaitForThread(ThreadObject& object, DWORD milliseconds);
void CloseThread(ThreadObject* object);

extern constinit thread_local ThreadState* currentThread;

[[gnu::cold]] bool EndedWhileUnwinding();

// Whether the calling thread was ended and must do nothing more. It throws ThreadEnded, unless the
// thread already unwinds (a destructor's call): then it fails with ERROR_OPERATION_ABORTED and answers
// true, because an exception out of a destructor would end the whole process.
inline bool Ended() {
    ThreadState* self = currentThread;
    if (self != nullptr && self->ended.load(std::memory_order_acquire)) [[unlikely]]
        return EndedWhileUnwinding();
    return false;
}

// Sleeps on `word` until `ready()` (called after every wake, with the word read just before it)
// says yes, the time runs out, or the calling thread is ended (throws ThreadEnded, or answers
// WAIT_FAILED while it unwinds). Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
template <class Ready>
DWORD BlockOn(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready);

// Sleeps for `milliseconds` where an ending wakes the thread; false when ended while it unwinds.
bool Pause(DWORD milliseconds);

struct Deadline {
    explicit Deadline(DWORD milliseconds);
    const timespec* get() const { return infinite ? nullptr : &at; }
    bool infinite;
    timespec at{};
};

class BlockRegistration {
public:
    BlockRegistration(ThreadState* self, std::atomic<std::uint32_t>* word, bool shared);
    ~BlockRegistration();
    BlockRegistration(const BlockRegistration&) = delete;
    BlockRegistration& operator=(const BlockRegistration&) = delete;

private:
    ThreadState* self_;
};

template <class Ready>
DWORD BlockOn(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready) {
    ThreadState* self = currentThread;
    BlockRegistration registration(self, &word, shared);
    const Deadline deadline(milliseconds);
    const bool either = self != nullptr && CanWaitOnTwoWords();
    for (;;) {
        const std::uint32_t stopSeen = either ? self->stopWord.load(std::memory_order_seq_cst) : 0;
        const std::uint32_t seen = word.load(std::memory_order_seq_cst);
        if (self != nullptr && self->ended.load(std::memory_order_seq_cst) && EndedWhileUnwinding())
            return WAIT_FAILED;
        if (ready())
            return WAIT_OBJECT_0;
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        const int result =
            either ? FutexWaitEither(&word, seen, shared, &self->stopWord, stopSeen, deadline.get())
                   : FutexWait(&word, seen, shared, deadline.get());
        if (result == ETIMEDOUT) {
            if (self != nullptr && self->ended.load(std::memory_order_acquire) && EndedWhileUnwinding())
                return WAIT_FAILED;
            return ready() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        }
    }
}

} // namespace kernel::detail
