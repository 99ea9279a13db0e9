/*
 * Sends clicks and key presses through a real, shown form and checks which component's OnClick
 * runs. Two gray pictures overlap in one corner, and a button sits on the lower one. Each handler
 * appends its sender to a list, so tests can count the calls and check who sent them.
 * Parameterised suites cover which picture takes a click, which keys press the focused button, and
 * how an exception thrown from a handler is shown before the event loop carries on.
 */
#include "ModalWatcher.h"
#include "vcl/Exception.h"
#include "vcl/TApplication.h"
#include "vcl/TButton.h"
#include "vcl/TForm.h"
#include "vcl/TImage.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The upper picture covers client points 100 to 199 on both axes, so InOverlap (150,150) lies in
// both pictures and InLowerOnly (50,150) only in the lower; the button's rectangle also lies
// inside the lower picture.
constexpr QRect LowerBounds(0, 0, 200, 200);
constexpr QRect UpperBounds(100, 100, 100, 100);
constexpr QRect ButtonBounds(10, 10, 80, 25);
constexpr QPoint InOverlap(150, 150);
constexpr QPoint InLowerOnly(50, 150);

TImage* MakeImage(TForm& form, QRect bounds) {
    auto* image = new TImage(&form);
    image->SetAutoSize(true);
    image->SetBounds(bounds.left(), bounds.top(), bounds.width(), bounds.height());
    QImage picture(bounds.size(), QImage::Format_RGB32);
    picture.fill(Qt::gray);
    image->SetPicture(picture);
    return image;
}

// A window with a picture, a smaller one overlapping it, and a button; clicks go through the window
// so that Qt itself decides which component gets them.
class HandlerTest : public testing::Test {
protected:
    void SetUp() override {
        lower = MakeImage(form, LowerBounds);
        lower->OnClick = [this](TObject* sender) { lowerClicks.append(sender); };
        upper = MakeImage(form, UpperBounds);
        upper->OnClick = [this](TObject* sender) { upperClicks.append(sender); };
        button = new TButton(&form);
        button->SetCaption(QStringLiteral("Wszyscy naraz"));
        button->SetBounds(ButtonBounds.left(), ButtonBounds.top(), ButtonBounds.width(),
                          ButtonBounds.height());
        button->OnClick = [this](TObject* sender) { buttonClicks.append(sender); };
        form.SetClientSize(220, 220);
        form.show();
        // A fatal failure here skips the test body, so no click is sent to a window that never
        // became active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // Points are given relative to the form's client area and mapped to form coordinates for the
    // window handle.
    void Click(QPoint clientPoint) {
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.Client()->mapTo(&form, clientPoint));
    }

    int argc = 0;
    TApplication application{argc, nullptr};
    TForm form;
    TImage* lower = nullptr;
    TImage* upper = nullptr;
    TButton* button = nullptr;
    QList<TObject*> lowerClicks, upperClicks, buttonClicks;
};

struct ClickCase {
    const char* name;
    bool upperVisible;
    bool upperHandled;
    QPoint at;
    int lowerClicks;
    int upperClicks;
};

void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.name;
}

class ClickTest : public HandlerTest, public testing::WithParamInterface<ClickCase> {};

// With both pictures shown, the upper takes the overlap. An upper picture without a handler still
// absorbs the click, so the lower gets nothing. A hidden upper lets the click through to the
// lower. In every case the button keeps the focus it had after SetUp, so clicking a picture does
// not take focus.
TEST_P(ClickTest, ReachesTopmostShownPictureOnly) {
    upper->SetVisible(GetParam().upperVisible);
    if (!GetParam().upperHandled)
        upper->OnClick = nullptr;
    Click(GetParam().at);
    EXPECT_EQ(lowerClicks.size(), GetParam().lowerClicks);
    EXPECT_EQ(upperClicks.size(), GetParam().upperClicks);
    for (TObject* sender : lowerClicks)
        EXPECT_EQ(sender, lower);
    for (TObject* sender : upperClicks)
        EXPECT_EQ(sender, upper);
    EXPECT_EQ(QApplication::focusWidget(), button);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClickTest,
                         testing::Values(ClickCase{"UpperTakesOverlap", true, true, InOverlap, 0, 1},
                                         ClickCase{"UpperWithoutHandlerSwallows", true, false, InOverlap, 0,
                                                   0},
                                         ClickCase{"HiddenUpperLetsThrough", false, true, InOverlap, 1, 0},
                                         ClickCase{"LowerOutsideUpper", true, true, InLowerOnly, 1, 0}),
                         [](const testing::TestParamInfo<ClickCase>& info) { return info.param.name; });

