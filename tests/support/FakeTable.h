#pragma once

#include "Meal.h"
#include "Patience.h"
#include "table/DiningTable.h"
#include "table/Picture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Every picture change of the table in the order the workers make them, with the pictures' visibility.
class Board {
public:
    void Change(const std::string& name, bool show);

    template <class Predicate> bool WaitFor(Predicate predicate) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, tests::Patience, [&] { return predicate(); });
    }

    // Called with the board locked, from WaitFor's predicate or Locked. A picture not changed yet
    // counts as shown.
    bool Visible(const std::string& name) const {
        const auto it = visible_.find(name);
        return it == visible_.end() || it->second;
    }
    long Count(const std::string& line) const { return std::count(log_.begin(), log_.end(), line); }

    std::vector<std::string> Log();
    void Note(const std::string& line);
    void ClearLog();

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

// A picture that tells the board of every change, or nobody when it has no board.
class FakePicture : public Picture {
public:
    FakePicture(Board* board, std::string name) : board_(board), name_(std::move(name)) {}
    void Show() override;
    void Hide() override;

private:
    Board* board_;
    std::string name_;
};

// The table's twenty pictures as fakes, named as the window names them, ready for SetUpTable.
class FakePictures {
public:
    explicit FakePictures(Board* board = nullptr);
    FakePictures(const FakePictures&) = delete;
    FakePictures& operator=(const FakePictures&) = delete;

    void SetUp(DiningTable& table) { table.SetUpTable(philosophers, chopsticks); }

    std::array<PictureTriple, PhilosopherCount> philosophers{};
    std::array<PictureRef, PhilosopherCount> chopsticks{};

private:
    std::vector<std::unique_ptr<FakePicture>> pictures_;
};
