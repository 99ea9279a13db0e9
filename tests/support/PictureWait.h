#pragma once

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <functional>

// Runs the window's loop until the condition holds, checking it after every show or hide of a picture
// or modal window.
class PictureWait : public QObject {
public:
    explicit PictureWait(std::function<bool()> done) : done_(std::move(done)) {
        qApp->installEventFilter(this);
    }

    static constexpr int TimeoutMs = 60000;

    bool Run(int timeoutMs = TimeoutMs) {
        if (done_())
            return true;
        QTimer::singleShot(timeoutMs, &loop_, &QEventLoop::quit);
        loop_.exec();
        return done_();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            if (watched->isWidgetType())
                QMetaObject::invokeMethod(
                    &loop_,
                    [this] {
                        if (done_())
                            loop_.quit();
                    },
                    Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::function<bool()> done_;
    QEventLoop loop_;
};

inline bool WaitForPictures(std::function<bool()> done, int timeoutMs = PictureWait::TimeoutMs) {
    return PictureWait(std::move(done)).Run(timeoutMs);
}
