// The close's reference: the least a process can do to end threads blocked like the program's workers.
// Starts the threads, each asleep on one futex word, prints "ready" once all of them sleep, and on a
// byte on standard input sets the word, wakes them all, joins them and exits.
//
// close_reference [THREADS]
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int DefaultThreads = 1005;

std::atomic<int> word{0};
std::atomic<int> started{0};

long Futex(int op, int value) {
    return syscall(SYS_futex, reinterpret_cast<int*>(&word), op, value, nullptr, nullptr, 0);
}

void Sleeper() {
    started.fetch_add(1, std::memory_order_release);
    while (word.load(std::memory_order_acquire) == 0)
        Futex(FUTEX_WAIT_PRIVATE, 0);
}

// The state letter of a thread in /proc, 'S' once it sleeps in the kernel.
char State(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : DefaultThreads;
    std::vector<pid_t> tids(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    threads.reserve(tids.size());
    for (auto& tid : tids)
        threads.emplace_back([&tid] {
            tid = gettid();
            Sleeper();
        });
    while (started.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
    // Counted is not yet asleep: wait until the kernel shows every one of them sleeping.
    for (pid_t tid : tids)
        while (State(tid) != 'S')
            std::this_thread::yield();
    std::printf("ready\n");
    std::fflush(stdout);
    char byte = 0;
    if (read(STDIN_FILENO, &byte, 1) < 0)
        return 1;
    word.store(1, std::memory_order_release);
    Futex(FUTEX_WAKE_PRIVATE, INT_MAX);
    for (auto& thread : threads)
        thread.join();
    return 0;
}
