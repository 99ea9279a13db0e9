/*
 * Paints the table picture at a chosen whole-number scale of the scene's units: a wooden top with
 * five rice bowls, then any seated figures and lying chopsticks that a Scene asks for. The empty
 * table is costly to make, since every pixel samples procedural wood noise, so it is built once
 * per scale and cached, and each PaintScene call draws over a copy. Each figure is drawn by
 * FigurePainter in its own seat frame, which SeatTransform places on the table's rim with local +y
 * pointing outward. The light's direction is mapped into that frame so that all figures are shaded
 * from the same upper left. SceneForComponent turns a picture's name into a Scene holding just
 * that picture's subject.
 */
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
constexpr QPointF Centre(351.0, 336.0);
// The top's radius in scene units. PaintTableCloth cuts the wood disc with it, and SeatTransform
// moves each seat's origin out to this rim.
constexpr double TableRadius = 205.0;
// Seat angles in degrees, counted anticlockwise on screen from the right, as SeatTransform shows.
// A seat at 0 lies right of the centre, and one at 90 lies above it.
constexpr std::array<double, 5> SeatDegrees{-75.0, -9.0, 67.0, 143.0, 215.0};
// Distance of each bowl's centre inward from the rim, along the seat frame's -y axis. Held
// chopstick tips are aimed near this point too.
constexpr double BowlInset = 48.0;
constexpr double BowlRadius = 21.0;
// Shared by held and lying chopsticks, so both kinds are drawn the same length.
constexpr double ChopstickLength = 76.0;
constexpr QPointF FigureCentre(0.0, 18.0);
// FigurePainter's halo fills exactly this circle, which is why the figure is drawn within it.
constexpr double FigureReach = 80.0;

// One robe colour per seat, indexed by the philosopher's 0-based number.
const std::array<QColor, 5> Robes{QColor(158, 98, 54), QColor(242, 138, 32), QColor(206, 52, 172),
                                  QColor(208, 38, 44), QColor(128, 188, 236)};
const QColor Trim(48, 40, 46);
const QColor Skin(236, 196, 156);
const QColor Hair(196, 196, 202);
const QColor Glow(255, 236, 168);

// World light falls from the upper left.
const QPointF TowardsLight(-std::numbers::sqrt2 / 2, -std::numbers::sqrt2 / 2);

double Clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}
// Hermite ease from 0 at a to 1 at b, clamped outside that range. a and b must differ. Example:
// Smoothstep(0.5, 0.86, 0.68) gives t = 0.5, so the result is 0.25 * 2 = 0.5.
double Smoothstep(double a, double b, double v) {
    const double t = Clamp01((v - a) / (b - a));
    return t * t * (3 - 2 * t);
}
double Length(QPointF p) {
    return std::hypot(p.x(), p.y());
}
// The vector must be nonzero, or the division yields NaN.
QPointF Unit(QPointF p) {
    return p / Length(p);
}
// A quarter turn: (1, 0) becomes (0, 1).
QPointF Normal(QPointF d) {
    return {-d.y(), d.x()};
}

// Scrambles the bits so that neighbouring inputs give unrelated outputs. Unsigned multiplication
// wraps, which this mixing relies on.
quint32 MixBits(quint32 x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A repeatable pseudo-random value in [0, 1) for a lattice point and a seed. Dividing by 2^32
// keeps it below 1, and the same arguments always give the same value, so every render is
// identical.
double HashUnit(int x, int y, int seed) {
    const quint32 h = MixBits(static_cast<quint32>(x) * 0x9e3779b1U ^
                              MixBits(static_cast<quint32>(y) + 0x85ebca6bU * static_cast<quint32>(seed)));
    return h / 4294967296.0;
}

// Bilinear blend of the hashed values at the four lattice corners around (x, y), eased by
// Smoothstep. The result is continuous and stays in [0, 1). Example: x = 2.5 gives x0 = 2 and an
// equal mix of columns 2 and 3.
double ValueNoise(double x, double y, int seed) {
    const double fx0 = std::floor(x);
    const double fy0 = std::floor(y);
    const int x0 = static_cast<int>(fx0);
    const int y0 = static_cast<int>(fy0);
    const double sx = Smoothstep(0, 1, x - fx0);
    const double sy = Smoothstep(0, 1, y - fy0);
    const double top = std::lerp(HashUnit(x0, y0, seed), HashUnit(x0 + 1, y0, seed), sx);
    const double bottom = std::lerp(HashUnit(x0, y0 + 1, seed), HashUnit(x0 + 1, y0 + 1, seed), sx);
    return std::lerp(top, bottom, sy);
}

// Sums octaves of value noise. Each octave has half the previous weight, 2.03 times the frequency
// and its own seed. Dividing by the summed weights (0.875 for three octaves) keeps the result in
// [0, 1). octaves must be at least 1, or the result is 0/0.
double FractalNoise(double x, double y, int seed, int octaves) {
    double sum = 0, amplitude = 0.5, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * ValueNoise(x, y, seed + 31 * i);
        total += amplitude;
        x *= 2.03;
        y *= 2.03;
        amplitude *= 0.5;
    }
    return sum / total;
}

