#include "pictures/Pictures.h"

#include <QResource>

#include <cstdint>
#include <cstdlib>

namespace pictures {

namespace {

constexpr qsizetype FileHeaderSize = 14;
constexpr qsizetype InfoHeaderSize = 40;
constexpr qsizetype IconDirectorySize = 6 + 16;
constexpr std::uint32_t UncompressedRgb = 0;
constexpr int LargestSide = 1 << 14;

std::uint32_t le16(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}

std::uint32_t le32(const QByteArray& b, qsizetype at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

QByteArray resource(const QString& path) {
    return QResource(path).uncompressedData();
}

// The colour part of a device-independent bitmap whose info header starts at `header`. `rows` is the
// height of the colour part (an icon's header counts its mask too); pixels start at `pixels`, or right
// after the palette when it is negative. `maskAt` receives where the bytes after the pixels begin.
QImage decodeDib(const QByteArray& b, qsizetype header, bool icon, qsizetype pixels, qsizetype* maskAt) {
    if (b.size() < header + InfoHeaderSize || le32(b, header) < InfoHeaderSize)
        return {};
    const auto width = static_cast<std::int32_t>(le32(b, header + 4));
    auto height = static_cast<std::int32_t>(le32(b, header + 8));
    const std::uint32_t planes = le16(b, header + 12), depth = le16(b, header + 14);
    const std::uint32_t compression = le32(b, header + 16);
    std::uint32_t colours = le32(b, header + 32);
    const bool topDown = height < 0 && !icon;
    height = std::abs(height) / (icon ? 2 : 1);
    if (planes != 1 || compression != UncompressedRgb || width <= 0 || height <= 0 || width > LargestSide ||
        height > LargestSide || (depth != 4 && depth != 8 && depth != 24 && depth != 32))
        return {};
    if (depth <= 8 && (colours == 0 || colours > (1u << depth)))
        colours = 1u << depth;
    if (depth > 8)
        colours = 0;

    const qsizetype palette = header + le32(b, header);
    if (pixels < 0)
        pixels = palette + 4 * static_cast<qsizetype>(colours);
    const qsizetype stride = (static_cast<qsizetype>(width) * depth + 31) / 32 * 4;
    if (palette + 4 * static_cast<qsizetype>(colours) > b.size() || pixels + stride * height > b.size())
        return {};

    QImage image(width, height, icon ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const auto* data = reinterpret_cast<const std::uint8_t*>(b.constData());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = data + pixels + stride * (topDown ? y : height - 1 - y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p;
            if (depth == 4) {
                p = data + palette + 4 * ((row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F);
            } else if (depth == 8) {
                p = data + palette + 4 * row[x];
            } else {
                p = row + x * (depth / 8);
            }
            out[x] = qRgb(p[2], p[1], p[0]);
        }
    }
    if (maskAt)
        *maskAt = pixels + stride * height;
    return image;
}

} // namespace

QString bitmapPath(QStringView componentName) {
    return QStringLiteral(":/pictures/%1.bmp").arg(componentName);
}

QString iconPath() {
    return QStringLiteral(":/pictures/MAINICON.ico");
}

QImage decodeBmp(const QByteArray& file) {
    if (file.size() < FileHeaderSize || !file.startsWith("BM"))
        return {};
    return decodeDib(file, FileHeaderSize, false, le32(file, 10), nullptr);
}

QImage decodeIco(const QByteArray& file) {
    if (file.size() < IconDirectorySize || le16(file, 0) != 0 || le16(file, 2) != 1 || le16(file, 4) < 1)
        return {};
    const qsizetype header = le32(file, 6 + 12);
    qsizetype maskAt = 0;
    QImage image = decodeDib(file, header, true, -1, &maskAt);
    if (image.isNull())
        return {};
    // The AND mask: one bit a pixel, set where the icon is transparent.
    const qsizetype stride = (image.width() + 31) / 32 * 4;
    if (maskAt + stride * image.height() > file.size())
        return {};
    for (int y = 0; y < image.height(); ++y) {
        const char* row = file.constData() + maskAt + stride * (image.height() - 1 - y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((row[x / 8] >> (7 - x % 8)) & 1)
                out[x] = qRgba(0, 0, 0, 0);
    }
    return image;
}

QImage bitmap(QStringView componentName) {
    return decodeBmp(resource(bitmapPath(componentName)));
}

QImage icon() {
    return decodeIco(resource(iconPath()));
}

} // namespace pictures
