// A copy of the dining table without a window, for the tests and benchmark that need real processes with
// real philosopher threads. Its chopsticks live where the program's would (XDG_RUNTIME_DIR). Commands
// come line by line on standard input and each is answered with one line:
//   meal <n> <seconds>   order a meal for philosopher n                        -> ok
//   press <times>        order all five at once, times                         -> ok
//   deadlock             all five at once, each sure to take his left chopstick first; answers once
//                        all five sleep waiting for their right ones          -> ok
//   hold <picture>       from now on the next worker that shows the picture stops there -> ok
//   held                 waits until a worker stopped at the held picture      -> ok | timeout
//   let                  lets the held worker go on                            -> ok
//   pause <n>            from now on philosopher n's workers stop as they begin to eat, holding both
//                        chopsticks, until resumed                           -> ok
//   resume <n>           lets philosopher n's stopped eaters go on and stops no more of them -> ok
//   shown <picture>      waits until the picture is shown                      -> ok | timeout
//   sleepers <n> <k>     waits until at least k threads sleep on chopstick n   -> ok | timeout
//   idle                 waits until no philosopher holds a chopstick or eats  -> ok | timeout
//   quiet                waits until every worker sleeps where his meal leaves him, and tells who
//                        waits, holds or eats (WorkerReport.h)                -> quiet ... | busy
//   next <answer>        the same, once it differs from an earlier answer    -> quiet ... | busy
//   close                end every worker and close       -> closing (then the process ends)
// It answers "ready" once the table is set up. With --undumpable it is not dumpable, so that even its
// own user cannot read its /proc entries that need ptrace rights. With --churn it sets up no table: it
// opens and closes the five chopsticks in a loop (each open takes the handle's lock, each close drops
// it) until its standard input ends. Workers are held only in the kernel's
// own waits, which ending them wakes.
#include "FakeTable.h"
#include "Patience.h"
#include "UniqueHandle.h"
#include "WorkerReport.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "scene/Scene.h"
#include "table/DiningTable.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <utility>

