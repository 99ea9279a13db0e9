#pragma once

// A read-only view of this user's named objects, for tools that look at them from outside: it keeps
// nothing alive and changes nothing. And the one change such a tool may make: taking a count away from
// a holder who waits for another, whose pending take then takes it back first.

#include "kernel/Kernel.h"
#include "kernel/ObjectFiles.h"
#include "kernel/Reader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kernel::objects {

// Where this user's named objects live: the directory that CreateSemaphoreA and OpenSemaphoreA use
// (honouring kernel::testing::SetObjectDirectory). Does not create it. On failure returns an empty
// string and sets `error` to a reason fit to show to a person, in Polish.
std::string DirectoryPath(std::string& error);
std::string DirectoryPath(Problem& problem);

// Reads the semaphore `name` in `directory` as ReadSemaphoreFile does, without its events and without
// waiting for one being created or closed. nullopt with no problem when there is no such file; nullopt
// with the problem when it cannot be read or is not a semaphore of ours (or, with `error`, the problem
// in Polish).
std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           Problem& problem);
std::optional<SemaphoreView> ReadSemaphore(const std::string& directory, const std::string& name,
                                           std::string& error);

enum class TakeAway {
    Given,            // the count is back; the holder's pending take takes it back first, both or neither
    NotHeld,          // the thread does not hold it (any more): nothing changed
    DebtOutstanding,  // a count taken away from another holder is still owed: nothing changed
    OrderOutstanding, // another waiter of `awaited` has still to take back a count: nothing changed
    NotWaiting,       // his take of `awaited` is not pending (any more): nothing changed
    Failed,           // a bad handle: nothing changed
};

// What a take-away may replace: a debt and an order of threads that have ended (0: none).
struct Ended {
    pid_t debtorPid = 0, debtorTid = 0;
    pid_t orderPid = 0, orderTid = 0;
};

// Takes one count of `taken` away from thread `tid` of process `pid`, which holds it and waits in a take
// of `awaited`, and gives it back: his pending take then first takes it back, together with the count
// it waits for (both or neither; he never sleeps holding one of them), so that the count is never in
// two hands. The order is recorded before `stillWaiting` is asked: it confirms that his take is still
// pending (for instance that he still sleeps on `awaited`); a take that ended before would never see it.
// Callers serialise take-aways with TakeAwayLock.
TakeAway TakeAwayFrom(HANDLE taken, HANDLE awaited, pid_t pid, pid_t tid, const Ended& ended,
                      const std::function<bool()>& stillWaiting);

// Serialises take-aways across processes: an exclusive lock on one byte of each of the named
// semaphores' files in `directory` that exist, taken in the order given; the kernel drops it when the
// holding process dies. `waiting` is called once when another process holds it and this one waits.
class TakeAwayLock {
public:
    TakeAwayLock(const std::string& directory, const std::vector<std::string>& names, Problem& problem,
                 const std::function<void()>& waiting = {});
    ~TakeAwayLock();
    TakeAwayLock(const TakeAwayLock&) = delete;
    TakeAwayLock& operator=(const TakeAwayLock&) = delete;
    bool Held() const { return held_; }

private:
    std::vector<int> files_;
    bool held_ = false;
};

} // namespace kernel::objects
