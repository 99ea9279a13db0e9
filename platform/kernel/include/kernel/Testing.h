#pragma once

// Seams for tests only; the program never calls these.

#include "kernel/Kernel.h"

#include <string>

namespace kernel::testing {

// Named objects live in this directory from now on (created 0700 when missing), instead of the
// per-user default; an empty string goes back to the default. Lets every test run use names of its own.
void SetObjectDirectory(const std::string& directory);

// The next `count` calls of CreateThread fail as if the system refused a new thread.
void RefuseThreadStarts(int count);

// How many threads, in any process, are asleep waiting for the semaphore; -1 for a bad handle.
int SleepersOn(HANDLE semaphore);

} // namespace kernel::testing