// Interpolates each channel from the first colour to the second by t, multiplies by scale for
// brightness, then rounds and clamps to 0..255.
QRgb MixColour(double r0, double g0, double b0, double r1, double g1, double b1, double t, double scale) {
    const auto channel = [&](double a, double b) {
        return std::clamp(static_cast<int>(std::lround(std::lerp(a, b, t) * scale)), 0, 255);
    };
    return qRgb(channel(r0, r1), channel(g0, g1), channel(b0, b1));
}

// A knot in the grain frame: its centre (u, v) and size, which set how far it bends and darkens
// the rings.
struct Knot {
    double u, v, size;
};
constexpr std::array<Knot, 3> Knots{{{-95, -60, 9}, {120, 35, 7}, {10, 140, 6}}};

// Wood colour at an offset (dx, dy) from the table's centre. The frame is turned by 0.21 rad so
// the grain runs along u and the planks stack across v. The plank number also seeds per-plank
// variety.
QRgb WoodAt(double dx, double dy) {
    constexpr double Angle = 0.21;
    const double u = dx * std::cos(Angle) + dy * std::sin(Angle);
    const double v = -dx * std::sin(Angle) + dy * std::cos(Angle);

    constexpr double PlankWidth = 84.0;
    // Worked example: v = 0 gives 1000 / 84 ≈ 11.9, so this is plank 11, and acrossPlank = 1000 -
    // 924 = 76 units from its lower edge.
    const double plankPosition = (v + 1000.0) / PlankWidth;
    const int plank = static_cast<int>(std::floor(plankPosition));
    const double acrossPlank = (plankPosition - plank) * PlankWidth;

    // Low-frequency wobble of the rings, offset per plank so adjacent planks don't line up.
    double warp = 16.0 * FractalNoise(u * 0.0045 + plank * 7.3, v * 0.014, 11 + plank, 3);
    double knotDark = 0;
    // Each knot is stretched 4.5 times along the grain. It pushes the rings apart, with the sign
    // flipping at the knot's v, and darkens a tighter spot at its centre.
    for (const Knot& knot : Knots) {
        const double du = (u - knot.u) / (knot.size * 4.5);
        const double dv = (v - knot.v) / knot.size;
        const double d2 = du * du + dv * dv;
        warp += 2.2 * knot.size * std::exp(-d2 * 0.6) * (v > knot.v ? 1 : -1);
        knotDark = std::max(knotDark, std::exp(-d2 * 3.0));
    }
    // Rings repeat every 7 units across v. lateWood forms the darker band over roughly the last
    // half of each period.
    const double ring = (v + warp + plank * 23.7) / 7.0;
    const double f = ring - std::floor(ring);
    const double lateWood = Smoothstep(0.5, 0.86, f) * (1 - Smoothstep(0.9, 1.0, f));
    const double fibre = FractalNoise(u * 0.09, v * 0.85 + plank * 17, 5, 2) - 0.5;
    const double cloud = FractalNoise(u * 0.012, v * 0.04, 7 + plank, 3);
    const double plankTone = 0.95 + 0.09 * HashUnit(plank, 3, 99);

    // Blend weight toward dark wood from the late-wood bands, the broad cloudiness and the knots.
    // plankTone keeps each plank within about 0.95 to 1.04 brightness.
    const double t = Clamp01(0.5 * lateWood + 0.35 * (cloud - 0.35) + 0.75 * knotDark);
    double scale = plankTone * (1.0 + 0.10 * fibre);
    // Darkens the joint between planks. At the edge itself, seam = 0 gives Smoothstep = 0, so the
    // brightness factor is 0.68. From 1.4 units inside the plank, it is untouched.
    const double seam = std::min(acrossPlank, PlankWidth - acrossPlank);
    scale *= 1.0 - 0.32 * (1 - Smoothstep(0.2, 1.4, seam));
    return MixColour(226, 184, 130, 172, 118, 68, t, scale);
}

// Each pixel is sampled at its centre in scene units; the rim's coverage is in the image's own pixels.
QImage PaintTableCloth(int scale) {
    const double s = scale;
    QImage image(SceneWidth * scale, SceneHeight * scale, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double dx = (x + 0.5) / s - Centre.x();
            const double dy = (y + 0.5) / s - Centre.y();
            const double d = std::hypot(dx, dy);
            const double coverage = Clamp01(TableRadius * s + 0.5 - d * s);
            if (coverage <= 0) {
                line[x] = qRgb(0, 0, 0);
                continue;
            }
            const QRgb wood = WoodAt(dx, dy);
            // Light from the upper left over the top, and a rounded rim.
            double light = 1.0 + 0.07 * (-(dx + dy) / (TableRadius * std::numbers::sqrt2));
            constexpr double Rim = 8.0;
            // The outer 8 units are shaded as a rounded edge. facing is the cosine between the
            // outward direction and the light. The sine adds a highlight midway through the rim,
            // and -0.35 t² darkens its outer edge: at t = 1 the factor is 0.65.
            if (d > TableRadius - Rim) {
                const double t = (d - (TableRadius - Rim)) / Rim;
                const double facing = (dx * TowardsLight.x() + dy * TowardsLight.y()) / d;
                light *= 1.0 + 0.22 * facing * std::sin(t * std::numbers::pi) - 0.35 * t * t;
            }
            // A thin darker groove, 2 units wide, where the flat top meets the rim.
            if (d > TableRadius - Rim - 1.5 && d < TableRadius - Rim + 0.5)
                light *= 0.88;
            const double scale = light * coverage;
            line[x] = qRgb(std::clamp(static_cast<int>(std::lround(qRed(wood) * scale)), 0, 255),
                           std::clamp(static_cast<int>(std::lround(qGreen(wood) * scale)), 0, 255),
                           std::clamp(static_cast<int>(std::lround(qBlue(wood) * scale)), 0, 255));
        }
    }
    return image;
}

