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

std::uint16_t Le16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<std::uint16_t>(b.constData() + at);
}

std::uint32_t Le32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<std::uint32_t>(b.constData() + at);
}

QByteArray Resource(const QString& path) {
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
bool ReadDibHeader(const QByteArray& b, qsizetype at, bool icon, DibHeader& h) {
    if (at < 0 || b.size() - at < InfoHeaderSize || Le32(b, at) < InfoHeaderSize)
        return false;
    const auto width = static_cast<std::int32_t>(Le32(b, at + 4));
    const auto height = static_cast<std::int32_t>(Le32(b, at + 8));
    const std::uint32_t planes = Le16(b, at + 12);
    h.depth = Le16(b, at + 14);
    const std::uint32_t compression = Le32(b, at + 16);
    h.colours = Le32(b, at + 32);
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
    h.palette = at + Le32(b, at);
    h.stride = (static_cast<qsizetype>(h.width) * h.depth + 31) / 32 * 4;
    return h.palette + 4 * static_cast<qsizetype>(h.colours) <= b.size();
}

// The colour part of a device-independent bitmap, its pixels at `pixels`. An icon at 32 bits per pixel
// carries its alpha in the fourth byte; everything else is opaque.
QImage DecodeDib(const QByteArray& b, const DibHeader& h, qsizetype pixels, bool icon) {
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
                p = palette + std::size_t{4} * index;
            } else {
                p = row + static_cast<std::size_t>(x) * (h.depth / 8);
            }
            out[x] = alpha ? qRgba(p[2], p[1], p[0], p[3]) : qRgb(p[2], p[1], p[0]);
        }
    }
    return image;
}

// The bitmaps that the build embeds are in the pixel format the window draws: 32 bits a pixel, rows
// from the top, aligned, their fourth bytes 0xff. The image reads them where they lie.
QImage BitmapInPlace(const EmbeddedBitmap& e) {
    constexpr qsizetype HeadersSize = 64;
    const auto b = QByteArray::fromRawData(reinterpret_cast<const char*>(e.headers), HeadersSize);
    DibHeader h;
    if (!b.startsWith("BM") || Le32(b, 10) != HeadersSize || !ReadDibHeader(b, FileHeaderSize, false, h) ||
        h.depth != 32 || !h.topDown || h.stride * h.height != e.end - e.pixels ||
        reinterpret_cast<std::uintptr_t>(e.pixels) % alignof(QRgb) != 0)
        return {};
    return QImage(e.pixels, h.width, h.height, h.stride, QImage::Format_RGB32);
}

// Each byte plus the byte of the same colour in the pixel on the left, which the build took away.
QRgb AddBytes(QRgb a, QRgb b) {
    constexpr QRgb Low = 0x7f7f7f7fu;
    return ((a & Low) + (b & Low)) ^ ((a ^ b) & ~Low);
}

// The packed 2x set is registered the first time a sharp picture is asked for, never at start-up.
bool RegisterSharpSet() {
    static const bool registered =
        filozofowie_bitmaps_2x_resource != nullptr &&
        QResource::registerResource(filozofowie_bitmaps_2x_resource, QStringLiteral("/%1").arg(SharpRoot));
    return registered;
}

// A 2x bitmap unpacked: the embedded form, each pixel written as its difference from its left neighbour.
QImage SharpBitmap(QStringView componentName) {
    if (!RegisterSharpSet())
        return {};
    const QByteArray file = Resource(QStringLiteral(":/%1/%2.bmp").arg(SharpRoot, componentName.toString()));
    constexpr qsizetype HeadersSize = 64;
    DibHeader h;
    if (file.size() < HeadersSize || !file.startsWith("BM") || Le32(file, 10) != HeadersSize ||
        !ReadDibHeader(file, FileHeaderSize, false, h) || h.depth != 32 || !h.topDown ||
        h.stride * h.height != file.size() - HeadersSize)
        return {};
    QImage image(h.width, h.height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < h.height; ++y) {
        const auto* in = reinterpret_cast<const uchar*>(file.constData()) + HeadersSize + h.stride * y;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        QRgb left = 0;
        for (int x = 0; x < h.width; ++x) {
            left = AddBytes(left, qFromLittleEndian<std::uint32_t>(in + qsizetype{4} * x));
            out[x] = left;
        }
    }
    return image;
}

} // namespace

