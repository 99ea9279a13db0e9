// paleczki against real processes: copies of the table (table_copy) with real philosopher threads,
// sharing their chopsticks in a directory of the run's own.
#include "ChildProcess.h"
#include "Json.h"
#include "ObjectDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PatienceMs = tests::PatienceMs;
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
    // Stops it (like Ctrl+Z) and returns once the system has stopped it.
    void Stop() {
        Signal(SIGSTOP);
        siginfo_t info{};
        EXPECT_EQ(waitid(P_PID, static_cast<id_t>(Pid()), &info, WSTOPPED | WNOWAIT), 0);
    }
    void Continue() { Signal(SIGCONT); }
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
// A stopped thread is written with a "!" after it; `taken` is whom --release took the chopstick from.
std::string Lying(int n, const std::string& handles, const std::string& waiting = "-",
                  const std::string& taken = "") {
    return "Paleczka" + std::to_string(n) + " count=1 max=1 holder=- handles=" + handles +
           " waiting=" + waiting + (taken.empty() ? "" : " taken=" + taken);
}
std::string Held(int n, const std::string& holder, const std::string& handles,
                 const std::string& waiting = "-", const std::string& taken = "") {
    return "Paleczka" + std::to_string(n) + " count=0 max=1 holder=" + holder + " handles=" + handles +
           " waiting=" + waiting + (taken.empty() ? "" : " taken=" + taken);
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
// The same deadlock with `rounds` more orders of all five behind it: each of their workers waits for his
// left chopstick, held by its deadlocked philosopher.
std::vector<std::string> DeadlockBehind(const std::string& copy, int rounds) {
    std::vector<std::string> lines = DeadlockIn(copy, copy);
    for (int n = 1; n <= 5; ++n) {
        const std::string holder = copy + ":Filozof " + std::to_string(n % 5 + 1);
        std::vector<std::string> waiting(static_cast<std::size_t>(rounds), holder);
        waiting.push_back(copy + ":Filozof " + std::to_string(n));
        std::sort(waiting.begin(), waiting.end());
        std::string joined;
        for (const std::string& waiter : waiting)
            joined += (joined.empty() ? "" : ",") + waiter;
        lines[static_cast<std::size_t>(n - 1)] = Held(n, holder, copy, joined);
    }
    return lines;
}

class Copies;

struct Case {
    std::string name;
    std::function<void(Copies&)> act;  // ends once the copies are in the state (on their events)
    std::vector<std::string> expected; // five chopsticks, then the deadlock
    int status;
    std::vector<std::string> textHas;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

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

    // Copy A deadlocked, and copy B's philosopher 4 waiting for chopstick 3 too.
    void DeadlockABesideBWaitingForChopstick3() {
        Start("A");
        Start("B");
        Tell("A", "deadlock");
        AwaitWatched(DeadlockIn("A", "A,B"));
        Tell("B", "meal 4 0");
        Tell("B", "sleepers 3 2");
    }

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
            if (!c["taken_from"].IsNull())
                line += " taken=" + Who(c["taken_from"]);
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

    // Who waits for each chopstick, from the lines of Summary.
    static std::vector<std::string> Waiting(const std::vector<std::string>& lines) {
        std::vector<std::string> waiting;
        for (const std::string& line : lines)
            if (const auto at = line.find(" waiting="); at != std::string::npos)
                waiting.push_back(line.substr(at, line.find(' ', at + 1) - at));
        return waiting;
    }

    // Waits until paleczki --watch --json prints `expected`: each document it prints is a change. The
    // copies have answered that they are in the state, but a thread counted as a sleeper may still be on
    // its way into the kernel; the watch sees when it is there. A document that shows every expected
    // waiter decides at once: nothing moves after it.
    bool AwaitWatched(const std::vector<std::string>& expected) {
        ChildProcess watch(Program(PALECZKI, {"--watch", "--json"}, runtime, user));
        EXPECT_TRUE(watch.Started());
        std::vector<std::string> seen;
        for (std::string line; !(line = watch.ReadLine(PatienceMs)).empty();) {
            seen = Summary(Outcome{0, line + "\n", {}});
            if (seen == expected || Waiting(seen) == Waiting(expected))
                break;
        }
        watch.Signal(SIGINT);
        watch.WaitForExit(PatienceMs);
        EXPECT_EQ(seen, expected);
        return seen == expected;
    }

    // What paleczki --json shows once the copies have reached `expected`.
    Outcome Expect(const std::vector<std::string>& expected) {
        AwaitWatched(expected);
        Outcome run = Inspect({"--json"});
        EXPECT_EQ(Summary(run), expected) << run.err;
        return run;
    }

    // Asks a copy and expects "ok": each such command answers on the event it waits for.
    void Tell(const std::string& letter, const std::string& command) {
        EXPECT_EQ((*this)[letter].Ask(command), "ok") << letter << ": " << command;
    }

    // paleczki --release n, expected to succeed.
    void Release(int n) {
        const Outcome release = Inspect({"--release", std::to_string(n)});
        EXPECT_EQ(release.status, 0) << release.out << release.err;
    }

    // Pids and tids of the copies are written as "pid A" in expected texts.
    std::string WithPids(std::string text) const {
        for (const auto& [letter, copy] : copies)
            for (std::string::size_type at; (at = text.find("pid " + letter)) != std::string::npos;)
                text.replace(at, 4 + letter.size(), "pid " + std::to_string(copy->Pid()));
        for (const auto& [letter, copy] : copies)
            for (std::string::size_type at; (at = text.find("-CONT " + letter)) != std::string::npos;)
                text.replace(at, 6 + letter.size(), "-CONT " + std::to_string(copy->Pid()));
        return text;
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
        return Letter(thread["pid"].Int()) + ":" + thread["thread"].text +
               (thread["stopped"].boolean ? "!" : "");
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
    if (HasFatalFailure() || HasFailure())
        return;
    const Outcome json = Expect(c.expected);
    EXPECT_EQ(json.status, c.status) << json.err;
    const Outcome text = Inspect();
    EXPECT_EQ(text.status, c.status) << text.err;
    for (const std::string& wanted : c.textHas)
        EXPECT_NE(text.out.find(WithPids(wanted)), std::string::npos) << WithPids(wanted) << "\nin:\n"
                                                                      << text.out;
}

const std::string Long = std::to_string(LongMeal);

const std::vector<Case> Cases = {
    {"IdleTable",
     [](Copies& t) { t.Start("A"); },
     {Lying(1, "A"), Lying(2, "A"), Lying(3, "A"), Lying(4, "A"), Lying(5, "A"), "deadlock=-"},
     0,
     {"Paleczka1: leży na stole", "otwarta w: table_copy (pid A)", "Zakleszczenia nie ma."}},
    {"OnePhilosopherEating",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "meal 2 " + Long);
         t.Tell("A", "shown F2je");
     },
     {Held(1, "A:Filozof 2", "A"), Held(2, "A:Filozof 2", "A"), Lying(3, "A"), Lying(4, "A"), Lying(5, "A"),
      "deadlock=-"},
     0,
     {"Paleczka2: trzyma ją Filozof 2 (wątek"}},
    {"WaitingForHisRightChopstickHeldInAnotherCopy",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "meal 2 " + Long);
         t.Tell("A", "shown F2je");
         t.Start("B");
         t.Tell("B", "meal 1 " + Long);
         t.Tell("B", "sleepers 1 1");
     },
     {Held(1, "A:Filozof 2", "A,B", "B:Filozof 1"), Held(2, "A:Filozof 2", "A,B"), Lying(3, "A,B"),
      Lying(4, "A,B"), Held(5, "B:Filozof 1", "A,B"), "deadlock=-"},
     0,
     {"programu table_copy (pid B), jego prawa pałeczka",
      ", pid B) czeka na Paleczka1, którą trzyma Filozof 2 (wątek "}},
    {"DeadlockInOneCopy",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "deadlock");
     },
     DeadlockIn("A", "A"),
     2,
     {", pid A) czeka na Paleczka1, którą trzyma Filozof 2 (wątek ",
      ", pid A).\nŻaden z nich nie ruszy się sam.\n"}},
    // Hundreds of threads in one copy are read in two halves at once: the waiters of both are there.
    {"DeadlockBehindHundredsOfWaiters",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "deadlock");
         t.Tell("A", "press 40");
     },
     DeadlockBehind("A", 40),
     2,
     {"Filozof 2 (wątek ", "(pid A), jego lewa pałeczka\n", ".\nŻaden z nich nie ruszy się sam.\n"}},
    {"CopyKilledInTheDeadlockLeavesItsNamesUnused",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "deadlock");
         t["A"].Kill();
     },
     {Unused(1), Unused(2), Unused(3), Unused(4), Unused(5), "deadlock=-"},
     0,
     {"Paleczka3: nieużywana"}},
    {"CopyKilledInTheDeadlockLeavesTheSurvivorsHandlesOnly",
     [](Copies& t) {
         t.Start("B");
         t.Start("A");
         t.Tell("A", "deadlock");
         t["A"].Kill();
     },
     {Held(1, "gone", "B"), Held(2, "gone", "B"), Held(3, "gone", "B"), Held(4, "gone", "B"),
      Held(5, "gone", "B"), "deadlock=-"},
     0,
     {"który już się zakończył: nikt jej już nie odda", "otwarta w: table_copy (pid B)\n"}},
    {"ReleaseBreaksTheDeadlock",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "deadlock");
         ASSERT_TRUE(t.AwaitWatched(DeadlockIn("A", "A")));
         const Outcome release = t.Inspect({"--release", "1"});
         EXPECT_EQ(release.status, 0) << release.err;
         EXPECT_NE(release.out.find("Paleczka1 zabrana: trzymał ją Filozof 2 (wątek "), std::string::npos)
             << release.out;
         t.Tell("A", "idle");
     },
     {Lying(1, "A"), Lying(2, "A"), Lying(3, "A"), Lying(4, "A"), Lying(5, "A"), "deadlock=-"},
     0,
     {"nikt na nikogo nie czeka"}},
    // Philosopher 4 of A, whose chopstick 3 was taken away, gets his right one while B's philosopher 3
    // holds chopstick 3: he gives the right one back and waits for chopstick 3, holding neither.
    {"HolderWhoseChopstickWasTakenAwayNeverEatsWithItWhileAnotherHoldsIt",
     [](Copies& t) {
         t.Start("A");
         t.Start("B");
         t.Tell("A", "deadlock");
         ASSERT_TRUE(t.AwaitWatched(DeadlockIn("A", "A,B")));
         t.Tell("A", "hold F5je");
         t.Release(3);
         t.Tell("A", "held");
         // Philosopher 5 of A eats, held there; philosopher 4 of A waits for chopstick 4 still.
         t.Expect({Lying(1, "A,B"), Lying(2, "A,B"), Lying(3, "A,B", "-", "A:Filozof 4"),
                   Held(4, "A:Filozof 5", "A,B", "A:Filozof 4"), Held(5, "A:Filozof 5", "A,B"),
                   "deadlock=-"});
         ASSERT_FALSE(::testing::Test::HasFailure());
         t.Tell("B", "meal 3 " + Long);
         t.Tell("B", "shown F3je");
         t.Tell("A", "let");
     },
     {Lying(1, "A,B"), Held(2, "B:Filozof 3", "A,B"),
      Held(3, "B:Filozof 3", "A,B", "A:Filozof 4", "A:Filozof 4"), Lying(4, "A,B"), Lying(5, "A,B"),
      "deadlock=-"},
     0,
     {"Paleczka3: trzyma ją Filozof 3", "Paleczka4: leży na stole"}},
    {"ChopstickTakenAwayIsShownUntilReturned",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "deadlock");
         ASSERT_TRUE(t.AwaitWatched(DeadlockIn("A", "A")));
         t.Tell("A", "hold F3je");
         t.Release(3);
         t.Tell("A", "held");
     },
     {Held(1, "A:Filozof 2", "A", "A:Filozof 1"), Held(2, "A:Filozof 3", "A", "A:Filozof 2"),
      Held(3, "A:Filozof 3", "A", "-", "A:Filozof 4"), Held(4, "A:Filozof 5", "A", "A:Filozof 4"),
      Held(5, "A:Filozof 1", "A", "A:Filozof 5"), "deadlock=-"},
     0,
     {"  zabrana poleceniem paleczki --release: Filozof 4 (wątek ",
      "o tym nie wie; zanim skończy czekać, odzyska ją razem z pałeczką, na którą czeka (obie naraz albo "
      "żadnej)"}},
    {"StoppedHolder",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "meal 2 " + Long);
         t.Tell("A", "shown F2je");
         t.Start("B");
         t.Tell("B", "meal 1 " + Long);
         t.Tell("B", "sleepers 1 1");
         t["A"].Stop();
     },
     {Held(1, "A:Filozof 2!", "A,B", "B:Filozof 1"), Held(2, "A:Filozof 2!", "A,B"), Lying(3, "A,B"),
      Lying(4, "A,B"), Held(5, "B:Filozof 1", "A,B"), "deadlock=-"},
     0,
     {"pid A, zatrzymany): nie odda jej, dopóki jego proces nie zostanie wznowiony (kill -CONT A)",
      ", pid A, zatrzymany): czeka na zatrzymany proces", "wznowi je: kill -CONT A\n"}},
    {"StoppedWaiterOnAChopstickOnTheTable",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "hold F2je");
         t.Tell("A", "meal 2 0");
         t.Tell("A", "held");
         t.Start("B");
         t.Tell("B", "meal 1 " + Long);
         t.Tell("B", "sleepers 1 1");
         ASSERT_TRUE(
             t.AwaitWatched({Held(1, "A:Filozof 2", "A,B", "B:Filozof 1"), Held(2, "A:Filozof 2", "A,B"),
                             Lying(3, "A,B"), Lying(4, "A,B"), Held(5, "B:Filozof 1", "A,B"), "deadlock=-"}));
         t["B"].Stop();
         t.Tell("A", "let");
         t.Tell("A", "idle");
     },
     {Lying(1, "A,B", "B:Filozof 1!"), Lying(2, "A,B"), Lying(3, "A,B"), Lying(4, "A,B"),
      Held(5, "B:Filozof 1!", "A,B"), "deadlock=-"},
     0,
     {", pid B, zatrzymany) czeka na Paleczka1, która leży na stole; weźmie ją dopiero, gdy jego proces "
      "zostanie "
      "wznowiony\n"}},
    {"ReleaseInAStoppedDeadlock",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "deadlock");
         ASSERT_TRUE(t.AwaitWatched(DeadlockIn("A", "A")));
         t["A"].Stop();
         t.Release(3);
     },
     {Held(1, "A:Filozof 2!", "A", "A:Filozof 1!"), Held(2, "A:Filozof 3!", "A", "A:Filozof 2!"),
      Lying(3, "A", "A:Filozof 3!", "A:Filozof 4!"), Held(4, "A:Filozof 5!", "A", "A:Filozof 4!"),
      Held(5, "A:Filozof 1!", "A", "A:Filozof 5!"), "deadlock=-"},
     0,
     {"która leży na stole; weźmie ją dopiero, gdy jego proces zostanie wznowiony",
      "Zatrzymane procesy (Ctrl+Z, SIGSTOP albo debugger) wstrzymują tu ruch; wznowi je: kill -CONT A\n"}},
    {"ReleaseInAStoppedDeadlockThenResumed",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "deadlock");
         ASSERT_TRUE(t.AwaitWatched(DeadlockIn("A", "A")));
         t["A"].Stop();
         t.Release(3);
         t["A"].Continue();
         t.Tell("A", "idle");
     },
     {Lying(1, "A"), Lying(2, "A"), Lying(3, "A"), Lying(4, "A"), Lying(5, "A"), "deadlock=-"},
     0,
     {"Zakleszczenia nie ma."}},
};

