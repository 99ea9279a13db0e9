#pragma once

#include "ObjectDirectory.h"
#include "Patience.h"
#include "UniqueHandle.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kernel_test {

inline constexpr auto Patience = tests::Patience;
inline constexpr DWORD PatienceMs = tests::PatienceMs;

// Every test gets a directory of its own (mkdtemp) for its named objects, and names carrying the pid.
// The objects' directory itself is left for the kernel layer to create.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_.emplace("kernel-test", "objects");
        root = directory_->Root();
        objects = directory_->Path();
    }

    void TearDown() override { directory_.reset(); }

    std::string Name(const std::string& base) const { return base + "-" + std::to_string(getpid()); }
    std::string FileOf(const std::string& name) const { return objects + "/" + name; }

    std::string root;
    std::string objects;

private:
    std::optional<ObjectDirectory> directory_;
};

inline constexpr int ChildSkipped = 77;

// Runs `body` in a forked child and returns its exit status: 0 when `body` returned true. The child
// never returns into the test program, whatever `body` throws; it may _exit(kChildSkipped).
template <class Body> int InChild(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        bool passed = false;
        try {
            passed = body();
        } catch (...) {
        }
        _exit(passed ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same in a child that has dropped to another user first (root ignores modes).
template <class Body> int AsAnotherUser(uid_t user, Body body) {
    return InChild(
        [&] { return setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0 && body(); });
}

} // namespace kernel_test
