// Handles closed by one thread in the very moment another thread starts to use them, round after
// round: under the sanitizers nothing may crash, read freed memory or touch another object.
#include "ObjectDirectory.h"
#include "Patience.h"
#include "UniqueHandle.h"
#include "kernel/Kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int Rounds = 5000;
constexpr DWORD ShortWaitMs = 1;

// What the user thread does with the handle it is given while the main thread closes it.
enum class Use { WaitOnSemaphore, ReleaseSemaphore, WaitOnThread };

struct Race {
    const char* label;
    Use use;
    // A new handle for the round; null when it cannot be made.
    HANDLE (*make)(const std::string& name);
};

void PrintTo(const Race& race, std::ostream* out) {
    *out << race.label;
}

DWORD Return(void*) {
    return 0;
}

const Race Races[] = {
    {"UnnamedSemaphoreWaitedOn", Use::WaitOnSemaphore,
     [](const std::string&) { return CreateSemaphoreA(nullptr, 0, 1, nullptr); }},
    {"NamedSemaphoreWaitedOn", Use::WaitOnSemaphore,
     [](const std::string& name) { return CreateSemaphoreA(nullptr, 0, 1, name.c_str()); }},
    {"NamedSemaphoreReleased", Use::ReleaseSemaphore,
     [](const std::string& name) { return CreateSemaphoreA(nullptr, 0, 1, name.c_str()); }},
    {"ThreadWaitedOn", Use::WaitOnThread,
     [](const std::string&) { return CreateThread(nullptr, 0, Return, nullptr, 0, nullptr); }},
};

// The user thread: takes each round's handle as it is handed over, uses it once, and says so.
struct User {
    Use use = Use::WaitOnSemaphore;
    HANDLE start = nullptr; // counts rounds handed over
    HANDLE done = nullptr;  // counts rounds used
    std::atomic<HANDLE> handle{nullptr};
};

DWORD UseEachRound(void* parameter) {
    auto& user = *static_cast<User*>(parameter);
    for (int round = 0; round < Rounds; ++round) {
        if (WaitForSingleObject(user.start, tests::PatienceMs) != WAIT_OBJECT_0)
            return 1;
        HANDLE handle = user.handle.load(std::memory_order_acquire);
        switch (user.use) {
        case Use::WaitOnSemaphore:
            WaitForSingleObject(handle, ShortWaitMs);
            break;
        case Use::ReleaseSemaphore:
            ReleaseSemaphore(handle, 1, nullptr);
            break;
        case Use::WaitOnThread:
            WaitForSingleObject(handle, tests::PatienceMs);
            break;
        }
        ReleaseSemaphore(user.done, 1, nullptr);
    }
    return 0;
}

class CloseWhileInUse : public ::testing::TestWithParam<Race> {};

TEST_P(CloseWhileInUse, RoundAfterRoundNothingBreaks) {
    ObjectDirectory directory("kernel-load");
    const std::string name = "closed-" + std::to_string(getpid());
    User user;
    user.use = GetParam().use;
    user.start = CreateSemaphoreA(nullptr, 0, Rounds, nullptr);
    user.done = CreateSemaphoreA(nullptr, 0, Rounds, nullptr);
    ASSERT_NE(user.start, nullptr);
    ASSERT_NE(user.done, nullptr);
    UniqueHandle thread(CreateThread(nullptr, 0, UseEachRound, &user, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    // A failed round leaves the user thread waiting for the next: ending it wakes it.
    const std::unique_ptr<void, void (*)(HANDLE)> ender(thread.get(), [](HANDLE t) {
        TerminateThread(t, 0);
        WaitForSingleObject(t, tests::PatienceMs);
    });
    for (int round = 0; round < Rounds; ++round) {
        HANDLE handle = GetParam().make(name);
        ASSERT_NE(handle, nullptr) << "round " << round << ": " << GetLastError();
        user.handle.store(handle, std::memory_order_release);
        ReleaseSemaphore(user.start, 1, nullptr);
        CloseHandle(handle);
        ASSERT_EQ(WaitForSingleObject(user.done, tests::PatienceMs), WAIT_OBJECT_0) << "round " << round;
    }
    ASSERT_EQ(WaitForSingleObject(thread.get(), tests::PatienceMs), WAIT_OBJECT_0);
    CloseHandle(user.start);
    CloseHandle(user.done);
}

INSTANTIATE_TEST_SUITE_P(Kernel, CloseWhileInUse, ::testing::ValuesIn(Races),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
