#pragma once

#include "TableNarration.h"
#include "table/DiningTable.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>

class AccessibleItem;
class AccessibleLabel;
class AccessibleStatus;
class TButton;
class TForm;
class TImage;

// The window's components that the screen reader's objects stand for: the table, each philosopher's
// pictures (bez, lewa, je), each chopstick's picture, and the button that has the focus.
struct TableComponents {
    TImage* table;
    std::array<std::array<TImage*, 3>, PhilosopherCount> philosophers;
    std::array<TImage*, PhilosopherCount> chopsticks;
    TButton* button;
};

// What a screen reader hears of the table: one object for each philosopher and each chopstick, whose
// name and description say what it shows and follow every change of the pictures; the changes told
// aloud in one phrase once they settle; and the state of the whole table as the label of the button,
// read with it when asked where the focus is. Everything runs on the window's thread, after the
// workers' changes.
class AccessibleTable : public QObject {
public:
    AccessibleTable(TForm& form, const TableComponents& components, const BusyFlags& busy);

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

    TableComponents components_;
    const BusyFlags& busy_;
    std::array<AccessibleItem*, PhilosopherCount> philosophers_{};
    std::array<AccessibleItem*, PhilosopherCount> chopsticks_{};
    AccessibleStatus* status_;
    AccessibleLabel* summary_;
    // Meals ordered whose worker has not yet taken the left chopstick.
    std::array<int, PhilosopherCount> waiting_{};
    TableNarration narration_;
    QTimer announceTimer_;
    QElapsedTimer pendingSince_;
};
