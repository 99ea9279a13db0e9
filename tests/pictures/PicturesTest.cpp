#include "pictures/Pictures.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Component {
    const char* name;
    QRect rect;
    int bitsPerPixel;
};

// The window's pictures from bottom to top.
const std::array<Component, 21> kComponents{{
    {"Stol", QRect(0, 0, 700, 645), 32},       {"F1je", QRect(297, 425, 203, 220), 24},
    {"F1lewa", QRect(320, 418, 176, 227), 24}, {"F2je", QRect(432, 288, 267, 204), 24},
    {"F2lewa", QRect(434, 288, 263, 177), 24}, {"F4lewa", QRect(0, 77, 278, 213), 24},
    {"F4je", QRect(0, 88, 296, 202), 24},      {"F5je", QRect(0, 360, 271, 209), 24},
    {"F3lewa", QRect(344, 0, 190, 244), 24},   {"F3je", QRect(343, 28, 355, 215), 24},
    {"F5lewa", QRect(0, 376, 271, 182), 32},   {"F5bez", QRect(0, 376, 271, 182), 32},
    {"F4bez", QRect(0, 77, 278, 213), 32},     {"F2bez", QRect(435, 289, 263, 177), 32},
    {"F1bez", QRect(318, 417, 176, 227), 32},  {"F3bez", QRect(344, 0, 190, 244), 32},
    {"Pal1", QRect(412, 388, 83, 79), 24},     {"Pal2", QRect(416, 248, 84, 52), 24},
    {"Pal3", QRect(280, 160, 67, 97), 24},     {"Pal4", QRect(168, 304, 114, 45), 24},
    {"Pal5", QRect(272, 392, 72, 109), 24},
}};

const Component& component(const std::string& name) {
    for (const Component& c : kComponents) {
        if (name == c.name)
            return c;
    }
    throw std::out_of_range(name);
}

int stackPosition(const std::string& name) {
    for (size_t i = 0; i < kComponents.size(); ++i) {
        if (name == kComponents[i].name)
            return static_cast<int>(i);
    }
    throw std::out_of_range(name);
}

QString qName(const std::string& name) {
    return QString::fromStdString(name);
}

QByteArray resourceBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

const QImage& picture(const std::string& name) {
    static std::map<std::string, QImage> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end()) {
        QImage image(pictures::bitmapPath(qName(name)));
        it = loaded.emplace(name, image.convertToFormat(QImage::Format_RGB32)).first;
    }
    return it->second;
}

const QImage& table() {
    return picture("Stol");
}

QRgb pixelAt(const std::string& name, QPoint windowPoint) {
    return picture(name).pixel(windowPoint - component(name).rect.topLeft());
}

// What a picture adds to the bare table: its philosopher or its lying chopstick.
bool isSubject(const std::string& name, QPoint windowPoint) {
    return pixelAt(name, windowPoint) != table().pixel(windowPoint);
}

const std::vector<QPoint>& subjectPixels(const std::string& name) {
    static std::map<std::string, std::vector<QPoint>> found;
    auto it = found.find(name);
    if (it == found.end()) {
        std::vector<QPoint> pixels;
        const QRect rect = component(name).rect;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const auto* own = reinterpret_cast<const QRgb*>(picture(name).constScanLine(y - rect.top()));
            const auto* bare = reinterpret_cast<const QRgb*>(table().constScanLine(y));
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (own[x - rect.left()] != bare[x])
                    pixels.emplace_back(x, y);
            }
        }
        it = found.emplace(name, std::move(pixels)).first;
    }
    return it->second;
}

// ---- Table states -------------------------------------------------------------------------------

enum class Pose { Bez, Lewa, Je };

int leftChopstick(int philosopher) {
    return philosopher == 1 ? 5 : philosopher - 1;
}
int rightChopstick(int philosopher) {
    return philosopher;
}

std::string philosopherPicture(int philosopher, Pose pose) {
    static const std::array<const char*, 3> suffix{"bez", "lewa", "je"};
    return "F" + std::to_string(philosopher) + suffix[static_cast<size_t>(pose)];
}

