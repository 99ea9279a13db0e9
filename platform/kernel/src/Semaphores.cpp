/*
 * Creates and opens semaphores and hands out handles to them. An unnamed semaphore gets an
 * anonymous shared page of its own. A named one is joined through the object directory and listed
 * in the process registry, so every handle the process holds to that name shares one file and one
 * mapping. HandleTo wraps either kind in a Semaphore and a handle, and undoes the counts or the
 * mapping when that fails. Closing a handle only gives up the file; freeing the object gives up
 * the page.
 */
#include "Semaphores.h"
#include "Blocking.h"
#include "Counting.h"
#include "Directory.h"
#include "Failures.h"
#include "Fork.h"
#include "HandleTable.h"
#include "Lifetime.h"
#include "Refusals.h"
#include "Registry.h"
#include "ThreadState.h"
#include "kernel/Testing.h"

#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace kernel::detail {

namespace {

constexpr std::size_t MaxNameLength = 255;

// The name must be one entry of the object directory: not empty, at most 255 characters, no slash,
// and neither "." nor "..".
bool IsValidName(const char* name) {
    const std::size_t length = std::strlen(name);
    return length > 0 && length <= MaxNameLength && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Takes over one handle and one user of `named`, or the mapping itself when `named` is null. On
// failure it gives them back, so callers have nothing left to undo.
HANDLE HandleTo(NamedObject* named, SharedState* shared) {
    auto* semaphore = new (std::nothrow) Semaphore(named, shared);
    HANDLE handle = semaphore != nullptr ? AllocateHandle(semaphore, shared) : nullptr;
    if (handle == nullptr) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        delete semaphore;
        if (named != nullptr) {
            DropHandle(named);
            DropUser(named);
        } else {
            munmap(shared, MapSize);
        }
    }
    return handle;
}

HANDLE OpenNamed(const char* name, bool create, LONG initialCount, LONG maximumCount) {
    if (!IsValidName(name)) {
        Fail(ERROR_INVALID_NAME);
        return nullptr;
    }
    const std::string directoryPath = ObjectDirectoryPath();
    // An empty path means no directory is available for objects.
    if (directoryPath.empty()) {
        Refuse(objects::Reason::NoPlace, {});
        return nullptr;
    }
    const std::string path = directoryPath + "/" + name;
    // A handle that this process already holds keeps the object alive: nothing to open or decide.
    if (NamedObject* listed = AddHandleTo(path)) {
        HANDLE handle = HandleTo(listed, listed->Shared());
        if (handle != nullptr)
            Fail(create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    }
    NamedObject* object = nullptr;
    Joined joined;
    {
        // The shield is held from opening the directory until the new file is listed. A fork in
        // between would leave the child a descriptor that its fork handler does not reopen.
        const ForkShield shield;
        const int directory = OpenObjectDirectory();
        if (directory < 0)
            return nullptr;
        bool ok;
        // If Join throws, the directory descriptor is closed before the exception goes on.
        try {
            ok = Join(directory, name, path, create, initialCount, maximumCount, joined);
        } catch (...) {
            close(directory);
            throw;
        }
        close(directory);
        if (!ok)
            return nullptr;
        // If another thread listed the path meanwhile, this call gives up the file and mapping
        // just joined and counts the handle on the listed entry.
        object = ListJoined(path, joined.file, joined.shared);
    }
    HANDLE handle = HandleTo(object, object->Shared());
    if (handle != nullptr)
        Fail(create && joined.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE CreateUnnamed(LONG initialCount, LONG maximumCount) {
    // A shared anonymous page has no file behind it and no name, so no other process can open it.
    void* address = mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* shared = static_cast<SharedState*>(address);
    Initialise(*shared, initialCount, maximumCount);
    // A null NamedObject makes the handle's Semaphore the only owner of this mapping.
    HANDLE handle = HandleTo(nullptr, shared);
    if (handle != nullptr)
        Fail(ERROR_SUCCESS);
    return handle;
}

} // namespace

// The page stays mapped after close, so a call still running on it keeps its memory until
// FreeSemaphore.
void CloseSemaphore(Semaphore* semaphore) {
    if (semaphore->named != nullptr)
        DropHandle(semaphore->named);
}

// For a named semaphore, the last user's drop retires the page. An unnamed semaphore's page is
// retired here directly.
void FreeSemaphore(Semaphore* semaphore) {
    if (semaphore->named != nullptr)
        DropUser(semaphore->named);
    else
        Retire(semaphore->shared);
    delete semaphore;
}

} // namespace kernel::detail

using namespace kernel::detail;

HANDLE CreateSemaphoreA(void*, LONG initialCount, LONG maximumCount, const char* name) {
    if (Ended())
        return nullptr;
    // The same bounds that IsSound checks on a page: for example, (3, 2) fails because 3 exceeds
    // the maximum.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (name == nullptr)
        return CreateUnnamed(initialCount, maximumCount);
    return OpenNamed(name, true, initialCount, maximumCount);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, const char* name) {
    if (Ended())
        return nullptr;
    if (name == nullptr) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only opening can be refused by a test; creating never is.
    if (Refused(Refusal::SemaphoreOpen)) [[unlikely]] {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return OpenNamed(name, false, 0, 0);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    if (Ended())
        return FALSE;
    SharedState* shared = SharedOf(semaphore);
    if (shared == nullptr) {
        Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (releaseCount <= 0) {
        Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // When Give fails, the handle may have been closed during the release.
    if (Give(*shared, releaseCount, previousCount)) [[likely]]
        return TRUE;
    if (SharedOf(semaphore) == nullptr)
        Fail(ERROR_INVALID_HANDLE); // closed in the meantime: its page was retired
    return FALSE;
}

namespace kernel::testing {

// Pinned keeps the object alive while its page is read. A handle that is not a semaphore gives -1.
int SleepersOn(HANDLE semaphore) {
    const Pinned pinned(semaphore, Kind::Semaphore);
    auto* object = pinned.Get<Semaphore>();
    return object == nullptr ? -1
                             : static_cast<int>(object->shared->sleepers.load(std::memory_order_seq_cst));
}

namespace {

// Blocks until `enough` accepts the sleeper count or the time runs out. The flag is set before the
// count is read, so a change made after that read still finds it set.
template <class Enough> int WatchSleepers(HANDLE semaphore, DWORD milliseconds, Enough enough) {
    const Pinned pinned(semaphore, Kind::Semaphore);
    auto* object = pinned.Get<Semaphore>();
    if (object == nullptr)
        return -1;
    SharedState& state = *object->shared;
    const auto seen = [&state] { return static_cast<int>(state.sleepers.load(std::memory_order_seq_cst)); };
    // As a watcher of the page: the next change of the sleepers (or event) clears the flag and wakes it.
    auto& watch = HeaderOf(state).watch;
    BlockOnCount(watch, true, milliseconds, [&] {
        watch.store(1, std::memory_order_seq_cst);
        return enough(seen());
    });
    // Returns the count seen last even on timeout; callers compare it themselves.
    return seen();
}

} // namespace

// Succeeds once at least `count` threads sleep on the semaphore.
int WaitForSleepers(HANDLE semaphore, int count, DWORD milliseconds) {
    return WatchSleepers(semaphore, milliseconds, [count](int sleepers) { return sleepers >= count; });
}

// Succeeds once at most `count` threads sleep on the semaphore.
int WaitForSleepersAtMost(HANDLE semaphore, int count, DWORD milliseconds) {
    return WatchSleepers(semaphore, milliseconds, [count](int sleepers) { return sleepers <= count; });
}

int OpenObjectFiles() {
    return kernel::detail::OpenObjectFiles();
}

} // namespace kernel::testing
