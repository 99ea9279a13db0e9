/*
 * Checks what the philosophers' window tells a screen reader. The suite installs the program's
 * accessibility once and listens to Qt accessibility updates through RecordEvent. RecordEvent
 * keeps the phrases of shown notifications and every description change in the shared sent record,
 * which is cleared before each test. Tests find objects by the name prefix a screen reader sees
 * and press them through the accessible action interface. They pace the philosophers by holding
 * and releasing chopsticks through the semaphores in probes, so each step of a meal can be stopped
 * and observed. Input boxes a press opens are answered from inside their own modal loop.
 */
#include "accessibility/Accessibility.h"
#include "ModalWatcher.h"
#include "Patience.h"
#include "ScreenReader.h"
#include "WindowFixture.h"
#include "accessibility/AccessibleStatus.h"
#include "kernel/Kernel.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// State texts expected as descriptions and as name endings, followed by the two phrases told for
// the whole table.
const QString Thinking = QStringLiteral("myśli");
const QString WaitingForLeft = QStringLiteral("czeka na lewą pałeczkę");
const QString HoldingLeft = QStringLiteral("trzyma lewą pałeczkę i czeka na prawą");
const QString Eating = QStringLiteral("je");
const QString OnTheTable = QStringLiteral("leży na stole");
const QString InAHand = QStringLiteral("w ręku filozofa");
const QString AllWaitingForLeft = QStringLiteral("Wszyscy filozofowie czekają na lewą pałeczkę");
const QString Deadlock = QStringLiteral(
    "Wszyscy filozofowie trzymają lewą pałeczkę i w nieskończoność czekają na prawą: zakleszczenie");

// What the program sends to assistive technology: the phrases of the notifications shown, and each
// description change with the name of the object it belongs to, in the order sent.
struct Sent {
    std::vector<std::string> phrases;
    std::vector<std::pair<std::string, std::string>> descriptions;
} sent;

// Events without an interface are skipped. Only notification objects being shown count as phrases.
// Each description change is stored with the object's name so it can later be filtered by that
// name's prefix.
void RecordEvent(QAccessibleEvent* event) {
    QAccessibleInterface* object = event->accessibleInterface();
    if (!object)
        return;
    if (event->type() == QAccessible::ObjectShow && object->role() == QAccessible::Notification)
        sent.phrases.push_back(object->text(QAccessible::Name).toStdString());
    if (event->type() == QAccessible::DescriptionChanged)
        sent.descriptions.emplace_back(object->text(QAccessible::Name).toStdString(),
                                       object->text(QAccessible::Description).toStdString());
}

// A philosopher's or chopstick's name says its state after its own name ("Filozof 2 je").
bool Names(const QString& objectName, const QString& name) {
    // A bare prefix would let "Filozof 1" match "Filozof 10". Requiring a space after the name, or
    // an exact match, avoids that.
    return objectName == name || objectName.startsWith(name + u' ');
}

// The descriptions sent for one object, in the order they were sent.
std::vector<std::string> DescriptionsSentFor(const QString& name) {
    std::vector<std::string> texts;
    for (const auto& [object, description] : sent.descriptions)
        if (Names(QString::fromStdString(object), name))
            texts.push_back(description);
    return texts;
}

std::vector<std::string> Texts(std::initializer_list<QString> texts) {
    std::vector<std::string> result;
    for (const QString& text : texts)
        result.push_back(text.toStdString());
    return result;
}

// Answers the next input box with a text, from inside the box's own event loop.
class InputBoxAnswerer {
public:
    // The text is copied into the callback. The callback finds the box's line edit by its object
    // name "edit", fills it and presses Return to accept.
    explicit InputBoxAnswerer(QString text)
        : watcher_([text](QWidget* box) {
              auto* edit = box->findChild<QLineEdit*>(QStringLiteral("edit"));
              edit->setText(text);
              QTest::keyClick(edit, Qt::Key_Return);
          }) {}

    bool Answered() const { return watcher_.Seen(); }

private:
    ModalWatcher watcher_;
};

class AccessibilityTest : public WindowFixture {
protected:
    static void SetUpTestSuite() {
        InstallAccessibility();
        // The listener is installed once per suite, and the suite fails at once if it cannot be.
        ASSERT_TRUE(tests::ListenAsAScreenReader(&RecordEvent));
    }
    // Removing the handler stops later suites from writing into sent.
    static void TearDownTestSuite() { QAccessible::installUpdateHandler(nullptr); }

