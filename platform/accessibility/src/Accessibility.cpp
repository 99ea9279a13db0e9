/*
 * Gives assistive technology a view of the program's forms through one factory that Qt asks for
 * each object's accessible interface. The factory picks an interface by the object's class name,
 * or by its being the client area of its TForm window. The client area's interface builds its own
 * child list: its components, with the form's AccessibleItems in place of the pictures they draw,
 * then the labels, then the status. Items, labels, the status and its messages are not widgets, so
 * each finds its parent and window through the objects it points to. Presses on pictures and items
 * are queued to the event loop, so the click runs after the assistive request has returned.
 */
#include "accessibility/Accessibility.h"

#include "StatusMessage.h"
#include "accessibility/AccessibleItem.h"
#include "accessibility/AccessibleLabel.h"
#include "accessibility/AccessibleStatus.h"
#include "vcl/TButton.h"
#include "vcl/TForm.h"
#include "vcl/TImage.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// A null object gives a null interface, so callers can pass a parent or a lookup that may be
// missing; Children drops such nulls at its end.
QAccessibleInterface* InterfaceOf(QObject* object) {
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

// A picture as a graphic with the accessible name and description its owner gives it; pressing one that
// has OnClick clicks it.
class ImageAccessible : public QAccessibleWidget {
public:
    explicit ImageAccessible(TImage* image) : QAccessibleWidget(image, QAccessible::Graphic) {}

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // Press is offered, and offered first, only while the picture has an OnClick handler.
        if (Image()->OnClick)
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& actionName) override {
        // Any other action, and press on a picture without OnClick, goes to the widget's own
        // handling.
        if (actionName != pressAction() || !Image()->OnClick) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // The click may open a modal box: run it from the event loop, not inside the caller's request.
        QMetaObject::invokeMethod(
            Image(),
            [image = QPointer<TImage>(Image())] {
                // The picture may be deleted or hidden between the request and the queued call;
                // the QPointer turns null when it is deleted.
                if (image && image->isVisible())
                    image->Click();
            },
            Qt::QueuedConnection);
    }

private:
    TImage* Image() const { return static_cast<TImage*>(widget()); }
};

// A push button, read with the labels made for it.
class ButtonAccessible : public QAccessibleWidget {
public:
    explicit ButtonAccessible(TButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        // An accessible name set on the button wins; otherwise the caption is read with its
        // ampersands removed, so "&Save" reads "Save".
        if (t == QAccessible::Name && Button()->accessibleName().isEmpty())
            return QString(Button()->Caption()).remove(u'&');
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // Pressed and default come from the button at each query, so a held-down or default button
        // is reported as it is now.
        state.pressed = Button()->isDown();
        state.defaultButton = Button()->isDefault();
        return state;
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        auto relations = QAccessibleWidget::relations(match);
        // Only labels that are direct children of the button's window are found, so a label made
        // under any other parent relates to nothing.
        if (match & QAccessible::Label) {
            for (AccessibleLabel* label :
                 Button()->window()->findChildren<AccessibleLabel*>(Qt::FindDirectChildrenOnly))
                if (label->Labelled() == Button())
                    relations.append({InterfaceOf(label), QAccessible::Label});
        }
        return relations;
    }

    QStringList actionNames() const override {
        // Press always comes first, ahead of the widget's own actions.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& actionName) override {
        if (actionName == pressAction())
            Button()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    TButton* Button() const { return static_cast<TButton*>(widget()); }
};

// A form's client area: its components in stacking order, with the items in place of their pictures,
// then the form's status.
class ClientAccessible : public QAccessibleWidget {
public:
    explicit ClientAccessible(QWidget* area) : QAccessibleWidget(area) {}

