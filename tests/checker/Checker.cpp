// Plays random scenarios against real copies of the table (table_copy processes) and compares every
// reading of `paleczki --json` with a model of the table, and the chopsticks' history with one hand per
// chopstick. The same seed plays the same scenario.
//
//   checker [--seed N] [--steps N] [--history-every N] [--paleczki-every N] [--keep-folder]
//           [--no-damage] [--window] [--verbose] [--table-copy PROGRAM] [--paleczki PROGRAM]
//           [--program PROGRAM]
//
// With --window every third copy started is the program itself (Project1) on a virtual screen of its
// own, ordered through its window (WindowCopy.h).
// Every N-th reading (`--paleczki-every`, 1 by default) is made by running `paleczki`; the others by the
// inspector library that `paleczki` is made of, in this process, which spares a program start per
// reading on a loaded machine.
// Exit status 0 when every reading agreed, 1 at the first step where one did not (it prints the seed and
// the step), 2 on a wrong command line. `checker --churn` is the helper process that creates and closes
// chopsticks during a reading.
#include "ChildProcess.h"
#include "HistoryCheck.h"
#include "ObjectDirectory.h"
#include "TableModel.h"
#include "UniqueHandle.h"
#include "WindowCopy.h"
#include "inspector/History.h"
#include "inspector/Inspector.h"
#include "kernel/Kernel.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using checker::TableModel;

// How `paleczki --release` begins to say that whether the deadlock comes back is not known yet.
constexpr const char* Unknown = "Nie wiadomo, czy zakleszczenie wróci: ";

// Creates and closes chopsticks on order: each line "<n> <times>" is answered "ok" once done.
int Churn() {
    int n = 0;
    long times = 0;
    while (std::cin >> n >> times) {
        const std::string name = ChopstickName(n);
        for (long i = 0; i < times; ++i)
            const UniqueHandle chopstick(CreateSemaphoreA(nullptr, 1, 1, name.c_str()));
        std::printf("ok\n");
        std::fflush(stdout);
    }
    return 0;
}

// The programs a scenario runs: the ones built beside the checker unless the command line names others.
struct Programs {
    std::string tableCopy = TABLE_COPY;
    std::string paleczki = PALECZKI;
    std::string window = PROJECT1;
    std::string self;
};

struct Failure {
    std::string what;
};

std::map<pid_t, checker::Worker> ParseAccount(const std::string& answer) {
    std::istringstream in(answer);
    std::string word;
    in >> word;
    if (word != "quiet")
        throw Failure{"a copy did not come to rest: " + answer};
    std::map<pid_t, checker::Worker> workers;
    while (in >> word) {
        checker::Worker w;
        if (std::sscanf(word.c_str(), "%d:%d:%d:%d", &w.tid, &w.philosopher, &w.stage, &w.waits) != 4)
            throw Failure{"a copy's account cannot be read: " + answer};
        workers[w.tid] = w;
    }
    return workers;
}

bool AllStopped(pid_t pid) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
            return false;
    }
    return !error;
}

class Scenario {
public:
    Scenario(std::uint64_t seed, bool verbose, bool folder, bool damage, bool window, Programs programs)
        : random_(seed), verbose_(verbose), folder_(folder), damage_(damage), window_(window),
          programs_(std::move(programs)) {}
    ~Scenario() {
        for (auto& process : processes_)
            if (process)
                process->Kill();
        windows_.clear(); // before their screen
    }

    // Where a scenario's time went: ordering (starting copies included), waiting for the copies to come
    // to rest, reading the table, reading the history.
    struct Spent {
        std::chrono::steady_clock::duration orders{}, settling{}, readings{}, history{};
        std::string Text() const;
    };

