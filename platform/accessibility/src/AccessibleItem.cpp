#include "accessibility/AccessibleItem.h"

#include "vcl/TImage.h"

#include <QAccessible>

#include <algorithm>

AccessibleItem::AccessibleItem(const QList<TImage*>& pictures)
    : QObject(pictures.isEmpty() ? nullptr : pictures.first()->window()) {
    for (TImage* picture : pictures)
        pictures_.append(picture);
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

bool AccessibleItem::Draws(const TImage* picture) const {
    return picture && std::any_of(pictures_.begin(), pictures_.end(),
                                  [picture](const QPointer<TImage>& mine) { return mine == picture; });
}

TImage* AccessibleItem::Shown() const {
    for (const QPointer<TImage>& picture : pictures_) {
        if (picture && !picture->isHidden())
            return picture.data();
    }
    return nullptr;
}
