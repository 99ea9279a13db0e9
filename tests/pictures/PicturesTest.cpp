/*
 * Tests, under Qt and GoogleTest, that the committed picture files, the program's own picture
 * reader and the composed window agree. Two static caches keyed by name and scale hold each
 * picture as pictures::Bitmap returns it and its subject pixels, those that differ from the bare
 * table at the same window point. Most tests work from these caches and from scene rectangles
 * scaled by 1 or SharpScale. AllTableStates lists every legal combination of poses and lying
 * chopsticks, and the overlap and composition tests are built from it. Other tests check raw BMP
 * and ICO bytes, refusals by the own decoder, the theme icons and the window icon's sizes.
 */
#include "pictures/Pictures.h"
#include "scene/Scene.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using scene::StackPosition;

QString QName(const std::string& name) {
    return QString::fromStdString(name);
}

// The committed files, as the drawing program wrote them (the program embeds them in another form).
QString CommittedPath(const std::string& name, int scale) {
    // At scale 1 the file sits directly in PICTURES_DIR; any other scale adds a subdirectory named
    // after it. For example "Pal1" at 2 gives PICTURES_DIR/2x/Pal1.bmp.
    return QStringLiteral(PICTURES_DIR) + (scale == 1 ? QString() : QStringLiteral("/%1x").arg(scale)) +
           QLatin1Char('/') + QName(name) + QLatin1String(".bmp");
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    // An unreadable file yields an empty array rather than an error, so callers fail on their size
    // assertions instead of crashing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Every per-scale test runs at 1x and at the sharp scale, the only scales that have drawn files.
constexpr std::array<int, 2> Scales{1, pictures::SharpScale};

QRect RectAt(const std::string& name, int scale) {
    const scene::Rect& r = scene::Find(name).rect;
    // Every edge scales uniformly. A rectangle at left 10 with width 30 becomes left 20 with width
    // 60 at scale 2.
    return {r.left * scale, r.top * scale, r.width * scale, r.height * scale};
}

// The pictures as the program reads them.
const QImage& Picture(const std::string& name, int scale) {
    // Loaded once per name and scale for the whole test run. std::map never moves its nodes on
    // insertion, so references handed out earlier stay valid while later pictures are added.
    static std::map<std::pair<std::string, int>, QImage> loaded;
    auto it = loaded.find({name, scale});
    if (it == loaded.end())
        it = loaded.emplace(std::pair{name, scale}, pictures::Bitmap(QName(name), scale)).first;
    return it->second;
}

const QImage& Table(int scale) {
    return Picture("Stol", scale);
}

QRgb PixelAt(const std::string& name, int scale, QPoint windowPoint) {
    // Window coordinates are turned into picture coordinates by subtracting the picture's top-left
    // corner, so the caller must pass a point inside the picture's rectangle.
    return Picture(name, scale).pixel(windowPoint - RectAt(name, scale).topLeft());
}

// What a picture adds to the bare table: its philosopher or its lying chopstick.
bool IsSubject(const std::string& name, int scale, QPoint windowPoint) {
    // This compares against the table picture at the same window point, so a figure pixel that
    // happens to match the wood exactly does not count as subject.
    return PixelAt(name, scale, windowPoint) != Table(scale).pixel(windowPoint);
}

const std::vector<QPoint>& SubjectPixels(const std::string& name, int scale) {
    // Cached like Picture, because the overlap, composition and philosopher tests ask for the same
    // pixel lists many times.
    static std::map<std::pair<std::string, int>, std::vector<QPoint>> found;
    auto it = found.find({name, scale});
    if (it == found.end()) {
        std::vector<QPoint> pixels;
        const QRect rect = RectAt(name, scale);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            // This reads the scanlines as QRgb words, which relies on both images being 32 bits a
            // pixel, the RGB32 format that ProgramSeesWhatQtsReaderSeesInTheCommittedFile
            // requires.
            const auto* own =
                reinterpret_cast<const QRgb*>(Picture(name, scale).constScanLine(y - rect.top()));
            const auto* bare = reinterpret_cast<const QRgb*>(Table(scale).constScanLine(y));
            for (int x = rect.left(); x <= rect.right(); ++x) {
                // own is indexed from the picture's left edge and bare from the window's left
                // edge, so both point at the same window pixel.
                if (own[x - rect.left()] != bare[x])
                    pixels.emplace_back(x, y);
            }
        }
        // Points are stored in window coordinates, row by row from top to bottom.
        it = found.emplace(std::pair{name, scale}, std::move(pixels)).first;
    }
    return it->second;
}

// ---- Table states -------------------------------------------------------------------------------

enum class Pose { Bez, Lewa, Je };

std::string PictureNameOf(int philosopher, Pose pose) {
    return scene::PhilosopherPictureName(philosopher, static_cast<int>(pose));
}

struct TableState {
    // The pose of philosopher n is kept at index n - 1.
    std::array<Pose, 5> poses;
    std::vector<std::string> shown; // bottom to top
};

std::string Describe(const TableState& state) {
    std::string text;
    for (int n = 1; n <= 5; ++n)
        text += PictureNameOf(n, state.poses[static_cast<size_t>(n - 1)]) + " ";
    return text;
}

