#include "Scene.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

namespace drawing {
namespace {

// The table's place follows the pictures' rectangles: each philosopher, halo included, stays inside a
// circle of kFigureReach around a point kFigureCentre beyond the table's edge, which fits all three of
// his rectangles and keeps clear of whatever may lie above them.
constexpr QPointF kCentre(351.0, 336.0);
constexpr double kTableRadius = 205.0;
constexpr std::array<double, 5> kSeatDegrees{-75.0, -9.0, 67.0, 143.0, 215.0};
constexpr double kBowlInset = 48.0;
constexpr double kBowlRadius = 21.0;
constexpr double kChopstickLength = 76.0;
constexpr QPointF kFigureCentre(0.0, 18.0);
constexpr double kFigureReach = 80.0;

const std::array<QColor, 5> kRobes{QColor(158, 98, 54), QColor(242, 138, 32), QColor(206, 52, 172),
                                   QColor(208, 38, 44), QColor(128, 188, 236)};
const QColor kTrim(48, 40, 46);
const QColor kSkin(236, 196, 156);
const QColor kHair(196, 196, 202);
const QColor kGlow(255, 236, 168);

// World light falls from the upper left.
const QPointF kTowardsLight(-std::numbers::sqrt2 / 2, -std::numbers::sqrt2 / 2);

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}
double smoothstep(double a, double b, double v) {
    const double t = clamp01((v - a) / (b - a));
    return t * t * (3 - 2 * t);
}
double length(QPointF p) {
    return std::hypot(p.x(), p.y());
}
QPointF unit(QPointF p) {
    return p / length(p);
}
QPointF normal(QPointF d) {
    return {-d.y(), d.x()};
}

quint32 mixBits(quint32 x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

double hashUnit(int x, int y, int seed) {
    const quint32 h = mixBits(static_cast<quint32>(x) * 0x9e3779b1U ^
                              mixBits(static_cast<quint32>(y) + 0x85ebca6bU * static_cast<quint32>(seed)));
    return h / 4294967296.0;
}

double valueNoise(double x, double y, int seed) {
    const double fx0 = std::floor(x);
    const double fy0 = std::floor(y);
    const int x0 = static_cast<int>(fx0);
    const int y0 = static_cast<int>(fy0);
    const double sx = smoothstep(0, 1, x - fx0);
    const double sy = smoothstep(0, 1, y - fy0);
    const double top = std::lerp(hashUnit(x0, y0, seed), hashUnit(x0 + 1, y0, seed), sx);
    const double bottom = std::lerp(hashUnit(x0, y0 + 1, seed), hashUnit(x0 + 1, y0 + 1, seed), sx);
    return std::lerp(top, bottom, sy);
}

double fractalNoise(double x, double y, int seed, int octaves) {
    double sum = 0, amplitude = 0.5, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * valueNoise(x, y, seed + 31 * i);
        total += amplitude;
        x *= 2.03;
        y *= 2.03;
        amplitude *= 0.5;
    }
    return sum / total;
}

QRgb mixColour(double r0, double g0, double b0, double r1, double g1, double b1, double t, double scale) {
    const auto channel = [&](double a, double b) {
        return std::clamp(static_cast<int>(std::lround(std::lerp(a, b, t) * scale)), 0, 255);
    };
    return qRgb(channel(r0, r1), channel(g0, g1), channel(b0, b1));
}

struct Knot {
    double u, v, size;
};
constexpr std::array<Knot, 3> kKnots{{{-95, -60, 9}, {120, 35, 7}, {10, 140, 6}}};

QRgb woodAt(double dx, double dy) {
    constexpr double angle = 0.21;
    const double u = dx * std::cos(angle) + dy * std::sin(angle);
    const double v = -dx * std::sin(angle) + dy * std::cos(angle);

    constexpr double plankWidth = 84.0;
    const double plankPosition = (v + 1000.0) / plankWidth;
    const int plank = static_cast<int>(std::floor(plankPosition));
    const double acrossPlank = (plankPosition - plank) * plankWidth;

    double warp = 16.0 * fractalNoise(u * 0.0045 + plank * 7.3, v * 0.014, 11 + plank, 3);
    double knotDark = 0;
    for (const Knot& knot : kKnots) {
        const double du = (u - knot.u) / (knot.size * 4.5);
        const double dv = (v - knot.v) / knot.size;
        const double d2 = du * du + dv * dv;
        warp += 2.2 * knot.size * std::exp(-d2 * 0.6) * (v > knot.v ? 1 : -1);
        knotDark = std::max(knotDark, std::exp(-d2 * 3.0));
    }
    const double ring = (v + warp + plank * 23.7) / 7.0;
    const double f = ring - std::floor(ring);
    const double lateWood = smoothstep(0.5, 0.86, f) * (1 - smoothstep(0.9, 1.0, f));
    const double fibre = fractalNoise(u * 0.09, v * 0.85 + plank * 17, 5, 2) - 0.5;
    const double cloud = fractalNoise(u * 0.012, v * 0.04, 7 + plank, 3);
    const double plankTone = 0.95 + 0.09 * hashUnit(plank, 3, 99);

    const double t = clamp01(0.5 * lateWood + 0.35 * (cloud - 0.35) + 0.75 * knotDark);
    double scale = plankTone * (1.0 + 0.10 * fibre);
    const double seam = std::min(acrossPlank, plankWidth - acrossPlank);
    scale *= 1.0 - 0.32 * (1 - smoothstep(0.2, 1.4, seam));
    return mixColour(226, 184, 130, 172, 118, 68, t, scale);
}

// Each pixel is sampled at its centre in scene units; the rim's coverage is in the image's own pixels.
QImage paintTableCloth(int scale) {
    const double s = scale;
    QImage image(kSceneWidth * scale, kSceneHeight * scale, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double dx = (x + 0.5) / s - kCentre.x();
            const double dy = (y + 0.5) / s - kCentre.y();
            const double d = std::hypot(dx, dy);
            const double coverage = clamp01(kTableRadius * s + 0.5 - d * s);
            if (coverage <= 0) {
                line[x] = qRgb(0, 0, 0);
                continue;
            }
            const QRgb wood = woodAt(dx, dy);
            // Light from the upper left over the top, and a rounded rim.
            double light = 1.0 + 0.07 * (-(dx + dy) / (kTableRadius * std::numbers::sqrt2));
            constexpr double rim = 8.0;
            if (d > kTableRadius - rim) {
                const double t = (d - (kTableRadius - rim)) / rim;
                const double facing = (dx * kTowardsLight.x() + dy * kTowardsLight.y()) / d;
                light *= 1.0 + 0.22 * facing * std::sin(t * std::numbers::pi) - 0.35 * t * t;
            }
            if (d > kTableRadius - rim - 1.5 && d < kTableRadius - rim + 0.5)
                light *= 0.88;
            const double scale = light * coverage;
            line[x] = qRgb(std::clamp(static_cast<int>(std::lround(qRed(wood) * scale)), 0, 255),
                           std::clamp(static_cast<int>(std::lround(qGreen(wood) * scale)), 0, 255),
                           std::clamp(static_cast<int>(std::lround(qBlue(wood) * scale)), 0, 255));
        }
    }
    return image;
}

