// Draws the window's pictures, at 1x and at 2x (DIR/2x), and its icons: MAINICON, the icon at every
// size of the desktop's theme (DIR/icons), and for the window the sizes up to 48 in one icon file.
//
//   draw_pictures DIR           write the bitmaps and the icons into DIR
//   draw_pictures --check DIR   exit 1 unless the files in DIR are what this program draws
//   draw_pictures --views DIR   write PNGs of the whole window in a few table states, at 1x and 2x

#include "BitmapFiles.h"
#include "Components.h"
#include "Icon.h"
#include "Scene.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>

#include <cstdio>
#include <map>
#include <set>

using namespace drawing;

namespace {

// Second scale drawn beside 1x; pixel rectangles are multiplied by it.
constexpr int SharpScale = 2;

// Scale 1 has no prefix: Stol gives "Stol.bmp" at 1 and "2x/Stol.bmp" at 2, the key ComposeWindow
// also looks pictures up by.
QString BitmapName(const QString& component, int scale) {
    return (scale == 1 ? QString() : QStringLiteral("%1x/").arg(scale)) + component + QLatin1String(".bmp");
}

// Encodes in memory, so PNGs share the name-to-bytes map with the bitmaps.
QByteArray EncodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every output file, keyed by its path under DIR; writing, checking and the views all start from
// this map. Each component is cut from a whole window painted in the scene made for it.
std::map<QString, QByteArray> DrawFiles() {
    std::map<QString, QByteArray> files;
    for (int scale : {1, SharpScale}) {
        for (const scene::Picture& component : scene::Pictures) {
            const QString name = ComponentName(component);
            const QImage drawn = PaintScene(SceneForComponent(name), scale);
            const QRect rect = ComponentRect(component);
            // Corner and size both scale: a 30 by 40 rect at (10, 20) is cut at 2x from (20, 40),
            // 60 by 80.
            const QRect crop(rect.topLeft() * scale, rect.size() * scale);
            files[BitmapName(name, scale)] = EncodeBmp(drawn.copy(crop), component.bitsPerPixel);
        }
    }
    files[QStringLiteral("MAINICON.ico")] = EncodeIco4(IconSize, IconSize, IconPalette(), IconPixels());
    // The window's icon file holds the sizes up to 48; the program enlarges the 32-pixel icon pixel for
    // pixel itself to the sizes that are its multiples. The theme's large sizes are drawn.
    QList<QImage> sizes;
    // Sizes from SmallestDrawnIconSize up are drawn; smaller ones come from IconImage; each is
    // written as its own PNG.
    for (int size : IconThemeSizes) {
        const QImage image = size >= SmallestDrawnIconSize ? DrawnIconImage(size) : IconImage(size);
        files[QStringLiteral("icons/filozofowie-%1.png").arg(size)] = EncodePng(image);
        // With an IconSize of 32, a 48 goes into the icon file as no multiple, while 64 or 128
        // stay out.
        if (size <= IconSize || size % IconSize != 0)
            sizes.push_back(image);
    }
    files[QStringLiteral("filozofowie.ico")] = EncodeIco32(sizes);
    files[QStringLiteral("icons/filozofowie.svg")] = DrawnIconSvg();
    return files;
}

// PNG files hold the same pixels whatever zlib packed them.
bool SameFile(const QString& name, const QByteArray& committed, const QByteArray& drawn) {
    if (!name.endsWith(QLatin1String(".png")))
        return committed == drawn;
    const QImage a = QImage::fromData(committed, "PNG"), b = QImage::fromData(drawn, "PNG");
    return !a.isNull() &&
           a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// Makes each file's directory first; the first failed open or short write ends with 1, leaving
// earlier files written.
int WriteFiles(const QString& directory) {
    for (const auto& [name, bytes] : DrawFiles()) {
        QFile file(QDir(directory).filePath(name));
        QDir().mkpath(QFileInfo(file).path());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}

// Names every missing or differing file rather than stopping at the first; files in DIR that are
// not drawn here are ignored.
int CheckFiles(const QString& directory) {
    int differing = 0;
    for (const auto& [name, bytes] : DrawFiles()) {
        QFile file(QDir(directory).filePath(name));
        if (!file.open(QIODevice::ReadOnly) || !SameFile(name, file.readAll(), bytes)) {
            std::fprintf(stderr, "%s differs from what draw_pictures draws\n", qPrintable(file.fileName()));
            ++differing;
        }
    }
    return differing == 0 ? 0 : 1;
}

// Composes from the encoded bitmaps, decoded again rather than painted, so a view shows the files
// as written; later entries of scene::Pictures lie over earlier ones.
QImage ComposeWindow(const std::map<QString, QImage>& pictures, const std::set<QString>& shown, int scale) {
    QImage window(SceneWidth * scale, SceneHeight * scale, QImage::Format_RGB32);
    QPainter p(&window);
    for (const scene::Picture& component : scene::Pictures) {
        const QString name = ComponentName(component);
        if (shown.contains(name))
            p.drawImage(ComponentRect(component).topLeft() * scale, pictures.at(BitmapName(name, scale)));
    }
    return window;
}

// The table always, each philosopher in his pose's picture, and a chopstick only while nobody
// holds it.
std::set<QString> ShownPictures(const std::array<Pose, 5>& poses) {
    std::set<QString> shown{QStringLiteral("Stol")};
    std::set<int> held;
    for (int i = 0; i < 5; ++i) {
        const Pose pose = poses[static_cast<size_t>(i)];
        switch (pose) {
        // Eating holds the right chopstick too, then falls through to add the left.
        case Pose::Je:
            held.insert(RightChopstick(i + 1));
            [[fallthrough]];
        case Pose::Lewa:
            held.insert(LeftChopstick(i + 1));
            break;
        default:
            break;
        }
        // Away has no picture here and is shown as Bez.
        shown.insert(QString::fromStdString(
            scene::PhilosopherPictureName(i + 1, PoseIndex(pose == Pose::Away ? Pose::Bez : pose))));
    }
    for (int c = 1; c <= 5; ++c) {
        if (!held.contains(c))
            shown.insert(QString::fromStdString(scene::ChopstickPictureName(c)));
    }
    return shown;
}

int WriteViews(const QString& directory) {
    QDir().mkpath(directory);
    std::map<QString, QImage> pictures;
    for (const auto& [name, bytes] : DrawFiles())
        pictures[name] = QImage::fromData(bytes);

    std::map<QString, std::array<Pose, 5>> views;
    // Each one-philosopher view starts from idle, so F3je differs from it only in philosopher 3.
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
        for (int scale : {1, SharpScale}) {
            const QString suffix =
                scale == 1 ? QStringLiteral(".png") : QStringLiteral("@%1x.png").arg(scale);
            const QString path = QDir(directory).filePath(name + suffix);
            if (!ComposeWindow(pictures, ShownPictures(poses), scale).save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}

} // namespace

// Exit 0 on success or a full match, 1 on a failed write or a difference, 2 for any other command
// line.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // A lone argument starting with '-', such as "--check", falls to the usage message.
    if (args.size() == 1 && !args[0].startsWith(QLatin1Char('-')))
        return WriteFiles(args[0]);
    if (args.size() == 2 && args[0] == QLatin1String("--check"))
        return CheckFiles(args[1]);
    if (args.size() == 2 && args[0] == QLatin1String("--views"))
        return WriteViews(args[1]);
    std::fprintf(stderr, "usage: draw_pictures DIR | --check DIR | --views DIR\n");
    return 2;
}
