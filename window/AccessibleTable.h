#pragma once

#include "TableNarration.h"
#include "table/DiningTable.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>

class AccessibleItem;
class TForm1;

// What a screen reader hears of the table: one object for each philosopher and each chopstick, with a
// description of what it shows that follows every change of the pictures, and the changes told aloud in
// one phrase once they settle. Everything runs on the window's thread, after the workers' changes.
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
    PhilosopherState StateOf(int philosopher) const;
    void DescribePhilosopher(int philosopher);
    void DescribeChopstick(int chopstick);
    void AnnounceLater();
    void Announce();

    TForm1& form_;
    std::array<AccessibleItem*, PhilosopherCount> philosophers_{};
    std::array<AccessibleItem*, PhilosopherCount> chopsticks_{};
    // Meals ordered whose worker has not yet taken the left chopstick.
    std::array<int, PhilosopherCount> waiting_{};
    TableNarration narration_;
    QTimer announceTimer_;
    QElapsedTimer pendingSince_;
};