// Maps a seat's local frame into scene units: its origin on the rim, +y pointing away from the
// centre. Example: 0 degrees rotates by -90, so (0, R) lands at (R, 0), right of the centre.
QTransform SeatTransform(int philosopher) {
    QTransform t;
    t.translate(Centre.x(), Centre.y());
    t.rotate(-SeatDegrees[static_cast<size_t>(philosopher)] - 90.0);
    t.translate(0, TableRadius);
    return t;
}

// The bowl sits BowlInset inward from the seat's origin.
QPointF BowlCentre(int philosopher) {
    return SeatTransform(philosopher).map(QPointF(0, -BowlInset));
}

// Draws in this order: an offset soft shadow, the porcelain body lit toward the upper left, two
// blue rings, the inner wall, the rice, and 46 grains placed by HashUnit. The seed makes each
// bowl's grains differ but repeat between runs. The painter's state is restored at the end.
void PaintBowl(QPainter& p, QPointF c, int seed) {
    p.save();
    p.setPen(Qt::NoPen);
    QRadialGradient shadow(c + QPointF(3, 4), BowlRadius + 5);
    shadow.setColorAt(0.7, QColor(0, 0, 0, 120));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setBrush(shadow);
    p.drawEllipse(c + QPointF(3, 4), BowlRadius + 5, BowlRadius + 5);

    QRadialGradient body(c, BowlRadius, c + TowardsLight * 9);
    body.setColorAt(0.0, QColor(255, 255, 255));
    body.setColorAt(0.6, QColor(240, 240, 244));
    body.setColorAt(1.0, QColor(196, 198, 208));
    p.setBrush(body);
    p.setPen(QPen(QColor(110, 110, 122, 170), 0.9));
    p.drawEllipse(c, BowlRadius, BowlRadius);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(52, 82, 164), 1.6));
    p.drawEllipse(c, BowlRadius - 3.0, BowlRadius - 3.0);
    p.setPen(QPen(QColor(52, 82, 164, 150), 0.8));
    p.drawEllipse(c, BowlRadius - 1.4, BowlRadius - 1.4);

    const double riceRadius = BowlRadius - 5.5;
    QRadialGradient wall(c, riceRadius + 1.2);
    wall.setColorAt(0.85, QColor(226, 226, 232));
    wall.setColorAt(1.0, QColor(176, 178, 190));
    p.setBrush(wall);
    p.setPen(QPen(QColor(150, 150, 160), 0.8));
    p.drawEllipse(c, riceRadius + 1.2, riceRadius + 1.2);

    QRadialGradient rice(c, riceRadius, c + TowardsLight * 4);
    rice.setColorAt(0.0, QColor(252, 250, 242));
    rice.setColorAt(0.8, QColor(236, 232, 218));
    rice.setColorAt(1.0, QColor(206, 200, 184));
    p.setBrush(rice);
    p.setPen(Qt::NoPen);
    p.drawEllipse(c, riceRadius, riceRadius);

    p.setPen(QPen(QColor(172, 164, 146, 160), 0.5));
    for (int i = 0; i < 46; ++i) {
        // Taking the square root of a uniform value spreads the grains evenly over the disc's
        // area, not bunched at its centre.
        const double r = (riceRadius - 2.2) * std::sqrt(HashUnit(i, 1, seed));
        const double a = 2 * std::numbers::pi * HashUnit(i, 2, seed);
        const QPointF grain = c + QPointF(r * std::cos(a), r * std::sin(a));
        const double shade = 1.0 - 0.5 * (r / riceRadius);
        p.setBrush(QColor::fromRgbF(static_cast<float>(0.93 + 0.07 * shade),
                                    static_cast<float>(0.92 + 0.07 * shade),
                                    static_cast<float>(0.86 + 0.1 * shade)));
        p.save();
        p.translate(grain);
        p.rotate(360.0 * HashUnit(i, 3, seed));
        p.drawEllipse(QPointF(0, 0), 1.8, 0.95);
        p.restore();
    }
    p.restore();
}

