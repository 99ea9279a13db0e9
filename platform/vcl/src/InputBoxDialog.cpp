#include "InputBoxDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int MaxTextLength = 255;
constexpr int MinimumEditWidth = 260;
} // namespace

InputBoxDialog::InputBoxDialog(const QString& caption, const QString& prompt, const QString& defaultText,
                               QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_prompt(new QLabel(prompt)), m_edit(new QLineEdit), m_ok(new QPushButton(QStringLiteral("OK"))),
      m_cancel(new QPushButton(QStringLiteral("Cancel"))) {
    setObjectName(QStringLiteral("inputBox"));
    setWindowTitle(caption);
    setWindowModality(Qt::ApplicationModal);

    m_prompt->setObjectName(QStringLiteral("prompt"));
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setBuddy(m_edit);

    m_edit->setObjectName(QStringLiteral("edit"));
    m_edit->setMaxLength(MaxTextLength);
    m_edit->setText(defaultText);
    m_edit->selectAll();

    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addWidget(m_edit);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_edit->setMinimumWidth(MinimumEditWidth);
    m_edit->setFocus();
}

QString InputBoxDialog::Text() const {
    return m_edit->text();
}

// Centred once the window exists, when the platform knows the size of its frame.
void InputBoxDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
}
