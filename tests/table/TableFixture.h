#pragma once

#include "Chopsticks.h"
#include "FakeTable.h"
#include "ObjectDirectory.h"
#include "kernel/Kernel.h"
#include "kernel/Stop.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"
#include "table/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        table = std::make_unique<DiningTable>();
        table->OnWorkerFailure = [this](int philosopher, const std::string& message) {
            std::lock_guard lock(failuresMutex_);
            failures_.push_back(std::to_string(philosopher) + ": " + message);
        };
        pictures.SetUp(*table);
        probes_.emplace();
        board.ClearLog();
    }

    void TearDown() override {
        // A failed test may leave workers held: ending them wakes them wherever they wait.
        for (HANDLE worker : bareWorkers_)
            TerminateThread(worker, 0);
        for (HANDLE worker : bareWorkers_) {
            WaitForSingleObject(worker, INFINITE);
            CloseHandle(worker);
        }
        if (abandoned_)
            static_cast<void>(table.release()); // a thread of the test still ends it
        table.reset();
        probes_.reset();
    }

    DiningTableSeam Inside() const { return DiningTableSeam(*table); }

    std::string Counts() const { return probes_->Counts(); }

    HANDLE Probe(int chopstick) const { return (*probes_)[chopstick]; }

    std::vector<std::string> Failures() {
        std::lock_guard lock(failuresMutex_);
        return failures_;
    }

    // Closes every handle of this process to the chopstick, so that opening it by name fails.
    void DropChopstick(int chopstick) {
        probes_.reset();
        CloseHandle(Inside().Chopsticks[chopstick - 1]);
        Inside().Chopsticks[chopstick - 1] = nullptr;
    }

    // Starts a worker for the philosopher outside the orders, counted as the orders count theirs. The
    // fixture ends it and closes its handle.
    HANDLE StartBareWorker(int philosopher) {
        Inside().Running[philosopher - 1].fetch_add(1);
        DWORD id = 0;
        HANDLE worker =
            CreateThread(nullptr, 0, &PhilosopherWorker, &Inside().Records[philosopher - 1], 0, &id);
        if (worker)
            bareWorkers_.push_back(worker);
        else
            Inside().Running[philosopher - 1].fetch_sub(1);
        return worker;
    }

    // Holds each worker that makes a picture change `at` accepts, before the change is recorded, until
    // OpenGate. The worker waits in the kernel, so ending it wakes it as well.
    void HoldWorkersAt(std::function<bool(const std::string& name, bool show)> at) {
        board.hook = [this, at = std::move(at)](const std::string& name, bool show) {
            if (at(name, show))
                gate_.Wait();
        };
    }
    void OpenGate() { gate_.Set(); }

    // Runs f on a thread of its own and tells whether it finished within the patience, so that a hang
    // fails the test instead of stalling it. A table that f has not finished with is left to f.
    template <class F> bool FinishesInTime(F f) {
        auto finished = std::make_shared<std::promise<void>>();
        auto done = finished->get_future();
        std::thread([f = std::move(f), finished]() mutable {
            f();
            finished->set_value();
        }).detach();
        abandoned_ = done.wait_for(tests::Patience) != std::future_status::ready;
        return !abandoned_;
    }

    bool WaitForWorker(int philosopher) {
        return WaitForSingleObject(Inside().Workers[philosopher - 1], tests::PatienceMs) == WAIT_OBJECT_0;
    }

    ObjectDirectory directory{"table-test"};
    Board board;
    FakePictures pictures{&board};
    std::unique_ptr<DiningTable> table;

private:
    kernel::Signal gate_;
    std::vector<HANDLE> bareWorkers_;
    bool abandoned_ = false;
    std::optional<ChopstickProbes> probes_;
    std::mutex failuresMutex_;
    std::vector<std::string> failures_;
};
