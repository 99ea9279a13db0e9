/*
 * While it lives, PictureWait filters every application event. Each widget show or hide queues a
 * check onto its local loop, which quits once the condition holds or the guard has closed a
 * window.
 */
#include "PictureWait.h"
#include "ModalWatcher.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>

PictureWait::PictureWait(std::function<bool()> done) : done_(std::move(done)) {
    qApp->installEventFilter(this);
}

bool PictureWait::Run(int timeoutMs) {
    if (done_() || UnexpectedWindowGuard::Closed())
        return done_();
    // The timer bounds the wait. The result is read from the condition, whatever ended the loop.
    QTimer::singleShot(timeoutMs, &loop_, &QEventLoop::quit);
    loop_.exec();
    return done_();
}

bool PictureWait::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        if (watched->isWidgetType())
            QMetaObject::invokeMethod(
                &loop_,
                [this] {
                    if (done_() || UnexpectedWindowGuard::Closed())
                        loop_.quit();
                },
                Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}

bool WaitForPictures(std::function<bool()> done, int timeoutMs) {
    return PictureWait(std::move(done)).Run(timeoutMs);
}