struct TableState {
    std::array<Pose, 5> poses;
    std::vector<std::string> shown; // bottom to top
};

std::string describe(const TableState& state) {
    std::string text;
    for (int n = 1; n <= 5; ++n)
        text += philosopherPicture(n, state.poses[static_cast<size_t>(n - 1)]) + " ";
    return text;
}

// Every way the five philosophers can sit, each chopstick held by at most one of them; a chopstick's
// picture shows exactly while nobody holds it.
std::vector<TableState> allTableStates() {
    std::vector<TableState> states;
    for (int code = 0; code < 243; ++code) {
        TableState state;
        std::array<int, 6> holders{};
        bool valid = true;
        for (int n = 1, rest = code; n <= 5; ++n, rest /= 3) {
            const auto pose = static_cast<Pose>(rest % 3);
            state.poses[static_cast<size_t>(n - 1)] = pose;
            if (pose != Pose::Bez)
                valid &= ++holders[static_cast<size_t>(leftChopstick(n))] == 1;
            if (pose == Pose::Je)
                valid &= ++holders[static_cast<size_t>(rightChopstick(n))] == 1;
        }
        if (!valid)
            continue;
        state.shown.push_back("Stol");
        for (int n = 1; n <= 5; ++n)
            state.shown.push_back(philosopherPicture(n, state.poses[static_cast<size_t>(n - 1)]));
        for (int c = 1; c <= 5; ++c) {
            if (holders[static_cast<size_t>(c)] == 0)
                state.shown.push_back("Pal" + std::to_string(c));
        }
        std::sort(state.shown.begin(), state.shown.end(),
                  [](const auto& a, const auto& b) { return stackPosition(a) < stackPosition(b); });
        states.push_back(std::move(state));
    }
    return states;
}

using PicturePair = std::pair<std::string, std::string>; // lower, upper

// Pictures that some state shows together and that overlap, the table itself left out.
std::vector<PicturePair> overlappingPairsShownTogether() {
    std::set<PicturePair> pairs;
    for (const TableState& state : allTableStates()) {
        for (size_t i = 1; i < state.shown.size(); ++i) {
            for (size_t j = i + 1; j < state.shown.size(); ++j) {
                if (component(state.shown[i]).rect.intersects(component(state.shown[j]).rect))
                    pairs.emplace(state.shown[i], state.shown[j]);
            }
        }
    }
    return {pairs.begin(), pairs.end()};
}

std::vector<std::string> pictureNames(bool withTable) {
    std::vector<std::string> names;
    for (const Component& c : kComponents) {
        if (withTable || std::string(c.name) != "Stol")
            names.emplace_back(c.name);
    }
    return names;
}

