#pragma once

#include <QObject>
#include <QString>

class AccessibleStatusMessage;
class TForm;

// What a form tells a screen reader of its own accord, with nothing drawn: a status bar that holds one
// notification, shown anew with each phrase. Orca speaks a notification that shows, and within a status
// bar without naming its role. The form owns it.
class AccessibleStatus : public QObject {
    Q_OBJECT

public:
    explicit AccessibleStatus(TForm& form);

    // The form's client area, in which the status stands after the components.
    QWidget* Client() const { return client_; }

    // Tells a screen reader the phrase at once, whatever has the focus; nothing is shown.
    void Announce(const QString& phrase);
    AccessibleStatusMessage* Message() const { return message_; }

private:
    QWidget* client_;
    AccessibleStatusMessage* message_;
};
