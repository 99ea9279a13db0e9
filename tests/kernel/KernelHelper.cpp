// A second process for the cross-process tests:
// kernel_test_helper <command> <object directory> <name> [<start fd> <finish fd>], or
// kernel_test_helper fork-storm <runtime directory> <name> <forks>, started with XDG_RUNTIME_DIR set to
// that directory, so that its objects live where the program's would and its first call finds them.
#include "Descriptors.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// A child that hangs is ended by its alarm.
constexpr unsigned ChildPatienceSeconds = 20;

// In a forked child: a semaphore of its own works, and every descriptor it has of the objects is listed.
int ForkedChild(const std::string& directory, const std::string& name) {
    alarm(ChildPatienceSeconds);
    if (kernel_test::DescriptorsInto(directory) != kernel::testing::OpenObjectFiles())
        return 5;
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, name.c_str());
    return semaphore != nullptr && WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0 &&
                   CloseHandle(semaphore) == TRUE
               ? 0
               : 1;
}

// Forks while another thread creates and closes a semaphore, the first fork as that thread makes the
// process's first call of a semaphore. Prints how many forks were made, how many children hung, how many
// had a descriptor their registry did not list, and how many failed otherwise.
int ForkStorm(const std::string& directory, const std::string& name, int forks) {
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        const std::string busyName = name + "-busy";
        while (!stop.load()) {
            if (HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, busyName.c_str()))
                CloseHandle(semaphore);
        }
    });
    int hung = 0, unlisted = 0, failed = 0;
    const std::string childName = name + "-child";
    for (int fork = 0; fork < forks; ++fork) {
        const pid_t child = ::fork();
        if (child == 0)
            _exit(ForkedChild(directory, childName));
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            ++failed;
            continue;
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            ++hung;
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 5)
            ++unlisted;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    stop.store(true);
    busy.join();
    std::printf("%d %d %d %d\n", forks, hung, unlisted, failed);
    return hung + unlisted + failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6)
        return 2;
    const char* command = argv[1];
    if (std::strcmp(command, "fork-storm") == 0 && argc == 5)
        return ForkStorm(std::string(argv[2]) + "/kernel-semaphores", argv[3], std::atoi(argv[4]));
    kernel::testing::SetObjectDirectory(argv[2]);
    if (std::strcmp(command, "wait") == 0)
        return WaitForRelease(argv[3]);
    if (std::strcmp(command, "hold") == 0)
        return HoldUntilKilled(argv[3]);
    if (std::strcmp(command, "race") == 0 && argc == 6)
        return Race(argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    return 2;
}
