/*
 * Holds the pictures that together draw one accessible item, with the item's name and description.
 * Name and description changes reach assistive technology only when the text really differs.
 * Pictures are held as QPointer, so one destroyed later reads as null: Pictures() and Shown() skip
 * it, and Draws() no longer matches it.
 */
#include "accessibility/AccessibleItem.h"

#include "TellChange.h"
#include "vcl/TImage.h"

#include <QAccessible>

#include <algorithm>

// The item's parent is the first picture's window. An empty list leaves it without a parent.
AccessibleItem::AccessibleItem(const QList<TImage*>& pictures)
    : QObject(pictures.isEmpty() ? nullptr : pictures.first()->window()) {
    for (TImage* picture : pictures)
        pictures_.append(picture);
}

void AccessibleItem::SetName(const QString& name) {
    TellChange(this, name_, name, QAccessible::NameChanged);
}

void AccessibleItem::SetDescription(const QString& description) {
    TellChange(this, description_, description, QAccessible::DescriptionChanged);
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

// Returns the first picture, in the given order, that still exists and is not hidden. Returns
// nullptr when there is none.
TImage* AccessibleItem::Shown() const {
    for (const QPointer<TImage>& picture : pictures_) {
        if (picture && !picture->isHidden())
            return picture.data();
    }
    return nullptr;
}
