#include "accessibility/AccessibleStatus.h"
#include "ScreenReader.h"
#include "accessibility/Accessibility.h"
#include "vcl/TForm.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// The notifications shown, as a screen reader receives them: it reads each one's name only when it gets
// to it.
std::vector<QAccessibleInterface*> shown;

void RecordShown(QAccessibleEvent* event) {
    QAccessibleInterface* object = event->accessibleInterface();
    if (event->type() == QAccessible::ObjectShow && object && object->role() == QAccessible::Notification)
        shown.push_back(object);
}

class AccessibleStatusTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        InstallAccessibility();
        ASSERT_TRUE(tests::ListenAsAScreenReader(&RecordShown));
    }
    static void TearDownTestSuite() { QAccessible::installUpdateHandler(nullptr); }

    void SetUp() override { shown.clear(); }

    TForm form;
    AccessibleStatus* status = new AccessibleStatus(form);
};

// A screen reader that falls behind (Orca under load) reads a notification's name when it gets to its
// show, and passes over an earlier show of a notification whose later show also waits: each phrase said
// while it caught up is still read as it was said, from a notification of its own.
TEST_F(AccessibleStatusTest, APhraseReadLateIsStillThePhraseSaid) {
    std::vector<QString> phrases;
    for (int i = 0; i < AccessibleStatus::PhrasesKept; ++i)
        phrases.push_back(QStringLiteral("Filozof %1 je").arg(i + 1));
    for (const QString& phrase : phrases)
        status->Announce(phrase);

    ASSERT_EQ(shown.size(), phrases.size());
    std::set<QObject*> notifications;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        EXPECT_EQ(shown[i]->text(QAccessible::Name).toStdString(), phrases[i].toStdString()) << i;
        notifications.insert(shown[i]->object());
    }
    EXPECT_EQ(notifications.size(), phrases.size());

    // The status bar holds them, and its name is the last phrase.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(status);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::StatusBar);
    EXPECT_EQ(bar->text(QAccessible::Name).toStdString(), phrases.back().toStdString());
    EXPECT_EQ(bar->childCount(), AccessibleStatus::PhrasesKept);
    for (QAccessibleInterface* notification : shown) {
        EXPECT_EQ(notification->parent(), bar);
        EXPECT_EQ(bar->child(bar->indexOfChild(notification)), notification);
        EXPECT_TRUE(notification->state().invisible);
    }
}

} // namespace
