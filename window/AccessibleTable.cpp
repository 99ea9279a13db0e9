#include "AccessibleTable.h"

#include "Unit1.h"
#include "vcl/TImage.h"

#include <QEvent>

#include <algorithm>

namespace {
// Qt announces a description whenever it is set; the screen reader should hear only changes.
void Describe(TImage* picture, const QString& description) {
    if (picture->accessibleDescription() != description)
        picture->setAccessibleDescription(description);
}

const QString TableName = QStringLiteral("Stół");
const QString TableDescription = QStringLiteral("okrągły stół z pięcioma miskami ryżu");
const QString Thinking = QStringLiteral("myśli");
const QString WaitingForLeft = QStringLiteral("czeka na lewą pałeczkę");
const QString HoldingLeft = QStringLiteral("trzyma lewą pałeczkę i czeka na prawą");
const QString Eating = QStringLiteral("je");
const QString OnTheTable = QStringLiteral("leży na stole");
const QString InAHand = QStringLiteral("w ręku filozofa");
} // namespace

QString AccessibleTable::PhilosopherName(int philosopher) {
    return QStringLiteral("Filozof %1").arg(philosopher);
}

QString AccessibleTable::ChopstickName(int chopstick) {
    return QStringLiteral("Pałeczka %1").arg(chopstick);
}

AccessibleTable::AccessibleTable(TForm1& form) : form_(form) {
    philosophers_ = {{{form.F1bez, form.F1lewa, form.F1je},
                      {form.F2bez, form.F2lewa, form.F2je},
                      {form.F3bez, form.F3lewa, form.F3je},
                      {form.F4bez, form.F4lewa, form.F4je},
                      {form.F5bez, form.F5lewa, form.F5je}}};
    chopsticks_ = {form.Pal1, form.Pal2, form.Pal3, form.Pal4, form.Pal5};

    form.Stol->setAccessibleName(TableName);
    form.Stol->setAccessibleDescription(TableDescription);
    for (int n = 1; n <= PhilosopherCount; ++n) {
        for (TImage* picture : philosophers_[n - 1]) {
            picture->setAccessibleName(PhilosopherName(n));
            picture->installEventFilter(this);
        }
        DescribePhilosopher(n);
        chopsticks_[n - 1]->setAccessibleName(ChopstickName(n));
        chopsticks_[n - 1]->installEventFilter(this);
        DescribeChopstick(n);
    }
}

void AccessibleTable::MealOrdered(int philosopher) {
    ++waiting_[philosopher - 1];
    DescribePhilosopher(philosopher);
}

bool AccessibleTable::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShowToParent && event->type() != QEvent::HideToParent)
        return false;
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const auto& pictures = philosophers_[n - 1];
        if (std::find(pictures.begin(), pictures.end(), watched) != pictures.end()) {
            if (watched == pictures[Lewa] && event->type() == QEvent::ShowToParent)
                waiting_[n - 1] = std::max(0, waiting_[n - 1] - 1);
            DescribePhilosopher(n);
        }
        if (watched == chopsticks_[n - 1])
            DescribeChopstick(n);
    }
    return false;
}

void AccessibleTable::DescribePhilosopher(int philosopher) {
    const auto& pictures = philosophers_[philosopher - 1];
    QString state = Thinking;
    if (!pictures[Je]->isHidden())
        state = Eating;
    else if (!pictures[Lewa]->isHidden())
        state = HoldingLeft;
    // A worker that finds the flag cleared as it starts takes no chopstick: its meal is off.
    else if (waiting_[philosopher - 1] > 0 && form_.Busy[philosopher - 1] != 0)
        state = WaitingForLeft;
    for (TImage* picture : pictures)
        Describe(picture, state);
}

void AccessibleTable::DescribeChopstick(int chopstick) {
    TImage* picture = chopsticks_[chopstick - 1];
    Describe(picture, picture->isHidden() ? InAHand : OnTheTable);
}
