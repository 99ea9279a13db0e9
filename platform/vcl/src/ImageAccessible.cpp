/*
 * Gives TImage widgets a Qt accessibility interface. A factory, registered once with QAccessible,
 * builds an interface that reports the widget as a graphic. While the picture has an OnClick
 * handler, the interface lists the press action first and carries it out by queuing a click on the
 * picture.
 */
#include "ImageAccessible.h"

#include "vcl/TImage.h"

#include <QAccessibleWidget>
#include <QMetaObject>
#include <QPointer>

namespace {

class ImageAccessible : public QAccessibleWidget {
public:
    explicit ImageAccessible(TImage* image) : QAccessibleWidget(image, QAccessible::Graphic) {}

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (Image()->OnClick)
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& actionName) override {
        if (actionName != pressAction() || !Image()->OnClick) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // The click may open a modal box: run it from the event loop, not inside the caller's request.
        QMetaObject::invokeMethod(
            Image(),
            [image = QPointer<TImage>(Image())] {
                // The QPointer and the visibility check drop the click when the picture was
                // deleted or hidden before the queued call runs.
                if (image && image->isVisible())
                    image->Click();
            },
            Qt::QueuedConnection);
    }

private:
    TImage* Image() const { return static_cast<TImage*>(widget()); }
};

QAccessibleInterface* ImageFactory(const QString& className, QObject* object) {
    // Any other class name, a null object or a non-widget gets nullptr, so Qt falls back to its
    // other factories.
    if (className == QLatin1String("TImage") && object && object->isWidgetType())
        return new ImageAccessible(static_cast<TImage*>(object));
    return nullptr;
}

} // namespace

void InstallImageAccessibility() {
    // A function-local static is initialized only once, so the factory is registered once however
    // often this is called.
    static const bool installed = [] {
        QAccessible::installFactory(&ImageFactory);
        return true;
    }();
    (void)installed;
}
