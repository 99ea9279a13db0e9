#include "ImagePicture.h"
#include "Meal.h"
#include "ModalWatcher.h"
#include "PictureWait.h"
#include "WindowFixture.h"
#include "kernel/Kernel.h"
#include "kernel/Stop.h"
#include "kernel/Testing.h"
#include "scene/Scene.h"
#include "vcl/TApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

// Qt's hooks for tools: a callback called with every QObject as it is made.
extern Q_DECL_IMPORT quintptr qtHookData[];

namespace {

QPoint At(scene::Point p) {
    return {p.x, p.y};
}
QRect At(const scene::Rect& r) {
    return {r.left, r.top, r.width, r.height};
}

// At the start only the table, the idle philosophers and the chopsticks show.
bool ShownAtStart(std::string_view picture) {
    return !picture.ends_with("lewa") && !picture.ends_with("je");
}

// Records every show and hide of the window's pictures, in the order they happen.
class VisibilityLog : public QObject {
public:
    explicit VisibilityLog(TForm1& form) {
        for (TImage* image : form.Client()->findChildren<TImage*>())
            image->installEventFilter(this);
    }
    QStringList lines;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            lines.append((event->type() == QEvent::Show ? QStringLiteral("show ") : QStringLiteral("hide ")) +
                         watched->objectName());
        return false;
    }
};

class WindowTest : public WindowFixture {
protected:
    bool Shown(const char* name) const { return Image(QString::fromLatin1(name))->Visible(); }

    std::string Counts() const { return probes->Counts(); }

    // Once the pictures say a meal is over, the worker needs the window no more: joining it here is safe.
    bool Idle() const {
        for (int i = 0; i < PhilosopherCount; ++i)
            if ((Inside().Workers[i] &&
                 WaitForSingleObject(Inside().Workers[i], tests::PatienceMs) != WAIT_OBJECT_0) ||
                form->Busy[i] != 0)
                return false;
        return true;
    }

    // Clicks the picture at a point of the client area, as the user's mouse would.
    void ClickAt(QPoint point) {
        QWidget* target = form->Client()->childAt(point);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(form->Client(), point));
    }

    // Answers the input box that the click opens by typing text (replacing the selected default) and
    // pressing the key; returns what the box showed.
    QStringList AnswerMeal(QPoint point, const QString& text, int key) {
        QStringList shown;
        ModalWatcher watcher([&](QWidget* box) {
            shown << box->windowTitle() << box->findChild<QLabel*>(QStringLiteral("prompt"))->text()
                  << box->findChild<QLineEdit*>(QStringLiteral("edit"))->selectedText();
            auto* edit = box->findChild<QLineEdit*>(QStringLiteral("edit"));
            if (!text.isNull()) {
                edit->selectAll();
                edit->del();
                QTest::keyClicks(edit, text);
            }
            QTest::keyClick(edit, static_cast<Qt::Key>(key));
        });
        ClickAt(point);
        EXPECT_TRUE(watcher.Seen());
        return shown;
    }

    static QPoint Centre(const char* name) { return At(scene::Find(name).rect.Centre()); }
    static QPoint Seat(int philosopher) { return At(scene::Seat(philosopher)); }
};

TEST_F(WindowTest, StartsWithTheTableTheIdlePhilosophersTheChopsticksAndTheButton) {
    EXPECT_EQ(form->Caption(), QStringLiteral("5 Chińskich filozofów"));
    EXPECT_EQ(form->pos(), QPoint(239, 39));
    EXPECT_EQ(form->Width(), 716);
    EXPECT_EQ(form->Height(), 681);
    EXPECT_EQ(form->Color(), QColor(Qt::white));

    // Bottom to top: the scene's pictures, then the button.
    const QObjectList stack = form->Client()->children();
    ASSERT_EQ(stack.size(), std::ssize(scene::Pictures) + 1);
    for (std::size_t i = 0; i < scene::Pictures.size(); ++i) {
        const scene::Picture& p = scene::Pictures[i];
        const QString name = QString::fromLatin1(p.name.data(), std::ssize(p.name));
        SCOPED_TRACE(name.toStdString());
        auto* widget = qobject_cast<QWidget*>(stack[static_cast<qsizetype>(i)]);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->objectName(), name);
        EXPECT_EQ(widget->geometry(), At(p.rect));
        EXPECT_EQ(!widget->isHidden(), ShownAtStart(p.name));
    }
    EXPECT_EQ(stack.constLast(), form->Button1);
    EXPECT_EQ(form->Button1->objectName(), QStringLiteral("Button1"));
    EXPECT_EQ(form->Button1->geometry(), At(scene::Button));
    EXPECT_FALSE(form->Button1->isHidden());
    EXPECT_EQ(form->Button1->Caption(), QStringLiteral("Wszyscy naraz"));
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
    EXPECT_EQ(Counts(), "11111");
    for (int i = 0; i < PhilosopherCount; ++i) {
        EXPECT_EQ(form->Busy[i], 0);
        EXPECT_EQ(Inside().EatSeconds[i], 0);
        EXPECT_EQ(Inside().Workers[i], nullptr);
    }
}

