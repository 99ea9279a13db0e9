#include "ModalWatcher.h"
#include "WindowFixture.h"
#include "kernel/Kernel.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const QString Thinking = QStringLiteral("myśli");
const QString WaitingForLeft = QStringLiteral("czeka na lewą pałeczkę");
const QString HoldingLeft = QStringLiteral("trzyma lewą pałeczkę i czeka na prawą");
const QString Eating = QStringLiteral("je");
const QString OnTheTable = QStringLiteral("leży na stole");
const QString InAHand = QStringLiteral("w ręku filozofa");

// The descriptions announced to assistive technology, picture by picture, in the order announced.
struct Announcement {
    QString picture, description;
    bool operator==(const Announcement&) const = default;
};
std::vector<Announcement> announced;

void RecordAnnouncement(QAccessibleEvent* event) {
    if (event->type() != QAccessible::DescriptionChanged || !event->object())
        return;
    announced.push_back(
        {event->object()->objectName(), event->accessibleInterface()->text(QAccessible::Description)});
}

std::vector<std::string> AnnouncedFor(const QString& picture) {
    std::vector<std::string> texts;
    for (const Announcement& a : announced)
        if (a.picture == picture)
            texts.push_back(a.description.toStdString());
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
    explicit InputBoxAnswerer(QString text)
        : m_watcher([text](QWidget* box) {
              auto* edit = box->findChild<QLineEdit*>(QStringLiteral("edit"));
              edit->setText(text);
              QTest::keyClick(edit, Qt::Key_Return);
          }) {}

    bool Answered() const { return m_watcher.Seen(); }

private:
    ModalWatcher m_watcher;
};

class AccessibilityTest : public WindowFixture {
protected:
    static void SetUpTestSuite() {
        // Events reach assistive technology only while the platform's bridge says that one listens.
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        ASSERT_NE(platform, nullptr);
        platform->setActive(true);
        QAccessible::installUpdateHandler(&RecordAnnouncement);
    }
    static void TearDownTestSuite() { QAccessible::installUpdateHandler(nullptr); }

    void SetUp() override {
        WindowFixture::SetUp();
        announced.clear();
    }

    QAccessibleInterface* Accessible(const QString& name) const {
        return QAccessible::queryAccessibleInterface(Image(name));
    }
    QString Description(const QString& name) const {
        return Accessible(name)->text(QAccessible::Description);
    }
    bool Press(const QString& name) const {
        QAccessibleActionInterface* actions = Accessible(name)->actionInterface();
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return false;
        actions->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }
    void Take(int chopstick) const { ASSERT_EQ(WaitForSingleObject((*probes)[chopstick], 0), WAIT_OBJECT_0); }
    void PutBack(int chopstick) const { ASSERT_TRUE(ReleaseSemaphore((*probes)[chopstick], 1, nullptr)); }
    bool WaitForDescription(const QString& name, const QString& text) const {
        return QTest::qWaitFor([&] { return Description(name) == text; }, tests::PatienceMs);
    }
};

struct Expected {
    const char* picture;
    QString name, description;
    bool pressable;
};

TEST_F(AccessibilityTest, NamesEveryPictureAndDescribesWhatItShowsAtStart) {
    const Expected cases[] = {
        {"Stol", QStringLiteral("Stół"), QStringLiteral("okrągły stół z pięcioma miskami ryżu"), false},
        {"F1bez", QStringLiteral("Filozof 1"), Thinking, true},
        {"F1lewa", QStringLiteral("Filozof 1"), Thinking, false},
        {"F1je", QStringLiteral("Filozof 1"), Thinking, false},
        {"F2bez", QStringLiteral("Filozof 2"), Thinking, true},
        {"F3lewa", QStringLiteral("Filozof 3"), Thinking, false},
        {"F4je", QStringLiteral("Filozof 4"), Thinking, false},
        {"F5bez", QStringLiteral("Filozof 5"), Thinking, true},
        {"Pal1", QStringLiteral("Pałeczka 1"), OnTheTable, false},
        {"Pal3", QStringLiteral("Pałeczka 3"), OnTheTable, false},
        {"Pal5", QStringLiteral("Pałeczka 5"), OnTheTable, false},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.picture);
        QAccessibleInterface* picture = Accessible(QString::fromLatin1(e.picture));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->role(), QAccessible::Graphic);
        EXPECT_EQ(picture->text(QAccessible::Name), e.name);
        EXPECT_EQ(picture->text(QAccessible::Description), e.description);
        EXPECT_FALSE(picture->state().focusable);
        const QStringList actions =
            picture->actionInterface() ? picture->actionInterface()->actionNames() : QStringList();
        EXPECT_EQ(actions.contains(QAccessibleActionInterface::pressAction()), e.pressable);
    }
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
}