    void SetUp() override {
        WindowFixture::SetUp();
        // Clearing sent after the base SetUp discards anything recorded while the window was being
        // built.
        sent = {};
    }

    QAccessibleInterface* Client() const { return QAccessible::queryAccessibleInterface(form->Client()); }
    // The object a screen reader finds under this name among the window's.
    QAccessibleInterface* Accessible(const QString& name) const {
        QAccessibleInterface* client = Client();
        for (int i = 0; i < client->childCount(); ++i) {
            if (Names(client->child(i)->text(QAccessible::Name), name))
                return client->child(i);
        }
        return nullptr;
    }
    QString Description(const QString& name) const {
        return Accessible(name)->text(QAccessible::Description);
    }
    bool Press(const QString& name) const {
        // False when the object offers no press action, so a test can tell pressable objects from
        // the rest.
        QAccessibleActionInterface* actions = Accessible(name)->actionInterface();
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return false;
        actions->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }
    // Takes with a zero timeout: the chopstick must be free right now, otherwise the assertion
    // fails instead of waiting.
    void Take(int chopstick) const { ASSERT_EQ(WaitForSingleObject((*probes)[chopstick], 0), WAIT_OBJECT_0); }
    void PutBack(int chopstick) const { ASSERT_TRUE(ReleaseSemaphore((*probes)[chopstick], 1, nullptr)); }
    // What a screen reader reads with the button when asked where the focus is.
    QString Summary() const {
        // The button's label relation points at the hidden summary object; with no label the
        // summary is empty.
        const auto labels = Accessible(QStringLiteral("Wszyscy naraz"))->relations(QAccessible::Label);
        return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
    }
    bool WaitForDescription(const QString& name, const QString& text) const {
        // State changes arrive asynchronously, so this polls for up to tests::PatienceMs.
        return QTest::qWaitFor([&] { return Description(name) == text; }, tests::PatienceMs);
    }
    static bool WaitForPhrase(const QString& phrase) {
        // Only the latest phrase is compared, so each expected phrase must be awaited before the
        // next one can replace it.
        return QTest::qWaitFor(
            [&] { return !sent.phrases.empty() && sent.phrases.back() == phrase.toStdString(); },
            tests::PatienceMs);
    }
};

// What one object in the window must show a screen reader.
struct Expected {
    QString name;
    QAccessible::Role role;
    QString description;
    bool pressable;
};

// One object for each philosopher and each chopstick, around the table, in place of their pictures.
TEST_F(AccessibilityTest, ShowsOneObjectForEachPhilosopherAndChopstick) {
    // Expected order: the table, then philosopher n and chopstick n alternating for n from 1 to
    // PhilosopherCount, then the button. With five philosophers that is 12 objects. The hidden
    // summary and status bar follow at indices 12 and 13, giving 14 children.
    std::vector<Expected> expected{{QStringLiteral("Stół"), QAccessible::Graphic,
                                    QStringLiteral("okrągły stół z pięcioma miskami ryżu"), false}};
    for (int n = 1; n <= PhilosopherCount; ++n) {
        expected.push_back(
            {QStringLiteral("Filozof %1 %2").arg(n).arg(Thinking), QAccessible::Graphic, Thinking, true});
        expected.push_back({QStringLiteral("Pałeczka %1 %2").arg(n).arg(OnTheTable), QAccessible::Graphic,
                            OnTheTable, false});
    }
    expected.push_back({QStringLiteral("Wszyscy naraz"), QAccessible::Button, QString(), true});

    QAccessibleInterface* client = Client();
    ASSERT_EQ(client->childCount(), static_cast<int>(expected.size()) + 2);
    for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
        const Expected& e = expected[static_cast<std::size_t>(i)];
        SCOPED_TRACE(e.name.toStdString());
        QAccessibleInterface* object = client->child(i);
        EXPECT_EQ(object->text(QAccessible::Name), e.name);
        EXPECT_EQ(object->role(), e.role);
        EXPECT_EQ(object->text(QAccessible::Description), e.description);
        EXPECT_EQ(client->indexOfChild(object), i);
        EXPECT_FALSE(object->state().invisible);
        // Each drawn object must lie within the client's rectangle and be visible.
        EXPECT_TRUE(client->rect().contains(object->rect()));
        const QStringList actions =
            object->actionInterface() ? object->actionInterface()->actionNames() : QStringList();
        EXPECT_EQ(actions.contains(QAccessibleActionInterface::pressAction()), e.pressable);
    }
    // What the button is read with, drawn nowhere: the state of the whole table.
    QAccessibleInterface* summary = client->child(static_cast<int>(expected.size()));
    EXPECT_EQ(summary->text(QAccessible::Name), QStringLiteral("Stan stołu: wszyscy myślą"));
    EXPECT_TRUE(summary->state().invisible);
    EXPECT_EQ(summary->parent()->object(), form->Client());
    const auto labels = Accessible(QStringLiteral("Wszyscy naraz"))->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first, summary);
    // Nothing is drawn for what the screen reader is told of its own accord.
    QAccessibleInterface* status = client->child(static_cast<int>(expected.size()) + 1);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    EXPECT_TRUE(status->state().invisible);
    // The status bar holds PhrasesKept hidden notification slots, the objects whose showing
    // RecordEvent counts as phrases.
    ASSERT_EQ(status->childCount(), AccessibleStatus::PhrasesKept);
    for (int i = 0; i < status->childCount(); ++i) {
        EXPECT_EQ(status->child(i)->role(), QAccessible::Notification);
        EXPECT_TRUE(status->child(i)->state().invisible);
        EXPECT_EQ(status->child(i)->parent()->role(), QAccessible::StatusBar);
    }
    // Focus starts on the button, so the summary is the first thing read.
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
}

