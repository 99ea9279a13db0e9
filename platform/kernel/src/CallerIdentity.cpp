#include "CallerIdentity.h"
#include "kernel/Page.h"

#include <pthread.h>
#include <unistd.h>

namespace kernel::detail {

constinit thread_local std::uint64_t callerIdentity = 0;

std::uint64_t FirstCallerIdentity() {
    // A forked child is another process whose one thread has another id.
    static const bool resetInChild = pthread_atfork(nullptr, nullptr, [] { callerIdentity = 0; }) == 0;
    (void)resetInChild;
    callerIdentity = page::Identity(getpid(), gettid());
    return callerIdentity;
}

} // namespace kernel::detail
