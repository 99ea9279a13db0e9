// A second process for the cross-process tests:
// kernel_test_helper <command> <object directory> <name> [<start fd> <finish fd>].
#include "kernel/Kernel.h"
#include "kernel/Testing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6)
        return 2;
    kernel::testing::SetObjectDirectory(argv[2]);
    const char* command = argv[1];
    if (std::strcmp(command, "wait") == 0)
        return WaitForRelease(argv[3]);
    if (std::strcmp(command, "hold") == 0)
        return HoldUntilKilled(argv[3]);
    if (std::strcmp(command, "race") == 0 && argc == 6)
        return Race(argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    return 2;
}