    // Children is rebuilt on every call, so count, child and index agree only while the window's
    // children do not change between these calls.
    int childCount() const override { return static_cast<int>(Children().size()); }
    QAccessibleInterface* child(int index) const override { return Children().value(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(Children().indexOf(child));
    }

private:
    // Walks the area's child widgets in stacking order, skipping top-level windows, then adds the
    // window's labels and its status. Example: children A, P1, B, P2, with item I1 drawing P2 and
    // item I2 drawing P1, give A, I1, I2, B.
    QList<QAccessibleInterface*> Children() const {
        QList<QAccessibleInterface*> children;
        const QWidget* area = widget();
        const QList<AccessibleItem*> items =
            area->window()->findChildren<AccessibleItem*>(Qt::FindDirectChildrenOnly);
        const auto drawnByAnItem = [&items](const TImage* image) {
            return std::any_of(items.begin(), items.end(),
                               [image](const AccessibleItem* item) { return item->Draws(image); });
        };
        bool itemsListed = false;
        for (QObject* object : area->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || child->isWindow())
                continue;
            // The items stand, in the order they were made, where the first of their pictures lies.
            if (drawnByAnItem(qobject_cast<TImage*>(child))) {
                // The exchange returns the old flag: the first picture drawn by any item inserts
                // every item once, and each later such picture adds nothing.
                if (!std::exchange(itemsListed, true)) {
                    for (AccessibleItem* item : items)
                        children.append(InterfaceOf(item));
                }
                continue;
            }
            children.append(InterfaceOf(child));
        }
        // Labels and the status come after all components, each found among the window's direct
        // children only.
        for (AccessibleLabel* label :
             area->window()->findChildren<AccessibleLabel*>(Qt::FindDirectChildrenOnly))
            children.append(InterfaceOf(label));
        children.append(
            InterfaceOf(area->window()->findChild<AccessibleStatus*>(QString(), Qt::FindDirectChildrenOnly)));
        // Removes the nulls left when there is no status or when Qt gives an object no interface.
        children.removeAll(nullptr);
        return children;
    }
};

// An object with no window of its own: it lives in its parent's.
class ChildObjectAccessible : public QAccessibleObject {
public:
    using QAccessibleObject::QAccessibleObject;

    // The parent is the interface of the QObject parent, which for these objects is a window or
    // the status.
    QAccessibleInterface* parent() const override { return InterfaceOf(object()->parent()); }
    QWindow* window() const override {
        QAccessibleInterface* parentInterface = parent();
        // With no parent interface there is no window either.
        return parentInterface ? parentInterface->window() : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// Drawn nowhere: a screen reader reads it, and no one sees it.
class UndrawnAccessible : public ChildObjectAccessible {
public:
    using ChildObjectAccessible::ChildObjectAccessible;

    QAccessible::State state() const override {
        QAccessible::State state;
        // Only invisible is set; every other state flag stays cleared.
        state.invisible = true;
        return state;
    }
};

// An item as a graphic with the item's name and description; it serves its own action interface
// through interface_cast.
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
        // Visibility follows the area that holds its first picture, not the pictures themselves.
        state.invisible = !area || !area->isVisible();
        return state;
    }
    // Where its shown picture lies, or all of its pictures when none is shown.
    QRect rect() const override {
        const QWidget* area = Area();
        if (!area)
            return {};
        QRect bounds;
        // Geometry is in the area's coordinates and is moved to the screen at the end: a picture
        // at (10, 20) in an area whose origin lies at (100, 200) on screen gives (110, 220) with
        // the same size.
        if (const TImage* shown = Item()->Shown())
            bounds = shown->geometry();
        else
            for (const TImage* picture : Item()->Pictures())
                bounds |= picture->geometry();
        return bounds.translated(area->mapToGlobal(QPoint(0, 0)));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        // No other interface is served, only actions.
        return nullptr;
    }
    QStringList actionNames() const override {
        const TImage* shown = Item()->Shown();
        return shown && shown->OnClick ? QStringList{pressAction()} : QStringList{};
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& actionName) override {
        TImage* shown = Item()->Shown();
        // Any other action, or an item whose shown picture has no OnClick, is ignored.
        if (actionName != pressAction() || !shown || !shown->OnClick)
            return;
        // The click may open a modal box: run it from the event loop, not inside the caller's request.
        QMetaObject::invokeMethod(
            shown,
            [image = QPointer<TImage>(shown)] {
                if (image && image->isVisible())
                    image->Click();
            },
            Qt::QueuedConnection);
    }