// Every way the five philosophers can sit, each chopstick held by at most one of them; a chopstick's
// picture shows exactly while nobody holds it.
std::vector<TableState> AllTableStates() {
    std::vector<TableState> states;
    // 243 is 3^5. Each code is read as five base-3 digits, the lowest digit belonging to
    // philosopher 1. Code 5 = 2 + 1·3 gives philosopher 1 pose Je, philosopher 2 pose Lewa and the
    // rest Bez.
    for (int code = 0; code < 243; ++code) {
        TableState state;
        // Indexed by chopstick number 1 to 5, so index 0 is never used. A count above 1 means two
        // philosophers claim the same chopstick.
        std::array<int, 6> holders{};
        bool valid = true;
        for (int n = 1, rest = code; n <= 5; ++n, rest /= 3) {
            const auto pose = static_cast<Pose>(rest % 3);
            state.poses[static_cast<size_t>(n - 1)] = pose;
            // Lewa takes only the left chopstick, while Je also takes the right one. Code 8 sets
            // both philosopher 1 and philosopher 2 to Je, and it is dropped because they share
            // chopstick 1.
            if (pose != Pose::Bez)
                valid &= ++holders[static_cast<size_t>(LeftChopstick(n))] == 1;
            if (pose == Pose::Je)
                valid &= ++holders[static_cast<size_t>(RightChopstick(n))] == 1;
        }
        if (!valid)
            continue;
        state.shown.push_back("Stol");
        for (int n = 1; n <= 5; ++n)
            state.shown.push_back(PictureNameOf(n, state.poses[static_cast<size_t>(n - 1)]));
        // A chopstick's picture is pushed only when its count is zero, so a held chopstick is
        // never also drawn lying on the table.
        for (int c = 1; c <= 5; ++c) {
            if (holders[static_cast<size_t>(c)] == 0)
                state.shown.push_back(scene::ChopstickPictureName(c));
        }
        // After sorting, shown runs from bottom to top by StackPosition, which is the order
        // ComposedTable paints in.
        std::sort(state.shown.begin(), state.shown.end(),
                  [](const auto& a, const auto& b) { return StackPosition(a) < StackPosition(b); });
        states.push_back(std::move(state));
    }
    return states;
}

using PicturePair = std::pair<std::string, std::string>; // lower, upper

// Pictures that some state shows together and that overlap, the table itself left out.
std::vector<PicturePair> OverlappingPairsShownTogether() {
    std::set<PicturePair> pairs;
    for (const TableState& state : AllTableStates()) {
        // Starting i at 1 skips the bottom of the stack. Because j always comes after i, each pair
        // keeps the order lower, upper.
        for (size_t i = 1; i < state.shown.size(); ++i) {
            for (size_t j = i + 1; j < state.shown.size(); ++j) {
                // Scale 1 is enough here: scaling both rectangles by the same factor cannot change
                // whether they intersect.
                if (RectAt(state.shown[i], 1).intersects(RectAt(state.shown[j], 1)))
                    pairs.emplace(state.shown[i], state.shown[j]);
            }
        }
    }
    // The set removes pairs that many states share and gives a fixed, sorted order, so
    // instantiated test names stay stable between runs.
    return {pairs.begin(), pairs.end()};
}

std::vector<std::string> PictureNames(bool withTable) {
    std::vector<std::string> names;
    for (const scene::Picture& c : scene::Pictures) {
        if (withTable || c.name != "Stol")
            names.emplace_back(c.name);
    }
    return names;
}

std::vector<std::string> PhilosopherPictureNames() {
    std::vector<std::string> names;
    for (const std::string& name : PictureNames(false)) {
        // A subject whose philosopher is 0 belongs to no philosopher, such as a chopstick or the
        // table, and is left out.
        if (scene::SubjectOf(name).philosopher != 0)
            names.push_back(name);
    }
    return names;
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

using Scaled = std::tuple<std::string, int>; // a picture and a scale

std::string ScaledName(const testing::TestParamInfo<Scaled>& info) {
    // The name is built as name_scale plus "x", for example "F1je_1x", which keeps test names
    // valid and unique for each picture and scale.
    return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param)) + "x";
}

// ---- Files --------------------------------------------------------------------------------------

