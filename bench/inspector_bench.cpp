// The time of one reading of paleczki (two passes over /proc that must agree; its CPU is the whole
// process's, the reading's second thread included), beside the deadlocked table alone and with a
// thousand blocked workers in one copy (table_copy, a table without a window); and paleczki --watch:
// how soon it prints a change, and the CPU it uses while nothing changes.
#include "ChildProcess.h"
#include "ObjectDirectory.h"
#include "inspector/Inspector.h"
#include "kernel/Kernel.h"
#include "kernel/Objects.h"
#include "kernel/Testing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int PatienceMs = 120000;

// One table_copy in a runtime directory of its own; ended when the benchmark is.
class Table {
public:
    Table()
        : copy_(ChildProcess::Options({TABLE_COPY}).Set("XDG_RUNTIME_DIR=" + runtime_.Path()).WithInput()) {
        if (!copy_.Started())
            std::abort();
        Expect("", "ready");
    }

    void Expect(const std::string& command, const std::string& answer) {
        const std::string line =
            command.empty() ? copy_.ReadLine(PatienceMs) : copy_.Ask(command, PatienceMs);
        if (line != answer) {
            std::fprintf(stderr, "table_copy answered %s to %s\n", line.c_str(), command.c_str());
            std::abort();
        }
    }

    std::string Runtime() const { return runtime_.Path(); }
    std::string Directory() const { return runtime_.Path() + "/kernel-semaphores"; }

private:
    TemporaryDirectory runtime_{"inspector-bench"};
    ChildProcess copy_;
};

// The deadlock, and `presses` more orders of all five, whose workers all wait for their left chopstick.
void Inspect(benchmark::State& state) {
    const int presses = static_cast<int>(state.range(0));
    Table table;
    table.Expect("deadlock", "ok");
    if (presses > 0)
        table.Expect("press " + std::to_string(presses), "ok");
    const int workers = 5 * (presses + 1);
    std::string error;
    for (;;) {
        const auto reading = inspector::Inspect(table.Directory(), error);
        if (!reading)
            std::abort();
        std::size_t waiting = 0;
        for (const auto& chopstick : reading->chopsticks)
            waiting += chopstick.waiting.size();
        if (waiting == static_cast<std::size_t>(workers) && !reading->cycles.empty())
            break;
    }
    for (auto _ : state) {
        auto reading = inspector::Inspect(table.Directory(), error);
        benchmark::DoNotOptimize(reading);
    }
    state.counters["blocked_workers"] = workers;
}

// paleczki --watch on an idle table; the benchmark itself takes and lays back chopstick 3 by name.
class Watching {
public:
    Watching()
        : watch_(ChildProcess::Options({PALECZKI, "--watch"}).Set("XDG_RUNTIME_DIR=" + table_.Runtime())) {
        if (!watch_.Started())
            std::abort();
        AwaitLine("Zakleszczenia nie ma.");
        kernel::testing::SetObjectDirectory(table_.Directory());
        chopstick_ = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Paleczka3");
        if (chopstick_ == nullptr)
            std::abort();
        AwaitLine("Zakleszczenia nie ma."); // the table again, with this process among the holders
    }
    ~Watching() {
        CloseHandle(chopstick_);
        kernel::testing::SetObjectDirectory({});
    }
    void AwaitLine(const std::string& ending) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PatienceMs);
        while (!watch_.ReadLine(PatienceMs).ends_with(ending))
            if (std::chrono::steady_clock::now() > until)
                std::abort();
    }
    // User and system CPU of the watching process so far, in seconds.
    double Cpu() const {
        std::ifstream stat("/proc/" + std::to_string(watch_.Pid()) + "/stat");
        std::string line;
        std::getline(stat, line);
        unsigned long user = 0, system = 0;
        const auto after = line.rfind(')');
        if (after == std::string::npos ||
            std::sscanf(line.c_str() + after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                        &user, &system) != 2)
            std::abort();
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    HANDLE Chopstick() const { return chopstick_; }

private:
    Table table_;
    ChildProcess watch_;
    HANDLE chopstick_ = nullptr;
};

// From a take of a chopstick to the line of --watch that tells it, then the same for its release, each
// while it sleeps: one iteration is two changes.
void WatchLatency(benchmark::State& state) {
    Watching watching;
    for (auto _ : state) {
        WaitForSingleObject(watching.Chopstick(), INFINITE);
        watching.AwaitLine("bierze Paleczka3");
        state.PauseTiming(); // until it has read the table again and sleeps
        watching.AwaitLine("Zakleszczenia nie ma.");
        state.ResumeTiming();
        ReleaseSemaphore(watching.Chopstick(), 1, nullptr);
        watching.AwaitLine("odkłada Paleczka3");
        state.PauseTiming();
        watching.AwaitLine("Zakleszczenia nie ma.");
        state.ResumeTiming();
    }
}

// The CPU --watch takes over ten seconds of an idle table, as a share of one core.
void WatchIdleCpu(benchmark::State& state) {
    Watching watching;
    constexpr auto Idle = std::chrono::seconds(10);
    double used = 0;
    for (auto _ : state) {
        const double before = watching.Cpu();
        std::this_thread::sleep_for(Idle);
        used += watching.Cpu() - before;
    }
    state.counters["idle_cpu_percent"] =
        100.0 * used /
        (std::chrono::duration<double>(Idle).count() * static_cast<double>(state.iterations()));
}

} // namespace

BENCHMARK(WatchLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(WatchIdleCpu)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(Inspect)->Arg(0)->Arg(199)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

BENCHMARK_MAIN();
