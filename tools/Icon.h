#pragma once

#include <QList>
#include <QRgb>

namespace drawing {

inline constexpr int kIconSize = 32;

// The sixteen colours of the standard Windows palette.
QList<QRgb> iconPalette();

// Palette indices row by row from the top, -1 where the icon is transparent.
QList<int> iconPixels();

} // namespace drawing
