#include "ImagePicture.h"

#include "kernel/Stop.h"
#include "vcl/TImage.h"

#include <QMetaObject>
#include <QThread>

#include <memory>

void ImagePicture::SetVisible(bool visible) {
    if (QThread::currentThread() == m_image->thread()) {
        m_image->SetVisible(visible);
        return;
    }
    kernel::ExitIfEnded();
    auto done = std::make_shared<kernel::Signal>();
    QMetaObject::invokeMethod(
        m_image,
        [image = m_image, visible, done, stop = kernel::CurrentStopToken()] {
            if (!stop.stop_requested())
                image->SetVisible(visible);
            done->Set();
        },
        Qt::QueuedConnection);
    done->Wait();
}
