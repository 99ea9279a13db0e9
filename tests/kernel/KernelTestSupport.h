#pragma once

#include "kernel/Kernel.h"
#include "kernel/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace kernel_test {

struct HandleCloser {
    void operator()(void* handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

inline constexpr auto kPatience = std::chrono::seconds(10);
inline constexpr DWORD kPatienceMs = 10000;

// Every test gets a directory of its own (mkdtemp) for its named objects, and names carrying the pid.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kernel-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        objects_ = root_ + "/objects";
        kernel::testing::SetObjectDirectory(objects_);
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string Name(const std::string& base) const { return base + "-" + std::to_string(getpid()); }
    std::string FileOf(const std::string& name) const { return objects_ + "/" + name; }

    std::string root_;
    std::string objects_;
};

// State letter of a thread or process from /proc ('S' while it sleeps in the kernel).
inline char StateOf(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Waits until the thread or process sleeps in the kernel, so a test can act on a waiter that is blocked.
inline bool WaitUntilAsleep(const std::string& statPath) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
        if (StateOf(statPath) == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline std::string ThreadStatPath(pid_t tid) {
    return "/proc/self/task/" + std::to_string(tid) + "/stat";
}

} // namespace kernel_test
