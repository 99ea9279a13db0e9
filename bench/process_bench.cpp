// Whole-process figures of the program, each run side by side with its comparison, on a virtual screen
// (Xvfb) of the run's own:
// - start-up: from the start of the process to its window showing its final picture, and the CPU time
//   the process used by then, in all and on its main thread (which other work on the machine disturbs
//   far less), against the same window made of plain Qt widgets (the same pictures as QLabels at their
//   places, a QPushButton) and against an empty Qt window;
// - CPU used in 10 s of the deadlock;
// - close: from the close request (WM_DELETE_WINDOW, as a window manager sends it) to the process's end,
//   idle and during the deadlock;
// - resident size at start, and per worker after 200 presses of the button during the deadlock;
// - start-up and resident size at scale 1 against the same program built without the 2x pictures, and
//   at scales 2 and 1.5 (QT_SCALE_FACTOR), where the 2x pictures are read, against scale 1;
// - the close's reference: a process of its own that wakes and joins as many threads blocked on one
//   futex word as the program has workers after the presses, from the request to the process's end.
// Every copy gets a runtime directory of its own, so its chopsticks are its own.
//
// process_bench [--runs N] [--start-up-only | --twin-only]
// --twin-only: the program's start-up against its plain-Qt twin alone, the two in turns, each run's
// pair printed as it comes.
#include "ChildProcess.h"
#include "Chopsticks.h"
#include "ObjectDirectory.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "scene/Scene.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int Presses = 200;
// The close with N workers aims at no more than the idle close and this many times the reference.
constexpr double ReferenceAim = 1.2;
constexpr auto DeadlockedFor = 10s;
constexpr auto SettledAfter = 700ms;
constexpr auto PollEvery = 1ms;
// The button's middle, in the window's client area.
constexpr int ButtonX = scene::Button.Centre().x;
constexpr int ButtonY = scene::Button.Centre().y;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

template <class Ready> void WaitFor(Ready ready, const std::string& what) {
    const auto until = Clock::now() + tests::Patience;
    while (!ready()) {
        if (Clock::now() > until)
            Fail("timed out waiting for " + what);
        std::this_thread::sleep_for(PollEvery);
    }
}

// A virtual screen that lives as long as the object.
class VirtualScreen {
public:
    VirtualScreen()
        : xvfb_(ChildProcess::Options(
              {"Xvfb", "-displayfd", "1", "-screen", "0", "2048x1536x24", "-nolisten", "tcp", "-br"})) {
        const std::string number = xvfb_.ReadLine();
        if (number.empty())
            Fail("Xvfb did not start");
        name_ = ":" + number;
        display_ = XOpenDisplay(name_.c_str());
        if (display_ == nullptr)
            Fail("cannot open " + name_);
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~VirtualScreen() {
        XCloseDisplay(display_);
        xvfb_.Signal(SIGTERM); // to end as it should, removing its lock file
        xvfb_.WaitForExit();
    }
    const std::string& Name() const { return name_; }
    Display* X() const { return display_; }

private:
    ChildProcess xvfb_;
    std::string name_;
    Display* display_ = nullptr;
};

std::set<Window> TopLevels(Display* x) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::set<Window> windows;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
        windows.insert(children, children + count);
        XFree(children);
    }
    return windows;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long StatusField(pid_t pid, const std::string& field) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// CPU time of every thread of the process, in nanoseconds.
long long CpuNs(pid_t pid) {
    long long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        total += std::atoll(ReadFile(task.path().string() + "/schedstat").c_str());
    return total;
}

