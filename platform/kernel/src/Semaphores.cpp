#include "Directory.h"
#include "Internal.h"
#include "SharedState.h"
#include "kernel/Testing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kernel::detail {

namespace {

constexpr std::size_t kMaxNameLength = 255;

struct Semaphore : Object {
    Semaphore() : Object(Kind::Semaphore) {}
    SharedState* shared = nullptr;
    int file = -1;
    int directory = -1;
    std::string name;
};

bool IsValidName(const char* name) {
    if (name == nullptr)
        return true;
    const std::size_t length = std::strlen(name);
    return length > 0 && length <= kMaxNameLength && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

int LockByte(int fd, short type, off_t byte, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

SharedState* Map(int fd) {
    void* address = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        Fail(ErrorFromErrno(errno));
        return nullptr;
    }
    return static_cast<SharedState*>(address);
}

void Initialise(SharedState& state, LONG initialCount, LONG maximumCount) {
    state.count.store(initialCount, std::memory_order_relaxed);
    state.maximum.store(maximumCount, std::memory_order_relaxed);
    state.wake.store(0, std::memory_order_relaxed);
    state.sleepers.store(0, std::memory_order_relaxed);
    state.lastTaker.store(0, std::memory_order_relaxed);
    state.magic.store(kMagic, std::memory_order_release);
}

// One mapping per object and process, so all handles of a process use the same addresses (which the
// thread sanitizer needs to see their synchronisation). Changed only under the file's set-up lock.
struct MappedFile {
    dev_t device;
    ino_t inode;
    SharedState* shared;
    int users;
};

struct MappedFiles {
    std::mutex mutex;
    std::vector<MappedFile> files;
};

MappedFiles& Mapped() {
    static auto* mapped = new MappedFiles;
    return *mapped;
}

// The mapping holds its file description open, so it must not be a handle's: that one's locks have to
// go when the handle closes. Maps through a description of its own, which holds no lock.
SharedState* MapFile(const Semaphore& semaphore, const struct stat& status) {
    MappedFiles& m = Mapped();
    std::lock_guard lock(m.mutex);
    for (MappedFile& file : m.files) {
        if (file.device == status.st_dev && file.inode == status.st_ino) {
            ++file.users;
            return file.shared;
        }
    }
    const int fd = openat(semaphore.directory, semaphore.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Fail(ErrorFromErrno(errno));
        return nullptr;
    }
    struct stat mapped {};
    SharedState* shared = nullptr;
    if (fstat(fd, &mapped) != 0 || mapped.st_dev != status.st_dev || mapped.st_ino != status.st_ino)
        Fail(ERROR_GEN_FAILURE);
    else
        shared = Map(fd);
    close(fd);
    if (shared != nullptr)
        m.files.push_back({status.st_dev, status.st_ino, shared, 1});
    return shared;
}

void UnmapFile(SharedState* shared) {
    MappedFiles& m = Mapped();
    std::lock_guard lock(m.mutex);
    for (auto file = m.files.begin(); file != m.files.end(); ++file) {
        if (file->shared == shared && --file->users == 0) {
            munmap(shared, kMapSize);
            m.files.erase(file);
            return;
        }
    }
}

void Destroy(Semaphore* semaphore) {
    if (semaphore->shared != nullptr && semaphore->file >= 0)
        UnmapFile(semaphore->shared);
    else if (semaphore->shared != nullptr)
        munmap(semaphore->shared, kMapSize);
    if (semaphore->file >= 0)
        close(semaphore->file);
    if (semaphore->directory >= 0)
        close(semaphore->directory);
    delete semaphore;
}

// Opens the file of `name` and, under its set-up lock, either joins the live object or (when no handle
// lives anywhere) starts it afresh, or for an open, answers "not found". The set-up lock is held on
// return when the result is not null.
Semaphore* Join(Semaphore* semaphore, bool create, LONG initialCount, LONG maximumCount, bool& existed) {
    const int directory = semaphore->directory;
    const char* name = semaphore->name.c_str();
    const std::string what = "semaphore file " + semaphore->name;
    for (;;) {
        int fd = -1;
        bool created = false;
        if (create) {
            fd = openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            created = fd >= 0;
            if (created)
                fchmod(fd, 0600);
            else if (errno != EEXIST) {
                Fail(ErrorFromErrno(errno));
                return nullptr;
            }
        }
        if (fd < 0) {
            fd = openat(directory, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create)
                continue;
            if (fd < 0) {
                if (errno == ELOOP)
                    Refuse(what, "a symbolic link");
                else
                    Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno));
                return nullptr;
            }
        }
        semaphore->file = fd;
        if (std::string why; !IsOursAlone(fd, false, why)) {
            Refuse(what, why);
            return nullptr;
        }
        if (int error = LockByte(fd, F_WRLCK, kSetUpByte, true); error != 0) {
            Fail(ErrorFromErrno(error));
            return nullptr;
        }
        struct stat status {};
        if (fstat(fd, &status) != 0 || status.st_nlink == 0) {
            // The last handle closed and removed the file while we waited for the set-up lock.
            close(fd);
            semaphore->file = -1;
            continue;
        }
        const int held = LockByte(fd, F_WRLCK, kLifetimeByte, false);
        if (held != 0 && held != EAGAIN && held != EACCES) {
            Fail(ErrorFromErrno(held));
            return nullptr;
        }
        const bool alive = held != 0;
        if (!alive && !create) {
            unlinkat(directory, name, 0);
            Fail(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (!alive && ftruncate(fd, kMapSize) != 0) {
            Fail(ErrorFromErrno(errno));
            return nullptr;
        }
        if (alive && status.st_size < static_cast<off_t>(kMapSize)) {
            Refuse(what, "not a semaphore");
            return nullptr;
        }
        semaphore->shared = MapFile(*semaphore, status);
        if (semaphore->shared == nullptr)
            return nullptr;
        if (!alive)
            Initialise(*semaphore->shared, initialCount, maximumCount);
        else if (semaphore->shared->magic.load(std::memory_order_acquire) != kMagic) {
            Refuse(what, "not a semaphore");
            return nullptr;
        }
        if (int error = LockByte(fd, F_RDLCK, kLifetimeByte, false); error != 0) {
            Fail(ErrorFromErrno(error));
            return nullptr;
        }
        existed = alive;
        return semaphore;
    }
}

HANDLE OpenNamed(const char* name, bool create, LONG initialCount, LONG maximumCount) {
    if (!IsValidName(name) || name == nullptr) {
        Fail(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto* semaphore = new (std::nothrow) Semaphore;
    if (semaphore == nullptr) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    semaphore->name = name;
    semaphore->directory = OpenObjectDirectory();
    bool existed = false;
    if (semaphore->directory < 0 || Join(semaphore, create, initialCount, maximumCount, existed) == nullptr) {
        Destroy(semaphore);
        return nullptr;
    }
    LockByte(semaphore->file, F_UNLCK, kSetUpByte, false);
    HANDLE handle = AllocateHandle(semaphore);
    if (handle == nullptr) {
        Destroy(semaphore);
        return nullptr;
    }
    Fail(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE CreateUnnamed(LONG initialCount, LONG maximumCount) {
    auto* semaphore = new (std::nothrow) Semaphore;
    void* address = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (semaphore == nullptr || address == MAP_FAILED) {
        if (address != MAP_FAILED)
            munmap(address, kMapSize);
        delete semaphore;
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    semaphore->shared = static_cast<SharedState*>(address);
    Initialise(*semaphore->shared, initialCount, maximumCount);
    HANDLE handle = AllocateHandle(semaphore);
    if (handle == nullptr) {
        Destroy(semaphore);
        return nullptr;
    }
    Fail(ERROR_SUCCESS);
    return handle;
}

void Close(Semaphore* semaphore) {
    if (semaphore->file >= 0 && LockByte(semaphore->file, F_WRLCK, kSetUpByte, true) == 0 &&
        LockByte(semaphore->file, F_WRLCK, kLifetimeByte, false) == 0)
        unlinkat(semaphore->directory, semaphore->name.c_str(), 0);
    Destroy(semaphore);
}

bool TryTake(SharedState& state) {
    std::int32_t count = state.count.load(std::memory_order_seq_cst);
    while (count > 0) {
        if (state.count.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst,
                                              std::memory_order_seq_cst)) {
            state.lastTaker.store(CallerIdentity(), std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

struct Sleeper {
    explicit Sleeper(SharedState& s) : state(s) { state.sleepers.fetch_add(1, std::memory_order_seq_cst); }
    ~Sleeper() { state.sleepers.fetch_sub(1, std::memory_order_relaxed); }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    SharedState& state;
};

[[gnu::noinline]] DWORD TakeSlowly(SharedState& state, DWORD milliseconds) {
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    // A releaser that raised the count before we counted ourselves is seen by TryTake below; any later
    // one sees us counted and changes the wake word.
    Sleeper sleeper(state);
    return BlockOn(state.wake, true, milliseconds, [&state] { return TryTake(state); });
}

DWORD Take(SharedState& state, DWORD milliseconds) {
    if (TryTake(state)) [[likely]]
        return WAIT_OBJECT_0;
    return TakeSlowly(state, milliseconds);
}

[[gnu::noinline]] void WakeSleepers(SharedState& state) {
    state.wake.fetch_add(kWakeStep, std::memory_order_seq_cst);
    FutexWakeAll(&state.wake, true);
}

} // namespace

} // namespace kernel::detail

using namespace kernel::detail;

HANDLE CreateSemaphoreA(void*, LONG initialCount, LONG maximumCount, const char* name) {
    ThrowIfEnded();
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (name == nullptr)
        return CreateUnnamed(initialCount, maximumCount);
    return OpenNamed(name, true, initialCount, maximumCount);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, const char* name) {
    ThrowIfEnded();
    if (name == nullptr) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return OpenNamed(name, false, 0, 0);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    ThrowIfEnded();
    auto* object = static_cast<Semaphore*>(LookUp(semaphore, Kind::Semaphore));
    if (object == nullptr)
        return FALSE;
    if (releaseCount <= 0) {
        Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SharedState& state = *object->shared;
    const std::int32_t maximum = state.maximum.load(std::memory_order_relaxed);
    std::int32_t count = state.count.load(std::memory_order_relaxed);
    do {
        if (releaseCount > maximum - count) {
            Fail(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
    } while (!state.count.compare_exchange_weak(count, count + releaseCount, std::memory_order_seq_cst,
                                                std::memory_order_relaxed));
    if (previousCount != nullptr)
        *previousCount = count;
    if (state.sleepers.load(std::memory_order_seq_cst) != 0)
        WakeSleepers(state);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    ThrowIfEnded();
    Object* object = LookUp(handle);
    if (object == nullptr) [[unlikely]]
        return WAIT_FAILED;
    if (object->kind == Kind::Semaphore) [[likely]]
        return Take(*static_cast<Semaphore*>(object)->shared, milliseconds);
    return WaitForThread(*static_cast<ThreadObject*>(object), milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    Object* object = ReleaseHandle(handle);
    if (object == nullptr)
        return FALSE;
    if (object->kind == Kind::Semaphore)
        Close(static_cast<Semaphore*>(object));
    else
        CloseThread(static_cast<ThreadObject*>(object));
    return TRUE;
}

namespace kernel::testing {

int SleepersOn(HANDLE semaphore) {
    auto* object = static_cast<Semaphore*>(LookUp(semaphore, Kind::Semaphore));
    return object == nullptr ? -1
                             : static_cast<int>(object->shared->sleepers.load(std::memory_order_seq_cst));
}

} // namespace kernel::testing
