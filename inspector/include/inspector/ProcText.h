#pragma once

// The texts of /proc that a reading reads, parsed: pure functions of the text, so that tests feed them
// captured texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace inspector::proc {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// /proc/locks: how many holders each file has of the lock that a handle of a chopstick takes (a shared
// open-file-description lock on its first byte). Every user's locks are listed there.
std::map<FileId, int> HandleLocks(std::string_view locks);

// /proc/<pid>/status: the real and effective user ids.
struct Users {
    uid_t real = 0, effective = 0;
};
std::optional<Users> UsersOf(std::string_view status);

// /proc/<pid>/task/<tid>/stat: the thread's name and state letter ('S' asleep, 'T' stopped, 't' stopped
// by a tracer, 'Z' a zombie...), and whether it is ending (it has begun to exit: from then on its own
// entries that need ptrace rights refuse even its user). The name may hold anything, even ") ".
struct TaskStat {
    std::string name;
    char state = 0;
    bool exiting = false;
};
std::optional<TaskStat> TaskStatOf(std::string_view stat);

// /proc/<pid>/maps: the mappings of files.
struct Mapping {
    std::uintptr_t start = 0, end = 0, offset = 0;
    FileId file;
};
std::vector<Mapping> MappingsOf(std::string_view maps);

// /proc/<pid>/task/<tid>/syscall: the system call the thread is in and its first two arguments; nullopt
// when it runs or the text says nothing of one.
struct Syscall {
    long number = -1;
    std::uint64_t first = 0, second = 0;
};
std::optional<Syscall> SyscallOf(std::string_view syscall);

// /proc/<pid>/cmdline: the program's name without its directory; empty when it has none.
std::string ProgramOf(std::string_view cmdline);

} // namespace inspector::proc