    void Step(long step, bool program);
    const Spent& Time() const { return spent_; }
    long Readings() const { return readings_; }
    const checker::HistoryCheck& History() const { return history_; }
    bool WithHistory(long every) { return every > 0 && (++sinceHistory_ % every == 0); }
    void CheckHistory();
    // The chopsticks' history as `paleczki --history` prints it, for a failure's report.
    std::string HistoryText() { return Paleczki({"--history"}).out; }

private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
    std::vector<int> Live(bool running) const {
        std::vector<int> live;
        for (std::size_t i = 0; i < model_.copies.size(); ++i)
            if (model_.copies[i].pid != 0 && (!running || !model_.copies[i].stopped))
                live.push_back(static_cast<int>(i));
        return live;
    }
    checker::WindowCopy* Window(int copy) { return windows_[static_cast<std::size_t>(copy)].get(); }
    ChildProcess& Process(int copy) {
        return Window(copy) ? Window(copy)->Process() : *processes_[static_cast<std::size_t>(copy)];
    }
    std::string Ask(int copy, const std::string& command) {
        const std::string answer = Window(copy) ? AskWindow(copy, command) : Process(copy).Ask(command);
        if (verbose_)
            std::printf("    copy %d: %s -> %s\n", model_.copies[static_cast<std::size_t>(copy)].pid,
                        command.c_str(), answer.c_str());
        return answer;
    }
    void Expect(bool ok, const std::string& what) {
        if (!ok)
            throw Failure{what};
    }

    std::string Do();
    bool EatsWhileOthersWait(const std::string& said) const;
    std::string AskWindow(int copy, const std::string& command);
    bool Resume();
    void Start();
    void End(int copy, bool kill);
    void Settle();
    void Read(bool churn);
    ChildProcess::Finished Paleczki(const std::vector<std::string>& arguments);
    // `paleczki --json` or `--history --json`, run as a program on the steps that run it, else by its
    // library in this process.
    ChildProcess::Finished Reading(bool history);

    std::mt19937_64 random_;
    bool verbose_;
    bool folder_;
    bool damage_;
    bool window_;
    int damaged_ = 0;      // the chopstick whose file the step damaged
    bool emptied_ = false; // ... by cutting it to zero: with nobody holding it, it is not in use yet
    Programs programs_;
    ObjectDirectory directory_{"checker", "kernel-semaphores"};
    TableModel model_;
    checker::HistoryCheck history_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;      // null for a window
    std::vector<std::unique_ptr<checker::WindowCopy>> windows_; // null for a table_copy
    std::unique_ptr<checker::VirtualScreen> screen_;
    std::vector<int> orders_;
    std::unique_ptr<ChildProcess> churner_;
    long readings_ = 0;
    long sinceHistory_ = 0;
    bool program_ = true;                            // this step's readings run paleczki
    std::optional<inspector::Reading> reading_;      // the step's reading when not by paleczki
    std::optional<ChildProcess::Finished> released_; // an allowed --release of this step
    Spent spent_;
};

std::string Scenario::Spent::Text() const {
    const auto seconds = [](std::chrono::steady_clock::duration d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
        return std::string(text);
    };
    return "orders " + seconds(orders) + ", waiting for rest " + seconds(settling) + ", readings " +
           seconds(readings) + ", history " + seconds(history);
}

void Scenario::Start() {
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<checker::WindowCopy> window;
    pid_t pid = 0;
    if (window_ && model_.copies.size() % 3 == 0) {
        if (!screen_)
            screen_ = std::make_unique<checker::VirtualScreen>();
        Expect(screen_->Ready(), "the virtual screen did not start: " + screen_->Failure());
        window = std::make_unique<checker::WindowCopy>(programs_.window, *screen_, directory_.Root(),
                                                       directory_.Path());
        const std::string wrong = window->Open();
        Expect(wrong.empty(), "a window did not open: " + wrong);
        pid = window->Process().Pid();
    } else {
        process = std::make_unique<ChildProcess>(ChildProcess::Options({programs_.tableCopy})
                                                     .Set("XDG_RUNTIME_DIR=" + directory_.Root())
                                                     .WithInput());
        Expect(process->Started() && process->ReadLine() == "ready", "a copy did not start");
        pid = process->Pid();
    }
    const int generation = model_.generation;
    model_.Started(pid);
    if (model_.generation != generation)
        history_.NewGeneration();
    processes_.push_back(std::move(process));
    windows_.push_back(std::move(window));
    orders_.push_back(0);
}

