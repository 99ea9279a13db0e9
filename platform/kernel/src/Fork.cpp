#include "Fork.h"

#include <algorithm>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace kernel::detail {

namespace {

// Held by the creates and opens between their first descriptor and their listing, one at a time, and
// across a fork. A plain lock rather than a shared one: the child must free it, and a shared lock held
// for writing is the forking thread's, whose copy in the child has another thread id.
std::mutex forkLock;

// The descriptors of creates and opens that sleep meanwhile; guarded by forkLock. Made when the library
// is loaded (SetUpForks), before any thread of it runs; never destroyed.
std::vector<int>* unlisted = nullptr;

constinit thread_local int shields = 0;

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
        if (descriptor >= 0)
            unlisted->push_back(descriptor);
    forkLock.unlock();
}

ForkWindow::~ForkWindow() {
    if (!open_)
        return;
    forkLock.lock();
    for (const int descriptor : descriptors_)
        if (const auto found = std::find(unlisted->begin(), unlisted->end(), descriptor);
            found != unlisted->end())
            unlisted->erase(found);
}

void SetUpForks() {
    unlisted = new std::vector<int>;
}

void BlockForks() {
    forkLock.lock();
}

void UnblockForksInParent() {
    forkLock.unlock();
}

void UnblockForksInChild() {
    for (const int descriptor : *unlisted)
        close(descriptor);
    unlisted->clear();
    forkLock.unlock();
}

} // namespace kernel::detail
