/*
 * Exercises TApplication: the title it derives from a program file path, its registration as the
 * global Application, Guard showing an error box for whatever escapes the steps it wraps, and
 * CreateForm making the first form the main form. It also covers how the close actions of forms
 * affect Run and Terminated. ApplicationTest gives each test a fresh application built from an
 * empty argument list. CloseNextErrorBox catches and closes the error boxes and reports whether
 * one appeared, with its title and text.
 */
#include "vcl/TApplication.h"
#include "ModalWatcher.h"
#include "vcl/Exception.h"
#include "vcl/TForm.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct TitleCase {
    const char16_t* filePath;
    const char16_t* title;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << QString::fromUtf16(c.filePath).toStdString();
}

class TitleTest : public testing::TestWithParam<TitleCase> {};

// The expected title keeps the first letter of the file name as it is, lowers the rest and drops
// everything from the first dot. So /tmp/.hidden gives an empty title, while a dot in a directory
// name such as my.dir is ignored.
TEST_P(TitleTest, IsFileNameBeforeFirstDotWithRestLowered) {
    EXPECT_EQ(TApplication::TitleFromFilePath(QString::fromUtf16(GetParam().filePath)),
              QString::fromUtf16(GetParam().title));
}

INSTANTIATE_TEST_SUITE_P(FilePaths, TitleTest,
                         testing::Values(TitleCase{u"/usr/bin/PROJECT1.exe", u"Project1"},
                                         TitleCase{u"/opt/app/Project1", u"Project1"},
                                         TitleCase{u"project1", u"project1"},
                                         TitleCase{u"/home/u/my.dir/FiloZOFowie.tar.gz", u"Filozofowie"},
                                         TitleCase{u"/tmp/.hidden", u""}, TitleCase{u"/tmp/A", u"A"},
                                         TitleCase{u"/tmp/ŻÓŁW.bin", u"Żółw"},
                                         TitleCase{u"/tmp/Ab-CD_e", u"Ab-cd_e"}));

class ApplicationTest : public testing::Test {
protected:
    int argc = 0;
    // argc is declared first because members are built in declaration order and application is
    // built from it.
    TApplication application{argc, nullptr};
};

TEST(ApplicationLifetimeTest, IsTheGlobalApplicationWhileItLives) {
    {
        int argc = 0;
        TApplication application(argc, nullptr);
        EXPECT_EQ(Application, &application);
    }
    // Once the application is destroyed, the global pointer must be null again.
    EXPECT_EQ(Application, nullptr);
}

TEST_F(ApplicationTest, TitleComesFromTheProgramFile) {
    EXPECT_EQ(application.Title(), TApplication::TitleFromFilePath(QCoreApplication::applicationFilePath()));
    // The test binary's own file name is vcl_tests, so this pins the title derived at run time.
    EXPECT_EQ(application.Title(), QStringLiteral("vcl_tests"));
}

// One kind of thrown value, with the text the error box is expected to show for it.
struct Thrower {
    const char* name;
    std::function<void()> raise;
    const char16_t* shown;
};

void PrintTo(const Thrower& thrower, std::ostream* os) {
    *os << thrower.name;
}

class GuardTest : public ApplicationTest, public testing::WithParamInterface<Thrower> {};

