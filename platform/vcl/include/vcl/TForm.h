#pragma once

#include "vcl/TObject.h"

#include <QColor>
#include <QWidget>

#include <functional>

QT_BEGIN_NAMESPACE
class QScrollArea;
QT_END_NAMESPACE

class ClientArea;
class TButton;

enum TCloseAction { caNone, caHide, caFree, caMinimize };

// A top-level window. Components are made with the form as their parent and live in its client area at
// fixed places; the area scrolls when the window is smaller than they are.
class TForm : public QWidget {
    Q_OBJECT

public:
    explicit TForm(QWidget* parent = nullptr);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }

    // Outer bounds, frame included, as the form was laid out on the classic platform.
    void SetBounds(int left, int top, int width, int height);
    int Left() const { return pos().x(); }
    int Top() const { return pos().y(); }
    int Width() const;
    int Height() const;
    void SetClientSize(int width, int height) { resize(width, height); }
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }

    QColor Color() const;
    void SetColor(const QColor& color);
    // A negative height is the character height in pixels, as in the classic font description.
    void SetFont(const QString& name, int height);

    QWidget* Client() const;

    QScrollArea* ScrollArea() const { return scrollArea_; }

    // The action starts as caHide; for the main form anything but caNone ends the application.
    std::function<void(TObject* sender, TCloseAction& action)> OnClose;
    // Set by the application on its main form: a close that OnClose lets happen calls it.
    std::function<void()> OnCloseEndsApplication;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QList<TButton*> TabStops() const;

    QScrollArea* scrollArea_;
    ClientArea* client_;
};
