#pragma once

#include "kernel/Kernel.h"

#include <memory>

// A kernel handle closed when its owner goes out of scope.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;