namespace {

constexpr DWORD PatienceMs = tests::PatienceMs;

void Reply(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void Reply(bool ok) {
    Reply(ok ? "ok" : "timeout");
}

// Holds workers that show a picture, each on a kernel semaphore until let go.
class Gate {
public:
    void Hold(const std::string& picture) {
        std::lock_guard lock(mutex_);
        picture_ = picture;
    }
    // On a worker's thread: stops there when the picture is the held one.
    void Pass(const std::string& name, bool show) {
        {
            std::lock_guard lock(mutex_);
            if (!show || picture_.empty() || !name.ends_with(picture_))
                return;
        }
        ReleaseSemaphore(arrived_.get(), 1, nullptr);
        WaitForSingleObject(open_.get(), INFINITE);
    }
    bool Arrived(int workers) {
        for (int i = 0; i < workers; ++i)
            if (WaitForSingleObject(arrived_.get(), PatienceMs) != WAIT_OBJECT_0)
                return false;
        return true;
    }
    void Let(int workers) {
        Hold({});
        ReleaseSemaphore(open_.get(), workers, nullptr);
    }

private:
    std::mutex mutex_;
    std::string picture_;
    UniqueHandle arrived_{CreateSemaphoreA(nullptr, 0, 1 << 20, nullptr)};
    UniqueHandle open_{CreateSemaphoreA(nullptr, 0, 1 << 20, nullptr)};
};

// Stops a philosopher's workers as they begin to eat, each on a kernel semaphore, until resumed: a meal
// that ends when its orderer says, not after a time.
class Pause {
public:
    Pause() {
        for (auto& go : go_)
            go.reset(CreateSemaphoreA(nullptr, 0, 1 << 20, nullptr));
    }
    void Set(int philosopher) {
        std::lock_guard lock(mutex_);
        on_[static_cast<std::size_t>(philosopher)] = true;
    }
    void Resume(int philosopher) {
        const auto p = static_cast<std::size_t>(philosopher);
        int stopped = 0;
        {
            std::lock_guard lock(mutex_);
            on_[p] = false;
            stopped = std::exchange(stopped_[p], 0);
        }
        if (stopped > 0)
            ReleaseSemaphore(go_[p].get(), stopped, nullptr);
    }
    // On a worker's thread: stops there when it begins to eat while its philosopher is paused.
    void Pass(const std::string& name, bool show) {
        const scene::PictureSubject subject = scene::SubjectOf(name);
        if (!show || subject.philosopher == 0 || subject.pose != Je)
            return;
        const auto p = static_cast<std::size_t>(subject.philosopher);
        {
            std::lock_guard lock(mutex_);
            if (!on_[p])
                return;
            ++stopped_[p];
        }
        WaitForSingleObject(go_[p].get(), INFINITE);
    }

private:
    std::mutex mutex_;
    std::array<bool, PhilosopherCount + 1> on_{};
    std::array<int, PhilosopherCount + 1> stopped_{};
    std::array<UniqueHandle, PhilosopherCount + 1> go_;
};

bool AwaitSleepers(int chopstick, int count) {
    const UniqueHandle handle(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ChopstickName(chopstick).c_str()));
    return handle.get() != nullptr &&
           kernel::testing::WaitForSleepers(handle.get(), count, PatienceMs) >= count;
}

// All five at once, none of them reaching for his right chopstick before all five hold their left one:
// then they all wait for their right ones.
bool OrderTheDeadlock(DiningTable& table, Gate& gate) {
    gate.Hold("lewa");
    table.OrderAllAtOnce();
    if (!gate.Arrived(PhilosopherCount))
        return false;
    gate.Let(PhilosopherCount);
    for (int n = 1; n <= PhilosopherCount; ++n)
        if (!AwaitSleepers(n, 1))
            return false;
    return true;
}

bool Idle(Board& board) {
    return board.WaitFor([&] {
        for (int n = 1; n <= PhilosopherCount; ++n)
            if (!board.Visible(PhilosopherPicture(n, Bez)) || board.Visible(PhilosopherPicture(n, Lewa)) ||
                board.Visible(PhilosopherPicture(n, Je)))
                return false;
        return true;
    });
}

// Opens and closes the chopsticks until standard input ends.
int Churn() {
    Reply("ready");
    pollfd input{0, POLLIN, 0};
    while (poll(&input, 1, 0) == 0)
        for (int n = 1; n <= PhilosopherCount; ++n)
            CloseHandle(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ChopstickName(n).c_str()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--churn") == 0)
        return Churn();
    if (argc > 1 && std::strcmp(argv[1], "--undumpable") == 0)
        prctl(PR_SET_DUMPABLE, 0);
    // Every waiting worker keeps handles to two chopsticks open.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    Board board;
    Gate gate;
    Pause pause;
    WorkerReport report;
    board.hook = [&gate, &pause, &report](const std::string& name, bool show) {
        report.Note(name, show);
        gate.Pass(name, show);
        pause.Pass(name, show);
    };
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
            Reply(OrderTheDeadlock(table, gate));
        } else if (command == "hold") {
            std::string picture;
            std::cin >> picture;
            gate.Hold(picture);
            Reply("ok");
        } else if (command == "held") {
            Reply(gate.Arrived(1));
        } else if (command == "let") {
            gate.Let(1);
            Reply("ok");
        } else if (command == "pause" || command == "resume") {
            int philosopher = 0;
            std::cin >> philosopher;
            if (philosopher < 1 || philosopher > PhilosopherCount) {
                Reply("unknown");
                continue;
            }
            if (command == "pause")
                pause.Set(philosopher);
            else
                pause.Resume(philosopher);
            Reply("ok");
        } else if (command == "shown") {
            std::string picture;
            std::cin >> picture;
            Reply(board.WaitFor([&] { return board.Visible(picture); }));
        } else if (command == "sleepers") {
            int chopstick = 0, count = 0;
            std::cin >> chopstick >> count;
            Reply(AwaitSleepers(chopstick, count));
        } else if (command == "idle") {
            Reply(Idle(board));
        } else if (command == "quiet") {
            Reply(report.Quiet(table, PatienceMs).c_str());
        } else if (command == "next") {
            std::string previous;
            std::getline(std::cin >> std::ws, previous);
            Reply(report.Next(table, PatienceMs, previous).c_str());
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
