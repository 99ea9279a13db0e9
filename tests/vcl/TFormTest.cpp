/*
 * Tests TForm geometry and layout together with TImage and TButton components. It covers outer
 * bounds versus client area, colour and font reaching the client widget, scroll bars in the form's
 * scroll area, stacking of pictures and buttons, and focus order. Components are built with the
 * form as owner and end up as children of form.Client(). Screenshots grabbed from the client check
 * what is really painted, not just widget geometry.
 */
#include "vcl/TForm.h"
#include "vcl/TButton.h"
#include "vcl/TImage.h"

#include <QApplication>
#include <QFontInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// An opaque bitmap of one colour: Format_RGB32 has no alpha channel.
QImage Filled(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Auto-size is switched on before the bitmap is set, so the image takes the bitmap's size, which
// here equals the requested bounds.
TImage* MakeImage(TForm& form, QRect bounds, QColor color) {
    auto* image = new TImage(&form);
    image->SetAutoSize(true);
    image->SetBounds(bounds.left(), bounds.top(), bounds.width(), bounds.height());
    image->SetPicture(Filled(bounds.size(), color));
    return image;
}

TEST(TFormTest, OuterBoundsLeaveTheClassicFrameAroundTheClientArea) {
    TForm form;
    form.SetBounds(239, 39, 716, 681);
    EXPECT_EQ(form.Left(), 239);
    EXPECT_EQ(form.Top(), 39);
    EXPECT_EQ(form.Width(), 716);
    EXPECT_EQ(form.Height(), 681);
    // Outer 716 by 681 leaves a 700 by 645 client area: the frame takes 16 pixels of width and 36
    // of height.
    EXPECT_EQ(form.ClientWidth(), 700);
    EXPECT_EQ(form.ClientHeight(), 645);
}

TEST(TFormTest, ColourAndFontReachTheComponents) {
    TForm form;
    form.SetColor(Qt::white);
    // The negative size -11 is expected to come out as an 11-pixel font on the button, as the last
    // check shows.
    form.SetFont(QStringLiteral("MS Sans Serif"), -11);
    auto* button = new TButton(&form);
    EXPECT_EQ(form.Color(), QColor(Qt::white));
    EXPECT_EQ(form.Client()->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(button->parentWidget(), form.Client());
    EXPECT_EQ(QFontInfo(button->font()).pixelSize(), 11);
}

class ScrollTest : public testing::Test {
protected:
    void SetUp() override {
        form.SetColor(Qt::white);
        // The picture fills exactly the 700 by 645 client area that the bounds below produce, so
        // nothing needs scrolling at first.
        table = MakeImage(form, QRect(0, 0, 700, 645), Qt::darkYellow);
        form.SetBounds(239, 39, 716, 681);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    // Either bar showing counts as scrolling.
    bool Scrolls() const {
        return form.ScrollArea()->horizontalScrollBar()->isVisible() ||
               form.ScrollArea()->verticalScrollBar()->isVisible();
    }

    TForm form;
    TImage* table = nullptr;
};

TEST_F(ScrollTest, NoScrollBarsWhileTheComponentsFit) {
    EXPECT_FALSE(Scrolls());
}

TEST_F(ScrollTest, ScrollBarsAppearWhenTheClientAreaIsSmaller) {
    // A 400 by 300 client area is too small in both directions, so both bars must appear. The
    // picture keeps its place and size instead of being squeezed.
    form.SetClientSize(400, 300);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return form.ScrollArea()->horizontalScrollBar()->isVisible() &&
               form.ScrollArea()->verticalScrollBar()->isVisible();
    }));
    EXPECT_EQ(table->pos(), QPoint(0, 0));
    EXPECT_EQ(table->size(), QSize(700, 645));
}

TEST_F(ScrollTest, HiddenComponentsDoNotNeedRoom) {
    form.SetClientSize(400, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Scrolls(); }));
    table->SetVisible(false);
    // The scroll range follows only visible components, so hiding the one picture removes both
    // bars.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Scrolls(); }));
}