std::vector<std::string> philosopherPictureNames() {
    std::vector<std::string> names;
    for (const std::string& name : pictureNames(false)) {
        if (name[0] == 'F')
            names.push_back(name);
    }
    return names;
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

// ---- Files --------------------------------------------------------------------------------------

quint16 le16(const QByteArray& bytes, qsizetype offset) {
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}
quint32 le32(const QByteArray& bytes, qsizetype offset) {
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

class BitmapFile : public testing::TestWithParam<std::string> {};

TEST_P(BitmapFile, IsAnUncompressedBottomUpBitmapOfItsComponentsSizeAndDepth) {
    const Component& c = component(GetParam());
    const QByteArray bytes = resourceBytes(pictures::bitmapPath(qName(GetParam())));
    ASSERT_GE(bytes.size(), 54);
    const int stride = ((c.rect.width() * c.bitsPerPixel + 31) / 32) * 4;

    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    EXPECT_EQ(le32(bytes, 2), static_cast<quint32>(bytes.size()));
    EXPECT_EQ(le32(bytes, 10), 54U);
    EXPECT_EQ(le32(bytes, 14), 40U);
    EXPECT_EQ(static_cast<qint32>(le32(bytes, 18)), c.rect.width());
    EXPECT_EQ(static_cast<qint32>(le32(bytes, 22)), c.rect.height());
    EXPECT_EQ(le16(bytes, 26), 1);
    EXPECT_EQ(le16(bytes, 28), c.bitsPerPixel);
    EXPECT_EQ(le32(bytes, 30), 0U) << "BI_RGB";
    EXPECT_EQ(bytes.size(), 54 + stride * c.rect.height());
}

TEST_P(BitmapFile, LoadsOpaqueWithTheStoredPixels) {
    const Component& c = component(GetParam());
    const QByteArray bytes = resourceBytes(pictures::bitmapPath(qName(GetParam())));
    const QImage image = QImage::fromData(bytes);
    ASSERT_EQ(image.size(), c.rect.size());
    EXPECT_FALSE(image.hasAlphaChannel());

    const int bytesPerPixel = c.bitsPerPixel / 8;
    const int stride = ((c.rect.width() * c.bitsPerPixel + 31) / 32) * 4;
    ASSERT_EQ(bytes.size(), 54 + stride * c.rect.height());
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        const char* row = bytes.constData() + 54 + static_cast<qsizetype>(image.height() - 1 - y) * stride;
        for (int x = 0; x < image.width(); ++x) {
            const auto* p = reinterpret_cast<const uchar*>(row + x * bytesPerPixel);
            const QRgb stored = qRgb(p[2], p[1], p[0]);
            const QRgb shown = image.pixel(x, y);
            wrong += stored != shown || qAlpha(shown) != 255;
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, BitmapFile, testing::ValuesIn(pictureNames(true)), testName);

// The program reads its pictures with a reader of its own; it must see what Qt's reader sees.
TEST_P(BitmapFile, OwnReaderSeesWhatQtsReaderSees) {
    const QImage ours = pictures::bitmap(qName(GetParam()));
    const QImage qts = QImage::fromData(resourceBytes(pictures::bitmapPath(qName(GetParam()))))
                           .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(ours.format(), QImage::Format_RGB32);
    EXPECT_EQ(ours, qts);
}

TEST(IconFile, HoldsOne32By32ImageIn16Colours) {
    const QByteArray bytes = resourceBytes(pictures::iconPath());
    ASSERT_GE(bytes.size(), 6 + 16 + 40);
    EXPECT_EQ(le16(bytes, 0), 0);
    EXPECT_EQ(le16(bytes, 2), 1) << "icon, not cursor";
    EXPECT_EQ(le16(bytes, 4), 1);
    EXPECT_EQ(static_cast<uchar>(bytes[6]), 32);
    EXPECT_EQ(static_cast<uchar>(bytes[7]), 32);
    EXPECT_EQ(static_cast<uchar>(bytes[8]), 16);
    EXPECT_EQ(le16(bytes, 12), 4);
    const quint32 size = le32(bytes, 14);
    const quint32 offset = le32(bytes, 18);
    EXPECT_EQ(offset + size, static_cast<quint32>(bytes.size()));
    ASSERT_LE(offset + 40, static_cast<quint32>(bytes.size()));
    EXPECT_EQ(le32(bytes, offset), 40U);
    EXPECT_EQ(le32(bytes, offset + 4), 32U);
    EXPECT_EQ(le32(bytes, offset + 8), 64U) << "colour bitmap and mask";
    EXPECT_EQ(le16(bytes, offset + 14), 4);
    EXPECT_EQ(le32(bytes, offset + 16), 0U);
}

TEST(IconFile, OwnReaderSeesWhatQtsReaderSees) {
    const QImage ours = pictures::icon();
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(ours, QImage(pictures::iconPath()).convertToFormat(QImage::Format_ARGB32));
}

TEST(OwnReader, RefusesWhatItCannotRead) {
    const QByteArray table = resourceBytes(pictures::bitmapPath(u"Pal1"));
    const QByteArray icon = resourceBytes(pictures::iconPath());
    auto patched = [](QByteArray bytes, qsizetype at, char value) {
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool isIcon;
    };
    const Case cases[] = {
        {"empty bitmap", QByteArray(), false},
        {"not a bitmap", patched(table, 0, 'X'), false},
        {"truncated pixels", table.left(table.size() - 1), false},
        {"truncated header", table.left(30), false},
        {"compressed", patched(table, 30, 1), false},
        {"two planes", patched(table, 26, 2), false},
        {"sixteen bits a pixel", patched(table, 28, 16), false},
        {"zero width", patched(patched(table, 18, 0), 19, 0), false},
        {"empty icon", QByteArray(), true},
        {"cursor, not icon", patched(icon, 2, 2), true},
        {"truncated mask", icon.left(icon.size() - 1), true},
    };
    for (const Case& c : cases) {
        const QImage image = c.isIcon ? pictures::decodeIco(c.bytes) : pictures::decodeBmp(c.bytes);
        EXPECT_TRUE(image.isNull()) << c.name;
    }
}

TEST(IconFile, ShowsBlueBuildingsWithLitWindows) {
    const QImage icon(pictures::iconPath());
    ASSERT_EQ(icon.size(), QSize(32, 32));
    int blue = 0, lit = 0, clear = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb p = icon.pixel(x, y);
            if (qAlpha(p) == 0)
                ++clear;
            else if (qBlue(p) >= 128 && qRed(p) < 64 && qGreen(p) < 64)
                ++blue;
            else if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 64)
                ++lit;
        }
    }
    EXPECT_GT(blue, 32 * 32 / 4);
    EXPECT_GT(lit, 20);
    EXPECT_GT(clear, 0) << "the sky around the buildings is transparent";
}

