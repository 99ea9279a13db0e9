// The time of one reading of paleczki (two passes over /proc that must agree), beside the deadlocked
// table alone and with a thousand blocked workers in one copy (table_copy, a table without a window).
#include "inspector/Inspector.h"
#include "kernel/Objects.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int PatienceMs = 120000;

// One table_copy in a runtime directory of its own; ended when the benchmark is.
class Table {
public:
    Table() {
        std::string pattern = (std::filesystem::temp_directory_path() / "inspector-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        runtime_ = pattern;
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR="))
                env.emplace_back(*e);
        env.push_back("XDG_RUNTIME_DIR=" + runtime_);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char program[] = TABLE_COPY;
        char* argv[] = {program, nullptr};
        if (posix_spawn(&pid_, TABLE_COPY, &actions, nullptr, argv, envp.data()) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        Expect("", "ready");
    }
    ~Table() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(to_);
        close(from_);
        std::filesystem::remove_all(runtime_);
    }

    void Expect(const std::string& command, const std::string& answer) {
        if (!command.empty() && write(to_, (command + "\n").data(), command.size() + 1) < 0)
            std::abort();
        std::string line;
        char c;
        while (true) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, PatienceMs) != 1 || read(from_, &c, 1) != 1)
                std::abort();
            if (c == '\n')
                break;
            line += c;
        }
        if (line != answer) {
            std::fprintf(stderr, "table_copy answered %s to %s\n", line.c_str(), command.c_str());
            std::abort();
        }
    }

    std::string Directory() const { return runtime_ + "/kernel-semaphores"; }

private:
    std::string runtime_;
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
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
