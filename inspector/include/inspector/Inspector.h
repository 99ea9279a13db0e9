#pragma once

// What `paleczki` sees of the chopsticks from outside: the objects' shared pages, and from /proc the
// processes that hold them open and the threads that sleep on them. The current user's processes only.

#include "inspector/Text.h"
#include "kernel/Objects.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <utility>
#include <vector>

namespace inspector {

struct Thread {
    pid_t pid = 0;
    pid_t tid = 0;
    std::string name;    // the thread's name (comm); empty when it has ended
    std::string program; // the program of its process; empty when it has ended
    bool alive = true;
    bool stopped =
        false; // stopped by a signal (Ctrl+Z, SIGSTOP) or a debugger: it does nothing until resumed

    bool operator==(const Thread&) const = default;
};

struct Process {
    pid_t pid = 0;
    std::string program;

    bool operator==(const Process&) const = default;
};

// Why a chopstick's file could not be read as a chopstick (cut short, other bytes, another kind of file,
// refused): that chopstick's problem only.
struct Damage {
    kernel::objects::Reason reason = kernel::objects::Reason::None;
    int error = 0;     // errno, for Reason::System
    unsigned type = 0; // for NotARegularFile: the S_IFMT bits of what is there, if known

    bool operator==(const Damage&) const = default;
};

struct Chopstick {
    std::string name;
    bool exists = false; // its file is there
    bool inUse = false;  // some process holds a handle to it
    int count = 0;
    int maximum = 0;
    bool passing = false; // some process was creating it or closing it in every try to read it
    std::optional<Damage>
        damage; // its file is there but cannot be read as a chopstick; nothing else is known
    std::optional<Thread> holder; // with a maximum of one and a count of 0: who took it last
    bool holderKnown = true;      // false when the holder changed while it was being read
    // Whose chopstick `paleczki --release` laid on the table while he held it; he has not given it back.
    std::optional<Thread> takenFrom;
    std::vector<Process> handles;
    std::vector<Thread> waiting;

    bool operator==(const Chopstick&) const = default;
};

// Something of a process that could not be read (e.g. no ptrace rights over it). Only processes that
// have a chopstick open, or may have one that no readable process accounts for, are listed.
struct Unreadable {
    enum class What {
        Process,   // neither its descriptors nor its mappings: it may hold a chopstick
        Maps,      // it holds one, but where its waiters sleep is hidden
        Syscall,   // what its threads wait for is hidden
        OtherUser, // a process of another user has `chopstick` open: pid and program unknown
    };
    pid_t pid = 0; // 0 when unknown
    std::string program;
    What what = What::Process;
    int error = 0;         // errno
    std::string chopstick; // for OtherUser

    bool operator==(const Unreadable&) const = default;
};

// One step of a wait-for cycle: `thread` waits for chopstick `waitsFor`, held by the next step's thread.
struct CycleStep {
    Thread thread;
    std::string waitsFor;
};

struct Reading {
    std::string directory;
    std::vector<Chopstick> chopsticks;
    std::vector<Unreadable> unreadable;
    std::vector<std::vector<CycleStep>> cycles; // filled by FindCycles

    // Some process that has a chopstick open could not be read, so a missing cycle proves nothing.
    bool Incomplete() const { return !unreadable.empty(); }
    bool Damaged() const;
};

// Reads the five chopsticks in `directory` and the /proc entries of this user's processes once, skipping
// the calling process. A chopstick being created or closed is read again; one whose file cannot be read
// as a chopstick is shown with its damage. nullopt with `error` set (in Polish) when the directory is
// refused or cannot be read.
std::optional<Reading> ReadOnce(const std::string& directory, std::string& error);

// The /proc files of the threads that one reading read, kept open for the next reading of the same
// inspection: such a file read again from its start is made afresh, and opening it costs more than
// reading it. Holds as many as the limit of open files leaves room for. Also which processes held
// chopsticks, so that the next reading finds them first.
class ThreadFiles {
public:
    ThreadFiles();
    ~ThreadFiles();
    ThreadFiles(const ThreadFiles&) = delete;
    ThreadFiles& operator=(const ThreadFiles&) = delete;

    enum class File {
        Syscall, // a thread's, in its process's open task directory `at`
        Stat,    // a thread's, in its process's open task directory `at`
        Status,  // a process's (tid = pid), in the open /proc directory `at`
    };
    // The text of the file of thread `tid` of `pid`; -1 with errno set. `unchanged`, when given, tells
    // whether it was read again through the file kept open (the same thread) and said the same as before.
    int Read(int at, pid_t pid, pid_t tid, File file, std::string& text, bool* unchanged = nullptr);
    // The text that the last Read of that file gave, if it is kept; nothing is read.
    bool Last(pid_t pid, pid_t tid, File file, std::string& text) const;

    // The processes that held chopsticks at the last reading: the next one reads them first.
    const std::vector<pid_t>& Holders() const { return holders_; }
    void SetHolders(std::vector<pid_t> holders) { holders_ = std::move(holders); }

private:
    struct Kept {
        int fd = -1;
        std::string text;
    };
    std::map<std::tuple<pid_t, pid_t, File>, Kept> open_;
    std::vector<pid_t> holders_;
    std::size_t room_ = 0;
};

// The same, reading the threads' files through `files`.
std::optional<Reading> ReadOnce(const std::string& directory, std::string& error, ThreadFiles& files);

// What held in both readings: the waiters and handles seen in both, the holder when it is the same in
// both; counts from the second. Cycles are found afresh.
Reading Agreed(const Reading& first, const Reading& second);

// The wait-for graph: a thread waiting for a chopstick waits for its living holder. Fills `cycles`,
// each starting at its thread with the smallest pid and tid.
void FindCycles(Reading& reading);

// Reads until two readings in a row agree (a few tries), and returns what held in the last two.
std::optional<Reading> Inspect(const std::string& directory, std::string& error);

std::string FormatText(const Reading& reading);
std::string FormatJson(const Reading& reading);
// The note on what could not be read (empty when everything could); part of the text.
std::string FormatUnreadable(const Reading& reading);

// The kernel layer's reason in Polish, in the program's own words.
std::string Reason(const kernel::objects::Problem& problem);
std::string DamageReason(const Damage& damage);

// 0: no deadlock, 2: a deadlock, 1: the reading is incomplete or a chopstick is damaged, and it shows no
// deadlock.
int ExitStatus(const Reading& reading);

} // namespace inspector
