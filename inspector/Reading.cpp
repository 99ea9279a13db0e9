#include "inspector/Inspector.h"
#include "kernel/Failure.h"

#include "kernel/Objects.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

namespace inspector {

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;
};

// Reads a small /proc file whole; -1 with errno set on failure.
int ReadFile(const std::string& path, std::string& text) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return 0;
}

std::string FirstLine(std::string text) {
    if (const auto end = text.find('\n'); end != std::string::npos)
        text.erase(end);
    return text;
}

// The names of a directory's numeric entries (pids, tids, descriptors).
std::vector<long> NumericEntries(const std::string& path, int& error) {
    std::vector<long> numbers;
    error = 0;
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        error = errno;
        return numbers;
    }
    while (const dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0')
            numbers.push_back(number);
    }
    closedir(directory);
    return numbers;
}

// Ours: real and effective uid both ours (status is readable whatever the process's dumpable state).
bool OwnedByUs(pid_t pid) {
    std::string status;
    if (ReadFile("/proc/" + std::to_string(pid) + "/status", status) != 0)
        return false;
    const auto at = status.find("\nUid:");
    if (at == std::string::npos)
        return false;
    unsigned long real = 0, effective = 0;
    if (std::sscanf(status.c_str() + at, "\nUid: %lu %lu", &real, &effective) != 2)
        return false;
    return real == geteuid() && effective == geteuid();
}

std::string ProgramOf(pid_t pid) {
    std::string text;
    if (ReadFile("/proc/" + std::to_string(pid) + "/cmdline", text) == 0 && !text.empty() &&
        text[0] != '\0') {
        std::string first = text.substr(0, text.find('\0'));
        if (const auto slash = first.rfind('/'); slash != std::string::npos)
            first.erase(0, slash + 1);
        if (!first.empty())
            return first;
    }
    if (ReadFile("/proc/" + std::to_string(pid) + "/comm", text) == 0)
        return FirstLine(text);
    return {};
}