TEST_F(ScrollTest, ComponentsKeepTheirPlacesInALargerWindow) {
    form.SetClientSize(900, 800);
    // Waits until the viewport has taken the new width. The point (800, 700) then lies outside the
    // picture and must show the form's white.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ScrollArea()->viewport()->width() == 900; }));
    EXPECT_FALSE(Scrolls());
    EXPECT_EQ(table->geometry(), QRect(0, 0, 700, 645));
    const QImage shot = form.Client()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(800, 700), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(Qt::darkYellow));
}

// Without auto-size the set size stays. Turning it on, and any later SetBounds, keep the requested
// position but take 30 by 40 from the bitmap.
TEST(TImageTest, AutoSizeTakesTheBitmapSize) {
    TForm form;
    auto* image = new TImage(&form);
    image->SetBounds(10, 20, 5, 5);
    image->SetPicture(Filled(QSize(30, 40), Qt::red));
    EXPECT_EQ(image->size(), QSize(5, 5));
    image->SetAutoSize(true);
    EXPECT_EQ(image->geometry(), QRect(10, 20, 30, 40));
    image->SetBounds(1, 2, 100, 100);
    EXPECT_EQ(image->geometry(), QRect(1, 2, 30, 40));
}

// Later pictures lie above earlier ones; hiding one shows what lies beneath; a picture hides what it covers
// even where its bitmap had alpha.
TEST(TImageTest, PicturesStackInCreationOrderAndPaintTheirWholeRectangle) {
    TForm form;
    form.SetColor(Qt::white);
    MakeImage(form, QRect(0, 0, 100, 100), Qt::blue);
    TImage* middle = MakeImage(form, QRect(20, 20, 60, 60), Qt::green);
    auto* top = new TImage(&form);
    top->SetAutoSize(true);
    // Zero-size bounds only place it: auto-size makes it 20 by 20 at (40, 40), over the green
    // square.
    top->SetBounds(40, 40, 0, 0);
    QImage clear(20, 20, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    top->SetPicture(clear);
    form.SetClientSize(120, 120);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    QImage shot = form.Client()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(30, 30), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(50, 50).alpha(), 255);
    EXPECT_NE(shot.pixelColor(50, 50), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(110, 110), QColor(Qt::white));

    middle->SetVisible(false);
    EXPECT_FALSE(middle->Visible());
    shot = form.Client()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(30, 30), QColor(Qt::blue));
}

TEST(TImageTest, PicturesMadeAfterAButtonLieBeneathIt) {
    TForm form;
    auto* button = new TButton(&form);
    button->SetBounds(10, 10, 50, 20);
    TImage* image = MakeImage(form, QRect(0, 0, 100, 100), Qt::blue);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The button, made first, stays on top where the two overlap. The picture is found where the
    // button is not.
    EXPECT_EQ(form.Client()->childAt(20, 20), button);
    EXPECT_EQ(form.Client()->childAt(80, 80), image);
}

TEST(TButtonTest, FocusStartsAtAndFollowsTheTabOrder) {
    TForm form;
    auto* image = MakeImage(form, QRect(0, 0, 100, 100), Qt::blue);
    auto* second = new TButton(&form);
    // This button is made first but ordered second, so the tab order set here, not creation order,
    // decides focus.
    second->SetTabOrder(1);
    auto* first = new TButton(&form);
    first->SetTabOrder(0);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The image and the scroll area take no focus, so Tab cycles between the two buttons only,
    // wrapping from the last back to the first.
    EXPECT_EQ(QApplication::focusWidget(), first);
    EXPECT_EQ(image->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form.ScrollArea()->focusPolicy(), Qt::NoFocus);

    QTest::keyClick(form.windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), second);
    QTest::keyClick(form.windowHandle(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), first);
    QTest::keyClick(form.windowHandle(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), second);
}

} // namespace
