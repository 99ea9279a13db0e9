// The calls that take any handle: a semaphore's or a thread's.

#include "Counting.h"
#include "HandleTable.h"
#include "Semaphores.h"
#include "ThreadState.h"
#include "Threads.h"

using namespace kernel::detail;

// A thread that has been ended fails before it reads the handle, so an ended thread starts no new
// wait.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (Ended()) [[unlikely]]
        return WAIT_FAILED;
    // A handle whose slot holds a semaphore page takes the page path without pinning. Anything
    // else goes to WaitForThread: a thread's handle, or one that is not open.
    if (SharedState* shared = SharedOf(handle)) [[likely]]
        return Take(*shared, handle, milliseconds);
    return WaitForThread(handle, milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    Object* object = ReleaseHandle(handle);
    if (object == nullptr)
        return FALSE;
    if (object->kind == Kind::Semaphore)
        CloseSemaphore(static_cast<Semaphore*>(object));
    // This drops the reference that the handle held. The object is freed now unless a pinned call
    // still holds a reference of its own.
    Unpin(object);
    return TRUE;
}
