#include "pictures/Pictures.h"

namespace pictures {

QString bitmapPath(QStringView componentName) {
    return QStringLiteral(":/pictures/%1.bmp").arg(componentName);
}

QString iconPath() {
    return QStringLiteral(":/pictures/MAINICON.ico");
}

} // namespace pictures
