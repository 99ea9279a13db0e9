#include "kernel/Reader.h"

#include "Directory.h"
#include "Fork.h"
#include "Lifetime.h"
#include "SharedState.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace kernel::objects {

namespace {

using page::EventSlot;
using page::SharedState;

// A page that changes while it is read is read again, up to this many times.
constexpr int PageReads = 16;
// A semaphore being created or closed is a matter of moments, unless its process was stopped then.
constexpr int PassingTries = 6;
constexpr useconds_t FirstPassingPauseUs = 500;
// No process or thread id is above the kernel's limit, and no more threads than that can sleep.
constexpr std::uint32_t MaxId = 1u << 22;
// An event's coarse time lags the moment by one tick (4 ms, or 10 ms at 100 Hz) at most; beyond this
// margin around the page's life it is not a time the page could have recorded.
constexpr std::int64_t TimeMargin = 50'000'000;

template <class Field> Field FieldAt(const unsigned char* page, std::size_t offset) {
    Field value;
    std::memcpy(&value, page + offset, sizeof value);
    return value;
}

std::uint64_t SlotField(const unsigned char* page, std::uint32_t number, std::size_t field) {
    return FieldAt<std::uint64_t>(page, page::SlotOffset(number) + field);
}

bool IsId(std::uint32_t id) {
    return id > 0 && id <= MaxId;
}

bool IsThread(std::uint64_t identity) {
    return IsId(static_cast<std::uint32_t>(page::PidOf(identity))) &&
           IsId(static_cast<std::uint32_t>(page::TidOf(identity)));
}

bool IsThreadOrNobody(std::uint64_t identity) {
    return identity == 0 || IsThread(identity);
}

std::int64_t CoarseNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

enum class Round { Whole, Changed, Short, Failed };

// The page as it was at one moment: its words read before and after the whole page, alike. A writer
// steps the count word before it writes an event, so an event being written then is seen as such.
Round ReadRound(int fd, unsigned char (&page)[page::Size], int& error) {
    unsigned char before[sizeof(SharedState)];
    unsigned char after[sizeof(SharedState)];
    const ssize_t first = pread(fd, before, sizeof before, 0);
    const ssize_t whole =
        first == static_cast<ssize_t>(sizeof before) ? pread(fd, page, sizeof page, 0) : first;
    const ssize_t last =
        whole == static_cast<ssize_t>(sizeof page) ? pread(fd, after, sizeof after, 0) : whole;
    if (first < 0 || whole < 0 || last < 0) {
        error = errno;
        return Round::Failed;
    }
    if (first != static_cast<ssize_t>(sizeof before) || whole != static_cast<ssize_t>(sizeof page) ||
        last != static_cast<ssize_t>(sizeof after))
        return Round::Short;
    return std::memcmp(before, after, sizeof before) == 0 && std::memcmp(before, page, sizeof before) == 0
               ? Round::Whole
               : Round::Changed;
}

struct Life {
    std::int64_t anchorMonotonic;
    std::int64_t anchorRealtime;
    std::int64_t now;
    std::int32_t maximum;
};

// Event `number` of the page, if its slot holds it whole and it is plausible for the page.
std::optional<Event> EventOf(const unsigned char* page, std::uint32_t number, const Life& life,
                             bool& beingWritten) {
    const std::uint64_t wanted = std::uint64_t{number} * 2 + 2;
    // Model (model/eventslot.pml): Reader.read, the slot's words as one pread gave them, Reader.whole.
    const std::uint64_t sequence = SlotField(page, number, offsetof(EventSlot, sequence));
    if (sequence == wanted - 1)
        beingWritten = true;
    if (sequence != wanted)
        return std::nullopt; // overwritten by a later event, being written, or never written
    const std::uint64_t identity = SlotField(page, number, offsetof(EventSlot, identity));
    const std::uint64_t time = SlotField(page, number, offsetof(EventSlot, time));
    const std::uint64_t name0 = SlotField(page, number, offsetof(EventSlot, name));
    const std::uint64_t name1 = SlotField(page, number, offsetof(EventSlot, name) + 8);
    const std::uint64_t detail = SlotField(page, number, offsetof(EventSlot, detail));
    const std::uint64_t order = SlotField(page, number, offsetof(EventSlot, order));
    const std::uint64_t check = SlotField(page, number, offsetof(EventSlot, check));
    if (check != page::Check(sequence, identity, time, name0, name1, detail, order))
        return std::nullopt; // two writers of one slot at once: neither event is whole
    const auto at = static_cast<std::int64_t>(time);
    if (!page::IsKnownKind(detail) || !IsThread(identity) || order == 0 || time > INT64_MAX / 2 ||
        at < life.anchorMonotonic - TimeMargin || at > life.now + TimeMargin)
        return std::nullopt;
    const auto kind = static_cast<EventKind>(page::KindOf(detail));
    const std::uint32_t amount = page::AmountOf(detail);
    if (kind == EventKind::Release && amount > static_cast<std::uint32_t>(life.maximum))
        return std::nullopt;
    char name[16];
    std::memcpy(name, &name0, 8);
    std::memcpy(name + 8, &name1, 8);
    const std::size_t length = strnlen(name, sizeof name);
    if (length > page::NameBytes ||
        std::any_of(name + length, name + sizeof name, [](char c) { return c != 0; }))
        return std::nullopt;
    Event event;
    event.number = number;
    event.kind = kind;
    event.pid = page::PidOf(identity);
    event.tid = page::TidOf(identity);
    event.thread.assign(name, length);
    event.monotonic = at;
    event.realtime = life.anchorRealtime + (at - life.anchorMonotonic);
    event.amount = amount;
    event.order = order;
    return event;
}

// What a whole page says; false when a field is out of range (the file is damaged).
bool Decode(const unsigned char* page, bool withEvents, bool lastRound, SemaphoreFile& file, bool& again) {
    SemaphoreView& view = file.view;
    const auto word = FieldAt<std::uint64_t>(page, offsetof(SharedState, count));
    const auto maximum = FieldAt<std::int32_t>(page, offsetof(SharedState, maximum));
    const auto sleepers = FieldAt<std::uint32_t>(page, offsetof(SharedState, sleepers));
    const auto taker = FieldAt<std::uint64_t>(page, offsetof(SharedState, lastTaker));
    const auto debtor = FieldAt<std::uint64_t>(page, offsetof(SharedState, debtor));
    const auto rollback = FieldAt<std::uint64_t>(page, offsetof(SharedState, rollback));
    const auto anchorMonotonic =
        FieldAt<std::uint64_t>(page, page::RingOffset + offsetof(page::RingHeader, anchorMonotonic));
    const auto anchorRealtime =
        FieldAt<std::uint64_t>(page, page::RingOffset + offsetof(page::RingHeader, anchorRealtime));
    const Life life{static_cast<std::int64_t>(anchorMonotonic), static_cast<std::int64_t>(anchorRealtime),
                    CoarseNow(), maximum};
    if (!detail::IsSound(page::CountOf(word), maximum) || sleepers > MaxId || !IsThreadOrNobody(taker) ||
        !IsThreadOrNobody(debtor) || !IsThreadOrNobody(rollback) || anchorMonotonic == 0 ||
        anchorRealtime == 0 || anchorMonotonic > INT64_MAX / 2 || anchorRealtime > INT64_MAX / 2 ||
        life.anchorMonotonic > life.now + TimeMargin)
        return false;
    if (view.inUse) {
        view.count = page::CountOf(word);
        view.maximum = maximum;
        view.sleepers = sleepers;
        view.lastTakerPid = page::PidOf(taker);
        view.lastTakerTid = page::TidOf(taker);
        view.debtorPid = page::PidOf(debtor);
        view.debtorTid = page::TidOf(debtor);
        view.rollbackPid = page::PidOf(rollback);
        view.rollbackTid = page::TidOf(rollback);
    }
    file.recorded = page::EventsOf(word);
    file.setUp = anchorMonotonic;
    file.events.clear();
    if (!withEvents)
        return true;
    const std::uint32_t kept = std::min<std::uint32_t>(file.recorded, page::RingSlots);
    bool beingWritten = false;
    for (std::uint32_t number = file.recorded - kept; number != file.recorded; ++number)
        if (auto event = EventOf(page, number, life, beingWritten)) {
            // A take's coarse time may lie before the precise time of the wait before it: it happened
            // after that, and is told so.
            if (!file.events.empty() && event->monotonic < file.events.back().monotonic) {
                event->realtime += file.events.back().monotonic - event->monotonic;
                event->monotonic = file.events.back().monotonic;
            }
            file.events.push_back(std::move(*event));
        }
    // A writer between its step and its event's last word is there for a few instructions; one that
    // stays there was stopped or killed, and its event is left out.
    again = beingWritten && !lastRound;
    return true;
}

SemaphoreFile ReadOnce(const std::string& directory, const std::string& name, bool withEvents) {
    SemaphoreFile file;
    Problem& problem = file.problem;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        problem = {Reason::System, EINVAL, name, 0};
        return file;
    }
    const detail::UnlistedDescriptor place{detail::OpenObjectDirectoryToRead(directory, problem)};
    if (place.fd < 0)
        return file;
    const std::string path = directory + "/" + name;
    const detail::UnlistedDescriptor opened{detail::OpenUnlisted(
        [&] { return openat(place.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); })};
    if (opened.fd < 0) {
        const int error = errno;
        struct stat status {};
        if (error == ENOENT)
            return file;
        file.exists = true;
        if (fstatat(place.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode))
            problem = {S_ISLNK(status.st_mode) ? Reason::SymbolicLink : Reason::NotARegularFile, 0, path,
                       static_cast<unsigned>(status.st_mode & S_IFMT)};
        else
            problem = {error == ELOOP ? Reason::SymbolicLink : Reason::System, error == ELOOP ? 0 : error,
                       path, 0};
        return file;
    }
    file.exists = true;
    problem = detail::Ownership(opened.fd, false, path);
    struct stat status {};
    if (problem.reason == Reason::None && fstat(opened.fd, &status) != 0)
        problem = {Reason::System, errno, path, 0};
    if (problem.reason != Reason::None)
        return file;
    problem = {};
    SemaphoreView& view = file.view;
    view.device = status.st_dev;
    view.inode = status.st_ino;
    if (const int failure = detail::LifetimeOf(opened.fd, view.inUse, view.passing); failure != 0) {
        problem = {Reason::System, failure, path, 0};
        return file;
    }
    // Without its content yet, or cut short: a matter of moments while someone sets it up or closes it;
    // nothing yet while nobody holds it (a file being made is linked before its set-up lock is taken).
    const auto withoutContent = [&](bool damaged) {
        if (view.passing || !view.inUse)
            return file;
        problem = {damaged ? Reason::Damaged : Reason::NotASemaphore, 0, path, 0};
        return file;
    };
    unsigned char page[page::Size];
    bool changing = false;
    for (int round = 0; round < PageReads; ++round) {
        int error = 0;
        switch (ReadRound(opened.fd, page, error)) {
        case Round::Failed:
            problem = {Reason::System, error, path, 0};
            return file;
        case Round::Short:
            return withoutContent(true);
        case Round::Changed:
            if (round + 1 < PageReads) {
                sched_yield();
                continue;
            }
            changing = true; // each event is still checked on its own
            break;
        case Round::Whole:
            break;
        }
        const auto magic = FieldAt<std::uint32_t>(page, offsetof(SharedState, magic));
        if (magic != page::Magic) {
            if (magic == 0 &&
                std::all_of(page, page + sizeof(SharedState), [](unsigned char b) { return b == 0; }))
                return withoutContent(false);
            if (view.passing)
                return file;
            problem = {Reason::NotASemaphore, 0, path, 0};
            return file;
        }
        view.passing = false; // its content is whole: an open beside it changes nothing
        bool again = false;
        if (!Decode(page, withEvents, round + 1 == PageReads, file, again)) {
            file.view = SemaphoreView{};
            file.events.clear();
            problem = {Reason::Damaged, 0, path, 0};
            return file;
        }
        if (again) {
            sched_yield();
            continue;
        }
        if (changing) // it changed with every reading: its words are of no one moment; read again later
            view = SemaphoreView{
                .inUse = view.inUse, .passing = true, .device = view.device, .inode = view.inode};
        return file;
    }
    return file;
}

} // namespace