// ---- What the pictures show ---------------------------------------------------------------------

TEST(TablePicture, IsWoodOnABlackGround) {
    const QImage& stol = table();
    ASSERT_EQ(stol.size(), QSize(700, 645));
    for (QPoint corner : {QPoint(0, 0), QPoint(699, 0), QPoint(0, 644), QPoint(699, 644)})
        EXPECT_EQ(stol.pixel(corner), qRgb(0, 0, 0));
    const QColor middle = stol.pixelColor(350, 330);
    EXPECT_GT(middle.red(), 150);
    EXPECT_GT(middle.red(), middle.green());
    EXPECT_GT(middle.green(), middle.blue());
}

class PictureSubject : public testing::TestWithParam<std::string> {};

// A figure or chopstick that touched its picture's edge would be cut off there in the window.
TEST_P(PictureSubject, StaysInsideItsPicture) {
    const std::string name = GetParam();
    const std::vector<QPoint>& pixels = subjectPixels(name);
    ASSERT_FALSE(pixels.empty()) << name << " shows nothing but the table";
    const QRect inner = component(name).rect.adjusted(1, 1, -1, -1);
    int outside = 0;
    for (QPoint p : pixels)
        outside += !inner.contains(p);
    EXPECT_EQ(outside, 0) << name << " reaches its own edge";
}

class PhilosopherPicture : public testing::TestWithParam<std::string> {};

// His three pictures replace one another in place, so each must hold the whole figure.
TEST_P(PhilosopherPicture, FitsAllThreeOfHisPictures) {
    const std::string name = GetParam();
    const std::string prefix = name.substr(0, 2);
    QRect common = component(prefix + "bez").rect;
    common &= component(prefix + "lewa").rect;
    common &= component(prefix + "je").rect;
    common.adjust(1, 1, -1, -1);
    int outside = 0;
    for (QPoint p : subjectPixels(name))
        outside += !common.contains(p);
    EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureSubject, testing::ValuesIn(pictureNames(false)), testName);
INSTANTIATE_TEST_SUITE_P(Pictures, PhilosopherPicture, testing::ValuesIn(philosopherPictureNames()),
                         testName);

struct Philosopher {
    int number;
    const char* robe;
    bool (*wears)(const QColor&);
};

