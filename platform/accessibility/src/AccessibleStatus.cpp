#include "accessibility/AccessibleStatus.h"

#include "StatusMessage.h"
#include "vcl/TForm.h"

#include <QAccessible>

AccessibleStatus::AccessibleStatus(TForm& form)
    : QObject(&form), client_(form.Client()), message_(new AccessibleStatusMessage(this)) {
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
