#pragma once

#include "HandleTable.h"
#include "SharedState.h"

namespace kernel::detail {

class NamedObject;

struct Semaphore;

// Its handle is closed: a named semaphore's file is given up with this process's last handle to it.
void CloseSemaphore(Semaphore* semaphore);
// Once no handle and no call refers to it any more: its page goes.
void FreeSemaphore(Semaphore* semaphore);

// A handle's object: the shared state it counts on, and for a named semaphore the process's entry
// that keeps the file and the mapping.
struct Semaphore final : Object {
    Semaphore(NamedObject* n, SharedState* s) : Object(Kind::Semaphore), named(n), shared(s) {}
    void Free() override { FreeSemaphore(this); }
    NamedObject* named;
    SharedState* shared;
};

} // namespace kernel::detail