// The thread's name, or nullopt when it is not a thread of `pid` (any more).
std::optional<std::string> ThreadName(pid_t pid, pid_t tid) {
    std::string text;
    if (ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm", text) != 0)
        return std::nullopt;
    return FirstLine(text);
}

// The thread's state letter from its stat line ('R', 'S', 'T' stopped, 't' stopped by a tracer, 'Z'...),
// 0 when it has gone.
char ThreadState(pid_t pid, pid_t tid) {
    std::string text;
    if (ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat", text) != 0)
        return 0;
    const auto close = text.rfind(')'); // the name may hold anything, even ") "
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

bool IsStopped(pid_t pid, pid_t tid) {
    const char state = ThreadState(pid, tid);
    return state == 'T' || state == 't';
}

// A process that ended while it was read answers like one we may not read; it is gone, not hidden.
bool HasEnded(pid_t pid) {
    const char state = ThreadState(pid, pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// How many processes hold each file's object: every process with handles to it holds one shared lock
// on its first byte, of one open file, which /proc/locks lists for everyone to see.
std::map<FileId, int> LifetimeLocks() {
    std::map<FileId, int> holders;
    std::string locks;
    if (ReadFile("/proc/locks", locks) != 0)
        return holders;
    for (std::size_t line = 0; line < locks.size();) {
        std::size_t end = locks.find('\n', line);
        if (end == std::string::npos)
            end = locks.size();
        char kind[16] = {}, mode[16] = {}, type[16] = {}, last[24] = {};
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0, first = 0;
        long owner = 0;
        if (std::sscanf(locks.c_str() + line, "%*d: %15s %15s %15s %ld %x:%x:%llu %llu %23s", kind, mode,
                        type, &owner, &major, &minor, &inode, &first, last) == 9 &&
            std::strcmp(kind, "OFDLCK") == 0 && std::strcmp(type, "READ") == 0 && first == 0 &&
            std::strcmp(last, "0") == 0)
            ++holders[{makedev(major, minor), static_cast<ino_t>(inode)}];
        line = end + 1;
    }
    return holders;
}

// A chopstick being created or closed is a matter of moments, unless its process was stopped then.
constexpr int PassingTries = 6;
constexpr useconds_t FirstPassingPauseUs = 500;

std::optional<kernel::objects::SemaphoreView>
ReadChopstick(const std::string& directory, const std::string& name, kernel::objects::Problem& problem) {
    std::optional<kernel::objects::SemaphoreView> view;
    useconds_t pause = FirstPassingPauseUs;
    for (int attempt = 0; attempt < PassingTries; ++attempt, pause *= 2) {
        view = kernel::objects::ReadSemaphore(directory, name, problem);
        if (!view || !view->passing)
            break;
        usleep(pause);
    }
    return view;
}

struct Mapping {
    std::uintptr_t start, end, offset;
    std::size_t chopstick;
};

struct ProcessSeen {
    pid_t pid;
    std::string program;
    std::vector<bool> holds; // per chopstick: a descriptor or a mapping of its file
    std::vector<Mapping> mappings;
};

// The chopstick whose wake word `address` is in this process, if any.
std::optional<std::size_t> WakeWordAt(const std::vector<Mapping>& mappings, std::uintptr_t address) {
    for (const Mapping& m : mappings)
        if (address >= m.start && address < m.end &&
            address - m.start + m.offset == kernel::objects::WakeWordOffset)
            return m.chopstick;
    return std::nullopt;
}

// The words the thread sleeps on in a futex wait, from its current system call; 0 when it is in none.
// -1 with errno set when the file cannot be read. A wait on several words at once (futex_waitv, which
// the kernel layer uses so that ending a thread wakes it alone) names them in a list in its memory.
int FutexWaitAddresses(pid_t pid, pid_t tid, std::vector<std::uintptr_t>& addresses) {
    std::string text;
    if (ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall", text) != 0)
        return -1;
    long number = -1;
    unsigned long long first = 0, second = 0;
    if (std::sscanf(text.c_str(), "%ld 0x%llx 0x%llx", &number, &first, &second) != 3)
        return 0;
    addresses.clear();
    if (number == SYS_futex) {
        const unsigned long long command = second & FUTEX_CMD_MASK;
        if (command != FUTEX_WAIT && command != FUTEX_WAIT_BITSET)
            return 0;
        addresses.push_back(static_cast<std::uintptr_t>(first));
        return 1;
    }
    if (number != SYS_futex_waitv || second == 0 || second > FUTEX_WAITV_MAX)
        return 0;
    std::vector<futex_waitv> waiters(second);
    const iovec local{waiters.data(), waiters.size() * sizeof(futex_waitv)};
    const iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(first)), local.iov_len};
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len))
        return errno == EPERM || errno == EACCES ? -1 : 0;
    for (const futex_waitv& waiter : waiters)
        addresses.push_back(static_cast<std::uintptr_t>(waiter.uaddr));
    return 1;
}

} // namespace

std::optional<Reading> ReadOnce(const std::string& directory, std::string& error) {
    Reading reading;
    reading.directory = directory;
    std::map<FileId, std::size_t> files;
    std::vector<std::pair<pid_t, pid_t>> debtors(PhilosopherCount);
    for (int n = 1; n <= PhilosopherCount; ++n) {
        Chopstick chopstick;
        chopstick.name = ChopstickName(n);
        kernel::objects::Problem problem;
        const auto view = ReadChopstick(directory, chopstick.name, problem);
        if (!view && problem.reason != kernel::objects::Reason::None) {
            error = Printable(problem.path) + ": " + Reason(problem);
            return std::nullopt;
        }
        if (view && view->passing) {
            chopstick.passing = true;
            chopstick.holderKnown = false;
        } else if (view && view->inUse) {
            chopstick.inUse = true;
            chopstick.count = view->count;
            chopstick.maximum = view->maximum;
            if (view->count == 0 && view->maximum == 1 && view->lastTakerPid != 0)
                chopstick.holder = Thread{view->lastTakerPid, view->lastTakerTid, {}, {}, false};
            if (view->debtorPid != 0)
                debtors[n - 1] = {view->debtorPid, view->debtorTid};
            files[{view->device, view->inode}] = reading.chopsticks.size();
        }
        reading.chopsticks.push_back(std::move(chopstick));
    }
    if (files.empty())
        return reading;
    const std::map<FileId, int> locksBefore = LifetimeLocks();

    int listError = 0;
    const std::vector<long> pids = NumericEntries("/proc", listError);
    if (listError != 0) {
        error = std::string("/proc: ") + kernel::ErrnoText(listError);
        return std::nullopt;
    }
    // Descriptors name their files by the canonical path.
    char canonical[PATH_MAX];
    const std::string prefix =
        (realpath(directory.c_str(), canonical) != nullptr ? canonical : directory) + std::string("/");
    std::vector<ProcessSeen> seen;
    std::vector<Unreadable> hidden; // processes that may hold a chopstick, for all we can see
    for (const long number : pids) {
        const auto pid = static_cast<pid_t>(number);
        if (pid == getpid() || !OwnedByUs(pid))
            continue;
        ProcessSeen process{pid, {}, std::vector<bool>(reading.chopsticks.size()), {}};
        const std::string base = "/proc/" + std::to_string(pid);
        const auto blocked = [](int error) { return error == EACCES || error == EPERM; };
        int fdError = 0;
        for (const long fd : NumericEntries(base + "/fd", fdError)) {
            const std::string link = base + "/fd/" + std::to_string(fd);
            char target[PATH_MAX];
            const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            if (length < 0) {
                if (blocked(errno))
                    fdError = errno;
                continue;
            }
            // Only a file in the chopsticks' directory can be one (a new one is made unnamed and shows as
            // "<directory>/#<inode> (deleted)"); its identity decides.
            if (!std::string_view(target, static_cast<std::size_t>(length)).starts_with(prefix))
                continue;
            struct stat status {};
            if (stat(link.c_str(), &status) != 0)
                continue;
            if (const auto file = files.find({status.st_dev, status.st_ino}); file != files.end())
                process.holds[file->second] = true;
        }
        const bool holdsFile =
            std::any_of(process.holds.begin(), process.holds.end(), [](bool h) { return h; });
        // Every handle keeps its object's file open: without one of its descriptors, no mapping matters.
        int mapsError = 0;
        std::string maps;
        if ((holdsFile || blocked(fdError)) && ReadFile(base + "/maps", maps) != 0)
            mapsError = errno;
        for (std::size_t line = 0; line < maps.size();) {
            std::size_t end = maps.find('\n', line);
            if (end == std::string::npos)
                end = maps.size();
            unsigned long long start = 0, stop = 0, offset = 0, inode = 0;
            unsigned major = 0, minor = 0;
            if (std::sscanf(maps.c_str() + line, "%llx-%llx %*s %llx %x:%x %llu", &start, &stop, &offset,
                            &major, &minor, &inode) == 6 &&
                inode != 0) {
                const FileId id{makedev(major, minor), static_cast<ino_t>(inode)};
                if (const auto file = files.find(id); file != files.end()) {
                    process.holds[file->second] = true;
                    process.mappings.push_back({static_cast<std::uintptr_t>(start),
                                                static_cast<std::uintptr_t>(stop),
                                                static_cast<std::uintptr_t>(offset), file->second});
                }
            }
            line = end + 1;
        }
        const bool holdsAny =
            std::any_of(process.holds.begin(), process.holds.end(), [](bool h) { return h; });
        if ((blocked(fdError) || blocked(mapsError)) && HasEnded(pid))
            continue;
        if (blocked(fdError) && blocked(mapsError))
            hidden.push_back({pid, ProgramOf(pid), "process", fdError});
        else if (holdsAny && blocked(mapsError))
            reading.unreadable.push_back({pid, ProgramOf(pid), "maps", mapsError});
        if (!holdsAny)
            continue;
        process.program = ProgramOf(pid);
        seen.push_back(std::move(process));
    }

    // A hidden process matters only when some chopstick has more holders than the readable ones. A
    // holder counts only when the locks list it before and after the scan: one that closed or opened
    // the chopstick meanwhile was seen or not by chance, and is not hidden.
    std::map<FileId, int> lifetimeLocks;
    for (const auto& [file, after] : LifetimeLocks())
        if (const auto before = locksBefore.find(file); before != locksBefore.end())
            lifetimeLocks[file] = std::min(before->second, after);
    std::map<std::size_t, int> readableHolders;
    for (const ProcessSeen& process : seen)
        for (std::size_t i = 0; i < process.holds.size(); ++i)
            readableHolders[i] += process.holds[i] ? 1 : 0;
    const bool someoneHidden = std::any_of(files.begin(), files.end(), [&](const auto& file) {
        const auto locks = lifetimeLocks.find(file.first);
        return locks != lifetimeLocks.end() && locks->second > readableHolders[file.second];
    });
    if (someoneHidden)
        reading.unreadable.insert(reading.unreadable.begin(), hidden.begin(), hidden.end());

    for (ProcessSeen& process : seen) {
        for (std::size_t i = 0; i < process.holds.size(); ++i)
            if (process.holds[i])
                reading.chopsticks[i].handles.push_back({process.pid, process.program});
        if (process.mappings.empty())
            continue;
        const std::string tasks = "/proc/" + std::to_string(process.pid) + "/task";
        int taskError = 0;
        std::vector<long> tids = NumericEntries(tasks, taskError);
        std::sort(tids.begin(), tids.end());
        bool reported = false;
        for (const long number : tids) {
            const auto tid = static_cast<pid_t>(number);
            std::vector<std::uintptr_t> addresses;
            const int waits = FutexWaitAddresses(process.pid, tid, addresses);
            if (waits < 0 && (errno == EACCES || errno == EPERM) && !reported && !HasEnded(process.pid)) {
                reading.unreadable.push_back({process.pid, process.program, "syscall", errno});
                reported = true;
            }
            if (waits <= 0)
                continue;
            std::optional<std::size_t> chopstick;
            for (const std::uintptr_t address : addresses)
                if (!chopstick)
                    chopstick = WakeWordAt(process.mappings, address);
            if (!chopstick)
                continue;
            if (auto name = ThreadName(process.pid, tid))
                reading.chopsticks[*chopstick].waiting.push_back(
                    {process.pid, tid, *name, process.program, true, IsStopped(process.pid, tid)});
        }
    }

    // A holder is alive when its thread still runs in a process that holds the chopstick open, or
    // whose descriptors could not be read (and which then surely holds one).
    for (Chopstick& chopstick : reading.chopsticks) {
        if (!chopstick.holder)
            continue;
        Thread& holder = *chopstick.holder;
        const auto process = std::find_if(chopstick.handles.begin(), chopstick.handles.end(),
                                          [&](const Process& p) { return p.pid == holder.pid; });
        const auto hidden =
            std::find_if(reading.unreadable.begin(), reading.unreadable.end(), [&](const Unreadable& u) {
                return u.pid == holder.pid && (u.what == "process" || u.what == "maps");
            });
        if (process == chopstick.handles.end() && hidden == reading.unreadable.end())
            continue;
        if (auto name = ThreadName(holder.pid, holder.tid)) {
            holder.name = *name;
            holder.program = process != chopstick.handles.end() ? process->program : hidden->program;
            holder.alive = true;
            holder.stopped = IsStopped(holder.pid, holder.tid);
            if (hidden != reading.unreadable.end())
                hidden->what = "maps";
        }
    }
    // Whose chopstick was taken away: shown while his thread lives (it owes the give-back until then).
    for (std::size_t i = 0; i < debtors.size(); ++i) {
        const auto [pid, tid] = debtors[i];
        if (pid == 0)
            continue;
        if (auto name = ThreadName(pid, tid))
            reading.chopsticks[i].takenFrom =
                Thread{pid, tid, *name, ProgramOf(pid), true, IsStopped(pid, tid)};
    }
    FindCycles(reading);
    return reading;
}

} // namespace inspector
