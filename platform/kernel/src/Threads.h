#pragma once

#include "HandleTable.h"
#include "ThreadState.h"
#include "kernel/Kernel.h"

namespace kernel::detail {

struct ThreadObject;

DWORD WaitForThread(HANDLE thread, DWORD milliseconds);
// Once no handle and no call refers to it any more.
void FreeThread(ThreadObject* object);

struct ThreadObject final : Object {
    explicit ThreadObject(ThreadState* s) : Object(Kind::Thread), state(s) {}
    void Free() override { FreeThread(this); }
    ThreadState* state;
};

} // namespace kernel::detail