QTransform seatTransform(int philosopher) {
    QTransform t;
    t.translate(kCentre.x(), kCentre.y());
    t.rotate(-kSeatDegrees[static_cast<size_t>(philosopher)] - 90.0);
    t.translate(0, kTableRadius);
    return t;
}

QPointF bowlCentre(int philosopher) {
    return seatTransform(philosopher).map(QPointF(0, -kBowlInset));
}

void paintBowl(QPainter& p, QPointF c, int seed) {
    p.save();
    p.setPen(Qt::NoPen);
    QRadialGradient shadow(c + QPointF(3, 4), kBowlRadius + 5);
    shadow.setColorAt(0.7, QColor(0, 0, 0, 120));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setBrush(shadow);
    p.drawEllipse(c + QPointF(3, 4), kBowlRadius + 5, kBowlRadius + 5);

    QRadialGradient body(c, kBowlRadius, c + kTowardsLight * 9);
    body.setColorAt(0.0, QColor(255, 255, 255));
    body.setColorAt(0.6, QColor(240, 240, 244));
    body.setColorAt(1.0, QColor(196, 198, 208));
    p.setBrush(body);
    p.setPen(QPen(QColor(110, 110, 122, 170), 0.9));
    p.drawEllipse(c, kBowlRadius, kBowlRadius);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(52, 82, 164), 1.6));
    p.drawEllipse(c, kBowlRadius - 3.0, kBowlRadius - 3.0);
    p.setPen(QPen(QColor(52, 82, 164, 150), 0.8));
    p.drawEllipse(c, kBowlRadius - 1.4, kBowlRadius - 1.4);

    const double riceRadius = kBowlRadius - 5.5;
    QRadialGradient wall(c, riceRadius + 1.2);
    wall.setColorAt(0.85, QColor(226, 226, 232));
    wall.setColorAt(1.0, QColor(176, 178, 190));
    p.setBrush(wall);
    p.setPen(QPen(QColor(150, 150, 160), 0.8));
    p.drawEllipse(c, riceRadius + 1.2, riceRadius + 1.2);

    QRadialGradient rice(c, riceRadius, c + kTowardsLight * 4);
    rice.setColorAt(0.0, QColor(252, 250, 242));
    rice.setColorAt(0.8, QColor(236, 232, 218));
    rice.setColorAt(1.0, QColor(206, 200, 184));
    p.setBrush(rice);
    p.setPen(Qt::NoPen);
    p.drawEllipse(c, riceRadius, riceRadius);

    p.setPen(QPen(QColor(172, 164, 146, 160), 0.5));
    for (int i = 0; i < 46; ++i) {
        const double r = (riceRadius - 2.2) * std::sqrt(hashUnit(i, 1, seed));
        const double a = 2 * std::numbers::pi * hashUnit(i, 2, seed);
        const QPointF grain = c + QPointF(r * std::cos(a), r * std::sin(a));
        const double shade = 1.0 - 0.5 * (r / riceRadius);
        p.setBrush(QColor::fromRgbF(static_cast<float>(0.93 + 0.07 * shade),
                                    static_cast<float>(0.92 + 0.07 * shade),
                                    static_cast<float>(0.86 + 0.1 * shade)));
        p.save();
        p.translate(grain);
        p.rotate(360.0 * hashUnit(i, 3, seed));
        p.drawEllipse(QPointF(0, 0), 1.8, 0.95);
        p.restore();
    }
    p.restore();
}

