/*
 * Checks how error messages are shown: ErrorBoxText appends a full stop depending on the last
 * character, ShowErrorBox opens the box with a title, and TApplication::ShowException sends an
 * exception's message through the same box. CloseNextErrorBox runs an action, captures the first
 * error box that opens and closes it, so each test checks what was seen after the modal call
 * returns.
 */
#include "vcl/ErrorBox.h"
#include "ModalWatcher.h"
#include "vcl/Exception.h"
#include "vcl/TApplication.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

struct FullStopCase {
    const char16_t* message;
    const char16_t* shown;
};

// Printing the UTF-16 message as UTF-8 lets gtest name a failing case by its input text.
void PrintTo(const FullStopCase& c, std::ostream* os) {
    *os << '"' << QString::fromUtf16(c.message).toStdString() << '"';
}

class FullStopTest : public testing::TestWithParam<FullStopCase> {};

TEST_P(FullStopTest, AddedOnlyAfterCharacterSortingAfterDot) {
    EXPECT_EQ(ErrorBoxText(QString::fromUtf16(GetParam().message)), QString::fromUtf16(GetParam().shown));
}

// Taken together, the cases expect a stop only when the last character sorts after '.': "a/",
// "a?", "0" and "się" gain one, while "a-", "a!", "a ", "'", "(5)", "a\n", "Done." and "" stay
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Messages, FullStopTest,
    testing::Values(FullStopCase{u"'5 ' is not a valid integer value", u"'5 ' is not a valid integer value."},
                    FullStopCase{u"", u""}, FullStopCase{u"Done.", u"Done."}, FullStopCase{u"a-", u"a-"},
                    FullStopCase{u"a/", u"a/."}, FullStopCase{u"a!", u"a!"}, FullStopCase{u"a?", u"a?."},
                    FullStopCase{u"a ", u"a "}, FullStopCase{u"'", u"'"}, FullStopCase{u"(5)", u"(5)"},
                    FullStopCase{u"0", u"0."}, FullStopCase{u"się", u"się."}, FullStopCase{u"a\n", u"a\n"}));

TEST(ErrorBoxTest, ShowsMessageWithFullStopTitleErrorIconAndOk) {
    const ErrorBoxShown shown = CloseNextErrorBox([] {
        ShowErrorBox(QStringLiteral("Project1"), QStringLiteral("'<b>' is not a valid integer value"));
    });
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.title, QStringLiteral("Project1"));
    // The <b> stays as literal text because the box uses plain-text format, checked next.
    EXPECT_EQ(shown.text, QStringLiteral("'<b>' is not a valid integer value."));
    EXPECT_EQ(shown.format, Qt::PlainText);
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.buttons, QStringList{QStringLiteral("OK")});
}

TEST(ErrorBoxTest, EscapeClosesIt) {
    ModalWatcher watcher([](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
    ShowErrorBox(QStringLiteral("Project1"), QStringLiteral("x"));
    EXPECT_TRUE(watcher.Seen());
}

TEST(ErrorBoxTest, ApplicationShowsExceptionUnderItsTitle) {
    int argc = 0;
    TApplication application(argc, nullptr);
    application.SetTitle(QStringLiteral("Project1"));
    const ErrorBoxShown shown = CloseNextErrorBox(
        [&] { application.ShowException(EConvertError(QStringLiteral("'' is not a valid integer value"))); });
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.title, QStringLiteral("Project1"));
    EXPECT_EQ(shown.text, QStringLiteral("'' is not a valid integer value."));
}

} // namespace
