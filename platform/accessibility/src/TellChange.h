#pragma once

#include <QAccessible>
#include <QObject>
#include <QString>

// Sets `text` to `changed` and tells assistive technology that `object`'s text changed (`change`, such as
// NameChanged); setting the same text again tells nothing.
inline void TellChange(QObject* object, QString& text, const QString& changed, QAccessible::Event change) {
    if (text == changed)
        return;
    text = changed;
    QAccessibleEvent event(object, change);
    QAccessible::updateAccessibility(&event);
}