TEST_F(WindowTest, ClickReachesTheTopmostShownPicture) {
    struct Case {
        QPoint point;
        const char* reached;
    };
    const Case cases[] = {
        {Seat(1), "F1bez"}, {Seat(2), "F2bez"},       {Seat(3), "F3bez"},       {Seat(4), "F4bez"},
        {Seat(5), "F5bez"}, {Centre("Pal1"), "Pal1"}, {Centre("Pal5"), "Pal5"}, {QPoint(350, 320), "Stol"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(form->Client()->childAt(c.point)->objectName(), QString::fromLatin1(c.reached))
            << c.point.x() << "," << c.point.y();
}

TEST_F(WindowTest, ClickOnAChopstickOrTheTableDoesNothing) {
    for (const char* name : {"Pal1", "Pal2", "Pal3", "Pal4", "Pal5", "Stol"}) {
        ClickAt(name == std::string_view("Stol") ? QPoint(350, 320) : Centre(name));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << name;
    }
    EXPECT_TRUE(Idle());
}

struct Answer {
    const char* name;
    QString typed; // null: keep the default
    int key;
    int seconds;
};

void PrintTo(const Answer& a, std::ostream* os) {
    *os << a.name;
}

class MealAnswer : public WindowTest, public ::testing::WithParamInterface<Answer> {};

// Long meals, so that the philosopher is still at the table when the test looks.
TEST_P(MealAnswer, OrdersTheMealForTheTypedTime) {
    const Answer& a = GetParam();
    const QStringList shown = AnswerMeal(Seat(2), a.typed, a.key);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Filozof będzie jadł!"),
                                  QStringLiteral("Wpisz ile sekund potrzebuje na najedzenie się:"),
                                  QStringLiteral("5")}));
    EXPECT_EQ(Inside().EatSeconds[1], a.seconds);
    EXPECT_EQ(form->Busy[1], 1);
    EXPECT_TRUE(WaitForPictures([&] { return Shown("F2je"); }));
}

INSTANTIATE_TEST_SUITE_P(
    Window, MealAnswer,
    ::testing::Values(Answer{"Escape", QString(), Qt::Key_Escape, 5},
                      Answer{"EscapeAfterTyping", QStringLiteral("77"), Qt::Key_Escape, 5},
                      Answer{"Typed", QStringLiteral("1000"), Qt::Key_Return, 1000},
                      Answer{"Hexadecimal", QStringLiteral("x1E"), Qt::Key_Return, 30},
                      Answer{"LeadingBlanks", QStringLiteral("  12"), Qt::Key_Return, 12}),
    [](const auto& info) { return std::string(info.param.name); });

class InvalidAnswer : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InvalidAnswer, ShowsTheErrorBoxAndLeavesThePhilosopherIdle) {
    const QString typed = QString::fromUtf8(GetParam());
    ErrorBoxCloser closer;
    AnswerMeal(Seat(4), typed, Qt::Key_Return);
    const ErrorBoxShown& box = closer.Shown();
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, QStringLiteral("'") + typed + QStringLiteral("' is not a valid integer value."));
    EXPECT_EQ(box.title, Application->Title());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(form->Busy[3], 0);
    EXPECT_EQ(Inside().EatSeconds[3], 0);
    EXPECT_EQ(Inside().Workers[3], nullptr);
    EXPECT_TRUE(Shown("F4bez"));

    // He can be clicked again.
    VisibilityLog log(*form);
    AnswerMeal(Seat(4), QStringLiteral("0"), Qt::Key_Return);
    ASSERT_TRUE(WaitForPictures([&] { return log.lines.contains(QStringLiteral("hide F4je")); }));
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Counts(), "11111");
}

