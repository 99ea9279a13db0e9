/*
 * Starts detached threads behind handles, and lets other threads wait for them, end them, and
 * watch them block. A ThreadState is shared by the running thread and its handle's object: it
 * starts with two references, and each side drops one. Ending is cooperative: TerminateThread
 * steps the stop word and wakes the thread. The thread then finds Ended() true, and the
 * ThreadEnded it throws is caught in ThreadStart. Signal is a one-shot flag that waiters sleep on.
 */
#include "Threads.h"
#include "Blocking.h"
#include "EventRing.h"
#include "Failures.h"
#include "Futex.h"
#include "HandleTable.h"
#include "Refusals.h"
#include "ThreadState.h"
#include "kernel/Stop.h"
#include "kernel/Testing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace kernel::detail {

namespace {

std::atomic<DWORD> nextThreadId{1};

extern "C" void* ThreadStart(void* argument) {
    auto* state = static_cast<ThreadState*>(argument);
    // Ended() reads currentThread, so calls made by the routine see this thread's stop word.
    currentThread = state;
    try {
        state->routine(state->parameter);
    } catch (const ThreadEnded&) {
    }
    currentThread = nullptr;
    // The release store pairs with the acquire loads in the waiters' predicates, so they see the
    // thread's writes once they see the bit.
    state->finished.fetch_or(1, std::memory_order_release);
    FutexWakeAll(&state->finished, false);
    // An observer waiting for this thread to block learns that it never will.
    state->blockChanges.fetch_add(1, std::memory_order_seq_cst);
    FutexWakeAll(&state->blockChanges, false);
    // Drops the thread's own reference; the state lives on only while a handle still refers to it.
    state->Unreference();
    return nullptr;
}

// The platform rounds a stack size below the minimum up to it, and any size up to whole pages.
std::size_t StackSize(std::size_t requested) {
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const auto page = static_cast<std::size_t>(pageSize > 0 ? pageSize : 4096);
    const std::size_t size = std::max(requested, static_cast<std::size_t>(minimum > 0 ? minimum : 16384));
    // With page 4096, a request of 100000 rounds up to 102400.
    return (size + page - 1) / page * page;
}

} // namespace

DWORD WaitForThread(HANDLE thread, DWORD milliseconds) {
    const Pinned pinned(thread, Kind::Thread);
    auto* object = pinned.Get<ThreadObject>();
    if (object == nullptr)
        return WAIT_FAILED;
    ThreadState& target = *object->state;
    // The predicate reads bit 0, so waiting for a thread that has already finished returns without
    // sleeping.
    return BlockOn(target.finished, false, milliseconds,
                   [&target] { return (target.finished.load(std::memory_order_acquire) & 1) != 0; });
}

void FreeThread(ThreadObject* object) {
    // Drops the handle's reference; the thread's own reference is dropped in ThreadStart.
    object->state->Unreference();
    delete object;
}

} // namespace kernel::detail

using namespace kernel::detail;

HANDLE CreateThread(void*, std::size_t stackSize, LPTHREAD_START_ROUTINE routine, void* parameter, DWORD,
                    DWORD* threadId) {
    if (Ended())
        return nullptr;
    if (routine == nullptr) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (Refused(Refusal::ThreadStart)) [[unlikely]] {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* state = new (std::nothrow) ThreadState;
    auto* object = new (std::nothrow) ThreadObject(state);
    HANDLE handle = state != nullptr && object != nullptr ? AllocateHandle(object, nullptr) : nullptr;
    if (handle == nullptr) {
        if (state != nullptr && object != nullptr)
            Fail(ERROR_NOT_ENOUGH_MEMORY);
        delete object;
        delete state;
        return nullptr;
    }
    state->routine = routine;
    state->parameter = parameter;
    // Ids start at 1 and only grow; relaxed order is enough because only uniqueness matters.
    state->id = nextThreadId.fetch_add(1, std::memory_order_relaxed);

    // The threads library's usual stack, unless the caller asks for a size of its own; nobody joins the
    // thread, its handle tells when it has finished.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A size of 0 keeps the library's default stack; any other size is rounded first.
    int error = stackSize == 0 ? 0 : pthread_attr_setstacksize(&attributes, StackSize(stackSize));
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, ThreadStart, state);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // The thread never ran, so nothing else refers to the state, and both objects are deleted
        // here.
        ReleaseHandle(handle);
        delete object;
        delete state;
        Fail(ErrorFromErrno(error));
        return nullptr;
    }
    if (threadId != nullptr)
        *threadId = state->id;
    return handle;
}

BOOL TerminateThread(HANDLE thread, DWORD) {
    const Pinned pinned(thread, Kind::Thread);
    auto* object = pinned.Get<ThreadObject>();
    if (object == nullptr)
        return FALSE;
    ThreadState* state = object->state;
    // A thread that has finished, or was ended already, is not stopped again; the call still
    // answers TRUE.
    if ((state->finished.load(std::memory_order_acquire) & 1) == 0 &&
        !state->Ended(std::memory_order_acquire)) {
        state->Stop();
    }
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    if (Ended())
        return;
    if (milliseconds == 0) {
        // A zero wait only gives up the processor.
        sched_yield();
        return;
    }
    Pause(milliseconds);
}

std::stop_token kernel::CurrentStopToken() {
    ThreadState* self = currentThread;
    // A thread not started by CreateThread gets an empty token that never reports a stop.
    return self != nullptr ? self->stopSource.get_token() : std::stop_token{};
}

void kernel::NameCurrentThread(const char* name) {
    // The zeroed 16-byte buffer and strncpy keep at most 15 characters and always end the name;
    // pthread_setname_np takes no longer names on Linux.
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
    detail::RenameAuthor(shortName);
}

void kernel::ExitIfEnded() {
    // Throws ThreadEnded when the calling thread was ended.
    Ended();
}

void kernel::Signal::Set() {
    // fetch_or returns the old word, so only the first Set wakes sleepers.
    if ((word_.fetch_or(1, std::memory_order_release) & 1) == 0)
        FutexWakeAll(&word_, false);
}

void kernel::Signal::Wait() {
    if (Ended())
        return;
    BlockOn(word_, false, INFINITE, [this] { return IsSet(); });
}

bool kernel::Signal::IsSet() const {
    return (word_.load(std::memory_order_acquire) & 1) != 0;
}

bool kernel::testing::WaitUntilBlocked(HANDLE thread, DWORD milliseconds) {
    const Pinned pinned(thread, Kind::Thread);
    auto* object = pinned.Get<ThreadObject>();
    if (object == nullptr)
        return false;
    ThreadState& target = *object->state;
    const auto isBlocked = [&target] {
        // blockedWord is written under blockMutex, so it is read under the same lock.
        std::lock_guard lock(target.blockMutex);
        return target.blockedWord != nullptr;
    };
    const auto hasFinished = [&target] { return (target.finished.load(std::memory_order_acquire) & 1) != 0; };
    // blockChanges is stepped whenever the thread starts or stops blocking, and once when it
    // finishes. The result is false after a timeout, or when the thread finished without blocking.
    BlockOn(target.blockChanges, false, milliseconds, [&] { return isBlocked() || hasFinished(); });
    return isBlocked();
}
