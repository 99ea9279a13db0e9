#include "kernel/Objects.h"

#include "Directory.h"
#include "Lifetime.h"
#include "SharedState.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kernel::objects {

using namespace kernel::detail;

std::string DirectoryPath(std::string& error) {
    return ObjectDirectoryPath(error);
}

std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           std::string& error) {
    error.clear();
    if (name.empty() || name.find('/') != std::string::npos) {
        error = "invalid name: " + name;
        return std::nullopt;
    }
    const std::string path = directory + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            error = path + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    std::string why;
    struct stat status {};
    if (!IsOursAlone(fd, false, why) || fstat(fd, &status) != 0) {
        error = path + ": " + why;
        return std::nullopt;
    }
    SemaphoreView view;
    view.device = status.st_dev;
    view.inode = status.st_ino;
    if (const int failure = IsInUse(fd, view.inUse); failure != 0) {
        error = path + ": " + std::strerror(failure);
        return std::nullopt;
    }
    if (!view.inUse)
        return view;
    if (status.st_size < static_cast<off_t>(kMapSize)) {
        error = path + ": not a semaphore";
        return std::nullopt;
    }
    void* address = mmap(nullptr, kMapSize, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const auto* state = static_cast<const SharedState*>(address);
    if (state->magic.load(std::memory_order_acquire) != kMagic) {
        munmap(address, kMapSize);
        error = path + ": not a semaphore";
        return std::nullopt;
    }
    view.count = static_cast<std::int32_t>(state->count.load(std::memory_order_acquire) & 0xffffffffu);
    view.maximum = state->maximum.load(std::memory_order_relaxed);
    view.sleepers = state->sleepers.load(std::memory_order_relaxed);
    const std::uint64_t taker = state->lastTaker.load(std::memory_order_relaxed);
    view.lastTakerPid = static_cast<std::int32_t>(taker & 0xffffffffu);
    view.lastTakerTid = static_cast<std::int32_t>(taker >> 32);
    munmap(address, kMapSize);
    return view;
}

} // namespace kernel::objects