// The test holds the philosopher's two chopsticks and lets go of them one at a time; each step is told
// once, in one phrase, and the chopsticks only through him.
TEST_F(AccessibilityTest, TellsEveryStepOfAMealOnce) {
    // Holding chopsticks 1 and 2 makes philosopher 2 stop at each step. He waits for his left one
    // (1), then holds it and waits for his right one (2).
    Take(1);
    Take(2);
    // A press asks for the meal length; 1 keeps the meal short.
    InputBoxAnswerer answerer(QStringLiteral("1"));
    ASSERT_TRUE(Press(QStringLiteral("Filozof 2")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.Answered(); }, tests::PatienceMs));
    ASSERT_TRUE(WaitForPhrase(QStringLiteral("Filozof 2 czeka na lewą pałeczkę")));

    PutBack(1);
    ASSERT_TRUE(WaitForPhrase(QStringLiteral("Filozof 2 trzyma lewą pałeczkę i czeka na prawą")));
    EXPECT_EQ(Description(QStringLiteral("Pałeczka 1")), InAHand);
    // Chopstick 2 still reads as on the table because the test, not a philosopher, holds it.
    EXPECT_EQ(Description(QStringLiteral("Pałeczka 2")), OnTheTable);

    EXPECT_EQ(Summary(), QStringLiteral("Stan stołu: Filozof 1 myśli, Filozof 2 trzyma lewą pałeczkę i czeka "
                                        "na prawą, Filozof 3 myśli, Filozof 4 myśli, Filozof 5 myśli"));
    EXPECT_EQ(Accessible(QStringLiteral("Filozof 2"))->text(QAccessible::Name),
              QStringLiteral("Filozof 2 trzyma lewą pałeczkę i czeka na prawą"));
    EXPECT_EQ(Accessible(QStringLiteral("Pałeczka 1"))->text(QAccessible::Name),
              QStringLiteral("Pałeczka 1 w ręku filozofa"));

    PutBack(2);
    ASSERT_TRUE(WaitForPhrase(QStringLiteral("Filozof 2 je")));
    ASSERT_TRUE(WaitForPhrase(QStringLiteral("Filozof 2 myśli")));
    EXPECT_EQ(Summary(), QStringLiteral("Stan stołu: wszyscy myślą"));
    // Busy is indexed from zero, so [1] is philosopher 2. Waiting for it to clear makes sure no
    // step is still to come before everything sent is compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Busy[1] == 0; }, tests::PatienceMs));

    EXPECT_EQ(sent.phrases, (std::vector<std::string>{"Filozof 2 czeka na lewą pałeczkę",
                                                      "Filozof 2 trzyma lewą pałeczkę i czeka na prawą",
                                                      "Filozof 2 je", "Filozof 2 myśli"}));
    // The chopsticks are told only through their descriptions; every phrase is about the
    // philosopher.
    EXPECT_EQ(DescriptionsSentFor(QStringLiteral("Filozof 2")),
              Texts({WaitingForLeft, HoldingLeft, Eating, Thinking}));
    EXPECT_EQ(DescriptionsSentFor(QStringLiteral("Pałeczka 1")), Texts({InAHand, OnTheTable}));
    EXPECT_EQ(DescriptionsSentFor(QStringLiteral("Pałeczka 2")), Texts({InAHand, OnTheTable}));
    EXPECT_TRUE(DescriptionsSentFor(QStringLiteral("Filozof 1")).empty());
    EXPECT_TRUE(DescriptionsSentFor(QStringLiteral("Pałeczka 3")).empty());
}

