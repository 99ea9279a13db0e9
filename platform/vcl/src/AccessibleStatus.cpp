#include "AccessibleStatus.h"

#include "FormAccessible.h"

#include <QAccessible>
#include <QWidget>

AccessibleStatus::AccessibleStatus(QWidget* client)
    : client_(client), message_(new AccessibleStatusMessage(this)) {
    InstallFormAccessibility();
    setObjectName(QStringLiteral("accessibleStatus"));
    message_->setObjectName(QStringLiteral("accessibleStatusMessage"));
}

void AccessibleStatus::Announce(const QString& phrase) {
    message_->phrase = phrase;
    // The name first, so that a reader that keeps names hears the new one when the message shows.
    QAccessibleEvent named(message_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent shown(message_, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}
