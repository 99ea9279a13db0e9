#pragma once

#include <QByteArray>
#include <QImage>

namespace drawing {

// Uncompressed bottom-up Windows bitmap (BI_RGB) at 24 or 32 bits per pixel.
QByteArray encodeBmp(const QImage& image, int bitsPerPixel);

// Single-image icon file, 16 colours (4 bits per pixel) from the given palette, with its mask.
// `pixels` holds one palette index per pixel, row by row from the top; -1 marks a transparent pixel.
QByteArray encodeIco4(int width, int height, const QList<QRgb>& palette, const QList<int>& pixels);

} // namespace drawing
