#include "pictures/Pictures.h"

#include "Embedded.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QtEndian>

#include <zstd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <utility>
#include <vector>

namespace pictures {

namespace {

constexpr qsizetype FileHeaderSize = 14;
constexpr qsizetype InfoHeaderSize = 40;
constexpr qsizetype IconDirectoryHeaderSize = 6;
constexpr qsizetype IconDirectoryEntrySize = 16;
constexpr std::uint32_t UncompressedRgb = 0;
constexpr int LargestSide = 1 << 14;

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

// The packed 2x set, when the program links it.
bool HasSharpSet() {
    return filozofowie_bitmaps_2x != nullptr;
}

const PackedBitmap* FindPacked(QStringView name) {
    if (!HasSharpSet())
        return nullptr;
    for (const PackedBitmap* p = filozofowie_bitmaps_2x; p->name != nullptr; ++p) {
        if (name == QStringView(p->name))
            return p;
    }
    return nullptr;
}

// What a packed bitmap unpacks to, in bytes; 0 when its frame does not tell.
qsizetype UnpackedSize(const PackedBitmap& p) {
    const unsigned long long size =
        ZSTD_getFrameContentSize(p.packed, static_cast<std::size_t>(p.end - p.packed));
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ||
        size > static_cast<unsigned long long>(std::numeric_limits<qsizetype>::max()))
        return 0;
    return static_cast<qsizetype>(size);
}

// Unpacks `p` into `file`, `size` bytes, all of which it must fill. A picture packed against another one
// needs that one's unpacked bytes first (its differences, before they are added up): they are unpacked
// again for it, into memory that is freed at once, which costs a millisecond and no lasting memory.
bool Unpack(const PackedBitmap& p, uchar* file, qsizetype size) {
    std::unique_ptr<uchar[]> base;
    qsizetype baseSize = 0;
    if (p.base != nullptr) {
        const PackedBitmap* b = FindPacked(p.base);
        if (b == nullptr || b->base != nullptr || (baseSize = UnpackedSize(*b)) == 0)
            return false;
        base = std::make_unique_for_overwrite<uchar[]>(static_cast<std::size_t>(baseSize));
        if (!Unpack(*b, base.get(), baseSize))
            return false;
    }
    const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (context == nullptr ||
        (base != nullptr && ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base.get(),
                                                             static_cast<std::size_t>(baseSize))) != 0U))
        return false;
    const std::size_t unpacked = ZSTD_decompressDCtx(context.get(), file, static_cast<std::size_t>(size),
                                                     p.packed, static_cast<std::size_t>(p.end - p.packed));
    return ZSTD_isError(unpacked) == 0U && unpacked == static_cast<std::size_t>(size);
}

constexpr qsizetype EmbeddedHeadersSize = 64;

// The embedded bitmap's headers, read from its first bytes; false for anything but the form the build
// writes (32 bits a pixel, rows from the top) of exactly `size` bytes.
bool ReadEmbeddedHeaders(const uchar* file, qsizetype size, DibHeader& h) {
    if (size < EmbeddedHeadersSize)
        return false;
    const auto b = QByteArray::fromRawData(reinterpret_cast<const char*>(file), EmbeddedHeadersSize);
    return b.startsWith("BM") && Le32(b, 10) == EmbeddedHeadersSize &&
           ReadDibHeader(b, FileHeaderSize, false, h) && h.depth == 32 && h.topDown &&
           h.stride * h.height == size - EmbeddedHeadersSize;
}

// Each pixel was written as its difference from its left neighbour: the sums along each row, in place,
// byte by byte. Four pixels at a time where the processor adds sixteen bytes at once.
void AddUpRows(uchar* pixels, const DibHeader& h) {
    for (int y = 0; y < h.height; ++y) {
        uchar* row = pixels + h.stride * y;
        int x = 0;
        QRgb left = 0;
#if defined(__SSE2__)
        __m128i carry = _mm_setzero_si128();
        for (; x + 4 <= h.width; x += 4) {
            auto* at = reinterpret_cast<__m128i*>(row + qsizetype{4} * x);
            __m128i sums = _mm_loadu_si128(at);
            sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 4));
            sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 8));
            sums = _mm_add_epi8(sums, carry);
            _mm_storeu_si128(at, sums);
            carry = _mm_shuffle_epi32(sums, 0xFF);
        }
        left = static_cast<QRgb>(_mm_cvtsi128_si32(carry));
#endif
        for (; x < h.width; ++x) {
            uchar* at = row + qsizetype{4} * x;
            left = AddBytes(left, qFromLittleEndian<std::uint32_t>(at));
            qToLittleEndian<std::uint32_t>(left, at);
        }
    }
}

// One region for the whole unpacked 2x set, laid out in the order the pictures are unpacked, backed by
// huge pages where the kernel gives them on request: the first touch of fresh memory, a page fault for
// every 4 KiB otherwise, cost more than unpacking itself. It lives as long as the program, like the
// pictures in it; what does not fit is unpacked into memory of its own.
class SharpArena {
public:
    static SharpArena& Instance() {
        static SharpArena arena;
        return arena;
    }

    // Room for `bytes`, 64-byte aligned; null when the region is full or was not given.
    uchar* Take(qsizetype bytes) {
        const std::lock_guard lock(mutex_);
        const qsizetype at = (used_ + Alignment - 1) / Alignment * Alignment;
        if (base_ == nullptr || bytes > size_ - at)
            return nullptr;
        used_ = at + bytes;
        return base_ + at;
    }

private:
    static constexpr qsizetype Alignment = 64;
    static constexpr qsizetype HugePage = qsizetype{2} << 20;

