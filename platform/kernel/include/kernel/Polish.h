#pragma once

// What is wrong with an object's file or directory, and what the system answered, told in Polish.

#include "kernel/ObjectFiles.h"

#include <string>

namespace kernel::objects {

// What stands where a file or directory of ours belongs, in Polish ("to katalog", "to potok nazwany", "to
// urządzenie", ...), for the file type of a mode (st_mode & S_IFMT); empty for a type it does not know.
std::string WhatIsThere(unsigned type);
// A problem in Polish, for a person: "dowiązanie symboliczne", or the system's reason for an errno value.
std::string PolishReason(const Problem& problem);
// The same with the path it is about in front: "/run/user/1000/kernel-semaphores/Paleczka1: ...".
std::string PolishProblem(const Problem& problem);
// The system's reason for an errno value in Polish ("nie ma takiego pliku ani katalogu"), for the
// common ones, else its number and the C library's text.
std::string PolishErrno(int error);

} // namespace kernel::objects
