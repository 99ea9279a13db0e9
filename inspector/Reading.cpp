#include "inspector/Inspector.h"
#include "inspector/ProcText.h"

#include "kernel/Descriptor.h"
#include "kernel/Objects.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/futex.h>
#include <map>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace inspector {

namespace {

using kernel::Descriptor;
using proc::FileId;

// How a /proc text comes: a list of records (maps, locks) may leave a read unfilled before its end; a
// text written at once (a thread's stat or syscall, a status) fills every read it can, so a read that it
// does not fill has reached its end.
enum class Made { InRecords, AtOnce };

// Reads a small /proc file whole, `path` relative to the open directory `at`; -1 with errno set.
int ReadText(int at, const char* path, std::string& text, Made made = Made::InRecords) {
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
        text.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (made == Made::AtOnce && static_cast<std::size_t>(n) < sizeof buffer))
            return 0;
    }
}

// Reads an open /proc text made at once from its start, which makes it afresh; -1 with errno set.
int ReadAgain(int fd, std::string& text) {
    text.clear();
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        text.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof buffer)
            return 0;
        at += n;
    }
}

int ReadText(const std::string& path, std::string& text, Made made = Made::InRecords) {
    return ReadText(AT_FDCWD, path.c_str(), text, made);
}

std::string ProcOf(pid_t pid) {
    return "/proc/" + std::to_string(pid);
}

// A directory of /proc, open: the names of its numeric entries (pids, tids, descriptors), and its
// descriptor, to open or read its entries by.
class NumberedDirectory {
public:
    explicit NumberedDirectory(const std::string& path)
        : directory_(opendir(path.c_str())), error_(directory_ == nullptr ? errno : 0) {}
    ~NumberedDirectory() {
        if (directory_ != nullptr)
            closedir(directory_);
    }
    NumberedDirectory(const NumberedDirectory&) = delete;
    NumberedDirectory& operator=(const NumberedDirectory&) = delete;

    int Fd() const { return directory_ != nullptr ? dirfd(directory_) : -1; }
    // The numbers, read once; `error` is errno when the directory could not be opened, else 0.
    std::vector<long> Entries(int& error) {
        std::vector<long> numbers;
        error = error_;
        if (directory_ == nullptr)
            return numbers;
        while (const dirent* entry = readdir(directory_)) {
            char* end = nullptr;
            const long number = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0')
                numbers.push_back(number);
        }
        return numbers;
    }

private:
    DIR* directory_;
    int error_;
};

bool Blocked(int error) {
    return error == EACCES || error == EPERM;
}

// Ours: real and effective uid both ours (status is readable whatever the process's dumpable state).
// The process's directory belongs to its effective user in any state, which rules out most at once.
bool OwnedByUs(ThreadFiles& files, int procFd, pid_t pid, uid_t us) {
    struct stat directory {};
    if (fstatat(procFd, std::to_string(pid).c_str(), &directory, 0) != 0 || directory.st_uid != us)
        return false;
    std::string status;
    if (files.Read(procFd, pid, pid, ThreadFiles::File::Status, status) != 0)
        return false;
    const auto users = proc::UsersOf(status);
    return users && users->real == us && users->effective == us;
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
    if (ReadText(ProcOf(pid) + "/task/" + std::to_string(tid) + "/stat", text, Made::AtOnce) != 0)
        return std::nullopt;
    return proc::TaskStatOf(text);
}

