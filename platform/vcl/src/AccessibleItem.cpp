/*
 * Ties a set of pictures to one accessible item. Each picture points back at the item, and the
 * item keeps guarded pointers, so a picture destroyed first simply drops out of Pictures() and
 * Shown(). Name and description changes are announced to assistive technology only when the value
 * actually differs.
 */
#include "vcl/AccessibleItem.h"

#include "FormAccessible.h"
#include "vcl/TImage.h"

#include <QAccessible>

AccessibleItem::AccessibleItem(const QList<TImage*>& pictures)
    : QObject(pictures.isEmpty() ? nullptr : pictures.first()->window()) {
    InstallFormAccessibility();
    for (TImage* picture : pictures) {
        picture->accessibleItem_ = this;
        pictures_.append(picture);
    }
}

AccessibleItem::~AccessibleItem() {
    for (const QPointer<TImage>& picture : pictures_) {
        // A picture that another item has since claimed keeps that item.
        if (picture && picture->accessibleItem_ == this)
            picture->accessibleItem_ = nullptr;
    }
}

void AccessibleItem::SetName(const QString& name) {
    if (name_ == name)
        return;
    name_ = name;
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void AccessibleItem::SetDescription(const QString& description) {
    if (description_ == description)
        return;
    description_ = description;
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

QList<TImage*> AccessibleItem::Pictures() const {
    QList<TImage*> pictures;
    for (const QPointer<TImage>& picture : pictures_) {
        if (picture)
            pictures.append(picture.data());
    }
    return pictures;
}

TImage* AccessibleItem::Shown() const {
    for (const QPointer<TImage>& picture : pictures_) {
        if (picture && !picture->isHidden())
            return picture.data();
    }
    return nullptr;
}