// A table_copy's command, done through the window and told from outside.
std::string Scenario::AskWindow(int copy, const std::string& command) {
    checker::WindowCopy& window = *Window(copy);
    std::set<pid_t> debtors;
    for (const auto& owed : model_.debtor)
        if (owed)
            debtors.insert(owed->tid);
    const auto& owing = model_.copies[static_cast<std::size_t>(copy)].owing;
    debtors.insert(owing.begin(), owing.end());
    if (command == "quiet")
        return window.Account({}, debtors);
    if (command.starts_with("next "))
        return window.Account(command.substr(5), debtors);
    int philosopher = 0, seconds = 0;
    std::string wrong;
    if (command == "press 1")
        wrong = window.AllAtOnce();
    else if (command == "close")
        wrong = window.Close();
    else if (std::sscanf(command.c_str(), "meal %d %d", &philosopher, &seconds) == 2)
        wrong = window.Meal(philosopher, seconds);
    else
        wrong = "a window has no such order";
    return !wrong.empty() ? wrong : command == "close" ? "closing" : "ok";
}

void Scenario::End(int copy, bool kill) {
    if (kill) {
        Process(copy).Kill();
    } else {
        const std::string closing = Ask(copy, "close");
        Expect(closing == "closing", "a copy did not close: " + closing);
        Expect(Window(copy) || Process(copy).WaitForExit() == 0, "a copy did not end well after its close");
    }
    model_.Ended(copy);
    processes_[static_cast<std::size_t>(copy)].reset();
    windows_[static_cast<std::size_t>(copy)].reset();
}

