// Writes bitmaps again in the form the program embeds them in: the pixel format it draws, top-down,
// so that it reads them in place at start-up. With --packed, each pixel is written as its difference
// from the pixel on its left and the bitmap packed with zstd into NAME.zst, for a set that is unpacked
// when it is needed; IN.bmp=BASE.bmp packs IN against BASE (packed the same way), which the program
// unpacks first: a philosopher's other poses share most of their pixels with his idle one.
//
//   embed_bitmaps OUTDIR IN.bmp...
//   embed_bitmaps --packed OUTDIR IN.bmp[=BASE.bmp]...

#include "BitmapFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <zstd.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int PackingLevel = 19;

QByteArray Differences(const QString& path) {
    const QImage image(path);
    return image.isNull() ? QByteArray() : drawing::EncodeDrawnBmpDifferences(image);
}

// `bytes` packed as one zstd frame that tells its unpacked size, against `base` when it is not empty.
QByteArray Pack(const QByteArray& bytes, const QByteArray& base) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (context == nullptr ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, PackingLevel)) != 0U ||
        (!base.isEmpty() && ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), base.constData(),
                                                             static_cast<std::size_t>(base.size()))) != 0U))
        return {};
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(static_cast<std::size_t>(bytes.size()))), '\0');
    const std::size_t packed = ZSTD_compress2(context.get(), out.data(), static_cast<std::size_t>(out.size()),
                                              bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (ZSTD_isError(packed) != 0U)
        return {};
    out.truncate(static_cast<qsizetype>(packed));
    return out;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool packed = !args.isEmpty() && args[0] == QLatin1String("--packed");
    if (packed)
        args.removeFirst();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: embed_bitmaps [--packed] OUTDIR IN.bmp[=BASE.bmp]...\n");
        return 2;
    }
    QDir().mkpath(args[0]);
    for (const QString& arg : args.mid(1)) {
        const QString in = packed ? arg.section(QLatin1Char('='), 0, 0) : arg;
        const QString base = packed ? arg.section(QLatin1Char('='), 1) : QString();
        const QString name =
            packed ? QFileInfo(in).completeBaseName() + QLatin1String(".zst") : QFileInfo(in).fileName();
        QFile out(QDir(args[0]).filePath(name));
        QByteArray bytes;
        if (!packed) {
            const QImage image(in);
            bytes = image.isNull() ? QByteArray() : drawing::EncodeDrawnBmp(image);
        } else {
            const QByteArray differences = Differences(in);
            const QByteArray baseDifferences = base.isEmpty() ? QByteArray() : Differences(base);
            if (!differences.isEmpty() && (base.isEmpty() || !baseDifferences.isEmpty()))
                bytes = Pack(differences, baseDifferences);
        }
        if (bytes.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot convert %s to %s\n", qPrintable(arg), qPrintable(out.fileName()));
            return 1;
        }
    }
    return 0;
}
