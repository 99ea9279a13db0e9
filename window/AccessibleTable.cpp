#include "AccessibleTable.h"

#include "accessibility/AccessibleItem.h"
#include "accessibility/AccessibleLabel.h"
#include "accessibility/AccessibleStatus.h"
#include "vcl/TButton.h"
#include "vcl/TForm.h"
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
// Flat review reads an object's name alone: the name says the state as well.
const QString NameAndState = QStringLiteral("%1 %2");
} // namespace

QString AccessibleTable::PhilosopherName(int philosopher) {
    return QStringLiteral("Filozof %1").arg(philosopher);
}

QString AccessibleTable::ChopstickName(int chopstick) {
    return QStringLiteral("Pałeczka %1").arg(chopstick);
}

AccessibleTable::AccessibleTable(TForm& form, const TableComponents& components, const BusyFlags& busy)
    : components_(components), busy_(busy), status_(new AccessibleStatus(form)),
      summary_(new AccessibleLabel(components.button)) {
    announceTimer_.setSingleShot(true);
    connect(&announceTimer_, &QTimer::timeout, this, [this] { Announce(); });

    components.table->setAccessibleName(TableName);
    components.table->setAccessibleDescription(TableDescription);
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        QList<TImage*> pictures;
        for (TImage* picture : components.philosophers[i]) {
            pictures.append(picture);
            picture->installEventFilter(this);
        }
        philosophers_[i] = new AccessibleItem(pictures);
        DescribePhilosopher(n);

        TImage* chopstick = components.chopsticks[i];
        chopstick->installEventFilter(this);
        chopsticks_[i] = new AccessibleItem({chopstick});
        DescribeChopstick(n);
    }
    summary_->SetText(narration_.Summary());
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
        const auto& pictures = components_.philosophers[i];
        if (std::find(pictures.begin(), pictures.end(), watched) != pictures.end()) {
            if (watched == pictures[Lewa] && event->type() == QEvent::ShowToParent)
                waiting_[i] = std::max(0, waiting_[i] - 1);
            DescribePhilosopher(n);
        }
        if (watched == components_.chopsticks[i])
            DescribeChopstick(n);
    }
    return false;
}

PhilosopherState AccessibleTable::StateOf(int philosopher) const {
    const auto i = static_cast<std::size_t>(philosopher - 1);
    const auto& pictures = components_.philosophers[i];
    if (!pictures[Je]->isHidden())
        return PhilosopherState::Eating;
    if (!pictures[Lewa]->isHidden())
        return PhilosopherState::HoldingLeft;
    // A worker that finds the flag cleared as it starts takes no chopstick: its meal is off.
    if (waiting_[i] > 0 && busy_[i] != 0)
        return PhilosopherState::WaitingForLeft;
    return PhilosopherState::Thinking;
}

// The name first: a reader that records the description change reads the name that goes with it.
void AccessibleTable::DescribePhilosopher(int philosopher) {
    const PhilosopherState state = StateOf(philosopher);
    AccessibleItem* item = philosophers_[static_cast<std::size_t>(philosopher - 1)];
    const QString text = TableNarration::StateText(state);
    item->SetName(NameAndState.arg(PhilosopherName(philosopher), text));
    item->SetDescription(text);
    narration_.Note(philosopher, state);
    AnnounceLater();
}

// A chopstick changes only with a philosopher, whose phrase tells it.
void AccessibleTable::DescribeChopstick(int chopstick) {
    const auto i = static_cast<std::size_t>(chopstick - 1);
    const QString text = components_.chopsticks[i]->isHidden() ? InAHand : OnTheTable;
    chopsticks_[i]->SetName(NameAndState.arg(ChopstickName(chopstick), text));
    chopsticks_[i]->SetDescription(text);
}

void AccessibleTable::AnnounceLater() {
    if (!announceTimer_.isActive())
        pendingSince_.start();
    const auto waited = static_cast<int>(pendingSince_.elapsed());
    announceTimer_.start(std::clamp(LongestWaitMilliseconds - waited, 0, QuietMilliseconds));
}

// The summary changes with the phrase, so that asking where the focus is never tells a state before it
// has been told.
void AccessibleTable::Announce() {
    const QString phrase = narration_.TakePhrase();
    summary_->SetText(narration_.Summary());
    if (!phrase.isEmpty())
        status_->Announce(phrase);
}
