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
#include "table/DiningTable.h"

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Every chopstick held, with one philosopher asleep waiting for it.
bool Deadlocked() {
    std::string error;
    const std::string directory = kernel::objects::DirectoryPath(error);
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const auto view = kernel::objects::ReadSemaphore(directory, ChopstickName(n), error);
        if (!view || view->count != 0 || view->sleepers != 1)
            return false;
    }
    return true;
}

template <class Ready> void AwaitHere(Ready ready) {
    while (!ready())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// All five at once, none of them reaching for his right chopstick before all five hold their left one:
// then they all wait for their right ones.
void OrderTheDeadlock(DiningTable& table, Board& board) {
    std::barrier everyoneHoldsTheLeft(PhilosopherCount);
    board.hook = [&](const std::string& name, bool show) {
        if (show && name.ends_with("lewa"))
            everyoneHoldsTheLeft.arrive_and_wait();
    };
    table.OrderAllAtOnce();
    AwaitHere(Deadlocked);
    board.hook = nullptr; // all five are past it, asleep on their right chopsticks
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

    Board board;
    FakePictures pictures(&board);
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
            OrderTheDeadlock(table, board);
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
