#pragma once

// Seams for tests only; the program never calls these.

#include "kernel/Kernel.h"

#include <string>

namespace kernel::testing {

// Named objects live in this directory from now on (created 0700 when missing), instead of the
// per-user default; an empty string goes back to the default. Lets every test run use names of its own.
void SetObjectDirectory(const std::string& directory);

// The next `count` calls of CreateThread fail as if the system refused a new thread. This and the next
// are in the kernel_testing library, which only tests link.
void RefuseThreadStarts(int count);

// The next `count` calls of OpenSemaphoreA fail with ERROR_NOT_ENOUGH_MEMORY, as if the process had no
// resources left.
void RefuseSemaphoreOpens(int count);

// The next release that has sleepers to wake ends this process (SIGKILL) after it has raised the count
// and before it wakes them, as a kill at that moment would.
void DieBeforeNextWake();

// How many threads, in any process, are asleep waiting for the semaphore; -1 for a bad handle.
int SleepersOn(HANDLE semaphore);

// Sleeps until at least `count` threads, in any process, sleep waiting for the semaphore, or the time
// runs out. Returns how many sleep then; -1 for a bad handle.
int WaitForSleepers(HANDLE semaphore, int count, DWORD milliseconds);

// Sleeps until at most `count` threads, in any process, sleep waiting for the semaphore, or the time
// runs out. Returns how many sleep then; -1 for a bad handle.
int WaitForSleepersAtMost(HANDLE semaphore, int count, DWORD milliseconds);

// Sleeps until the thread is blocked in a wait, a pause or a Signal, has finished, or the time runs
// out. Returns whether it is blocked then.
bool WaitUntilBlocked(HANDLE thread, DWORD milliseconds);

// How many named objects this process holds files of: one per object, whatever its handles.
int OpenObjectFiles();

} // namespace kernel::testing
