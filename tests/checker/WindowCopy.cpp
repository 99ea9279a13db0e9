#include "WindowCopy.h"
#include "WorkerReport.h"

#include "kernel/History.h"
#include "kernel/ObjectFiles.h"
#include "scene/Scene.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <thread>

namespace checker {

namespace {

// What the window manager's start-up command writes.
constexpr std::string_view ManagerStarted = "checker-manager-started";

constexpr long FutexCall = 202;      // futex on x86-64
constexpr long FutexWaitvCall = 449; // futex_waitv

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last process id given out in this PID namespace: a thread started later has a higher one (the
// ids do not come round again within a scenario).
pid_t LastPid() {
    return static_cast<pid_t>(std::atol(ReadText("/proc/sys/kernel/ns_last_pid").c_str()));
}

// A thread's system call as /proc/<pid>/task/<tid>/syscall tells it while it sleeps in one.
struct Call {
    long number = -1;
    std::array<std::uint64_t, 6> arguments{};
};

Call ReadCall(const std::string& path) {
    std::istringstream in(ReadText(path));
    Call call;
    if (!(in >> call.number))
        return Call{};
    for (auto& argument : call.arguments) {
        std::string word;
        in >> word;
        argument = word.empty() ? 0 : std::stoull(word, nullptr, 16);
    }
    return call;
}

// The futex words a sleeping thread of process `pid` waits on, and whether its sleep has a time limit.
std::vector<std::uintptr_t> FutexWords(pid_t pid, const Call& call, bool& timed) {
    timed = call.arguments[3] != 0; // the time-out's address, for both calls
    if (call.number == FutexCall)
        return {static_cast<std::uintptr_t>(call.arguments[0])};
    if (call.number != FutexWaitvCall || call.arguments[1] == 0 || call.arguments[1] > 128)
        return {};
    struct Waiter {
        std::uint64_t value, address;
        std::uint32_t flags, reserved;
    };
    std::vector<Waiter> waiters(call.arguments[1]);
    const iovec local{waiters.data(), waiters.size() * sizeof(Waiter)};
    const iovec remote{reinterpret_cast<void*>(call.arguments[0]), local.iov_len};
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len))
        return {};
    std::vector<std::uintptr_t> words;
    for (const Waiter& w : waiters)
        words.push_back(static_cast<std::uintptr_t>(w.address));
    return words;
}

// The philosopher a thread of that name works for, 0 for any other thread.
int PhilosopherOf(const std::string& comm) {
    std::string name = comm;
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return PhilosopherOfThread(name);
}

// Between two looks at threads of another process, whose way into a sleep cannot be waited for.
void Breathe(int looks) {
    if (looks < 20)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(500));
}

} // namespace

VirtualScreen::VirtualScreen() {
    // A display from 200 up, not the first free one that Xvfb -displayfd finds from :0: every session's
    // screen started so (a screen reader's, a benchmark's, another checker's) tries :0 first and keeps
    // no lock file there, so servers coming and going meet on the lowest displays (each "window manager
    // did not tell it has started" was on :0). A display with a lock file or a socket is left alone; one
    // taken meanwhile by another checker's server makes Xvfb end without telling its number, and the
    // next one is tried.
    std::mt19937 random(std::random_device{}());
    const int first = 200 + static_cast<int>(random() % 600);
    for (int n = first; n < first + 50 && display_.empty(); ++n) {
        const std::string number = std::to_string(n);
        std::error_code error;
        if (std::filesystem::exists("/tmp/.X" + number + "-lock", error) ||
            std::filesystem::exists("/tmp/.X11-unix/X" + number, error))
            continue;
        server_ = std::make_unique<ChildProcess>(ChildProcess::Options(
            {"Xvfb", ":" + number, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}));
        if (server_->ReadLine() == number)
            display_ = ":" + number;
        else
            server_->Kill();
    }
    if (display_.empty()) {
        failure_ = "Xvfb started on none of 50 displays from :" + std::to_string(first);
        return;
    }
    // A window mapped while the manager starts may never show (seen: a window mapped after it named
    // itself on the root window stayed unmapped and unmanaged), so it is waited for until it runs the
    // command it runs once started, which writes a line to its output.
    manager_ = std::make_unique<ChildProcess>(
        ChildProcess::Options({"openbox", "--startup", "echo " + std::string(ManagerStarted)})
            .Set("DISPLAY=" + display_));
    // Its messages come on the same pipe.
    for (std::string line = manager_->ReadLine(); line != ManagerStarted; line = manager_->ReadLine())
        if (line.empty()) {
            const auto ended = [](const ChildProcess& process) {
                return ReadText("/proc/" + std::to_string(process.Pid()) + "/stat").find(") Z ") !=
                       std::string::npos;
            };
            failure_ = "the window manager on " + display_ + " did not tell it has started" +
                       (ended(*server_) ? "; Xvfb has ended" : "") +
                       (ended(*manager_) ? "; openbox has ended" : "");
            display_.clear();
            return;
        }
}

