#pragma once

#include "Patience.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// Acts on the next modal window that opens (of those `accepts` takes, when given), from inside the
// window's own event loop. It looks when a window is shown rather than waiting, so it never holds up
// the modal loops that come before the one it wants; one watcher acts once.
class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> action, std::function<bool(QWidget*)> accepts = {});
    ~ModalWatcher() override;

    // Whether the action has run.
    bool Seen() const { return seen_; }
    // Runs the event loop until the action has run, for windows that open later.
    bool WaitUntilSeen(int timeoutMs = tests::PatienceMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QWidget*)> action_;
    std::function<bool(QWidget*)> accepts_;
    bool taken_ = false;
    bool seen_ = false;
};

// Marks a modal window as one the test answers itself, so that an UnexpectedWindowGuard leaves it alone.
void ExpectModalWindow(QWidget* window);

// While it lives, closes every modal window that no ModalWatcher takes and fails the test with what the
// window said, so that a box nobody answers ends the test at once instead of holding it in the box's
// loop. Waits of the tests (PictureWait, ModalWatcher::WaitUntilSeen) then end at once too: what they
// wait for will not come.
class UnexpectedWindowGuard : public QObject {
public:
    UnexpectedWindowGuard();
    ~UnexpectedWindowGuard() override;

    // Whether a guard closed a window nobody expected since it was made.
    static bool Closed() { return closed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static inline bool closed = false;
};

// What an error box showed.
struct ErrorBoxShown {
    bool seen = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QStringList buttons;
};

// Closes the first error box that opens with its button, passing over other modal windows, and keeps
// what it showed.
class ErrorBoxCloser {
public:
    ErrorBoxCloser();

    const ErrorBoxShown& Shown() const { return shown_; }

private:
    ErrorBoxShown shown_;
    ModalWatcher watcher_;
};

// What the error box that the call opens showed; the box is closed with its button. The next modal
// window must be that box.
ErrorBoxShown CloseNextErrorBox(const std::function<void()>& open);