INSTANTIATE_TEST_SUITE_P(Tables, InspectorProcessTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return info.param.name; });

struct Refusal {
    std::string name;
    std::function<void(Copies&)> act;
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const Refusal& r, std::ostream* out) {
    *out << r.name;
}

const std::vector<Refusal> Refusals = {
    {"ChopstickOnTheTable",
     [](Copies& t) { t.Start("A"); },
     {"--release", "3"},
     "odmawiam: Paleczka3 leży na stole"},
    {"ChopstickNotInUse", [](Copies&) {}, {"--release", "3"}, "odmawiam: Paleczka3 nie jest używana"},
    {"HolderEats",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "meal 2 " + Long);
         t.Tell("A", "shown F2je");
     },
     {"--release", "2"},
     "odmawiam: Paleczka2 trzyma Filozof 2 (wątek "},
    {"HolderWaitsForAChopstickThatWillCome",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "meal 2 " + Long);
         t.Tell("A", "shown F2je");
         t.Tell("A", "meal 1 " + Long);
         t.Tell("A", "sleepers 1 1");
     },
     {"--release", "5"},
     "który nie jest w zakleszczeniu: odda ją sam, a zabrana teraz byłaby w dwóch rękach naraz. --release "
     "przerywa tylko zakleszczenie"},
    {"HolderHasEnded",
     [](Copies& t) {
         t.Start("B");
         t.Start("A");
         t.Tell("A", "deadlock");
         t["A"].Kill();
     },
     {"--release", "3"},
     ", który się już zakończył; to nie zakleszczenie"},
    {"NoSuchChopstick", [](Copies& t) { t.Start("A"); }, {"--release", "6"}, "od 1 do 5"},
    {"NotANumber", [](Copies& t) { t.Start("A"); }, {"--release=x"}, "od 1 do 5"},
    {"WithoutNumber", [](Copies& t) { t.Start("A"); }, {"--release"}, "od 1 do 5"},
    {"UnknownOption", [](Copies& t) { t.Start("A"); }, {"--verbose"}, "nieznana opcja"},
    // Either chopstick could be laid back here: the command says which one, once.
    {"RepeatedRelease",
     [](Copies& t) {
         t.Start("A");
         t.Tell("A", "deadlock");
         t.AwaitWatched(DeadlockIn("A", "A"));
     },
     {"--release", "1", "--release", "2"},
     "opcja --release podana więcej niż raz"},
};