SemaphoreFile ReadSemaphoreFile(const std::string& directory, const std::string& name, bool withEvents,
                                bool patient) {
    useconds_t pause = FirstPassingPauseUs;
    for (int attempt = 1;; ++attempt, pause *= 2) {
        SemaphoreFile file = ReadOnce(directory, name, withEvents);
        if (!patient || !file.view.passing || file.problem.reason != Reason::None || attempt == PassingTries)
            return file;
        usleep(pause);
    }
}

std::vector<Placed> CausalOrder(const std::vector<const std::vector<Event>*>& lists) {
    struct Node {
        Placed at;
        const Event* event;
        int before = 0; // events that must come first and are not placed yet
        std::vector<std::size_t> after;
    };
    std::vector<Node> nodes;
    std::map<std::pair<pid_t, pid_t>, std::vector<std::size_t>> threads;
    for (std::size_t list = 0; list < lists.size(); ++list)
        for (std::size_t index = 0; index < lists[list]->size(); ++index) {
            const Event& event = (*lists[list])[index];
            if (index > 0)
                nodes.back().after.push_back(nodes.size()); // the list's previous event comes first
            nodes.push_back({{list, index, event.monotonic}, &event, index > 0 ? 1 : 0, {}});
            threads[{event.pid, event.tid}].push_back(nodes.size() - 1);
        }
    for (auto& [thread, own] : threads) {
        std::stable_sort(own.begin(), own.end(), [&](std::size_t a, std::size_t b) {
            return nodes[a].event->order < nodes[b].event->order;
        });
        for (std::size_t i = 1; i < own.size(); ++i) {
            nodes[own[i - 1]].after.push_back(own[i]);
            ++nodes[own[i]].before;
        }
    }
    // Ready events by the time they are told at (final once all before them are placed), so that the
    // times told never run backwards; waiting ones by their own, for orders that contradict each other.
    const auto key = [&](std::size_t n) {
        return std::make_tuple(nodes[n].at.monotonic, nodes[n].at.list, nodes[n].at.index, n);
    };
    using Key = decltype(key(0));
    std::set<Key> ready, waiting;
    for (std::size_t n = 0; n < nodes.size(); ++n)
        (nodes[n].before == 0 ? ready : waiting).insert(key(n));
    std::vector<Placed> order;
    order.reserve(nodes.size());
    while (!ready.empty() || !waiting.empty()) {
        // Only crafted orders that contradict each other leave nothing ready: the earliest goes first.
        std::set<Key>& from = ready.empty() ? waiting : ready;
        const std::size_t n = std::get<3>(*from.begin());
        from.erase(from.begin());
        order.push_back(nodes[n].at);
        nodes[n].before = -1;
        for (const std::size_t next : nodes[n].after) {
            if (nodes[next].before <= 0)
                continue;
            waiting.erase(key(next));
            nodes[next].at.monotonic = std::max(nodes[next].at.monotonic, nodes[n].at.monotonic);
            (--nodes[next].before == 0 ? ready : waiting).insert(key(next));
        }
    }
    return order;
}

} // namespace kernel::objects
