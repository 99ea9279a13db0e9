#pragma once

// A fork may come at any instant of another thread's create or open. Such a call holds descriptors that
// no registry lists yet; the child must have none of them, as it has none of the parent's other threads.

namespace kernel::detail {

// Held by a create or open from its first descriptor until its object is listed; creates and opens take
// it one at a time. A fork waits for it (BlockForks), so that a child never has a descriptor of a create
// or open in flight that its registry does not list.
class ForkShield {
public:
    ForkShield();
    ~ForkShield();
    ForkShield(const ForkShield&) = delete;
    ForkShield& operator=(const ForkShield&) = delete;
};

// Lets a fork through while the calling thread, holding a ForkShield, sleeps with descriptors not listed
// yet: they are written down meanwhile, and a child forked then closes them.
class ForkWindow {
public:
    ForkWindow(int first, int second);
    ~ForkWindow();
    ForkWindow(const ForkWindow&) = delete;
    ForkWindow& operator=(const ForkWindow&) = delete;

private:
    int descriptors_[2];
    bool open_;
};

// Called once, when the library is loaded.
void SetUpForks();

// For the registry's fork handlers: before the fork, waits until no create or open holds the shield and
// keeps new ones out; after it, lets them in again. In the child, first closes the descriptors written
// down by sleeping creates and opens, which are the parent's.
void BlockForks();
void UnblockForksInParent();
void UnblockForksInChild();

} // namespace kernel::detail
