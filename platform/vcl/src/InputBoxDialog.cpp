/*
 * Builds the fixed-size, application-modal dialog that asks for one line of text. A plain-text
 * prompt sits above an edit box that is prefilled and fully selected, with OK and Cancel buttons
 * that accept or reject the dialog. The caller runs the dialog and reads Text afterwards.
 * showEvent recentres it on the primary screen each time it is shown.
 */
#include "InputBoxDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// QLineEdit::setMaxLength also truncates a longer default text to this many characters.
constexpr int MaxTextLength = 255;
constexpr int MinimumEditWidth = 260;
} // namespace

InputBoxDialog::InputBoxDialog(const QString& caption, const QString& prompt, const QString& defaultText,
                               QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      prompt_(new QLabel(prompt)), edit_(new QLineEdit), ok_(new QPushButton(QStringLiteral("OK"))),
      cancel_(new QPushButton(QStringLiteral("Cancel"))) {
    setObjectName(QStringLiteral("inputBox"));
    setWindowTitle(caption);
    setWindowModality(Qt::ApplicationModal);

    prompt_->setObjectName(QStringLiteral("prompt"));
    // Plain text, so any markup in the prompt is shown literally.
    prompt_->setTextFormat(Qt::PlainText);
    prompt_->setBuddy(edit_);

    edit_->setObjectName(QStringLiteral("edit"));
    edit_->setMaxLength(MaxTextLength);
    edit_->setText(defaultText);
    // With everything selected, the first key typed replaces the default text.
    edit_->selectAll();

    ok_->setObjectName(QStringLiteral("okButton"));
    // As the default button, OK is pressed by Enter in the edit box.
    ok_->setDefault(true);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(edit_);
    layout->addLayout(buttons);
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it; the
    // edit box's minimum width set next widens that hint.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    edit_->setMinimumWidth(MinimumEditWidth);
    edit_->setFocus();
}

QString InputBoxDialog::Text() const {
    return edit_->text();
}

// Centred once the window exists, when the platform knows the size of its frame.
void InputBoxDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        // frameGeometry includes the window frame, so the whole window is centred, not just its
        // client part.
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
}