// What the step does, in words. Each step draws the same four numbers from the seed, and what they
// choose depends only on which copies run, are stopped and may order a deadlock: the same seed plays
// the same steps as long as the table's own races (who of several waiters gets a chopstick) go the
// same way, and the same kinds of steps in any case.
std::string Scenario::Do() {
    const int roll = Pick(100);
    const std::uint64_t first = random_(), second = random_(), third = random_();
    const auto choose = [](std::uint64_t draw, std::size_t n) { return static_cast<std::size_t>(draw % n); };
    const auto live = Live(false);
    const auto running = Live(true);
    for (int copy : live)
        if (orders_[static_cast<std::size_t>(copy)] >= 12) {
            // Enough workers: end the copy.
            const bool kill = model_.copies[static_cast<std::size_t>(copy)].stopped || first % 2 == 0;
            End(copy, kill);
            return kill ? "kill -9 a full copy" : "close a full copy";
        }
    if (roll >= 80 && damage_ && !model_.ChopsticksAlive()) {
        damaged_ = 1 + static_cast<int>(choose(second, 5));
        const std::string path = directory_.Path() + "/" + ChopstickName(damaged_);
        std::filesystem::create_directories(directory_.Path());
        std::filesystem::permissions(directory_.Path(), std::filesystem::perms::owner_all);
        std::filesystem::remove_all(path);
        static const char* const kinds[] = {"cut to zero", "filled with other bytes", "a folder"};
        const std::size_t kind = choose(third, 3);
        if (kind == 2) {
            std::filesystem::create_directory(path);
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        } else {
            std::ofstream file(path, std::ios::binary);
            for (int i = 0; kind == 1 && i < 4096; ++i)
                file.put(static_cast<char>(random_() & 0xff));
            std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write);
        }
        // A file without content that nobody holds is what a chopstick being made looks like: the
        // reading shows it not in use, and the next copy sets it up.
        emptied_ = kind == 0;
        return "damage " + ChopstickName(damaged_) + ": " + kinds[kind];
    }
    if (live.empty() || (roll < 8 && live.size() < 3)) {
        Start();
        return Window(static_cast<int>(model_.copies.size()) - 1) ? "start a window (Project1)"
                                                                  : "start a copy";
    }
    if (running.empty()) {
        const int copy = live[choose(first, live.size())];
        Process(copy).Signal(SIGCONT);
        model_.copies[static_cast<std::size_t>(copy)].stopped = false;
        return "continue a stopped copy";
    }
    const int copy = running[choose(first, running.size())];
    checker::Copy& c = model_.copies[static_cast<std::size_t>(copy)];
    const std::string pid = std::to_string(c.pid) + (Window(copy) ? " (window)" : "");
    if (roll < 50) {
        const int philosopher = 1 + static_cast<int>(choose(second, 5));
        // A meal that ends: one in sixteen lasts its second, the others stop their eater as he begins
        // until the next step lets him go (no waiting for a clock, and a quiet point with him eating).
        int seconds = third % 3 == 0          ? checker::Forever
                      : (third / 3) % 2 != 0  ? 0
                      : (third / 6) % 16 == 0 ? checker::Short
                                              : checker::Paused;
        const auto p = static_cast<std::size_t>(philosopher);
        if (Window(copy)) {
            // A click on a philosopher who is still busy does nothing; a window has no pause, and a
            // copy whose files are gone keeps no history that would show a meal of 0 s that ended.
            bool busy = false;
            for (const auto& [tid, w] : c.workers)
                busy = busy || w.philosopher == philosopher;
            if (busy)
                return "philosopher " + std::to_string(philosopher) + " of window " + std::to_string(c.pid) +
                       " is still busy";
            if (seconds == checker::Paused || (seconds == 0 && c.generation != model_.generation))
                seconds = checker::Short;
        }
        if (seconds == checker::Paused) {
            Expect(Ask(copy, "pause " + std::to_string(philosopher)) == "ok", "a philosopher was not paused");
            c.paused[p] = true;
        }
        const std::string ordered =
            Ask(copy, "meal " + std::to_string(philosopher) + " " + std::to_string(std::max(seconds, 0)));
        Expect(ordered == "ok", "a meal of philosopher " + std::to_string(philosopher) + " in copy " + pid +
                                    " was not ordered: " + ordered);
        c.eat[p] = seconds;
        ++c.ordered[p];
        ++orders_[static_cast<std::size_t>(copy)];
        return "meal of philosopher " + std::to_string(philosopher) +
               (seconds == checker::Forever  ? " without end"
                : seconds == checker::Paused ? " of 0 s, stopped as he begins to eat"
                                             : " of " + std::to_string(seconds) + " s") +
               " in copy " + pid;
    }
    if (roll < 60) {
        // Sure to end in the deadlock when every chopstick lies on the table and belongs to this copy.
        bool free = c.generation == model_.generation;
        std::string twice;
        for (int n = 1; n <= checker::Chopsticks; ++n)
            free = free && !model_.HolderOf(n, twice);
        if (Window(copy) && c.generation != model_.generation)
            return "no order in window " + std::to_string(c.pid) + ", whose files are gone";
        const bool deadlock = roll >= 55 && free && !Window(copy);
        const std::string pressed = Ask(copy, deadlock ? "deadlock" : "press 1");
        Expect(pressed == "ok", "all five were not ordered: " + pressed);
        for (int p = 1; p <= checker::Chopsticks; ++p)
            ++c.ordered[static_cast<std::size_t>(p)];
        orders_[static_cast<std::size_t>(copy)] += 5;
        return (deadlock ? "all five at once into the deadlock in copy " : "all five at once in copy ") + pid;
    }
    if (roll < 66) {
        End(copy, false);
        return "close copy " + pid;
    }
    if (roll < 72) {
        End(copy, true);
        return "kill -9 copy " + pid;
    }
    if (roll < 79) {
        Process(copy).Signal(SIGSTOP);
        const auto deadline = std::chrono::steady_clock::now() + tests::Patience;
        // A signal's arrival in every thread cannot be waited for: /proc is looked at until it shows.
        while (!AllStopped(c.pid))
            Expect(std::chrono::steady_clock::now() < deadline, "a copy did not stop");
        c.stopped = true;
        return "stop copy " + pid;
    }
    std::vector<int> stopped;
    for (int i : live)
        if (model_.copies[static_cast<std::size_t>(i)].stopped)
            stopped.push_back(i);
    if (roll < 85 && !stopped.empty()) {
        const int s = stopped[choose(second, stopped.size())];
        Process(s).Signal(SIGCONT);
        model_.copies[static_cast<std::size_t>(s)].stopped = false;
        return "continue copy " + std::to_string(model_.copies[static_cast<std::size_t>(s)].pid);
    }
    if (roll < 93) {
        // Half of them aim at a deadlock when there is one: at the chopstick of one of its threads.
        int n = 1 + static_cast<int>(choose(second, 5));
        if (const auto cycles = model_.Cycles(); !cycles.empty() && third % 2 == 0) {
            const auto& cycle = *cycles.begin();
            const pid_t tid = cycle[choose(third / 2, cycle.size())];
            std::string twice;
            for (int k = 1; k <= checker::Chopsticks; ++k)
                if (const auto holder = model_.HolderOf(k, twice); holder && holder->tid == tid)
                    n = k;
        }
        const bool may = model_.MayRelease(n);
        const auto release = Paleczki({"--release", std::to_string(n)});
        // Allowed, it says whether a deadlock remains once the chopstick has been taken (2) or not (0):
        // checked when the table has come to rest.
        Expect(may ? release.status == 0 || release.status == 2 ||
                         (release.status == 1 && release.out.find(Unknown) != std::string::npos)
                   : release.status == 1,
               "paleczki --release " + std::to_string(n) + " exited with " + std::to_string(release.status) +
                   ", the model " + (may ? "allows it" : "refuses it") + ": " + release.out + release.err);
        if (may) {
            model_.Released(n);
            released_ = release;
        }
        return "paleczki --release " + std::to_string(n) + (may ? " (allowed)" : " (refused)");
    }
    if (roll < 95 && folder_) {
        std::filesystem::remove_all(directory_.Path());
        model_.FolderRemoved();
        history_.NewGeneration();
        return "remove the chopsticks' folder";
    }
    return "read while chopsticks are created and closed";
}

