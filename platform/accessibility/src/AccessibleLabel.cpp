#include "accessibility/AccessibleLabel.h"

#include "TellChange.h"
#include "vcl/TButton.h"

AccessibleLabel::AccessibleLabel(TButton* labelled) : QObject(labelled->window()), labelled_(labelled) {}

// The change is sent for the label, which never has the focus, so a screen reader keeps it silently.
void AccessibleLabel::SetText(const QString& text) {
    TellChange(this, text_, text, QAccessible::NameChanged);
}

TButton* AccessibleLabel::Labelled() const {
    return labelled_.data();
}
