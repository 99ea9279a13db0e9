// The time of one reading of paleczki (two passes over /proc that must agree), beside the deadlocked
// table alone and with a thousand blocked workers in one copy (table_copy, a table without a window).
#include "ChildProcess.h"
#include "ObjectDirectory.h"
#include "inspector/Inspector.h"
#include "kernel/Objects.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

} // namespace

BENCHMARK(Inspect)->Arg(0)->Arg(199)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
