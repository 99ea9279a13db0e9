#pragma once

#include <QImage>
#include <QString>
#include <QStringView>

namespace pictures {

// Resource path of a component's bitmap, e.g. ":/pictures/F1bez.bmp" for "F1bez".
QString bitmapPath(QStringView componentName);

// Resource path of the application icon.
QString iconPath();

// The embedded pictures, read by our own reader: Qt's reader loads every image-format plugin on the
// first picture, which costs more than a third of the program's start-up.
// A component's bitmap, opaque (Format_RGB32); a null image when it cannot be read.
QImage bitmap(QStringView componentName);
// The application icon with its transparent parts (Format_ARGB32); a null image when it cannot be read.
QImage icon();

// Uncompressed device-independent bitmaps, the body of BMP and ICO files.
QImage decodeBmp(const QByteArray& file);
QImage decodeIco(const QByteArray& file);

} // namespace pictures
