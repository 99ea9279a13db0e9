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

void CloseSemaphore(Semaphore* semaphore);

} // namespace kernel::detail
