/*
 * Fills the per-thread cache that RobustHead() reads with one system query for the calling
 * thread's robust list, leaving null when the query fails or reports another size.
 */
#include "WakeOnDeath.h"

#include <cstddef>
#include <sys/syscall.h>
#include <unistd.h>

namespace kernel::detail {

constinit thread_local robust_list_head* robustHead = nullptr;
constinit thread_local bool robustHeadKnown = false;

robust_list_head* FirstRobustHead() {
    std::size_t length = 0;
    if (syscall(SYS_get_robust_list, 0, &robustHead, &length) != 0 || length != sizeof(robust_list_head))
        robustHead = nullptr;
    robustHeadKnown = true;
    return robustHead;
}

} // namespace kernel::detail
