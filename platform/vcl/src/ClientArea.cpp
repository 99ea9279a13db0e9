#include "ClientArea.h"

#include <QChildEvent>
#include <QEvent>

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
    QSize extent;
    for (QObject* child : children()) {
        const auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow() && !widget->isHidden())
            extent =
                extent.expandedTo(QSize(widget->geometry().right() + 1, widget->geometry().bottom() + 1));
    }
    setMinimumSize(extent);
}