    SharpArena() {
        // Twice the 1x set, in both directions, with a header and alignment for each.
        qsizetype bytes = 0;
        for (const EmbeddedBitmap* e = filozofowie_bitmaps_1x; e->name != nullptr; ++e)
            bytes += 4 * (e->end - e->pixels) + EmbeddedHeadersSize + Alignment;
        const qsizetype mapped = (bytes + HugePage - 1) / HugePage * HugePage + HugePage;
        void* region = mmap(nullptr, static_cast<std::size_t>(mapped), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED)
            return;
        // The huge pages' boundaries lie at multiples of their size.
        const auto address = reinterpret_cast<std::uintptr_t>(region);
        base_ = static_cast<uchar*>(region) + ((HugePage - address % HugePage) % HugePage);
        size_ = mapped - (base_ - static_cast<uchar*>(region));
        madvise(base_, static_cast<std::size_t>(size_), MADV_HUGEPAGE);
    }

    std::mutex mutex_;
    uchar* base_ = nullptr;
    qsizetype size_ = 0;
    qsizetype used_ = 0;
};

// A 2x bitmap unpacked straight into the arena, or, when it has no room, into an image of its own.
QImage SharpBitmap(const QString& componentName) {
    const PackedBitmap* packed = FindPacked(componentName);
    const qsizetype size = packed == nullptr ? 0 : UnpackedSize(*packed);
    if (size == 0)
        return {};
    uchar* file = SharpArena::Instance().Take(size);
    std::unique_ptr<uchar[]> own;
    if (file == nullptr) {
        own = std::make_unique_for_overwrite<uchar[]>(static_cast<std::size_t>(size));
        file = own.get();
    }
    if (!Unpack(*packed, file, size))
        return {};
    DibHeader h;
    if (!ReadEmbeddedHeaders(file, size, h))
        return {};
    uchar* pixels = file + EmbeddedHeadersSize;
    AddUpRows(pixels, h);
    if (own == nullptr)
        return QImage(pixels, h.width, h.height, h.stride, QImage::Format_RGB32);
    return QImage(
        pixels, h.width, h.height, h.stride, QImage::Format_RGB32,
        [](void* file) { delete[] static_cast<uchar*>(file); }, own.release());
}

// The 2x pictures being unpacked ahead of their first painting, by name.
class SharpAhead {
public:
    static SharpAhead& Instance() {
        static SharpAhead ahead;
        return ahead;
    }

    // Unpacks the pictures on two threads of their own, in this order.
    void Start(const QStringList& names) {
        auto work = std::make_shared<Work>();
        for (const QString& name : names) {
            work->names.push_back(name);
            work->images.emplace_back();
        }
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < work->names.size(); ++i)
                pending_.emplace_back(work->names[i], work->images[i].get_future());
        }
        for (int t = 0; t < Threads; ++t)
            threads_.emplace_back([work] {
                for (std::size_t i = work->next++; i < work->names.size(); i = work->next++) {
                    // A picture that cannot be unpacked is drawn from its 1x picture, as when it is missing.
                    QImage image;
                    try {
                        image = SharpBitmap(work->names[i]);
                    } catch (const std::bad_alloc&) {
                        image = QImage();
                    }
                    work->images[i].set_value(std::move(image));
                }
            });
    }

    // The picture unpacked ahead, waited for if it is not ready yet; false when it was not asked for.
    bool Take(const QString& name, QImage& image) {
        std::future<QImage> ready;
        {
            const std::lock_guard lock(mutex_);
            const auto it = std::find_if(pending_.begin(), pending_.end(),
                                         [&](const auto& p) { return p.first == name; });
            if (it == pending_.end())
                return false;
            ready = std::move(it->second);
            pending_.erase(it);
        }
        image = ready.get();
        return true;
    }

    SharpAhead(const SharpAhead&) = delete;
    SharpAhead& operator=(const SharpAhead&) = delete;

private:
    static constexpr int Threads = 2;

    struct Work {
        std::vector<QString> names;
        std::vector<std::promise<QImage>> images;
        std::atomic<std::size_t> next = 0;
    };

    SharpAhead() = default;
    // A program that ends before the pictures are unpacked waits for the threads, which end soon.
    ~SharpAhead() {
        for (std::thread& thread : threads_)
            thread.join();
    }

    std::mutex mutex_;
    std::vector<std::pair<QString, std::future<QImage>>> pending_;
    std::vector<std::thread> threads_;
};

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

void UnpackSharpAhead(const QStringList& componentNames) {
    if (qGuiApp == nullptr || qGuiApp->devicePixelRatio() <= 1 || componentNames.isEmpty() || !HasSharpSet())
        return;
    SharpArena::Instance();
    SharpAhead::Instance().Start(componentNames);
}

QImage Bitmap(QStringView componentName, int scale) {
    if (scale == SharpScale) {
        if (componentName.isEmpty())
            return {};
        QImage image;
        if (SharpAhead::Instance().Take(componentName.toString(), image))
            return image;
        return SharpBitmap(componentName.toString());
    }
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

    // Qt asks for every size at the screen's device pixel ratio, twice, for the window manager's icon:
    // at scale 2 the largest would be a megabyte of 512 pixels to make and send, which no window manager
    // shows. The largest size of the icon is the most it gets.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        const int largest = EnlargedIconSizes.back();
        return pixmap(size.boundedTo({largest, largest}), mode, state);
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
