/*
 * Maps a Problem to a short English message: a fixed phrase for each reason named in the switch,
 * the system's own errno text for System, and an empty string for None.
 */
#include "kernel/ObjectFiles.h"
#include "kernel/Failure.h"

namespace kernel::objects {

std::string Describe(const Problem& problem) {
    switch (problem.reason) {
    case Reason::None:
        return {};
    case Reason::NoPlace:
        return "no runtime directory (XDG_RUNTIME_DIR) and no home directory of this user's own";
    case Reason::SymbolicLink:
        return "a symbolic link";
    case Reason::NotADirectory:
        return "not a directory";
    case Reason::NotARegularFile:
        return "not a regular file";
    case Reason::OwnedByAnotherUser:
        return "owned by another user";
    case Reason::OpenToOthers:
        return "open to group or others";
    case Reason::NotASemaphore:
        return "not a semaphore";
    case Reason::System:
        return ErrnoText(problem.error);
    }
    // Reached for a reason value that has no case above; it gives empty text, just as None does.
    return {};
}

} // namespace kernel::objects
