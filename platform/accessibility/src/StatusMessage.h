#pragma once

#include <QObject>
#include <QString>

// The notification inside a form's status; its name is the last phrase.
class AccessibleStatusMessage : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    QString phrase;
};
