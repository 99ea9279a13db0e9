/*
 * Checks InputBox, which opens a modal dialog with a prompt, a single-line field holding a default
 * text, and OK and Cancel buttons, and returns a string after the dialog closes. ModalWatcher runs
 * its lambda once the dialog appears, so each test inspects or edits the dialog there and then
 * ends it. The captured values are checked after InputBox returns. Children are found by object
 * name, so renaming edit, prompt, okButton or cancelButton breaks these lookups.
 */
#include "vcl/InputBox.h"
#include "ModalWatcher.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

const QString Caption = QStringLiteral("Filozof będzie jadł!");
const QString Prompt = QStringLiteral("Wpisz ile sekund potrzebuje na najedzenie się:");
const QString DefaultText = QStringLiteral("5");
constexpr int MaxLength = 255;

QLineEdit* Edit(QWidget* box) {
    return box->findChild<QLineEdit*>(QStringLiteral("edit"));
}
QPushButton* Button(QWidget* box, const char* name) {
    return box->findChild<QPushButton*>(QString::fromLatin1(name));
}

TEST(InputBoxTest, ShowsCaptionPromptAndSelectedDefault) {
    QString caption, prompt, text, selected;
    int maxLength = 0;
    bool modal = false, okDefault = false, centred = false;
    QString okText, cancelText;
    ModalWatcher watcher([&](QWidget* box) {
        caption = box->windowTitle();
        modal = box->isModal();
        prompt = box->findChild<QLabel*>(QStringLiteral("prompt"))->text();
        text = Edit(box)->text();
        selected = Edit(box)->selectedText();
        maxLength = Edit(box)->maxLength();
        okText = Button(box, "okButton")->text();
        okDefault = Button(box, "okButton")->isDefault();
        cancelText = Button(box, "cancelButton")->text();
        // Centring is judged on the frame against the primary screen's centre, allowing up to 2
        // pixels of combined horizontal and vertical offset.
        const QPoint offset =
            box->frameGeometry().center() - QGuiApplication::primaryScreen()->geometry().center();
        centred = offset.manhattanLength() <= 2;
        // Cancelling ends the modal call, so InputBox returns and the captured values can be
        // checked.
        Button(box, "cancelButton")->click();
    });
    InputBox(Caption, Prompt, DefaultText);
    ASSERT_TRUE(watcher.Seen());
    EXPECT_EQ(caption, Caption);
    EXPECT_TRUE(modal);
    EXPECT_EQ(prompt, Prompt);
    EXPECT_EQ(text, DefaultText);
    EXPECT_EQ(selected, DefaultText);
    EXPECT_EQ(maxLength, MaxLength);
    EXPECT_EQ(okText, QStringLiteral("OK"));
    EXPECT_TRUE(okDefault);
    EXPECT_EQ(cancelText, QStringLiteral("Cancel"));
    EXPECT_TRUE(centred);
}

struct Ending {
    const char* name;
    std::function<void(QWidget* box)> end;
    bool yieldsTyped;
};

void PrintTo(const Ending& ending, std::ostream* os) {
    *os << ending.name;
}

class InputBoxEndingTest : public testing::TestWithParam<Ending> {};

// The default "5" starts fully selected, so typing "12" replaces it and an accepted box yields
// exactly "12". Every way of dismissing without accepting yields the default "5", not an empty
// string.
TEST_P(InputBoxEndingTest, YieldsTypedTextOnlyOnOk) {
    const QString typed = QStringLiteral("12");
    ModalWatcher watcher([&](QWidget* box) {
        QTest::keyClicks(Edit(box), typed);
        GetParam().end(box);
    });
    const QString result = InputBox(Caption, Prompt, DefaultText);
    ASSERT_TRUE(watcher.Seen());
    EXPECT_EQ(result, GetParam().yieldsTyped ? typed : DefaultText);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, InputBoxEndingTest,
    testing::Values(
        Ending{"OkClicked", [](QWidget* box) { QTest::mouseClick(Button(box, "okButton"), Qt::LeftButton); },
               true},
        Ending{"ReturnInField", [](QWidget* box) { QTest::keyClick(Edit(box), Qt::Key_Return); }, true},
        Ending{"EnterInField", [](QWidget* box) { QTest::keyClick(Edit(box), Qt::Key_Enter); }, true},
        Ending{"CancelClicked",
               [](QWidget* box) { QTest::mouseClick(Button(box, "cancelButton"), Qt::LeftButton); }, false},
        Ending{"Escape", [](QWidget* box) { QTest::keyClick(Edit(box), Qt::Key_Escape); }, false},
        Ending{"Closed", [](QWidget* box) { box->close(); }, false}),
    [](const testing::TestParamInfo<Ending>& info) { return info.param.name; });

// The box is the open window's transient dialog, so that a Wayland compositor centres it on the window;
// it still shows centred on the screen, as the window does.
TEST(InputBoxTest, IsTheWindowsTransientDialog) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    // Making the window active first gives the box an open window to attach to; its parent and
    // transient parent are compared with it below.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* parent = nullptr;
    QWindow* transientParent = nullptr;
    bool isWindow = false, centred = false;
    ModalWatcher watcher([&](QWidget* box) {
        parent = box->parentWidget();
        isWindow = box->isWindow();
        transientParent = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        const QPoint offset =
            box->frameGeometry().center() - QGuiApplication::primaryScreen()->geometry().center();
        centred = offset.manhattanLength() <= 2;
        Button(box, "okButton")->click();
    });
    EXPECT_EQ(InputBox(Caption, Prompt, DefaultText), DefaultText);
    ASSERT_TRUE(watcher.Seen());
    EXPECT_EQ(parent, &window);
    EXPECT_TRUE(isWindow);
    EXPECT_EQ(transientParent, window.windowHandle());
    EXPECT_TRUE(centred);
    EXPECT_TRUE(window.findChildren<QDialog*>().isEmpty()) << "the box is gone with its answer";
}

TEST(InputBoxTest, OkWithEmptyFieldYieldsEmptyText) {
    ModalWatcher watcher([](QWidget* box) {
        // Delete removes the whole selected default and leaves the field empty, so OK returns an
        // empty QString rather than the default.
        QTest::keyClick(Edit(box), Qt::Key_Delete);
        Button(box, "okButton")->click();
    });
    EXPECT_EQ(InputBox(Caption, Prompt, DefaultText), QString());
    EXPECT_TRUE(watcher.Seen());
}

TEST(InputBoxTest, TakesAtMost255Characters) {
    ModalWatcher watcher([](QWidget* box) {
        // 275 sevens are typed; the 255-character limit drops the last 20, so the result is 255
        // sevens.
        QTest::keyClicks(Edit(box), QString(MaxLength + 20, u'7'));
        Button(box, "okButton")->click();
    });
    EXPECT_EQ(InputBox(Caption, Prompt, DefaultText), QString(MaxLength, u'7'));
    EXPECT_TRUE(watcher.Seen());
}

} // namespace