// Twenty picture changes make one phrase: a phrase waits until the pictures are still.
TEST_F(AccessibilityTest, TellsTheDeadlockInOnePhrase) {
    // HasFatalFailure catches a failed assertion inside ForceDeadlock, which by itself would only
    // end that helper, not this test.
    ForceDeadlock();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPhrase(Deadlock));
    EXPECT_EQ(Summary(),
              QStringLiteral("Stan stołu: zakleszczenie, każdy trzyma lewą pałeczkę i czeka na prawą"));
    for (int n = 1; n <= PhilosopherCount; ++n) {
        EXPECT_EQ(Description(QStringLiteral("Filozof %1").arg(n)), HoldingLeft) << n;
        EXPECT_EQ(Description(QStringLiteral("Pałeczka %1").arg(n)), InAHand) << n;
    }
    // While the test held the chopsticks, the five waiting for their left ones may have been told first.
    ASSERT_LE(sent.phrases.size(), 2u);
    if (sent.phrases.size() == 2) {
        EXPECT_EQ(sent.phrases.front(), AllWaitingForLeft.toStdString());
    }
    // However many pictures changed, the deadlock phrase is sent exactly once.
    EXPECT_EQ(std::count(sent.phrases.begin(), sent.phrases.end(), Deadlock.toStdString()), 1);
}

// object is the accessible name pressed; asks says whether an input box must appear.
struct PressCase {
    const char* name;
    const char* object;
    bool busy; // the philosopher already has a meal and waits for his left chopstick
    bool asks;
};

void PrintTo(const PressCase& c, std::ostream* os) {
    *os << c.name;
}

class PressAction : public AccessibilityTest, public ::testing::WithParamInterface<PressCase> {};

// Pressing does what a click does: it asks an idle philosopher how long he eats, and nothing else.
TEST_P(PressAction, DoesWhatAClickDoes) {
    const PressCase& c = GetParam();
    // Philosopher 1's left chopstick is 5. With it held by the test and a 7-second meal answered,
    // he stops waiting for it.
    if (c.busy) {
        Take(5);
        InputBoxAnswerer first(QStringLiteral("7"));
        ASSERT_TRUE(Press(QStringLiteral("Filozof 1")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.Answered(); }, tests::PatienceMs));
        ASSERT_TRUE(WaitForDescription(QStringLiteral("Filozof 1"), WaitingForLeft));
    }
    InputBoxAnswerer answerer(QStringLiteral("9"));
    const bool pressed = Press(QString::fromUtf8(c.object));
    if (c.asks) {
        ASSERT_TRUE(pressed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.Answered(); }, tests::PatienceMs));
        // EatSeconds and Busy are indexed from zero, so [0] is philosopher 1.
        EXPECT_EQ(Inside().EatSeconds[0], 9);
        EXPECT_EQ(form->Busy[0], 1);
    } else {
        // Posted events run in order: once a later one has run, the press has done all it does.
        bool later = false;
        QMetaObject::invokeMethod(
            qApp, [&] { later = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, tests::PatienceMs));
        EXPECT_FALSE(answerer.Answered());
        // A refused press leaves the meal length as it was: 7 from the earlier answer, else 0.
        EXPECT_EQ(Inside().EatSeconds[0], c.busy ? 7 : 0);
    }
    // Gives chopstick 5 back so philosopher 1 can finish his meal.
    if (c.busy)
        PutBack(5);
}

INSTANTIATE_TEST_SUITE_P(Window, PressAction,
                         ::testing::Values(PressCase{"IdlePhilosopher", "Filozof 1", false, true},
                                           PressCase{"WaitingPhilosopher", "Filozof 1", true, false},
                                           PressCase{"Chopstick", "Pałeczka 5", false, false},
                                           PressCase{"Table", "Stół", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
