#include "AccessibleTable.h"

#include "Unit1.h"
#include "Unit1Form.h"
#include "vcl/AccessibleItem.h"
#include "vcl/TImage.h"

#include <QEvent>

#include <algorithm>

namespace {
// A phrase waits until the pictures have been still this long, so that the steps of one change (a
// chopstick taken and the next at once) make one phrase; a screen reader cuts a phrase short with the next.
constexpr int QuietMilliseconds = 300;
// Changes that never settle are still told this often.
constexpr int LongestWaitMilliseconds = 1000;

const QString TableName = QStringLiteral("Stół");
const QString TableDescription = QStringLiteral("okrągły stół z pięcioma miskami ryżu");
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
    announceTimer_.setSingleShot(true);
    connect(&announceTimer_, &QTimer::timeout, this, [this] { Announce(); });

    form.Stol->setAccessibleName(TableName);
    form.Stol->setAccessibleDescription(TableDescription);
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        QList<TImage*> pictures;
        for (TImage* TForm1::*field : Unit1Form::PhilosopherImages[i]) {
            pictures.append(form.*field);
            (form.*field)->installEventFilter(this);
        }
        philosophers_[i] = new AccessibleItem(pictures);
        philosophers_[i]->SetName(PhilosopherName(n));
        DescribePhilosopher(n);

        TImage* chopstick = form.*Unit1Form::ChopstickImages[i];
        chopstick->installEventFilter(this);
        chopsticks_[i] = new AccessibleItem({chopstick});
        chopsticks_[i]->SetName(ChopstickName(n));
        DescribeChopstick(n);
    }
}

void AccessibleTable::MealOrdered(int philosopher) {
    ++waiting_[static_cast<std::size_t>(philosopher - 1)];
    DescribePhilosopher(philosopher);
}

bool AccessibleTable::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShowToParent && event->type() != QEvent::HideToParent)
        return false;
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        const auto& pictures = Unit1Form::PhilosopherImages[i];
        if (std::any_of(pictures.begin(), pictures.end(),
                        [&](TImage* TForm1::*field) { return form_.*field == watched; })) {
            if (watched == form_.*pictures[Lewa] && event->type() == QEvent::ShowToParent)
                waiting_[i] = std::max(0, waiting_[i] - 1);
            DescribePhilosopher(n);
        }
        if (watched == form_.*Unit1Form::ChopstickImages[i])
            DescribeChopstick(n);
    }
    return false;
}

PhilosopherState AccessibleTable::StateOf(int philosopher) const {
    const auto i = static_cast<std::size_t>(philosopher - 1);
    const auto& pictures = Unit1Form::PhilosopherImages[i];
    if (!(form_.*pictures[Je])->isHidden())
        return PhilosopherState::Eating;
    if (!(form_.*pictures[Lewa])->isHidden())
        return PhilosopherState::HoldingLeft;
    // A worker that finds the flag cleared as it starts takes no chopstick: its meal is off.
    if (waiting_[i] > 0 && form_.Busy[i] != 0)
        return PhilosopherState::WaitingForLeft;
    return PhilosopherState::Thinking;
}

void AccessibleTable::DescribePhilosopher(int philosopher) {
    const PhilosopherState state = StateOf(philosopher);
    philosophers_[static_cast<std::size_t>(philosopher - 1)]->SetDescription(
        TableNarration::StateText(state));
    narration_.Note(philosopher, state);
    AnnounceLater();
}

// A chopstick changes only with a philosopher, whose phrase tells it.
void AccessibleTable::DescribeChopstick(int chopstick) {
    const auto i = static_cast<std::size_t>(chopstick - 1);
    chopsticks_[i]->SetDescription((form_.*Unit1Form::ChopstickImages[i])->isHidden() ? InAHand : OnTheTable);
}

void AccessibleTable::AnnounceLater() {
    if (!announceTimer_.isActive())
        pendingSince_.start();
    const auto waited = static_cast<int>(pendingSince_.elapsed());
    announceTimer_.start(std::clamp(LongestWaitMilliseconds - waited, 0, QuietMilliseconds));
}

void AccessibleTable::Announce() {
    const QString phrase = narration_.TakePhrase();
    if (!phrase.isEmpty())
        form_.Announce(phrase);
}
