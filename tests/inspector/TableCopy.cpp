// A copy of the dining table without a window, for the tests and benchmark that need real processes with
// real philosopher threads. Its chopsticks live where the program's would (XDG_RUNTIME_DIR). Commands
// come line by line on standard input and each is answered with one line:
//   meal <n> <seconds>   order a meal for philosopher n   -> ok
//   press <times>        order all five at once, times    -> ok
//   deadlock             all five at once, each sure to take his left chopstick first -> ok
//   close                end every worker and close       -> closing (then the process ends)
// It answers "ready" once the table is set up. With --undumpable it is not dumpable, so that even its
// own user cannot read its /proc entries that need ptrace rights.
#include "FakeTable.h"
#include "kernel/Objects.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>

namespace {

void Reply(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

bool EveryChopstick(const std::function<bool(const kernel::objects::SemaphoreView&)>& test) {
    std::string error;
    const std::string directory = kernel::objects::DirectoryPath(error);
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const auto view = kernel::objects::ReadSemaphore(directory, ChopstickName(n), error);
        if (!view || !test(*view))
            return false;
    }
    return true;
}

template <class Ready> void AwaitHere(Ready ready) {
    while (!ready())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// With every chopstick held here while the five start, each can only wait for his left one; laid down
// from the last, chopstick n goes to philosopher n + 1. Only the last one laid down has two waiters
// (philosopher 2 for his left, philosopher 1 for his right): when philosopher 1 wins it, the table
// runs empty and the whole is tried again.
void OrderTheDeadlock(DiningTable& table) {
    for (;;) {
        for (HANDLE chopstick : table.Chopsticks)
            WaitForSingleObject(chopstick, INFINITE);
        table.OrderAllAtOnce();
        for (HANDLE chopstick : table.Chopsticks)
            AwaitHere([&] { return kernel::testing::SleepersOn(chopstick) == 1; });
        for (int n = PhilosopherCount; n >= 1; --n)
            ReleaseSemaphore(table.Chopsticks[n - 1], 1, nullptr);
        const auto deadlocked = [] {
            return EveryChopstick([](const auto& view) { return view.count == 0 && view.sleepers == 1; });
        };
        const auto idle = [&] {
            return std::all_of(table.Busy.begin(), table.Busy.end(),
                               [](const BusyFlag& b) { return b.load() == 0; });
        };
        AwaitHere([&] { return deadlocked() || idle(); });
        if (deadlocked())
            return;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--undumpable") == 0)
        prctl(PR_SET_DUMPABLE, 0);
    // Every waiting worker keeps handles to two chopsticks open.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    FakePictures pictures;
    DiningTable table;
    pictures.SetUp(table);
    Reply("ready");

    std::string command;
    while (std::cin >> command) {
        if (command == "meal") {
            int philosopher = 0, seconds = 0;
            std::cin >> philosopher >> seconds;
            table.OrderMeal(philosopher, seconds);
            Reply("ok");
        } else if (command == "press") {
            int times = 0;
            std::cin >> times;
            for (int i = 0; i < times; ++i)
                table.OrderAllAtOnce();
            Reply("ok");
        } else if (command == "deadlock") {
            OrderTheDeadlock(table);
            Reply("ok");
        } else if (command == "close") {
            break;
        } else {
            Reply("unknown");
        }
    }
    table.EndAll();
    Reply("closing");
    return 0;
}