// The test holds the philosopher's two chopsticks and lets go of them one at a time.
TEST_F(AccessibilityTest, AnnouncesEveryStepOfAMeal) {
    Take(1);
    Take(2);
    InputBoxAnswerer answerer(QStringLiteral("0"));
    ASSERT_TRUE(Press(QStringLiteral("F2bez")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.Answered(); }, tests::PatienceMs));
    ASSERT_TRUE(WaitForDescription(QStringLiteral("F2bez"), WaitingForLeft));
    EXPECT_EQ(Inside().EatSeconds[1], 0);

    PutBack(1);
    ASSERT_TRUE(WaitForDescription(QStringLiteral("F2lewa"), HoldingLeft));
    EXPECT_EQ(Description(QStringLiteral("Pal1")), InAHand);
    EXPECT_EQ(Description(QStringLiteral("Pal2")), OnTheTable);

    PutBack(2);
    ASSERT_TRUE(WaitForDescription(QStringLiteral("F2bez"), Thinking));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Busy[1] == 0; }, tests::PatienceMs));

    EXPECT_EQ(AnnouncedFor(QStringLiteral("F2bez")), Texts({WaitingForLeft, HoldingLeft, Eating, Thinking}));
    EXPECT_EQ(AnnouncedFor(QStringLiteral("F2je")), Texts({WaitingForLeft, HoldingLeft, Eating, Thinking}));
    EXPECT_EQ(AnnouncedFor(QStringLiteral("Pal1")), Texts({InAHand, OnTheTable}));
    EXPECT_EQ(AnnouncedFor(QStringLiteral("Pal2")), Texts({InAHand, OnTheTable}));
    EXPECT_TRUE(AnnouncedFor(QStringLiteral("F1bez")).empty());
    EXPECT_TRUE(AnnouncedFor(QStringLiteral("Pal3")).empty());
}

TEST_F(AccessibilityTest, DescribesTheDeadlock) {
    form->Button1->click();
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const QString lewa = QStringLiteral("F%1lewa").arg(n);
        ASSERT_TRUE(WaitForDescription(lewa, HoldingLeft)) << n;
        EXPECT_EQ(Description(QStringLiteral("F%1bez").arg(n)), HoldingLeft);
        EXPECT_EQ(Description(QStringLiteral("Pal%1").arg(n)), InAHand);
    }
}

struct PressCase {
    const char* name;
    const char* picture;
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
    if (c.busy) {
        Take(5);
        InputBoxAnswerer first(QStringLiteral("7"));
        ASSERT_TRUE(Press(QStringLiteral("F1bez")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.Answered(); }, tests::PatienceMs));
        ASSERT_TRUE(WaitForDescription(QStringLiteral("F1bez"), WaitingForLeft));
    }
    InputBoxAnswerer answerer(QStringLiteral("9"));
    const bool pressed = Press(QString::fromLatin1(c.picture));
    if (c.asks) {
        ASSERT_TRUE(pressed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerer.Answered(); }, tests::PatienceMs));
        EXPECT_EQ(Inside().EatSeconds[0], 9);
        EXPECT_EQ(form->Busy[0], 1);
    } else {
        // Posted events run in order: once a later one has run, the press has done all it does.
        bool later = false;
        QMetaObject::invokeMethod(
            qApp, [&] { later = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, tests::PatienceMs));
        EXPECT_FALSE(answerer.Answered());
        EXPECT_EQ(Inside().EatSeconds[0], c.busy ? 7 : 0);
    }
    if (c.busy)
        PutBack(5);
}

INSTANTIATE_TEST_SUITE_P(Window, PressAction,
                         ::testing::Values(PressCase{"IdlePhilosopher", "F1bez", false, true},
                                           PressCase{"WaitingPhilosopher", "F1bez", true, false},
                                           PressCase{"Chopstick", "Pal5", false, false},
                                           PressCase{"Table", "Stol", false, false},
                                           PressCase{"HiddenPicture", "F1je", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
