#pragma once

#include "Chopsticks.h"
#include "ObjectDirectory.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "table/DiningTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr auto Patience = std::chrono::seconds(30);
inline constexpr DWORD PatienceMs = 30000;

// Every picture change of the table in the order the workers make them, with the pictures' visibility.
class Board {
public:
    void Change(const std::string& name, bool show) {
        if (hook)
            hook(name, show);
        std::lock_guard lock(mutex_);
        log_.push_back((show ? "show " : "hide ") + name);
        visible_[name] = show;
        changed_.notify_all();
    }

    template <class Predicate> bool WaitFor(Predicate predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Patience, [&] { return predicate(); });
    }

    // Called with the board locked, from WaitFor's predicate or Locked.
    bool Visible(const std::string& name) const {
        const auto it = visible_.find(name);
        return it == visible_.end() || it->second;
    }
    long Count(const std::string& line) const { return std::count(log_.begin(), log_.end(), line); }

    std::vector<std::string> Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    void Note(const std::string& line) {
        std::lock_guard lock(mutex_);
        log_.push_back(line);
    }

    void ClearLog() {
        std::lock_guard lock(mutex_);
        log_.clear();
    }

    template <class F> auto Locked(F f) {
        std::lock_guard lock(mutex_);
        return f();
    }

    // Runs on the worker's thread before the change is recorded.
    std::function<void(const std::string&, bool)> hook;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> log_;
    std::map<std::string, bool> visible_;
};

class FakePicture : public Picture {
public:
    FakePicture(Board& board, std::string name) : board_(board), name_(std::move(name)) {}
    void Show() override { board_.Change(name_, true); }
    void Hide() override { board_.Change(name_, false); }

private:
    Board& board_;
    std::string name_;
};

inline std::string PhilosopherPicture(int philosopher, PictureRole role) {
    static const char* const suffix[] = {"bez", "lewa", "je"};
    return "F" + std::to_string(philosopher) + suffix[role];
}

inline std::string ChopstickPicture(int chopstick) {
    return "Pal" + std::to_string(chopstick);
}

class TableTest : public ::testing::Test {
protected:
    TableTest() {
        for (int n = 1; n <= PhilosopherCount; ++n) {
            for (PictureRole role : {Bez, Lewa, Je})
                philosophers[n - 1][role] = Make(PhilosopherPicture(n, role));
            chopsticks[n - 1] = Make(ChopstickPicture(n));
        }
    }

    void SetUp() override {
        table = std::make_unique<DiningTable>();
        table->OnWorkerFailure = [this](int philosopher, const std::string& message) {
            std::lock_guard lock(failuresMutex_);
            failures_.push_back(std::to_string(philosopher) + ": " + message);
        };
        table->SetUpTable(philosophers, chopsticks);
        probes_.emplace();
        board.ClearLog();
    }

    void TearDown() override {
        table.reset();
        probes_.reset();
    }

    std::string Counts() const { return probes_->Counts(); }

    HANDLE Probe(int chopstick) const { return (*probes_)[chopstick]; }

    std::vector<std::string> Failures() {
        std::lock_guard lock(failuresMutex_);
        return failures_;
    }

    // Closes every handle of this process to the chopstick, so that opening it by name fails.
    void DropChopstick(int chopstick) {
        probes_.reset();
        CloseHandle(table->Chopsticks[chopstick - 1]);
        table->Chopsticks[chopstick - 1] = nullptr;
    }

    // Starts a worker for the philosopher outside the orders, counted as the orders count theirs.
    HANDLE StartBareWorker(int philosopher) {
        table->Running[philosopher - 1].fetch_add(1);
        DWORD id = 0;
        HANDLE worker =
            CreateThread(nullptr, 0, &PhilosopherWorker, &table->Records[philosopher - 1], 0, &id);
        if (!worker)
            table->Running[philosopher - 1].fetch_sub(1);
        return worker;
    }

    bool WaitForWorker(int philosopher) {
        return WaitForSingleObject(table->Workers[philosopher - 1], PatienceMs) == WAIT_OBJECT_0;
    }

    ObjectDirectory directory{"table-test"};
    Board board;
    std::vector<std::unique_ptr<FakePicture>> pictures;
    std::array<PictureTriple, PhilosopherCount> philosophers{};
    std::array<PictureRef, PhilosopherCount> chopsticks{};
    std::unique_ptr<DiningTable> table;

private:
    PictureRef Make(const std::string& name) {
        pictures.push_back(std::make_unique<FakePicture>(board, name));
        return pictures.back().get();
    }

    std::optional<ChopstickProbes> probes_;
    std::mutex failuresMutex_;
    std::vector<std::string> failures_;
};