// The same, `tasks` being the process's open task directory.
std::optional<proc::TaskStat> StatAt(ThreadFiles& files, int tasks, pid_t pid, pid_t tid) {
    std::string text;
    if (files.Read(tasks, pid, tid, ThreadFiles::File::Stat, text) != 0)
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
            chopstick.damage = Damage{problem.reason, problem.error, problem.type};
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
    NumberedDirectory fdDirectory(base + "/fd");
    // Every handle keeps its file open, so a copy with many handles names a chopstick many times: one
    // name is one file at a time (a file removed or replaced meanwhile is named "... (deleted)").
    std::map<std::string, std::optional<std::size_t>, std::less<>> named;
    std::size_t held = 0; // chopsticks found among its descriptors: once it holds all, the rest tell nothing
    for (const long fd : fdDirectory.Entries(fdError)) {
        if (held == files.size())
            break;
        const std::string name = std::to_string(fd);
        char target[PATH_MAX];
        const ssize_t length = readlinkat(fdDirectory.Fd(), name.c_str(), target, sizeof target - 1);
        if (length < 0) {
            if (!Blocked(errno))
                continue;
            fdError = errno; // and so is every other one
            break;
        }
        // Only a file in the chopsticks' directory can be one (a new one is made unnamed and shows as
        // "<directory>/#<inode> (deleted)"); its identity decides.
        const std::string_view path(target, static_cast<std::size_t>(length));
        if (!path.starts_with(prefix))
            continue;
        auto known = named.find(path);
        if (known == named.end()) {
            struct stat status {};
            if (fstatat(fdDirectory.Fd(), name.c_str(), &status, 0) != 0)
                continue;
            const auto file = files.find({status.st_dev, status.st_ino});
            known = named
                        .emplace(std::string(path),
                                 file != files.end() ? std::optional(file->second) : std::nullopt)
                        .first;
        }
        if (known->second && !process.holds[*known->second]) {
            process.holds[*known->second] = true;
            ++held;
        }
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

// Whether the readable holders seen so far account for every holder of a handle's lock in `locks`: then
// no other process holds a chopstick, and the rest of the processes need not be read. Never when the
// locks tell nothing of some chopstick in use.
bool AllAccountedFor(const std::map<FileId, std::size_t>& files, const std::map<FileId, int>& locks,
                     const std::vector<ProcessSeen>& seen) {
    for (const auto& [file, chopstick] : files) {
        const auto holders = locks.find(file);
        if (holders == locks.end() || holders->second <= 0)
            return false;
        const std::size_t at = chopstick;
        const auto readable =
            std::count_if(seen.begin(), seen.end(), [at](const ProcessSeen& p) { return p.holds[at]; });
        if (readable < holders->second)
            return false;
    }
    return true;
}

std::optional<Scan> ScanProcesses(const std::string& directory, const std::map<FileId, std::size_t>& files,
                                  const std::map<FileId, int>& locks, ThreadFiles& opened,
                                  std::string& error) {
    int listError = 0;
    NumberedDirectory proc("/proc");
    std::vector<long> pids = proc.Entries(listError);
    // The last reading's holders first, then the newest: copies of the program are seldom the oldest
    // processes, so the holders are mostly found before the system's processes are read.
    const std::vector<pid_t>& held = opened.Holders();
    const auto rank = [&](long pid) {
        return std::find(held.begin(), held.end(), static_cast<pid_t>(pid)) != held.end();
    };
    std::sort(pids.begin(), pids.end(), [&](long a, long b) {
        const bool heldA = rank(a), heldB = rank(b);
        return heldA != heldB ? heldA : a > b;
    });
    if (listError != 0) {
        error = "/proc: " + kernel::objects::PolishErrno(listError);
        return std::nullopt;
    }
    // Descriptors name their files by the canonical path.
    char canonical[PATH_MAX];
    const std::string prefix =
        (realpath(directory.c_str(), canonical) != nullptr ? canonical : directory) + std::string("/");
    Scan scan;
    const pid_t self = getpid();
    const uid_t us = geteuid();
    for (const long number : pids) {
        const auto pid = static_cast<pid_t>(number);
        if (pid == self || !OwnedByUs(opened, proc.Fd(), pid, us))
            continue;
        const std::size_t before = scan.seen.size();
        ScanProcess(pid, files, prefix, scan);
        if (scan.seen.size() != before && AllAccountedFor(files, locks, scan.seen))
            break;
    }
    const auto byPid = [](const auto& a, const auto& b) { return a.pid < b.pid; };
    std::sort(scan.seen.begin(), scan.seen.end(), byPid);
    std::vector<pid_t> holders;
    for (const ProcessSeen& process : scan.seen)
        holders.push_back(process.pid);
    opened.SetHolders(std::move(holders));
    std::sort(scan.hidden.begin(), scan.hidden.end(), byPid);
    std::sort(scan.unreadable.begin(), scan.unreadable.end(), byPid);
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
                                const std::map<FileId, std::size_t>& files, ThreadFiles& opened,
                                std::string& error) {
    std::optional<Scan> scan;
    std::vector<std::size_t> unexplained;
    for (int attempt = 0; attempt < HiddenTries; ++attempt) {
        const auto before = HandleLocks();
        scan = ScanProcesses(directory, files, before, opened, error);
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

// A thread asleep in a futex wait: the word it sleeps on, or where its list of words lies in its
// memory (futex_waitv, a wait on several words at once, which the kernel layer uses so that ending a
// thread wakes it alone).
struct FutexWait {
    pid_t tid = 0;
    std::vector<std::uintptr_t> addresses;
    std::uintptr_t list = 0;
    std::size_t listed = 0;
    bool unchanged = false; // its system call reads as at the last look at the same thread
};

// The futex wait the thread is in, from its current system call; nullopt when it is in none. -1 with
// errno set when the file cannot be read.
int FutexWaitOf(ThreadFiles& files, int tasks, pid_t pid, pid_t tid, std::optional<FutexWait>& wait) {
    wait.reset();
    std::string text;
    bool unchanged = false;
    if (files.Read(tasks, pid, tid, ThreadFiles::File::Syscall, text, &unchanged) != 0)
        return -1;
    const auto call = proc::SyscallOf(text);
    if (!call)
        return 0;
    if (call->number == SYS_futex) {
        const std::uint64_t command = call->second & FUTEX_CMD_MASK;
        if (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET)
            wait = FutexWait{tid, {static_cast<std::uintptr_t>(call->first)}, 0, 0, unchanged};
    } else if (call->number == SYS_futex_waitv && call->second != 0 && call->second <= FUTEX_WAITV_MAX) {
        wait = FutexWait{tid, {}, static_cast<std::uintptr_t>(call->first), call->second, unchanged};
    }
    return 0;
}

// Reads the lists of words of the waits on several words, from the process's memory, as many at once
// as one call takes; a list that cannot be read is read alone. -1 with errno set when the memory cannot
// be read for want of rights; the waits whose lists were not read keep no words.
int ReadWaitLists(pid_t pid, std::vector<FutexWait>& waits) {
    constexpr std::size_t Batch = 512;
    std::vector<futex_waitv> words;
    std::vector<iovec> local, remote;
    for (std::size_t first = 0; first < waits.size();) {
        std::size_t last = first;
        std::size_t total = 0;
        for (; last < waits.size() && last - first < Batch; ++last)
            total += waits[last].listed;
        words.assign(total, futex_waitv{});
        local.clear();
        remote.clear();
        for (std::size_t i = first, at = 0; i < last; at += waits[i].listed, ++i) {
            const std::size_t bytes = waits[i].listed * sizeof(futex_waitv);
            local.push_back({words.data() + at, bytes});
            remote.push_back({reinterpret_cast<void*>(waits[i].list), bytes});
        }
        const ssize_t read =
            process_vm_readv(pid, local.data(), local.size(), remote.data(), remote.size(), 0);
        if (read < 0 && Blocked(errno))
            return -1;
        if (read < 0 && errno == ESRCH)
            return 0; // it has ended
        // The lists are read whole in order until one fails: that one is left out, the rest read again.
        std::size_t done = first;
        for (std::size_t bytes = read > 0 ? static_cast<std::size_t>(read) : 0, at = 0;
             done < last && bytes >= waits[done].listed * sizeof(futex_waitv); ++done) {
            for (std::size_t k = 0; k < waits[done].listed; ++k)
                waits[done].addresses.push_back(static_cast<std::uintptr_t>(words[at + k].uaddr));
            bytes -= waits[done].listed * sizeof(futex_waitv);
            at += waits[done].listed;
        }
        first = done < last ? done + 1 : last;
    }
    return 0;
}

// A waiter's name and state. One still in the very wait it was in at the last look (read through the
// same open file, so the same thread) is told as he was then, without reading his stat again: what
// was true of him within this inspection.
std::optional<proc::TaskStat> StatOfWaiter(ThreadFiles& files, int tasks, pid_t pid, const FutexWait& wait) {
    std::string text;
    if (wait.unchanged && files.Last(pid, wait.tid, ThreadFiles::File::Stat, text))
        return proc::TaskStatOf(text);
    return StatAt(files, tasks, pid, wait.tid);
}

// The threads of each holding process that sleep on a chopstick's wake word wait for it.
void ResolveWaiters(Reading& reading, const std::vector<ProcessSeen>& seen, ThreadFiles& files) {
    for (const ProcessSeen& process : seen) {
        if (process.mappings.empty())
            continue;
        NumberedDirectory taskDirectory(ProcOf(process.pid) + "/task");
        const int tasks = taskDirectory.Fd();
        int taskError = 0;
        std::vector<long> tids = taskDirectory.Entries(taskError);
        std::sort(tids.begin(), tids.end());
        const auto unreadable = [&](int error) {
            reading.unreadable.push_back(
                {process.pid, process.program, Unreadable::What::Syscall, error, {}});
        };
        bool reported = false;
        std::vector<FutexWait> waits, lists;
        for (const long number : tids) {
            const auto tid = static_cast<pid_t>(number);
            std::optional<FutexWait> wait;
            if (FutexWaitOf(files, tasks, process.pid, tid, wait) != 0) {
                const int error = errno;
                if (Blocked(error) && !reported && !HasEnded(process.pid, tid) && !HasEnded(process.pid)) {
                    unreadable(error);
                    reported = true;
                }
                continue;
            }
            if (wait)
                (wait->listed > 0 ? lists : waits).push_back(std::move(*wait));
        }
        if (ReadWaitLists(process.pid, lists) != 0) {
            const int error = errno;
            if (!reported && !HasEnded(process.pid))
                unreadable(error);
        }
        waits.insert(waits.end(), lists.begin(), lists.end());
        std::sort(waits.begin(), waits.end(), [](const auto& a, const auto& b) { return a.tid < b.tid; });
        for (const FutexWait& wait : waits) {
            std::optional<std::size_t> chopstick;
            for (const std::uintptr_t address : wait.addresses)
                if (!chopstick)
                    chopstick = WakeWordAt(process.mappings, address);
            if (!chopstick)
                continue;
            if (const auto stat = StatOfWaiter(files, tasks, process.pid, wait))
                reading.chopsticks[*chopstick].waiting.push_back(
                    {process.pid, wait.tid, stat->name, process.program, true, IsStopped(stat->state)});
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

ThreadFiles::ThreadFiles() {
    // Room for the reading's own files besides.
    constexpr rlim_t Spare = 256;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        files.rlim_cur > 2 * Spare)
        room_ = static_cast<std::size_t>(files.rlim_cur - 2 * Spare);
}

ThreadFiles::~ThreadFiles() {
    // Opened one after another, they mostly lie in runs of numbers: each run is closed at once.
    std::vector<int> fds;
    fds.reserve(open_.size());
    for (const auto& [thread, kept] : open_)
        fds.push_back(kept.fd);
    std::sort(fds.begin(), fds.end());
    for (std::size_t first = 0, last = 0; first < fds.size(); first = last) {
        for (last = first + 1; last < fds.size() && fds[last] == fds[last - 1] + 1;)
            ++last;
        if (last - first == 1 ||
            close_range(static_cast<unsigned>(fds[first]), static_cast<unsigned>(fds[last - 1]), 0) != 0)
            for (std::size_t i = first; i < last; ++i)
                close(fds[i]);
    }
}

int ThreadFiles::Read(int at, pid_t pid, pid_t tid, File file, std::string& text, bool* unchanged) {
    if (unchanged != nullptr)
        *unchanged = false;
    const auto key = std::make_tuple(pid, tid, file);
    if (const auto known = open_.find(key); known != open_.end()) {
        if (ReadAgain(known->second.fd, text) == 0) {
            if (unchanged != nullptr)
                *unchanged = text == known->second.text;
            known->second.text = text;
            return 0;
        }
        // The thread has ended (another may have its number since): opened anew.
        close(known->second.fd);
        open_.erase(known);
    }
    const std::string path = std::to_string(tid) + (file == File::Syscall ? "/syscall"
                                                    : file == File::Stat  ? "/stat"
                                                                          : "/status");
    const int fd = openat(at, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int result = ReadAgain(fd, text);
    const int error = errno;
    if (result == 0 && open_.size() < room_)
        open_.emplace(key, Kept{fd, text});
    else
        close(fd);
    errno = error;
    return result;
}

bool ThreadFiles::Last(pid_t pid, pid_t tid, File file, std::string& text) const {
    const auto known = open_.find(std::make_tuple(pid, tid, file));
    if (known == open_.end())
        return false;
    text = known->second.text;
    return true;
}

std::optional<Reading> ReadOnce(const std::string& directory, std::string& error) {
    ThreadFiles files;
    return ReadOnce(directory, error, files);
}

std::optional<Reading> ReadOnce(const std::string& directory, std::string& error, ThreadFiles& files) {
    auto pages = ReadPages(directory, error);
    if (!pages)
        return std::nullopt;
    Reading reading;
    reading.directory = directory;
    reading.chopsticks = std::move(pages->chopsticks);
    if (!pages->files.empty()) {
        const auto scan = ScanHolders(reading, directory, pages->files, files, error);
        if (!scan)
            return std::nullopt;
        for (const ProcessSeen& process : scan->seen)
            for (std::size_t i = 0; i < process.holds.size(); ++i)
                if (process.holds[i])
                    reading.chopsticks[i].handles.push_back({process.pid, process.program});
        ResolveWaiters(reading, scan->seen, files);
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