quint16 Le16(const QByteArray& bytes, qsizetype offset) {
    // Reads two bytes as a little-endian value, the byte order used by BMP and ICO headers. The
    // offset must leave enough bytes in the array.
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}
quint32 Le32(const QByteArray& bytes, qsizetype offset) {
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

class BitmapFile : public testing::TestWithParam<Scaled> {
protected:
    const std::string& Name() const { return std::get<0>(GetParam()); }
    int Scale() const { return std::get<1>(GetParam()); }
};

TEST_P(BitmapFile, IsAnUncompressedBottomUpBitmapOfItsComponentsSizeAndDepth) {
    const scene::Picture& c = scene::Find(Name());
    const QRect rect = RectAt(Name(), Scale());
    const QByteArray bytes = FileBytes(CommittedPath(Name(), Scale()));
    ASSERT_GE(bytes.size(), 54);
    // Rows are padded to a multiple of 4 bytes. For 3 pixels at 24 bits: (72 + 31) / 32 = 3 words,
    // or 12 bytes for 9 bytes of pixels.
    const int stride = ((rect.width() * c.bitsPerPixel + 31) / 32) * 4;

    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(Le32(bytes, 2), static_cast<quint32>(bytes.size()));
    // The standard BMP file header is 14 bytes and the info header is 40. A pixel offset of
    // exactly 54 therefore leaves no room for a colour table.
    EXPECT_EQ(Le32(bytes, 10), 54U);
    EXPECT_EQ(Le32(bytes, 14), 40U);
    EXPECT_EQ(static_cast<qint32>(Le32(bytes, 18)), rect.width());
    // A positive height in the header means the rows are stored bottom-up.
    EXPECT_EQ(static_cast<qint32>(Le32(bytes, 22)), rect.height());
    EXPECT_EQ(Le16(bytes, 26), 1);
    EXPECT_EQ(Le16(bytes, 28), c.bitsPerPixel);
    EXPECT_EQ(Le32(bytes, 30), 0U) << "BI_RGB";
    // The total size must be exactly headers plus padded rows, with nothing left over and nothing
    // missing.
    EXPECT_EQ(bytes.size(), 54 + stride * rect.height());
}

TEST_P(BitmapFile, LoadsOpaqueWithTheStoredPixels) {
    const scene::Picture& c = scene::Find(Name());
    const QByteArray bytes = FileBytes(CommittedPath(Name(), Scale()));
    // Decoded by Qt's own BMP reader, independent of pictures::Bitmap.
    const QImage image = QImage::fromData(bytes);
    ASSERT_EQ(image.size(), RectAt(Name(), Scale()).size());
    EXPECT_FALSE(image.hasAlphaChannel());

    const int bytesPerPixel = c.bitsPerPixel / 8;
    const int stride = ((image.width() * c.bitsPerPixel + 31) / 32) * 4;
    ASSERT_EQ(bytes.size(), 54 + stride * image.height());
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        // The file is bottom-up, so image row y is read from stored row height - 1 - y.
        const char* row = bytes.constData() + 54 + static_cast<qsizetype>(image.height() - 1 - y) * stride;
        for (int x = 0; x < image.width(); ++x) {
            const auto* p = reinterpret_cast<const uchar*>(row + qsizetype{x} * bytesPerPixel);
            // Stored pixels are in blue, green, red order, so the red channel comes from p[2]. A
            // fourth byte, if present, is skipped and the pixel must still load fully opaque.
            const QRgb stored = qRgb(p[2], p[1], p[0]);
            const QRgb shown = image.pixel(x, y);
            wrong += stored != shown || qAlpha(shown) != 255;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The program reads its pictures with a reader of its own, from what the build embeds; it must see what
// Qt's reader sees in the committed file.
TEST_P(BitmapFile, ProgramSeesWhatQtsReaderSeesInTheCommittedFile) {
    const QImage ours = pictures::Bitmap(QName(Name()), Scale());
    // Qt's result is converted to RGB32 because QImage equality also compares formats.
    const QImage qts = QImage(CommittedPath(Name(), Scale())).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(ours.format(), QImage::Format_RGB32);
    EXPECT_EQ(ours, qts);
}

// At 1x nothing is converted or copied: every reading shows the same embedded pixels. The packed 2x set
// is unpacked into a picture of its own at every reading.
TEST_P(BitmapFile, IsReadInPlaceOnlyAt1x) {
    const QImage first = pictures::Bitmap(QName(Name()), Scale());
    const QImage second = pictures::Bitmap(QName(Name()), Scale());
    ASSERT_FALSE(first.isNull());
    // Equal bits pointers mean both readings share one buffer. The test expects that at 1x and
    // expects separate buffers at every other scale.
    EXPECT_EQ(first.constBits() == second.constBits(), Scale() == 1);
}

INSTANTIATE_TEST_SUITE_P(Pictures, BitmapFile,
                         testing::Combine(testing::ValuesIn(PictureNames(true)), testing::ValuesIn(Scales)),
                         ScaledName);

TEST(Bitmaps, OnlyTheDrawnScalesAndComponentsAreThere) {
    // Scale 3 has no drawn set, "Button1" is not a picture, and an empty name matches nothing;
    // each must give a null image rather than an error.
    EXPECT_TRUE(pictures::Bitmap(u"Stol", 3).isNull());
    EXPECT_TRUE(pictures::Bitmap(u"Button1").isNull());
    EXPECT_TRUE(pictures::Bitmap(u"").isNull());
}

class SharpPicture : public testing::TestWithParam<std::string> {};

// The same crop of the same scene: each 2x2 block, averaged, comes close to the 1x pixel beneath it,
// closer than to any of that pixel's neighbours.
TEST_P(SharpPicture, ShowsWhatThe1xPictureShowsInTheSamePlace) {
    const QImage& small = Picture(GetParam(), 1);
    const QImage& sharp = Picture(GetParam(), pictures::SharpScale);
    ASSERT_EQ(sharp.size(), small.size() * 2);
    // For a neighbour offset (dx, dy), this gives the mean absolute difference per channel between
    // each 2x2 block's average and the 1x pixel shifted by that offset. The border rows and
    // columns are skipped so every shifted pixel stays inside the image.
    const auto difference = [&](int dx, int dy) {
        double sum = 0;
        int count = 0;
        for (int y = 1; y + 1 < small.height(); ++y) {
            for (int x = 1; x + 1 < small.width(); ++x) {
                const QRgb a = sharp.pixel(2 * x, 2 * y), b = sharp.pixel(2 * x + 1, 2 * y);
                const QRgb c = sharp.pixel(2 * x, 2 * y + 1), d = sharp.pixel(2 * x + 1, 2 * y + 1);
                const QRgb p = small.pixel(x + dx, y + dy);
                // For example, block reds 100, 102, 98 and 100 average 100; against a 1x red of
                // 101 this adds 1 to the sum.
                sum += std::abs((qRed(a) + qRed(b) + qRed(c) + qRed(d)) / 4.0 - qRed(p)) +
                       std::abs((qGreen(a) + qGreen(b) + qGreen(c) + qGreen(d)) / 4.0 - qGreen(p)) +
                       std::abs((qBlue(a) + qBlue(b) + qBlue(c) + qBlue(d)) / 4.0 - qBlue(p));
                count += 3;
            }
        }
        return sum / count;
    };
    const double inPlace = difference(0, 0);
    // In place, the average error must stay under 2 levels out of 255, and it must also be lower
    // than at each of the eight one-pixel shifts.
    EXPECT_LT(inPlace, 2.0);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0) {
                EXPECT_LT(inPlace, difference(dx, dy)) << "closer one pixel off: " << dx << ", " << dy;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, SharpPicture, testing::ValuesIn(PictureNames(true)), TestName);

TEST(IconFile, HoldsOne32By32ImageIn16Colours) {
    const QByteArray bytes = FileBytes(QStringLiteral(PICTURES_DIR "/MAINICON.ico"));
    // The embedded icon must be byte for byte the committed one, so the header checks below apply
    // to both.
    ASSERT_EQ(bytes, FileBytes(pictures::IconPath())) << "embedded as committed";
    // At least the 6-byte icon directory, one 16-byte entry and a 40-byte bitmap header must be
    // present.
    ASSERT_GE(bytes.size(), 6 + 16 + 40);
    // Directory: reserved 0, type 1 and one image. The entry follows at byte 6 with width, height
    // and colour count.
    EXPECT_EQ(Le16(bytes, 0), 0);
    EXPECT_EQ(Le16(bytes, 2), 1) << "icon, not cursor";
    EXPECT_EQ(Le16(bytes, 4), 1);
    EXPECT_EQ(static_cast<uchar>(bytes[6]), 32);
    EXPECT_EQ(static_cast<uchar>(bytes[7]), 32);
    EXPECT_EQ(static_cast<uchar>(bytes[8]), 16);
    // Byte 12 is the entry's bits per pixel. Its size follows at 14 and its data offset at 18.
    EXPECT_EQ(Le16(bytes, 12), 4);
    const quint32 size = Le32(bytes, 14);
    const quint32 offset = Le32(bytes, 18);
    // The single image must run exactly to the end of the file.
    EXPECT_EQ(offset + size, static_cast<quint32>(bytes.size()));
    ASSERT_LE(offset + 40, static_cast<quint32>(bytes.size()));
    EXPECT_EQ(Le32(bytes, offset), 40U);
    EXPECT_EQ(Le32(bytes, offset + 4), 32U);
    // An icon's bitmap header records double the height, because the colour rows and the mask rows
    // are counted together.
    EXPECT_EQ(Le32(bytes, offset + 8), 64U) << "colour bitmap and mask";
    // Four bits a pixel with compression 0, which matches the 16 colours in the entry.
    EXPECT_EQ(Le16(bytes, offset + 14), 4);
    EXPECT_EQ(Le32(bytes, offset + 16), 0U);
}

TEST(IconFile, OwnReaderSeesWhatQtsReaderSees) {
    const QImage ours = pictures::Icon();
    ASSERT_FALSE(ours.isNull());
    // The own reader's icon must equal Qt's in ARGB32, so both see the same mask transparency.
    EXPECT_EQ(ours, QImage(pictures::IconPath()).convertToFormat(QImage::Format_ARGB32));
}

// A bitmap of `bits` bits a pixel, one row of `width` pixels holding `pixel`, its colour table counting
// `colours` colours of which the file holds `stored`.
QByteArray PaletteBitmap(int bits, int width, quint32 colours, int stored, uchar pixel) {
    // With bits 8 and width 1: (8 + 31) / 32 * 4 = 4 bytes, making the whole file 14 + 40 + 4 + 4
    // = 62 bytes.
    const int stride = (width * bits + 31) / 32 * 4;
    QByteArray b(14 + 40 + 4 * stored + stride, '\0');
    auto put = [&](qsizetype at, quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            b[at + i] = static_cast<char>(value >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, static_cast<quint32>(b.size()), 4);
    // The pixels start right after the stored colour table, even when the colours field at 46
    // claims more entries than are stored.
    put(10, static_cast<quint32>(14 + 40 + 4 * stored), 4);
    put(14, 40, 4);
    put(18, static_cast<quint32>(width), 4);
    // There is one row and one plane. Every header field not written here stays zero, including
    // compression.
    put(22, 1, 4);
    put(26, 1, 2);
    put(28, static_cast<quint32>(bits), 2);
    put(46, colours, 4);
    for (int i = 0; i < stored; ++i)
        put(54 + 4 * i, 0x00336699, 4);
    // Only the first pixel byte is set and the rest of the row is padding. At 4 bits the high
    // nibble is the first pixel.
    b[54 + 4 * stored] = static_cast<char>(pixel);
    return b;
}

TEST(OwnReader, ReadsColourTables) {
    const QImage image = pictures::DecodeBmp(PaletteBitmap(8, 1, 1, 1, 0));
    ASSERT_EQ(image.size(), QSize(1, 1));
    // The table entry 0x00336699 decodes to red 0x33, green 0x66 and blue 0x99.
    EXPECT_EQ(image.pixel(0, 0), qRgb(0x33, 0x66, 0x99));
    // 0x10 holds index 1 for the first pixel and index 0 for the second. Both stored colours are
    // the same, so either index gives that colour.
    const QImage nibbles = pictures::DecodeBmp(PaletteBitmap(4, 2, 2, 2, 0x10));
    ASSERT_EQ(nibbles.size(), QSize(2, 1));
    EXPECT_EQ(nibbles.pixel(0, 0), qRgb(0x33, 0x66, 0x99));
}

TEST(OwnReader, RefusesWhatItCannotRead) {
    const QByteArray table = FileBytes(CommittedPath("Pal1", 1));
    const QByteArray icon = FileBytes(pictures::IconPath());
    const QByteArray sizes = FileBytes(pictures::IconSizesPath());
    ASSERT_FALSE(table.isEmpty());
    ASSERT_FALSE(icon.isEmpty());
    ASSERT_FALSE(sizes.isEmpty());
    // Takes its own copy of the bytes, so each case patches a fresh copy of the original file.
    auto patched = [](QByteArray bytes, qsizetype at, QByteArray value) {
        bytes.replace(at, value.size(), value);
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool isIcon;
    };
    const Case cases[] = {
        {"empty bitmap", QByteArray(), false},
        {"not a bitmap", patched(table, 0, "X"), false},
        {"truncated pixels", table.left(table.size() - 1), false},
        {"truncated header", table.left(30), false},
        {"compressed", patched(table, 30, "\x01"), false},
        {"two planes", patched(table, 26, "\x02"), false},
        {"sixteen bits a pixel", patched(table, 28, "\x10"), false},
        {"zero width", patched(table, 18, QByteArray(4, '\0')), false},
        {"pixels past the end", patched(table, 10, "\xff\xff\xff\x7f"), false},
        {"height of -2^31", patched(table, 22, QByteArray("\0\0\0\x80", 4)), false},
        {"colour beyond the table (8 bits)", PaletteBitmap(8, 1, 1, 1, 255), false},
        {"colour beyond the table (4 bits)", PaletteBitmap(4, 2, 2, 2, 0x12), false},
        {"colour table past the end", PaletteBitmap(8, 1, 200, 1, 0), false},
        {"empty icon", QByteArray(), true},
        {"cursor, not icon", patched(icon, 2, "\x02"), true},
        {"no images", patched(icon, 4, QByteArray(2, '\0')), true},
        {"more images than the directory holds", patched(icon, 4, "\x02"), true},
        {"image past the end", patched(icon, 18, "\xff\xff\xff\x7f"), true},
        {"icon height of -2^31", patched(icon, 22 + 8, QByteArray("\0\0\0\x80", 4)), true},
        {"truncated mask", icon.left(icon.size() - 1), true},
        {"truncated last size", sizes.left(sizes.size() - 1), true},
    };
    for (const Case& c : cases) {
        const bool refused =
            c.isIcon ? pictures::DecodeIco(c.bytes).isEmpty() : pictures::DecodeBmp(c.bytes).isNull();
        EXPECT_TRUE(refused) << c.name;
    }
}

TEST(IconFile, ShowsBlueBuildingsWithLitWindows) {
    const QImage icon(pictures::IconPath());
    ASSERT_EQ(icon.size(), QSize(32, 32));
    int blue = 0, lit = 0, clear = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb p = icon.pixel(x, y);
            // Pixels fall into exactly one class, and transparency is checked first. Mixed colours
            // count in no class.
            if (qAlpha(p) == 0)
                ++clear;
            else if (qBlue(p) >= 128 && qRed(p) < 64 && qGreen(p) < 64)
                ++blue;
            else if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 64)
                ++lit;
        }
    }
    // More than a quarter of the 1024 pixels, over 256, must be strongly blue.
    EXPECT_GT(blue, 32 * 32 / 4);
    EXPECT_GT(lit, 20);
    EXPECT_GT(clear, 0) << "the sky around the buildings is transparent";
}

class ThemeIcon : public testing::TestWithParam<int> {};

// MAINICON at `size` pixels, enlarged pixel for pixel and averaged down.
QImage MainIconAt(int size) {
    // A nearest-neighbour enlargement to 4x followed by smooth reduction makes each output pixel
    // the mean of a 4x4 block. At size 16, each pixel averages 2x2 of the 32-pixel icon.
    // Premultiplying first keeps the colours of transparent pixels out of those means.
    const QImage main = pictures::Icon().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return main.scaled(size * 4, size * 4)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

QImage InstalledThemeIcon(int size) {
    return QImage(QStringLiteral(PICTURES_DIR "/icons/filozofowie-%1.png").arg(size))
        .convertToFormat(QImage::Format_ARGB32);
}

// The desktop's icon theme takes these files as they are; the window's icon carries the same pictures.
TEST_P(ThemeIcon, IsMainIconAtItsSizeInTheWindowsIconToo) {
    const int size = GetParam();
    const QImage theme = InstalledThemeIcon(size);
    ASSERT_EQ(theme.size(), QSize(size, size));
    const QImage window =
        pictures::IconSizes().pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(window, theme) << "the window's icon shows another picture";

    const QImage expected = MainIconAt(size);
    int far = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb a = theme.pixel(x, y), b = expected.pixel(x, y);
            // A pixel counts as far off when its alpha differs by more than 8. Where the expected
            // pixel is opaque, it also counts when red and blue together differ by more than 16.
            // Green is not compared.
            far += std::abs(qAlpha(a) - qAlpha(b)) > 8 ||
                   (qAlpha(b) == 255 && std::abs(qBlue(a) - qBlue(b)) + std::abs(qRed(a) - qRed(b)) > 16);
        }
    }
    EXPECT_EQ(far, 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ThemeIcon, testing::Values(16, 24, 32, 48));

class DrawnThemeIcon : public testing::TestWithParam<int> {};

// The menu's and the software centre's sizes are drawn, not MAINICON's pixels blown up, and reduced to
// 32 pixels they look like MAINICON: the same buildings in the same places and colours.
TEST_P(DrawnThemeIcon, ReducesToMainIcon) {
    const int size = GetParam();
    const QImage drawn = InstalledThemeIcon(size);
    ASSERT_EQ(drawn.size(), QSize(size, size));
    int blownUp = 0;
    const QImage enlarged = MainIconAt(size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x)
            blownUp += drawn.pixel(x, y) == enlarged.pixel(x, y);
    }
    EXPECT_LT(blownUp, size * size * 3 / 4) << "MAINICON's pixels enlarged";

    const QImage reduced = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                               .scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_ARGB32);
    const QImage main = pictures::Icon().convertToFormat(QImage::Format_ARGB32);
    double difference = 0;
    int transparencyDiffers = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb a = reduced.pixel(x, y), b = main.pixel(x, y);
            // Transparency is compared at the half-alpha threshold, so up to 8 pixels may fall on
            // the other side of the outline.
            transparencyDiffers += (qAlpha(a) < 128) != (qAlpha(b) < 128);
            if (qAlpha(b) == 255)
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                              std::abs(qBlue(a) - qBlue(b));
        }
    }
    EXPECT_LE(transparencyDiffers, 8) << "the outline of the buildings moved";
    // The denominator counts every pixel, even those left out of the sum for not being fully
    // opaque.
    EXPECT_LT(difference / (32 * 32 * 3), 24.0) << "colours far from MAINICON's";
}

