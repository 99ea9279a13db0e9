#include "Directory.h"
#include "kernel/Failure.h"

#include "Failures.h"
#include "Fork.h"
#include "LoadOrder.h"
#include "kernel/Testing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kernel::detail {

namespace {

constexpr char ObjectSubdirectory[] = "kernel-semaphores";

struct DirectoryOverride {
    std::mutex mutex;
    std::string path;
};

// Made when the library is loaded (SetUpObjectDirectory), before any thread of it runs; never destroyed.
DirectoryOverride* directoryOverride = nullptr;

DirectoryOverride& Override() {
    return *directoryOverride;
}

// Where the objects live without XDG_RUNTIME_DIR, once looked up.
std::mutex fallbackMutex;

std::string Overridden() {
    DirectoryOverride& o = Override();
    std::lock_guard lock(o.mutex);
    return o.path;
}

// A parent that others cannot write to is safe to create our directory in, whatever its read bits.
bool IsSafeParent(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & 022) == 0;
}

std::string HomeDirectory() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

bool IsSymbolicLink(int parent, const std::string& path) {
    struct stat status {};
    return fstatat(parent, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Says why a directory could not be opened with O_NOFOLLOW.
void FailToOpenDirectory(int parent, const std::string& path, const std::string& what, int error) {
    if (error == ELOOP || (error == ENOTDIR && IsSymbolicLink(parent, path)))
        Refuse(objects::Reason::SymbolicLink, what);
    else if (error == ENOTDIR)
        Refuse(objects::Reason::NotADirectory, what);
    else
        FailWithErrno(error, what);
}

// Creates `path` (one level) 0700 and sets the mode before anything else uses it, so that no umask
// leaves it without owner bits. Fails only when it cannot be created or opened.
int CreateOwnDirectory(int parent, const std::string& path, const std::string& what) {
    const bool created = mkdirat(parent, path.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        FailWithErrno(errno, what);
        return -1;
    }
    // O_RDONLY needs the owner's read bit; O_PATH does not, so a umask of 0777 cannot lock us out.
    const int fd = openat(parent, path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        FailToOpenDirectory(parent, path, what, errno);
        return -1;
    }
    if (created) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        chmod(self.c_str(), 0700); // fchmod does not take O_PATH descriptors
    }
    const int opened = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int openError = errno;
    close(fd);
    if (opened < 0) {
        FailWithErrno(openError, what);
        return -1;
    }
    return opened;
}

int OpenExistingDirectory(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        FailToOpenDirectory(AT_FDCWD, path, path, errno);
    return fd;
}

int Checked(int fd, const std::string& what) {
    if (fd < 0)
        return -1;
    if (const objects::Problem problem = Ownership(fd, true, what); problem.reason != objects::Reason::None) {
        close(fd);
        FailFor(problem);
        return -1;
    }
    return fd;
}

} // namespace

void FailFor(const objects::Problem& problem) {
    if (problem.reason == objects::Reason::System)
        FailWithErrno(problem.error, problem.path);
    else
        FailBecause(ERROR_ACCESS_DENIED, problem);
}

objects::Problem Ownership(int fd, bool directory, const std::string& path) {
    using objects::Reason;
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return {Reason::System, errno, path, 0};
    const unsigned type = status.st_mode & S_IFMT;
    if (directory && !S_ISDIR(status.st_mode))
        return {Reason::NotADirectory, 0, path, type};
    if (!directory && !S_ISREG(status.st_mode))
        return {Reason::NotARegularFile, 0, path, type};
    if (status.st_uid != geteuid())
        return {Reason::OwnedByAnotherUser, 0, path, 0};
    if ((status.st_mode & 077) != 0)
        return {Reason::OpenToOthers, 0, path, 0};
    return {};
}

