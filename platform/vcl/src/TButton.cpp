#include "vcl/TButton.h"

#include "ClientArea.h"
#include "Guarded.h"

TButton::TButton(QWidget* parent) : QPushButton(ClientOf(parent)) {
    setFocusPolicy(Qt::StrongFocus);
    // Makes Enter press the button while it has the focus, also outside a dialog.
    setAutoDefault(true);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            CallGuarded([this] { OnClick(this); });
    });
}