WindowCopy::WindowCopy(const std::string& program, const VirtualScreen& screen, const std::string& runtime,
                       std::string directory)
    : display_(screen.Display()), directory_(std::move(directory)) {
    process_ = std::make_unique<ChildProcess>(ChildProcess::Options({program})
                                                  .Set("XDG_RUNTIME_DIR=" + runtime)
                                                  .Set("DISPLAY=" + display_)
                                                  .Set("QT_QPA_PLATFORM=xcb")
                                                  .WithoutOutput());
}

ChildProcess::Finished WindowCopy::Xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ChildProcess xdotool(ChildProcess::Options(std::move(arguments)).Set("DISPLAY=" + display_).WithErrors());
    return xdotool.RunToEnd();
}

std::vector<std::string> WindowCopy::Visible(const std::string& name) {
    // --all: xdotool's search takes a window that meets any one of its conditions otherwise, and every
    // window of the copy has its pid.
    const auto found = Xdotool(
        {"search", "--all", "--onlyvisible", "--pid", std::to_string(process_->Pid()), "--name", name});
    std::vector<std::string> windows;
    std::istringstream lines(found.out);
    for (std::string window; lines >> window;)
        windows.push_back(window);
    return windows;
}

std::string WindowCopy::AwaitVisible(const std::string& name, std::string& window) {
    const auto deadline = std::chrono::steady_clock::now() + tests::Patience;
    for (int looks = 0;; ++looks) {
        if (const auto windows = Visible(name); !windows.empty()) {
            window = windows.front();
            return {};
        }
        const bool ended =
            ReadText("/proc/" + std::to_string(process_->Pid()) + "/stat").find(") Z ") != std::string::npos;
        if (ended || std::chrono::steady_clock::now() > deadline)
            return "no window named " + name + " showed" + (ended ? ": the program has ended" : "") +
                   "; the copy's windows: " + Described();
        Breathe(looks);
    }
}

std::string WindowCopy::Described() {
    const auto found = Xdotool({"search", "--pid", std::to_string(process_->Pid())});
    std::string text;
    std::istringstream lines(found.out);
    for (std::string window; lines >> window;) {
        const auto named = Xdotool({"getwindowname", window});
        ChildProcess info(ChildProcess::Options({"xwininfo", "-id", window}).Set("DISPLAY=" + display_));
        const std::string told = info.RunToEnd().out;
        const auto state = told.find("Map State: ");
        text += window + " \"" + named.out.substr(0, named.out.find('\n')) + "\" " +
                (state == std::string::npos ? "?"
                                            : told.substr(state + 11, told.find('\n', state) - state - 11)) +
                "; ";
    }
    return text.empty() ? "none" : text;
}

std::string WindowCopy::Open() {
    if (!process_->Started())
        return "the program did not start";
    return AwaitVisible("^5 Chi", window_);
}

