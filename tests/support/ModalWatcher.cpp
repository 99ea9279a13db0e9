#include "ModalWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

void Keep(QMessageBox* box, ErrorBoxShown& shown) {
    shown.title = box->windowTitle();
    shown.text = box->text();
    shown.icon = box->icon();
    shown.format = box->textFormat();
    for (QAbstractButton* button : box->buttons())
        shown.buttons.append(button->text());
    QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
}

} // namespace

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> action, std::function<bool(QWidget*)> accepts)
    : action_(std::move(action)), accepts_(std::move(accepts)) {
    qApp->installEventFilter(this);
}

ModalWatcher::~ModalWatcher() {
    qApp->removeEventFilter(this);
}

bool ModalWatcher::WaitUntilSeen(int timeoutMs) {
    return QTest::qWaitFor([this] { return seen_; }, timeoutMs);
}

bool ModalWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (taken_ || event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || !window->isModal() || (accepts_ && !accepts_(window)))
        return false;
    taken_ = true;
    // Queued, so that it runs once the window's loop has started.
    QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(window)] {
        if (window)
            action_(window);
        seen_ = true;
    });
    return false;
}

ErrorBoxCloser::ErrorBoxCloser()
    : watcher_(
          [this](QWidget* window) {
              shown_.seen = true;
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
    open();
    shown.seen = watcher.Seen();
    return shown;
}
