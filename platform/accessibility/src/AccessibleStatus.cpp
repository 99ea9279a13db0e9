/*
 * Announces phrases through a ring of PhrasesKept message objects, each a child of the status.
 * Each Announce reuses the next one, sets its phrase, then sends NameChanged and ObjectShow for
 * it. LastPhrase reads the phrase most recently announced.
 */
#include "accessibility/AccessibleStatus.h"

#include "StatusMessage.h"
#include "vcl/TForm.h"

#include <QAccessible>

AccessibleStatus::AccessibleStatus(TForm& form) : QObject(&form), client_(form.Client()) {
    setObjectName(QStringLiteral("accessibleStatus"));
    for (AccessibleStatusMessage*& message : messages_) {
        message = new AccessibleStatusMessage(this);
        message->setObjectName(QStringLiteral("accessibleStatusMessage"));
    }
}

void AccessibleStatus::Announce(const QString& phrase) {
    // Steps to the next message, wrapping to 0 after PhrasesKept - 1, so the oldest message
    // carries the newest phrase.
    last_ = (last_ + 1) % PhrasesKept;
    AccessibleStatusMessage* message = messages_[static_cast<std::size_t>(last_)];
    message->phrase = phrase;
    // The name first, so that a reader that keeps names hears the new one when the message shows.
    QAccessibleEvent named(message, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent shown(message, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

QString AccessibleStatus::LastPhrase() const {
    // A negative last_ is read as nothing announced yet, which gives an empty string.
    return last_ < 0 ? QString() : messages_[static_cast<std::size_t>(last_)]->phrase;
}