const QImage& emptyTable(int scale) {
    static std::map<int, QImage> tables;
    auto it = tables.find(scale);
    if (it == tables.end()) {
        QImage image = paintTableCloth(scale);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (scale != 1)
            p.scale(scale, scale);
        for (int i = 0; i < 5; ++i)
            paintBowl(p, bowlCentre(i), 40 + i);
        p.end();
        it = tables.emplace(scale, std::move(image)).first;
    }
    return it->second;
}

QPainterPath chopstickSegment(QPointF back, QPointF tip, double from, double to) {
    constexpr double backWidth = 5.0;
    constexpr double tipWidth = 2.4;
    const QPointF d = tip - back;
    const QPointF n = normal(unit(d));
    const auto half = [&](double t) { return std::lerp(backWidth, tipWidth, t) / 2; };
    const QPointF a = back + d * from;
    const QPointF b = back + d * to;
    QPainterPath path;
    path.moveTo(a + n * half(from));
    path.lineTo(b + n * half(to));
    if (to >= 1.0)
        path.quadTo(b + unit(d) * tipWidth * 0.9, b - n * half(to));
    else
        path.lineTo(b - n * half(to));
    path.lineTo(a - n * half(from));
    if (from <= 0.0)
        path.quadTo(a - unit(d) * backWidth * 0.25, a + n * half(from));
    path.closeSubpath();
    return path;
}

