#pragma once

// A read-only view of this user's named objects, for tools that look at them from outside: it keeps
// nothing alive and changes nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kernel::objects {

// Where this user's named objects live: the directory that CreateSemaphoreA and OpenSemaphoreA use
// (honouring kernel::testing::SetObjectDirectory). Does not create it. On failure returns an empty
// string and sets `error` to a reason fit to show to a person.
std::string DirectoryPath(std::string& error);

// Each named semaphore is a file of kFileSize bytes in that directory, named after the semaphore and
// mapped shared by every process that holds a handle to it. Its waiters sleep (futex) on the 32-bit
// word at kWakeWordOffset of that file.
inline constexpr std::size_t kFileSize = 4096;
inline constexpr std::size_t kWakeWordOffset = 8;

struct SemaphoreView {
    bool inUse = false; // some handle to it lives in some process
    std::int32_t count = 0;
    std::int32_t maximum = 0;
    std::uint32_t sleepers = 0;    // threads counted as asleep on it (may be too high after a crash)
    std::int32_t lastTakerPid = 0; // who took a count last (0: nobody since it was created)
    std::int32_t lastTakerTid = 0;
    dev_t device = 0; // identity of its file, to match /proc/<pid>/fd and /proc/<pid>/maps
    ino_t inode = 0;
};

// Reads the semaphore `name` in `directory`. nullopt with `error` empty when there is no such file;
// nullopt with `error` set when it cannot be read or is not a semaphore of ours. A file that no handle
// holds reads as not in use, with its other fields zero.
std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           std::string& error);

} // namespace kernel::objects
