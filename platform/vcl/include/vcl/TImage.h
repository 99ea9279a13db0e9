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

    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    // The same picture drawn at twice the size, read the first time a screen with more than one device
    // pixel to a pixel shows the image; a null image leaves the picture as it is.
    void SetSharpPicture(std::function<QImage()> load);

    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);

    bool Visible() const { return !isHidden(); }
    void SetVisible(bool visible) { setVisible(visible); }

    void SetBounds(int left, int top, int width, int height);

    // What a click on the picture does: runs OnClick, if any, and shows what it throws in the error box.
    void Click();

    std::function<void(TObject* sender)> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void AdjustSize();

    QImage picture_;
    std::function<QImage()> loadSharp_;
    QImage sharp_;
    bool autoSize_ = false;
    bool pressed_ = false;
};
