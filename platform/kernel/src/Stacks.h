#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <vector>

namespace kernel::detail {

// A thread's stack, mapped by us rather than by the threads library, so that a thread that ends
// unmaps nothing: ending a thousand threads would otherwise cost a thousand unmappings, each one
// flushing the address translations of every processor that runs the program.
struct ThreadStack {
    void* mapping = nullptr; // the guard page, then the stack
    std::size_t size = 0;    // of the stack, without the guard page
    pthread_t lastUser{};
    bool used = false; // lastUser ran on it and has not been joined yet
};

// Stacks that threads have left, kept for the next threads. A stack goes back here when its thread
// returns from its routine; it is given out again only once that thread has wholly gone, which joining
// it without waiting tells. The stacks stay mapped until the program ends: their number is the most
// threads that ever ran at once.
class StackPool {
public:
    // A stack of `size` bytes, or none when no memory is left.
    std::optional<ThreadStack> Take(std::size_t size);

    void Give(const ThreadStack& stack);

    // At the program's end: the threads that have left their stacks are joined, so that none is left
    // behind unjoined.
    void JoinLeavers();

    int Mapped() const { return mapped_.load(std::memory_order_relaxed); }

    // Around a fork: the child has none of the parent's other threads, so the stacks they left are
    // free there at once. Those that had wholly gone before the fork are joined without waiting, so that
    // the child does not keep their records as threads never joined.
    void BeforeFork() { mutex_.lock(); }
    void AfterForkInParent() { mutex_.unlock(); }
    void AfterForkInChild();

private:
    std::mutex mutex_;
    std::vector<ThreadStack> free_;
    std::atomic<int> mapped_{0};
};

// The one pool, which outlives every thread.
StackPool& Stacks();

// Whether threads with the usual stack take it from the pool. KERNEL_WITHOUT_STACK_POOL=1 leaves every
// stack to the threads library, for the benchmark that weighs what the pool buys.
bool PoolsStacks();

void* StackBottom(const ThreadStack& stack);

// The platform rounds a stack size below the minimum up to it, and any size up to whole pages.
std::size_t StackSize(std::size_t requested);

// The threads library's own default size (as large as the limit of the main thread's stack).
std::size_t DefaultStackSize();

} // namespace kernel::detail
