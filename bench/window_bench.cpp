// The window's share of the work, each against its comparison in the same run, on the real window
// (offscreen unless QT_QPA_PLATFORM says otherwise):
// - a picture change asked for by a worker and carried out on the window's thread, round trip, against
//   the same show or hide made by a plain Qt program: the same pictures in QLabels at the same places,
//   a queued setVisible, waited for, with its repaint; once more on windows that are not shown, which
//   tells the change from the painting that follows it;
// - all five at once with meals of no length, round after round, on the window against a table whose
//   pictures do nothing.
// The benchmarks run on a thread of their own; the main thread is the window's thread.
#include "Chopsticks.h"
#include "FakeTable.h"
#include "ImagePicture.h"
#include "ObjectDirectory.h"
#include "Unit1.h"
#include "kernel/Kernel.h"
#include "kernel/Stop.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"
#include "table/Testing.h"
#include "vcl/TApplication.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <time.h>

namespace {

constexpr DWORD DeadlockCheckMs = 1;

// Runs the call on the window's thread and waits for it.
void OnWindowThread(const std::function<void()>& call) {
    QMetaObject::invokeMethod(qApp, call, Qt::BlockingQueuedConnection);
}

// A table window, made and destroyed on the window's thread.
class Window {
public:
    explicit Window(bool shown = true) {
        OnWindowThread([this, shown] {
            form_ = std::make_unique<TForm1>();
            if (shown)
                form_->show();
        });
    }
    ~Window() {
        OnWindowThread([this] { form_.reset(); });
    }
    TForm1& Form() { return *form_; }

private:
    std::unique_ptr<TForm1> form_;
};

// CPU time of the whole process (the window's thread included), which a loaded machine disturbs less
// than the real time: reported per change.
class ProcessCpu {
public:
    ProcessCpu() : start_(Now()) {}
    void Report(benchmark::State& state) const {
        state.counters["process_cpu_us"] =
            benchmark::Counter((Now() - start_) * 1e6 / static_cast<double>(state.iterations()));
    }

private:
    static double Now() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }
    double start_;
};

// A change on a window that is not shown is carried out without painting.
void PictureChange(benchmark::State& state, bool windowShown) {
    Window window(windowShown);
    ImagePicture picture(window.Form().F1lewa);
    bool shown = false;
    const ProcessCpu cpu;
    for (auto _ : state) {
        shown = !shown;
        if (shown)
            picture.Show();
        else
            picture.Hide();
    }
    cpu.Report(state);
    if (shown)
        picture.Hide();
}

// The table window's scene in plain Qt widgets, bottom to top: the same pictures and the button at the
// same places in a window of the same client size.
class PlainWindow {
public:
    PlainWindow(TForm1& form, bool shown) {
        OnWindowThread([&] {
            window_ = std::make_unique<QWidget>();
            window_->resize(form.ClientWidth(), form.ClientHeight());
            for (QObject* child : form.Client()->children()) {
                if (auto* image = qobject_cast<TImage*>(child)) {
                    auto* label = new QLabel(window_.get());
                    label->setPixmap(QPixmap::fromImage(image->Picture()));
                    label->setGeometry(image->geometry());
                    label->setVisible(image->Visible());
                    if (image == form.F1lewa)
                        target_ = label;
                } else if (auto* button = qobject_cast<TButton*>(child)) {
                    auto* plain = new QPushButton(button->Caption(), window_.get());
                    plain->setGeometry(button->geometry());
                }
            }
            if (shown)
                window_->show();
        });
    }
    ~PlainWindow() {
        OnWindowThread([this] { window_.reset(); });
    }
    QWidget* Target() const { return target_; }

private:
    std::unique_ptr<QWidget> window_;
    QWidget* target_ = nullptr;
};

void PlainQtChange(benchmark::State& state, bool windowShown) {
    Window source(false);
    PlainWindow window(source.Form(), windowShown);
    QWidget* target = window.Target();
    bool shown = false;
    const ProcessCpu cpu;
    for (auto _ : state) {
        shown = !shown;
        auto done = std::make_shared<kernel::Signal>();
        QMetaObject::invokeMethod(
            target,
            [target, shown, done] {
                target->setVisible(shown);
                done->Set();
            },
            Qt::QueuedConnection);
        done->Wait();
    }
    cpu.Report(state);
}

// Handles of our own to the five chopsticks, to see the deadlock and to lay a spare chopstick on the
// table so that it runs out.
class Probes {
public:
    // Every chopstick taken and one philosopher asleep on each: everyone holds his left one.
    bool Deadlocked() const {
        for (HANDLE handle : chopsticks_.All())
            if (kernel::testing::SleepersOn(handle) != 1)
                return false;
        return chopsticks_.Counts() == "00000";
    }

    // Each philosopher gets his right one and eats; the chopsticks' maximum of one swallows the spares.
    void BreakDeadlock() {
        for (HANDLE handle : chopsticks_.All())
            ReleaseSemaphore(handle, 1, nullptr);
    }

private:
    ChopstickProbes chopsticks_;
};

// One round: everyone to the table at once with no eating time, until all five have eaten.
void RunRounds(benchmark::State& state, DiningTable& table) {
    Probes probes;
    long deadlocks = 0;
    for (auto _ : state) {
        table.OrderAllAtOnce();
        for (HANDLE worker : DiningTableSeam(table).Workers) {
            while (WaitForSingleObject(worker, DeadlockCheckMs) == WAIT_TIMEOUT) {
                if (probes.Deadlocked()) {
                    probes.BreakDeadlock();
                    ++deadlocks;
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * PhilosopherCount);
    state.counters["deadlocks"] = benchmark::Counter(static_cast<double>(deadlocks));
}

void MealsOnWindow(benchmark::State& state) {
    Window window;
    RunRounds(state, window.Form().Table());
}

void MealsWithNullPictures(benchmark::State& state) {
    FakePictures pictures; // with no board they show nothing; declared first, they outlive the workers
    DiningTable table;
    pictures.SetUp(table);
    RunRounds(state, table);
}

BENCHMARK_CAPTURE(PictureChange, shown, true)->Name("PictureRoundTrip/window")->UseRealTime();
BENCHMARK_CAPTURE(PlainQtChange, shown, true)->Name("PictureRoundTrip/plain_qt")->UseRealTime();
BENCHMARK_CAPTURE(PictureChange, not_shown, false)->Name("PictureRoundTripUnpainted/window")->UseRealTime();
BENCHMARK_CAPTURE(PlainQtChange, not_shown, false)->Name("PictureRoundTripUnpainted/plain_qt")->UseRealTime();
BENCHMARK(MealsOnWindow)->Name("AllAtOnceRound/window")->UseRealTime();
BENCHMARK(MealsWithNullPictures)->Name("AllAtOnceRound/null_pictures")->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ObjectDirectory directory("window-bench");
    TApplication application(argc, argv);
    std::thread runner([] {
        benchmark::RunSpecifiedBenchmarks();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    runner.join();
    benchmark::Shutdown();
    return 0;
}
