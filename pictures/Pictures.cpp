#include "pictures/Pictures.h"

#include "Embedded.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QtEndian>

#include <array>
#include <cstdint>
#include <limits>

namespace pictures {

namespace {

constexpr qsizetype FileHeaderSize = 14;
constexpr qsizetype InfoHeaderSize = 40;
constexpr qsizetype IconDirectoryHeaderSize = 6;
constexpr qsizetype IconDirectoryEntrySize = 16;
constexpr std::uint32_t UncompressedRgb = 0;
constexpr int LargestSide = 1 << 14;
constexpr QLatin1StringView SharpRoot("pictures-2x");

std::uint16_t le16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<std::uint16_t>(b.constData() + at);
}

std::uint32_t le32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<std::uint32_t>(b.constData() + at);
}

QByteArray resource(const QString& path) {
    return QResource(path).uncompressedData();
}

struct DibHeader {
    qsizetype palette = 0; // where the colour table starts
    int width = 0, height = 0;
    std::uint32_t depth = 0, colours = 0;
    bool topDown = false;
    qsizetype stride = 0;
};

// The info header at `at`. An icon's header counts the colour part and the mask in its height, and an
// icon is always stored bottom-up.
bool readDibHeader(const QByteArray& b, qsizetype at, bool icon, DibHeader& h) {
    if (at < 0 || b.size() - at < InfoHeaderSize || le32(b, at) < InfoHeaderSize)
        return false;
    const auto width = static_cast<std::int32_t>(le32(b, at + 4));
    const auto height = static_cast<std::int32_t>(le32(b, at + 8));
    const std::uint32_t planes = le16(b, at + 12);
    h.depth = le16(b, at + 14);
    const std::uint32_t compression = le32(b, at + 16);
    h.colours = le32(b, at + 32);
    if (planes != 1 || compression != UncompressedRgb || width <= 0 || width > LargestSide ||
        height == std::numeric_limits<std::int32_t>::min() ||
        (h.depth != 4 && h.depth != 8 && h.depth != 24 && h.depth != 32))
        return false;
    h.topDown = height < 0 && !icon;
    h.width = width;
    h.height = (height < 0 ? -height : height) / (icon ? 2 : 1);
    if (h.height <= 0 || h.height > LargestSide)
        return false;
    if (h.depth <= 8 && (h.colours == 0 || h.colours > (1u << h.depth)))
        h.colours = 1u << h.depth;
    if (h.depth > 8)
        h.colours = 0;
    h.palette = at + le32(b, at);
    h.stride = (static_cast<qsizetype>(h.width) * h.depth + 31) / 32 * 4;
    return h.palette + 4 * static_cast<qsizetype>(h.colours) <= b.size();
}

// The colour part of a device-independent bitmap, its pixels at `pixels`. An icon at 32 bits per pixel
// carries its alpha in the fourth byte; everything else is opaque.
QImage decodeDib(const QByteArray& b, const DibHeader& h, qsizetype pixels, bool icon) {
    if (pixels < 0 || pixels > b.size() || h.stride * h.height > b.size() - pixels)
        return {};
    const bool alpha = icon && h.depth == 32;
    QImage image(h.width, h.height, icon ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const auto* data = reinterpret_cast<const std::uint8_t*>(b.constData());
    const std::uint8_t* palette = data + h.palette;
    for (int y = 0; y < h.height; ++y) {
        const std::uint8_t* row = data + pixels + h.stride * (h.topDown ? y : h.height - 1 - y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < h.width; ++x) {
            const std::uint8_t* p;
            if (h.depth <= 8) {
                const std::uint32_t index = h.depth == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F : row[x];
                if (index >= h.colours)
                    return {};
                p = palette + 4 * index;
            } else {
                p = row + x * (h.depth / 8);
            }
            out[x] = alpha ? qRgba(p[2], p[1], p[0], p[3]) : qRgb(p[2], p[1], p[0]);
        }
    }
    return image;
}

// The bitmaps that the build embeds are in the pixel format the window draws: 32 bits a pixel, rows
// from the top, aligned, their fourth bytes 0xff. The image reads them where they lie.
QImage bitmapInPlace(const EmbeddedBitmap& e) {
    constexpr qsizetype headersSize = 64;
    const auto b = QByteArray::fromRawData(reinterpret_cast<const char*>(e.headers), headersSize);
    DibHeader h;
    if (!b.startsWith("BM") || le32(b, 10) != headersSize || !readDibHeader(b, FileHeaderSize, false, h) ||
        h.depth != 32 || !h.topDown || h.stride * h.height != e.end - e.pixels ||
        reinterpret_cast<std::uintptr_t>(e.pixels) % alignof(QRgb) != 0)
        return {};
    return QImage(e.pixels, h.width, h.height, h.stride, QImage::Format_RGB32);
}

// Each byte plus the byte of the same colour in the pixel on the left, which the build took away.
QRgb addBytes(QRgb a, QRgb b) {
    constexpr QRgb low = 0x7f7f7f7fu;
    return ((a & low) + (b & low)) ^ ((a ^ b) & ~low);
}

// The packed 2x set is registered the first time a sharp picture is asked for, never at start-up.
bool registerSharpSet() {
    static const bool registered =
        filozofowie_bitmaps_2x_resource != nullptr &&
        QResource::registerResource(filozofowie_bitmaps_2x_resource, QStringLiteral("/%1").arg(SharpRoot));
    return registered;
}

// A 2x bitmap unpacked: the embedded form, each pixel written as its difference from its left neighbour.
QImage sharpBitmap(QStringView componentName) {
    if (!registerSharpSet())
        return {};
    const QByteArray file = resource(QStringLiteral(":/%1/%2.bmp").arg(SharpRoot, componentName.toString()));
    constexpr qsizetype headersSize = 64;
    DibHeader h;
    if (file.size() < headersSize || !file.startsWith("BM") || le32(file, 10) != headersSize ||
        !readDibHeader(file, FileHeaderSize, false, h) || h.depth != 32 || !h.topDown ||
        h.stride * h.height != file.size() - headersSize)
        return {};
    QImage image(h.width, h.height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < h.height; ++y) {
        const auto* in = reinterpret_cast<const uchar*>(file.constData()) + headersSize + h.stride * y;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        QRgb left = 0;
        for (int x = 0; x < h.width; ++x) {
            left = addBytes(left, qFromLittleEndian<std::uint32_t>(in + 4 * x));
            out[x] = left;
        }
    }
    return image;
}

} // namespace

