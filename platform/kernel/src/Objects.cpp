/*
 * Object-level entry points built on the detail layer: finding the object directory, reading one
 * semaphore's view, handing a held count from one handle's semaphore to another's, and
 * TakeAwayLock, which holds the exclusive lock on the take-away byte of each named file for as
 * long as it lives. Each reporting entry comes in two forms: one returns a Problem, and the other
 * renders it as Polish text through PolishReason or PolishProblem. TakeAwayLock's constructor
 * locks the names in the order given, and its destructor unlocks them in reverse.
 */
#include "kernel/Objects.h"
#include "kernel/Failure.h"

#include "Counting.h"
#include "Directory.h"
#include "Fork.h"
#include "HandleTable.h"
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

std::string DirectoryPath(Problem& problem) {
    std::string path = ObjectDirectoryPath();
    // An empty path is the only failure reported here, and it becomes NoPlace. A non-empty path
    // clears any earlier problem.
    problem = path.empty() ? Problem{Reason::NoPlace, 0, {}, 0} : Problem{};
    return path;
}

std::string DirectoryPath(std::string& error) {
    Problem problem;
    std::string path = DirectoryPath(problem);
    // On success PolishReason(None) is empty, so an empty `error` means the path is usable.
    error = PolishReason(problem);
    return path;
}

std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           Problem& problem) {
    // Asks for no events and no patience: one read, with no retry while the file is passing.
    SemaphoreFile file = ReadSemaphoreFile(directory, name, false, false);
    problem = std::move(file.problem);
    // A missing file gives nullopt with an empty problem, so callers tell absence from failure by
    // problem.reason.
    if (!file.exists || problem.reason != Reason::None)
        return std::nullopt;
    return file.view;
}

std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           std::string& error) {
    Problem problem;
    auto view = ReadSemaphore(directory, name, problem);
    // PolishProblem puts the file's path before the reason whenever the Problem carries one.
    error = PolishProblem(problem);
    return view;
}

TakeAway TakeAwayFrom(HANDLE taken, HANDLE awaited, pid_t pid, pid_t tid, const Ended& ended,
                      const std::function<bool()>& stillWaiting) {
    SharedState* takenPage = SharedOf(taken);
    SharedState* awaitedPage = SharedOf(awaited);
    // Fails when either handle has no shared page, or when both handles lead to the same page.
    if (takenPage == nullptr || awaitedPage == nullptr || takenPage == awaitedPage)
        return TakeAway::Failed;
    // Each pid/tid pair is packed into a page identity; the detail result maps one to one onto the
    // public enum.
    switch (detail::TakeAwayFrom(*takenPage, *awaitedPage, page::Identity(pid, tid),
                                 page::Identity(ended.debtorPid, ended.debtorTid),
                                 page::Identity(ended.orderPid, ended.orderTid), stillWaiting)) {
    case detail::TakeAway::Given:
        return TakeAway::Given;
    case detail::TakeAway::NotHeld:
        return TakeAway::NotHeld;
    case detail::TakeAway::DebtOutstanding:
        return TakeAway::DebtOutstanding;
    case detail::TakeAway::OrderOutstanding:
        return TakeAway::OrderOutstanding;
    case detail::TakeAway::NotWaiting:
        return TakeAway::NotWaiting;
    }
    // Only a detail value with no case above ends here.
    return TakeAway::Failed;
}

namespace {

// Lets go of the take-away byte's lock, then closes the file. Closing alone would leave the lock held by
// any child forked meanwhile, which shares the open file.
void UnlockAndClose(int fd) {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = TakeAwayByte;
    lock.l_len = 1;
    static_cast<void>(fcntl(fd, F_OFD_SETLK, &lock));
    CloseUnlisted(fd);
}

// Takes the lock of the take-away byte of `name`'s file in directory `place`, keeping the file open
// in `files`; a file replaced between its opening and its lock is locked again: the lock is the name's.
Problem LockTakeAway(int place, const std::string& directory, const std::string& name,
                     std::vector<int>& files, const std::function<void()>& waiting, bool& told) {
    // Used only to name the file in a returned Problem.
    const std::string path = directory + "/" + name;
    for (;;) {
        const int fd = OpenUnlisted(
            [&] { return openat(place, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
        if (fd < 0) {
            // A name with no file has nothing to take away from. It is skipped with no lock and no
            // error.
            if (errno == ENOENT)
                return {};
            return {errno == ELOOP ? Reason::SymbolicLink : Reason::System, errno, path};
        }
        // Recorded before any check, so an early return still leaves the descriptor for the
        // destructor to unlock and close.
        files.push_back(fd);
        if (Problem problem = Ownership(fd, false, path); problem.reason != Reason::None)
            return problem;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = TakeAwayByte;
        lock.l_len = 1;
        // Tries without blocking first. `waiting` is called at most once across all names, because
        // `told` is shared, and only just before the first blocking wait.
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            if (errno != EAGAIN && errno != EACCES)
                return {Reason::System, errno, path};
            if (!told && waiting)
                waiting();
            told = true;
            // Blocks until the lock is granted, and restarts when a signal interrupts the wait.
            while (fcntl(fd, F_OFD_SETLKW, &lock) != 0)
                if (errno != EINTR)
                    return {Reason::System, errno, path};
        }
        struct stat locked {
        }, named{};
        // The lock counts only if the name still leads to the locked file (same device and inode).
        // If the file was unlinked or replaced meanwhile, the lock is dropped and the name is
        // opened again.
        if (fstat(fd, &locked) == 0 && fstatat(place, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
            return {};
        files.pop_back();
        UnlockAndClose(fd);
    }
}

} // namespace

TakeAwayLock::TakeAwayLock(const std::string& directory, const std::vector<std::string>& names,
                           Problem& problem, const std::function<void()>& waiting) {
    problem = {};
    // A negative descriptor with no problem means the directory is absent. No object exists then,
    // so the lock counts as held.
    const int place = OpenObjectDirectoryToRead(directory, problem);
    if (place < 0) {
        held_ = problem.reason == Reason::None; // no directory: no object to take anything from
        return;
    }
    bool told = false;
    // Stops at the first problem. Locks already taken stay in files_ and are released by the
    // destructor, while held_ is left false.
    for (const std::string& name : names)
        if (problem = LockTakeAway(place, directory, name, files_, waiting, told);
            problem.reason != Reason::None)
            break;
    // The directory descriptor was needed only for openat and fstatat; the file locks do not
    // depend on it.
    CloseUnlisted(place);
    held_ = problem.reason == Reason::None;
}

TakeAwayLock::~TakeAwayLock() {
    // Releases in the reverse of the order taken.
    for (auto file = files_.rbegin(); file != files_.rend(); ++file)
        UnlockAndClose(*file);
}

} // namespace kernel::objects