// Whether the eater that `paleczki --release` names, saying it cannot tell yet whether the deadlock
// comes back, eats while others wait for one of his chopsticks.
bool Scenario::EatsWhileOthersWait(const std::string& said) const {
    std::smatch named;
    if (!std::regex_search(said, named, std::regex("\\(wątek ([0-9]+), pid ([0-9]+)\\) je, a na pałeczki")))
        return false;
    const pid_t tid = std::stoi(named[1]), pid = std::stoi(named[2]);
    for (const checker::Copy& copy : model_.copies) {
        const auto eater = copy.workers.find(tid);
        if (copy.pid != pid || copy.generation != model_.generation || eater == copy.workers.end() ||
            eater->second.stage != 3)
            continue;
        const int left = LeftChopstick(eater->second.philosopher),
                  right = RightChopstick(eater->second.philosopher);
        for (const checker::Copy& other : model_.copies)
            if (other.pid != 0 && other.generation == model_.generation)
                for (const auto& [id, w] : other.workers)
                    if ((w.stage == 1 || w.stage == 2) && (w.waits == left || w.waits == right))
                        return true;
    }
    return false;
}

// Waits until every copy has come to rest and their accounts agree with each other, then checks them
// against the model.
void Scenario::Settle() {
    const auto deadline = std::chrono::steady_clock::now() + tests::Patience;
    std::map<int, std::map<pid_t, checker::Worker>> last;
    std::map<int, std::string> answers;
    int moving = -1; // a copy whose workers will move on: its next account is waited for
    std::string unsettledBefore;
    for (;;) {
        std::map<int, std::map<pid_t, checker::Worker>> accounts;
        for (int copy : Live(true)) {
            std::string& answer = answers[copy];
            answer = Ask(copy, copy == moving ? "next " + answer : std::string("quiet"));
            Expect(answer != "busy" || copy != moving, "the table never came to rest: " + unsettledBefore);
            accounts[copy] = ParseAccount(answer);
        }
        TableModel trial = model_;
        for (const auto& [copy, workers] : accounts)
            trial.copies[static_cast<std::size_t>(copy)].workers = workers;
        moving = -1;
        const std::string unsettled = trial.Unsettled(&moving);
        unsettledBefore = unsettled;
        Expect(unsettled.find("two hands") == std::string::npos, unsettled);
        if (unsettled.empty() && accounts == last) {
            for (const auto& [copy, workers] : accounts)
                if (const std::string wrong = model_.Account(copy, workers); !wrong.empty())
                    throw Failure{wrong};
            return;
        }
        Expect(std::chrono::steady_clock::now() < deadline, "the table never came to rest: " + unsettled);
        last = unsettled.empty() ? accounts : decltype(accounts){};
    }
}

ChildProcess::Finished Scenario::Paleczki(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{programs_.paleczki};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess paleczki(
        ChildProcess::Options(command).Set("XDG_RUNTIME_DIR=" + directory_.Root()).WithErrors());
    return paleczki.RunToEnd();
}

