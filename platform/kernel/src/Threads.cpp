#include "EventRing.h"
#include "Internal.h"
#include "kernel/Testing.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kernel::detail {

namespace {

std::atomic<DWORD> nextThreadId{1};
std::atomic<int> refusedStarts{0};

long PageSize() {
    static const long page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? size : 4096;
    }();
    return page;
}

// Stacks that threads have left, kept for the next threads. A stack goes back here when its thread
// returns from its routine; it is given out again only once that thread has wholly gone, which joining
// it without waiting tells. The stacks stay mapped until the program ends: their number is the most
// threads that ever ran at once.
class StackPool {
public:
    // A stack of `size` bytes, or none when no memory is left.
    std::optional<ThreadStack> Take(std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->size != size || (it->used && pthread_tryjoin_np(it->lastUser, nullptr) != 0))
                    continue;
                ThreadStack stack = *it;
                stack.used = false;
                free_.erase(it);
                return stack;
            }
        }
        const std::size_t guard = static_cast<std::size_t>(PageSize());
        void* mapping = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED)
            return std::nullopt;
        if (mprotect(mapping, guard, PROT_NONE) != 0) {
            munmap(mapping, guard + size);
            return std::nullopt;
        }
        mapped_.fetch_add(1, std::memory_order_relaxed);
        return ThreadStack{mapping, size, {}, false};
    }

    void Give(const ThreadStack& stack) {
        std::lock_guard lock(mutex_);
        free_.push_back(stack);
    }

    // At the program's end: the threads that have left their stacks are joined, so that none is left
    // behind unjoined.
    void JoinLeavers() {
        std::lock_guard lock(mutex_);
        for (ThreadStack& stack : free_)
            if (std::exchange(stack.used, false))
                pthread_join(stack.lastUser, nullptr);
    }

    int Mapped() const { return mapped_.load(std::memory_order_relaxed); }

    // Around a fork: the child has none of the parent's other threads, so the stacks they left are
    // free there at once. Those that had wholly gone before the fork are joined without waiting, so that
    // the child does not keep their records as threads never joined.
    void BeforeFork() { mutex_.lock(); }
    void AfterForkInParent() { mutex_.unlock(); }
    void AfterForkInChild() {
        for (ThreadStack& stack : free_) {
            if (stack.used)
                pthread_tryjoin_np(stack.lastUser, nullptr);
            stack.used = false;
        }
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
    std::vector<ThreadStack> free_;
    std::atomic<int> mapped_{0};
};

StackPool& Stacks() {
    // Outlives every thread, including those that the program's end finds running.
    static auto* pool = [] {
        auto* created = new StackPool;
        std::atexit([] { Stacks().JoinLeavers(); });
        pthread_atfork([] { Stacks().BeforeFork(); }, [] { Stacks().AfterForkInParent(); },
                       [] { Stacks().AfterForkInChild(); });
        return created;
    }();
    return *pool;
}

void* StackBottom(const ThreadStack& stack) {
    return static_cast<char*>(stack.mapping) + PageSize();
}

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

// The platform rounds a stack size below the minimum up to it, and any size up to whole pages.
std::size_t StackSize(std::size_t requested) {
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    const auto page = static_cast<std::size_t>(PageSize());
    const std::size_t size = std::max(requested, static_cast<std::size_t>(minimum > 0 ? minimum : 16384));
    return (size + page - 1) / page * page;
}

// The threads library's own default size (as large as the limit of the main thread's stack).
std::size_t DefaultStackSize() {
    static const std::size_t size = [] {
        std::size_t found = 0;
        pthread_attr_t defaults;
        if (pthread_getattr_default_np(&defaults) == 0) {
            pthread_attr_getstacksize(&defaults, &found);
            pthread_attr_destroy(&defaults);
        }
        return StackSize(found != 0 ? found : std::size_t{8} << 20);
    }();
    return size;
}

} // namespace

void ThreadState::Stop() {
    stopWord.fetch_add(1, std::memory_order_seq_cst);
    stopSource.request_stop();
    if (CanWaitOnTwoWords()) {
        FutexWakeAll(&stopWord, false);
        return;
    }
    // Without a second word the thread can only be woken with every sleeper on its word.
    std::lock_guard lock(blockMutex);
    if (blockedWord != nullptr) {
        if (!blockedOnCount)
            blockedWord->fetch_add(kWakeStep, std::memory_order_seq_cst);
        FutexWakeAll(blockedWord, blockedShared);
    }
}

void ThreadState::Unreference() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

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
    if (stackSize == 0) {
        const std::optional<ThreadStack> stack = Stacks().Take(DefaultStackSize());
        if (stack) {
            state->stack = *stack;
            error = pthread_attr_setstack(&attributes, StackBottom(*stack), stack->size);
        } else {
            error = ENOMEM;
        }
    } else {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        error = pthread_attr_setstacksize(&attributes, StackSize(stackSize));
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
