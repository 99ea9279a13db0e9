#pragma once

// The named objects' files as every process sees them: their size and layout as far as tools outside
// need it, and why a place or file of them may be refused.

#include "kernel/Page.h"

#include <cstddef>
#include <string>

namespace kernel::objects {

// Each named semaphore is a file of FileSize bytes in the object directory, named after the semaphore and
// mapped shared by every process that holds a handle to it. Its waiters sleep (futex) on the 32-bit
// word at WakeWordOffset of that file.
inline constexpr std::size_t FileSize = page::Size;
inline constexpr std::size_t WakeWordOffset = page::WakeWordOffset;

// Why something could not be read; the program refuses a place or file for the same reasons.
enum class Reason {
    None,
    NoPlace,            // no runtime directory and no home directory of this user's own
    SymbolicLink,       // a symbolic link where a directory or file of ours belongs
    NotADirectory,      // where the object directory belongs
    NotARegularFile,    // where an object's file belongs
    OwnedByAnotherUser, // the directory, its parent or the file
    OpenToOthers,       // open to group or others
    NotASemaphore,      // a file of the right name that no semaphore of ours wrote
    Damaged,            // a semaphore's file whose words are out of range: no semaphore is like that
    System,             // the system refused (errno in `error`)
};

struct Problem {
    Reason reason = Reason::None;
    int error = 0;     // errno, for Reason::System
    std::string path;  // what the reason is about
    unsigned type = 0; // for NotADirectory and NotARegularFile: the S_IFMT bits of what is there, if known
};

// Problems are said in Polish by the functions in kernel/Reader.h; the kernel writes nothing anywhere.

} // namespace kernel::objects
