#pragma once

// A read-only view of this user's named objects, for tools that look at them from outside: it keeps
// nothing alive and changes nothing. And the one change such a tool may make: giving back a count on
// behalf of its holder, as a debt that the holder's own release settles.

#include "kernel/Kernel.h"
#include "kernel/ObjectFiles.h"
#include "kernel/Reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kernel::objects {

// Where this user's named objects live: the directory that CreateSemaphoreA and OpenSemaphoreA use
// (honouring kernel::testing::SetObjectDirectory). Does not create it. On failure returns an empty
// string and sets `error` to a reason fit to show to a person, in Polish.
std::string DirectoryPath(std::string& error);
std::string DirectoryPath(Problem& problem);

// Reads the semaphore `name` in `directory` as ReadSemaphoreFile does, without its events and without
// waiting for one being created or closed. nullopt with no problem when there is no such file; nullopt
// with the problem when it cannot be read or is not a semaphore of ours (or, with `error`, the problem
// in Polish).
std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           Problem& problem);
std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           std::string& error);

enum class GiveBack {
    Given,           // the count is back; the holder owes it
    NotHeld,         // the thread does not hold it (any more): nothing changed
    DebtOutstanding, // a count given back for another holder is still owed: nothing changed
    Failed,          // a bad handle: nothing changed
};

// Gives one count of `semaphore` back on behalf of thread `tid` of process `pid`, which holds it, and
// records the debt in the object: that thread's own next release settles it instead of counting again.
// A debt of a thread that has ended may be replaced: pass it as `endedDebtorPid`/`Tid` (0 otherwise).
GiveBack GiveBackFor(HANDLE semaphore, pid_t pid, pid_t tid, pid_t endedDebtorPid = 0,
                     pid_t endedDebtorTid = 0);

} // namespace kernel::objects
