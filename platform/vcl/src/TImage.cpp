#include "vcl/TImage.h"

#include "ClientArea.h"
#include "Guarded.h"
#include "vcl/TButton.h"

#include <QMouseEvent>
#include <QPainter>

#include <utility>

TImage::TImage(QWidget* parent) : QWidget(ClientOf(parent)) {
    setFocusPolicy(Qt::NoFocus);
    // Pictures have no window of their own on the classic platform: they always lie beneath buttons.
    if (QWidget* area = parentWidget()) {
        for (QObject* sibling : area->children()) {
            if (auto* button = qobject_cast<TButton*>(sibling)) {
                stackUnder(button);
                break;
            }
        }
    }
}

void TImage::SetPicture(const QImage& picture) {
    // Bitmaps are drawn as they are stored, never blended with what lies beneath.
    picture_ = picture.convertToFormat(QImage::Format_RGB32);
    loadSharp_ = nullptr;
    sharp_ = QImage();
    AdjustSize();
    update();
}

void TImage::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    AdjustSize();
}

void TImage::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    AdjustSize();
}

void TImage::AdjustSize() {
    if (autoSize_ && !picture_.isNull())
        resize(picture_.deviceIndependentSize().toSize());
}

void TImage::SetSharpPicture(std::function<QImage()> load) {
    loadSharp_ = std::move(load);
    sharp_ = QImage();
    update();
}

// Not marked opaque: with twenty overlapping opaque pictures Qt's region arithmetic on every change costs
// more than painting what lies beneath, which the picture then covers.
void TImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull())
        return;
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    if (ratio > 1 && loadSharp_) {
        if (sharp_.isNull())
            sharp_ = std::exchange(loadSharp_, nullptr)();
    }
    if (ratio > 1 && !sharp_.isNull()) {
        // Pixel for pixel at twice the size; any other ratio samples the sharp picture smoothly.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, ratio != 2);
        painter.drawImage(QRectF(QPointF(0, 0), picture_.deviceIndependentSize()), sharp_);
        return;
    }
    painter.drawImage(0, 0, picture_);
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
    event->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !pressed_)
        return;
    pressed_ = false;
    if (rect().contains(event->position().toPoint()))
        Click();
}

void TImage::Click() {
    if (OnClick)
        CallGuarded([this] { OnClick(this); });
}

// The second press of a double click does not make a second click.
void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