INSTANTIATE_TEST_SUITE_P(Pictures, DrawnThemeIcon, testing::Values(64, 128, 256));

TEST(WindowIcon, CarriesEverySizeOfTheTheme) {
    const QIcon icon = pictures::IconSizes();
    QList<QSize> sizes = icon.availableSizes();
    // availableSizes gives no fixed order, so the sizes are sorted by width before the list is
    // compared.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes,
              (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
}

// At two device pixels to a pixel the window manager is given each size twice as large, up to the
// largest size the icon has: no 512 pixels (a megabyte, made and sent to the X server twice at start).
TEST(WindowIcon, AtScaleTwoGrowsNoLargerThanItsLargestSize) {
    const QIcon icon = pictures::IconSizes();
    for (const QSize size : icon.availableSizes()) {
        const QSize device = icon.pixmap(size, 2.0).size();
        // At scale 2, 48 asks for 96 and 128 asks for 256, while 256 stays at 256 instead of
        // growing to 512.
        EXPECT_EQ(device, (size * 2).boundedTo({256, 256})) << size.width();
    }
}

// ---- What the pictures show ---------------------------------------------------------------------

class TablePicture : public testing::TestWithParam<int> {};

TEST_P(TablePicture, IsWoodOnABlackGround) {
    const int scale = GetParam();
    const QImage& stol = Table(scale);
    // The 1x table picture is 700 by 645, and every other scale multiplies both sides.
    ASSERT_EQ(stol.size(), QSize(700, 645) * scale);
    const int right = stol.width() - 1, bottom = stol.height() - 1;
    for (QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
        EXPECT_EQ(stol.pixel(corner), qRgb(0, 0, 0));
    // The point (350, 330), scaled, lies near the middle. Wood there is warm: red above 150, then
    // red over green over blue.
    const QColor middle = stol.pixelColor(350 * scale, 330 * scale);
    EXPECT_GT(middle.red(), 150);
    EXPECT_GT(middle.red(), middle.green());
    EXPECT_GT(middle.green(), middle.blue());
}

INSTANTIATE_TEST_SUITE_P(Pictures, TablePicture, testing::ValuesIn(Scales));

class PictureSubject : public testing::TestWithParam<Scaled> {};

// A figure or chopstick that touched its picture's edge would be cut off there in the window.
TEST_P(PictureSubject, StaysInsideItsPicture) {
    const auto& [name, scale] = GetParam();
    const std::vector<QPoint>& pixels = SubjectPixels(name, scale);
    ASSERT_FALSE(pixels.empty()) << name << " shows nothing but the table";
    // The rectangle shrinks by one pixel on each side, so a subject pixel in the outermost row or
    // column counts as outside.
    const QRect inner = RectAt(name, scale).adjusted(1, 1, -1, -1);
    int outside = 0;
    for (QPoint p : pixels)
        outside += !inner.contains(p);
    EXPECT_EQ(outside, 0) << name << " reaches its own edge";
}

class PhilosopherPicture : public testing::TestWithParam<Scaled> {};

// His three pictures replace one another in place, so each must hold the whole figure.
TEST_P(PhilosopherPicture, FitsAllThreeOfHisPictures) {
    const auto& [name, scale] = GetParam();
    const int philosopher = scene::SubjectOf(name).philosopher;
    // The intersection of his three rectangles, shrunk by one, must hold the subject of each of
    // his pictures.
    QRect common = RectAt(PictureNameOf(philosopher, Pose::Bez), scale);
    common &= RectAt(PictureNameOf(philosopher, Pose::Lewa), scale);
    common &= RectAt(PictureNameOf(philosopher, Pose::Je), scale);
    common.adjust(1, 1, -1, -1);
    int outside = 0;
    for (QPoint p : SubjectPixels(name, scale))
        outside += !common.contains(p);
    EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureSubject,
                         testing::Combine(testing::ValuesIn(PictureNames(false)), testing::ValuesIn(Scales)),
                         ScaledName);
INSTANTIATE_TEST_SUITE_P(Pictures, PhilosopherPicture,
                         testing::Combine(testing::ValuesIn(PhilosopherPictureNames()),
                                          testing::ValuesIn(Scales)),
                         ScaledName);

struct Philosopher {
    int number;
    const char* robe;
    bool (*wears)(const QColor&);
};

// Brown and orange share their hue; orange is the far more saturated one, in light and in shade.
bool IsBrown(const QColor& c) {
    // Brown and orange hues overlap between 18 and 40. Saturation separates them, at most 0.75 for
    // brown and above 0.8 for orange.
    return c.hsvHue() >= 12 && c.hsvHue() <= 40 && c.hsvSaturationF() > 0.4f && c.hsvSaturationF() < 0.75f &&
           c.valueF() > 0.3f;
}
bool IsOrange(const QColor& c) {
    return c.hsvHue() >= 18 && c.hsvHue() <= 42 && c.hsvSaturationF() > 0.8f && c.valueF() > 0.5f;
}
bool IsMagenta(const QColor& c) {
    return c.hsvHue() >= 285 && c.hsvHue() <= 330 && c.hsvSaturationF() > 0.5f && c.valueF() > 0.4f;
}
bool IsRed(const QColor& c) {
    // Red wraps around 0. Qt returns a hue of -1 for grey pixels, and the hue >= 0 test keeps them
    // out.
    return (c.hsvHue() >= 350 || (c.hsvHue() >= 0 && c.hsvHue() <= 8)) && c.hsvSaturationF() > 0.6f &&
           c.valueF() > 0.4f;
}
bool IsLightBlue(const QColor& c) {
    return c.hsvHue() >= 190 && c.hsvHue() <= 220 && c.hsvSaturationF() > 0.2f &&
           c.hsvSaturationF() < 0.65f && c.valueF() > 0.7f;
}

void PrintTo(const Philosopher& philosopher, std::ostream* out) {
    *out << "philosopher " << philosopher.number << " in " << philosopher.robe;
}

// This is ordered by number, so Philosophers[n - 1] is philosopher n; the robe test relies on that
// when it indexes counts.
const std::array<Philosopher, 5> Philosophers{{
    {1, "brown", IsBrown},
    {2, "orange", IsOrange},
    {3, "magenta", IsMagenta},
    {4, "red", IsRed},
    {5, "light blue", IsLightBlue},
}};

class PhilosopherPictures : public testing::TestWithParam<std::tuple<Philosopher, int>> {
protected:
    const Philosopher& ThePhilosopher() const { return std::get<0>(GetParam()); }
    int Scale() const { return std::get<1>(GetParam()); }
    std::string Name(Pose pose) const { return PictureNameOf(ThePhilosopher().number, pose); }

    static QPointF Centroid(const std::vector<QPoint>& pixels) {
        QPointF sum;
        for (QPoint p : pixels)
            sum += p;
        // The mean of the points. An empty list would divide by zero, so callers pass non-empty
        // subjects.
        return sum / static_cast<double>(pixels.size());
    }
};

TEST_P(PhilosopherPictures, WearsHisRobeColourInEveryPicture) {
    for (Pose pose : {Pose::Bez, Pose::Lewa, Pose::Je}) {
        std::array<int, 5> counts{};
        const std::vector<QPoint>& pixels = SubjectPixels(Name(pose), Scale());
        for (QPoint p : pixels) {
            const QColor colour = QColor::fromRgb(PixelAt(Name(pose), Scale(), p));
            for (size_t i = 0; i < Philosophers.size(); ++i)
                counts[i] += Philosophers[i].wears(colour);
        }
        const int mine = counts[static_cast<size_t>(ThePhilosopher().number - 1)];
        // His own robe colour must cover more than an eighth of the subject. With 800 subject
        // pixels it needs more than 100, and also more pixels than any other robe.
        EXPECT_GT(mine, static_cast<int>(pixels.size()) / 8)
            << Name(pose) << " has little " << ThePhilosopher().robe;
        for (size_t i = 0; i < Philosophers.size(); ++i) {
            if (static_cast<int>(i) != ThePhilosopher().number - 1) {
                EXPECT_LT(counts[i], mine) << Name(pose) << " shows more " << Philosophers[i].robe;
            }
        }
    }
}

TEST_P(PhilosopherPictures, GlowsWhileEating) {
    const auto bez = SubjectPixels(Name(Pose::Bez), Scale()).size();
    const auto je = SubjectPixels(Name(Pose::Je), Scale()).size();
    // The eating picture needs over 1.5 times the idle subject's pixels. With 1000 idle pixels it
    // needs more than 1500, using integer halving.
    EXPECT_GT(je, bez + bez / 2) << "no halo around " << Name(Pose::Je);
}

// Facing the table's middle, his left lies on the viewer's left; the chopstick he takes first is there.
TEST_P(PhilosopherPictures, HoldsTheChopstickOnHisLeft) {
    const QImage& bare = Table(Scale());
    std::vector<QPoint> wood;
    // Sampling every second pixel is enough to find the centroid of the non-black wood.
    for (int y = 0; y < bare.height(); y += 2) {
        for (int x = 0; x < bare.width(); x += 2) {
            if (bare.pixel(x, y) != qRgb(0, 0, 0))
                wood.emplace_back(x, y);
        }
    }
    const QPointF tableMiddle = Centroid(wood);
    const std::vector<QPoint>& idle = SubjectPixels(Name(Pose::Bez), Scale());
    const QPointF seat = Centroid(idle);
    const QPointF facing = tableMiddle - seat;
    // This rotates the facing vector a quarter turn in y-down window coordinates. Facing (1, 0),
    // to the right, gives (0, -1), upward, which is his left.
    const QPointF hisLeft(facing.y(), -facing.x());

    std::vector<QPoint> added;
    for (QPoint p : SubjectPixels(Name(Pose::Lewa), Scale())) {
        // This keeps the pixels the Lewa picture adds beyond the idle figure: those outside the
        // idle rectangle, or where the idle picture shows bare table.
        if (!RectAt(Name(Pose::Bez), Scale()).contains(p) || !IsSubject(Name(Pose::Bez), Scale(), p))
            added.push_back(p);
    }
    ASSERT_FALSE(added.empty());
    const QPointF held = Centroid(added) - seat;
    // A positive dot product puts the held chopstick on his left side.
    EXPECT_GT(QPointF::dotProduct(held, hisLeft), 0.0);

    const QPointF chopstick =
        QRectF(RectAt(scene::ChopstickPictureName(LeftChopstick(ThePhilosopher().number)), Scale())).center();
    EXPECT_GT(QPointF::dotProduct(chopstick - seat, hisLeft), 0.0)
        << "the assignment puts his left chopstick there";
}

INSTANTIATE_TEST_SUITE_P(Pictures, PhilosopherPictures,
                         testing::Combine(testing::ValuesIn(Philosophers), testing::ValuesIn(Scales)),
                         [](const testing::TestParamInfo<std::tuple<Philosopher, int>>& info) {
                             // This yields names like "F3_1x", built from the philosopher number
                             // and the scale.
                             return "F" + std::to_string(std::get<0>(info.param).number) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "x";
                         });

// ---- Seams --------------------------------------------------------------------------------------

TEST(TableStates, IncludeTheIdleTableAndTheDeadlock) {
    const std::vector<TableState> states = AllTableStates();
    // Sorts the expected list into stack order, so it can be compared element by element with each
    // state's already sorted shown list.
    const auto shows = [&](std::vector<std::string> expected) {
        std::sort(expected.begin(), expected.end(),
                  [](const auto& a, const auto& b) { return StackPosition(a) < StackPosition(b); });
        return std::any_of(states.begin(), states.end(),
                           [&](const TableState& s) { return s.shown == expected; });
    };
    EXPECT_TRUE(
        shows({"Stol", "F1bez", "F2bez", "F3bez", "F4bez", "F5bez", "Pal1", "Pal2", "Pal3", "Pal4", "Pal5"}));
    // Every philosopher holds his left chopstick, so none lies on the table.
    EXPECT_TRUE(shows({"Stol", "F1lewa", "F2lewa", "F3lewa", "F4lewa", "F5lewa"}));
    EXPECT_TRUE(shows({"Stol", "F1je", "F2bez", "F3je", "F4bez", "F5bez", "Pal4"}));
    const auto pairs = OverlappingPairsShownTogether();
    // Pair members are compared in order. The pair is found only if F1je lies below F2bez in the
    // stack.
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), PicturePair("F1je", "F2bez")), pairs.end());
    EXPECT_EQ(std::find(pairs.begin(), pairs.end(), PicturePair("F1je", "F2je")), pairs.end())
        << "they share chopstick 1";
}

