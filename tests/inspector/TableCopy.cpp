// A copy of the dining table without a window, for the tests and benchmark that need real processes with
// real philosopher threads. Its chopsticks live where the program's would (XDG_RUNTIME_DIR). Commands
// come line by line on standard input and each is answered with one line:
//   meal <n> <seconds>   order a meal for philosopher n   -> ok
//   press <times>        order all five at once, times    -> ok
//   deadlock             all five at once, each sure to take his left chopstick first -> ok
//   close                end every worker and close       -> closing (then the process ends)
// It answers "ready" once the table is set up. With --undumpable it is not dumpable, so that even its
// own user cannot read its /proc entries that need ptrace rights.
#include "kernel/Objects.h"
#include "table/DiningTable.h"
#include "table/Picture.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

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

// Holds every worker that is about to show his "lewa" picture while it is closed: he has his left
// chopstick then and has not reached for his right one.
class Gate {
public:
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        opened_.notify_all();
    }
    void Pass() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return !closed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool closed_ = false;
};

// The table's pictures: they show nothing, and a "lewa" picture waits at the gate before it shows.
class GatedPictures {
public:
    explicit GatedPictures(Gate& gate) {
        for (int n = 0; n < PhilosopherCount; ++n) {
            for (PictureRole role : {Bez, Lewa, Je})
                philosophers_[n][role] = Make(role == Lewa ? &gate : nullptr);
            chopsticks_[n] = Make(nullptr);
        }
    }
    void SetUp(DiningTable& table) { table.SetUpTable(philosophers_, chopsticks_); }

private:
    class GatedPicture : public Picture {
    public:
        explicit GatedPicture(Gate* gate) : gate_(gate) {}
        void Show() override {
            if (gate_)
                gate_->Pass();
        }
        void Hide() override {}

    private:
        Gate* gate_;
    };

    PictureRef Make(Gate* gate) {
        pictures_.push_back(std::make_unique<GatedPicture>(gate));
        return pictures_.back().get();
    }

    std::vector<std::unique_ptr<GatedPicture>> pictures_;
    std::array<PictureTriple, PhilosopherCount> philosophers_{};
    std::array<PictureRef, PhilosopherCount> chopsticks_{};
};

// All five at once with the gate closed: each takes his left chopstick and no one can reach for his
// right one before every left one is taken. Opened then, they all wait for their right ones.
void OrderTheDeadlock(DiningTable& table, Gate& gate) {
    gate.Close();
    table.OrderAllAtOnce();
    AwaitHere([] { return EveryChopstick([](const auto& view) { return view.count == 0; }); });
    gate.Open();
    AwaitHere([] {
        return EveryChopstick([](const auto& view) { return view.count == 0 && view.sleepers == 1; });
    });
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

    Gate gate;
    GatedPictures pictures(gate);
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
            OrderTheDeadlock(table, gate);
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
