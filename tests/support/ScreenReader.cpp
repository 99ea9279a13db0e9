/*
 * Turns on the platform's accessibility bridge through Qt's private platform integration, then
 * installs the handler; without a bridge, nothing is installed.
 */
#include "ScreenReader.h"

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

bool tests::ListenAsAScreenReader(QAccessible::UpdateHandler handler) {
    QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    if (!platform)
        return false;
    platform->setActive(true);
    QAccessible::installUpdateHandler(handler);
    return true;
}
