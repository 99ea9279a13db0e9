#include "vcl/TImage.h"

#include "Guarded.h"
#include "ImageAccessible.h"
#include "vcl/Exception.h"
#include "vcl/TButton.h"
#include "vcl/TForm.h"

#include <QMouseEvent>
#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(ClientOf(parent)) {
    InstallImageAccessibility();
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

void TImage::paintEvent(QPaintEvent*) {
    if (m_picture.isNull())
        return;
    QPainter painter(this);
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
