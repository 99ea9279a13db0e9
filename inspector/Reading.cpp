#include "inspector/Inspector.h"
#include "inspector/ProcText.h"

#include "kernel/Objects.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace inspector {

namespace {

using proc::FileId;

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
};

// Reads a small /proc file whole, `path` relative to the open directory `at`; -1 with errno set.
int ReadText(int at, const char* path, std::string& text) {
    text.clear();
    const Descriptor file(openat(at, path, O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return -1;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

int ReadText(const std::string& path, std::string& text) {
    return ReadText(AT_FDCWD, path.c_str(), text);
}

std::string ProcOf(pid_t pid) {
    return "/proc/" + std::to_string(pid);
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

bool Blocked(int error) {
    return error == EACCES || error == EPERM;
}

// Ours: real and effective uid both ours (status is readable whatever the process's dumpable state).
bool OwnedByUs(pid_t pid) {
    std::string status;
    if (ReadText(ProcOf(pid) + "/status", status) != 0)
        return false;
    const auto users = proc::UsersOf(status);
    return users && users->real == geteuid() && users->effective == geteuid();
}

std::string ProgramOf(pid_t pid) {
    std::string text;
    if (ReadText(ProcOf(pid) + "/cmdline", text) == 0)
        if (std::string program = proc::ProgramOf(text); !program.empty())
            return program;
    if (ReadText(ProcOf(pid) + "/comm", text) == 0)
        return text.substr(0, text.find('\n'));
    return {};
}

// The thread's name and state, nullopt when it is not a thread of `pid` (any more).
std::optional<proc::TaskStat> StatOf(pid_t pid, pid_t tid) {
    std::string text;
    if (ReadText(ProcOf(pid) + "/task/" + std::to_string(tid) + "/stat", text) != 0)
        return std::nullopt;
    return proc::TaskStatOf(text);
}

bool IsStopped(char state) {
    return state == 'T' || state == 't';
}

// A thread that ended or is ending while it was read answers like one we may not read (from the start of
// its exit its entries belong to root); it is going, not hidden. A process ends with its main thread.
bool HasEnded(pid_t pid, pid_t tid) {
    const auto stat = StatOf(pid, tid);
    return !stat || stat->state == 'Z' || stat->state == 'X' || stat->exiting;
}

bool HasEnded(pid_t pid) {
    return HasEnded(pid, pid);
}

// The living thread `tid` of `pid`, named as it is now; nullopt when it has ended.
std::optional<Thread> LivingThread(pid_t pid, pid_t tid, const std::string& program) {
    const auto stat = StatOf(pid, tid);
    if (!stat)
        return std::nullopt;
    return Thread{pid, tid, stat->name, program, true, IsStopped(stat->state)};
}

std::map<FileId, int> HandleLocks() {
    std::string locks;
    return ReadText("/proc/locks", locks) == 0 ? proc::HandleLocks(locks) : std::map<FileId, int>{};
}

// A chopstick being created or closed is a matter of moments, unless its process was stopped then.
constexpr int PassingTries = 6;
constexpr useconds_t FirstPassingPauseUs = 500;
// A holder that closes and opens a chopstick while the processes are scanned is missed by chance; one
// that no scan of several finds is hidden.
constexpr int HiddenTries = 8;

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

// The chopsticks' pages: what each says, and which file is which chopstick.
struct Pages {
    std::vector<Chopstick> chopsticks;
    std::map<FileId, std::size_t> files;
    std::vector<std::pair<pid_t, pid_t>> debtors;
};

std::optional<Pages> ReadPages(const std::string& directory, std::string& error) {
    Pages pages;
    pages.debtors.resize(PhilosopherCount);
    for (int n = 1; n <= PhilosopherCount; ++n) {
        Chopstick chopstick;
        chopstick.name = ChopstickName(n);
        kernel::objects::Problem problem;
        const auto view = ReadChopstick(directory, chopstick.name, problem);
        if (!view && problem.reason != kernel::objects::Reason::None) {
            // The place of all five refused is no one chopstick's problem.
            if (problem.path != directory + "/" + chopstick.name) {
                error = Printable(problem.path) + ": " + Reason(problem);
                return std::nullopt;
            }
            chopstick.exists = true;
            chopstick.damage = Damage{problem.reason, problem.error};
        }
        chopstick.exists = chopstick.exists || view.has_value();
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
                pages.debtors[n - 1] = {view->debtorPid, view->debtorTid};
            pages.files[{view->device, view->inode}] = pages.chopsticks.size();
        }
        pages.chopsticks.push_back(std::move(chopstick));
    }
    return pages;
}

struct HeldMapping {
    std::uintptr_t start, end, offset;
    std::size_t chopstick;
};

struct ProcessSeen {
    pid_t pid;
    std::string program;
    std::vector<bool> holds; // per chopstick: a descriptor or a mapping of its file
    std::vector<HeldMapping> mappings;
};

struct Scan {
    std::vector<ProcessSeen> seen;
    std::vector<Unreadable> hidden;     // processes that may hold a chopstick, for all we can see
    std::vector<Unreadable> unreadable; // holders whose mappings are hidden
};

// Which chopsticks process `pid` holds: by its descriptors (each handle keeps its object's file open)
// and, where it holds one or its descriptors are hidden, by its mappings.
void ScanProcess(pid_t pid, const std::map<FileId, std::size_t>& files, const std::string& prefix,
                 Scan& scan) {
    ProcessSeen process{pid, {}, std::vector<bool>(PhilosopherCount), {}};
    const std::string base = ProcOf(pid);
    int fdError = 0;
    const std::string fds = base + "/fd";
    const Descriptor fdDirectory(open(fds.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const long fd : NumericEntries(fds, fdError)) {
        const std::string name = std::to_string(fd);
        char target[PATH_MAX];
        const ssize_t length = readlinkat(fdDirectory.fd, name.c_str(), target, sizeof target - 1);
        if (length < 0) {
            if (Blocked(errno))
                fdError = errno;
            continue;
        }
        // Only a file in the chopsticks' directory can be one (a new one is made unnamed and shows as
        // "<directory>/#<inode> (deleted)"); its identity decides.
        if (!std::string_view(target, static_cast<std::size_t>(length)).starts_with(prefix))
            continue;
        struct stat status {};
        if (fstatat(fdDirectory.fd, name.c_str(), &status, 0) != 0)
            continue;
        if (const auto file = files.find({status.st_dev, status.st_ino}); file != files.end())
            process.holds[file->second] = true;
    }
    const auto holdsAny = [&] {
        return std::find(process.holds.begin(), process.holds.end(), true) != process.holds.end();
    };
    int mapsError = 0;
    std::string maps;
    if ((holdsAny() || Blocked(fdError)) && ReadText(base + "/maps", maps) != 0)
        mapsError = errno;
    for (const proc::Mapping& m : proc::MappingsOf(maps))
        if (const auto file = files.find(m.file); file != files.end()) {
            process.holds[file->second] = true;
            process.mappings.push_back({m.start, m.end, m.offset, file->second});
        }
    if ((Blocked(fdError) || Blocked(mapsError)) && HasEnded(pid))
        return;
    if (Blocked(fdError) && Blocked(mapsError))
        scan.hidden.push_back({pid, ProgramOf(pid), Unreadable::What::Process, fdError, {}});
    else if (holdsAny() && Blocked(mapsError))
        scan.unreadable.push_back({pid, ProgramOf(pid), Unreadable::What::Maps, mapsError, {}});
    if (!holdsAny())
        return;
    process.program = ProgramOf(pid);
    scan.seen.push_back(std::move(process));
}

std::optional<Scan> ScanProcesses(const std::string& directory, const std::map<FileId, std::size_t>& files,
                                  std::string& error) {
    int listError = 0;
    const std::vector<long> pids = NumericEntries("/proc", listError);
    if (listError != 0) {
        error = "/proc: " + ErrnoText(listError);
        return std::nullopt;
    }
    // Descriptors name their files by the canonical path.
    char canonical[PATH_MAX];
    const std::string prefix =
        (realpath(directory.c_str(), canonical) != nullptr ? canonical : directory) + std::string("/");
    Scan scan;
    for (const long number : pids) {
        const auto pid = static_cast<pid_t>(number);
        if (pid != getpid() && OwnedByUs(pid))
            ScanProcess(pid, files, prefix, scan);
    }
    return scan;
}

// The chopsticks that more processes hold than the readable ones account for. A holder counts only when
// the locks list him before and after the scan: one that closed or opened meanwhile was seen by chance.
std::vector<std::size_t> Unexplained(const std::map<FileId, std::size_t>& files,
                                     const std::map<FileId, int>& before, const std::map<FileId, int>& after,
                                     const std::vector<ProcessSeen>& seen) {
    std::vector<std::size_t> unexplained;
    for (const auto& [file, index] : files) {
        const std::size_t chopstick = index;
        const auto first = before.find(file), second = after.find(file);
        if (first == before.end() || second == after.end())
            continue;
        const int readable = static_cast<int>(std::count_if(
            seen.begin(), seen.end(), [&](const ProcessSeen& p) { return p.holds[chopstick]; }));
        if (std::min(first->second, second->second) > readable)
            unexplained.push_back(chopstick);
    }
    std::sort(unexplained.begin(), unexplained.end());
    return unexplained;
}

// The process scan, repeated while some holder is unaccounted for; then whoever may be hiding him.
std::optional<Scan> ScanHolders(Reading& reading, const std::string& directory,
                                const std::map<FileId, std::size_t>& files, std::string& error) {
    std::optional<Scan> scan;
    std::vector<std::size_t> unexplained;
    for (int attempt = 0; attempt < HiddenTries; ++attempt) {
        const auto before = HandleLocks();
        scan = ScanProcesses(directory, files, error);
        if (!scan)
            return std::nullopt;
        unexplained = Unexplained(files, before, HandleLocks(), scan->seen);
        if (unexplained.empty())
            break;
    }
    reading.unreadable = scan->unreadable;
    if (unexplained.empty())
        return scan;
    if (!scan->hidden.empty())
        reading.unreadable.insert(reading.unreadable.begin(), scan->hidden.begin(), scan->hidden.end());
    else
        for (const std::size_t chopstick : unexplained)
            reading.unreadable.push_back(
                {0, {}, Unreadable::What::OtherUser, EACCES, reading.chopsticks[chopstick].name});
    return scan;
}

// The chopstick whose wake word `address` is in this process, if any.
std::optional<std::size_t> WakeWordAt(const std::vector<HeldMapping>& mappings, std::uintptr_t address) {
    for (const HeldMapping& m : mappings)
        if (address >= m.start && address < m.end &&
            address - m.start + m.offset == kernel::objects::WakeWordOffset)
            return m.chopstick;
    return std::nullopt;
}

// The words the thread sleeps on in a futex wait, from its current system call; 0 when it is in none.
// -1 with errno set when the file cannot be read. A wait on several words at once (futex_waitv, which
// the kernel layer uses so that ending a thread wakes it alone) names them in a list in its memory.
int FutexWaitAddresses(int tasks, pid_t pid, pid_t tid, std::vector<std::uintptr_t>& addresses) {
    std::string text;
    if (ReadText(tasks, (std::to_string(tid) + "/syscall").c_str(), text) != 0)
        return -1;
    const auto call = proc::SyscallOf(text);
    addresses.clear();
    if (!call)
        return 0;
    if (call->number == SYS_futex) {
        const std::uint64_t command = call->second & FUTEX_CMD_MASK;
        if (command != FUTEX_WAIT && command != FUTEX_WAIT_BITSET)
            return 0;
        addresses.push_back(static_cast<std::uintptr_t>(call->first));
        return 1;
    }
    if (call->number != SYS_futex_waitv || call->second == 0 || call->second > FUTEX_WAITV_MAX)
        return 0;
    std::vector<futex_waitv> waiters(call->second);
    const iovec local{waiters.data(), waiters.size() * sizeof(futex_waitv)};
    const iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(call->first)), local.iov_len};
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len))
        return Blocked(errno) ? -1 : 0;
    for (const futex_waitv& waiter : waiters)
        addresses.push_back(static_cast<std::uintptr_t>(waiter.uaddr));
    return 1;
}