INSTANTIATE_TEST_SUITE_P(Window, InvalidAnswer, ::testing::Values("5 ", "", "abc", "2147483648", "-$5"));

TEST_F(WindowTest, MealIsPlayedOnTheWindowInOrder) {
    VisibilityLog log(*form);
    AnswerMeal(Seat(2), QStringLiteral("0"), Qt::Key_Return);
    ASSERT_TRUE(WaitForPictures([&] { return log.lines.size() >= 10; }));
    EXPECT_TRUE(Idle());
    QStringList expected;
    for (const std::string& change : MealPictureChanges(2))
        expected << QString::fromStdString(change);
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(Counts(), "11111");
}

// Counts the QObjects made on the table's workers while it lives. A worker that asks Qt which thread it
// runs on makes Qt adopt it: a QThread object made on the worker, and Qt's data for that thread, which
// goes only when the thread's own exit runs, after waiting for the worker has ended.
class WorkersObjects {
public:
    WorkersObjects() : previous_(qtHookData[AddObjectHook]) {
        count.store(0);
        qtHookData[AddObjectHook] = reinterpret_cast<quintptr>(&Added);
    }
    ~WorkersObjects() { qtHookData[AddObjectHook] = previous_; }
    WorkersObjects(const WorkersObjects&) = delete;
    WorkersObjects& operator=(const WorkersObjects&) = delete;

    static int Count() { return count.load(); }

private:
    static constexpr int AddObjectHook = 3;
    // Only the kernel's threads, the workers, have a stop token; Qt's own threads have none.
    static void Added(QObject*) {
        if (kernel::CurrentStopToken().stop_possible())
            count.fetch_add(1);
    }
    static inline std::atomic<int> count{0};
    quintptr previous_;
};

TEST_F(WindowTest, WorkersLeaveNoQtThreadBehind) {
    WorkersObjects workersObjects;
    VisibilityLog log(*form);
    AnswerMeal(Seat(4), QStringLiteral("0"), Qt::Key_Return);
    ASSERT_TRUE(WaitForPictures([&] { return log.lines.size() >= 10; }));
    ASSERT_TRUE(Idle());
    const qsizetype before = log.lines.size();
    form->Button1->click();
    // Either picture may come and go between two looks: the log keeps it.
    ASSERT_TRUE(WaitForPictures([&] {
        const QStringList since = log.lines.mid(before);
        return since.contains(QStringLiteral("show F1lewa")) || since.contains(QStringLiteral("show F1je"));
    }));
    EXPECT_TRUE(form->close());
    EXPECT_EQ(WorkersObjects::Count(), 0);
}

TEST_F(WindowTest, ClickOnAPhilosopherAtTheTableDoesNothing) {
    form->Table().OrderMeal(1, 1000);
    ASSERT_TRUE(WaitForPictures([&] { return Shown("F1je"); }));
    // Philosopher 2 waits for chopstick 1 with his bez picture shown; philosopher 1 shows je.
    form->Table().OrderMeal(2, 0);
    for (int philosopher : {1, 2}) {
        ClickAt(Seat(philosopher));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << philosopher;
    }
    EXPECT_EQ(Inside().EatSeconds[1], 0);
}

class ButtonKey : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(ButtonKey, PressesTheButtonWithTheFocus) {
    ASSERT_EQ(QApplication::focusWidget(), form->Button1);
    QTest::keyClick(form->windowHandle(), static_cast<Qt::Key>(GetParam()));
    for (int i = 0; i < PhilosopherCount; ++i)
        EXPECT_NE(Inside().Workers[i], nullptr) << i;
}

INSTANTIATE_TEST_SUITE_P(Window, ButtonKey, ::testing::Values(Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter));

TEST_F(WindowTest, AllAtOnceWhileOneEatsGivesHimASecondWorker) {
    form->Table().OrderMeal(2, 1000);
    ASSERT_TRUE(WaitForPictures([&] { return Shown("F2je"); }));
    HANDLE first = Inside().Workers[1];
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_NE(Inside().Workers[1], first);
    EXPECT_EQ(Inside().EatSeconds[1], 1000);
    for (int i : {0, 2, 3, 4})
        EXPECT_EQ(Inside().EatSeconds[i], 0);
}