QString iconPath() {
    return QStringLiteral(":/pictures/MAINICON.ico");
}

QString iconSizesPath() {
    return QStringLiteral(":/pictures/filozofowie.ico");
}

QImage decodeBmp(const QByteArray& file) {
    if (file.size() < FileHeaderSize || !file.startsWith("BM"))
        return {};
    DibHeader h;
    if (!readDibHeader(file, FileHeaderSize, false, h))
        return {};
    return decodeDib(file, h, le32(file, 10), false);
}

QList<QImage> decodeIco(const QByteArray& file) {
    if (file.size() < IconDirectoryHeaderSize || le16(file, 0) != 0 || le16(file, 2) != 1)
        return {};
    const int count = le16(file, 4);
    if (count < 1 || file.size() < IconDirectoryHeaderSize + IconDirectoryEntrySize * count)
        return {};
    QList<QImage> images;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = IconDirectoryHeaderSize + IconDirectoryEntrySize * i;
        const qsizetype header = le32(file, entry + 12);
        DibHeader h;
        if (!readDibHeader(file, header, true, h))
            return {};
        const qsizetype pixels = h.palette + 4 * static_cast<qsizetype>(h.colours);
        QImage image = decodeDib(file, h, pixels, true);
        if (image.isNull())
            return {};
        // The AND mask: one bit a pixel, set where the icon is transparent.
        const qsizetype maskAt = pixels + h.stride * h.height;
        const qsizetype stride = (h.width + 31) / 32 * 4;
        if (stride * h.height > file.size() - maskAt)
            return {};
        for (int y = 0; y < h.height; ++y) {
            const char* row = file.constData() + maskAt + stride * (h.height - 1 - y);
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < h.width; ++x)
                if ((row[x / 8] >> (7 - x % 8)) & 1)
                    out[x] = qRgba(0, 0, 0, 0);
        }
        images.push_back(std::move(image));
    }
    return images;
}

QImage bitmap(QStringView componentName, int scale) {
    if (scale == SharpScale)
        return componentName.isEmpty() ? QImage() : sharpBitmap(componentName);
    if (scale != 1)
        return {};
    for (const EmbeddedBitmap* e = filozofowie_bitmaps_1x; e->name != nullptr; ++e) {
        if (componentName == QStringView(e->name))
            return bitmapInPlace(*e);
    }
    return {};
}

QImage icon() {
    return decodeIco(resource(iconPath())).value(0);
}

namespace {

constexpr int SharpIconSize = 32;
constexpr std::array<int, 3> EnlargedIconSizes{64, 128, 256};

// Holds the small sizes; makes the large ones when asked, so that they take no memory for good.
class IconSizesEngine : public QIconEngine {
public:
    explicit IconSizesEngine(QList<QImage> images) : m_images(std::move(images)) {
        for (const QImage& image : m_images) {
            if (image.size() == QSize(SharpIconSize, SharpIconSize))
                m_sharp = image;
        }
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const QImage& image : m_images)
            sizes.push_back(image.size());
        if (!m_sharp.isNull()) {
            for (int size : EnlargedIconSizes)
                sizes.push_back({size, size});
        }
        return sizes;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        for (const QImage& image : m_images) {
            if (image.size() == size)
                return QPixmap::fromImage(image);
        }
        if (!m_sharp.isNull() && size.width() == size.height() && size.width() % SharpIconSize == 0)
            return QPixmap::fromImage(m_sharp.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        const QImage& largest = m_sharp.isNull() ? m_images.back() : m_sharp;
        return QPixmap::fromImage(largest.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QIconEngine* clone() const override { return new IconSizesEngine(*this); }

private:
    QList<QImage> m_images;
    QImage m_sharp;
};

} // namespace

QIcon iconSizes() {
    QList<QImage> images = decodeIco(resource(iconSizesPath()));
    if (images.isEmpty())
        return {};
    return QIcon(new IconSizesEngine(std::move(images)));
}

} // namespace pictures
