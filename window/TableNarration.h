#pragma once

#include "scene/Scene.h"

#include <QString>

#include <array>

enum class PhilosopherState { Thinking, WaitingForLeft, HoldingLeft, Eating };

// What a screen reader is told of the table: all the changes noted since the last phrase, in one
// phrase that names each philosopher whose state is not the one last told, or the deadlock once all
// five hold their left chopstick. A meal that began and ended in between is told as eaten.
class TableNarration {
public:
    // Philosopher numbers are 1 to 5.
    void Note(int philosopher, PhilosopherState state);
    // Empty when nothing differs from what was last told.
    QString TakePhrase();
    // The state of the whole table as noted last, in words of its own, which no phrase repeats.
    QString Summary() const;

    static QString StateText(PhilosopherState state);

private:
    std::array<PhilosopherState, PhilosopherCount> told_{};
    std::array<PhilosopherState, PhilosopherCount> now_{};
    std::array<bool, PhilosopherCount> ate_{};
};
