#pragma once

#include "table/DiningTable.h"

#include <QObject>

#include <array>

class TForm1;
class TImage;

// What a screen reader hears of the table: each picture's name, and a description of what it shows
// that follows every change of the pictures and every meal ordered.
class AccessibleTable : public QObject {
public:
    explicit AccessibleTable(TForm1& form);

    // Philosopher numbers are 1 to 5; called on the window's thread once the meal's worker has started.
    void MealOrdered(int philosopher);

    static QString PhilosopherName(int philosopher);
    static QString ChopstickName(int chopstick);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void DescribePhilosopher(int philosopher);
    void DescribeChopstick(int chopstick);

    TForm1& form_;
    std::array<std::array<TImage*, 3>, PhilosopherCount> philosophers_{};
    std::array<TImage*, PhilosopherCount> chopsticks_{};
    // Meals ordered whose worker has not yet taken the left chopstick.
    std::array<int, PhilosopherCount> waiting_{};
};
