#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>

#include <array>

namespace drawing {

inline constexpr int IconSize = 32;

// The sixteen colours of the standard Windows palette.
QList<QRgb> IconPalette();

// Palette indices row by row from the top, -1 where the icon is transparent.
QList<int> IconPixels();

// The sizes of the desktop's icon theme, each drawn from the same picture.
inline constexpr std::array<int, 7> IconThemeSizes{16, 24, 32, 48, 64, 128, 256};

// The icon at `size` pixels (Format_ARGB32): whole multiples of 32 keep its pixels sharp, other sizes
// are its smooth reduction.
QImage IconImage(int size);

// The sizes from which the icon is drawn rather than enlarged: the same buildings as MAINICON, in the
// same places and colours, with the detail that its 32 pixels have no room for.
inline constexpr int SmallestDrawnIconSize = 64;

// The drawn icon at `size` pixels (Format_ARGB32), and the same drawing as a scalable SVG file.
QImage DrawnIconImage(int size);
QByteArray DrawnIconSvg();

} // namespace drawing