// `towardsLight` is in the painter's current coordinates.
void paintChopstick(QPainter& p, QPointF back, QPointF tip, QPointF towardsLight, QPointF shadowOffset) {
    p.save();
    p.setPen(Qt::NoPen);
    const QPainterPath whole = chopstickSegment(back, tip, 0, 1);
    p.setBrush(QColor(0, 0, 0, 38));
    p.drawPath(whole.translated(shadowOffset * 1.3));
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawPath(whole.translated(shadowOffset));

    const QPointF n = normal(unit(tip - back));
    const QPointF side = (n.x() * towardsLight.x() + n.y() * towardsLight.y()) > 0 ? n : -n;
    const QPointF mid = (back + tip) / 2;
    const auto across = [&](QColor light, QColor base, QColor dark) {
        QLinearGradient g(mid + side * 2.6, mid - side * 2.6);
        g.setColorAt(0.0, light);
        g.setColorAt(0.35, base);
        g.setColorAt(1.0, dark);
        return g;
    };
    p.setBrush(across(QColor(196, 96, 70), QColor(128, 38, 26), QColor(62, 16, 12)));
    p.drawPath(whole);
    p.setBrush(across(QColor(88, 54, 44), QColor(44, 24, 22), QColor(18, 10, 10)));
    p.drawPath(chopstickSegment(back, tip, 0, 0.17));
    p.setBrush(across(QColor(255, 226, 130), QColor(214, 168, 62), QColor(124, 90, 28)));
    p.drawPath(chopstickSegment(back, tip, 0.17, 0.21));
    p.setBrush(across(QColor(250, 230, 188), QColor(222, 190, 134), QColor(150, 118, 70)));
    p.drawPath(chopstickSegment(back, tip, 0.74, 1.0));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(30, 10, 6, 150), 0.6));
    p.drawPath(whole);
    p.restore();
}

QPainterPath ellipsePath(QPointF c, double rx, double ry) {
    QPainterPath path;
    path.addEllipse(c, rx, ry);
    return path;
}

QBrush litBrush(QPointF c, double r, QPointF towardsLight, const QColor& base, int lighter = 135,
                int darker = 165) {
    QRadialGradient g(c, r * 1.25, c + towardsLight * r * 0.55);
    g.setColorAt(0.0, base.lighter(lighter));
    g.setColorAt(0.5, base);
    g.setColorAt(1.0, base.darker(darker));
    return g;
}

// A wide sleeve from the shoulder, past the elbow, to the cuff.
struct Arm {
    QPointF shoulder, elbow, cuff, hand;
    QPointF direction; // from the elbow towards the hand
};

Arm makeArm(double side, QPointF cuff) {
    Arm arm;
    arm.shoulder = QPointF(40 * side, 16);
    arm.elbow = QPointF(51 * side, 0);
    arm.cuff = cuff;
    arm.direction = unit(cuff - arm.elbow);
    arm.hand = cuff + arm.direction * 8.5;
    return arm;
}

QPainterPath sleevePath(const Arm& arm) {
    const QPointF n0 = normal(unit(arm.elbow - arm.shoulder));
    const QPointF n2 = normal(arm.direction);
    const QPointF n1 = unit(n0 + n2);
    constexpr double w0 = 14, w1 = 14.5, w2 = 12.5;
    QPainterPath path;
    path.moveTo(arm.shoulder + n0 * w0);
    path.quadTo(arm.elbow + n1 * w1 * 1.25, arm.cuff + n2 * w2);
    path.quadTo(arm.cuff + arm.direction * 3.5, arm.cuff - n2 * w2);
    path.quadTo(arm.elbow - n1 * w1 * 0.75, arm.shoulder - n0 * w0);
    path.closeSubpath();
    return path;
}

