// A second process for the cross-process tests:
// kernel_test_helper <command> <object directory> <name> [<start fd> <finish fd>], or
// kernel_test_helper fork-storm <runtime directory> <name> <forks> <beside> <patience ms> <all|first>,
// started with XDG_RUNTIME_DIR set to that directory, so that its objects live where the program's would
// and its first call finds them.
#include "Descriptors.h"
#include "kernel/History.h"
#include "kernel/Kernel.h"
#include "kernel/Objects.h"
#include "kernel/Testing.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void ReadToEnd(int fd) {
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Opens the semaphore, checks it is empty, says "ready" and waits for a release from elsewhere.
int WaitForRelease(const char* name) {
    HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name);
    if (semaphore == nullptr || WaitForSingleObject(semaphore, 0) != WAIT_TIMEOUT)
        return 3;
    Say("ready\n");
    return WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0 ? 0 : 4;
}

// Opens the semaphore, says "ready", waits until `count` threads sleep on it and `goFd` ends, and
// releases `count`: its process is killed after the count is raised, before the sleepers are woken.
int ReleaseAndDie(const char* name, int count, int goFd) {
    HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name);
    if (semaphore == nullptr)
        return 3;
    Say("ready\n");
    if (kernel::testing::WaitForSleepers(semaphore, count, 60000) < count)
        return 4;
    ReadToEnd(goFd);
    kernel::testing::DieBeforeNextWake();
    ReleaseSemaphore(semaphore, count, nullptr);
    return 5;
}

// Creates the semaphore with count 1, takes it, says "held" and keeps it until killed.
int HoldUntilKilled(const char* name) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, name);
    if (semaphore == nullptr || WaitForSingleObject(semaphore, 0) != WAIT_OBJECT_0)
        return 3;
    Say("held\n");
    Sleep(INFINITE);
    return 4;
}

// Waits for the start (end of file on one pipe), creates the semaphore with count 1, reports whether it
// existed and whether a token could be taken, and keeps its handle until end of file on the other.
int Race(const char* name, int startFd, int finishFd) {
    ReadToEnd(startFd);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, name);
    if (semaphore == nullptr)
        return 3;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    const bool took = WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0;
    std::printf("%d %d\n", existed ? 1 : 0, took ? 1 : 0);
    std::fflush(stdout);
    ReadToEnd(finishFd);
    CloseHandle(semaphore);
    return 0;
}

// In a forked child: every descriptor it has of the objects is listed, and its thread can sleep, then
// make, take and close a semaphore of its own.
int ForkedChild(const std::string& directory, const std::string& name) {
    if (kernel_test::DescriptorsInto(directory) != kernel::testing::OpenObjectFiles())
        return 5;
    Sleep(1);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, name.c_str());
    return semaphore != nullptr && WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0 &&
                   CloseHandle(semaphore) == TRUE
               ? 0
               : 1;
}

// Waits for the child until `patienceMs` have passed; a child still there then has hung: it is killed.
enum class Outcome { Passed, Hung, Unlisted, Failed };
Outcome Reap(pid_t child, int patienceMs) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    pollfd ready{pidfd, POLLIN, 0};
    const bool ended = pidfd < 0 || poll(&ready, 1, patienceMs) == 1;
    if (pidfd >= 0)
        close(pidfd);
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return Outcome::Failed;
    if (!ended)
        return Outcome::Hung;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 5)
        return Outcome::Unlisted;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::Passed : Outcome::Failed;
}

struct Storm {
    std::string directory; // the objects' directory
    std::string name;
    int forks = 0;
    int patienceMs = 0;
    bool untilFirst = false; // ends at the first child that hangs or fails
    int hung = 0, unlisted = 0, failed = 0, made = 0;

    void Run() {
        const std::string childName = name + "-child";
        for (; made < forks; ++made) {
            const pid_t child = ::fork();
            if (child == 0)
                _exit(ForkedChild(directory, childName));
            const Outcome outcome = child < 0 ? Outcome::Failed : Reap(child, patienceMs);
            Say(outcome == Outcome::Passed     ? "passed\n"
                : outcome == Outcome::Hung     ? "hung\n"
                : outcome == Outcome::Unlisted ? "unlisted\n"
                                               : "failed\n");
            switch (outcome) {
            case Outcome::Passed:
                continue;
            case Outcome::Hung:
                ++hung;
                break;
            case Outcome::Unlisted:
                ++unlisted;
                break;
            case Outcome::Failed:
                ++failed;
                break;
            }
            if (untilFirst) {
                ++made;
                return;
            }
        }
    }
};

