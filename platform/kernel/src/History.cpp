#include "kernel/History.h"
#include "kernel/Failure.h"

#include "Directory.h"
#include "EventRing.h"
#include "Futex.h"
#include "Lifetime.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace kernel::objects {

using namespace kernel::detail;

static_assert(std::endian::native == std::endian::little, "the events' half of the count is its high word");

namespace {

// A writer is between the two halves of its event for a few instructions; one that stays there longer
// was stopped or killed, and its event is left out.
constexpr int HalfWrittenTries = 1000;
constexpr int FallbackSliceMs = 50;

std::uint64_t Nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Turns processor ticks into CLOCK_MONOTONIC. One mapping serves every page this process reads, so
// that events of different chopsticks keep their order: a pair of readings taken now gives the offset,
// the first page's set-up anchor the rate.
class TickClock {
public:
    static const TickClock& For(const RingHeader& header) {
        static const TickClock clock(header.anchorTicks.load(std::memory_order_relaxed),
                                     header.anchorNanoseconds.load(std::memory_order_relaxed));
        return clock;
    }
    std::int64_t ToNanoseconds(std::uint64_t ticks) const {
        const long double since = static_cast<long double>(static_cast<std::int64_t>(ticks - nowTicks_));
        return static_cast<std::int64_t>(static_cast<long double>(nowNanoseconds_) + since * perTick_);
    }

private:
    TickClock(std::uint64_t anchorTicks, std::uint64_t anchorNanoseconds)
        : nowTicks_(Now()), nowNanoseconds_(Nanoseconds()) {
        if (nowTicks_ > anchorTicks && nowNanoseconds_ > anchorNanoseconds)
            perTick_ = static_cast<long double>(nowNanoseconds_ - anchorNanoseconds) /
                       static_cast<long double>(nowTicks_ - anchorTicks);
    }
    std::uint64_t nowTicks_, nowNanoseconds_;
    long double perTick_ = 1;
};

std::optional<Event> ReadEvent(const SharedState& state, std::uint32_t number, const TickClock& clock) {
    auto& slot = SlotOf(const_cast<SharedState&>(state), number);
    const std::uint64_t wanted = std::uint64_t{number} * 2 + 2;
    for (int attempt = 0; attempt < HalfWrittenTries; ++attempt) {
        const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
        if (before == wanted - 1) {
            sched_yield();
            continue;
        }
        if (before != wanted)
            return std::nullopt; // overwritten by a later event, or never written
        const std::uint64_t identity = slot.identity.load(std::memory_order_relaxed);
        const std::uint64_t time = slot.time.load(std::memory_order_relaxed);
        const std::uint64_t name0 = slot.name[0].load(std::memory_order_relaxed);
        const std::uint64_t name1 = slot.name[1].load(std::memory_order_relaxed);
        const std::uint64_t detail = slot.detail.load(std::memory_order_relaxed);
        const std::uint64_t check = slot.check.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before)
            continue;
        if (check != Check(before, identity, time, name0, name1, detail))
            return std::nullopt; // two writers of one slot at once: neither event is whole
        const auto kind = static_cast<std::uint8_t>(detail & 0x7f);
        if (kind < static_cast<std::uint8_t>(detail::EventKind::Take) ||
            kind > static_cast<std::uint8_t>(detail::EventKind::WaitEnded))
            return std::nullopt;
        Event event;
        event.number = number;
        event.kind = static_cast<EventKind>(kind - 1);
        event.pid = static_cast<pid_t>(identity & 0xffffffffu);
        event.tid = static_cast<pid_t>(identity >> 32);
        char name[17] = {};
        std::memcpy(name, &name0, 8);
        std::memcpy(name + 8, &name1, 8);
        event.thread = name;
        event.monotonic =
            (detail & TscClock) != 0 ? clock.ToNanoseconds(time) : static_cast<std::int64_t>(time);
        event.amount = static_cast<std::uint32_t>((detail >> 8) & 0xffffff);
        return event;
    }
    return std::nullopt;
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

std::optional<History> ReadHistory(const std::string& directory, const std::string& name,
                                   std::string& error) {
    error.clear();
    if (name.empty() || name.find('/') != std::string::npos) {
        error = "invalid name: " + name;
        return std::nullopt;
    }
    const std::string path = directory + "/" + name;
    const Descriptor file{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno != ENOENT)
            error = path + ": " + (errno == ELOOP ? "a symbolic link" : ErrnoText(errno));
        return std::nullopt;
    }
    std::string why;
    struct stat status {};
    if (!IsOursAlone(file.fd, false, why) || fstat(file.fd, &status) != 0) {
        error = path + ": " + why;
        return std::nullopt;
    }
    History history;
    if (const int failure = IsInUse(file.fd, history.inUse); failure != 0) {
        error = path + ": " + ErrnoText(failure);
        return std::nullopt;
    }
    if (!history.inUse)
        return history;
    if (status.st_size < static_cast<off_t>(MapSize)) {
        error = path + ": not a semaphore";
        return std::nullopt;
    }
    void* address = mmap(nullptr, MapSize, PROT_READ, MAP_SHARED, file.fd, 0);
    if (address == MAP_FAILED) {
        error = path + ": " + ErrnoText(errno);
        return std::nullopt;
    }
    auto& state = *static_cast<SharedState*>(address);
    if (state.magic.load(std::memory_order_acquire) != Magic) {
        munmap(address, MapSize);
        error = path + ": not a semaphore";
        return std::nullopt;
    }
    const TickClock& clock = TickClock::For(HeaderOf(state));
    history.recorded = EventsOf(state.count.load(std::memory_order_acquire));
    const std::uint32_t kept = std::min<std::uint32_t>(history.recorded, RingSlots);
    for (std::uint32_t number = history.recorded - kept; number != history.recorded; ++number)
        if (auto event = ReadEvent(state, number, clock))
            history.events.push_back(std::move(*event));
    munmap(address, MapSize);
    return history;
}