class ReleaseRefused : public ::testing::TestWithParam<Refusal>, public Copies {};

TEST_P(ReleaseRefused, SaysWhyAndChangesNothing) {
    const Refusal& r = GetParam();
    r.act(*this);
    ASSERT_FALSE(HasFailure());
    const auto before = Summary(Inspect({"--json"}));
    const Outcome run = Inspect(r.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Summary(Inspect({"--json"})), before);
}

INSTANTIATE_TEST_SUITE_P(Tables, ReleaseRefused, ::testing::ValuesIn(Refusals),
                         [](const auto& info) { return info.param.name; });

// Option mistakes are refused before anything is read or written: a file name that looks like an option,
// and --help or --version beside other options.
struct Mistake {
    std::string name;
    std::vector<std::string> arguments;
    std::string message;
    std::string notWritten; // a file that must not appear in the working folder
};

void PrintTo(const Mistake& m, std::ostream* out) {
    *out << m.name;
}

const std::vector<Mistake> Mistakes = {
    {"SvgFileLikeAnOption", {"--svg", "--json"}, "wygląda jak opcja", "--json"},
    {"SvgFileLikeTheEndOfOptions", {"--svg", "--"}, "wygląda jak opcja", "--"},
    {"SvgFileLikeAShortOption", {"--svg=-h"}, "wygląda jak opcja", "-h"},
    {"VersionBesideAnUnknownOption",
     {"--version", "--bogus"},
     "--version nie łączy się z innymi opcjami",
     ""},
    {"HelpBesideAnOption", {"--help", "--json"}, "--help nie łączy się z innymi opcjami", ""},
    {"HelpAfterAnOption", {"--json", "-h"}, "-h nie łączy się z innymi opcjami", ""},
};

