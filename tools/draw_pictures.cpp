// Draws the window's pictures and its icon.
//
//   draw_pictures DIR           write the bitmaps and the icon into DIR
//   draw_pictures --check DIR   exit 1 unless the files in DIR are what this program draws
//   draw_pictures --views DIR   write PNGs of the whole window in a few table states

#include "BitmapFiles.h"
#include "Components.h"
#include "Icon.h"
#include "Scene.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>
#include <map>
#include <set>

using namespace drawing;

namespace {

std::map<QString, QByteArray> drawFiles() {
    std::map<QString, QByteArray> files;
    for (const Component& component : kComponents) {
        const QString name = QLatin1String(component.name);
        const QImage scene = paintScene(sceneForComponent(name));
        files[name + QLatin1String(".bmp")] = encodeBmp(scene.copy(component.rect), component.bitsPerPixel);
    }
    files[QStringLiteral("MAINICON.ico")] = encodeIco4(kIconSize, kIconSize, iconPalette(), iconPixels());
    return files;
}

int writeFiles(const QString& directory) {
    QDir().mkpath(directory);
    for (const auto& [name, bytes] : drawFiles()) {
        QFile file(QDir(directory).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}

int checkFiles(const QString& directory) {
    int differing = 0;
    for (const auto& [name, bytes] : drawFiles()) {
        QFile file(QDir(directory).filePath(name));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != bytes) {
            std::fprintf(stderr, "%s differs from what draw_pictures draws\n", qPrintable(file.fileName()));
            ++differing;
        }
    }
    return differing == 0 ? 0 : 1;
}

QImage composeWindow(const std::map<QString, QImage>& pictures, const std::set<QString>& shown) {
    QImage window(kSceneWidth, kSceneHeight, QImage::Format_RGB32);
    QPainter p(&window);
    for (const Component& component : kComponents) {
        const QString name = QLatin1String(component.name);
        if (shown.contains(name))
            p.drawImage(component.rect.topLeft(), pictures.at(name));
    }
    return window;
}

std::set<QString> shownPictures(const std::array<Pose, 5>& poses) {
    std::set<QString> shown{QStringLiteral("Stol")};
    std::set<int> held;
    for (int i = 0; i < 5; ++i) {
        const int leftChopstick = i == 0 ? 5 : i;
        const int rightChopstick = i + 1;
        const QString prefix = QStringLiteral("F%1").arg(i + 1);
        switch (poses[static_cast<size_t>(i)]) {
        case Pose::Je:
            held.insert(rightChopstick);
            [[fallthrough]];
        case Pose::Lewa:
            held.insert(leftChopstick);
            shown.insert(prefix + (poses[static_cast<size_t>(i)] == Pose::Je ? QLatin1String("je")
                                                                             : QLatin1String("lewa")));
            break;
        default:
            shown.insert(prefix + QLatin1String("bez"));
        }
    }
    for (int c = 1; c <= 5; ++c) {
        if (!held.contains(c))
            shown.insert(QStringLiteral("Pal%1").arg(c));
    }
    return shown;
}

int writeViews(const QString& directory) {
    QDir().mkpath(directory);
    std::map<QString, QImage> pictures;
    for (const auto& [name, bytes] : drawFiles())
        pictures[name.section(QLatin1Char('.'), 0, 0)] = QImage::fromData(bytes);

    std::map<QString, std::array<Pose, 5>> views;
    const std::array<Pose, 5> idle{Pose::Bez, Pose::Bez, Pose::Bez, Pose::Bez, Pose::Bez};
    views[QStringLiteral("idle")] = idle;
    views[QStringLiteral("deadlock")] = {Pose::Lewa, Pose::Lewa, Pose::Lewa, Pose::Lewa, Pose::Lewa};
    for (size_t i = 0; i < 5; ++i) {
        auto lewa = idle;
        lewa[i] = Pose::Lewa;
        views[QStringLiteral("F%1lewa").arg(i + 1)] = lewa;
        auto je = idle;
        je[i] = Pose::Je;
        views[QStringLiteral("F%1je").arg(i + 1)] = je;
    }
    views[QStringLiteral("F1je_F3je")] = {Pose::Je, Pose::Bez, Pose::Je, Pose::Bez, Pose::Bez};
    views[QStringLiteral("F2je_F4je")] = {Pose::Bez, Pose::Je, Pose::Bez, Pose::Je, Pose::Bez};
    views[QStringLiteral("F5je_F2lewa_F3lewa")] = {Pose::Bez, Pose::Lewa, Pose::Lewa, Pose::Bez, Pose::Je};

    for (const auto& [name, poses] : views) {
        const QString path = QDir(directory).filePath(name + QLatin1String(".png"));
        if (!composeWindow(pictures, shownPictures(poses)).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && !args[0].startsWith(QLatin1Char('-')))
        return writeFiles(args[0]);
    if (args.size() == 2 && args[0] == QLatin1String("--check"))
        return checkFiles(args[1]);
    if (args.size() == 2 && args[0] == QLatin1String("--views"))
        return writeViews(args[1]);
    std::fprintf(stderr, "usage: draw_pictures DIR | --check DIR | --views DIR\n");
    return 2;
}