TEST_F(WindowTest, ClosesAtOnceDuringTheDeadlock) {
    ForceDeadlock();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPictures([&] {
        for (const char* name : {"F1lewa", "F2lewa", "F3lewa", "F4lewa", "F5lewa"})
            if (!Shown(name))
                return false;
        for (const char* name :
             {"Pal1", "Pal2", "Pal3", "Pal4", "Pal5", "F1bez", "F2bez", "F3bez", "F4bez", "F5bez"})
            if (Shown(name))
                return false;
        return true;
    }));
    form->Button1->click(); // five more workers queue behind the deadlock
    EXPECT_TRUE(form->close());
    for (int i = 0; i < PhilosopherCount; ++i) {
        EXPECT_EQ(Inside().Workers[i], nullptr);
        EXPECT_EQ(Inside().Chopsticks[i], nullptr);
    }
    form.reset(); // ends the replaced workers too; a hang or a touch of freed pictures fails here
}

TEST_F(WindowTest, ClosesAtOnceDuringAMeal) {
    form->Table().OrderMeal(3, 100000);
    ASSERT_TRUE(WaitForPictures([&] { return Shown("F3je"); }));
    EXPECT_TRUE(form->close());
    EXPECT_EQ(Inside().Workers[2], nullptr);
    // Ended, the worker put nothing back: the chopsticks stay held while handles to them live.
    EXPECT_EQ(Counts(), "10011");
}

class WorkerCannotOpen : public WindowTest, public ::testing::WithParamInterface<int> {};

// The failure is told on the worker's thread; the box opens on the window's, and he can be clicked again.
TEST_P(WorkerCannotOpen, ShowsTheErrorBoxAndLeavesThePhilosopherClickable) {
    const int dropped = GetParam();
    WorkersObjects workersObjects; // telling the failure leaves no Qt thread behind either
    probes.reset();
    CloseHandle(Inside().Chopsticks[dropped - 1]);
    Inside().Chopsticks[dropped - 1] = nullptr;

    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        ErrorBoxCloser closer;
        EXPECT_FALSE(AnswerMeal(Seat(2), QStringLiteral("4"), Qt::Key_Return).isEmpty());
        ASSERT_TRUE(WaitForPictures([&] { return closer.Shown().seen; }));
        const QString chopstick = QString::number(dropped);
        EXPECT_EQ(closer.Shown().text,
                  QStringLiteral("Filozof 2 nie może zacząć posiłku: nie można otworzyć pałeczki ") +
                      chopstick + QStringLiteral(" (semafor \"Paleczka") + chopstick +
                      QStringLiteral("\"): nie istnieje."));
        EXPECT_EQ(closer.Shown().title, Application->Title());
        EXPECT_EQ(closer.Shown().icon, QMessageBox::Critical);
        EXPECT_TRUE(Idle());
        EXPECT_EQ(Inside().EatSeconds[1], 0);
        EXPECT_TRUE(Shown("F2bez"));
    }
    EXPECT_EQ(WorkersObjects::Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Window, WorkerCannotOpen, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Left" : "Right"; });

class WorkerPictureChange : public WindowTest, public ::testing::WithParamInterface<bool> {};

// The change waits for the window's thread; a worker ended meanwhile has its change dropped.
TEST_P(WorkerPictureChange, IsCarriedOutUnlessTheWorkerWasEndedMeanwhile) {
    const bool ended = GetParam();
    ImagePicture picture(form->F1lewa);
    ASSERT_FALSE(Shown("F1lewa"));
    HANDLE worker = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            static_cast<ImagePicture*>(parameter)->Show();
            return 0;
        },
        &picture, 0, nullptr);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(kernel::testing::WaitUntilBlocked(worker, tests::PatienceMs));
    if (ended) {
        TerminateThread(worker, 0);
        ASSERT_EQ(WaitForSingleObject(worker, tests::PatienceMs), WAIT_OBJECT_0);
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Shown("F1lewa"), !ended);
    EXPECT_EQ(WaitForSingleObject(worker, tests::PatienceMs), WAIT_OBJECT_0);
    CloseHandle(worker);
}

INSTANTIATE_TEST_SUITE_P(Window, WorkerPictureChange, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ended" : "Running"; });

} // namespace
