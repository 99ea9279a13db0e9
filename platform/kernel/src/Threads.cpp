#include "Threads.h"
#include "Blocking.h"
#include "EventRing.h"
#include "Failures.h"
#include "Futex.h"
#include "HandleTable.h"
#include "Stacks.h"
#include "ThreadState.h"
#include "kernel/Stop.h"
#include "kernel/Testing.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>

namespace kernel::detail {

namespace {

std::atomic<DWORD> nextThreadId{1};
std::atomic<int> refusedStarts{0};

extern "C" void* ThreadStart(void* argument) {
    auto* state = static_cast<ThreadState*>(argument);
    currentThread = state;
    try {
        state->routine(state->parameter);
    } catch (const ThreadEnded&) {
    }
    currentThread = nullptr;
    ThreadStack stack = state->stack;
    state->finished.fetch_or(1, std::memory_order_release);
    FutexWakeAll(&state->finished, false);
    state->Unreference();
    if (stack.mapping != nullptr) {
        stack.lastUser = pthread_self();
        stack.used = true;
        Stacks().Give(stack);
    }
    return nullptr;
}

bool TakeRefusedStart() {
    for (int refused = refusedStarts.load(); refused > 0;) {
        if (refusedStarts.compare_exchange_weak(refused, refused - 1))
            return true;
    }
    return false;
}

} // namespace

DWORD WaitForThread(HANDLE thread, DWORD milliseconds) {
    const Pinned pinned(thread, Kind::Thread);
    auto* object = pinned.get<ThreadObject>();
    if (object == nullptr)
        return WAIT_FAILED;
    ThreadState& target = *object->state;
    return BlockOn(target.finished, false, milliseconds,
                   [&target] { return (target.finished.load(std::memory_order_acquire) & 1) != 0; });
}

void FreeThread(ThreadObject* object) {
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
    if (TakeRefusedStart()) {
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
    state->id = nextThreadId.fetch_add(1, std::memory_order_relaxed);

    // A thread with the usual stack gets one from the pool and stays joinable, so that the next thread
    // given that stack can join it first without waiting; one that asks for a size of its own gets
    // it from the threads library, with room for what the library keeps there.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = 0;
    if (stackSize == 0 && PoolsStacks()) {
        const std::optional<ThreadStack> stack = Stacks().Take(DefaultStackSize());
        if (stack) {
            state->stack = *stack;
            error = pthread_attr_setstack(&attributes, StackBottom(*stack), stack->size);
        } else {
            error = ENOMEM;
        }
    } else {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        error = pthread_attr_setstacksize(&attributes, stackSize == 0 ? DefaultStackSize() : StackSize(stackSize));
    }
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, ThreadStart, state);
    pthread_attr_destroy(&attributes);
    if (error != 0 && state->stack.mapping != nullptr)
        Stacks().Give(state->stack);
    if (error != 0) {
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
    auto* object = pinned.get<ThreadObject>();
    if (object == nullptr)
        return FALSE;
    ThreadState* state = object->state;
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
        sched_yield();
        return;
    }
    Pause(milliseconds);
}

std::stop_token kernel::CurrentStopToken() {
    ThreadState* self = currentThread;
    return self != nullptr ? self->stopSource.get_token() : std::stop_token{};
}

int kernel::testing::MappedThreadStacks() {
    return Stacks().Mapped();
}

void kernel::NameCurrentThread(const char* name) {
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
    detail::RenameAuthor(shortName);
}

void kernel::ExitIfEnded() {
    Ended();
}

void kernel::Signal::Set() {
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

void kernel::testing::RefuseThreadStarts(int count) {
    refusedStarts.store(count);
}

bool kernel::testing::WaitUntilBlocked(HANDLE thread, DWORD milliseconds) {
    const Pinned pinned(thread, Kind::Thread);
    auto* object = pinned.get<ThreadObject>();
    if (object == nullptr)
        return false;
    ThreadState& target = *object->state;
    const auto isBlocked = [&target] {
        std::lock_guard lock(target.blockMutex);
        return target.blockedWord != nullptr;
    };
    return BlockOn(target.blockChanges, false, milliseconds, isBlocked) == WAIT_OBJECT_0;
}
