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
#include <string>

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
// wakes that thread alone instead of every sleeper on the word it waits on. The environment variable
// KERNEL_WITHOUT_FUTEX_WAITV=1 takes the path of older systems, for the tests of that path.
bool CanWaitOnTwoWords();

// Sleeps until `word` or `stop` (private) changes from what was seen, or the deadline. Returns 0 or an
// errno value.
int FutexWaitEither(std::atomic<std::uint32_t>* word, std::uint32_t expected, bool shared,
                    std::atomic<std::uint32_t>* stop, std::uint32_t stopSeen, const timespec* deadline);

enum class Kind : std::uint32_t { Semaphore = 0x53454d41, Thread = 0x54485244 };

struct SharedState;

// What a handle refers to. Its handle holds one reference and every call that may block on it (Pin)
// another, so that closing the handle in the same moment frees nothing such a call still reads.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    std::atomic<int> references{1};
};

// Handle table: slots whose tag is the handle value while open, so a stale or made-up handle fails.
// A handle's value is its generation above the slot's index.
inline constexpr unsigned kIndexBits = 16;
inline constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;
inline constexpr std::size_t kSlotCount = std::size_t{1} << kIndexBits;

// `shared` is a semaphore's page (null for a thread), kept in the slot so that a take or release that
// does not block reads no object that a close may free: a closed page is retired, never reused.
struct Slot {
    std::atomic<std::uintptr_t> tag{0};
    std::atomic<Object*> object{nullptr};
    std::atomic<SharedState*> shared{nullptr};
};

// Never destroyed: detached threads may still use handles while the process exits.
extern Slot slots[kSlotCount];

HANDLE AllocateHandle(Object* object, SharedState* shared);
// Frees the slot and returns its object, whose reference the caller now holds, or null when the handle
// is not open.
Object* ReleaseHandle(HANDLE handle);

// The handle's object with a reference of the caller's, or null (after Fail) when the handle is not
// open or of another kind. A close in the same moment waits for nothing but frees the object only
// after Unpin.
Object* Pin(HANDLE handle, Kind kind);
void Unpin(Object* object);