// Builds the table and bowls once per scale and keeps them for the rest of the program. The
// reference stays valid because map entries are never removed. QImage is implicitly shared, so a
// painter on a copy detaches it and the cached image stays empty.
const QImage& EmptyTable(int scale) {
    static std::map<int, QImage> tables;
    auto it = tables.find(scale);
    if (it == tables.end()) {
        QImage image = PaintTableCloth(scale);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling lets the bowls be drawn in scene units whatever the image size.
        if (scale != 1)
            p.scale(scale, scale);
        for (int i = 0; i < 5; ++i)
            PaintBowl(p, BowlCentre(i), 40 + i);
        p.end();
        it = tables.emplace(scale, std::move(image)).first;
    }
    return it->second;
}

// The outline of the stick between fractions from and to of its length, tapering linearly from 5
// units wide at the back to 2.4 at the tip. The tip gets a rounded cap only when to reaches 1, and
// the back only when from is 0, so partial bands such as 0.17 to 0.21 join the whole stick flush.
QPainterPath ChopstickSegment(QPointF back, QPointF tip, double from, double to) {
    constexpr double BackWidth = 5.0;
    constexpr double TipWidth = 2.4;
    const QPointF d = tip - back;
    const QPointF n = Normal(Unit(d));
    const auto half = [&](double t) { return std::lerp(BackWidth, TipWidth, t) / 2; };
    const QPointF a = back + d * from;
    const QPointF b = back + d * to;
    QPainterPath path;
    path.moveTo(a + n * half(from));
    path.lineTo(b + n * half(to));
    if (to >= 1.0)
        path.quadTo(b + Unit(d) * TipWidth * 0.9, b - n * half(to));
    else
        path.lineTo(b - n * half(to));
    path.lineTo(a - n * half(from));
    if (from <= 0.0)
        path.quadTo(a - Unit(d) * BackWidth * 0.25, a + n * half(from));
    path.closeSubpath();
    return path;
}

// `towardsLight` is in the painter's current coordinates.
void PaintChopstick(QPainter& p, QPointF back, QPointF tip, QPointF towardsLight, QPointF shadowOffset) {
    p.save();
    p.setPen(Qt::NoPen);
    const QPainterPath whole = ChopstickSegment(back, tip, 0, 1);
    p.setBrush(QColor(0, 0, 0, 38));
    p.drawPath(whole.translated(shadowOffset * 1.3));
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawPath(whole.translated(shadowOffset));

    const QPointF n = Normal(Unit(tip - back));
    // Picks the side normal that faces the light, so the light stop of each gradient falls on that
    // side.
    const QPointF side = (n.x() * towardsLight.x() + n.y() * towardsLight.y()) > 0 ? n : -n;
    const QPointF mid = (back + tip) / 2;
    const auto across = [&](QColor light, QColor base, QColor dark) {
        // The gradient runs across the stick at its midpoint. A linear gradient is constant along
        // its perpendicular, so the same shading holds along the whole length.
        QLinearGradient g(mid + side * 2.6, mid - side * 2.6);
        g.setColorAt(0.0, light);
        g.setColorAt(0.35, base);
        g.setColorAt(1.0, dark);
        return g;
    };
    p.setBrush(across(QColor(196, 96, 70), QColor(128, 38, 26), QColor(62, 16, 12)));
    p.drawPath(whole);
    p.setBrush(across(QColor(88, 54, 44), QColor(44, 24, 22), QColor(18, 10, 10)));
    p.drawPath(ChopstickSegment(back, tip, 0, 0.17));
    p.setBrush(across(QColor(255, 226, 130), QColor(214, 168, 62), QColor(124, 90, 28)));
    p.drawPath(ChopstickSegment(back, tip, 0.17, 0.21));
    p.setBrush(across(QColor(250, 230, 188), QColor(222, 190, 134), QColor(150, 118, 70)));
    p.drawPath(ChopstickSegment(back, tip, 0.74, 1.0));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(30, 10, 6, 150), 0.6));
    p.drawPath(whole);
    p.restore();
}

QPainterPath EllipsePath(QPointF c, double rx, double ry) {
    QPainterPath path;
    path.addEllipse(c, rx, ry);
    return path;
}

// A radial gradient whose focal point is moved 0.55 r toward the light. It reaches 1.25 r, so the
// darkest stop lies beyond a shape of radius r. lighter and darker are QColor percentages, so 135
// means 35% lighter.
QBrush LitBrush(QPointF c, double r, QPointF towardsLight, const QColor& base, int lighter = 135,
                int darker = 165) {
    QRadialGradient g(c, r * 1.25, c + towardsLight * r * 0.55);
    g.setColorAt(0.0, base.lighter(lighter));
    g.setColorAt(0.5, base);
    g.setColorAt(1.0, base.darker(darker));
    return g;
}

// A wide sleeve from the shoulder, past the elbow, to the cuff.
struct Arm {
    // All points are in the seat's local frame.
    QPointF shoulder, elbow, cuff, hand;
    QPointF direction; // from the elbow towards the hand
};