QPainterPath handPath(const Arm& arm) {
    QPainterPath path;
    const QPointF d = arm.direction;
    const QPointF n = normal(d);
    const QPointF h = arm.hand;
    path.moveTo(h - d * 6 + n * 5.5);
    path.cubicTo(h + d * 2 + n * 7.5, h + d * 9 + n * 4.5, h + d * 9.5);
    path.cubicTo(h + d * 9 - n * 4.5, h + d * 2 - n * 7.5, h - d * 6 - n * 5.5);
    path.closeSubpath();
    return path;
}

class FigurePainter {
public:
    FigurePainter(QPainter& painter, int philosopher, Pose pose)
        : p(painter), robe(kRobes[static_cast<size_t>(philosopher)]), pose(pose) {
        QTransform rotation;
        rotation.rotate(-kSeatDegrees[static_cast<size_t>(philosopher)] - 90.0);
        light = rotation.inverted().map(kTowardsLight);
        const QPointF restLeft(-29, -9), restRight(29, -9);
        const QPointF holdLeft(-25, -16), holdRight(25, -16);
        left = makeArm(-1, pose == Pose::Bez ? restLeft : holdLeft);
        right = makeArm(1, pose == Pose::Je ? holdRight : restRight);
    }

    void paint() {
        p.setRenderHint(QPainter::Antialiasing);
        if (pose == Pose::Je)
            paintHalo();
        paintShadow();
        paintSkirt();
        paintSleeve(left);
        paintSleeve(right);
        paintTorso();
        if (pose == Pose::Lewa || pose == Pose::Je)
            paintHeldChopstick(left, QPointF(-6, -kBowlInset + 3));
        if (pose == Pose::Je)
            paintHeldChopstick(right, QPointF(5, -kBowlInset + 1));
        paintHand(left, pose != Pose::Bez);
        paintHand(right, pose == Pose::Je);
        paintHead();
    }

private:
    QPointF chopstickBack(const Arm& arm, QPointF tip) const {
        return tip + unit(arm.hand - tip) * kChopstickLength;
    }

