/*
 * Application-wide event filters react when a modal window is shown. A ModalWatcher claims the
 * first such window its predicate allows, marks it as expected, and queues its action so that the
 * action runs inside the window's own loop. UnexpectedWindowGuard queues its own check, so
 * watchers claim a window first. It then rejects or closes any unmarked window, fails the test and
 * sets a static flag that ends the waits. ErrorBoxCloser and CloseNextErrorBox copy a message
 * box's contents through Keep and click its first button.
 */
#include "ModalWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Set on a window that a watcher takes: the guard leaves it alone.
constexpr char Expected[] = "modalWatcherExpected";

// Only a Show event of a top-level modal widget counts; other events and non-window widgets give
// false.
bool IsModalWindow(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    return window->isWindow() && window->isModal();
}

// The window's title and every text it shows.
QString TextOf(QWidget* window) {
    // The title always comes first. A message box adds its main text, and any other window adds
    // the text of every QLabel below it.
    QStringList texts{window->windowTitle()};
    if (auto* box = qobject_cast<QMessageBox*>(window))
        texts << box->text();
    else
        for (const QLabel* label : window->findChildren<QLabel*>())
            texts << label->text();
    return texts.join(QStringLiteral(" | "));
}

void Keep(QMessageBox* box, ErrorBoxShown& shown) {
    shown.title = box->windowTitle();
    shown.text = box->text();
    shown.icon = box->icon();
    shown.format = box->textFormat();
    for (QAbstractButton* button : box->buttons())
        shown.buttons.append(button->text());
    // Everything is copied before the click, since the click closes the box.
    QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
}

} // namespace

void ExpectModalWindow(QWidget* window) {
    window->setProperty(Expected, true);
}

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> action, std::function<bool(QWidget*)> accepts)
    : action_(std::move(action)), accepts_(std::move(accepts)) {
    // While the watcher lives, the events of every object in the application pass through its
    // filter.
    qApp->installEventFilter(this);
}

ModalWatcher::~ModalWatcher() {
    qApp->removeEventFilter(this);
}

bool ModalWatcher::WaitUntilSeen(int timeoutMs) {
    static_cast<void>(
        QTest::qWaitFor([this] { return seen_ || UnexpectedWindowGuard::Closed(); }, timeoutMs));
    return seen_;
}

bool ModalWatcher::eventFilter(QObject* watched, QEvent* event) {
    // taken_ keeps a watcher to one window. Returning false lets the Show event go on to the
    // window.
    if (taken_ || !IsModalWindow(watched, event))
        return false;
    auto* window = static_cast<QWidget*>(watched);
    // A window the predicate refuses stays unclaimed, for another watcher or the guard.
    if (accepts_ && !accepts_(window))
        return false;
    taken_ = true;
    // The window is marked during the Show event itself, so the guard's later queued check already
    // sees the mark.
    ExpectModalWindow(window);
    // Queued, so that it runs once the window's loop has started.
    QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(window)] {
        // The QPointer is null if the window was destroyed before the timer fired. seen_ is set
        // either way, so WaitUntilSeen ends.
        if (window)
            action_(window);
        seen_ = true;
    });
    return false;
}

UnexpectedWindowGuard::UnexpectedWindowGuard() {
    // The flag is static and shared by all guards; each new guard resets it.
    closed = false;
    qApp->installEventFilter(this);
}

UnexpectedWindowGuard::~UnexpectedWindowGuard() {
    qApp->removeEventFilter(this);
}

bool UnexpectedWindowGuard::eventFilter(QObject* watched, QEvent* event) {
    if (!IsModalWindow(watched, event))
        return false;
    // Queued, so that every watcher has seen the window first, and the window's loop has started.
    QTimer::singleShot(0, this, [window = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
        // Windows that are gone, already hidden (answered by a watcher) or marked as expected are
        // left alone.
        if (!window || !window->isVisible() || window->property(Expected).toBool())
            return;
        closed = true;
        ADD_FAILURE() << "a window nobody expected opened: " << TextOf(window).toStdString();
        // reject() ends a dialog's exec loop; other windows are closed instead.
        if (auto* dialog = qobject_cast<QDialog*>(window.data()))
            dialog->reject();
        else
            window->close();
    });
    return false;
}

ErrorBoxCloser::ErrorBoxCloser()
    : watcher_(
          [this](QWidget* window) {
              shown_.seen = true;
              // The predicate below admits only QMessageBox windows, so this cast holds.
              Keep(static_cast<QMessageBox*>(window), shown_);
          },
          [](QWidget* window) { return qobject_cast<QMessageBox*>(window) != nullptr; }) {}

ErrorBoxShown CloseNextErrorBox(const std::function<void()>& open) {
    ErrorBoxShown shown;
    ModalWatcher watcher([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        Keep(box, shown);
    });
    // open() is expected to run the box's modal loop, and the watcher acts inside it. Seen() is
    // therefore read right after open() returns, without waiting.
    open();
    shown.seen = watcher.Seen();
    return shown;
}