// The threads of each holding process that sleep on a chopstick's wake word wait for it.
void ResolveWaiters(Reading& reading, const std::vector<ProcessSeen>& seen) {
    for (const ProcessSeen& process : seen) {
        if (process.mappings.empty())
            continue;
        const std::string path = ProcOf(process.pid) + "/task";
        const Descriptor tasks(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int taskError = 0;
        std::vector<long> tids = NumericEntries(path, taskError);
        std::sort(tids.begin(), tids.end());
        bool reported = false;
        std::vector<std::uintptr_t> addresses;
        for (const long number : tids) {
            const auto tid = static_cast<pid_t>(number);
            const int waits = FutexWaitAddresses(tasks.fd, process.pid, tid, addresses);
            const int waitsError = waits < 0 ? errno : 0;
            if (Blocked(waitsError) && !reported && !HasEnded(process.pid, tid) && !HasEnded(process.pid)) {
                reading.unreadable.push_back(
                    {process.pid, process.program, Unreadable::What::Syscall, waitsError, {}});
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
            if (auto thread = LivingThread(process.pid, tid, process.program))
                reading.chopsticks[*chopstick].waiting.push_back(std::move(*thread));
        }
    }
}

// A holder is alive when his thread still runs in a process that holds the chopstick open, or whose
// descriptors could not be read (and which then surely holds one).
void ResolveHolders(Reading& reading) {
    for (Chopstick& chopstick : reading.chopsticks) {
        if (!chopstick.holder)
            continue;
        Thread& holder = *chopstick.holder;
        const auto process = std::find_if(chopstick.handles.begin(), chopstick.handles.end(),
                                          [&](const Process& p) { return p.pid == holder.pid; });
        const auto hidden =
            std::find_if(reading.unreadable.begin(), reading.unreadable.end(), [&](const Unreadable& u) {
                return u.pid == holder.pid &&
                       (u.what == Unreadable::What::Process || u.what == Unreadable::What::Maps);
            });
        if (process == chopstick.handles.end() && hidden == reading.unreadable.end())
            continue;
        const std::string& program = process != chopstick.handles.end() ? process->program : hidden->program;
        if (auto living = LivingThread(holder.pid, holder.tid, program)) {
            holder = std::move(*living);
            if (hidden != reading.unreadable.end())
                hidden->what = Unreadable::What::Maps;
        }
    }
}

// Whose chopstick was taken away: shown while his thread lives (it owes the give-back until then).
void ResolveDebtors(Reading& reading, const std::vector<std::pair<pid_t, pid_t>>& debtors) {
    for (std::size_t i = 0; i < debtors.size(); ++i) {
        const auto [pid, tid] = debtors[i];
        if (pid != 0)
            reading.chopsticks[i].takenFrom = LivingThread(pid, tid, ProgramOf(pid));
    }
}

} // namespace

std::optional<Reading> ReadOnce(const std::string& directory, std::string& error) {
    auto pages = ReadPages(directory, error);
    if (!pages)
        return std::nullopt;
    Reading reading;
    reading.directory = directory;
    reading.chopsticks = std::move(pages->chopsticks);
    if (!pages->files.empty()) {
        const auto scan = ScanHolders(reading, directory, pages->files, error);
        if (!scan)
            return std::nullopt;
        for (const ProcessSeen& process : scan->seen)
            for (std::size_t i = 0; i < process.holds.size(); ++i)
                if (process.holds[i])
                    reading.chopsticks[i].handles.push_back({process.pid, process.program});
        ResolveWaiters(reading, scan->seen);
        ResolveHolders(reading);
    }
    ResolveDebtors(reading, pages->debtors);
    FindCycles(reading);
    return reading;
}

bool Reading::Damaged() const {
    return std::any_of(chopsticks.begin(), chopsticks.end(),
                       [](const Chopstick& c) { return c.damage.has_value(); });
}

} // namespace inspector
