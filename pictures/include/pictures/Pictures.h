#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringView>

namespace pictures {

// The scales the pictures are drawn at: 1, and 2 for screens with two device pixels to a pixel.
inline constexpr int SharpScale = 2;

// Resource path of the application icon (MAINICON) and of the icon file with every size.
QString IconPath();
QString IconSizesPath();

// The embedded pictures, read by our own reader: Qt's reader loads every image-format plugin on the
// first picture, which costs more than a third of the program's start-up.
// A component's bitmap, opaque (Format_RGB32), `scale` (1 or SharpScale) times the component's size; a
// null image when it is not there or cannot be read. At scale 1 the image reads the embedded bytes in
// place, which hold the pixel format that is drawn: nothing is converted or copied. The 2x set is packed:
// each call unpacks the picture (a few milliseconds), unless UnpackSharpAhead has, so callers keep it.
QImage Bitmap(QStringView componentName, int scale = 1);
// On a screen with more than one device pixel to a pixel, unpacks these 2x pictures on two threads of
// their own, in this order, while the window is being shown: Bitmap(name, SharpScale) then takes each,
// waiting only for what is not ready yet. Does nothing on other screens.
void UnpackSharpAhead(const QStringList& componentNames);
// The application icon with its transparent parts (Format_ARGB32); a null image when it cannot be read.
QImage Icon();
// The application icon at every size of the desktop's icon theme, 16 to 256 pixels; a null icon when it
// cannot be read. The icon file holds the sizes up to 48; 64, 128 and 256 are the 32-pixel icon enlarged
// pixel for pixel, made only when asked for.
QIcon IconSizes();

// Uncompressed device-independent bitmaps, the body of BMP and ICO files. A null image, or an empty
// list, for a file that is not one or that does not hold what its headers say.
QImage DecodeBmp(const QByteArray& file);
// Every image of an icon file, in the order of its directory.
QList<QImage> DecodeIco(const QByteArray& file);

} // namespace pictures