namespace {

// Where the objects live and who may have made the directory above them.
enum class Parent { Chosen, RuntimeDirectory, Home };

struct Place {
    std::string path;
    Parent parent;
};

// Without XDG_RUNTIME_DIR: places that only this user (and root) can create, the login's runtime
// directory, else the home. Looked up once: it needs system calls and the password file.
std::optional<Place>* fallbackPlace = new std::optional<Place>;

std::optional<Place> FallbackPlace() {
    std::lock_guard lock(fallbackMutex);
    std::optional<Place>& found = *fallbackPlace;
    if (found)
        return found;
    const std::string userRuntime = "/run/user/" + std::to_string(geteuid());
    const std::string home = HomeDirectory();
    if (IsSafeParent(userRuntime))
        found = Place{userRuntime + "/" + ObjectSubdirectory, Parent::RuntimeDirectory};
    else if (!home.empty() && IsSafeParent(home))
        found = Place{home + "/.cache/" + ObjectSubdirectory, Parent::Home};
    return found;
}

std::optional<Place> ObjectPlace() {
    if (std::string overridden = Overridden(); !overridden.empty())
        return Place{std::move(overridden), Parent::Chosen};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return Place{std::string(runtime) + "/" + ObjectSubdirectory, Parent::RuntimeDirectory};
    return FallbackPlace();
}

// <home>/.cache, created when missing: the home was checked to be ours and closed to writers.
int OpenCacheDirectory(const std::string& path) {
    const std::string home = path.substr(0, path.rfind('/'));
    const int homeFd = OpenExistingDirectory(home.empty() ? "/" : home);
    if (homeFd < 0)
        return -1;
    const int fd = CreateOwnDirectory(homeFd, ".cache", path);
    close(homeFd);
    struct stat status {};
    if (fd >= 0 && (fstat(fd, &status) != 0 || status.st_uid != geteuid() || (status.st_mode & 022) != 0)) {
        close(fd);
        Refuse(status.st_uid != geteuid() ? objects::Reason::OwnedByAnotherUser
                                          : objects::Reason::OpenToOthers,
               path);
        return -1;
    }
    return fd;
}

} // namespace

namespace {

// Makes the test override and registers the fork handlers of the directory's locks.
[[gnu::constructor(load::Directory)]] void SetUpObjectDirectory() {
    directoryOverride = new DirectoryOverride;
    // A fork while another thread holds a lock would leave it held for ever in the child.
    pthread_atfork(
        [] {
            directoryOverride->mutex.lock();
            fallbackMutex.lock();
        },
        [] {
            fallbackMutex.unlock();
            directoryOverride->mutex.unlock();
        },
        [] {
            fallbackMutex.unlock();
            directoryOverride->mutex.unlock();
        });
}

} // namespace

std::string ObjectDirectoryPath() {
    const std::optional<Place> place = ObjectPlace();
    return place ? place->path : std::string();
}

int OpenObjectDirectory() {
    const std::optional<Place> place = ObjectPlace();
    if (!place) {
        Refuse(objects::Reason::NoPlace, {});
        return -1;
    }
    const auto slash = place->path.rfind('/');
    const std::string parentPath = slash == 0 ? "/" : place->path.substr(0, slash);
    int parent = -1;
    switch (place->parent) {
    case Parent::Chosen: // the caller's business
        parent = OpenExistingDirectory(parentPath);
        break;
    case Parent::RuntimeDirectory:
        parent = Checked(OpenExistingDirectory(parentPath), parentPath);
        break;
    case Parent::Home:
        parent = OpenCacheDirectory(parentPath);
        break;
    }
    if (parent < 0)
        return -1;
    const int fd =
        Checked(CreateOwnDirectory(parent, place->path.substr(slash + 1), place->path), place->path);
    close(parent);
    return fd;
}

namespace {

// Opens a directory that must be ours alone, without following a symbolic link; -1 with `problem`
// set, or with none when it does not exist.
int OpenCheckedToRead(int parent, const std::string& name, const std::string& path,
                      objects::Problem& problem) {
    using objects::Reason;
    problem = {Reason::None, 0, path};
    const int fd = OpenUnlisted(
        [&] { return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || (error == ENOTDIR && IsSymbolicLink(parent, name)))
            problem.reason = Reason::SymbolicLink;
        else if (error == ENOTDIR)
            problem.reason = Reason::NotADirectory;
        else if (error != ENOENT)
            problem = {Reason::System, error, path};
        return -1;
    }
    problem = Ownership(fd, true, path);
    if (problem.reason != Reason::None) {
        CloseUnlisted(fd);
        return -1;
    }
    return fd;
}

} // namespace

int OpenObjectDirectoryToRead(const std::string& path, objects::Problem& problem) {
    const std::optional<Place> place = ObjectPlace();
    const auto slash = path.rfind('/');
    if (place && place->path == path && place->parent == Parent::RuntimeDirectory && slash != 0 &&
        slash != std::string::npos) {
        const std::string parentPath = path.substr(0, slash);
        const int parent = OpenCheckedToRead(AT_FDCWD, parentPath, parentPath, problem);
        if (parent < 0)
            return -1;
        CloseUnlisted(parent);
    }
    return OpenCheckedToRead(AT_FDCWD, path, path, problem);
}

} // namespace kernel::detail

namespace kernel::testing {

void SetObjectDirectory(const std::string& directory) {
    if (!directory.empty() && mkdir(directory.c_str(), 0700) == 0)
        chmod(directory.c_str(), 0700);
    auto& o = kernel::detail::Override();
    std::lock_guard lock(o.mutex);
    o.path = directory;
}

} // namespace kernel::testing
