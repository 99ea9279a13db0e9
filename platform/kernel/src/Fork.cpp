#include "Fork.h"
#include "LoadOrder.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace kernel::detail {

namespace {

// The fork shield: held by the creates and opens between their first descriptor and their listing, by
// OpenUnlisted and CloseUnlisted for a moment, one thread at a time, and across a fork. A plain lock rather
// than a shared one: the child must free it, and a shared lock held for writing is the forking thread's,
// whose copy in the child has another thread id.
std::mutex forkLock;

constinit thread_local int shields = 0;

// A descriptor written down, and the thread that holds it (the address of its `shields`, the same in a
// forked child for the forking thread).
struct Written {
    int descriptor;
    const int* owner;
};

// The descriptors that the library holds and no registry lists: those of creates and opens that sleep
// meanwhile, and those of OpenUnlisted; guarded by forkLock. Made when the library is loaded
// (SetUpForks), before any thread of it runs; never destroyed.
std::vector<Written>* unlisted = nullptr;

bool Note(int descriptor) {
    try {
        unlisted->push_back({descriptor, &shields});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CrossOut(int descriptor) {
    if (const auto found =
            std::find_if(unlisted->begin(), unlisted->end(),
                         [descriptor](const Written& w) { return w.descriptor == descriptor; });
        found != unlisted->end())
        unlisted->erase(found);
}

} // namespace

ForkShield::ForkShield() {
    if (shields++ == 0)
        forkLock.lock();
}

ForkShield::~ForkShield() {
    if (--shields == 0)
        forkLock.unlock();
}

ForkWindow::ForkWindow(int first, int second) : descriptors_{first, second}, open_(shields > 0) {
    if (!open_)
        return;
    for (const int descriptor : descriptors_)
        if (descriptor >= 0 && !Note(descriptor)) {
            // Without memory to write them down, forks wait for the sleep as well.
            for (const int noted : descriptors_)
                CrossOut(noted);
            open_ = false;
            return;
        }
    forkLock.unlock();
}

ForkWindow::~ForkWindow() {
    if (!open_)
        return;
    forkLock.lock();
    for (const int descriptor : descriptors_)
        CrossOut(descriptor);
}

int WriteDown(int descriptor) {
    if (descriptor < 0 || Note(descriptor))
        return descriptor;
    close(descriptor);
    errno = ENOMEM;
    return -1;
}

void CloseUnlisted(int descriptor) {
    if (descriptor < 0)
        return;
    const ForkShield shield;
    CrossOut(descriptor);
    close(descriptor);
}

namespace {

// Before a fork, waits until no create, open or OpenUnlisted holds the shield and keeps new ones out;
// after it, lets them in again. In the child, first closes the descriptors written down by the
// parent's other threads. Registered after the other fork handlers, so that a fork takes the shield
// before their locks, as creates and opens do.
[[gnu::constructor(load::Forks)]] void SetUpForks() {
    unlisted = new std::vector<Written>;
    pthread_atfork([] { forkLock.lock(); }, [] { forkLock.unlock(); },
                   [] {
                       const auto others =
                           std::partition(unlisted->begin(), unlisted->end(),
                                          [](const Written& w) { return w.owner == &shields; });
                       for (auto w = others; w != unlisted->end(); ++w)
                           close(w->descriptor);
                       unlisted->erase(others, unlisted->end());
                       forkLock.unlock();
                   });
}

} // namespace

} // namespace kernel::detail