ChildProcess::Finished Scenario::Reading(bool history) {
    if (program_)
        return history ? Paleczki({"--history", "--json"}) : Paleczki({"--json"});
    ChildProcess::Finished finished;
    std::string error;
    // The history names programs and sleepers from the step's reading, made at the same quiet point.
    if (!history || !reading_)
        reading_ = inspector::Inspect(directory_.Path(), error);
    if (!reading_) {
        finished.status = 1;
        finished.err = error;
        return finished;
    }
    if (!history) {
        finished.out = inspector::FormatJson(*reading_);
        finished.status = inspector::ExitStatus(*reading_);
        return finished;
    }
    const auto events = inspector::ReadHistory(directory_.Path(), *reading_, error);
    if (!events) {
        finished.status = 1;
        finished.err = error;
        return finished;
    }
    finished.out = inspector::FormatHistoryJson(*events);
    finished.status = events->unread.empty() ? 0 : 1;
    return finished;
}

void Scenario::Read(bool churn) {
    pid_t churner = 0;
    if (churn) {
        if (!churner_) {
            churner_ = std::make_unique<ChildProcess>(ChildProcess::Options({programs_.self, "--churn"})
                                                          .Set("XDG_RUNTIME_DIR=" + directory_.Root())
                                                          .WithInput());
            Expect(churner_->Started(), "the churner did not start");
        }
        churner = churner_->Pid();
        Expect(churner_->WriteLine(std::to_string(1 + Pick(5)) + " 300"), "the churner does not listen");
    }
    const auto reading = Reading(false);
    if (churn)
        Expect(churner_->ReadLine() == "ok", "the churner did not finish");
    ++readings_;
    const auto json = Json::Parse(reading.out);
    Expect(json.has_value(), "the reading is not JSON (exit status " + std::to_string(reading.status) +
                                 "): " + reading.out + reading.err);
    const int damaged = emptied_ ? 0 : damaged_;
    if (damaged_ != 0) {
        std::filesystem::remove_all(directory_.Path() + "/" + ChopstickName(damaged_));
        damaged_ = 0;
        reading_.reset(); // the table changed since
    }
    if (const std::string wrong = model_.Compare(*json, reading.status, churner, damaged); !wrong.empty())
        throw Failure{"the reading differs from the model:" + wrong + "\n  reading: " + reading.out};
}

void Scenario::CheckHistory() {
    const auto start = std::chrono::steady_clock::now();
    const auto read = Reading(true);
    spent_.history += std::chrono::steady_clock::now() - start;
    Expect(read.status == 0, "--history failed (" + std::to_string(read.status) + "): " + read.err);
    const auto json = Json::Parse(read.out);
    Expect(json.has_value(), "the history is not JSON: " + read.out);
    if (const std::string wrong = history_.Add(*json); !wrong.empty())
        throw Failure{"the history breaks one hand per chopstick:" + wrong};
}

// Lets the eaters stopped at the last step go on, in the copies that run, and waits until they have
// finished: each step then begins where a meal that ends has ended.
bool Scenario::Resume() {
    bool resumed = false;
    for (int copy : Live(true))
        for (int p = 1; p <= checker::Chopsticks; ++p)
            if (model_.copies[static_cast<std::size_t>(copy)].paused[static_cast<std::size_t>(p)]) {
                Expect(Ask(copy, "resume " + std::to_string(p)) == "ok", "a philosopher was not resumed");
                model_.Resumed(copy, p);
                resumed = true;
            }
    return resumed;
}

