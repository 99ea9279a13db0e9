/*
 * Checks through Qt's accessibility interface that an image reports its name, description and
 * graphic role, is not focusable, and lists the press action only when it has an OnClick handler.
 * A press must not click at once: OnClick runs afterwards from a posted event, once for a visible
 * image with a handler and never for a hidden one.
 */
#include "accessibility/Accessibility.h"
#include "vcl/TForm.h"
#include "vcl/TImage.h"

#include <QAccessible>
#include <QApplication>
#include <QMetaObject>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct PressCase {
    const char* name;
    bool handled;
    bool visible;
    bool offered; // the press action is listed
    int clicks;   // OnClick runs after a press
};

// Lets gtest print the case by its name instead of its bytes.
void PrintTo(const PressCase& c, std::ostream* os) {
    *os << c.name;
}

class ImagePress : public testing::TestWithParam<PressCase> {
protected:
    static void SetUpTestSuite() { InstallAccessibility(); }

    void SetUp() override {
        // The form owns the image, so each test gets a fresh one and none is deleted by hand.
        image = new TImage(&form);
        image->SetBounds(0, 0, 50, 50);
        form.SetClientSize(100, 100);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    // Posted events run in order: once one posted after the press has run, the press has done all it does.
    static void RunPosted() {
        bool done = false;
        // A queued lambda runs only after the events posted before it, so once done is true the
        // press's own posted click has already run.
        QMetaObject::invokeMethod(
            qApp, [&] { done = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }

    TForm form;
    TImage* image = nullptr;
};

TEST_P(ImagePress, PressesAsAClickWould) {
    const PressCase& c = GetParam();
    int clicks = 0;
    TObject* sender = nullptr;
    if (c.handled)
        image->OnClick = [&](TObject* s) {
            ++clicks;
            sender = s;
        };
    // The HandledButHidden case still lists the press but must give no click.
    image->SetVisible(c.visible);
    image->setAccessibleName(QStringLiteral("Filozof 1"));
    image->setAccessibleDescription(QStringLiteral("je"));

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(image);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Graphic);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Filozof 1"));
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("je"));
    EXPECT_FALSE(accessible->state().focusable);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames().contains(QAccessibleActionInterface::pressAction()), c.offered);

    actions->doAction(QAccessibleActionInterface::pressAction());
    // The click may open a modal box, which must not run inside the screen reader's request.
    EXPECT_EQ(clicks, 0);
    RunPosted();
    EXPECT_EQ(clicks, c.clicks);
    if (c.clicks) {
        EXPECT_EQ(sender, image);
    }
}

// The third argument names each instance after its case, such as
// ImagePress/PressesAsAClickWould/Vcl.Handled.
INSTANTIATE_TEST_SUITE_P(Vcl, ImagePress,
                         testing::Values(PressCase{"Handled", true, true, true, 1},
                                         PressCase{"HandledButHidden", true, false, true, 0},
                                         PressCase{"NotHandled", false, true, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