// side is -1 for the left arm and +1 for the right, mirroring shoulder and elbow. Example: side -1
// with cuff (-25, -16) gives direction ≈ (0.85, -0.52) and hand ≈ (-17.8, -20.4), 8.5 beyond the
// cuff.
Arm MakeArm(double side, QPointF cuff) {
    Arm arm;
    arm.shoulder = QPointF(40 * side, 16);
    arm.elbow = QPointF(51 * side, 0);
    arm.cuff = cuff;
    arm.direction = Unit(cuff - arm.elbow);
    arm.hand = cuff + arm.direction * 8.5;
    return arm;
}

// Widths are 14, 14.5 and 12.5 at the shoulder, elbow and cuff. n1 bisects the two segment
// normals. The outer side bulges by 1.25 and the inner by 0.75 at the elbow, and the cuff is
// rounded 3.5 outward.
QPainterPath SleevePath(const Arm& arm) {
    const QPointF n0 = Normal(Unit(arm.elbow - arm.shoulder));
    const QPointF n2 = Normal(arm.direction);
    const QPointF n1 = Unit(n0 + n2);
    constexpr double W0 = 14, W1 = 14.5, W2 = 12.5;
    QPainterPath path;
    path.moveTo(arm.shoulder + n0 * W0);
    path.quadTo(arm.elbow + n1 * W1 * 1.25, arm.cuff + n2 * W2);
    path.quadTo(arm.cuff + arm.direction * 3.5, arm.cuff - n2 * W2);
    path.quadTo(arm.elbow - n1 * W1 * 0.75, arm.shoulder - n0 * W0);
    path.closeSubpath();
    return path;
}

// A teardrop from 6 units behind the hand's point to a fingertip 9.5 ahead, along the arm's
// direction.
QPainterPath HandPath(const Arm& arm) {
    QPainterPath path;
    const QPointF d = arm.direction;
    const QPointF n = Normal(d);
    const QPointF h = arm.hand;
    path.moveTo(h - d * 6 + n * 5.5);
    path.cubicTo(h + d * 2 + n * 7.5, h + d * 9 + n * 4.5, h + d * 9.5);
    path.cubicTo(h + d * 9 - n * 4.5, h + d * 2 - n * 7.5, h - d * 6 - n * 5.5);
    path.closeSubpath();
    return path;
}

// Draws one figure in seat-local coordinates, so the caller must set the seat's transform first.
// The painter reference must outlive the object. Paint's fixed order does the layering: later
// parts cover earlier ones.
class FigurePainter {
public:
    FigurePainter(QPainter& painter, int philosopher, Pose pose)
        : p_(painter), robe_(Robes[static_cast<size_t>(philosopher)]), pose_(pose) {
        QTransform rotation;
        rotation.rotate(-SeatDegrees[static_cast<size_t>(philosopher)] - 90.0);
        // The inverse of the seat's rotation brings the world light into the seat frame, so every
        // seat is lit from the same screen direction.
        light_ = rotation.inverted().map(TowardsLight);
        const QPointF restLeft(-29, -9), restRight(29, -9);
        const QPointF holdLeft(-25, -16), holdRight(25, -16);
        // Each arm reaches for a holding or a resting cuff position: the left holds unless the
        // pose is Bez, and the right holds only for Je.
        left_ = MakeArm(-1, pose == Pose::Bez ? restLeft : holdLeft);
        right_ = MakeArm(1, pose == Pose::Je ? holdRight : restRight);
    }

    void Paint() {
        p_.setRenderHint(QPainter::Antialiasing);
        if (pose_ == Pose::Je)
            PaintHalo();
        PaintShadow();
        PaintSkirt();
        PaintSleeve(left_);
        PaintSleeve(right_);
        PaintTorso();
        // Tips land a few units from the bowl's centre at (0, -48). Both sticks are drawn before
        // the hands, so the hands cover their grip.
        if (pose_ == Pose::Lewa || pose_ == Pose::Je)
            PaintHeldChopstick(left_, QPointF(-6, -BowlInset + 3));
        if (pose_ == Pose::Je)
            PaintHeldChopstick(right_, QPointF(5, -BowlInset + 1));
        PaintHand(left_, pose_ != Pose::Bez);
        PaintHand(right_, pose_ == Pose::Je);
        PaintHead();
    }

private:
    // The back lies on the line from the tip through the hand, ChopstickLength from the tip, so
    // the stick passes under the hand.
    QPointF ChopstickBack(const Arm& arm, QPointF tip) const {
        return tip + Unit(arm.hand - tip) * ChopstickLength;
    }

    void PaintHalo() {
        p_.save();
        // Screen composition only brightens what lies beneath. It runs before everything else, so
        // the figure sits on top of the glow.
        p_.setCompositionMode(QPainter::CompositionMode_Screen);
        QRadialGradient g(FigureCentre, FigureReach);
        const auto glow = [](int alpha) { return QColor(Glow.red(), Glow.green(), Glow.blue(), alpha); };
        g.setColorAt(0.0, glow(235));
        g.setColorAt(0.55, glow(175));
        g.setColorAt(0.78, glow(95));
        g.setColorAt(0.92, glow(28));
        g.setColorAt(1.0, glow(0));
        p_.setPen(Qt::NoPen);
        p_.setBrush(g);
        p_.drawEllipse(FigureCentre, FigureReach, FigureReach);
        p_.restore();
    }