class OptionRefused : public ::testing::TestWithParam<Mistake>, public Copies {};

TEST_P(OptionRefused, BeforeAnythingIsWritten) {
    const Mistake& m = GetParam();
    const Outcome run = Inspect(m.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(m.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    if (!m.notWritten.empty()) {
        EXPECT_FALSE(std::filesystem::exists(m.notWritten)) << m.notWritten;
        std::filesystem::remove(m.notWritten);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, OptionRefused, ::testing::ValuesIn(Mistakes),
                         [](const auto& info) { return info.param.name; });

// A file named like an option is still written when its name is given as a path.
class OptionAccepted : public ::testing::Test, public Copies {};

TEST_F(OptionAccepted, WritesAPictureNamedLikeAnOptionGivenAsAPath) {
    Start("A");
    const std::string file = "./--json";
    std::filesystem::remove(file);
    const Outcome run = Inspect({"--svg", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
}

// The object directory as the program refuses it: paleczki refuses it with the same reason, in Polish.
struct RefusedPlace {
    std::string name;
    std::function<void(const std::string& runtime)> spoil;
    std::string reason;
};

void PrintTo(const RefusedPlace& p, std::ostream* out) {
    *out << p.name;
}

class PlaceRefused : public ::testing::TestWithParam<RefusedPlace>, public Copies {};

TEST_P(PlaceRefused, AsTheProgramRefusesIt) {
    GetParam().spoil(runtime);
    const Outcome run = Inspect();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
    // The program's own layer refuses it too: the table cannot be set up there.
    ChildProcess copy(Program(TABLE_COPY, {}, runtime, Ours).WithErrors());
    ASSERT_TRUE(copy.Started());
    const ChildProcess::Finished refused = copy.RunToEnd(PatienceMs);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("Nie można utworzyć pałeczki"), std::string::npos) << refused.err;
}

const std::vector<RefusedPlace> Places = {
    {"SymbolicLink",
     [](const std::string& runtime) {
         ASSERT_EQ(mkdir((runtime + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink("elsewhere", (runtime + "/kernel-semaphores").c_str()), 0);
     },
     "kernel-semaphores: to dowiązanie symboliczne, a program takiego miejsca odmawia"},
    {"OpenToOthers",
     [](const std::string& runtime) {
         const std::string place = runtime + "/kernel-semaphores";
         ASSERT_EQ(mkdir(place.c_str(), 0700), 0);
         ASSERT_EQ(chmod(place.c_str(), 0755), 0);
     },
     "kernel-semaphores: dostęp mają też grupa lub inni użytkownicy, a program takiego miejsca odmawia"},
    {"RuntimeDirectoryOpenToOthers",
     [](const std::string& runtime) { ASSERT_EQ(chmod(runtime.c_str(), 0777), 0); },
     ": dostęp mają też grupa lub inni użytkownicy, a program takiego miejsca odmawia"},
};

INSTANTIATE_TEST_SUITE_P(Tables, PlaceRefused, ::testing::ValuesIn(Places),
                         [](const auto& info) { return info.param.name; });

// One chopstick's file spoiled under a running copy: that chopstick shows its reason, the other four
// show as usual, and the reading cannot prove that there is no deadlock.
struct Spoiled {
    std::string name;
    std::function<void(const std::string& file)> spoil;
    std::string reason;
};

void PrintTo(const Spoiled& s, std::ostream* out) {
    *out << s.name;
}

void Replace(const std::string& file) {
    ASSERT_EQ(unlink(file.c_str()), 0);
}

const std::vector<Spoiled> Spoils = {
    {"CutToZero", [](const std::string& file) { ASSERT_EQ(truncate(file.c_str(), 0), 0); },
     "plik semafora jest uszkodzony"},
    {"OtherBytes",
     [](const std::string& file) {
         const std::string bytes(4096, '\xa5');
         FILE* f = std::fopen(file.c_str(), "r+");
         ASSERT_NE(f, nullptr);
         EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
         std::fclose(f);
     },
     "to nie semafor programu"},
    {"Folder",
     [](const std::string& file) {
         Replace(file);
         ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
     },
     "to katalog, a nie plik semafora"},
    {"Fifo",
     [](const std::string& file) {
         Replace(file);
         ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
     },
     "to potok nazwany, a nie plik semafora"},
    {"SymbolicLink",
     [](const std::string& file) {
         Replace(file);
         ASSERT_EQ(symlink("Paleczka2", file.c_str()), 0);
     },
     "to dowiązanie symboliczne"},
};

class DamagedChopstick : public ::testing::TestWithParam<Spoiled>, public Copies {};

TEST_P(DamagedChopstick, IsThatChopsticksProblemOnly) {
    Start("A");
    GetParam().spoil(runtime + "/kernel-semaphores/Paleczka3");
    const Outcome json = Inspect({"--json"});
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_EQ(Summary(json), (std::vector<std::string>{Lying(1, "A"), Lying(2, "A"), Unused(3), Lying(4, "A"),
                                                       Lying(5, "A"), "deadlock=-"}));
    const auto document = Json::Parse(json.out);
    ASSERT_TRUE(document) << json.out;
    EXPECT_FALSE((*document)["complete"].boolean);
    EXPECT_NE((*document)["chopsticks"].items.at(2)["damage"].text.find(GetParam().reason), std::string::npos)
        << json.out;
    const Outcome text = Inspect();
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("Paleczka3: nie da się jej odczytać: " + GetParam().reason), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Paleczka4: leży na stole"), std::string::npos) << text.out;
    // The picture says the same and is written, but its status is the reading's.
    const std::string picture = runtime + "/stol.svg";
    const Outcome svg = Inspect({"--svg", picture});
    EXPECT_EQ(svg.status, 1) << svg.err;
    std::ifstream file(picture);
    const std::string drawn{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(drawn.find("Paleczka3: nie da się jej odczytać: " + GetParam().reason), std::string::npos)
        << drawn;
    EXPECT_EQ(drawn.find("nieużywana"), std::string::npos) << drawn;
    const Outcome history = Inspect({"--history"});
    EXPECT_EQ(history.status, 1);
    EXPECT_NE(history.out.find("Paleczka3: nie da się odczytać jej historii: " + GetParam().reason),
              std::string::npos)
        << history.out << history.err;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedChopstick, ::testing::ValuesIn(Spoils),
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

// The next document that paleczki --watch --json prints, as lines of Lying/Held/Unused.
std::vector<std::string> NextWatched(ChildProcess& watch, const Copies& copies) {
    const std::string line = watch.ReadLine(PatienceMs);
    if (line.empty())
        return {"nothing printed"};
    return copies.Summary(Outcome{0, line + "\n", {}});
}

TEST_F(InspectorRunTest, WatchGoesOnWhileAChopstickIsDamagedAndShowsItHealthyAgain) {
    Start("A");
    const std::string file = runtime + "/kernel-semaphores/Paleczka3";
    ChildProcess watch(Program(PALECZKI, {"--watch", "--json"}, runtime, Ours));
    ASSERT_TRUE(watch.Started());
    const std::vector<std::string> healthy = {Lying(1, "A"), Lying(2, "A"), Lying(3, "A"),
                                              Lying(4, "A"), Lying(5, "A"), "deadlock=-"};
    ASSERT_EQ(NextWatched(watch, *this), healthy);
    // The page as it was, to put back.
    std::string page(4096, '\0');
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pread(fd, page.data(), page.size(), 0), 4096);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    EXPECT_EQ(NextWatched(watch, *this),
              (std::vector<std::string>{Lying(1, "A"), Lying(2, "A"), Unused(3), Lying(4, "A"), Lying(5, "A"),
                                        "deadlock=-"}));
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(pwrite(fd, page.data(), page.size(), 0), 4096);
    close(fd);
    EXPECT_EQ(NextWatched(watch, *this), healthy);
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.WaitForExit(PatienceMs), 0);
}

// A chopstick's file cut to zero and put back again and again, each time by another open (which wakes the
// watch): --watch reads on through it and is there at the end, ending on Ctrl+C as usual.
TEST_F(InspectorRunTest, WatchSurvivesAChopstickCutAndRestoredInALoop) {
    constexpr int Rounds = 3000;
    Start("A");
    const std::string file = runtime + "/kernel-semaphores/Paleczka3";
    ChildProcess watch(Program(PALECZKI, {"--watch", "--json"}, runtime, Ours));
    ASSERT_TRUE(watch.Started());
    ASSERT_NE(watch.ReadLine(PatienceMs), "");
    // What it prints meanwhile is read away until it ends, so that it never waits for its reader.
    std::jthread drain([&] {
        while (!watch.ReadLine(PatienceMs).empty()) {
        }
    });
    std::string page(4096, '\0');
    {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pread(fd, page.data(), page.size(), 0), 4096);
        close(fd);
    }
    const auto running = [&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(watch.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    };
    int round = 0;
    for (; round < Rounds && running(); ++round) {
        const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(pwrite(fd, page.data(), page.size(), 0), 4096);
        close(fd);
    }
    EXPECT_EQ(round, Rounds) << "--watch ended after " << round << " rounds";
    watch.Signal(SIGINT);
    const int status = watch.WaitForExit(PatienceMs);
    EXPECT_TRUE(status == 0 || status == 1) << "--watch ended with " << status;
    drain.join();
}

// Logging out removes the runtime folder and logging in makes it again: --watch follows the new one.
TEST_F(InspectorRunTest, WatchFollowsTheFolderMadeAgain) {
    Start("A");
    EXPECT_EQ((*this)["A"].Ask("close"), "closing");
    EXPECT_EQ((*this)["A"].WaitForExit(PatienceMs), 0);
    ChildProcess watch(Program(PALECZKI, {"--watch", "--json"}, runtime, Ours));
    ASSERT_TRUE(watch.Started());
    const std::vector<std::string> none = {Unused(1), Unused(2), Unused(3),
                                           Unused(4), Unused(5), "deadlock=-"};
    ASSERT_EQ(NextWatched(watch, *this), none);
    std::filesystem::remove_all(runtime + "/kernel-semaphores");
    Start("B");
    Tell("B", "meal 2 " + std::to_string(LongMeal));
    const std::vector<std::string> eating = {Held(1, "B:Filozof 2", "B"),
                                             Held(2, "B:Filozof 2", "B"),
                                             Lying(3, "B"),
                                             Lying(4, "B"),
                                             Lying(5, "B"),
                                             "deadlock=-"};
    const auto awaitPrinted = [&](const std::vector<std::string>& wanted) {
        std::vector<std::string> printed;
        while (printed != wanted && printed != std::vector<std::string>{"nothing printed"})
            printed = NextWatched(watch, *this);
        EXPECT_EQ(printed, wanted);
    };
    awaitPrinted(eating);
    // A copy that joins changes no page: only the new folder's own notices tell it.
    Start("C");
    awaitPrinted({Held(1, "B:Filozof 2", "B,C"), Held(2, "B:Filozof 2", "B,C"), Lying(3, "B,C"),
                  Lying(4, "B,C"), Lying(5, "B,C"), "deadlock=-"});
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.WaitForExit(PatienceMs), 0);
}

// A process of another user (root here, the test itself) opens a chopstick as a handle does: paleczki
// cannot see it, and says so instead of showing the chopstick as fully known.
TEST_F(InspectorRunTest, AnotherUsersHandleMakesTheReadingIncomplete) {
    // A user of its own: no process of another test that this user cannot read can be taken for the holder.
    constexpr uid_t Alone = 65533;
    user = Alone;
    ASSERT_EQ(chown(runtime.c_str(), Alone, Alone), 0);
    Start("A");
    const int fd = open((runtime + "/kernel-semaphores/Paleczka3").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    const Outcome json = Inspect({"--json"});
    close(fd);
    EXPECT_EQ(json.status, 1) << json.out << json.err;
    const auto document = Json::Parse(json.out);
    ASSERT_TRUE(document) << json.out;
    EXPECT_FALSE((*document)["complete"].boolean);
    ASSERT_EQ((*document)["unreadable"].items.size(), 1u) << json.out;
    const Json& hidden = (*document)["unreadable"].items[0];
    EXPECT_EQ(hidden["what"].text, "other_user");
    EXPECT_EQ(hidden["chopstick"].text, "Paleczka3");
    EXPECT_TRUE(hidden["pid"].IsNull());
    EXPECT_NE(hidden["reason"].text.find("proces innego użytkownika"), std::string::npos);
    EXPECT_NE(json.err.find("Paleczka3 ma otwartą proces, którego nie widać: proces innego użytkownika"),
              std::string::npos)
        << json.err;
}

// Without ptrace rights over a copy (here: it is not dumpable, so even its own user cannot read its
// descriptors, mappings and system calls), paleczki says what it cannot see and does not guess.
TEST_F(InspectorRunTest, SaysWhatItCannotReadAndShowsNoOtherUsersProcesses) {
    user = Nobody;
    ASSERT_EQ(chown(runtime.c_str(), Nobody, Nobody), 0);
    Start("A", {"--undumpable"});
    Tell("A", "deadlock");
    const Outcome text = Inspect();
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
    const auto document = Json::Parse(json.out);
    ASSERT_TRUE(document) << json.out;
    EXPECT_FALSE((*document)["complete"].boolean);
    EXPECT_TRUE((*document)["deadlock"].IsNull());
    ASSERT_EQ((*document)["unreadable"].items.size(), 1u) << json.out;
    EXPECT_EQ((*document)["unreadable"].items[0]["pid"].Int(), (*this)["A"].Pid());
    EXPECT_EQ((*document)["unreadable"].items[0]["what"].text, "maps");
    EXPECT_EQ((*document)["unreadable"].items[0]["reason"].text, "brak uprawnień");
    EXPECT_NE(json.err.find("/proc/" + pid + "/maps: brak uprawnień"), std::string::npos) << json.err;

    // --watch --json says so too, in every document.
    ChildProcess watch(Program(PALECZKI, {"--watch", "--json"}, runtime, Nobody));
    ASSERT_TRUE(watch.Started());
    const auto watched = Json::Parse(watch.ReadLine(PatienceMs));
    ASSERT_TRUE(watched);
    EXPECT_FALSE((*watched)["complete"].boolean);
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.WaitForExit(PatienceMs), 1);
}

// A process that cannot be read but has no chopstick open (here: a copy whose chopsticks live elsewhere)
// changes nothing in the reading.
TEST_F(InspectorRunTest, ProcessesWithoutAChopstickCannotMakeItIncomplete) {
    user = Nobody;
    ASSERT_EQ(chown(runtime.c_str(), Nobody, Nobody), 0);
    TemporaryDirectory elsewhere("inspector-test");
    ASSERT_EQ(chown(elsewhere.Path().c_str(), Nobody, Nobody), 0);
    Copy hidden(elsewhere.Path(), {"--undumpable"}, Nobody);
    ASSERT_EQ(hidden.ReadLine(), "ready");
    Start("A");
    const Outcome json = Inspect({"--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto document = Json::Parse(json.out);
    ASSERT_TRUE(document) << json.out;
    EXPECT_TRUE((*document)["complete"].boolean);
    EXPECT_EQ(json.err, "");
    const Outcome text = Inspect();
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_EQ(text.out.find("nie wszystko"), std::string::npos) << text.out;
}

// Two workers of one philosopher: the wait-for line tells them apart by their thread ids.
TEST_F(InspectorRunTest, WaitForLinesNameTheThreadOnBothSides) {
    Start("A");
    Tell("A", "meal 2 " + std::to_string(LongMeal));
    Tell("A", "shown F2je");
    Tell("A", "press 1");
    Tell("A", "sleepers 1 2");
    const Outcome text = Inspect();
    const std::string pid = std::to_string((*this)["A"].Pid());
    const std::regex line("Filozof 2 \\(wątek ([0-9]+), pid " + pid +
                          "\\) czeka na Paleczka1, którą trzyma Filozof 2 \\(wątek ([0-9]+), pid " + pid +
                          "\\)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text.out, match, line)) << text.out;
    EXPECT_NE(match[1].str(), match[2].str());
}

// Each chopstick's history from its set-up, played again: a take (at once, after a wait, or taken back
// after --release) needs an empty hand, a release comes from the hand that holds it, and a take-away
// empties the hand of the thread it names. Returns what broke that, or an empty string.
std::string OneHandPerChopstick(const Outcome& history) {
    const auto json = Json::Parse(history.out);
    if (!json)
        return "unparsable history: " + history.out + history.err;
    std::map<std::string, std::vector<const Json*>> events;
    for (const Json& e : (*json)["events"].items)
        events[e["chopstick"].text].push_back(&e);
    for (auto& [chopstick, list] : events) {
        std::sort(list.begin(), list.end(), [](const Json* a, const Json* b) {
            return a->operator[]("number").Int() < b->operator[]("number").Int();
        });
        if (list.front()->operator[]("number").Int() != 0)
            return chopstick + ": its history no longer goes back to its set-up";
        long hand = 0; // the tid that holds it, 0: it lies on the table
        for (const Json* e : list) {
            const std::string kind = (*e)["event"].text;
            const long tid = (*e)["tid"].Int();
            const std::string at = chopstick + " event " + std::to_string((*e)["number"].Int()) + " (" +
                                   kind + " by " + std::to_string(tid) + "): ";
            if (kind == "take" || kind == "take_after_wait" || kind == "rollback") {
                if (hand != 0)
                    return at + "taken while " + std::to_string(hand) + " holds it";
                hand = tid;
            } else if (kind == "release") {
                if (hand != tid)
                    return at + "given back by a hand that does not hold it (" + std::to_string(hand) +
                           " does)";
                hand = 0;
            } else if (kind == "taken_away") {
                if (hand != (*e)["taken_from_tid"].Int())
                    return at + "taken away from a hand that does not hold it";
                hand = 0;
            }
        }
    }
    return {};
}

class ReleaseTest : public ::testing::Test, public Copies {
protected:
    void ExpectOneHandPerChopstick() {
        const Outcome history = Inspect({"--history", "--json"});
        EXPECT_EQ(history.status, 0) << history.err;
        EXPECT_EQ(OneHandPerChopstick(history), "");
    }
};

TEST_F(ReleaseTest, TheRobbedPhilosopherTakesHisChopstickBackBeforeHeEats) {
    Start("A");
    Tell("A", "deadlock");
    AwaitWatched(DeadlockIn("A", "A"));
    Tell("A", "hold F4je");
    const Outcome release = Inspect({"--release", "3"});
    EXPECT_EQ(release.status, 0) << release.out << release.err;
    for (const std::string wanted :
         {"Paleczka3 zabrana: trzymał ją Filozof 4 (wątek ", "Wziął ją Filozof 3 (wątek ",
          "odzyska Paleczka3: weźmie obie naraz albo żadnej", "Zakleszczenia już nie ma."})
        EXPECT_NE(release.out.find(wanted), std::string::npos) << wanted << "\nin:\n" << release.out;
    Tell("A", "held");
    // His take of chopstick 4 returned holding both, and nothing is owed any more.
    Expect({Lying(1, "A"), Lying(2, "A"), Held(3, "A:Filozof 4", "A"), Held(4, "A:Filozof 4", "A"),
            Lying(5, "A"), "deadlock=-"});
    Tell("A", "let");
    Tell("A", "idle");
    const Outcome history = Inspect({"--history"});
    const auto takenAway = history.out.find("--release: Paleczka3 zabrana wątkowi ");
    const auto takenBack = history.out.find("odzyskuje Paleczka3");
    ASSERT_NE(takenAway, std::string::npos) << history.out;
    ASSERT_NE(takenBack, std::string::npos) << history.out;
    EXPECT_LT(takenAway, takenBack) << history.out;
    const std::string line = history.out.substr(history.out.rfind('\n', takenBack) + 1, takenBack);
    EXPECT_NE(line.find("Filozof 4 (wątek "), std::string::npos) << line;
    ExpectOneHandPerChopstick();
}

// Copy A deadlocked; copy B's philosopher 4 waits for chopstick 3 too. Whoever gets chopstick 3, and
// however many releases it takes, no chopstick is ever in two hands and both copies finish.
TEST_F(ReleaseTest, TwoCopiesNeverPutAChopstickInTwoHands) {
    DeadlockABesideBWaitingForChopstick3();
    Outcome release = Inspect({"--release", "3"});
    ASSERT_NE(release.status, 1) << release.out << release.err;
    if (release.status == 2) {
        // B's philosopher 4 took it and closed the circle again; the output says so and through whom.
        EXPECT_NE(release.out.find("Wziął ją Filozof 4 (wątek "), std::string::npos) << release.out;
        EXPECT_NE(release.out.find("Zakleszczenie trwa:"), std::string::npos) << release.out;
        release = Inspect({"--release", "4"});
        EXPECT_EQ(release.status, 0) << release.out << release.err;
    }
    Tell("A", "idle");
    Tell("B", "idle");
    Expect(
        {Lying(1, "A,B"), Lying(2, "A,B"), Lying(3, "A,B"), Lying(4, "A,B"), Lying(5, "A,B"), "deadlock=-"});
    ExpectOneHandPerChopstick();
}

// Whether the copies' accounts ("quiet tid:philosopher:stage:waits ...") show a circle: each philosopher
// has a worker who holds his left chopstick and waits for his right one. `debtor` believes he holds his
// left one, which --release took from him.
bool CircleInAccounts(const std::vector<std::string>& accounts, long debtor) {
    std::set<int> holdingLeft;
    for (const std::string& account : accounts) {
        std::istringstream words(account);
        std::string word;
        words >> word;
        long tid = 0;
        int philosopher = 0, stage = 0, waits = 0;
        while (words >> word)
            if (std::sscanf(word.c_str(), "%ld:%d:%d:%d", &tid, &philosopher, &stage, &waits) == 4 &&
                stage == 2 && tid != debtor)
                holdingLeft.insert(philosopher);
    }
    return holdingLeft.size() == 5;
}

// The same table with copy B stopped, so that A's philosopher 2 takes chopstick 2 and eats, held as he
// begins: no circle now, but once he puts chopsticks 1 and 2 down for the others' waiters it may close
// again, which --release cannot know yet.
TEST_F(ReleaseTest, AnEaterWhoseChopsticksOthersAwaitLeavesItOpen) {
    Start("A");
    Start("B");
    Tell("A", "deadlock");
    AwaitWatched(DeadlockIn("A", "A,B"));
    Tell("A", "meal 2 0");
    Tell("B", "meal 3 0");
    Tell("A", "sleepers 1 2");
    Tell("A", "sleepers 2 2");
    Tell("A", "pause 2");
    (*this)["B"].Stop();
    const Outcome release = Inspect({"--release", "2"});
    EXPECT_EQ(release.status, 1) << release.out << release.err;
    for (const std::string wanted :
         {"Wziął ją Filozof 2 (wątek ", "Nie wiadomo, czy zakleszczenie wróci: Filozof 2 (wątek ",
          " je, a na pałeczki, które odłoży, czekają inni; gdy skończy jeść, krąg może się zamknąć znowu"})
        EXPECT_NE(release.out.find(wanted), std::string::npos) << wanted << "\nin:\n" << release.out;
    (*this)["B"].Continue();
    Tell("A", "resume 2");
}

// Copy A deadlocked, a second worker of its philosopher 2 waiting for chopstick 1, and copy B's
// philosopher 3 waiting for chopstick 2. --release 2 takes it from A's philosopher 3. When A's philosopher
// 2 gets it he eats and puts chopsticks 1 and 2 down for the other two waiters, through whom the circle
// may close again; when B's philosopher 3 gets it, the waiters woken with him must sleep again before the
// circle shows. Whoever gets it, what --release says of the deadlock holds once every worker of both
// copies sleeps where his meal leaves him.
TEST_F(ReleaseTest, WhatItSaysOfTheDeadlockHoldsOnceTheTableHasComeToRest) {
    for (int round = 0; round < 12 && !HasFailure(); ++round) {
        Start("A");
        Start("B");
        Tell("A", "deadlock");
        AwaitWatched(DeadlockIn("A", "A,B"));
        Tell("A", "meal 2 0");
        Tell("B", "meal 3 0");
        Tell("A", "sleepers 1 2");
        Tell("A", "sleepers 2 2");
        const Outcome release = Inspect({"--release", "2"});
        std::smatch from;
        ASSERT_TRUE(
            std::regex_search(release.out, from, std::regex("trzymał ją Filozof 3 \\(wątek ([0-9]+),")))
            << release.out << release.err;
        const std::vector<std::string> accounts = {(*this)["A"].Ask("quiet"), (*this)["B"].Ask("quiet")};
        const bool circle = CircleInAccounts(accounts, std::stol(from[1]));
        EXPECT_EQ(release.status, circle ? 2 : 0)
            << "round " << round << ", accounts: " << accounts[0] << " / " << accounts[1] << "\n"
            << release.out << release.err;
        for (const char* letter : {"A", "B"}) {
            EXPECT_EQ((*this)[letter].Ask("close"), "closing");
            EXPECT_EQ((*this)[letter].WaitForExit(PatienceMs), 0);
        }
    }
}

// Copy A is deadlocked and stopped, so that B's philosopher 4, who waits for chopstick 3 too, is the one
// to take it after --release 3; a gate then holds him, chopstick 3 in hand, before he waits for
// chopstick 4, which would close the circle again. What --release says must still be true once he
// goes on: it waits for him to eat or to wait, and while it waits it maps no chopstick.
struct WhileTheTakerIsHeld {
    std::string name;
    std::function<void(Copies&)> act; // done once he is held, while --release waits
    int status;
    std::vector<std::string> said;
};

void PrintTo(const WhileTheTakerIsHeld& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<WhileTheTakerIsHeld> HeldTakers = {
    {"LetGoHeClosesTheCircleAgain",
     [](Copies& copies) { copies.Tell("B", "let"); },
     2,
     {"Wziął ją Filozof 4 (wątek ", "Zakleszczenie trwa:\n", ", pid B) czeka na Paleczka4, którą trzyma "}},
    {"KeptHeldNobodyCanTellYet",
     [](Copies&) {},
     1,
     {"Wziął ją Filozof 4 (wątek ", "Nie wiadomo, czy zakleszczenie wróci: Filozof 4 (wątek ",
      " trzyma Paleczka3, ale po 3 s jeszcze ani nie je, ani nie czeka na inną pałeczkę"}},
    {"TheFileCutMeanwhile",
     [](Copies& copies) {
         ASSERT_EQ(truncate((copies.runtime + "/kernel-semaphores/Paleczka3").c_str(), 0), 0);
     },
     1,
     {"Paleczka3: nie da się jej teraz odczytać: plik semafora jest uszkodzony",
      "Nie wiadomo, czy zakleszczenie trwa: nie wszystko dało się odczytać"}},
};

class ReleaseWhileTheTakerIsHeld : public ::testing::TestWithParam<WhileTheTakerIsHeld>, public Copies {};

TEST_P(ReleaseWhileTheTakerIsHeld, SaysOnlyWhatHoldsOnceHeGoesOn) {
    DeadlockABesideBWaitingForChopstick3();
    Tell("B", "hold F4lewa");
    (*this)["A"].Stop();
    ChildProcess release(Program(PALECZKI, {"--release", "3"}, runtime, user).WithErrors());
    ASSERT_TRUE(release.Started());
    Tell("B", "held");
    GetParam().act(*this);
    const auto run = release.RunToEnd(PatienceMs);
    EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
    for (const std::string& said : GetParam().said)
        EXPECT_NE(run.out.find(WithPids(said)), std::string::npos) << said << "\nin:\n" << run.out << run.err;
    EXPECT_EQ(run.out.find("Zakleszczenia już nie ma"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Release, ReleaseWhileTheTakerIsHeld, ::testing::ValuesIn(HeldTakers),
                         [](const auto& info) { return info.param.name; });

// Two --release started at the same instant behave as one after the other: the second finds the first's
// debt or no deadlock, and is refused.
TEST_F(ReleaseTest, SimultaneousReleasesAreNeverBothAccepted) {
    const char* wanted = std::getenv("RELEASE_PAIRS");
    const int pairs = wanted != nullptr ? std::atoi(wanted) : 10;
    Start("A");
    int accepted = 0, refusedBoth = 0;
    for (int pair = 0; pair < pairs && !HasFailure(); ++pair) {
        Tell("A", "deadlock");
        ChildProcess first(Program(PALECZKI, {"--release", "3"}, runtime, user).WithErrors());
        ChildProcess second(
            Program(PALECZKI, {"--release", pair % 2 ? "3" : "4"}, runtime, user).WithErrors());
        ASSERT_TRUE(first.Started() && second.Started());
        const auto one = first.RunToEnd(PatienceMs), other = second.RunToEnd(PatienceMs);
        const int both = (one.status != 1) + (other.status != 1);
        EXPECT_LE(both, 1) << "pair " << pair << ":\n"
                           << one.out << one.err << "\n"
                           << other.out << other.err;
        accepted += both;
        refusedBoth += both == 0;
        Tell("A", "idle");
    }
    EXPECT_EQ(refusedBoth, 0);
    std::printf("%d pairs, %d accepted\n", pairs, accepted);
}

} // namespace
