#include "Fork.h"

#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace kernel::detail {

namespace {

// A waiting fork goes before new creates and opens.
pthread_rwlock_t forkLock;

void StartForkLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&forkLock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

struct Unlisted {
    std::mutex mutex;
    std::vector<int> descriptors;
};
// Made when the library is loaded (SetUpForks), before any thread of it runs; never destroyed.
Unlisted* unlisted = nullptr;

constinit thread_local int shields = 0;

} // namespace

ForkShield::ForkShield() {
    if (shields++ == 0)
        pthread_rwlock_rdlock(&forkLock);
}

ForkShield::~ForkShield() {
    if (--shields == 0)
        pthread_rwlock_unlock(&forkLock);
}

ForkWindow::ForkWindow(int first, int second) : descriptors_{first, second}, open_(shields > 0) {
    if (!open_)
        return;
    {
        std::lock_guard lock(unlisted->mutex);
        for (const int descriptor : descriptors_)
            if (descriptor >= 0)
                unlisted->descriptors.push_back(descriptor);
    }
    pthread_rwlock_unlock(&forkLock);
}

ForkWindow::~ForkWindow() {
    if (!open_)
        return;
    pthread_rwlock_rdlock(&forkLock);
    std::lock_guard lock(unlisted->mutex);
    for (const int descriptor : descriptors_) {
        auto& descriptors = unlisted->descriptors;
        if (const auto found = std::find(descriptors.begin(), descriptors.end(), descriptor);
            found != descriptors.end())
            descriptors.erase(found);
    }
}

void SetUpForks() {
    unlisted = new Unlisted;
    StartForkLock();
}

void BlockForks() {
    pthread_rwlock_wrlock(&forkLock);
}

void UnblockForksInParent() {
    pthread_rwlock_unlock(&forkLock);
}

void UnblockForksInChild() {
    for (const int descriptor : unlisted->descriptors)
        close(descriptor);
    unlisted->descriptors.clear();
    // Held by the forking thread, whose copy in the child has another thread id: an unlock would take it
    // for a reader's.
    StartForkLock();
}

} // namespace kernel::detail
