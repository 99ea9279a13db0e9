/*
 * Runs a visibility change directly on the window's thread; from another thread it queues the
 * change there and blocks until it has run, or been skipped after a stop request.
 */
#include "ImagePicture.h"

#include "kernel/Stop.h"
#include "vcl/TImage.h"

#include <QMetaObject>

#include <memory>

void ImagePicture::SetVisible(bool visible) {
    if (std::this_thread::get_id() == windowThread_) {
        image_->SetVisible(visible);
        return;
    }
    kernel::ExitIfEnded();
    auto done = std::make_shared<kernel::Signal>();
    QMetaObject::invokeMethod(
        image_,
        [image = image_, visible, done, stop = kernel::CurrentStopToken()] {
            if (!stop.stop_requested())
                image->SetVisible(visible);
            done->Set();
        },
        Qt::QueuedConnection);
    done->Wait();
}
