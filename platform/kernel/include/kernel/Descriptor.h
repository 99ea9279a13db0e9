#pragma once

#include <unistd.h>

namespace kernel {

// A file descriptor that is closed when it goes; -1 holds none.
struct Descriptor {
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }

    int fd;
};

} // namespace kernel