void Scenario::Step(long step, bool program) {
    program_ = program;
    reading_.reset();
    std::string what = "let the stopped eaters go on";
    try {
        auto start = std::chrono::steady_clock::now();
        if (Resume())
            Settle();
        spent_.settling += std::chrono::steady_clock::now() - start;
        start = std::chrono::steady_clock::now();
        what = "the step's own order";
        what = Do();
        spent_.orders += std::chrono::steady_clock::now() - start;
        if (verbose_)
            std::printf("step %ld: %s\n", step, what.c_str());
        start = std::chrono::steady_clock::now();
        Settle();
        spent_.settling += std::chrono::steady_clock::now() - start;
        if (released_ && released_->status == 1) {
            Expect(EatsWhileOthersWait(released_->out),
                   "paleczki --release cannot tell whether the deadlock comes back, for a reason the model "
                   "does not know to be true: " +
                       released_->out);
            released_.reset();
        } else if (released_) {
            const bool remains = !model_.Cycles().empty();
            Expect(released_->status == (remains ? 2 : 0),
                   std::string("paleczki --release says a deadlock ") +
                       (released_->status == 2 ? "remains" : "is gone") + ", the model that it " +
                       (remains ? "remains" : "is gone") + ": " + released_->out);
            released_.reset();
        }
        start = std::chrono::steady_clock::now();
        Read(what.starts_with("read while") && model_.ChopsticksAlive());
        spent_.readings += std::chrono::steady_clock::now() - start;
    } catch (Failure& failure) {
        failure.what = "step " + std::to_string(step) + " (" + what + "): " + failure.what;
        throw;
    }
}

int Usage() {
    std::fprintf(stderr, "usage: checker [--seed N] [--steps N] [--history-every N] [--paleczki-every N]\n"
                         "               [--keep-folder] [--no-damage] [--window] [--verbose]\n"
                         "               [--table-copy PROGRAM] [--paleczki PROGRAM] [--program PROGRAM]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = std::random_device{}();
    long steps = 1000, historyEvery = 1, paleczkiEvery = 1;
    bool verbose = false, folder = true, damage = true, window = false;
    Programs programs;
    programs.self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&]() -> std::optional<long long> {
            if (i + 1 >= argc)
                return std::nullopt;
            char* end = nullptr;
            const long long v = std::strtoll(argv[++i], &end, 10);
            return *end == '\0' && v >= 0 ? std::optional(v) : std::nullopt;
        };
        if (argument == "--churn")
            return Churn();
        if (argument == "--verbose") {
            verbose = true;
        } else if (argument == "--keep-folder") {
            folder = false;
        } else if (argument == "--no-damage") {
            damage = false;
        } else if (argument == "--window") {
            window = true;
        } else if ((argument == "--table-copy" || argument == "--paleczki" || argument == "--program") &&
                   i + 1 < argc) {
            (argument == "--paleczki"  ? programs.paleczki
             : argument == "--program" ? programs.window
                                       : programs.tableCopy) = argv[++i];
        } else if (argument == "--seed" || argument == "--steps" || argument == "--history-every" ||
                   argument == "--paleczki-every") {
            const auto v = value();
            if (!v || (argument == "--paleczki-every" && *v == 0))
                return Usage();
            if (argument == "--seed")
                seed = static_cast<std::uint64_t>(*v);
            else if (argument == "--steps")
                steps = static_cast<long>(*v);
            else if (argument == "--history-every")
                historyEvery = static_cast<long>(*v);
            else
                paleczkiEvery = static_cast<long>(*v);
        } else {
            return Usage();
        }
    }
    std::printf("checker: seed %llu, %ld steps\n", static_cast<unsigned long long>(seed), steps);
    std::fflush(stdout);
    Scenario scenario(seed, verbose, folder, damage, window, programs);
    long step = 1;
    try {
        for (; step <= steps; ++step) {
            scenario.Step(step, step % paleczkiEvery == 0);
            if (scenario.WithHistory(historyEvery))
                scenario.CheckHistory();
        }
    } catch (const Failure& failure) {
        if (verbose)
            std::printf("checker: the history at the failure:\n%s", scenario.HistoryText().c_str());
        std::printf("checker: seed %llu, %s\nchecker: FAILED at step %ld of seed %llu (%s)\n",
                    static_cast<unsigned long long>(seed), failure.what.c_str(), step,
                    static_cast<unsigned long long>(seed), scenario.Time().Text().c_str());
        return 1;
    }
    std::printf("checker: seed %llu: %ld steps, %ld readings and %ld history events agreed with the model "
                "(%ld gaps in the history); %s\n",
                static_cast<unsigned long long>(seed), steps, scenario.Readings(),
                scenario.History().Events(), scenario.History().Gaps(), scenario.Time().Text().c_str());
    return 0;
}
