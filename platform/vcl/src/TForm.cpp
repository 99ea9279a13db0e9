/*
 * Makes a top-level window whose controls live in a client area inside a frameless scroll area.
 * Sizes set and read through SetBounds, Width and Height include a fixed classic frame, so the
 * widget itself is smaller by that frame. Closing follows the action OnClose chooses, but the main
 * form's close ends the application unless the action is caNone. Tab focus cycles only through
 * visible, enabled TButtons, ordered by TabOrder.
 */
#include "vcl/TForm.h"

#include "ClientArea.h"
#include "Guarded.h"
#include "vcl/TButton.h"

#include <QCloseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The classic window frame the layout was made with: 8 pixels at each side, 28 at the top with the
// caption. The outer size is kept by giving the client area the outer size minus this frame.
constexpr int FrameWidth = 16;
constexpr int FrameHeight = 36;
const QString DefaultFontName = QStringLiteral("MS Sans Serif");
// Negative like a classic font height; SetFont uses its magnitude as the pixel size.
constexpr int DefaultFontHeight = -11;
} // namespace

TForm::TForm(QWidget* parent)
    : QWidget(parent, Qt::Window), scrollArea_(new QScrollArea), client_(new ClientArea) {
    scrollArea_->setObjectName(QStringLiteral("scrollArea"));
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setWidget(client_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollArea_);

    SetFont(DefaultFontName, DefaultFontHeight);
    // The background starts as the button colour of the current palette.
    SetColor(palette().color(QPalette::Button));
}

void TForm::SetBounds(int left, int top, int width, int height) {
    move(left, top);
    // SetBounds(10, 20, 300, 200) makes the widget 284 by 164, and Width then returns 300. Any
    // size below the frame clamps to 0.
    resize(std::max(0, width - FrameWidth), std::max(0, height - FrameHeight));
}

int TForm::Width() const {
    return width() + FrameWidth;
}

int TForm::Height() const {
    return height() + FrameHeight;
}

QColor TForm::Color() const {
    return client_->palette().color(QPalette::Window);
}

void TForm::SetColor(const QColor& color) {
    // The viewport is filled too, so the colour also shows where the client does not cover it.
    for (QWidget* widget : {static_cast<QWidget*>(client_), scrollArea_->viewport()}) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, color);
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    }
}

void TForm::SetFont(const QString& name, int height) {
    QFont font(name);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(1, std::abs(height)));
    setFont(font);
}

QWidget* TForm::Client() const {
    return client_;
}

void TForm::closeEvent(QCloseEvent* event) {
    // When OnClose does not change it, caHide applies: the close is accepted and the window hides.
    TCloseAction action = caHide;
    // A handler that throws stops the close, as it would on the classic platform.
    if (OnClose && !CallGuarded([&] { OnClose(this, action); })) {
        event->ignore();
        return;
    }
    if (action == caNone) {
        event->ignore();
        return;
    }
    // The main form ends the application whatever action was chosen; only caNone, handled above,
    // keeps it open.
    if (OnCloseEndsApplication) {
        event->accept();
        OnCloseEndsApplication();
        return;
    }
    switch (action) {
    case caMinimize:
        event->ignore();
        // Ignoring the close keeps the window alive, and it minimizes instead.
        showMinimized();
        break;
    case caFree:
        event->accept();
        // deleteLater defers the deletion until control is back in the event loop, after this
        // handler returns.
        deleteLater();
        break;
    default:
        event->accept();
        break;
    }
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A focus already placed, by code or by an earlier show, is kept.
    if (focusWidget())
        return;
    const QList<TButton*> controls = TabStops();
    if (!controls.isEmpty())
        controls.constFirst()->setFocus(Qt::TabFocusReason);
}

// Tab and Backtab follow the components' tab order, not the order in which they were made.
bool TForm::focusNextPrevChild(bool next) {
    const QList<TButton*> controls = TabStops();
    if (controls.isEmpty())
        return false;
    // With three stops and the focus outside them, next gives (2 + 1) % 3 = 0, the first, and
    // previous gives (0 + 2) % 3 = 2, the last. Adding size - 1 steps back without a negative
    // index.
    qsizetype index = controls.indexOf(focusWidget());
    if (index < 0)
        index = next ? controls.size() - 1 : 0;
    const qsizetype step = next ? 1 : controls.size() - 1;
    controls.at((index + step) % controls.size())
        ->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QList<TButton*> TForm::TabStops() const {
    QList<TButton*> controls = client_->findChildren<TButton*>();
    // Hidden or disabled buttons cannot take the focus, so they are left out.
    controls.removeIf([](const TButton* control) { return control->isHidden() || !control->isEnabled(); });
    // A stable sort keeps buttons with equal TabOrder in findChildren order.
    std::stable_sort(controls.begin(), controls.end(),
                     [](const TButton* a, const TButton* b) { return a->TabOrder() < b->TabOrder(); });
    return controls;
}
