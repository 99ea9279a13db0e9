#pragma once

// Seams for tests only; the program never calls these.

#include <string>

namespace kernel::testing {

// Named objects live in this directory from now on (created 0700 when missing), instead of the
// per-user default; an empty string goes back to the default. Lets every test run use names of its own.
void SetObjectDirectory(const std::string& directory);

// The next `count` calls of CreateThread fail as if the system refused a new thread.
void RefuseThreadStarts(int count);

} // namespace kernel::testing
