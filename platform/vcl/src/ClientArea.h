#pragma once

#include <QWidget>

// Holds a form's components at absolute places and keeps its minimum size at their bounding box, so
// that the scroll area around it shows scroll bars exactly when the components do not fit.
class ClientArea : public QWidget {
    Q_OBJECT

public:
    explicit ClientArea(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateExtent();
};

// The widget a component made with this parent is placed in: the client area of a form's window.
QWidget* ClientOf(QWidget* parent);
