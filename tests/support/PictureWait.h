#pragma once

#include "Patience.h"

#include <QEventLoop>
#include <QObject>

#include <functional>

// Runs the window's loop until the condition holds, checking it after every show or hide of a picture
// or modal window; false at once when an UnexpectedWindowGuard closed a window nobody expected.
class PictureWait : public QObject {
public:
    explicit PictureWait(std::function<bool()> done);

    bool Run(int timeoutMs = tests::PatienceMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> done_;
    QEventLoop loop_;
};

bool WaitForPictures(std::function<bool()> done, int timeoutMs = tests::PatienceMs);
