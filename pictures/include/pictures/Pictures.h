#pragma once

#include <QString>
#include <QStringView>

namespace pictures {

// Resource path of a component's bitmap, e.g. ":/pictures/F1bez.bmp" for "F1bez".
QString bitmapPath(QStringView componentName);

// Resource path of the application icon.
QString iconPath();

} // namespace pictures
