#pragma once

// Where named objects live, and the checks that keep another user from squatting their names.

#include "kernel/Kernel.h"
#include "kernel/ObjectFiles.h"

#include <string>
#include <sys/types.h>

namespace kernel::detail {

// The object directory's path: the test override, else $XDG_RUNTIME_DIR/kernel-semaphores, else
// /run/user/<uid>/kernel-semaphores, else <home>/.cache/kernel-semaphores. Empty when no place is usable.
std::string ObjectDirectoryPath();

// Opens the object directory, creating it (0700) when missing. Returns -1 after Fail(), with the
// reason for a refusal.
int OpenObjectDirectory();

// Anything not ours alone lets another user squat a name: a file or directory of the wrong kind, owned
// by another user or open to group or others is a problem about `path`.
objects::Problem Ownership(int fd, bool directory, const std::string& path);

// Fails with the problem: ERROR_ACCESS_DENIED for a refusal, the errno's code for the system's answer.
void FailFor(const objects::Problem& problem);

// Opens the object directory at `path` for reading only, with the checks that OpenObjectDirectory
// makes (of its parent too, where the program checks that); creates nothing. -1 with `problem` set,
// or with no problem when the directory does not exist. The descriptor is OpenUnlisted's (Fork.h): it
// goes with CloseUnlisted.
int OpenObjectDirectoryToRead(const std::string& path, objects::Problem& problem);

} // namespace kernel::detail
