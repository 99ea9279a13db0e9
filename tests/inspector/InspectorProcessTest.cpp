// paleczki against real processes: copies of the table (table_copy) with real philosopher threads,
// sharing their chopsticks in a directory of the run's own.
#include "Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr auto Patience = std::chrono::seconds(60);
constexpr int PatienceMs = 60000;
constexpr int LongMeal = 3600;

// The environment of this process with the chopsticks moved to `runtime`.
std::vector<std::string> EnvironmentWith(const std::string& runtime) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR="))
            env.emplace_back(*e);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

constexpr uid_t Ours = static_cast<uid_t>(-1);
constexpr uid_t Nobody = 65534;

// Starts the program (first argument) with the given standard streams (-1: inherited), as user `uid`.
pid_t Spawn(std::vector<std::string> arguments, std::vector<std::string> env, int in, int out, int err,
            uid_t uid) {
    const std::vector<char*> argv = Pointers(arguments);
    const std::vector<char*> envp = Pointers(env);
    const pid_t pid = fork();
    if (pid == 0) {
        if ((in >= 0 && dup2(in, STDIN_FILENO) < 0) || (out >= 0 && dup2(out, STDOUT_FILENO) < 0) ||
            (err >= 0 && dup2(err, STDERR_FILENO) < 0))
            _exit(127);
        if (uid != Ours &&
            (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    return pid;
}

// One copy of the table, driven over pipes; killed if the test leaves it running.
class Copy {
public:
    Copy(const std::string& runtime, std::vector<std::string> arguments, uid_t uid = Ours) {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        arguments.insert(arguments.begin(), TABLE_COPY);
        pid_ = Spawn(arguments, EnvironmentWith(runtime), in[0], out[1], -1, uid);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Copy() {
        Kill();
        close(to_);
        close(from_);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    pid_t Pid() const { return pid_; }

    std::string ReadLine() {
        std::string line;
        char c;
        while (true) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, PatienceMs) != 1 || read(from_, &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    std::string Ask(const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        return ReadLine();
    }

    void Kill() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int to_ = -1;
    int from_ = -1;
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome Paleczki(const std::string& runtime, std::vector<std::string> arguments, uid_t uid = Ours) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    arguments.insert(arguments.begin(), PALECZKI);
    const pid_t pid = Spawn(arguments, EnvironmentWith(runtime), -1, out[1], err[1], uid);
    close(out[1]);
    close(err[1]);
    Outcome run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    for (int open = 2; open > 0 && poll(fds, 2, PatienceMs) > 0;) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Expected states, written with the copies' letters in place of their pids.
std::string Lying(int n, const std::string& handles) {
    return "Paleczka" + std::to_string(n) + " count=1 max=1 holder=- handles=" + handles + " waiting=-";
}
std::string Held(int n, const std::string& holder, const std::string& handles,
                 const std::string& waiting = "-") {
    return "Paleczka" + std::to_string(n) + " count=0 max=1 holder=" + holder + " handles=" + handles +
           " waiting=" + waiting;
}
std::string Unused(int n) {
    return "Paleczka" + std::to_string(n) + " count=0 max=0 holder=- handles=- waiting=-";
}
std::vector<std::string> DeadlockIn(const std::string& copy, const std::string& handles) {
    std::vector<std::string> lines;
    for (int n = 1; n <= 5; ++n)
        lines.push_back(Held(n, copy + ":Filozof " + std::to_string(n % 5 + 1), handles,
                             copy + ":Filozof " + std::to_string(n)));
    std::string cycle = "deadlock=";
    for (int n = 1; n <= 5; ++n)
        cycle +=
            (n > 1 ? " " : "") + copy + ":Filozof " + std::to_string(n) + ">Paleczka" + std::to_string(n);
    lines.push_back(cycle);
    return lines;
}

class Copies;

struct Case {
    std::string name;
    std::function<void(Copies&)> act;
    std::vector<std::string> expected; // five chopsticks, then the deadlock
    int status;
    std::vector<std::string> textHas;
};

// Copies of the table named by letters, in a runtime directory of the test's own.
class Copies {
public:
    Copies() {
        std::string pattern = (std::filesystem::temp_directory_path() / "inspector-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        runtime = pattern;
    }
    ~Copies() {
        copies.clear();
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }
    Copies(const Copies&) = delete;
    Copies& operator=(const Copies&) = delete;

    Copy& Start(const std::string& letter, std::vector<std::string> arguments = {}) {
        auto& copy = copies[letter] = std::make_unique<Copy>(runtime, std::move(arguments), user);
        EXPECT_EQ(copy->ReadLine(), "ready") << letter;
        return *copy;
    }
    Copy& operator[](const std::string& letter) { return *copies.at(letter); }

    Outcome Inspect(std::vector<std::string> arguments = {}) {
        return Paleczki(runtime, std::move(arguments), user);
    }

    // The state as the lines of Lying/Held/Unused, or the unparsed output when it is not one.
    std::vector<std::string> Summary(const Outcome& run) const {
        const auto json = Json::Parse(run.out);
        if (!json)
            return {"unparsable: " + run.out + run.err};
        std::vector<std::string> lines;
        for (const Json& c : (*json)["chopsticks"].items) {
            const Json& holder = c["holder"];
            std::string line = c["name"].text + " count=" + std::to_string(c["count"].Int()) +
                               " max=" + std::to_string(c["max"].Int()) + " holder=" +
                               (holder.IsNull()             ? "-"
                                : holder["thread"].IsNull() ? "gone"
                                                            : Who(holder));
            line += " handles=" + Joined(c["handles"], false) + " waiting=" + Joined(c["waiting"], true);
            lines.push_back(line);
        }
        const Json& deadlock = (*json)["deadlock"];
        std::string cycle = "deadlock=";
        if (deadlock.IsNull())
            cycle += "-";
        for (const Json& step : deadlock["cycle"].items)
            cycle += (cycle.back() == '=' ? "" : " ") + Who(step) + ">" + step["waits_for"].text;
        lines.push_back(cycle);
        return lines;
    }

    // Runs paleczki --json until it shows `expected`; returns its last run.
    Outcome AwaitState(const std::vector<std::string>& expected) {
        const auto until = std::chrono::steady_clock::now() + Patience;
        Outcome run = Inspect({"--json"});
        while (Summary(run) != expected && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            run = Inspect({"--json"});
        }
        EXPECT_EQ(Summary(run), expected);
        return run;
    }

    // Waits until the chopstick's line reads `line`, whatever the others show.
    void AwaitChopstick(int n, const std::string& line) {
        const auto until = std::chrono::steady_clock::now() + Patience;
        std::vector<std::string> summary;
        do {
            summary = Summary(Inspect({"--json"}));
            if (summary.size() == 6 && summary[n - 1] == line)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        ADD_FAILURE() << "never saw " << line << "; last: " << ::testing::PrintToString(summary);
    }

    std::string runtime;
    std::map<std::string, std::unique_ptr<Copy>> copies;
    uid_t user = Ours; // who runs the copies and paleczki

    std::string Letter(long pid) const {
        for (const auto& [letter, copy] : copies)
            if (copy->Pid() == pid)
                return letter;
        return "pid" + std::to_string(pid);
    }
    std::string Who(const Json& thread) const {
        return Letter(thread["pid"].Int()) + ":" + thread["thread"].text;
    }
    std::string Joined(const Json& list, bool threads) const {
        std::vector<std::string> names;
        for (const Json& item : list.items)
            names.push_back(threads ? Who(item) : Letter(item["pid"].Int()));
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& name : names)
            joined += (joined.empty() ? "" : ",") + name;
        return joined.empty() ? "-" : joined;
    }
};

class InspectorProcessTest : public ::testing::TestWithParam<Case>, public Copies {};

TEST_P(InspectorProcessTest, ShowsTheChopsticksAsTheCopiesLeaveThem) {
    const Case& c = GetParam();
    c.act(*this);
    const Outcome json = AwaitState(c.expected);
    EXPECT_EQ(json.status, c.status) << json.err;
    const Outcome text = Inspect();
    EXPECT_EQ(text.status, c.status) << text.err;
    for (std::string wanted : c.textHas) {
        for (const auto& [letter, copy] : copies)
            for (std::string::size_type at; (at = wanted.find("pid " + letter)) != std::string::npos;)
                wanted.replace(at, 4 + letter.size(), "pid " + std::to_string(copy->Pid()));
        EXPECT_NE(text.out.find(wanted), std::string::npos) << wanted << "\nin:\n" << text.out;
    }
}

const std::vector<Case> Cases = {
    {"IdleTable",
     [](Copies& t) { t.Start("A"); },
     {Lying(1, "A"), Lying(2, "A"), Lying(3, "A"), Lying(4, "A"), Lying(5, "A"), "deadlock=-"},
     0,
     {"Paleczka1: leży na stole", "otwarta w: table_copy (pid A)", "Zakleszczenia nie ma."}},
    {"OnePhilosopherEating",
     [](Copies& t) { ASSERT_EQ(t.Start("A").Ask("meal 2 " + std::to_string(LongMeal)), "ok"); },
     {Held(1, "A:Filozof 2", "A"), Held(2, "A:Filozof 2", "A"), Lying(3, "A"), Lying(4, "A"), Lying(5, "A"),
      "deadlock=-"},
     0,
     {"Paleczka2: trzyma ją Filozof 2 (wątek"}},
    {"WaitingForHisRightChopstickHeldInAnotherCopy",
     [](Copies& t) {
         ASSERT_EQ(t.Start("A").Ask("meal 2 " + std::to_string(LongMeal)), "ok");
         t.Start("B");
         t.AwaitChopstick(1, Held(1, "A:Filozof 2", "A,B"));
         ASSERT_EQ(t["B"].Ask("meal 1 " + std::to_string(LongMeal)), "ok");
     },
     {Held(1, "A:Filozof 2", "A,B", "B:Filozof 1"), Held(2, "A:Filozof 2", "A,B"), Lying(3, "A,B"),
      Lying(4, "A,B"), Held(5, "B:Filozof 1", "A,B"), "deadlock=-"},
     0,
     {"programu table_copy (pid B), jego prawa pałeczka",
      "Filozof 1 (pid B) czeka na Paleczka1, którą trzyma Filozof 2 (pid A)"}},
    {"DeadlockInOneCopy",
     [](Copies& t) { ASSERT_EQ(t.Start("A").Ask("deadlock"), "ok"); },
     DeadlockIn("A", "A"),
     2,
     {"ZAKLESZCZENIE:\n  Filozof 1 (pid A) czeka na Paleczka1, którą trzyma Filozof 2 (pid A),\n  który "
      "czeka na "
      "Paleczka2, którą trzyma Filozof 3 (pid A),\n",
      "  który czeka na Paleczka5, którą trzyma Filozof 1 (pid A).\nŻaden z nich nie ruszy się sam.\n"}},
    {"CopyKilledInTheDeadlockLeavesItsNamesUnused",
     [](Copies& t) {
         ASSERT_EQ(t.Start("A").Ask("deadlock"), "ok");
         t.AwaitState(DeadlockIn("A", "A"));
         t["A"].Kill();
     },
     {Unused(1), Unused(2), Unused(3), Unused(4), Unused(5), "deadlock=-"},
     0,
     {"Paleczka3: nieużywana"}},
    {"CopyKilledInTheDeadlockLeavesTheSurvivorsHandlesOnly",
     [](Copies& t) {
         t.Start("B");
         ASSERT_EQ(t.Start("A").Ask("deadlock"), "ok");
         t.AwaitState(DeadlockIn("A", "A,B"));
         t["A"].Kill();
     },
     {Held(1, "gone", "B"), Held(2, "gone", "B"), Held(3, "gone", "B"), Held(4, "gone", "B"),
      Held(5, "gone", "B"), "deadlock=-"},
     0,
     {"który już się zakończył: nikt jej już nie odda", "otwarta w: table_copy (pid B)\n"}},
    {"ReleaseBreaksTheDeadlock",
     [](Copies& t) {
         ASSERT_EQ(t.Start("A").Ask("deadlock"), "ok");
         t.AwaitState(DeadlockIn("A", "A"));
         const Outcome release = t.Inspect({"--release", "1"});
         EXPECT_EQ(release.status, 0) << release.err;
         EXPECT_NE(release.out.find("Paleczka1 leży na stole (trzymał ją Filozof 2, wątek "),
                   std::string::npos)
             << release.out;
     },
     {Lying(1, "A"), Lying(2, "A"), Lying(3, "A"), Lying(4, "A"), Lying(5, "A"), "deadlock=-"},
     0,
     {"nikt na nikogo nie czeka"}},
};

INSTANTIATE_TEST_SUITE_P(Tables, InspectorProcessTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return info.param.name; });

struct Refusal {
    std::string name;
    bool copyRunning;
    std::vector<std::string> arguments;
    std::string message;
};

class ReleaseRefusedTest : public InspectorProcessTest {};

const std::vector<Refusal> Refusals = {
    {"ChopstickOnTheTable", true, {"--release", "3"}, "odmawiam: Paleczka3 leży na stole"},
    {"ChopstickNotInUse", false, {"--release", "3"}, "odmawiam: Paleczka3 nie jest używana"},
    {"NoSuchChopstick", true, {"--release", "6"}, "od 1 do 5"},
    {"NotANumber", true, {"--release=x"}, "od 1 do 5"},
    {"WithoutNumber", true, {"--release"}, "od 1 do 5"},
    {"UnknownOption", true, {"--verbose"}, "nieznana opcja"},
};

class ReleaseRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReleaseRefused, SaysWhyAndChangesNothing) {
    const Refusal& r = GetParam();
    std::string pattern = (std::filesystem::temp_directory_path() / "inspector-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string runtime = pattern;
    {
        std::optional<Copy> copy;
        if (r.copyRunning) {
            copy.emplace(runtime, std::vector<std::string>{});
            ASSERT_EQ(copy->ReadLine(), "ready");
        }
        const Outcome run = Paleczki(runtime, r.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        if (r.copyRunning) {
            const Outcome after = Paleczki(runtime, {});
            EXPECT_EQ(after.status, 0);
            EXPECT_NE(after.out.find("Paleczka3: leży na stole"), std::string::npos) << after.out;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
}

INSTANTIATE_TEST_SUITE_P(Tables, ReleaseRefused, ::testing::ValuesIn(Refusals),
                         [](const auto& info) { return info.param.name; });

class InspectorRunTest : public ::testing::Test, public Copies {};

TEST_F(InspectorRunTest, PrintsAgainOnChangeAndEndsCleanlyOnCtrlC) {
    Start("A");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = Spawn({PALECZKI, "--watch", "--json"}, EnvironmentWith(runtime), -1, out[1], -1, Ours);
    close(out[1]);
    std::string buffer;
    // The next document it prints, one a line.
    const auto next = [&] {
        for (;;) {
            if (const auto end = buffer.find('\n'); end != std::string::npos) {
                Outcome printed{0, buffer.substr(0, end + 1), {}};
                buffer.erase(0, end + 1);
                return Summary(printed);
            }
            pollfd p{out[0], POLLIN, 0};
            char chunk[4096];
            if (poll(&p, 1, PatienceMs) != 1)
                return std::vector<std::string>{"nothing printed"};
            const ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0)
                return std::vector<std::string>{"output ended"};
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    };
    EXPECT_EQ(next(), (std::vector<std::string>{Lying(1, "A"), Lying(2, "A"), Lying(3, "A"), Lying(4, "A"),
                                                Lying(5, "A"), "deadlock=-"}));
    ASSERT_EQ((*this)["A"].Ask("meal 2 " + std::to_string(LongMeal)), "ok");
    const std::vector<std::string> eating = {Held(1, "A:Filozof 2", "A"),
                                             Held(2, "A:Filozof 2", "A"),
                                             Lying(3, "A"),
                                             Lying(4, "A"),
                                             Lying(5, "A"),
                                             "deadlock=-"};
    std::vector<std::string> printed;
    for (int shown = 0; shown < 3 && printed != eating; ++shown)
        printed = next();
    EXPECT_EQ(printed, eating);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(out[0]);
}

// Without ptrace rights over a copy (here: it is not dumpable, so even its own user cannot read its
// descriptors, mappings and system calls), paleczki says what it cannot see and does not guess.
TEST_F(InspectorRunTest, SaysWhatItCannotReadAndShowsNoOtherUsersProcesses) {
    user = Nobody;
    ASSERT_EQ(chown(runtime.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(Start("A", {"--undumpable"}).Ask("deadlock"), "ok");
    Outcome text;
    const auto until = std::chrono::steady_clock::now() + Patience;
    do {
        text = Inspect();
    } while (text.out.find("Paleczka5: trzyma ją Filozof 1") == std::string::npos &&
             std::chrono::steady_clock::now() < until);
    EXPECT_EQ(text.status, 1) << text.out << text.err;
    const std::string pid = std::to_string((*this)["A"].Pid());
    EXPECT_NE(text.out.find("table_copy (pid " + pid + "): /proc/" + pid + "/maps: brak uprawnień"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Nie wiadomo, czy jest zakleszczenie"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("(pid 1)"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << text.out;
    const Outcome json = Inspect({"--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(Json::Parse(json.out)) << json.out;
    EXPECT_NE(json.err.find("/proc/" + pid + "/maps: brak uprawnień"), std::string::npos) << json.err;
}

} // namespace
