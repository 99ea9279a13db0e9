/*
 * Keeps the client area's minimum size at the bottom-right corner of its children. Each child that
 * is added gets this area as its event filter. Any move, resize, show or hide of a child, and any
 * removal, recomputes the extent.
 */
#include "ClientArea.h"

#include <QChildEvent>
#include <QEvent>

#include <algorithm>

ClientArea::ClientArea(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("clientArea"));
    setAutoFillBackground(true);
}

bool ClientArea::event(QEvent* event) {
    if (event->type() == QEvent::ChildAdded)
        static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
    else if (event->type() == QEvent::ChildRemoved)
        UpdateExtent();
    return QWidget::event(event);
}

bool ClientArea::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        UpdateExtent();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ClientArea::UpdateExtent() {
    const QRect children = childrenRect();
    // Right and bottom are inclusive, hence the +1: children that reach (99, 49) need 100 by 50,
    // and the result is never below zero.
    setMinimumSize(std::max(0, children.right() + 1), std::max(0, children.bottom() + 1));
}

QWidget* ClientOf(QWidget* parent) {
    if (parent && parent->isWindow()) {
        if (auto* area = parent->findChild<ClientArea*>(); area && area->window() == parent)
            return area;
    }
    return parent;
}
