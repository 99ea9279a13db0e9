// The window under load and faults: a thousand presses of the button behind a long meal, and threads
// that cannot be started.
#include "ModalWatcher.h"
#include "ObjectDirectory.h"
#include "StartsAfresh.h"
#include "Unit1.h"
#include "kernel/Kernel.h"
#include "kernel/Testing.h"
#include "vcl/TApplication.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int Patience = 60000;
constexpr int Presses = 1000;

const QPoint Seats[] = {{400, 600}, {650, 380}, {440, 40}, {40, 150}, {40, 480}};

// Answers the modal windows that open, one after the other, with the given actions.
class ModalScript {
public:
    explicit ModalScript(std::vector<std::function<void(QWidget*)>> actions) : m_actions(std::move(actions)) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == m_last || m_done == m_actions.size())
                return;
            m_last = modal;
            m_actions[m_done++](modal);
        });
        m_timer.start();
    }
    std::size_t Done() const { return m_done; }

private:
    QTimer m_timer;
    std::vector<std::function<void(QWidget*)>> m_actions;
    QWidget* m_last = nullptr;
    std::size_t m_done = 0;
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
        const QPoint seat = Seats[philosopher - 1];
        QWidget* target = form->Client()->childAt(seat);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(form->Client(), seat));
    }

    bool Idle(int philosopher) const {
        const int i = philosopher - 1;
        return form->Busy[i] == 0 &&
               (!form->Workers[i] || WaitForSingleObject(form->Workers[i], 0) == WAIT_OBJECT_0);
    }

    std::optional<ObjectDirectory> directory;
    std::unique_ptr<TForm1> form;
};

TEST_F(WindowLoadTest, ThousandPressesDuringALongMealLeaveTheWindowWorkingAndTheChopsticksWhole) {
    form->OrderMeal(2, 100000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown("F2je"); }, Patience));
    for (int press = 0; press < Presses; ++press)
        QTest::mouseClick(form->Button1, Qt::LeftButton);

    // Still answering: a further press gives everyone a new worker.
    const auto before = form->Workers;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    for (int i = 0; i < PhilosopherCount; ++i)
        EXPECT_NE(form->Workers[i], before[i]) << i;
    EXPECT_TRUE(Shown("F2je"));

    EXPECT_TRUE(form->close());
    for (int i = 0; i < PhilosopherCount; ++i) {
        EXPECT_EQ(form->Workers[i], nullptr);
        EXPECT_EQ(form->Chopsticks[i], nullptr);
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
    kernel::testing::RefuseThreadStarts(r.refused);
    if (r.philosopher != 0) {
        ModalScript script({Type(QStringLiteral("0")), CloseErrorBox(shown)});
        Click(r.philosopher);
        EXPECT_TRUE(QTest::qWaitFor([&] { return script.Done() == 2; }, Patience));
    } else {
        ModalScript script({CloseErrorBox(shown)});
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return script.Done() == 1; }, Patience));
    }
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(r.message))) << shown.toStdString();
    for (int philosopher : r.leftIdle) {
        EXPECT_EQ(form->Workers[philosopher - 1], nullptr) << philosopher;
        EXPECT_EQ(form->Busy[philosopher - 1], 0) << philosopher;
    }
    for (int philosopher = 1; philosopher <= PhilosopherCount; ++philosopher)
        EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(philosopher); }, Patience)) << philosopher;

    // Each one left idle can be clicked again and eats.
    for (int philosopher : r.leftIdle) {
        ModalScript script({Type(QStringLiteral("0"))});
        Click(philosopher);
        ASSERT_EQ(script.Done(), 1u);
        ASSERT_NE(form->Workers[philosopher - 1], nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(philosopher); }, Patience)) << philosopher;
    }
    form.reset();
    ExpectEveryChopstickStartsAfresh();
}

INSTANTIATE_TEST_SUITE_P(
    Window, RefusedThread,
    ::testing::Values(
        Refusal{
            "Philosopher", 1, 3, "Cannot start the meal of philosopher 3: no thread could be started", {3}},
        Refusal{"ButtonFirstTwo",
                2,
                0,
                "Cannot start the meal of philosopher 1, 2: no thread could be started",
                {1, 2}},
        Refusal{"ButtonAll",
                5,
                0,
                "Cannot start the meal of philosopher 1, 2, 3, 4, 5: no thread could be started",
                {1, 2, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
