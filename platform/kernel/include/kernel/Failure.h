#pragma once

// More about a failure than its code says, for the person who has to put it right.

#include "kernel/ObjectFiles.h"

#include <string>

namespace kernel {

// What the calling thread's last failed call found wrong, and where, when its error code alone cannot
// say it: for example the reason NotARegularFile (a directory) about
// "/run/user/1000/kernel-semaphores/Paleczka1". No reason when the last failure has nothing to add.
// Every call that sets the last error sets it.
objects::Problem LastFailure();

// The same in Polish, for a person, with the path in front: for example
// "/run/user/1000/kernel-semaphores/Paleczka1: to katalog, a nie plik semafora". Empty when the last
// failure has nothing to add.
std::string LastFailureReason();

// The C library's text for an errno value, such as "No such file or directory"; safe on any thread,
// unlike strerror.
std::string ErrnoText(int error);

} // namespace kernel
