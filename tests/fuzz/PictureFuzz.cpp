// The picture reader on any bytes, as a BMP file (BMP_FUZZ) or as an icon file (ICO_FUZZ): it must
// never read or write outside what it was given (the sanitizers watch that), and what it accepts must
// be what its callers rely on.
#include "pictures/Pictures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "accepted picture breaks its promise: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
#ifdef BMP_FUZZ
    const QImage image = pictures::DecodeBmp(file);
    if (!image.isNull()) {
        Require(image.format() == QImage::Format_RGB32, "a bitmap is Format_RGB32");
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                Require(qAlpha(row[x]) == 255, "a bitmap is opaque");
        }
    }
#else
    for (const QImage& image : pictures::DecodeIco(file)) {
        Require(!image.isNull(), "an icon file's images are all there");
        Require(image.format() == QImage::Format_ARGB32, "an icon is Format_ARGB32");
    }
#endif
    return 0;
}
