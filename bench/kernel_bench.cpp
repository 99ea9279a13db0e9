// Our named semaphores against POSIX named semaphores (sem_open), in the same run:
// an uncontended take and release, and a handoff between two threads and between two processes.
#include "ChildProcess.h"
#include "ObjectDirectory.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string UniqueName(const char* what) {
    return std::string("kernel-bench-") + what + "-" + std::to_string(getpid());
}

const ObjectDirectory* objectDirectory = nullptr;

struct Ours {
    static constexpr const char* Kind = "ours";
    explicit Ours(const char* what, LONG initial) : name(UniqueName(what)) {
        handle = CreateSemaphoreA(nullptr, initial, 1, name.c_str());
        if (handle == nullptr)
            std::abort();
    }
    ~Ours() { CloseHandle(handle); }
    void Take() { WaitForSingleObject(handle, INFINITE); }
    void Give() { ReleaseSemaphore(handle, 1, nullptr); }
    std::string name;
    HANDLE handle;
};

struct Posix {
    static constexpr const char* Kind = "posix";
    explicit Posix(const char* what, unsigned initial) : name("/" + UniqueName(what)) {
        semaphore = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, initial);
        if (semaphore == SEM_FAILED)
            std::abort();
    }
    ~Posix() {
        sem_close(semaphore);
        sem_unlink(name.c_str());
    }
    void Take() {
        while (sem_wait(semaphore) != 0) {
        }
    }
    void Give() { sem_post(semaphore); }
    std::string name;
    sem_t* semaphore;
};

template <class Semaphore> void TakeAndRelease(benchmark::State& state) {
    Semaphore semaphore("uncontended", 1);
    for (auto _ : state) {
        semaphore.Take();
        semaphore.Give();
    }
}

// Two threads pass one token back and forth: each iteration is two handoffs, each of which wakes a
// sleeping thread (or finds the token already there).
template <class Semaphore> void PingPong(benchmark::State& state) {
    Semaphore ping("ping", 0);
    Semaphore pong("pong", 0);
    const auto rounds = state.max_iterations;
    std::thread partner([&] {
        for (benchmark::IterationCount i = 0; i < rounds; ++i) {
            ping.Take();
            pong.Give();
        }
    });
    for (auto _ : state) {
        ping.Give();
        pong.Take();
    }
    partner.join();
}

// The same between this process and a partner process (handoff_partner), which opens both by name.
template <class Semaphore> void ProcessPingPong(benchmark::State& state) {
    Semaphore ping("process-ping", 0);
    Semaphore pong("process-pong", 0);
    ChildProcess partner(ChildProcess::Options({HANDOFF_PARTNER, Semaphore::Kind, objectDirectory->Path(),
                                                ping.name, pong.name, std::to_string(state.max_iterations)})
                             .WithoutOutput());
    if (!partner.Started())
        std::abort();
    pong.Take(); // the partner is up and has both open
    for (auto _ : state) {
        ping.Give();
        pong.Take();
    }
    if (partner.WaitForExit() != 0)
        state.SkipWithError("the partner process failed");
}

BENCHMARK(TakeAndRelease<Ours>)->Name("TakeAndRelease/ours");
BENCHMARK(TakeAndRelease<Posix>)->Name("TakeAndRelease/posix");
BENCHMARK(PingPong<Ours>)->Name("PingPong/ours")->UseRealTime();
BENCHMARK(PingPong<Posix>)->Name("PingPong/posix")->UseRealTime();
BENCHMARK(ProcessPingPong<Ours>)->Name("ProcessPingPong/ours")->UseRealTime();
BENCHMARK(ProcessPingPong<Posix>)->Name("ProcessPingPong/posix")->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    ObjectDirectory directory("kernel-bench");
    objectDirectory = &directory;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
