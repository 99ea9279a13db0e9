// The window under load and faults: a thousand presses of the button behind a long meal, and threads
// that cannot be started.
#include "ModalWatcher.h"
#include "ObjectDirectory.h"
#include "Patience.h"
#include "PictureWait.h"
#include "StartsAfresh.h"
#include "Unit1.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "scene/Scene.h"
#include "table/Testing.h"
#include "vcl/TApplication.h"

#include <QHash>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int Presses = 1000;

// Answers the modal windows that open, one after the other, with the given actions, as each is shown.
class ModalScript : public QObject {
public:
    explicit ModalScript(std::vector<std::function<void(QWidget*)>> actions) : actions_(std::move(actions)) {
        qApp->installEventFilter(this);
    }
    std::size_t Done() const { return done_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* modal = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Show || !modal || !modal->isModal() || done_ == actions_.size())
            return false;
        ExpectModalWindow(modal);
        // Acted upon from the modal window's own loop, once it runs.
        QTimer::singleShot(0, modal, [this, modal] { actions_[done_++](modal); });
        return false;
    }

private:
    std::vector<std::function<void(QWidget*)>> actions_;
    std::size_t done_ = 0;
};

std::function<void(QWidget*)> Type(const QString& text) {
    return [text](QWidget* box) {
        auto* edit = box->findChild<QLineEdit*>(QStringLiteral("edit"));
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    };
}

std::function<void(QWidget*)> CloseErrorBox(QString& text) {
    return [&text](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        text = box->text();
        QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
    };
}

// Counts how often each picture of the window has been hidden.
class HideCount : public QObject {
public:
    explicit HideCount(TForm1& form) {
        for (TImage* image : form.Client()->findChildren<TImage*>())
            image->installEventFilter(this);
    }
    int operator[](const char* name) const { return counts_.value(QString::fromLatin1(name)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            ++counts_[watched->objectName()];
        return false;
    }

private:
    QHash<QString, int> counts_;
};

const char* const Eating[] = {"F1je", "F2je", "F3je", "F4je", "F5je"};

class WindowLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory.emplace("window-load");
        form = std::make_unique<TForm1>();
        form->show();
    }

    void TearDown() override {
        kernel::testing::RefuseThreadStarts(0);
        form.reset();
        directory.reset();
    }

    bool Shown(const char* name) const {
        return form->Client()->findChild<TImage*>(QString::fromLatin1(name))->Visible();
    }

    void Click(int philosopher) {
        const QPoint seat(scene::Seat(philosopher).x, scene::Seat(philosopher).y);
        QWidget* target = form->Client()->childAt(seat);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(form->Client(), seat));
    }

    // Once his pictures say the meal is over the worker needs the window no more: joining it is safe.
    bool Idle(int philosopher) const {
        const int i = philosopher - 1;
        return (!DiningTableSeam(form->Table()).Workers[i] ||
                WaitForSingleObject(DiningTableSeam(form->Table()).Workers[i], tests::PatienceMs) ==
                    WAIT_OBJECT_0) &&
               form->Busy[i] == 0;
    }

    // A box nobody answers fails the test with its text instead of holding it.
    UnexpectedWindowGuard guard;
    std::optional<ObjectDirectory> directory;
    std::unique_ptr<TForm1> form;
};

TEST_F(WindowLoadTest, ThousandPressesDuringALongMealLeaveTheWindowWorkingAndTheChopsticksWhole) {
    form->Table().OrderMeal(2, 100000);
    ASSERT_TRUE(WaitForPictures([&] { return Shown("F2je"); }, tests::PatienceMs));
    for (int press = 0; press < Presses; ++press)
        QTest::mouseClick(form->Button1, Qt::LeftButton);

    // Still answering: a further press gives everyone a new worker.
    const auto before = DiningTableSeam(form->Table()).Workers;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    for (int i = 0; i < PhilosopherCount; ++i)
        EXPECT_NE(DiningTableSeam(form->Table()).Workers[i], before[i]) << i;
    EXPECT_TRUE(Shown("F2je"));

    EXPECT_TRUE(form->close());
    for (int i = 0; i < PhilosopherCount; ++i) {
        EXPECT_EQ(DiningTableSeam(form->Table()).Workers[i], nullptr);
        EXPECT_EQ(DiningTableSeam(form->Table()).Chopsticks[i], nullptr);
    }
    form.reset(); // ends and joins the workers whose slots later presses took over
    ExpectEveryChopstickStartsAfresh();
}

struct Refusal {
    const char* name;
    int refused;               // thread starts refused
    int philosopher;           // clicked, or 0 for the button
    const char* message;       // what the error box says
    std::vector<int> leftIdle; // philosophers without a worker afterwards
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class RefusedThread : public WindowLoadTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedThread, ErrorBoxSaysSoThePhilosopherStaysIdleAndTheProgramGoesOn) {
    const Refusal& r = GetParam();
    QString shown;
    HideCount hidden(*form);
    kernel::testing::RefuseThreadStarts(r.refused);
    if (r.philosopher != 0) {
        ModalScript script({Type(QStringLiteral("0")), CloseErrorBox(shown)});
        Click(r.philosopher);
        EXPECT_TRUE(WaitForPictures([&] { return script.Done() == 2; }, tests::PatienceMs));
    } else {
        ModalScript script({CloseErrorBox(shown)});
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        EXPECT_TRUE(WaitForPictures([&] { return script.Done() == 1; }, tests::PatienceMs));
    }
    EXPECT_EQ(shown.toStdString(), r.message);
    for (int philosopher : r.leftIdle) {
        EXPECT_EQ(DiningTableSeam(form->Table()).Workers[philosopher - 1], nullptr) << philosopher;
        EXPECT_EQ(form->Busy[philosopher - 1], 0) << philosopher;
    }
    // The others eat for no time.
    for (int philosopher = 1; philosopher <= PhilosopherCount; ++philosopher) {
        if (DiningTableSeam(form->Table()).Workers[philosopher - 1]) {
            EXPECT_TRUE(
                WaitForPictures([&] { return hidden[Eating[philosopher - 1]] > 0; }, tests::PatienceMs))
                << philosopher;
        }
        EXPECT_TRUE(Idle(philosopher)) << philosopher;
    }

    // Each one left idle can be clicked again and eats.
    for (int philosopher : r.leftIdle) {
        ModalScript script({Type(QStringLiteral("0"))});
        Click(philosopher);
        ASSERT_EQ(script.Done(), 1u);
        ASSERT_NE(DiningTableSeam(form->Table()).Workers[philosopher - 1], nullptr);
        EXPECT_TRUE(WaitForPictures([&] { return hidden[Eating[philosopher - 1]] > 0; }, tests::PatienceMs))
            << philosopher;
        EXPECT_TRUE(Idle(philosopher)) << philosopher;
    }
    form.reset();
    ExpectEveryChopstickStartsAfresh();
}

INSTANTIATE_TEST_SUITE_P(
    Window, RefusedThread,
    ::testing::Values(
        Refusal{"Philosopher",
                1,
                3,
                "Nie można rozpocząć posiłku filozofa 3: nie można uruchomić wątku (brak zasobów)",
                {3}},
        Refusal{"ButtonFirstTwo",
                2,
                0,
                "Nie można rozpocząć posiłku filozofów 1, 2: nie można uruchomić wątku.",
                {1, 2}},
        Refusal{"ButtonAll",
                5,
                0,
                "Nie można rozpocząć posiłku filozofów 1, 2, 3, 4, 5: nie można uruchomić wątku.",
                {1, 2, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