// Beside the forks, another thread creates and closes a semaphore: the first fork as that thread makes
// the process's first call of a semaphore.
void BesideCreates(Storm& storm) {
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        const std::string busyName = storm.name + "-busy";
        while (!stop.load()) {
            if (HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, busyName.c_str()))
                CloseHandle(semaphore);
        }
    });
    storm.Run();
    stop.store(true);
    busy.join();
}

// Beside the forks, another thread reads a semaphore that the process holds, each way the library has.
void BesideReads(Storm& storm) {
    const std::string readName = storm.name + "-read";
    HANDLE held = CreateSemaphoreA(nullptr, 1, 1, readName.c_str());
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        using namespace kernel::objects;
        while (!stop.load()) {
            std::string error;
            static_cast<void>(ReadSemaphore(storm.directory, readName, error));
            static_cast<void>(ReadHistory(storm.directory, readName, error));
            const EventWatch watch(storm.directory, {readName});
            Problem problem;
            const TakeAwayLock lock(storm.directory, {readName}, problem, nullptr);
        }
    });
    storm.Run();
    stop.store(true);
    reader.join();
    CloseHandle(held);
}

// The forks come from a thread of CreateThread, while another thread looks again and again whether
// that thread is blocked, which holds the thread's own lock of what it blocks on for a moment.
void FromALookedAtThread(Storm& storm) {
    HANDLE forker = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            static_cast<Storm*>(parameter)->Run();
            return 0;
        },
        &storm, 0, nullptr);
    std::atomic<bool> stop{false};
    std::thread looker([&] {
        while (!stop.load())
            static_cast<void>(kernel::testing::WaitUntilBlocked(forker, 0));
    });
    WaitForSingleObject(forker, INFINITE);
    stop.store(true);
    looker.join();
    CloseHandle(forker);
}

// kernel_test_helper fork-storm <runtime directory> <name> <forks> <beside> <patience ms> <all|first>:
// forks `forks` children, each checked by ForkedChild, while another thread does `beside` (creates,
// reads, looks). A child not ended within the patience has hung and is killed. Prints a line for each
// child as it ends (passed, hung, unlisted or failed), then how many forks were made, how many children
// hung, how many had a descriptor their registry did not list, and how many failed otherwise; with
// "first", it ends at the first child that did not pass.
int ForkStorm(char** argv) {
    Storm storm;
    storm.directory = std::string(argv[2]) + "/kernel-semaphores";
    storm.name = argv[3];
    storm.forks = std::atoi(argv[4]);
    const std::string beside = argv[5];
    storm.patienceMs = std::atoi(argv[6]);
    storm.untilFirst = std::strcmp(argv[7], "first") == 0;
    if (beside == "creates")
        BesideCreates(storm);
    else if (beside == "reads")
        BesideReads(storm);
    else if (beside == "looks")
        FromALookedAtThread(storm);
    else
        return 2;
    std::printf("%d %d %d %d\n", storm.made, storm.hung, storm.unlisted, storm.failed);
    return storm.hung + storm.unlisted + storm.failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const char* command = argv[1];
    if (std::strcmp(command, "fork-storm") == 0)
        return argc == 8 ? ForkStorm(argv) : 2;
    if (argc > 6)
        return 2;
    kernel::testing::SetObjectDirectory(argv[2]);
    if (std::strcmp(command, "wait") == 0)
        return WaitForRelease(argv[3]);
    if (std::strcmp(command, "hold") == 0)
        return HoldUntilKilled(argv[3]);
    if (std::strcmp(command, "release-and-die") == 0 && argc == 6)
        return ReleaseAndDie(argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (std::strcmp(command, "race") == 0 && argc == 6)
        return Race(argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    return 2;
}
