#pragma once

#include <QByteArray>
#include <QImage>

namespace drawing {

// Uncompressed bottom-up Windows bitmap (BI_RGB) at 24 or 32 bits per pixel.
QByteArray EncodeBmp(const QImage& image, int bitsPerPixel);

// Single-image icon file, 16 colours (4 bits per pixel) from the given palette, with its mask.
// `pixels` holds one palette index per pixel, row by row from the top; -1 marks a transparent pixel.
QByteArray EncodeIco4(int width, int height, const QList<QRgb>& palette, const QList<int>& pixels);

// Icon file with one 32-bit image (alpha in the fourth byte, and the mask) for each of `images`.
QByteArray EncodeIco32(const QList<QImage>& images);

// Top-down 32-bit bitmap whose rows are the image's Format_RGB32 rows, its pixels 64 bytes in:
// the form in which the program embeds its pictures and draws them without converting them.
QByteArray EncodeDrawnBmp(const QImage& image);

// The same bitmap with each pixel's bytes, one by one, less those of the pixel on its left (modulo 256):
// smooth pictures then hold mostly small numbers, which pack several times smaller.
QByteArray EncodeDrawnBmpDifferences(const QImage& image);

} // namespace drawing
