/*
 * Builds Windows bitmap and icon files byte by byte in memory, from Qt images or from palette
 * indices. Small helpers append little-endian integers, work out rows padded to four bytes and
 * write the 40-byte information header that every format here shares. The bitmap encoders put a
 * 14-byte file header in front of that header, and the icon encoders put an icon directory and its
 * entries in front instead. EncodeDrawnBmpDifferences runs EncodeDrawnBmp and then rewrites its
 * pixel bytes in place, so it relies on that layout: pixels 64 bytes in, rows of exactly four
 * bytes per pixel.
 */
#include "BitmapFiles.h"

#include <QList>
#include <QtEndian>

namespace drawing {
namespace {

// Both helpers write the least significant byte first whatever the host's byte order, as the
// bitmap and icon formats require.
void Put16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void Put32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Bits per row rounded up to whole 32-bit words, in bytes: 5 pixels at 24 bits is 120 bits, (120 +
// 31) / 32 = 4 words, 16 bytes; 5 pixels at 1 bit fit one word, 4 bytes.
int RowStride(int width, int bitsPerPixel) {
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// Writes exactly 40 bytes, the size given in the first field; height goes through a cast, so a
// negative height is stored as its two's complement.
void PutInfoHeader(QByteArray& out, int width, int height, int bitsPerPixel, quint32 imageSize,
                   quint32 coloursUsed) {
    Put32(out, 40);
    Put32(out, static_cast<quint32>(width));
    Put32(out, static_cast<quint32>(height));
    Put16(out, 1);
    Put16(out, static_cast<quint16>(bitsPerPixel));
    Put32(out, 0); // BI_RGB
    Put32(out, imageSize);
    Put32(out, 3780); // 96 pixels per inch
    Put32(out, 3780);
    Put32(out, coloursUsed);
    Put32(out, 0);
}

// The file header and the information header of a bitmap whose pixels start `pixelsAt` bytes in.
void PutBitmapHeaders(QByteArray& out, quint32 pixelsAt, int width, int height, int bitsPerPixel,
                      quint32 imageSize) {
    out.append("BM", 2);
    // The file size is the pixel offset plus the pixel bytes, so nothing may follow the pixels.
    Put32(out, pixelsAt + imageSize);
    Put32(out, 0);
    Put32(out, pixelsAt);
    PutInfoHeader(out, width, height, bitsPerPixel, imageSize, 0);
}

} // namespace

QByteArray EncodeBmp(const QImage& source, int bitsPerPixel) {
    Q_ASSERT(bitsPerPixel == 24 || bitsPerPixel == 32);
    // Converting to RGB32 makes every scanline an array of 32-bit QRgb words, whatever the source
    // format, which is how the loop reads it.
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int stride = RowStride(image.width(), bitsPerPixel);
    // Example: 3 by 2 pixels at 24 bits gives 9 bytes per row padded to a stride of 12, an image
    // size of 24 and a file of 78 bytes.
    const auto imageSize = static_cast<quint32>(stride * image.height());
    constexpr quint32 HeadersSize = 14 + 40;

    QByteArray out;
    out.reserve(qsizetype{HeadersSize} + qsizetype{imageSize});
    PutBitmapHeaders(out, HeadersSize, image.width(), image.height(), bitsPerPixel, imageSize);

    // A positive height in the header means the first stored row is the bottom one, hence the loop
    // from the last scanline up.
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const qsizetype rowStart = out.size();
        for (int x = 0; x < image.width(); ++x) {
            // Blue, green, red: the byte order of a BI_RGB pixel.
            out.append(static_cast<char>(qBlue(line[x])));
            out.append(static_cast<char>(qGreen(line[x])));
            out.append(static_cast<char>(qRed(line[x])));
            if (bitsPerPixel == 32)
                out.append(static_cast<char>(0xff)); // unused by BI_RGB; opaque for readers that look
        }
        // Padding is measured from rowStart, so the header's length does not affect it.
        while (out.size() - rowStart < stride)
            out.append('\0');
    }
    return out;
}

QByteArray EncodeIco4(int width, int height, const QList<QRgb>& palette, const QList<int>& pixels) {
    Q_ASSERT(palette.size() == 16 && pixels.size() == qsizetype{width} * height);
    const int colourStride = RowStride(width, 4);
    const int maskStride = RowStride(width, 1);
    // Counts the information header, 16 palette entries of 4 bytes and the colour and mask rows:
    // 32 by 32 gives strides 16 and 4, so 40 + 64 + 20 * 32 = 744.
    const auto imageSize = static_cast<quint32>(40 + 16 * 4 + (colourStride + maskStride) * height);
    constexpr quint32 DirectorySize = 6 + 16;

    QByteArray out;
    Put16(out, 0);
    Put16(out, 1); // icon
    Put16(out, 1); // one image
    // Width and height each take one byte of the directory entry.
    out.append(static_cast<char>(width));
    out.append(static_cast<char>(height));
    out.append(static_cast<char>(16));
    out.append('\0');
    Put16(out, 1);
    Put16(out, 4);
    Put32(out, imageSize);
    Put32(out, DirectorySize);

    // The colour bitmap and the mask are stacked, hence twice the height.
    PutInfoHeader(out, width, height * 2, 4, static_cast<quint32>((colourStride + maskStride) * height), 16);
    // QRgb is 0xAARRGGBB; with alpha cleared it is written as blue, green, red, zero.
    for (QRgb colour : palette)
        Put32(out, colour & 0x00ffffffu);

    for (int y = height - 1; y >= 0; --y) {
        QByteArray row(colourStride, '\0');
        for (int x = 0; x < width; ++x) {
            // A transparent -1 becomes index 0 in the colour bitmap, since the mask carries the
            // transparency. Two pixels share a byte, even x in the high nibble: x = 3 lands in the
            // low nibble of byte 1.
            const int index = qMax(0, pixels[y * width + x]);
            row[x / 2] = static_cast<char>(row[x / 2] | (x % 2 == 0 ? index << 4 : index));
        }
        out.append(row);
    }
    // The mask rows run bottom up like the colour rows; a set bit, leftmost pixel in the high bit,
    // marks a transparent pixel.
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < width; ++x) {
            if (pixels[y * width + x] < 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
    return out;
}

QByteArray EncodeIco32(const QList<QImage>& images) {
    constexpr quint32 DirectoryHeader = 6, EntrySize = 16;
    QByteArray out;
    Put16(out, 0);
    Put16(out, 1); // icon
    Put16(out, static_cast<quint16>(images.size()));
    QList<QByteArray> bodies;
    // Bodies follow all the directory entries, so the first one starts past them: two images start
    // at 6 + 2 * 16 = 38.
    quint32 offset = DirectoryHeader + EntrySize * static_cast<quint32>(images.size());
    for (const QImage& source : images) {
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        const int width = image.width(), height = image.height();
        const int maskStride = RowStride(width, 1);
        QByteArray body;
        PutInfoHeader(body, width, height * 2, 32, static_cast<quint32>((width * 4 + maskStride) * height),
                      0);
        for (int y = height - 1; y >= 0; --y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x)
                Put32(body, line[x]);
        }
        for (int y = height - 1; y >= 0; --y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            QByteArray row(maskStride, '\0');
            for (int x = 0; x < width; ++x) {
                // Only fully transparent pixels are masked; partly transparent ones rely on the
                // alpha byte.
                if (qAlpha(line[x]) == 0)
                    row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
            body.append(row);
        }
        out.append(static_cast<char>(width < 256 ? width : 0)); // 0 stands for 256
        out.append(static_cast<char>(height < 256 ? height : 0));
        out.append('\0');
        out.append('\0');
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<quint32>(body.size()));
        Put32(out, offset);
        offset += static_cast<quint32>(body.size());
        bodies.push_back(body);
    }
    for (const QByteArray& body : bodies)
        out.append(body);
    return out;
}

QByteArray EncodeDrawnBmp(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    constexpr quint32 PixelsAt = 64; // past both headers, where a row of pixels may start aligned
    const auto imageSize = static_cast<quint32>(image.width() * 4 * image.height());

    QByteArray out;
    out.reserve(qsizetype{PixelsAt} + qsizetype{imageSize});
    // A negative height: the rows run from the top, as they do in memory.
    PutBitmapHeaders(out, PixelsAt, image.width(), -image.height(), 32, imageSize);
    // Fills the gap between the 54 header bytes and offset 64 with zeros; the header's offset and
    // file size already count it.
    out.append(QByteArray(PixelsAt - out.size(), '\0'));
    // No row padding: four bytes per pixel is always a multiple of four. Alpha is forced to 0xff.
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            Put32(out, line[x] | 0xff000000u);
    }
    return out;
}

QByteArray EncodeDrawnBmpDifferences(const QImage& image) {
    QByteArray out = EncodeDrawnBmp(image);
    constexpr qsizetype PixelsAt = 64;
    const qsizetype stride = qsizetype(image.width()) * 4;
    auto* bytes = reinterpret_cast<uchar*>(out.data()) + PixelsAt;
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = bytes + stride * y;
        // Runs from each row's end backwards so every byte loses the unchanged byte four before
        // it, the same channel of the pixel on its left; the first pixel stays as it is. Example:
        // channel values 10, 13 become 10, 3; 13, 10 become 13, 253.
        for (qsizetype i = stride - 1; i >= 4; --i)
            row[i] = static_cast<uchar>(row[i] - row[i - 4]);
    }
    return out;
}

} // namespace drawing
