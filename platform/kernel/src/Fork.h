#pragma once

// A fork may come at any instant of another thread's create, open or reading. Such a call holds
// descriptors that no registry lists; the child must have none of them, as it has none of the parent's
// other threads.

#include <cerrno>

namespace kernel::detail {

// Held by a create or open from its first descriptor until its object is listed, and by OpenUnlisted and
// CloseUnlisted around their system call; one thread at a time, taken again by the thread that holds it
// at no cost. A fork waits for it, so that a child never has a descriptor of a create or
// open in flight that its registry does not list.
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

// Writes down `descriptor`, of the calling thread, with a ForkShield held; returns it, or -1 (errno set)
// after closing it when it cannot be written down. -1 stays -1.
int WriteDown(int descriptor);

// A descriptor that no registry lists and that lives beyond the moment (a reading's, a watch's, a
// take-away lock's): `open()` opens it and it is written down in the same step, until CloseUnlisted
// crosses it out and closes it, so that a child forked meanwhile by another thread closes it. The
// forking thread's own go on in the child with that thread, and are closed by it.
template <class Open> int OpenUnlisted(Open open) {
    int descriptor;
    int error;
    {
        const ForkShield shield;
        descriptor = WriteDown(open());
        error = errno;
    }
    errno = error;
    return descriptor;
}

// Crosses out and closes a descriptor of OpenUnlisted; nothing for -1.
void CloseUnlisted(int descriptor);

// A descriptor of OpenUnlisted, closed by CloseUnlisted when it goes; -1 holds none.
struct UnlistedDescriptor {
    explicit UnlistedDescriptor(int descriptor) : fd(descriptor) {}
    UnlistedDescriptor(const UnlistedDescriptor&) = delete;
    UnlistedDescriptor& operator=(const UnlistedDescriptor&) = delete;
    ~UnlistedDescriptor() { CloseUnlisted(fd); }

    int fd;
};

} // namespace kernel::detail