// CPU time of the whole process, threads that have ended included, in clock ticks (10 ms or less).
Clock::duration ProcessCpu(pid_t pid) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    // The second field, the program's name in parentheses, holds no space for the programs run here.
    long long ticks = 0;
    for (int i = 1; i <= 15 && in >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::atoll(field.c_str());
    return std::chrono::nanoseconds(ticks * 1'000'000'000LL / sysconf(_SC_CLK_TCK));
}

// One copy of a program on the virtual screen, with a runtime directory of its own.
class Copy {
public:
    Copy(VirtualScreen& screen, const std::string& program, const std::string& scale = {}) : screen_(screen) {
        ChildProcess::Options options({program});
        options.Set("DISPLAY=" + screen.Name())
            .Set("XDG_RUNTIME_DIR=" + runtime_.Path())
            .Set("QT_QPA_PLATFORM=xcb")
            .Unset("WAYLAND_DISPLAY")
            .WithoutOutput();
        if (scale.empty())
            options.Unset("QT_SCALE_FACTOR");
        else
            options.Set("QT_SCALE_FACTOR=" + scale);
        const std::set<Window> before = TopLevels(screen.X());
        started_ = Clock::now();
        process_ = std::make_unique<ChildProcess>(std::move(options));
        if (!process_->Started())
            Fail("cannot start " + program);
        WaitFor([&] { return FindWindow(before); }, "the window of " + program);
        mapped_ = Clock::now() - started_;
        painted_ = WaitForFinalPicture() - started_;
        // Idle since its final picture: what it used by then, in all and on its main thread.
        cpu_ = ProcessCpu(Pid());
        const std::string main = "/proc/" + std::to_string(Pid()) + "/task/" + std::to_string(Pid());
        mainCpu_ = std::chrono::nanoseconds(std::atoll(ReadFile(main + "/schedstat").c_str()));
    }

    pid_t Pid() const { return process_->Pid(); }
    Clock::duration StartUp() const { return painted_; }
    Clock::duration Mapped() const { return mapped_; }
    Clock::duration StartUpCpu() const { return cpu_; }
    Clock::duration StartUpMainThreadCpu() const { return mainCpu_; }
    std::string ObjectDirectory() const { return runtime_.Path() + "/kernel-semaphores"; }

    // Sends the close request and waits for the process to end.
    Clock::duration Close() {
        Display* x = screen_.X();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window_;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const auto asked = Clock::now();
        XSendEvent(x, window_, False, NoEventMask, &event);
        XFlush(x);
        const int status = process_->WaitForExit(tests::PatienceMs);
        const auto ended = Clock::now();
        if (status != 0)
            Fail("the program did not end normally");
        return ended - asked;
    }

    void Click(int clientX, int clientY, int times) {
        ChildProcess xdotool(ChildProcess::Options({"xdotool", "mousemove", std::to_string(left_ + clientX),
                                                    std::to_string(top_ + clientY), "click", "--repeat",
                                                    std::to_string(times), "--delay", "5", "1"})
                                 .Set("DISPLAY=" + screen_.Name())
                                 .WithoutOutput());
        xdotool.WaitForExit();
    }

private:
    bool FindWindow(const std::set<Window>& before) {
        for (Window w : TopLevels(screen_.X())) {
            XWindowAttributes a{};
            if (before.contains(w) || XGetWindowAttributes(screen_.X(), w, &a) == 0 ||
                a.map_state != IsViewable || a.width < 300)
                continue;
            Window child;
            XTranslateCoordinates(screen_.X(), w, DefaultRootWindow(screen_.X()), 0, 0, &left_, &top_,
                                  &child);
            window_ = w;
            width_ = a.width;
            height_ = a.height;
            return true;
        }
        return false;
    }

    std::vector<unsigned long> Sample() {
        std::vector<unsigned long> pixels;
        for (auto [fx, fy] : {std::pair{0.5, 0.5}, {0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
            XImage* image =
                XGetImage(screen_.X(), DefaultRootWindow(screen_.X()), left_ + static_cast<int>(width_ * fx),
                          top_ + static_cast<int>(height_ * fy), 1, 1, AllPlanes, ZPixmap);
            pixels.push_back(image ? XGetPixel(image, 0, 0) : 0);
            if (image)
                XDestroyImage(image);
        }
        return pixels;
    }

    // The moment from which the window's pixels stay as they end up.
    Clock::time_point WaitForFinalPicture() {
        std::vector<unsigned long> last = Sample();
        Clock::time_point since = Clock::now();
        const auto until = since + tests::Patience;
        while (Clock::now() - since < SettledAfter) {
            if (Clock::now() > until)
                Fail("the window never settled");
            std::this_thread::sleep_for(PollEvery);
            std::vector<unsigned long> now = Sample();
            if (now != last) {
                last = std::move(now);
                since = Clock::now();
            }
        }
        return since;
    }

    VirtualScreen& screen_;
    TemporaryDirectory runtime_{"process-bench"};
    std::unique_ptr<ChildProcess> process_;
    Clock::time_point started_;
    Clock::duration mapped_{};
    Clock::duration painted_{};
    Clock::duration cpu_{};
    Clock::duration mainCpu_{};
    Window window_ = 0;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

// Handles of our own to a copy's chopsticks, to bring about the deadlock.
class Chopsticks {
public:
    explicit Chopsticks(const Copy& copy) : probes_(Open(copy)) {
        for (HANDLE h : probes_->All())
            if (h == nullptr)
                Fail("cannot open the chopsticks");
    }

    // Holds all five while everyone comes to the table, then lays them down: each is taken by the
    // philosopher who has it on his left, who then waits for ever for his right one.
    // A philosopher who takes his left chopstick may find his right one laid down before its other
    // waiter took it, and eat: then everyone eats, and the next round tries again.
    void Deadlock(Copy& copy) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            for (HANDLE h : probes_->All())
                if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0)
                    Fail("a chopstick is not on the table");
            copy.Click(ButtonX, ButtonY, 1);
            WaitFor([&] { return SleepersOnEach(1); }, "everyone at the table");
            for (HANDLE h : probes_->All())
                ReleaseSemaphore(h, 1, nullptr);
            bool formed = false;
            WaitFor(
                [&] {
                    formed = SleepersOnEach(1) && probes_->Counts() == NoneOnTheTable;
                    return formed || (SleepersOnEach(0) && probes_->Counts() == AllOnTheTable);
                },
                "the deadlock or the end of the meals");
            if (formed)
                return;
        }
        Fail("no deadlock in ten rounds");
    }

    bool SleepersOnEach(int sleepers) const {
        const auto all = probes_->All();
        return std::all_of(all.begin(), all.end(),
                           [&](HANDLE h) { return kernel::testing::SleepersOn(h) == sleepers; });
    }

private:
    static std::unique_ptr<ChopstickProbes> Open(const Copy& copy) {
        kernel::testing::SetObjectDirectory(copy.ObjectDirectory());
        return std::make_unique<ChopstickProbes>();
    }

    inline static const std::string NoneOnTheTable = std::string(PhilosopherCount, '0');
    inline static const std::string AllOnTheTable = std::string(PhilosopherCount, '1');

    std::unique_ptr<ChopstickProbes> probes_;
};

struct Figures {
    std::map<std::string, std::vector<double>> samples;
    void Add(const std::string& name, double value) { samples[name].push_back(value); }
    double Median(const std::string& name) {
        std::vector<double> v = samples.at(name);
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
};

void StartUp(VirtualScreen& screen, Figures& f, const std::string& program, const std::string& label,
             const std::string& scale = {}) {
    Copy copy(screen, program, scale);
    f.Add("start-up ms, " + label, Ms(copy.StartUp()));
    f.Add("window shown ms, " + label, Ms(copy.Mapped()));
    f.Add("start-up CPU ms, " + label, Ms(copy.StartUpCpu()));
    f.Add("start-up main-thread CPU ms, " + label, Ms(copy.StartUpMainThreadCpu()));
    f.Add("resident kB at start, " + label, static_cast<double>(StatusField(copy.Pid(), "VmRSS")));
    f.Add("close ms, " + label, Ms(copy.Close()));
}

// The reference's close, timed like the program's: from the request to the process's end.
Clock::duration ReferenceClose() {
    ChildProcess reference(ChildProcess::Options({CLOSE_REFERENCE}).WithInput());
    if (reference.ReadLine() != "ready")
        Fail("the close reference did not start its threads");
    const auto asked = Clock::now();
    reference.WriteLine("");
    const int status = reference.WaitForExit(tests::PatienceMs);
    const auto ended = Clock::now();
    if (status != 0)
        Fail("the close reference did not end normally");
    return ended - asked;
}

const std::string WorkersFigure = "close ms, program deadlocked, 1,005 workers";
const std::string ReferenceFigure = "close ms, reference: wake and join 1,005 blocked threads";

// The deadlock, 200 more presses of the button, and the close with all their workers blocked.
void CloseWithWorkers(VirtualScreen& screen, Figures& f) {
    Copy program(screen, PROGRAM);
    Chopsticks chopsticks(program);
    chopsticks.Deadlock(program);
    const long rss = StatusField(program.Pid(), "VmRSS");
    const long threads = StatusField(program.Pid(), "Threads");
    program.Click(ButtonX, ButtonY, Presses);
    // Every new worker sleeps on his left chopstick, behind the one already waiting for it.
    WaitFor([&] { return chopsticks.SleepersOnEach(1 + Presses); }, "the workers of 200 presses asleep");
    const long workers = StatusField(program.Pid(), "Threads") - threads;
    f.Add("workers started by 200 presses", static_cast<double>(workers));
    f.Add("resident kB per blocked worker",
          static_cast<double>(StatusField(program.Pid(), "VmRSS") - rss) / static_cast<double>(workers));
    f.Add(WorkersFigure, Ms(program.Close()));
}

// The program and its twin, every other run in the other order; the run's pair as it comes.
void RunTwins(VirtualScreen& screen, Figures& f, int run) {
    const auto both = [&](const char* first, const char* firstLabel, const char* second,
                          const char* secondLabel) {
        StartUp(screen, f, first, firstLabel);
        StartUp(screen, f, second, secondLabel);
    };
    if (run % 2 == 0)
        both(PROGRAM, "program idle", PLAIN_WINDOW, "plain Qt twin");
    else
        both(PLAIN_WINDOW, "plain Qt twin", PROGRAM, "program idle");
    const auto last = [&](const std::string& name) { return f.samples.at(name).back(); };
    std::fprintf(stderr,
                 "run %d: program %.1f ms (shown at %.1f; CPU %.0f, main thread %.1f), twin %.1f ms (shown "
                 "at %.1f; CPU "
                 "%.0f, main thread %.1f)\n",
                 run + 1, last("start-up ms, program idle"), last("window shown ms, program idle"),
                 last("start-up CPU ms, program idle"), last("start-up main-thread CPU ms, program idle"),
                 last("start-up ms, plain Qt twin"), last("window shown ms, plain Qt twin"),
                 last("start-up CPU ms, plain Qt twin"), last("start-up main-thread CPU ms, plain Qt twin"));
}

void RunOnce(VirtualScreen& screen, Figures& f, bool startUpOnly, int run) {
    StartUp(screen, f, EMPTY_WINDOW, "empty window");
    // Every other run in the other order, so that neither copy always follows the same one.
    if (run % 2 == 0)
        StartUp(screen, f, PROGRAM, "program idle");
    StartUp(screen, f, PLAIN_WINDOW, "plain Qt twin");
    StartUp(screen, f, PROGRAM_WITHOUT_2X, "program without 2x set");
    if (run % 2 != 0)
        StartUp(screen, f, PROGRAM, "program idle");
    StartUp(screen, f, PROGRAM, "program at scale 2", "2");
    StartUp(screen, f, PROGRAM, "program at scale 1.5", "1.5");
    if (startUpOnly)
        return;
    {
        Copy program(screen, PROGRAM);
        Chopsticks chopsticks(program);
        chopsticks.Deadlock(program);
        const long long before = CpuNs(program.Pid());
        const auto from = Clock::now();
        std::this_thread::sleep_for(DeadlockedFor);
        const double cpu = static_cast<double>(CpuNs(program.Pid()) - before);
        const double wall = static_cast<double>(std::chrono::nanoseconds(Clock::now() - from).count());
        f.Add("CPU % of one core, deadlocked 10 s", 100.0 * cpu / wall);
        f.Add("close ms, program deadlocked", Ms(program.Close()));
    }
    CloseWithWorkers(screen, f);
    f.Add(ReferenceFigure, Ms(ReferenceClose()));
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool startUpOnly = false, twinOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--start-up-only") == 0) {
            startUpOnly = true;
        } else if (std::strcmp(argv[i], "--twin-only") == 0) {
            twinOnly = true;
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--start-up-only | --twin-only]\n", argv[0]);
            return 2;
        }
    }
    try {
        VirtualScreen screen;
        Figures f;
        for (int i = 0; i < runs; ++i) {
            if (twinOnly) {
                RunTwins(screen, f, i);
                continue;
            }
            RunOnce(screen, f, startUpOnly, i);
            std::fprintf(stderr, "run %d of %d done\n", i + 1, runs);
        }
        std::printf("%-58s %12s   (%d runs)\n", "figure", "median", runs);
        for (auto& [name, values] : f.samples)
            std::printf("%-58s %12.3f\n", name.c_str(), f.Median(name));
        auto ratio = [&](const char* label, const char* a, const char* b) {
            std::printf("%-58s %12.2f\n", label, f.Median(a) / f.Median(b));
        };
        std::printf("\n");
        ratio("ratio start-up, program / plain Qt twin", "start-up ms, program idle",
              "start-up ms, plain Qt twin");
        ratio("ratio start-up CPU, program / plain Qt twin", "start-up CPU ms, program idle",
              "start-up CPU ms, plain Qt twin");
        ratio("ratio start-up main-thread CPU, program / plain Qt twin",
              "start-up main-thread CPU ms, program idle", "start-up main-thread CPU ms, plain Qt twin");
        if (twinOnly)
            return 0;
        ratio("ratio start-up, scale 2 / scale 1", "start-up ms, program at scale 2",
              "start-up ms, program idle");
        ratio("ratio start-up CPU, scale 2 / scale 1", "start-up CPU ms, program at scale 2",
              "start-up CPU ms, program idle");
        ratio("ratio start-up main-thread CPU, scale 2 / scale 1",
              "start-up main-thread CPU ms, program at scale 2", "start-up main-thread CPU ms, program idle");
        ratio("ratio start-up, program / empty window", "start-up ms, program idle",
              "start-up ms, empty window");
        ratio("ratio resident at start, program / empty", "resident kB at start, program idle",
              "resident kB at start, empty window");
        ratio("ratio start-up, program / without 2x set", "start-up ms, program idle",
              "start-up ms, program without 2x set");
        ratio("ratio resident at start, program / without 2x", "resident kB at start, program idle",
              "resident kB at start, program without 2x set");
        if (!startUpOnly) {
            ratio("ratio close, deadlocked / idle", "close ms, program deadlocked", "close ms, program idle");
            const double idle = f.Median("close ms, program idle");
            const double reference = f.Median(ReferenceFigure);
            std::printf(
                "%-58s %12.2f   (aim <= %.1f: close with N workers <= idle close + %.1f x reference)\n",
                "ratio close 1,005 beyond idle / reference", (f.Median(WorkersFigure) - idle) / reference,
                ReferenceAim, ReferenceAim);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "process_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
