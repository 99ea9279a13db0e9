#include "Lifetime.h"
#include "kernel/Failure.h"

#include "Blocking.h"
#include "Directory.h"
#include "Failures.h"
#include "Fork.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kernel::detail {

namespace {

struct flock ByteRange(short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

int LockByte(int fd, short type, off_t byte) {
    struct flock lock = ByteRange(type, byte);
    while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

bool IsHeldElsewhere(int error) {
    return error == EAGAIN || error == EACCES;
}

// The set-up lock is held only for the moments of a create or open, unless its holder was stopped, so
// the wait backs off; it sleeps where an ending wakes it, unlike F_OFD_SETLKW.
int TakeSetUpLock(int directory, int fd) {
    DWORD pause = 1;
    for (;;) {
        const int error = LockByte(fd, F_WRLCK, SetUpByte);
        if (!IsHeldElsewhere(error))
            return error;
        const ForkWindow window(directory, fd);
        if (!Pause(pause))
            return ECANCELED;
        pause = std::min<DWORD>(pause * 2, 64);
    }
}

class File {
public:
    explicit File(int fd = -1) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0)
            close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool Allocate(int fd) {
    if (const int error = posix_fallocate(fd, 0, MapSize); error != 0) {
        Fail(ErrorFromErrno(error));
        return false;
    }
    return true;
}

// A new file appears under its name only once it is 0600 and has its space: made unnamed, then linked.
// Returns the file, -1 with errno EEXIST when the name exists, or -1 after Fail().
int CreateFile(int directory, const std::string& name) {
    File file(openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.Get() < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            Fail(ErrorFromErrno(errno));
            return -1;
        }
        // No unnamed files here: create in place; the mode is set before the file is used.
        file.Reset(openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.Get() < 0) {
            if (errno != EEXIST)
                Fail(ErrorFromErrno(errno));
            return -1;
        }
        fchmod(file.Get(), 0600);
        return file.Release();
    }
    fchmod(file.Get(), 0600);
    if (!Allocate(file.Get()))
        return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(file.Get());
    if (linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno != EEXIST)
            Fail(ErrorFromErrno(errno));
        return -1;
    }
    return file.Release();
}

// Says why the name could not be opened: a thing of another kind in its place (a directory, a socket,
// a symbolic link) is named as such, with its path.
void FailToOpen(int directory, const std::string& name, const std::string& path, int error) {
    struct stat status {};
    if (error == ENOENT)
        Fail(ERROR_FILE_NOT_FOUND);
    else if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode))
        Refuse(objects::Reason::NotARegularFile, path, status.st_mode & S_IFMT);
    else
        FailWithErrno(error, path);
}

int OpenFile(int directory, const std::string& name, const std::string& path, bool create) {
    for (;;) {
        const int fd = openat(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT || !create) {
            if (fd < 0)
                FailToOpen(directory, name, path, errno);
            return fd;
        }
        const int created = CreateFile(directory, name);
        if (created >= 0 || errno != EEXIST)
            return created;
    }
}

} // namespace

bool Join(int directory, const std::string& name, const std::string& path, bool create, LONG initialCount,
          LONG maximumCount, Joined& joined) {
    const std::string& what = path;
    for (;;) {
        File file(OpenFile(directory, name, path, create));
        if (file.Get() < 0)
            return false;
        if (const objects::Problem problem = Ownership(file.Get(), false, what);
            problem.reason != objects::Reason::None) {
            FailFor(problem);
            return false;
        }
        if (const int error = TakeSetUpLock(directory, file.Get()); error != 0) {
            if (error != ECANCELED)
                Fail(ErrorFromErrno(error));
            return false;
        }
        struct stat status {};
        if (fstat(file.Get(), &status) != 0) {
            Fail(ErrorFromErrno(errno));
            return false;
        }
        if (status.st_nlink == 0)
            continue; // an open that found the object dead removed the file while we waited
        const int held = LockByte(file.Get(), F_WRLCK, LifetimeByte);
        if (held != 0 && !IsHeldElsewhere(held)) {
            Fail(ErrorFromErrno(held));
            return false;
        }
        const bool alive = held != 0;
        if (!alive && !create) {
            unlinkat(directory, name.c_str(), 0);
            Fail(ERROR_FILE_NOT_FOUND);
            return false;
        }
        if (!alive && !Allocate(file.Get()))
            return false;
        if (alive && status.st_size < static_cast<off_t>(MapSize)) {
            Refuse(objects::Reason::NotASemaphore, what);
            return false;
        }
        void* address = mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
        if (address == MAP_FAILED) {
            Fail(ErrorFromErrno(errno));
            return false;
        }
        auto* shared = static_cast<SharedState*>(address);
        if (!alive) {
            Initialise(*shared, initialCount, maximumCount);
        } else if (shared->magic.load(std::memory_order_acquire) != Magic ||
                   !IsSound(page::CountOf(shared->count.load(std::memory_order_relaxed)),
                            shared->maximum.load(std::memory_order_relaxed))) {
            munmap(address, MapSize);
            Refuse(objects::Reason::NotASemaphore, what);
            return false;
        }
        if (const int error = ShareLifetime(file.Get()); error != 0) {
            munmap(address, MapSize);
            Fail(ErrorFromErrno(error));
            return false;
        }
        LockByte(file.Get(), F_UNLCK, SetUpByte);
        joined = {file.Release(), shared, alive};
        return true;
    }
}

int IsInUse(int file, bool& inUse) {
    struct flock probe = ByteRange(F_WRLCK, LifetimeByte);
    if (fcntl(file, F_OFD_GETLK, &probe) != 0)
        return errno;
    inUse = probe.l_type != F_UNLCK;
    return 0;
}

int LifetimeOf(int file, bool& inUse, bool& settingUp) {
    struct flock lifetime = ByteRange(F_WRLCK, LifetimeByte);
    struct flock setUp = ByteRange(F_WRLCK, SetUpByte);
    if (fcntl(file, F_OFD_GETLK, &lifetime) != 0 || fcntl(file, F_OFD_GETLK, &setUp) != 0)
        return errno;
    inUse = lifetime.l_type != F_UNLCK;
    settingUp = lifetime.l_type == F_WRLCK || setUp.l_type != F_UNLCK;
    return 0;
}

namespace {

// The name may be another object's by now: its directory was removed (a log-out does it) and made
// again, and another process created the object afresh there.
bool NamesThisFile(const std::string& path, int file) {
    struct stat named {};
    struct stat held {};
    return lstat(path.c_str(), &named) == 0 && fstat(file, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

} // namespace

int ShareLifetime(int file) {
    return LockByte(file, F_RDLCK, LifetimeByte);
}

void Leave(int file, const std::string& path) {
    if (LockByte(file, F_WRLCK, SetUpByte) == 0 && LockByte(file, F_WRLCK, LifetimeByte) == 0 &&
        NamesThisFile(path, file))
        unlink(path.c_str());
    // A mapping of the file (a wait still running, a forked child's copy) keeps the description, and so
    // its locks, beyond the close: they go now.
    struct flock both = ByteRange(F_UNLCK, LifetimeByte);
    both.l_len = 2;
    fcntl(file, F_OFD_SETLK, &both);
    close(file);
}

} // namespace kernel::detail