    void paintHalo() {
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Screen);
        QRadialGradient g(kFigureCentre, kFigureReach);
        const auto glow = [](int alpha) { return QColor(kGlow.red(), kGlow.green(), kGlow.blue(), alpha); };
        g.setColorAt(0.0, glow(235));
        g.setColorAt(0.55, glow(175));
        g.setColorAt(0.78, glow(95));
        g.setColorAt(0.92, glow(28));
        g.setColorAt(1.0, glow(0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(kFigureCentre, kFigureReach, kFigureReach);
        p.restore();
    }

    void paintShadow() {
        p.save();
        p.setPen(Qt::NoPen);
        const QPointF away = -light * 5.0;
        QPainterPath shape = sleevePath(left).united(sleevePath(right));
        shape = shape.united(handPath(left)).united(handPath(right));
        shape = shape.united(ellipsePath(QPointF(0, 24), 48, 22));
        p.setBrush(QColor(0, 0, 0, 30));
        p.drawPath(shape.translated(away * 1.5));
        p.setBrush(QColor(0, 0, 0, 55));
        p.drawPath(shape.translated(away));
        p.restore();
    }

    void outline(double width = 1.0) {
        QColor edge = robe.darker(260);
        edge.setAlpha(200);
        p.setPen(QPen(edge, width));
    }

    void fold(QPointF a, QPointF control, QPointF b, double width = 1.3, int alpha = 150) {
        QPainterPath path(a);
        path.quadTo(control, b);
        QColor dark = robe.darker(190);
        dark.setAlpha(alpha);
        p.setPen(QPen(dark, width, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        QColor bright = robe.lighter(135);
        bright.setAlpha(alpha / 2);
        p.setPen(QPen(bright, width * 0.7, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(path.translated(light * 1.2));
    }

    void paintSkirt() {
        p.save();
        // The back of the robe falling to the seat behind him.
        const QPointF c(0, 42);
        outline();
        p.setBrush(litBrush(c, 40, light, robe.darker(130), 120, 160));
        QPainterPath back(QPointF(-42, 30));
        back.cubicTo(QPointF(-44, 56), QPointF(-22, 66), QPointF(0, 66));
        back.cubicTo(QPointF(22, 66), QPointF(44, 56), QPointF(42, 30));
        back.closeSubpath();
        p.drawPath(back);
        for (int k = -2; k <= 2; ++k) {
            const double x = k * 13.0;
            fold(QPointF(x * 0.9, 46), QPointF(x * 1.05, 56), QPointF(x * 1.1, 66 - std::abs(k) * 3.0), 1.1,
                 110);
        }
        p.restore();
    }

    void paintTorso() {
        p.save();
        const QPointF c(0, 24);
        QPainterPath shoulders(QPointF(-47, 26));
        shoulders.cubicTo(QPointF(-49, 9), QPointF(-30, 2), QPointF(0, 2));
        shoulders.cubicTo(QPointF(30, 2), QPointF(49, 9), QPointF(47, 26));
        shoulders.cubicTo(QPointF(45, 42), QPointF(24, 50), QPointF(0, 50));
        shoulders.cubicTo(QPointF(-24, 50), QPointF(-45, 42), QPointF(-47, 26));
        QColor edge = robe.darker(260);
        edge.setAlpha(140);
        p.setPen(QPen(edge, 1.0));
        p.setBrush(litBrush(c, 48, light, robe));
        p.drawPath(shoulders);
        fold(QPointF(-20, 10), QPointF(-34, 10), QPointF(-44, 19));
        fold(QPointF(20, 10), QPointF(34, 10), QPointF(44, 19));
        fold(QPointF(-16, 40), QPointF(-30, 38), QPointF(-38, 32), 1.1, 110);
        fold(QPointF(16, 40), QPointF(30, 38), QPointF(38, 32), 1.1, 110);
        // The crossed collar: the left lapel over the right, running down to the right armpit.
        QPainterPath lapel(QPointF(-3, 5));
        lapel.quadTo(QPointF(18, 12), QPointF(32, 31));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(238, 234, 222), 7.5, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(lapel.translated(-1.5, 1.0));
        p.setPen(QPen(kTrim, 4.5, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(lapel);
        p.setPen(QPen(QColor(238, 234, 222), 2.0));
        p.drawArc(QRectF(-21, 1, 42, 42), 10 * 16, 160 * 16);
        p.setPen(QPen(kTrim, 4.5, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRectF(-23.5, -1.5, 47, 47), 5 * 16, 170 * 16);
        p.restore();
    }

    void paintSleeve(const Arm& arm) {
        p.save();
        outline();
        const QPointF mid = (arm.shoulder + arm.cuff) / 2;
        p.setBrush(litBrush(mid, 30, light, robe, 130, 175));
        p.drawPath(sleevePath(arm));
        const QPointF n = normal(arm.direction);
        fold(arm.elbow + n * 6, (arm.elbow + arm.cuff) / 2 + n * 5, arm.cuff + n * 6 - arm.direction * 2);
        fold(arm.elbow - n * 5, (arm.elbow + arm.cuff) / 2 - n * 3, arm.cuff - n * 5 - arm.direction * 2, 1.1,
             120);
        fold(arm.shoulder + (arm.elbow - arm.shoulder) * 0.2, arm.elbow, arm.elbow + arm.direction * 4, 1.0,
             90);
        // Dark cuff trim with the sleeve's lining inside it.
        p.setPen(QPen(kTrim, 4.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(arm.cuff + n * 11.5, arm.cuff - n * 11.5);
        p.setPen(Qt::NoPen);
        p.setBrush(robe.darker(300));
        p.save();
        p.translate(arm.cuff + arm.direction * 1.5);
        p.rotate(std::atan2(n.y(), n.x()) * 180 / std::numbers::pi);
        p.drawEllipse(QPointF(0, 0), 9.5, 2.4);
        p.restore();
        p.restore();
    }

    void paintHeldChopstick(const Arm& arm, QPointF tip) {
        paintChopstick(p, chopstickBack(arm, tip), tip, light, -light * 3.0);
    }

    void paintHand(const Arm& arm, bool holding) {
        p.save();
        p.setPen(QPen(QColor(150, 96, 64), 0.9));
        p.setBrush(litBrush(arm.hand, 9, light, kSkin, 112, 130));
        p.drawPath(handPath(arm));
        const QPointF d = arm.direction;
        const QPointF n = normal(d);
        p.setPen(QPen(QColor(170, 114, 80, 200), 0.8, Qt::SolidLine, Qt::RoundCap));
        for (int k = -1; k <= 1; ++k) {
            const QPointF base = arm.hand + d * 4.0 + n * (k * 2.6);
            p.drawLine(base, base + d * (4.2 - std::abs(k) * 0.9));
        }
        // The thumb lies on the side towards the body's middle, over the chopstick when holding one.
        const QPointF inwards = (n.x() * arm.hand.x() < 0) ? n : -n;
        const QPointF thumb = arm.hand + inwards * (holding ? 4.0 : 5.5) + d * (holding ? 3.0 : 1.0);
        p.setPen(QPen(QColor(150, 96, 64), 0.8));
        p.setBrush(kSkin);
        p.save();
        p.translate(thumb);
        p.rotate(std::atan2(d.y(), d.x()) * 180 / std::numbers::pi);
        p.drawEllipse(QPointF(0, 0), 4.4, 2.4);
        p.restore();
        p.restore();
    }

    void paintHead() {
        p.save();
        const QPointF c(0, 22);
        constexpr double r = 18;
        // The beard hangs in front of him, past his forehead.
        QPainterPath beard(QPointF(-9, 9));
        beard.quadTo(QPointF(-5, -1), QPointF(0, -6));
        beard.quadTo(QPointF(5, -1), QPointF(9, 9));
        beard.closeSubpath();
        p.setPen(QPen(QColor(140, 140, 148), 0.8));
        p.setBrush(litBrush(QPointF(0, 2), 9, light, QColor(230, 230, 234), 108, 125));
        p.drawPath(beard);
        p.setPen(QPen(QColor(160, 160, 170, 180), 0.6));
        for (int k = -2; k <= 2; ++k)
            p.drawLine(QPointF(k * 2.6, 6), QPointF(k * 1.2, -2.5 + std::abs(k) * 1.2));

        p.setPen(QPen(QColor(150, 96, 64), 0.8));
        p.setBrush(kSkin.darker(108));
        p.drawEllipse(QPointF(-r + 0.5, 24), 3.2, 5.2);
        p.drawEllipse(QPointF(r - 0.5, 24), 3.2, 5.2);

        p.setPen(QPen(QColor(120, 84, 60), 0.9));
        p.setBrush(litBrush(c, r, light, kSkin, 115, 135));
        p.drawEllipse(c, r, r);

        // Grey hair combed back into a knot, leaving the old man's forehead bare.
        const QPointF hairCentre(0, 24.8);
        const QPointF knot(0, 31);
        p.setPen(QPen(QColor(120, 120, 128), 0.8));
        p.setBrush(litBrush(hairCentre, 17, light, kHair, 120, 150));
        p.drawEllipse(hairCentre, 17.4, 15.6);
        for (int k = -7; k <= 7; ++k) {
            const double a = k * (std::numbers::pi * 0.48 / 7);
            const QPointF start = hairCentre + QPointF(17.0 * std::sin(a), -15.2 * std::cos(a));
            const QPointF control = hairCentre + QPointF(13.0 * std::sin(a) * 1.05, -2.0);
            QPainterPath strand(start);
            strand.quadTo(control, knot + QPointF(std::sin(a) * 3.0, -3.0));
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(112, 112, 122, 150), 0.7));
            p.drawPath(strand);
            p.setPen(QPen(QColor(246, 246, 250, 120), 0.6));
            p.drawPath(strand.translated(light * 0.9));
        }
        p.setPen(QPen(QColor(240, 240, 244, 230), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(-9.5, 6.3), QPointF(-3.2, 5.0));
        p.drawLine(QPointF(9.5, 6.3), QPointF(3.2, 5.0));

        p.setPen(QPen(QColor(104, 104, 112), 0.8));
        p.setBrush(litBrush(knot, 7, light, kHair.darker(110), 125, 150));
        p.drawEllipse(knot, 7.2, 7.2);
        p.setBrush(Qt::NoBrush);
        for (int k = 0; k < 3; ++k) {
            p.setPen(QPen(QColor(110, 110, 120, 160), 0.7));
            p.drawArc(
                QRectF(knot - QPointF(5.5 - k * 1.6, 5.5 - k * 1.6), QSizeF(11 - k * 3.2, 11 - k * 3.2)),
                (60 + k * 100) * 16, 200 * 16);
        }
        p.setPen(QPen(QColor(120, 70, 34), 1.9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(knot + QPointF(-12, 3.5), knot + QPointF(12, -3.5));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(214, 170, 64));
        p.drawEllipse(knot + QPointF(12, -3.5), 1.8, 1.8);
        p.restore();
    }

    QPainter& p;
    QColor robe;
    Pose pose;
    QPointF light;
    Arm left, right;
};

// A lying chopstick runs through its picture's centre, pointing at the table's centre.
void paintLyingChopstick(QPainter& p, int chopstick) {
    const QPointF c = QRectF(componentRect(scene::Find("Pal" + std::to_string(chopstick + 1)))).center();
    const QPointF inwards = unit(kCentre - c);
    const QPointF tip = c + inwards * (kChopstickLength / 2);
    const QPointF back = c - inwards * (kChopstickLength / 2);
    paintChopstick(p, back, tip, kTowardsLight, QPointF(1.6, 2.2));
}

} // namespace

QImage paintScene(const Scene& scene, int scale) {
    QImage image = emptyTable(scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QTransform toImage = QTransform::fromScale(scale, scale);
    if (scale != 1)
        p.setTransform(toImage);
    for (int i = 0; i < 5; ++i) {
        const Pose pose = scene.philosophers[static_cast<size_t>(i)];
        if (pose == Pose::Away)
            continue;
        p.save();
        p.setTransform(scale == 1 ? seatTransform(i) : seatTransform(i) * toImage);
        FigurePainter(p, i, pose).paint();
        p.restore();
    }
    for (int i = 0; i < 5; ++i) {
        if (scene.chopsticksLying[static_cast<size_t>(i)])
            paintLyingChopstick(p, i);
    }
    p.end();
    return image;
}

Scene sceneForComponent(const QString& name) {
    Scene scene;
    const scene::PictureSubject subject = scene::SubjectOf(name.toStdString());
    if (subject.chopstick != 0) {
        scene.chopsticksLying[static_cast<size_t>(subject.chopstick - 1)] = true;
    } else if (subject.philosopher != 0) {
        scene.philosophers[static_cast<size_t>(subject.philosopher - 1)] = poseAt(subject.pose);
    }
    return scene;
}

} // namespace drawing
