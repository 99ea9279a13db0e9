#pragma once

#include "Internal.h"
#include "SharedState.h"

namespace kernel::detail {

class NamedObject;

// A handle's object: the shared state it counts on, and for a named semaphore the process's entry
// that keeps the file and the mapping.
struct Semaphore : Object {
    Semaphore(NamedObject* n, SharedState* s) : Object(Kind::Semaphore), named(n), shared(s) {}
    NamedObject* named;
    SharedState* shared;
};

// Its handle is closed: a named semaphore's file is given up with this process's last handle to it.
void CloseSemaphore(Semaphore* semaphore);
// Once no handle and no call refers to it any more: its page goes.
void FreeSemaphore(Semaphore* semaphore);

} // namespace kernel::detail