// Brown and orange share their hue; orange is the far more saturated one, in light and in shade.
bool isBrown(const QColor& c) {
    return c.hsvHue() >= 12 && c.hsvHue() <= 40 && c.hsvSaturationF() > 0.4f && c.hsvSaturationF() < 0.75f &&
           c.valueF() > 0.3f;
}
bool isOrange(const QColor& c) {
    return c.hsvHue() >= 18 && c.hsvHue() <= 42 && c.hsvSaturationF() > 0.8f && c.valueF() > 0.5f;
}
bool isMagenta(const QColor& c) {
    return c.hsvHue() >= 285 && c.hsvHue() <= 330 && c.hsvSaturationF() > 0.5f && c.valueF() > 0.4f;
}
bool isRed(const QColor& c) {
    return (c.hsvHue() >= 350 || (c.hsvHue() >= 0 && c.hsvHue() <= 8)) && c.hsvSaturationF() > 0.6f &&
           c.valueF() > 0.4f;
}
bool isLightBlue(const QColor& c) {
    return c.hsvHue() >= 190 && c.hsvHue() <= 220 && c.hsvSaturationF() > 0.2f &&
           c.hsvSaturationF() < 0.65f && c.valueF() > 0.7f;
}

void PrintTo(const Philosopher& philosopher, std::ostream* out) {
    *out << "philosopher " << philosopher.number << " in " << philosopher.robe;
}

const std::array<Philosopher, 5> kPhilosophers{{
    {1, "brown", isBrown},
    {2, "orange", isOrange},
    {3, "magenta", isMagenta},
    {4, "red", isRed},
    {5, "light blue", isLightBlue},
}};

class PhilosopherPictures : public testing::TestWithParam<Philosopher> {
protected:
    std::string name(Pose pose) const { return philosopherPicture(GetParam().number, pose); }

    static QPointF centroid(const std::vector<QPoint>& pixels) {
        QPointF sum;
        for (QPoint p : pixels)
            sum += p;
        return sum / static_cast<double>(pixels.size());
    }
};

TEST_P(PhilosopherPictures, WearsHisRobeColourInEveryPicture) {
    for (Pose pose : {Pose::Bez, Pose::Lewa, Pose::Je}) {
        std::array<int, 5> counts{};
        const std::vector<QPoint>& pixels = subjectPixels(name(pose));
        for (QPoint p : pixels) {
            const QColor colour = QColor::fromRgb(pixelAt(name(pose), p));
            for (size_t i = 0; i < kPhilosophers.size(); ++i)
                counts[i] += kPhilosophers[i].wears(colour);
        }
        const int mine = counts[static_cast<size_t>(GetParam().number - 1)];
        EXPECT_GT(mine, static_cast<int>(pixels.size()) / 8)
            << name(pose) << " has little " << GetParam().robe;
        for (size_t i = 0; i < kPhilosophers.size(); ++i) {
            if (static_cast<int>(i) != GetParam().number - 1) {
                EXPECT_LT(counts[i], mine) << name(pose) << " shows more " << kPhilosophers[i].robe;
            }
        }
    }
}

TEST_P(PhilosopherPictures, GlowsWhileEating) {
    const auto bez = subjectPixels(name(Pose::Bez)).size();
    const auto je = subjectPixels(name(Pose::Je)).size();
    EXPECT_GT(je, bez + bez / 2) << "no halo around " << name(Pose::Je);
}

// Facing the table's middle, his left lies on the viewer's left; the chopstick he takes first is there.
TEST_P(PhilosopherPictures, HoldsTheChopstickOnHisLeft) {
    std::vector<QPoint> wood;
    for (int y = 0; y < table().height(); y += 2) {
        for (int x = 0; x < table().width(); x += 2) {
            if (table().pixel(x, y) != qRgb(0, 0, 0))
                wood.emplace_back(x, y);
        }
    }
    const QPointF tableMiddle = centroid(wood);
    const std::vector<QPoint>& idle = subjectPixels(name(Pose::Bez));
    const QPointF seat = centroid(idle);
    const QPointF facing = tableMiddle - seat;
    const QPointF hisLeft(facing.y(), -facing.x());

    std::vector<QPoint> added;
    for (QPoint p : subjectPixels(name(Pose::Lewa))) {
        if (!component(name(Pose::Bez)).rect.contains(p) || !isSubject(name(Pose::Bez), p))
            added.push_back(p);
    }
    ASSERT_FALSE(added.empty());
    const QPointF held = centroid(added) - seat;
    EXPECT_GT(QPointF::dotProduct(held, hisLeft), 0.0);

    const QPointF chopstick =
        QRectF(component("Pal" + std::to_string(leftChopstick(GetParam().number))).rect).center();
    EXPECT_GT(QPointF::dotProduct(chopstick - seat, hisLeft), 0.0)
        << "the assignment puts his left chopstick there";
}