class Pinned {
public:
    Pinned(HANDLE handle, Kind kind) : object_(Pin(handle, kind)) {}
    ~Pinned() {
        if (object_ != nullptr)
            Unpin(object_);
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    template <class T> T* get() const { return static_cast<T*>(object_); }

private:
    Object* object_;
};

void Fail(DWORD error);
// The error code for what the system answered with errno `error`.
DWORD ErrorFromErrno(int error);
// Fails with a reason fit to show to a person: what is wrong and where.
void FailBecause(DWORD error, std::string reason);

// The calling thread's pid in the low half and tid in the high half, without a system call after the
// thread's first use.
extern constinit thread_local std::uint64_t callerIdentity;
std::uint64_t FirstCallerIdentity();
inline std::uint64_t CallerIdentity() {
    const std::uint64_t identity = callerIdentity;
    return identity != 0 ? identity : FirstCallerIdentity();
}

// The page of the semaphore that the handle refers to, without failing; null when the handle is not an
// open semaphore's. The tag is read again after the page, so that the page is never another handle's.
inline SharedState* SharedOf(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const Slot& slot = slots[value & kIndexMask];
    if (value == 0 || slot.tag.load(std::memory_order_acquire) != value) [[unlikely]]
        return nullptr;
    SharedState* shared = slot.shared.load(std::memory_order_acquire);
    return slot.tag.load(std::memory_order_acquire) == value ? shared : nullptr;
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
    std::atomic<int> references{2};

    // Not zero once the thread has been ended: stepped by the ending, and the thread sleeps on it
    // beside the word it waits on. The stop source tells code that waits on a stop token of its own.
    std::atomic<std::uint32_t> stopWord{0};
    std::stop_source stopSource;

    bool Ended(std::memory_order order) const { return stopWord.load(order) != 0; }

    // What the thread sleeps on now, so a stop can change that word and wake it; a word that counts
    // something is only woken, never changed.
    std::mutex blockMutex;
    std::atomic<std::uint32_t>* blockedWord = nullptr;
    bool blockedShared = false;
    bool blockedOnCount = false;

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

DWORD WaitForThread(HANDLE thread, DWORD milliseconds);
// Once no handle and no call refers to it any more.
void FreeThread(ThreadObject* object);

extern constinit thread_local ThreadState* currentThread;

[[gnu::cold]] bool EndedWhileUnwinding();

// Whether the calling thread was ended and must do nothing more. It throws ThreadEnded, unless the
// thread already unwinds (a destructor's call): then it fails with ERROR_OPERATION_ABORTED and answers
// true, because an exception out of a destructor would end the whole process.
inline bool Ended() {
    ThreadState* self = currentThread;
    if (self != nullptr && self->Ended(std::memory_order_acquire)) [[unlikely]]
        return EndedWhileUnwinding();
    return false;
}

// Sleeps on `word` until `ready()` (called after every wake, with the word read just before it)
// says yes, the time runs out, or the calling thread is ended (throws ThreadEnded, or answers
// WAIT_FAILED while it unwinds). Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
template <class Ready>
DWORD BlockOn(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready);

// The same on a word that counts something, which an ending must not change: without futex_waitv the
// sleep is cut into slices, so that an ending that only wakes it is seen within a slice.
template <class Ready>
DWORD BlockOnCount(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready);

// Sleeps for `milliseconds` where an ending wakes the thread; false when ended while it unwinds.
bool Pause(DWORD milliseconds);

struct Deadline {
    explicit Deadline(DWORD milliseconds);
    const timespec* get() const { return infinite ? nullptr : &at; }
    // The earlier of this and `milliseconds` from now.
    Deadline Within(DWORD milliseconds) const;
    // Whether this ends after `other`.
    bool Later(const Deadline& other) const;
    bool infinite;
    timespec at{};
};

// How long a sleep on a counting word lasts at most without futex_waitv before it looks for an ending.
inline constexpr DWORD kCountSliceMs = 10;

class BlockRegistration {
public:
    BlockRegistration(ThreadState* self, std::atomic<std::uint32_t>* word, bool shared, bool onCount);
    ~BlockRegistration();
    BlockRegistration(const BlockRegistration&) = delete;
    BlockRegistration& operator=(const BlockRegistration&) = delete;

private:
    ThreadState* self_;
};

template <class Ready>
DWORD BlockOnWord(std::atomic<std::uint32_t>& word, bool shared, bool onCount, DWORD milliseconds,
                  Ready ready) {
    ThreadState* self = currentThread;
    BlockRegistration registration(self, &word, shared, onCount);
    const Deadline deadline(milliseconds);
    const bool either = self != nullptr && CanWaitOnTwoWords();
    const bool sliced = self != nullptr && !either && onCount;
    for (;;) {
        const std::uint32_t stopSeen = either ? self->stopWord.load(std::memory_order_seq_cst) : 0;
        const std::uint32_t seen = word.load(std::memory_order_seq_cst);
        if (self != nullptr && self->Ended(std::memory_order_seq_cst) && EndedWhileUnwinding())
            return WAIT_FAILED;
        if (ready())
            return WAIT_OBJECT_0;
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        const Deadline slice = sliced ? deadline.Within(kCountSliceMs) : deadline;
        const int result =
            either ? FutexWaitEither(&word, seen, shared, &self->stopWord, stopSeen, deadline.get())
                   : FutexWait(&word, seen, shared, slice.get());
        if (result == ETIMEDOUT && !(sliced && deadline.Later(slice))) {
            if (self != nullptr && self->Ended(std::memory_order_acquire) && EndedWhileUnwinding())
                return WAIT_FAILED;
            return ready() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        }
    }
}

template <class Ready>
DWORD BlockOn(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready) {
    return BlockOnWord(word, shared, false, milliseconds, ready);
}

template <class Ready>
DWORD BlockOnCount(std::atomic<std::uint32_t>& word, bool shared, DWORD milliseconds, Ready ready) {
    return BlockOnWord(word, shared, true, milliseconds, ready);
}

} // namespace kernel::detail