    // The parent is the area holding the pictures, so the item sits in the client's tree and not
    // under the window that owns it.
    QAccessibleInterface* parent() const override { return InterfaceOf(Area()); }

private:
    AccessibleItem* Item() const { return static_cast<AccessibleItem*>(object()); }
    QWidget* Area() const {
        const QList<TImage*> pictures = Item()->Pictures();
        // With no pictures there is no area, and the item reports an empty rectangle and is
        // invisible.
        return pictures.isEmpty() ? nullptr : pictures.first()->parentWidget();
    }
};

// Not drawn: it is invisible, and labels the button it was made for.
class LabelAccessible : public UndrawnAccessible {
public:
    explicit LabelAccessible(AccessibleLabel* label) : UndrawnAccessible(label) {}

    QAccessibleInterface* parent() const override {
        // The label sits beside its button, under the button's parent widget; once the button is
        // gone it has no parent.
        return Label()->Labelled() ? InterfaceOf(Label()->Labelled()->parentWidget()) : nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? Label()->Text() : QString();
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        // Only the Labelled relation is answered, and only while the button still exists.
        if (!(match & QAccessible::Labelled) || !Label()->Labelled())
            return {};
        return {{InterfaceOf(Label()->Labelled()), QAccessible::Labelled}};
    }

private:
    AccessibleLabel* Label() const { return static_cast<AccessibleLabel*>(object()); }
};

// Neither is drawn: they are invisible, and a notification is spoken when it is shown.
class StatusAccessible : public UndrawnAccessible {
public:
    explicit StatusAccessible(AccessibleStatus* status) : UndrawnAccessible(status) {}

    QAccessibleInterface* parent() const override { return InterfaceOf(Status()->Client()); }
    QAccessible::Role role() const override { return QAccessible::StatusBar; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? Status()->LastPhrase() : QString();
    }
    // The count is always PhrasesKept, matching the fixed array of messages.
    int childCount() const override { return AccessibleStatus::PhrasesKept; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= AccessibleStatus::PhrasesKept)
            return nullptr;
        return InterfaceOf(Status()->Messages()[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto& messages = Status()->Messages();
        // The index is the message's place in the array, found by comparing the child's object
        // with each message pointer.
        const auto found = std::find(messages.begin(), messages.end(), child ? child->object() : nullptr);
        return found == messages.end() ? -1 : static_cast<int>(found - messages.begin());
    }

private:
    AccessibleStatus* Status() const { return static_cast<AccessibleStatus*>(object()); }
};

class MessageAccessible : public UndrawnAccessible {
public:
    explicit MessageAccessible(AccessibleStatusMessage* message) : UndrawnAccessible(message) {}

    QAccessible::Role role() const override { return QAccessible::Notification; }
    QString text(QAccessible::Text t) const override {
        // The name is the phrase the message holds now.
        return t == QAccessible::Name ? static_cast<AccessibleStatusMessage*>(object())->phrase : QString();
    }
};

// True only for the widget that its own window, a TForm, returns as Client().
bool IsFormsClient(QObject* object) {
    if (!object->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(object);
    const auto* form = qobject_cast<const TForm*>(widget->window());
    return form && form->Client() == widget;
}

// The client check comes before the class names, so the client area gets ClientAccessible whatever
// its class. A null result leaves the object to Qt's other factories and its own interfaces.
QAccessibleInterface* FormFactory(const QString& className, QObject* object) {
    if (!object)
        return nullptr;
    if (IsFormsClient(object))
        return new ClientAccessible(static_cast<QWidget*>(object));
    if (className == QLatin1String("TImage"))
        return new ImageAccessible(static_cast<TImage*>(object));
    if (className == QLatin1String("TButton"))
        return new ButtonAccessible(static_cast<TButton*>(object));
    if (className == QLatin1String("AccessibleLabel"))
        return new LabelAccessible(static_cast<AccessibleLabel*>(object));
    if (className == QLatin1String("AccessibleItem"))
        return new ItemAccessible(static_cast<AccessibleItem*>(object));
    if (className == QLatin1String("AccessibleStatus"))
        return new StatusAccessible(static_cast<AccessibleStatus*>(object));
    if (className == QLatin1String("AccessibleStatusMessage"))
        return new MessageAccessible(static_cast<AccessibleStatusMessage*>(object));
    return nullptr;
}

} // namespace

void InstallAccessibility() {
    // A static local is initialised once, and thread-safely, so the factory is installed only on
    // the first call.
    static const bool installed = [] {
        QAccessible::installFactory(&FormFactory);
        return true;
    }();
    (void)installed;
}