INSTANTIATE_TEST_SUITE_P(Pictures, PhilosopherPictures, testing::ValuesIn(kPhilosophers),
                         [](const testing::TestParamInfo<Philosopher>& info) {
                             return "F" + std::to_string(info.param.number);
                         });

// ---- Seams --------------------------------------------------------------------------------------

TEST(TableStates, IncludeTheIdleTableAndTheDeadlock) {
    const std::vector<TableState> states = allTableStates();
    const auto shows = [&](std::vector<std::string> expected) {
        std::sort(expected.begin(), expected.end(),
                  [](const auto& a, const auto& b) { return stackPosition(a) < stackPosition(b); });
        return std::any_of(states.begin(), states.end(),
                           [&](const TableState& s) { return s.shown == expected; });
    };
    EXPECT_TRUE(
        shows({"Stol", "F1bez", "F2bez", "F3bez", "F4bez", "F5bez", "Pal1", "Pal2", "Pal3", "Pal4", "Pal5"}));
    EXPECT_TRUE(shows({"Stol", "F1lewa", "F2lewa", "F3lewa", "F4lewa", "F5lewa"}));
    EXPECT_TRUE(shows({"Stol", "F1je", "F2bez", "F3je", "F4bez", "F5bez", "Pal4"}));
    const auto pairs = overlappingPairsShownTogether();
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), PicturePair("F1je", "F2bez")), pairs.end());
    EXPECT_EQ(std::find(pairs.begin(), pairs.end(), PicturePair("F1je", "F2je")), pairs.end())
        << "they share chopstick 1";
}

class OverlappingPictures : public testing::TestWithParam<PicturePair> {};

// Where the upper picture shows bare table, the lower one must show bare table too; otherwise the
// upper one would cut a piece out of the lower one's figure.
TEST_P(OverlappingPictures, UpperOneCutsNothingFromTheLowerOne) {
    const auto& [lower, upper] = GetParam();
    const QRect overlap = component(lower).rect & component(upper).rect;
    int cut = 0;
    QPoint first;
    for (int y = overlap.top(); y <= overlap.bottom(); ++y) {
        for (int x = overlap.left(); x <= overlap.right(); ++x) {
            if (!isSubject(upper, {x, y}) && isSubject(lower, {x, y})) {
                if (cut++ == 0)
                    first = {x, y};
            }
        }
    }
    EXPECT_EQ(cut, 0) << upper << " hides " << cut << " pixels of " << lower << "'s subject, first at ("
                      << first.x() << ", " << first.y() << ")";
}

INSTANTIATE_TEST_SUITE_P(Pictures, OverlappingPictures, testing::ValuesIn(overlappingPairsShownTogether()),
                         [](const testing::TestParamInfo<PicturePair>& info) {
                             return info.param.first + "_under_" + info.param.second;
                         });

// The window in every state: the bare table, and over it every shown picture's subject whole, a
// higher picture's subject winning where two meet.
TEST(TableStates, ComposeWithoutSeams) {
    for (const TableState& state : allTableStates()) {
        QImage window(table().size(), QImage::Format_RGB32);
        QImage expected = table().copy();
        QPainter painter(&window);
        for (const std::string& name : state.shown) {
            painter.drawImage(component(name).rect.topLeft(), picture(name));
            for (QPoint p : subjectPixels(name))
                expected.setPixel(p, pixelAt(name, p));
        }
        painter.end();
        int seams = 0;
        for (int y = 0; y < window.height(); ++y) {
            const auto* got = reinterpret_cast<const QRgb*>(window.constScanLine(y));
            const auto* want = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
            for (int x = 0; x < window.width(); ++x)
                seams += got[x] != want[x];
        }
        EXPECT_EQ(seams, 0) << describe(state);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
