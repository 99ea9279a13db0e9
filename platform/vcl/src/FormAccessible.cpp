/*
 * Supplies Qt accessibility interfaces for the form's own classes through one factory, which is
 * installed a single time. The client area lists its non-window children, puts the items in place
 * of pictures that belong to items, and ends with the status. Items, the status and its message
 * have no widget. Each of them reports its parent and window through the object tree or through
 * the status's client. Items act as graphics that press their shown picture by a queued click.
 */
#include "FormAccessible.h"

#include "AccessibleStatus.h"
#include "ClientArea.h"
#include "vcl/AccessibleItem.h"
#include "vcl/TImage.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace {

QAccessibleInterface* InterfaceOf(QObject* object) {
    // A null object yields no interface; Children() removes every null at the end.
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

class ClientAccessible : public QAccessibleWidget {
public:
    explicit ClientAccessible(ClientArea* area) : QAccessibleWidget(area) {}

    // Each count, lookup and index rebuilds the list, so the list follows children that were added
    // or removed since the last query.
    int childCount() const override { return static_cast<int>(Children().size()); }
    QAccessibleInterface* child(int index) const override { return Children().value(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(Children().indexOf(child));
    }

private:
    QList<QAccessibleInterface*> Children() const {
        QList<QAccessibleInterface*> children;
        const auto* area = static_cast<ClientArea*>(widget());
        bool itemsListed = false;
        for (QObject* object : area->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || child->isWindow())
                continue;
            // The items stand, in the order they were made, where the first of their pictures lies.
            if (auto* image = qobject_cast<TImage*>(child); image && image->Accessible()) {
                // std::exchange lists every item only once, at the first accessible picture,
                // however many pictures follow.
                if (!std::exchange(itemsListed, true)) {
                    for (AccessibleItem* item :
                         area->window()->findChildren<AccessibleItem*>(Qt::FindDirectChildrenOnly))
                        children.append(InterfaceOf(item));
                }
                continue;
            }
            children.append(InterfaceOf(child));
        }
        // The status follows every component; if it is missing, it is dropped along with the other
        // nulls below.
        children.append(InterfaceOf(area->Status()));
        children.removeAll(nullptr);
        return children;
    }
};

// An object with no window of its own: it lives in its parent's.
class ChildObjectAccessible : public QAccessibleObject {
public:
    using QAccessibleObject::QAccessibleObject;

    // The accessible parent is the object's QObject parent, and the window is whatever that parent
    // reports.
    QAccessibleInterface* parent() const override { return InterfaceOf(object()->parent()); }
    QWindow* window() const override {
        QAccessibleInterface* parentInterface = parent();
        return parentInterface ? parentInterface->window() : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

class ItemAccessible : public ChildObjectAccessible, public QAccessibleActionInterface {
public:
    explicit ItemAccessible(AccessibleItem* item) : ChildObjectAccessible(item) {}

    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return Item()->Name();
        if (t == QAccessible::Description)
            return Item()->Description();
        return {};
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        const QWidget* area = Area();
        // The item is invisible when the pictures' area is gone or hidden, whichever picture is
        // shown.
        state.invisible = !area || !area->isVisible();
        return state;
    }
    // Where its shown picture lies, or all of its pictures when none is shown.
    QRect rect() const override {
        const QWidget* area = Area();
        if (!area)
            return {};
        QRect bounds;
        if (const TImage* shown = Item()->Shown())
            bounds = shown->geometry();
        else
            for (const TImage* picture : Item()->Pictures())
                bounds |= picture->geometry();
        // Geometry is relative to the area, so it is moved by the area's screen origin: a picture
        // at (10, 20) in an area at (300, 200) reports (310, 220).
        return bounds.translated(area->mapToGlobal(QPoint(0, 0)));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override {
        const TImage* shown = Item()->Shown();
        // Press is offered only while a picture is shown and that picture has an OnClick.
        return shown && shown->OnClick ? QStringList{pressAction()} : QStringList{};
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& actionName) override {
        TImage* shown = Item()->Shown();
        if (actionName != pressAction() || !shown || !shown->OnClick)
            return;
        // The click may open a modal box: run it from the event loop, not inside the caller's request.
        QMetaObject::invokeMethod(
            shown,
            [image = QPointer<TImage>(shown)] {
                // The picture may be destroyed or hidden before the queued call runs; in that case
                // nothing happens.
                if (image && image->isVisible())
                    image->Click();
            },
            Qt::QueuedConnection);
    }

    // The parent is the pictures' area, not the window the item is a QObject child of, so the item
    // sits among the area's components.
    QAccessibleInterface* parent() const override { return InterfaceOf(Area()); }

private:
    AccessibleItem* Item() const { return static_cast<AccessibleItem*>(object()); }
    QWidget* Area() const {
        // The parent widget of the first surviving picture stands for the area of all of them.
        const QList<TImage*> pictures = Item()->Pictures();
        return pictures.isEmpty() ? nullptr : pictures.first()->parentWidget();
    }
};

// Neither is drawn: they are invisible, and the notification is spoken when it is shown.
class StatusAccessible : public ChildObjectAccessible {
public:
    explicit StatusAccessible(AccessibleStatus* status) : ChildObjectAccessible(status) {}

    // The parent is the client the status was made for, because the status object is given no
    // QObject parent.
    QAccessibleInterface* parent() const override { return InterfaceOf(Status()->Client()); }
    QAccessible::Role role() const override { return QAccessible::StatusBar; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? Status()->Message()->phrase : QString();
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = true;
        return state;
    }
    // There is exactly one child, the message, at index 0; anything else has index -1.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? InterfaceOf(Status()->Message()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == Status()->Message() ? 0 : -1;
    }

private:
    AccessibleStatus* Status() const { return static_cast<AccessibleStatus*>(object()); }
};

class MessageAccessible : public ChildObjectAccessible {
public:
    // Through the object tree, its parent is the status that created it.
    explicit MessageAccessible(AccessibleStatusMessage* message) : ChildObjectAccessible(message) {}

    QAccessible::Role role() const override { return QAccessible::Notification; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? static_cast<AccessibleStatusMessage*>(object())->phrase : QString();
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface* FormFactory(const QString& className, QObject* object) {
    if (!object)
        return nullptr;
    // Qt passes each class name in the object's inheritance chain, so the static casts match the
    // class. Unknown classes return null, which leaves Qt's own interfaces in charge.
    if (className == QLatin1String("ClientArea"))
        return new ClientAccessible(static_cast<ClientArea*>(object));
    if (className == QLatin1String("AccessibleItem"))
        return new ItemAccessible(static_cast<AccessibleItem*>(object));
    if (className == QLatin1String("AccessibleStatus"))
        return new StatusAccessible(static_cast<AccessibleStatus*>(object));
    if (className == QLatin1String("AccessibleStatusMessage"))
        return new MessageAccessible(static_cast<AccessibleStatusMessage*>(object));
    return nullptr;
}

} // namespace

void InstallFormAccessibility() {
    // A function-local static runs the lambda only on the first call, so later calls register no
    // second factory.
    static const bool installed = [] {
        QAccessible::installFactory(&FormFactory);
        return true;
    }();
    (void)installed;
}
