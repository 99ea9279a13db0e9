#pragma once

// A named object's file and its lifetime: every process that holds handles to the object holds a
// shared lock on its lifetime byte; create and open decide under the set-up lock whether the object
// lives (someone holds that lock) or starts afresh.

#include "SharedState.h"
#include "kernel/Kernel.h"

#include <string>

namespace kernel::detail {

struct Joined {
    int file = -1; // holds this process's shared lifetime lock; the set-up lock is released
    SharedState* shared = nullptr;
    bool existed = false;
};

// Opens the file of `name` in `directory` (creating it when `create`, allocated and 0600 before anyone
// can see it) and joins the live object, or, when no handle lives anywhere, starts it afresh (create)
// or answers "not found" (open). Waits for the set-up lock of another process without end, but ends at
// once (ThreadEnded) when the calling thread is ended. Returns false after Fail(), whose reason names
// `path`, the file's path.
bool Join(int directory, const std::string& name, const std::string& path, bool create, LONG initialCount,
          LONG maximumCount, Joined& joined);

// Whether some process holds the object in `file` (any descriptor of it will do), without taking any
// lock. Returns 0 or an errno value.
int IsInUse(int file, bool& inUse);
// The same, and whether some process holds the object alone (it is creating it, or closing its last
// handle) or is in the middle of a create or open.
int LifetimeOf(int file, bool& inUse, bool& settingUp);

// Takes a share in the object's lifetime through `file`, an open description of the process's own (the
// shared lock on the lifetime byte). Never waits. Returns 0 or an errno value.
int ShareLifetime(int file);

// Gives up this process's share in the object's lifetime by closing `file`; removes the file at `path`
// too when no other process holds the object and none is setting it up. Never waits.
void Leave(int file, const std::string& path);

} // namespace kernel::detail
