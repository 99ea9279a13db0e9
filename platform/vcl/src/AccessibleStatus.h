#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The notification inside a form's status; its name is the last phrase.
class AccessibleStatusMessage : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    QString phrase;
};

// What a form tells a screen reader of its own accord, with nothing drawn: a status bar that holds one
// notification, shown anew with each phrase. Orca speaks a notification that shows, and within a status
// bar without naming its role.
class AccessibleStatus : public QObject {
    Q_OBJECT

public:
    explicit AccessibleStatus(QWidget* client);

    QWidget* Client() const { return client_; }

    void Announce(const QString& phrase);
    AccessibleStatusMessage* Message() const { return message_; }

private:
    QWidget* client_;
    AccessibleStatusMessage* message_;
};
