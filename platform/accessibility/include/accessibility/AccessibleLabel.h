#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class TButton;

// A text that labels a button for a screen reader, with nothing drawn: Orca reads it with the button's
// name when the button takes the focus and when asked where the focus is, and says nothing when it
// changes. It is owned by the button's window.
class AccessibleLabel : public QObject {
    Q_OBJECT

public:
    explicit AccessibleLabel(TButton* labelled);

    TButton* Labelled() const;
    QString Text() const { return text_; }
    void SetText(const QString& text);

private:
    QPointer<TButton> labelled_;
    QString text_;
};
