// Writes bitmaps again in the form the program embeds them in: the pixel format it draws, top-down,
// so that it reads them in place at start-up. With --differences, each pixel is written as its
// difference from the pixel on its left, for a set that is packed and unpacked when it is needed.
//
//   embed_bitmaps [--differences] OUTDIR IN.bmp...

#include "BitmapFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool differences = !args.isEmpty() && args[0] == QLatin1String("--differences");
    if (differences)
        args.removeFirst();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: embed_bitmaps [--differences] OUTDIR IN.bmp...\n");
        return 2;
    }
    QDir().mkpath(args[0]);
    for (const QString& in : args.mid(1)) {
        const QImage image(in);
        QFile out(QDir(args[0]).filePath(QFileInfo(in).fileName()));
        const QByteArray bytes = image.isNull() ? QByteArray()
                                 : differences  ? drawing::EncodeDrawnBmpDifferences(image)
                                                : drawing::EncodeDrawnBmp(image);
        if (bytes.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot convert %s to %s\n", qPrintable(in), qPrintable(out.fileName()));
            return 1;
        }
    }
    return 0;
}