    // The union of the sleeves, hands and body is moved away from the light and drawn twice, the
    // fainter copy further off, to give a soft edge.
    void PaintShadow() {
        p_.save();
        p_.setPen(Qt::NoPen);
        const QPointF away = -light_ * 5.0;
        QPainterPath shape = SleevePath(left_).united(SleevePath(right_));
        shape = shape.united(HandPath(left_)).united(HandPath(right_));
        shape = shape.united(EllipsePath(QPointF(0, 24), 48, 22));
        p_.setBrush(QColor(0, 0, 0, 30));
        p_.drawPath(shape.translated(away * 1.5));
        p_.setBrush(QColor(0, 0, 0, 55));
        p_.drawPath(shape.translated(away));
        p_.restore();
    }

    // Sets only the pen. Callers choose the brush.
    void Outline(double width = 1.0) {
        QColor edge = robe_.darker(260);
        edge.setAlpha(200);
        p_.setPen(QPen(edge, width));
    }

    // A dark crease with a half-alpha highlight moved 1.2 units toward the light, so each fold
    // reads as a ridge.
    void Fold(QPointF a, QPointF control, QPointF b, double width = 1.3, int alpha = 150) {
        QPainterPath path(a);
        path.quadTo(control, b);
        QColor dark = robe_.darker(190);
        dark.setAlpha(alpha);
        p_.setPen(QPen(dark, width, Qt::SolidLine, Qt::RoundCap));
        p_.setBrush(Qt::NoBrush);
        p_.drawPath(path);
        QColor bright = robe_.lighter(135);
        bright.setAlpha(alpha / 2);
        p_.setPen(QPen(bright, width * 0.7, Qt::SolidLine, Qt::RoundCap));
        p_.drawPath(path.translated(light_ * 1.2));
    }

    void PaintSkirt() {
        p_.save();
        // The back of the robe falling to the seat behind him.
        const QPointF c(0, 42);
        Outline();
        p_.setBrush(LitBrush(c, 40, light_, robe_.darker(130), 120, 160));
        QPainterPath back(QPointF(-42, 30));
        back.cubicTo(QPointF(-44, 56), QPointF(-22, 66), QPointF(0, 66));
        back.cubicTo(QPointF(22, 66), QPointF(44, 56), QPointF(42, 30));
        back.closeSubpath();
        p_.drawPath(back);
        // Five folds with k from -2 to 2, fanning outward and ending shorter toward the sides.
        for (int k = -2; k <= 2; ++k) {
            const double x = k * 13.0;
            Fold(QPointF(x * 0.9, 46), QPointF(x * 1.05, 56), QPointF(x * 1.1, 66 - std::abs(k) * 3.0), 1.1,
                 110);
        }
        p_.restore();
    }

    void PaintTorso() {
        p_.save();
        const QPointF c(0, 24);
        QPainterPath shoulders(QPointF(-47, 26));
        shoulders.cubicTo(QPointF(-49, 9), QPointF(-30, 2), QPointF(0, 2));
        shoulders.cubicTo(QPointF(30, 2), QPointF(49, 9), QPointF(47, 26));
        shoulders.cubicTo(QPointF(45, 42), QPointF(24, 50), QPointF(0, 50));
        shoulders.cubicTo(QPointF(-24, 50), QPointF(-45, 42), QPointF(-47, 26));
        QColor edge = robe_.darker(260);
        edge.setAlpha(140);
        p_.setPen(QPen(edge, 1.0));
        p_.setBrush(LitBrush(c, 48, light_, robe_));
        p_.drawPath(shoulders);
        Fold(QPointF(-20, 10), QPointF(-34, 10), QPointF(-44, 19));
        Fold(QPointF(20, 10), QPointF(34, 10), QPointF(44, 19));
        Fold(QPointF(-16, 40), QPointF(-30, 38), QPointF(-38, 32), 1.1, 110);
        Fold(QPointF(16, 40), QPointF(30, 38), QPointF(38, 32), 1.1, 110);
        // The crossed collar: the left lapel over the right, running down to the right armpit.
        QPainterPath lapel(QPointF(-3, 5));
        lapel.quadTo(QPointF(18, 12), QPointF(32, 31));
        p_.setBrush(Qt::NoBrush);
        p_.setPen(QPen(QColor(238, 234, 222), 7.5, Qt::SolidLine, Qt::RoundCap));
        p_.drawPath(lapel.translated(-1.5, 1.0));
        p_.setPen(QPen(Trim, 4.5, Qt::SolidLine, Qt::RoundCap));
        p_.drawPath(lapel);
        p_.setPen(QPen(QColor(238, 234, 222), 2.0));
        // Qt arc angles are in sixteenths of a degree, anticlockwise from three o'clock. This
        // draws from 10° through 160°, along the top of the rectangle near the neck.
        p_.drawArc(QRectF(-21, 1, 42, 42), 10 * 16, 160 * 16);
        p_.setPen(QPen(Trim, 4.5, Qt::SolidLine, Qt::FlatCap));
        p_.drawArc(QRectF(-23.5, -1.5, 47, 47), 5 * 16, 170 * 16);
        p_.restore();
    }

