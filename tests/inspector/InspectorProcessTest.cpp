// paleczki against real processes: copies of the table (table_copy) with real philosopher threads,
// sharing their chopsticks in a directory of the run's own.
#include "ChildProcess.h"
#include "Json.h"
#include "ObjectDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto Patience = std::chrono::seconds(60);
constexpr int PatienceMs = 60000;
constexpr int LongMeal = 3600;

constexpr uid_t Ours = ChildProcess::SameUser;
constexpr uid_t Nobody = 65534;

// A program of the test with the chopsticks moved to `runtime`, as user `uid`.
ChildProcess::Options Program(const std::string& program, std::vector<std::string> arguments,
                              const std::string& runtime, uid_t uid) {
    arguments.insert(arguments.begin(), program);
    return ChildProcess::Options(std::move(arguments)).Set("XDG_RUNTIME_DIR=" + runtime).As(uid);
}

// One copy of the table, driven over pipes; killed if the test leaves it running.
class Copy : public ChildProcess {
public:
    Copy(const std::string& runtime, std::vector<std::string> arguments, uid_t uid = Ours)
        : ChildProcess(Program(TABLE_COPY, std::move(arguments), runtime, uid).WithInput()) {
        EXPECT_TRUE(Started());
    }
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome Paleczki(const std::string& runtime, std::vector<std::string> arguments, uid_t uid = Ours) {
    ChildProcess paleczki(Program(PALECZKI, std::move(arguments), runtime, uid).WithErrors());
    EXPECT_TRUE(paleczki.Started());
    ChildProcess::Finished run = paleczki.RunToEnd(PatienceMs);
    return {run.status, std::move(run.out), std::move(run.err)};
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
    Copies() = default;
    ~Copies() { copies.clear(); }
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

    TemporaryDirectory directory{"inspector-test"};
    const std::string runtime = directory.Path();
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
    const TemporaryDirectory directory("inspector-test");
    const std::string& runtime = directory.Path();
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
}

INSTANTIATE_TEST_SUITE_P(Tables, ReleaseRefused, ::testing::ValuesIn(Refusals),
                         [](const auto& info) { return info.param.name; });

class InspectorRunTest : public ::testing::Test, public Copies {};

TEST_F(InspectorRunTest, PrintsAgainOnChangeAndEndsCleanlyOnCtrlC) {
    Start("A");
    ChildProcess watch(Program(PALECZKI, {"--watch", "--json"}, runtime, Ours));
    ASSERT_TRUE(watch.Started());
    // The next document it prints, one a line.
    const auto next = [&] {
        const std::string line = watch.ReadLine(PatienceMs);
        if (line.empty())
            return std::vector<std::string>{"nothing printed"};
        return Summary(Outcome{0, line + "\n", {}});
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
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.WaitForExit(PatienceMs), 0);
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