struct EventWatch::Page {
    dev_t device = 0;
    ino_t inode = 0;
    SharedState* state = nullptr;
};

EventWatch::EventWatch(std::string directory, std::vector<std::string> names)
    : directory_(std::move(directory)), names_(std::move(names)), pages_(names_.size()),
      seen_(names_.size()) {
    Refresh();
    for (std::size_t i = 0; i < pages_.size(); ++i)
        seen_[i] = pages_[i].state ? EventWord(*pages_[i].state)->load(std::memory_order_seq_cst) : 0;
    changed_ = false;
}

EventWatch::~EventWatch() {
    for (Page& page : pages_)
        if (page.state != nullptr)
            munmap(page.state, MapSize);
}

void EventWatch::Refresh() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        Page& page = pages_[i];
        const std::string path = directory_ + "/" + names_[i];
        struct stat status {};
        const bool there = lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                           status.st_size >= static_cast<off_t>(MapSize);
        if (there && page.state != nullptr && status.st_dev == page.device && status.st_ino == page.inode)
            continue;
        if (page.state != nullptr) {
            munmap(page.state, MapSize);
            page = Page{};
            changed_ = true;
        }
        if (!there)
            continue;
        const Descriptor file{open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
        std::string why;
        if (file.fd < 0 || !IsOursAlone(file.fd, false, why) || fstat(file.fd, &status) != 0 ||
            status.st_size < static_cast<off_t>(MapSize))
            continue;
        void* address = mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
        if (address == MAP_FAILED)
            continue;
        page = Page{status.st_dev, status.st_ino, static_cast<SharedState*>(address)};
        changed_ = true;
    }
}

std::uint64_t EventWatch::Seen() const {
    std::uint64_t differing = 0;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const std::uint32_t now =
            pages_[i].state ? EventWord(*pages_[i].state)->load(std::memory_order_seq_cst) : 0;
        if (now != seen_[i])
            differing |= std::uint64_t{1} << i;
    }
    return differing;
}

bool EventWatch::Wait(const std::atomic<std::uint32_t>& wake, std::uint32_t wakeSeen, int milliseconds) {
    const std::uint64_t start = Nanoseconds();
    const std::uint64_t end = milliseconds < 0 ? UINT64_MAX : start + std::uint64_t(milliseconds) * 1000000u;
    const auto finish = [this] {
        for (std::size_t i = 0; i < pages_.size(); ++i)
            seen_[i] = pages_[i].state ? EventWord(*pages_[i].state)->load(std::memory_order_seq_cst) : 0;
        return std::exchange(changed_, false);
    };
    for (;;) {
        Refresh();
        for (Page& page : pages_)
            if (page.state != nullptr)
                HeaderOf(*page.state).watch.store(1, std::memory_order_seq_cst);
        if (changed_ || Seen() != 0) {
            changed_ = true;
            return finish();
        }
        const std::uint64_t now = Nanoseconds();
        if (wake.load(std::memory_order_seq_cst) != wakeSeen || now >= end)
            return finish();
        const std::uint64_t until = std::min(
            end, now + (CanWaitOnTwoWords() ? UINT64_MAX - now : std::uint64_t(FallbackSliceMs) * 1000000u));
        timespec deadline{static_cast<time_t>(until / 1000000000u), static_cast<long>(until % 1000000000u)};
        const timespec* limit = until == UINT64_MAX ? nullptr : &deadline;
        if (CanWaitOnTwoWords()) {
            std::vector<futex_waitv> waiters;
            for (std::size_t i = 0; i < pages_.size(); ++i) {
                if (pages_[i].state == nullptr)
                    continue;
                futex_waitv waiter{};
                waiter.val = seen_[i];
                waiter.uaddr = reinterpret_cast<std::uintptr_t>(EventWord(*pages_[i].state));
                waiter.flags = FUTEX_32;
                waiters.push_back(waiter);
            }
            futex_waitv own{};
            own.val = wakeSeen;
            own.uaddr = reinterpret_cast<std::uintptr_t>(&wake);
            own.flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
            waiters.push_back(own);
            syscall(SYS_futex_waitv, waiters.data(), waiters.size(), 0, limit, CLOCK_MONOTONIC);
        } else {
            syscall(SYS_futex, &wake, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, wakeSeen, limit, nullptr,
                    FUTEX_BITSET_MATCH_ANY);
        }
    }
}

} // namespace kernel::objects
