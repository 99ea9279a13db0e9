#pragma once

// One open file and one mapping per named object and process, shared by all of the process's handles
// to it. The open file holds the process's shared lock on the object's lifetime while any handle lives;
// the mapping stays while a handle lives or a wait on it runs.

#include "SharedState.h"

#include <cstdint>
#include <string>

namespace kernel::detail {

class NamedObject {
public:
    SharedState* Shared() const { return shared_; }

private:
    friend class Registry;
    NamedObject(std::string path, int file, SharedState* shared);

    std::string path_;
    int file_;
    SharedState* shared_;
    int handles_ = 1;
    int users_ = 1; // objects of handles, closed or not, not freed yet
    bool listed_ = true;
};

// Counts one more handle to the object that this process holds at `path`; null when it holds none.
NamedObject* AddHandleTo(const std::string& path);

// Lists an object just joined through `file` (which holds the shared lifetime lock) and `shared`, with
// one handle. When another thread of the process listed the path meanwhile, the new file and mapping
// are given up and the listed object counts the handle instead.
NamedObject* ListJoined(const std::string& path, int file, SharedState* shared);

// The process's last handle closes the file, which ends its share in the object's lifetime. Never waits
// for another process.
void DropHandle(NamedObject* object);

// Every handle's object in this process holds the object as a user until it is freed, which may be
// after its handle is closed; the last user's drop gives up the mapping.
void DropUser(NamedObject* object);

// The object of this process whose page records a debt of thread `identity` (see TakeAwayFrom), held
// as a user until DropUser; null when no object that the process has a handle to does.
NamedObject* FindDebtOf(std::uint64_t identity);

// Test seam: how many files of objects this process holds open.
int OpenObjectFiles();

} // namespace kernel::detail