class OverlappingPictures : public testing::TestWithParam<std::tuple<PicturePair, int>> {};

// Where the upper picture shows bare table, the lower one must show bare table too; otherwise the
// upper one would cut a piece out of the lower one's figure.
TEST_P(OverlappingPictures, UpperOneCutsNothingFromTheLowerOne) {
    const auto& [pair, scale] = GetParam();
    const auto& [lower, upper] = pair;
    // Only the common area matters, and anywhere else neither picture covers the other.
    const QRect overlap = RectAt(lower, scale) & RectAt(upper, scale);
    int cut = 0;
    QPoint first;
    for (int y = overlap.top(); y <= overlap.bottom(); ++y) {
        for (int x = overlap.left(); x <= overlap.right(); ++x) {
            // The upper picture is drawn opaque. Where it shows bare table but the lower shows
            // figure, the table colour would paint over that figure.
            if (!IsSubject(upper, scale, {x, y}) && IsSubject(lower, scale, {x, y})) {
                // Only the first cut pixel is recorded, so the failure message can point at it.
                if (cut++ == 0)
                    first = {x, y};
            }
        }
    }
    EXPECT_EQ(cut, 0) << upper << " hides " << cut << " pixels of " << lower << "'s subject, first at ("
                      << first.x() << ", " << first.y() << ")";
}