    // Fills the sleeve, adds three folds, then draws the cuff's trim across the sleeve's end and
    // the dark lining just beyond it.
    void PaintSleeve(const Arm& arm) {
        p_.save();
        Outline();
        const QPointF mid = (arm.shoulder + arm.cuff) / 2;
        p_.setBrush(LitBrush(mid, 30, light_, robe_, 130, 175));
        p_.drawPath(SleevePath(arm));
        const QPointF n = Normal(arm.direction);
        Fold(arm.elbow + n * 6, (arm.elbow + arm.cuff) / 2 + n * 5, arm.cuff + n * 6 - arm.direction * 2);
        Fold(arm.elbow - n * 5, (arm.elbow + arm.cuff) / 2 - n * 3, arm.cuff - n * 5 - arm.direction * 2, 1.1,
             120);
        Fold(arm.shoulder + (arm.elbow - arm.shoulder) * 0.2, arm.elbow, arm.elbow + arm.direction * 4, 1.0,
             90);
        // Dark cuff trim with the sleeve's lining inside it.
        p_.setPen(QPen(Trim, 4.0, Qt::SolidLine, Qt::RoundCap));
        p_.drawLine(arm.cuff + n * 11.5, arm.cuff - n * 11.5);
        p_.setPen(Qt::NoPen);
        p_.setBrush(robe_.darker(300));
        p_.save();
        p_.translate(arm.cuff + arm.direction * 1.5);
        // The ellipse's long axis is turned to lie along n, across the cuff.
        p_.rotate(std::atan2(n.y(), n.x()) * 180 / std::numbers::pi);
        p_.drawEllipse(QPointF(0, 0), 9.5, 2.4);
        p_.restore();
        p_.restore();
    }

    void PaintHeldChopstick(const Arm& arm, QPointF tip) {
        PaintChopstick(p_, ChopstickBack(arm, tip), tip, light_, -light_ * 3.0);
    }

    // The hand, three finger lines along the arm's direction, then the thumb, which moves forward
    // and inward when holding is true.
    void PaintHand(const Arm& arm, bool holding) {
        p_.save();
        p_.setPen(QPen(QColor(150, 96, 64), 0.9));
        p_.setBrush(LitBrush(arm.hand, 9, light_, Skin, 112, 130));
        p_.drawPath(HandPath(arm));
        const QPointF d = arm.direction;
        const QPointF n = Normal(d);
        p_.setPen(QPen(QColor(170, 114, 80, 200), 0.8, Qt::SolidLine, Qt::RoundCap));
        for (int k = -1; k <= 1; ++k) {
            const QPointF base = arm.hand + d * 4.0 + n * (k * 2.6);
            p_.drawLine(base, base + d * (4.2 - std::abs(k) * 0.9));
        }
        // The thumb lies on the side towards the body's middle, over the chopstick when holding one.
        const QPointF inwards = (n.x() * arm.hand.x() < 0) ? n : -n;
        const QPointF thumb = arm.hand + inwards * (holding ? 4.0 : 5.5) + d * (holding ? 3.0 : 1.0);
        p_.setPen(QPen(QColor(150, 96, 64), 0.8));
        p_.setBrush(Skin);
        p_.save();
        p_.translate(thumb);
        p_.rotate(std::atan2(d.y(), d.x()) * 180 / std::numbers::pi);
        p_.drawEllipse(QPointF(0, 0), 4.4, 2.4);
        p_.restore();
        p_.restore();
    }

