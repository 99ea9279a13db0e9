#include "EventRing.h"
#include "Futex.h"

#include <cstring>
#include <sys/prctl.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kernel::detail {

namespace {

constexpr unsigned AdvancedPowerLeaf = 0x80000007u;
constexpr unsigned InvariantTicksBit = 1u << 8;

bool HasInvariantTicks() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= AdvancedPowerLeaf &&
           __get_cpuid(AdvancedPowerLeaf, &a, &b, &c, &d) != 0 && (d & InvariantTicksBit) != 0;
#else
    return false;
#endif
}

void StoreName(Author& who, const char* name) {
    char bytes[16] = {};
    std::memcpy(bytes, name, strnlen(name, sizeof bytes - 1));
    std::memcpy(who.name, bytes, sizeof bytes);
}

std::uint64_t Nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

const bool HasTicksForTime = HasInvariantTicks();

constinit thread_local Author author;

const Author& FirstAuthor() {
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    StoreName(author, name);
    author.identity = CallerIdentity();
    return author;
}

void RenameAuthor(const char* name) {
    StoreName(author, name);
    author.identity = CallerIdentity();
}

void WakeWatchers(SharedState& state) {
    if (HeaderOf(state).watch.exchange(0, std::memory_order_seq_cst) != 0)
        FutexWakeAll(EventWord(state), true);
}

void ClearHistory(SharedState& state) {
    RingHeader& header = HeaderOf(state);
    header.anchorTicks.store(Now(), std::memory_order_relaxed);
    header.anchorNanoseconds.store(Nanoseconds(), std::memory_order_relaxed);
    header.watch.store(0, std::memory_order_relaxed);
    for (std::uint32_t event = 0; event < RingSlots; ++event) {
        EventSlot& slot = SlotOf(state, event);
        slot.sequence.store(0, std::memory_order_relaxed);
        slot.check.store(0, std::memory_order_relaxed);
    }
}

} // namespace kernel::detail
