#pragma once

#include "vcl/TObject.h"

#include <QImage>
#include <QWidget>

#include <functional>

// A picture component: paints its bitmap at its top-left corner. It takes every left click that lands
// on it, with or without OnClick, so a click never reaches a picture beneath.
class TImage : public QWidget {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    // Throws Exception when the file or resource cannot be read as a picture.
    void LoadPicture(const QString& fileName);
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return m_picture; }
    // The same picture drawn at twice the size, read the first time a screen with more than one device
    // pixel to a pixel shows the image; a null image leaves the picture as it is.
    void SetSharpPicture(std::function<QImage()> load);

    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);

    bool Visible() const { return !isHidden(); }
    void SetVisible(bool visible) { setVisible(visible); }

    void SetBounds(int left, int top, int width, int height);

    std::function<void(TObject* sender)> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void AdjustSize();
    void UpdateOpaque();

    QImage m_picture;
    std::function<QImage()> m_loadSharp;
    QImage m_sharp;
    bool m_autoSize = false;
    bool m_pressed = false;
};
