/*
 * Keeps a pool of thread stacks, each mapped as a guard page followed by the stack. Take reuses a
 * free stack of the same size whose last thread has been joined, or else maps a new one. Give puts
 * a stack back. The first call to Stacks() registers the exit and fork handlers that join leftover
 * threads and keep the pool's mutex usable across a fork.
 */
#include "Stacks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kernel::detail {

namespace {

long PageSize() {
    static const long page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        // If sysconf reports no page size, 4096 is used.
        return size > 0 ? size : 4096;
    }();
    return page;
}

} // namespace

std::optional<ThreadStack> StackPool::Take(std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            // Only an exact size matches. A used stack is skipped until pthread_tryjoin_np
            // succeeds, which means its last thread has gone and is now joined.
            if (it->size != size || (it->used && pthread_tryjoin_np(it->lastUser, nullptr) != 0))
                continue;
            ThreadStack stack = *it;
            stack.used = false;
            free_.erase(it);
            return stack;
        }
    }
    const std::size_t guard = static_cast<std::size_t>(PageSize());
    // The guard page sits at the lowest address, so a stack that grows down past its end faults
    // instead of overwriting other memory.
    void* mapping = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return std::nullopt;
    if (mprotect(mapping, guard, PROT_NONE) != 0) {
        munmap(mapping, guard + size);
        return std::nullopt;
    }
    // Counts new mappings only. Stacks are never unmapped, so the count never falls.
    mapped_.fetch_add(1, std::memory_order_relaxed);
    return ThreadStack{mapping, size, {}, false};
}

void StackPool::Give(const ThreadStack& stack) {
    std::lock_guard lock(mutex_);
    free_.push_back(stack);
}

void StackPool::JoinLeavers() {
    std::lock_guard lock(mutex_);
    for (ThreadStack& stack : free_)
        if (std::exchange(stack.used, false))
            pthread_join(stack.lastUser, nullptr);
}

void StackPool::AfterForkInChild() {
    for (ThreadStack& stack : free_) {
        if (stack.used)
            pthread_tryjoin_np(stack.lastUser, nullptr);
        stack.used = false;
    }
    mutex_.unlock();
}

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

bool PoolsStacks() {
    static const bool pooled = std::getenv("KERNEL_WITHOUT_STACK_POOL") == nullptr;
    return pooled;
}

void* StackBottom(const ThreadStack& stack) {
    return static_cast<char*>(stack.mapping) + PageSize();
}

std::size_t StackSize(std::size_t requested) {
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    const auto page = static_cast<std::size_t>(PageSize());
    // With page 4096 and a minimum of 16384, a request of 1000 gives 16384, and a request of 20000
    // gives 20480.
    const std::size_t size = std::max(requested, static_cast<std::size_t>(minimum > 0 ? minimum : 16384));
    return (size + page - 1) / page * page;
}

std::size_t DefaultStackSize() {
    static const std::size_t size = [] {
        std::size_t found = 0;
        pthread_attr_t defaults;
        if (pthread_getattr_default_np(&defaults) == 0) {
            pthread_attr_getstacksize(&defaults, &found);
            pthread_attr_destroy(&defaults);
        }
        // When the library reports no default, 8 MiB is rounded instead.
        return StackSize(found != 0 ? found : std::size_t{8} << 20);
    }();
    return size;
}

} // namespace kernel::detail
