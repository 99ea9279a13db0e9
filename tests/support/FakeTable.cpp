/*
 * Board records picture changes under its mutex and wakes waiters, FakePicture passes its Show and
 * Hide to a board, and FakePictures owns the twenty fakes while the table gets plain pointers.
 */
#include "FakeTable.h"

void Board::Change(const std::string& name, bool show) {
    // The hook runs before the lock is taken, so it may call Log or Note itself.
    if (hook)
        hook(name, show);
    std::lock_guard lock(mutex_);
    log_.push_back((show ? "show " : "hide ") + name);
    visible_[name] = show;
    // Wakes every WaitFor to recheck its predicate.
    changed_.notify_all();
}

std::vector<std::string> Board::Log() {
    std::lock_guard lock(mutex_);
    return log_;
}

void Board::Note(const std::string& line) {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
}

void Board::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void FakePicture::Show() {
    if (board_)
        board_->Change(name_, true);
}

void FakePicture::Hide() {
    if (board_)
        board_->Change(name_, false);
}

FakePictures::FakePictures(Board* board) {
    // pictures_ owns each fake; the arrays hold raw pointers valid while this object lives.
    const auto make = [&](const std::string& name) {
        pictures_.push_back(std::make_unique<FakePicture>(board, name));
        return pictures_.back().get();
    };
    for (int n = 1; n <= PhilosopherCount; ++n) {
        // Three pictures per philosopher plus one chopstick: 5 × 4 = 20.
        for (PictureRole role : {Bez, Lewa, Je})
            philosophers[n - 1][role] = make(PhilosopherPicture(n, role));
        chopsticks[n - 1] = make(ChopstickPicture(n));
    }
}
