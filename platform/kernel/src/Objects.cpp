#include "kernel/Objects.h"
#include "kernel/Failure.h"

#include "Counting.h"
#include "Directory.h"
#include "Lifetime.h"
#include "Semaphores.h"
#include "SharedState.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kernel::objects {

using namespace kernel::detail;

namespace {

// A page that changes while it is read is read again, up to this many times.
constexpr int PageReads = 8;

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
};

template <class Field> Field FieldAt(const unsigned char* page, std::size_t offset) {
    Field value;
    std::memcpy(&value, page + offset, sizeof value);
    return value;
}

// The page's words as they were at one moment: two reads in a row that agree. False with `error` 0
// when the file was cut short meanwhile, EAGAIN when it kept changing.
bool ReadPage(int fd, unsigned char (&page)[sizeof(SharedState)], int& error) {
    unsigned char again[sizeof(SharedState)];
    for (int read = 0; read < PageReads; ++read) {
        const ssize_t first = pread(fd, page, sizeof page, 0);
        const ssize_t second =
            first == static_cast<ssize_t>(sizeof page) ? pread(fd, again, sizeof again, 0) : first;
        if (first < 0 || second < 0) {
            error = errno;
            return false;
        }
        if (first != static_cast<ssize_t>(sizeof page) || second != static_cast<ssize_t>(sizeof again)) {
            error = 0;
            return false;
        }
        if (std::memcmp(page, again, sizeof page) == 0)
            return true;
    }
    error = EAGAIN;
    return false;
}

} // namespace

std::string DirectoryPath(std::string& error) {
    return ObjectDirectoryPath(error);
}

std::string DirectoryPath(Problem& problem) {
    std::string error;
    std::string path = ObjectDirectoryPath(error);
    problem = path.empty() ? Problem{Reason::NoPlace, 0, {}} : Problem{};
    return path;
}

std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           Problem& problem) {
    problem = {};
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        problem = {Reason::System, EINVAL, name};
        return std::nullopt;
    }
    const Descriptor place{OpenObjectDirectoryToRead(directory, problem)};
    if (place.fd < 0)
        return std::nullopt;
    const std::string path = directory + "/" + name;
    problem.path = path;
    const Descriptor file{openat(place.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno == ELOOP)
            problem.reason = Reason::SymbolicLink;
        else if (errno != ENOENT)
            problem = {Reason::System, errno, path};
        return std::nullopt;
    }
    problem.reason = Ownership(file.fd, false, problem.error);
    struct stat status {};
    if (problem.reason == Reason::None && fstat(file.fd, &status) != 0)
        problem = {Reason::System, errno, path};
    if (problem.reason != Reason::None)
        return std::nullopt;
    SemaphoreView view;
    view.device = status.st_dev;
    view.inode = status.st_ino;
    if (const int failure = LifetimeOf(file.fd, view.inUse, view.passing); failure != 0) {
        problem = {Reason::System, failure, path};
        return std::nullopt;
    }
    if (!view.inUse)
        return view;
    unsigned char page[sizeof(SharedState)] = {};
    int error = 0;
    const bool whole = status.st_size >= static_cast<off_t>(MapSize);
    const bool read = whole && ReadPage(file.fd, page, error);
    if (whole && !read && error != 0 && error != EAGAIN) {
        problem = {Reason::System, error, path};
        return std::nullopt;
    }
    if (!read || FieldAt<std::uint32_t>(page, offsetof(SharedState, magic)) != Magic) {
        // Without its content yet, cut short or changing while read: read again, unless nobody sets it up.
        if (view.passing || (whole && !read)) {
            view.passing = true;
            return view;
        }
        problem = {Reason::NotASemaphore, 0, path};
        return std::nullopt;
    }
    view.passing = false; // its content is whole: an open beside it changes nothing
    view.count = FieldAt<std::int32_t>(page, offsetof(SharedState, count));
    view.maximum = FieldAt<std::int32_t>(page, offsetof(SharedState, maximum));
    view.sleepers = FieldAt<std::uint32_t>(page, offsetof(SharedState, sleepers));
    const auto taker = FieldAt<std::uint64_t>(page, offsetof(SharedState, lastTaker));
    view.lastTakerPid = static_cast<std::int32_t>(taker & 0xffffffffu);
    view.lastTakerTid = static_cast<std::int32_t>(taker >> 32);
    const auto debtor = FieldAt<std::uint64_t>(page, offsetof(SharedState, debtor));
    view.debtorPid = static_cast<std::int32_t>(debtor & 0xffffffffu);
    view.debtorTid = static_cast<std::int32_t>(debtor >> 32);
    return view;
}

std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           std::string& error) {
    Problem problem;
    auto view = ReadSemaphore(directory, name, problem);
    error = problem.reason == Reason::None ? std::string() : problem.path + ": " + Describe(problem);
    return view;
}

GiveBack GiveBackFor(HANDLE semaphore, pid_t pid, pid_t tid, pid_t endedDebtorPid, pid_t endedDebtorTid) {
    SharedState* shared = SharedOf(semaphore);
    if (shared == nullptr)
        return GiveBack::Failed;
    const auto identity = [](pid_t p, pid_t t) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(p)) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(t)) << 32;
    };
    const std::uint64_t stale = endedDebtorPid == 0 ? 0 : identity(endedDebtorPid, endedDebtorTid);
    switch (GiveOnBehalf(*shared, identity(pid, tid), stale)) {
    case detail::GiveBack::Given:
        return GiveBack::Given;
    case detail::GiveBack::NotHeld:
        return GiveBack::NotHeld;
    case detail::GiveBack::DebtOutstanding:
        return GiveBack::DebtOutstanding;
    }
    return GiveBack::Failed;
}

} // namespace kernel::objects
