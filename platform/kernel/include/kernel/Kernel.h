#pragma once

// Stand-ins for the kernel calls the program makes: named semaphores shared between the processes
// of one user, threads that can be ended at once, and the pause. The names and meanings follow the
// platform the table logic was designed around.

#include <cstddef>
#include <cstdint>

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using HANDLE = void*;
using LPTHREAD_START_ROUTINE = DWORD (*)(void*);

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003u;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;

// The reason of the calling thread's last failure; CreateSemaphoreA also sets ERROR_ALREADY_EXISTS
// when it yields an existing semaphore.
DWORD GetLastError();
void SetLastError(DWORD error);

HANDLE CreateSemaphoreA(void* securityAttributes, LONG initialCount, LONG maximumCount, const char* name);
HANDLE OpenSemaphoreA(DWORD desiredAccess, BOOL inheritHandle, const char* name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Semaphore: takes one count. Thread: waits until the thread has ended.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// A call on the handle that another thread makes in the same moment may fail with ERROR_INVALID_HANDLE;
// one that already waits goes on until its wait ends.
BOOL CloseHandle(HANDLE handle);

// A forked child has the parent's handles; its semaphore handles keep their objects alive as the
// parent's do, until the child closes them or ends.

HANDLE CreateThread(void* securityAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    void* parameter, DWORD creationFlags, DWORD* threadId);
// Ends the thread at once: it wakes from any wait or pause it is blocked in and does nothing more.
// Its kernel calls then throw the unwinding that ends it, or, from a destructor while it already
// unwinds, fail with ERROR_OPERATION_ABORTED and do nothing.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
void Sleep(DWORD milliseconds);