// The window that holds `window` among the screen's own (the frame the window manager put it in), as a
// decimal id; empty when it cannot be told.
std::string WindowCopy::TopOf(const std::string& window) {
    std::string current = window;
    for (int depth = 0; depth < 8; ++depth) {
        ChildProcess info(
            ChildProcess::Options({"xwininfo", "-children", "-id", current}).Set("DISPLAY=" + display_));
        const auto told = info.RunToEnd();
        const auto id = [&](const std::string& label) -> std::string {
            const auto at = told.out.find(label);
            if (at == std::string::npos)
                return {};
            return std::to_string(std::strtoul(told.out.c_str() + at + label.size(), nullptr, 0));
        };
        const std::string root = id("Root window id: "), parent = id("Parent window id: ");
        if (told.status != 0 || root.empty() || parent.empty())
            return {};
        if (parent == root)
            return current;
        current = parent;
    }
    return {};
}

std::string WindowCopy::Click(int x, int y) {
    // Another copy's window may lie over this one: it is raised first, and the pointer seen over it (over
    // the frame that the window manager put it in, as xdotool tells it).
    const auto moved = Xdotool({"windowactivate", "--sync", window_, "mousemove", "--window", window_,
                                std::to_string(x), std::to_string(y), "getmouselocation", "--shell"});
    const auto over = [&] { return moved.out.find("WINDOW=" + top_ + "\n") != std::string::npos; };
    if (top_.empty() || !over())
        top_ = TopOf(window_);
    if (top_.empty() || moved.status != 0 || !over())
        return "the pointer is not over the window " + window_ + " (in " + top_ + "): " + moved.out +
               moved.err;
    // A press of the left button near the last one within the double-click time is the second press of
    // a double click, which the window does not take for a click (a meal of 0 s on the same philosopher
    // ends that soon): a press of the right button, which the window ignores, comes first.
    if (const auto clicked = Xdotool({"click", "3", "click", "1"}); clicked.status != 0)
        return "the click failed (xdotool " + std::to_string(clicked.status) + "): " + clicked.err;
    return {};
}

std::string WindowCopy::AwaitWorkers(const std::vector<int>& philosophers, pid_t after) {
    const pid_t pid = process_->Pid();
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    const auto deadline = std::chrono::steady_clock::now() + tests::Patience;
    for (int looks = 0;; ++looks) {
        std::map<int, int> begun; // philosopher -> workers seen that started after the order
        std::set<pid_t> seen;
        const auto note = [&](pid_t tid, int philosopher) {
            if (tid > after && philosopher != 0 && seen.insert(tid).second)
                ++begun[philosopher];
        };
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
            const pid_t tid = std::atoi(entry.path().filename().c_str());
            note(tid, PhilosopherOf(ReadText(entry.path() / "comm")));
        }
        // A meal of 0 s may have ended already: its events stay.
        for (int n = 1; n <= PhilosopherCount; ++n) {
            std::string unread;
            if (const auto history = kernel::objects::ReadHistory(directory_, ChopstickName(n), unread))
                for (const auto& e : history->events)
                    if (e.pid == pid)
                        note(e.tid, PhilosopherOfThread(e.thread));
        }
        std::map<int, int> wanted;
        for (int p : philosophers)
            ++wanted[p];
        bool all = true;
        for (const auto& [p, count] : wanted)
            all = all && begun[p] >= count;
        if (all)
            return {};
        if (std::chrono::steady_clock::now() > deadline)
            return "the ordered workers did not begin";
        Breathe(looks);
    }
}