TEST_P(GuardTest, ShowsWhateverEscapesTheEntrySteps) {
    bool after = false;
    const ErrorBoxShown shown = CloseNextErrorBox([&] {
        application.Guard([&] {
            GetParam().raise();
            after = true;
        });
    });
    // after staying false shows that Guard stops the wrapped steps at the throw. Messages are
    // shown with a final period added, and a thrown value that is no exception shows empty text.
    ASSERT_TRUE(shown.seen);
    EXPECT_FALSE(after);
    EXPECT_EQ(shown.title, QStringLiteral("vcl_tests"));
    EXPECT_EQ(shown.text, QString::fromUtf16(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Throwers, GuardTest,
    testing::Values(Thrower{"OwnException", [] { throw Exception(QStringLiteral("Nie można")); },
                            u"Nie można."},
                    Thrower{"ConvertError",
                            [] { throw EConvertError(QStringLiteral("'x' is not a valid integer value")); },
                            u"'x' is not a valid integer value."},
                    Thrower{"StandardException", [] { throw std::runtime_error("zły stan"); }, u"zły stan."},
                    Thrower{"NotAnException", [] { throw 42; }, u""}),
    [](const testing::TestParamInfo<Thrower>& info) { return info.param.name; });

// Counts OnClose calls and records the sender and the action offered, then replaces that action
// with actionToSet. Tests can thus both see the default and choose the outcome.
class RecordingForm : public TForm {
public:
    RecordingForm() {
        OnClose = [this](TObject* sender, TCloseAction& action) {
            ++closes;
            closedBy = sender;
            actionSeen = action;
            action = actionToSet;
        };
    }
    int closes = 0;
    TObject* closedBy = nullptr;
    TCloseAction actionSeen = caNone;
    TCloseAction actionToSet = caHide;
};

class ThrowingForm : public TForm {
public:
    // Throws from its constructor, so CreateForm never gets an object to hand back.
    ThrowingForm() { throw Exception(QStringLiteral("no window")); }
};

TEST_F(ApplicationTest, FirstFormCreatedIsTheMainForm) {
    RecordingForm* first = nullptr;
    RecordingForm* second = nullptr;
    application.CreateForm(first);
    application.CreateForm(second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(application.MainForm(), first);
}

// Guard catches the constructor's exception, so Run is never reached, the out pointer stays null
// and no main form is recorded.
TEST_F(ApplicationTest, FormThatFailsToBuildIsShownAndRunIsSkipped) {
    ThrowingForm* form = nullptr;
    bool ran = false;
    const ErrorBoxShown shown = CloseNextErrorBox([&] {
        application.Guard([&] {
            application.Initialize();
            application.CreateForm(form);
            application.Run();
            ran = true;
        });
    });
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.text, QStringLiteral("no window."));
    EXPECT_EQ(form, nullptr);
    EXPECT_FALSE(ran);
    EXPECT_EQ(application.MainForm(), nullptr);
}

TEST_F(ApplicationTest, RunShowsMainFormAndReturnsWhenItCloses) {
    RecordingForm* form = nullptr;
    application.CreateForm(form);
    bool wasVisible = false;
    // The timer fires inside Run's event loop. It waits for the window to be exposed, then closes
    // it, and that close is what makes Run return.
    QTimer::singleShot(0, form, [&] {
        wasVisible = QTest::qWaitForWindowExposed(form);
        form->close();
    });
    application.Run();
    EXPECT_TRUE(wasVisible);
    EXPECT_EQ(form->closes, 1);
    EXPECT_EQ(form->closedBy, form);
    // The main form is offered caHide, and handing caHide back still ends the application and
    // hides the window.
    EXPECT_EQ(form->actionSeen, caHide);
    EXPECT_TRUE(application.Terminated());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(ApplicationTest, CloseActionNoneKeepsMainFormOpen) {
    RecordingForm* form = nullptr;
    application.CreateForm(form);
    // caNone vetoes the close, so close() returns false and the application keeps running.
    form->actionToSet = caNone;
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(application.Terminated());
}

TEST_F(ApplicationTest, OtherFormWithCloseActionFreeIsDestroyed) {
    RecordingForm* main = nullptr;
    RecordingForm* other = nullptr;
    application.CreateForm(main);
    application.CreateForm(other);
    // caFree on a form that is not the main form destroys it without terminating. The QPointer
    // turns null once the form is gone, and the test waits for that.
    other->actionToSet = caFree;
    other->show();
    QPointer<RecordingForm> watched(other);
    other->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }));
    EXPECT_FALSE(application.Terminated());
}

TEST_F(ApplicationTest, CloseHandlerThatThrowsIsShownAndWindowStays) {
    RecordingForm* form = nullptr;
    application.CreateForm(form);
    // A throwing handler is reported in an error box, and the window is not closed.
    form->OnClose = [](TObject*, TCloseAction&) { throw Exception(QStringLiteral("still busy")); };
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    bool closed = true;
    const ErrorBoxShown shown = CloseNextErrorBox([&] { closed = form->close(); });
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.text, QStringLiteral("still busy."));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(application.Terminated());
}

} // namespace