QString IconPath() {
    return QStringLiteral(":/pictures/MAINICON.ico");
}

QString IconSizesPath() {
    return QStringLiteral(":/pictures/filozofowie.ico");
}

QImage DecodeBmp(const QByteArray& file) {
    if (file.size() < FileHeaderSize || !file.startsWith("BM"))
        return {};
    DibHeader h;
    if (!ReadDibHeader(file, FileHeaderSize, false, h))
        return {};
    return DecodeDib(file, h, Le32(file, 10), false);
}

QList<QImage> DecodeIco(const QByteArray& file) {
    if (file.size() < IconDirectoryHeaderSize || Le16(file, 0) != 0 || Le16(file, 2) != 1)
        return {};
    const int count = Le16(file, 4);
    if (count < 1 || file.size() < IconDirectoryHeaderSize + IconDirectoryEntrySize * count)
        return {};
    QList<QImage> images;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = IconDirectoryHeaderSize + IconDirectoryEntrySize * i;
        const qsizetype header = Le32(file, entry + 12);
        DibHeader h;
        if (!ReadDibHeader(file, header, true, h))
            return {};
        const qsizetype pixels = h.palette + 4 * static_cast<qsizetype>(h.colours);
        QImage image = DecodeDib(file, h, pixels, true);
        if (image.isNull())
            return {};
        // The AND mask: one bit a pixel, set where the icon is transparent.
        const qsizetype maskAt = pixels + h.stride * h.height;
        const qsizetype stride = qsizetype{(h.width + 31) / 32} * 4;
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

QImage Bitmap(QStringView componentName, int scale) {
    if (scale == SharpScale)
        return componentName.isEmpty() ? QImage() : SharpBitmap(componentName);
    if (scale != 1)
        return {};
    for (const EmbeddedBitmap* e = filozofowie_bitmaps_1x; e->name != nullptr; ++e) {
        if (componentName == QStringView(e->name))
            return BitmapInPlace(*e);
    }
    return {};
}

QImage Icon() {
    return DecodeIco(Resource(IconPath())).value(0);
}

namespace {

constexpr int SharpIconSize = 32;
constexpr std::array<int, 3> EnlargedIconSizes{64, 128, 256};

// Holds the small sizes; makes the large ones when asked, so that they take no memory for good.
class IconSizesEngine : public QIconEngine {
public:
    explicit IconSizesEngine(QList<QImage> images) : images_(std::move(images)) {
        for (const QImage& image : images_) {
            if (image.size() == QSize(SharpIconSize, SharpIconSize))
                sharp_ = image;
        }
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const QImage& image : images_)
            sizes.push_back(image.size());
        if (!sharp_.isNull()) {
            for (int size : EnlargedIconSizes)
                sizes.push_back({size, size});
        }
        return sizes;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        for (const QImage& image : images_) {
            if (image.size() == size)
                return QPixmap::fromImage(image);
        }
        if (!sharp_.isNull() && size.width() == size.height() && size.width() % SharpIconSize == 0)
            return QPixmap::fromImage(sharp_.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        const QImage& largest = sharp_.isNull() ? images_.back() : sharp_;
        return QPixmap::fromImage(largest.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QIconEngine* clone() const override { return new IconSizesEngine(*this); }

private:
    QList<QImage> images_;
    QImage sharp_;
};

} // namespace

QIcon IconSizes() {
    QList<QImage> images = DecodeIco(Resource(IconSizesPath()));
    if (images.isEmpty())
        return {};
    return QIcon(new IconSizesEngine(std::move(images)));
}

} // namespace pictures