std::string WindowCopy::Meal(int philosopher, int seconds) {
    const pid_t after = LastPid();
    const scene::Point seat = scene::Seat(philosopher);
    if (std::string wrong = Click(seat.x, seat.y); !wrong.empty())
        return "philosopher " + std::to_string(philosopher) + ": " + wrong;
    std::string box;
    if (std::string wrong = AwaitVisible("^Filozof b", box); !wrong.empty())
        return "the meal's box: " + wrong;
    // Keys go where the focus is: they are pressed once the box has it, and not before.
    const auto focused = Xdotool({"windowfocus", "--sync", box, "getwindowfocus"});
    if (focused.status != 0 || focused.out != box + "\n")
        return "the meal's box " + box + " did not take the focus: " + focused.out + focused.err;
    // (type takes every word after it as text to type: Enter is pressed by a call of its own.)
    const auto typed = Xdotool({"key", "ctrl+a", "type", std::to_string(seconds)});
    const auto entered = Xdotool({"key", "Return"});
    if (typed.status != 0 || entered.status != 0)
        return "the meal's seconds could not be typed: " + typed.err + entered.err;
    // The next order's click reaches the window only once the box has gone.
    const auto deadline = std::chrono::steady_clock::now() + tests::Patience;
    for (int looks = 0;; ++looks) {
        const auto boxes = Visible("^Filozof b");
        if (std::find(boxes.begin(), boxes.end(), box) == boxes.end())
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return "the meal's box " + box + " stayed open after Enter";
        Breathe(looks);
    }
    return AwaitWorkers({philosopher}, after);
}

std::string WindowCopy::AllAtOnce() {
    const pid_t after = LastPid();
    const scene::Rect& b = scene::Button;
    if (std::string wrong = Click(b.left + b.width / 2, b.top + b.height / 2); !wrong.empty())
        return "\"Wszyscy naraz\": " + wrong;
    return AwaitWorkers({1, 2, 3, 4, 5}, after);
}

std::string WindowCopy::Close() {
    const auto closed = Xdotool({"windowactivate", "--sync", window_, "key", "alt+F4"});
    if (closed.status != 0)
        return "Alt+F4 could not be pressed: " + closed.err;
    const int status = process_->WaitForExit();
    return status == 0 ? std::string() : "the window's process ended with " + std::to_string(status);
}

std::string WindowCopy::Account(const std::string& previous, const std::set<pid_t>& debtors) {
    const auto deadline = std::chrono::steady_clock::now() + tests::Patience;
    for (int looks = 0;; ++looks) {
        if (std::string answer = Look(debtors); !answer.empty() && answer != previous)
            return answer;
        if (std::chrono::steady_clock::now() > deadline)
            return "busy";
        Breathe(looks);
    }
}

std::string WindowCopy::Look(const std::set<pid_t>& debtors) {
    const pid_t pid = process_->Pid();
    const std::string root = "/proc/" + std::to_string(pid);
    if (words_.size() < PhilosopherCount)
        words_ = WakeWords(root + "/maps", directory_); // the copy keeps all five mapped for life
    std::map<pid_t, std::string> workers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/task", error)) {
        const std::string task = entry.path().string();
        const int philosopher = PhilosopherOf(ReadText(task + "/comm"));
        if (philosopher == 0)
            continue;
        const std::string stat = ReadText(task + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue; // ended meanwhile
        const char state = stat[close + 2];
        if (state == 'Z' || state == 'X')
            continue;
        if (state != 'S')
            return {};
        bool timed = false;
        int chopstick = 0;
        for (std::uintptr_t word : FutexWords(pid, ReadCall(task + "/syscall"), timed))
            if (const auto found = words_.find(word); found != words_.end())
                chopstick = std::max(chopstick, found->second);
        const pid_t tid = std::atoi(entry.path().filename().c_str());
        int stage = 0;
        if (chopstick == LeftChopstick(philosopher))
            stage = debtors.contains(tid) ? 2 : 1;
        else if (chopstick == RightChopstick(philosopher))
            stage = 2;
        else if (chopstick == 0 && timed)
            stage = 3; // his meal's pause: the only timed sleep of a worker
        if (stage == 0)
            return {}; // on his way: showing a picture through the window's thread, or starting
        workers[tid] = std::to_string(tid) + ":" + std::to_string(philosopher) + ":" + std::to_string(stage) +
                       ":" + std::to_string(chopstick);
    }
    if (error)
        return {};
    std::string answer = "quiet";
    for (const auto& [tid, word] : workers)
        answer += " " + word;
    return answer;
}

} // namespace checker