    // The beard goes first so the head covers its upper end, then the ears, the face and the hair.
    // The hair ellipse starts at y = 9.2 while the face's top is at y = 4, which leaves the strip
    // between bare.
    void PaintHead() {
        p_.save();
        const QPointF c(0, 22);
        constexpr double R = 18;
        // The beard hangs in front of him, past his forehead.
        QPainterPath beard(QPointF(-9, 9));
        beard.quadTo(QPointF(-5, -1), QPointF(0, -6));
        beard.quadTo(QPointF(5, -1), QPointF(9, 9));
        beard.closeSubpath();
        p_.setPen(QPen(QColor(140, 140, 148), 0.8));
        p_.setBrush(LitBrush(QPointF(0, 2), 9, light_, QColor(230, 230, 234), 108, 125));
        p_.drawPath(beard);
        p_.setPen(QPen(QColor(160, 160, 170, 180), 0.6));
        for (int k = -2; k <= 2; ++k)
            p_.drawLine(QPointF(k * 2.6, 6), QPointF(k * 1.2, -2.5 + std::abs(k) * 1.2));

        p_.setPen(QPen(QColor(150, 96, 64), 0.8));
        p_.setBrush(Skin.darker(108));
        p_.drawEllipse(QPointF(-R + 0.5, 24), 3.2, 5.2);
        p_.drawEllipse(QPointF(R - 0.5, 24), 3.2, 5.2);

        p_.setPen(QPen(QColor(120, 84, 60), 0.9));
        p_.setBrush(LitBrush(c, R, light_, Skin, 115, 135));
        p_.drawEllipse(c, R, R);

        // Grey hair combed back into a knot, leaving the old man's forehead bare.
        const QPointF hairCentre(0, 24.8);
        const QPointF knot(0, 31);
        p_.setPen(QPen(QColor(120, 120, 128), 0.8));
        p_.setBrush(LitBrush(hairCentre, 17, light_, Hair, 120, 150));
        p_.drawEllipse(hairCentre, 17.4, 15.6);
        // Fifteen strands spread over ±0.48π around the hair's outline, each curving back into the
        // knot, with a highlight copy moved toward the light.
        for (int k = -7; k <= 7; ++k) {
            const double a = k * (std::numbers::pi * 0.48 / 7);
            const QPointF start = hairCentre + QPointF(17.0 * std::sin(a), -15.2 * std::cos(a));
            const QPointF control = hairCentre + QPointF(13.0 * std::sin(a) * 1.05, -2.0);
            QPainterPath strand(start);
            strand.quadTo(control, knot + QPointF(std::sin(a) * 3.0, -3.0));
            p_.setBrush(Qt::NoBrush);
            p_.setPen(QPen(QColor(112, 112, 122, 150), 0.7));
            p_.drawPath(strand);
            p_.setPen(QPen(QColor(246, 246, 250, 120), 0.6));
            p_.drawPath(strand.translated(light_ * 0.9));
        }
        // Two short white strokes, mirrored about x = 0, above the beard.
        p_.setPen(QPen(QColor(240, 240, 244, 230), 1.6, Qt::SolidLine, Qt::RoundCap));
        p_.drawLine(QPointF(-9.5, 6.3), QPointF(-3.2, 5.0));
        p_.drawLine(QPointF(9.5, 6.3), QPointF(3.2, 5.0));

        p_.setPen(QPen(QColor(104, 104, 112), 0.8));
        p_.setBrush(LitBrush(knot, 7, light_, Hair.darker(110), 125, 150));
        p_.drawEllipse(knot, 7.2, 7.2);
        p_.setBrush(Qt::NoBrush);
        // Three arcs, each smaller and started 100° further round, suggest the knot's coils.
        for (int k = 0; k < 3; ++k) {
            p_.setPen(QPen(QColor(110, 110, 120, 160), 0.7));
            p_.drawArc(
                QRectF(knot - QPointF(5.5 - k * 1.6, 5.5 - k * 1.6), QSizeF(11 - k * 3.2, 11 - k * 3.2)),
                (60 + k * 100) * 16, 200 * 16);
        }
        // A pin through the knot with a gold bead at one end.
        p_.setPen(QPen(QColor(120, 70, 34), 1.9, Qt::SolidLine, Qt::RoundCap));
        p_.drawLine(knot + QPointF(-12, 3.5), knot + QPointF(12, -3.5));
        p_.setPen(Qt::NoPen);
        p_.setBrush(QColor(214, 170, 64));
        p_.drawEllipse(knot + QPointF(12, -3.5), 1.8, 1.8);
        p_.restore();
    }

    QPainter& p_;
    QColor robe_;
    Pose pose_;
    QPointF light_;
    Arm left_, right_;
};

// A lying chopstick runs through its picture's centre, pointing at the table's centre.
void PaintLyingChopstick(QPainter& p, int chopstick) {
    const QPointF c = QRectF(ComponentRect(scene::Find("Pal" + std::to_string(chopstick + 1)))).center();
    const QPointF inwards = Unit(Centre - c);
    const QPointF tip = c + inwards * (ChopstickLength / 2);
    const QPointF back = c - inwards * (ChopstickLength / 2);
    PaintChopstick(p, back, tip, TowardsLight, QPointF(1.6, 2.2));
}

} // namespace

// Draws over a copy of the cached table. Seats whose pose is Away are skipped. Lying chopsticks
// are painted after all figures, so they lie over them.
QImage PaintScene(const Scene& scene, int scale) {
    QImage image = EmptyTable(scale);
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
        // QTransform multiplies left to right in order of application: seat-local to scene units,
        // then scene units to image pixels.
        p.setTransform(scale == 1 ? SeatTransform(i) : SeatTransform(i) * toImage);
        FigurePainter(p, i, pose).Paint();
        p.restore();
    }
    for (int i = 0; i < 5; ++i) {
        if (scene.chopsticksLying[static_cast<size_t>(i)])
            PaintLyingChopstick(p, i);
    }
    p.end();
    return image;
}

// The subject's numbers are 1-based, with 0 meaning none. A chopstick takes precedence over a
// philosopher, and everything else keeps the Scene's defaults, so each picture shows at most one
// subject.
Scene SceneForComponent(const QString& name) {
    Scene scene;
    const scene::PictureSubject subject = scene::SubjectOf(name.toStdString());
    if (subject.chopstick != 0) {
        scene.chopsticksLying[static_cast<size_t>(subject.chopstick - 1)] = true;
    } else if (subject.philosopher != 0) {
        scene.philosophers[static_cast<size_t>(subject.philosopher - 1)] = PoseAt(subject.pose);
    }
    return scene;
}

} // namespace drawing
