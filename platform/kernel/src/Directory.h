#pragma once

// Where named objects live, and the checks that keep another user from squatting their names.

#include "kernel/Kernel.h"
#include "kernel/ObjectFiles.h"

#include <string>
#include <sys/types.h>

namespace kernel::detail {

// Makes the test override and registers the fork handlers of the directory's locks. Called once, when
// the library is loaded, before the registry's handlers are registered.
void SetUpObjectDirectory();

// The object directory's path: the test override, else $XDG_RUNTIME_DIR/kernel-semaphores, else
// /run/user/<uid>/kernel-semaphores, else <home>/.cache/kernel-semaphores. Empty with `error` set when
// no place is usable.
std::string ObjectDirectoryPath(std::string& error);

// Opens the object directory, creating it (0700) when missing. Returns -1 after Fail() and, for a
// refusal, a line on stderr that says why.
int OpenObjectDirectory();

// Anything not ours alone lets another user squat a name: refuses (and says why in `why`) a file or
// directory of the wrong kind, owned by another user or open to group or others.
bool IsOursAlone(int fd, bool directory, std::string& why);
// The same check, its reason as a code.
objects::Reason Ownership(int fd, bool directory, int& error);

// Opens the object directory at `path` for reading only, with the checks that OpenObjectDirectory
// makes (of its parent too, where the program checks that); creates nothing. -1 with `problem` set,
// or with no problem when the directory does not exist.
int OpenObjectDirectoryToRead(const std::string& path, objects::Problem& problem);

// Fails with ERROR_ACCESS_DENIED and says why, on stderr and as the failure's reason.
void Refuse(const std::string& what, const std::string& why);

// What kind of file the mode is of, in words ("a directory", "a socket", ...).
std::string KindOf(mode_t mode);

} // namespace kernel::detail
