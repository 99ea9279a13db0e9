#include "vcl/TImage.h"

#include "Guarded.h"
#include "vcl/Exception.h"
#include "vcl/TButton.h"
#include "vcl/TForm.h"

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

void TImage::LoadPicture(const QString& fileName) {
    QImage picture(fileName);
    if (picture.isNull())
        throw Exception(QStringLiteral("Cannot load the picture \"%1\"").arg(fileName));
    SetPicture(picture);
}

void TImage::SetPicture(const QImage& picture) {
    // Bitmaps are drawn as they are stored, never blended with what lies beneath.
    m_picture = picture.convertToFormat(QImage::Format_RGB32);
    m_loadSharp = nullptr;
    m_sharp = QImage();
    AdjustSize();
    UpdateOpaque();
    update();
}

void TImage::SetAutoSize(bool autoSize) {
    m_autoSize = autoSize;
    AdjustSize();
}

void TImage::SetBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    AdjustSize();
}

void TImage::AdjustSize() {
    if (m_autoSize && !m_picture.isNull())
        resize(m_picture.deviceIndependentSize().toSize());
}

void TImage::UpdateOpaque() {
    const QRect pictureRect(QPoint(0, 0), m_picture.deviceIndependentSize().toSize());
    setAttribute(Qt::WA_OpaquePaintEvent, !m_picture.isNull() && pictureRect.contains(rect()));
}

void TImage::SetSharpPicture(std::function<QImage()> load) {
    m_loadSharp = std::move(load);
    m_sharp = QImage();
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    if (ratio > 1 && m_loadSharp) {
        if (m_sharp.isNull())
            m_sharp = std::exchange(m_loadSharp, nullptr)();
    }
    if (ratio > 1 && !m_sharp.isNull()) {
        // Pixel for pixel at twice the size; any other ratio samples the sharp picture smoothly.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, ratio != 2);
        painter.drawImage(QRectF(QPointF(0, 0), m_picture.deviceIndependentSize()), m_sharp);
        return;
    }
    painter.drawImage(0, 0, m_picture);
}

void TImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateOpaque();
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    event->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (rect().contains(event->position().toPoint()) && OnClick)
        CallGuarded([this] { OnClick(this); });
}

// The second press of a double click does not make a second click.
void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
