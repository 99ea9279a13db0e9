#include "accessibility/AccessibleLabel.h"

#include "vcl/TButton.h"

#include <QAccessible>

AccessibleLabel::AccessibleLabel(TButton* labelled) : QObject(labelled->window()), labelled_(labelled) {}

// The change is sent for the label, which never has the focus, so a screen reader keeps it silently.
void AccessibleLabel::SetText(const QString& text) {
    if (text_ == text)
        return;
    text_ = text;
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

TButton* AccessibleLabel::Labelled() const {
    return labelled_.data();
}
