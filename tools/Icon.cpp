/*
 * Draws a city skyline two ways from one description: a grid of indices into a fixed 16-colour
 * palette, and a list of vector shapes. The Buildings table and the lit-window pattern feed both
 * IconPixels and DrawnShapes, whose window loops use the same bounds, so a building or window
 * keeps its place and lighting in every output. IconImage turns the index grid into an image of
 * any size, DrawnIconImage paints the shapes with antialiasing, and DrawnIconSvg writes the same
 * shapes as SVG text.
 */
#include "Icon.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>

#include <array>

namespace drawing {
namespace {

// Each value is an index into IconPalette: Navy 4 is qRgb(0, 0, 128), Yellow 11 is qRgb(255, 255,
// 0). Clear is no index; it marks a transparent pixel.
enum Colour : int {
    Black = 0,
    Navy = 4,
    Teal = 6,
    Silver = 7,
    Grey = 8,
    Yellow = 11,
    Blue = 12,
    Aqua = 14,
    White = 15,
    Clear = -1
};

// Every building runs down to row 29; only its sides, top and face colour differ.
struct Building {
    int left, right, top; // right is exclusive
    Colour face;
};

// Back to front.
constexpr std::array<Building, 4> Buildings{{
    {16, 28, 3, Navy},
    {2, 12, 9, Blue},
    {10, 21, 14, Blue},
    {23, 31, 17, Blue},
}};

// Which windows are lit: a fixed pattern so the icon never changes.
constexpr std::array<const char*, 4> Lit{{
    "1101110111011101",
    "1011011101101110",
    "0111101101110111",
    "1101101110110110",
}};

// Whether the window in `row` and `column` of building `b` is lit.
bool IsLit(std::size_t b, int row, int column) {
    // The row shifts both the pattern chosen and the place read in it, so rows and buildings do
    // not repeat each other: building 1, row 2 reads pattern (1 + 2) % 4 = 3, column 0 at its
    // character 2.
    const char* pattern = Lit[(b + static_cast<std::size_t>(row)) % Lit.size()];
    return pattern[(column + row) % 16] == '1';
}

} // namespace

QList<QRgb> IconPalette() {
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

QList<int> IconPixels() {
    // Everything starts Clear, so what no building, antenna or ground covers stays transparent.
    QList<int> pixels(qsizetype{IconSize} * IconSize, Clear);
    const auto set = [&](int x, int y, int colour) {
        // Points outside the grid are dropped.
        if (x >= 0 && x < IconSize && y >= 0 && y < IconSize)
            pixels[y * IconSize + x] = colour;
    };

    // Antenna on the tall tower.
    for (int y = 0; y < 3; ++y)
        set(22, y, Silver);
    set(22, 0, White);

    // Later buildings overwrite earlier ones, so their order in Buildings decides which stands in
    // front.
    for (size_t b = 0; b < Buildings.size(); ++b) {
        const Building& building = Buildings[b];
        // Blue faces count as front buildings and get the brighter edge colours.
        const bool front = building.face == Blue;
        for (int y = building.top; y < 30; ++y) {
            for (int x = building.left; x < building.right; ++x) {
                int colour = building.face;
                // The left edge and the top catch the light; the right edge is in shadow.
                const bool litEdge = x == building.left || (y == building.top && x != building.right - 1);
                if (litEdge)
                    colour = front ? Aqua : Teal;
                else if (x == building.right - 1)
                    colour = front ? Navy : Black;
                set(x, y, colour);
            }
        }
        int row = 0;
        // Windows are 2 by 2 on a 3-pixel pitch, two pixels in from the left and top; the bounds
        // keep them above row 29 and left of the shadow edge. Building {2, 12, 9} gets columns at
        // x 4 and 7 and rows at y 11 to 26, six of them.
        for (int y = building.top + 2; y + 1 < 29; y += 3, ++row) {
            int column = 0;
            for (int x = building.left + 2; x + 1 < building.right - 1; x += 3, ++column) {
                const bool lit = IsLit(b, row, column);
                // An unlit window takes the shadow colour; a lit front window gets a white
                // bottom-left pixel.
                const int colour = lit ? Yellow : (front ? Navy : Black);
                set(x, y, colour);
                set(x + 1, y, colour);
                set(x, y + 1, lit && front ? White : colour);
                set(x + 1, y + 1, colour);
            }
        }
    }
    // Rows 30 and 31, below every building, hold the ground line.
    for (int x = 0; x < IconSize; ++x) {
        set(x, 30, Grey);
        set(x, 31, Black);
    }
    return pixels;
}

// Nearest-neighbour scaling keeps the pixels sharp when size is a multiple of IconSize; otherwise
// the grid goes to four times size and is smoothed down. Example: 64 is scaled once; 48 goes to
// 192, then to 48.
QImage IconImage(int size) {
    const QList<QRgb> palette = IconPalette();
    const QList<int> pixels = IconPixels();
    QImage icon(IconSize, IconSize, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < IconSize; ++y) {
        for (int x = 0; x < IconSize; ++x) {
            const int index = pixels[y * IconSize + x];
            // Clear becomes fully transparent black.
            icon.setPixel(x, y, index < 0 ? qRgba(0, 0, 0, 0) : palette[index]);
        }
    }
    // Averaged premultiplied, so that no colour bleeds from the transparent sky.
    const int sharp = size % IconSize == 0 ? size : size * 4;
    QImage scaled = icon.scaled(sharp, sharp, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (sharp != size)
        scaled = scaled.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.convertToFormat(QImage::Format_ARGB32);
}

namespace {

// One shape of the drawn icon, in MAINICON's 32-pixel grid; a face with a second colour fades to it
// from top to bottom.
struct Shape {
    enum Kind { Rect, Circle } kind;
    QRectF box;
    QRgb colour;
    // Zero means a solid fill; qRgb always sets alpha 255, so any colour it makes is nonzero.
    QRgb fadesTo;
};

QRgb PaletteColour(int index) {
    return IconPalette().at(index);
}

// QColor::darker divides the colour's value by percent / 100: 160 gives the value over 1.6.
QRgb Darker(QRgb c, int percent) {
    return QColor(c).darker(percent).rgb();
}

// MAINICON's buildings and windows as shapes: the faces shaded from top to bottom, each lit window a pane
// with its frame and a glint where MAINICON has its white pixel, the antenna a mast with a light.
QList<Shape> DrawnShapes() {
    QList<Shape> shapes;
    const auto rect = [&](qreal x, qreal y, qreal w, qreal h, int colour, QRgb fadesTo = 0) {
        shapes.push_back({Shape::Rect, QRectF(x, y, w, h), PaletteColour(colour), fadesTo});
    };
    // Shapes are painted in list order, later ones over earlier ones, as in IconPixels.
    rect(22.25, 0.5, 0.5, 2.5, Silver);
    shapes.push_back({Shape::Circle, QRectF(21.75, 0, 1.5, 1.5), PaletteColour(White), 0});

    for (size_t b = 0; b < Buildings.size(); ++b) {
        const Building& building = Buildings[b];
        const bool front = building.face == Blue;
        // Buildings run to row 30 exclusive, as in IconPixels.
        const qreal width = building.right - building.left, height = 30 - building.top;
        rect(building.left, building.top, width, height, building.face,
             Darker(PaletteColour(building.face), 160));
        rect(building.left, building.top, 1, height, front ? Aqua : Teal,
             Darker(PaletteColour(front ? Aqua : Teal), 150));
        rect(building.right - 1, building.top, 1, height, front ? Navy : Black);
        // The top edge stops one unit short, leaving the corner to the shadow edge, as IconPixels
        // does.
        rect(building.left, building.top, width - 1, 1, front ? Aqua : Teal);
        int row = 0;
        // The same bounds as IconPixels, so IsLit gets the same row and column for each window.
        for (int y = building.top + 2; y + 1 < 29; y += 3, ++row) {
            int column = 0;
            for (int x = building.left + 2; x + 1 < building.right - 1; x += 3, ++column) {
                const bool lit = IsLit(b, row, column);
                if (!lit) {
                    rect(x, y, 2, 2, front ? Navy : Black);
                    continue;
                }
                rect(x, y, 2, 2, Yellow, qRgb(255, 200, 0));
                // The frame's cross, and the glint in the pane where MAINICON shows a white pixel.
                rect(x + 0.9, y, 0.2, 2, front ? Navy : Black);
                rect(x, y + 0.9, 2, 0.2, front ? Navy : Black);
                // The glint sits in the bottom-left quarter, where IconPixels puts its white
                // pixel.
                if (front)
                    rect(x + 0.15, y + 1.2, 0.6, 0.65, White);
            }
        }
    }
    rect(0, 30, 32, 1, Grey, Darker(PaletteColour(Grey), 130));
    rect(0, 31, 32, 1, Black);
    return shapes;
}

QString SvgColour(QRgb c) {
    return QColor(c).name();
}

QString SvgNumber(qreal v) {
    return QString::number(v, 'g', 6);
}

} // namespace

QImage DrawnIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the grid to the requested size; with NoPen only the fills are drawn.
    painter.scale(size / qreal(IconSize), size / qreal(IconSize));
    painter.setPen(Qt::NoPen);
    for (const Shape& shape : DrawnShapes()) {
        if (shape.fadesTo != 0) {
            // The fade runs vertically across the shape's own top and bottom, whatever its height.
            QLinearGradient fade(shape.box.topLeft(), shape.box.bottomLeft());
            fade.setColorAt(0, QColor(shape.colour));
            fade.setColorAt(1, QColor(shape.fadesTo));
            painter.setBrush(fade);
        } else {
            painter.setBrush(QColor(shape.colour));
        }
        if (shape.kind == Shape::Circle)
            painter.drawEllipse(shape.box);
        else
            painter.drawRect(shape.box);
    }
    // Ends painting before the image is converted.
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Each fading shape gets its own gradient, numbered from fade1, in user space from its top to its
// bottom, matching the painter's fade; the viewBox is the 32-unit grid, shown at 256 pixels.
QByteArray DrawnIconSvg() {
    QString defs, body;
    int fades = 0;
    for (const Shape& shape : DrawnShapes()) {
        QString fill = SvgColour(shape.colour);
        if (shape.fadesTo != 0) {
            const QString id = QStringLiteral("fade%1").arg(++fades);
            defs += QStringLiteral(
                        "    <linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"%2\" "
                        "x2=\"0\" y2=\"%3\"><stop offset=\"0\" stop-color=\"%4\"/>"
                        "<stop offset=\"1\" stop-color=\"%5\"/></linearGradient>\n")
                        .arg(id, SvgNumber(shape.box.top()), SvgNumber(shape.box.bottom()), fill,
                             SvgColour(shape.fadesTo));
            // The shape is filled through its gradient instead of the flat colour.
            fill = QStringLiteral("url(#%1)").arg(id);
        }
        const QRectF& r = shape.box;
        if (shape.kind == Shape::Circle)
            body += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\"/>\n")
                        .arg(SvgNumber(r.center().x()), SvgNumber(r.center().y()), SvgNumber(r.width() / 2),
                             fill);
        else
            body += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>\n")
                        .arg(SvgNumber(r.x()), SvgNumber(r.y()), SvgNumber(r.width()), SvgNumber(r.height()),
                             fill);
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!-- Drawn by tools/draw_pictures: the application icon's buildings. -->\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                          "viewBox=\"0 0 32 32\">\n  <defs>\n%1  </defs>\n%2</svg>\n")
        .arg(defs, body)
        .toUtf8();
}

} // namespace drawing