INSTANTIATE_TEST_SUITE_P(Pictures, OverlappingPictures,
                         testing::Combine(testing::ValuesIn(OverlappingPairsShownTogether()),
                                          testing::ValuesIn(Scales)),
                         [](const testing::TestParamInfo<std::tuple<PicturePair, int>>& info) {
                             const PicturePair& pair = std::get<0>(info.param);
                             // This yields names like "F1je_under_F2bez_1x".
                             return pair.first + "_under_" + pair.second + "_" +
                                    std::to_string(std::get<1>(info.param)) + "x";
                         });

// The window in every state: the bare table, and over it every shown picture's subject whole, a
// higher picture's subject winning where two meet.
class ComposedTable : public testing::TestWithParam<int> {};

TEST_P(ComposedTable, InEveryStateShowsNoSeams) {
    const int scale = GetParam();
    for (const TableState& state : AllTableStates()) {
        // Each state paints a fresh window. Every picture is drawn whole, background included, in
        // bottom-to-top order.
        QImage window(Table(scale).size(), QImage::Format_RGB32);
        // The expected image starts as the bare table and receives only subject pixels. Later
        // pictures overwrite earlier ones, so the higher subject wins where two meet.
        QImage expected = Table(scale).copy();
        QPainter painter(&window);
        for (const std::string& name : state.shown) {
            painter.drawImage(RectAt(name, scale).topLeft(), Picture(name, scale));
            for (QPoint p : SubjectPixels(name, scale))
                expected.setPixel(p, PixelAt(name, scale, p));
        }
        painter.end();
        int seams = 0;
        for (int y = 0; y < window.height(); ++y) {
            const auto* got = reinterpret_cast<const QRgb*>(window.constScanLine(y));
            const auto* want = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
            // Every differing pixel counts as a seam: a spot where a picture's background hides
            // another subject or leaves a stray pixel behind.
            for (int x = 0; x < window.width(); ++x)
                seams += got[x] != want[x];
        }
        EXPECT_EQ(seams, 0) << Describe(state);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ComposedTable, testing::ValuesIn(Scales));

} // namespace

int main(int argc, char** argv) {
    // An explicitly set platform is kept; otherwise the tests run offscreen with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before GoogleTest starts, so the application exists before any test makes a pixmap,
    // icon or painter.
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