// The button's centre also lies on the lower picture, so an empty lowerClicks shows the button
// alone received the click.
TEST_F(HandlerTest, ButtonLiesAbovePicturesAndTakesItsClicks) {
    Click(ButtonBounds.center());
    EXPECT_EQ(buttonClicks, QList<TObject*>{button});
    EXPECT_TRUE(lowerClicks.isEmpty());
}

// Even a double click runs the handler only once.
TEST_F(HandlerTest, DoubleClickOnPictureIsOneClick) {
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, form.Client()->mapTo(&form, InLowerOnly));
    EXPECT_EQ(lowerClicks.size(), 1);
}

// The press lands on the lower picture but the release lands at (210,210), outside its 200 by 200
// area yet inside the 220 by 220 client, so no click counts.
TEST_F(HandlerTest, ReleaseOutsideThePictureIsNoClick) {
    const QPoint from = form.Client()->mapTo(&form, InLowerOnly);
    const QPoint to = form.Client()->mapTo(&form, QPoint(210, 210));
    QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, from);
    QTest::mouseMove(form.windowHandle(), to);
    QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, to);
    EXPECT_TRUE(lowerClicks.isEmpty());
}

struct Key {
    const char* name;
    Qt::Key key;
};

void PrintTo(const Key& key, std::ostream* os) {
    *os << key.name;
}

class ButtonKeyTest : public HandlerTest, public testing::WithParamInterface<Key> {};

TEST_P(ButtonKeyTest, PressesTheButtonWithTheFocus) {
    ASSERT_EQ(QApplication::focusWidget(), button);
    QTest::keyClick(form.windowHandle(), GetParam().key);
    EXPECT_EQ(buttonClicks, QList<TObject*>{button});
}

INSTANTIATE_TEST_SUITE_P(Keys, ButtonKeyTest,
                         testing::Values(Key{"Space", Qt::Key_Space}, Key{"Return", Qt::Key_Return},
                                         Key{"Enter", Qt::Key_Enter}),
                         [](const testing::TestParamInfo<Key>& info) { return info.param.name; });

struct Place {
    const char* name;
    QPoint at;
};

void PrintTo(const Place& place, std::ostream* os) {
    *os << place.name;
}

class ThrowingHandlerTest : public HandlerTest, public testing::WithParamInterface<Place> {};

// The application must catch the throw, show it under its title with the stop added, and keep
// going. The zero-delay timer shows events still dispatch, and the lower picture's unchanged
// handler shows input still arrives.
TEST_P(ThrowingHandlerTest, IsShownByTheApplicationAndTheLoopGoesOn) {
    application.SetTitle(QStringLiteral("Project1"));
    auto raise = [](TObject*) { throw EConvertError(QStringLiteral("'5 ' is not a valid integer value")); };
    upper->OnClick = raise;
    button->OnClick = raise;

    const ErrorBoxShown shown = CloseNextErrorBox([&] { Click(GetParam().at); });
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.title, QStringLiteral("Project1"));
    EXPECT_EQ(shown.text, QStringLiteral("'5 ' is not a valid integer value."));

    bool timerRan = false;
    QTimer::singleShot(0, &form, [&] { timerRan = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return timerRan; }));
    Click(InLowerOnly);
    EXPECT_EQ(lowerClicks.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Components, ThrowingHandlerTest,
                         testing::Values(Place{"Picture", InOverlap}, Place{"Button", ButtonBounds.center()}),
                         [](const testing::TestParamInfo<Place>& info) { return info.param.name; });

// A thrown int carries no message, so the box shows empty text.
TEST_F(HandlerTest, NonExceptionFromHandlerShowsEmptyMessage) {
    upper->OnClick = [](TObject*) { throw 7; };
    const ErrorBoxShown shown = CloseNextErrorBox([&] { Click(InOverlap); });
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.text, QString());
}

} // namespace
