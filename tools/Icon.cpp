#include "Icon.h"

#include <array>

namespace drawing {
namespace {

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

struct Building {
    int left, right, top; // right is exclusive
    Colour face;
};

// Back to front.
constexpr std::array<Building, 4> kBuildings{{
    {16, 28, 3, Navy},
    {2, 12, 9, Blue},
    {10, 21, 14, Blue},
    {23, 31, 17, Blue},
}};

// Which windows are lit: a fixed pattern so the icon never changes.
constexpr std::array<const char*, 4> kLit{{
    "1101110111011101",
    "1011011101101110",
    "0111101101110111",
    "1101101110110110",
}};

} // namespace

QList<QRgb> iconPalette() {
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

QList<int> iconPixels() {
    QList<int> pixels(kIconSize * kIconSize, Clear);
    const auto set = [&](int x, int y, int colour) {
        if (x >= 0 && x < kIconSize && y >= 0 && y < kIconSize)
            pixels[y * kIconSize + x] = colour;
    };

    // Antenna on the tall tower.
    for (int y = 0; y < 3; ++y)
        set(22, y, Silver);
    set(22, 0, White);

    for (size_t b = 0; b < kBuildings.size(); ++b) {
        const Building& building = kBuildings[b];
        const bool front = building.face == Blue;
        for (int y = building.top; y < 30; ++y) {
            for (int x = building.left; x < building.right; ++x) {
                int colour = building.face;
                if (x == building.left)
                    colour = front ? Aqua : Teal;
                else if (x == building.right - 1)
                    colour = front ? Navy : Black;
                else if (y == building.top)
                    colour = front ? Aqua : Teal;
                set(x, y, colour);
            }
        }
        int row = 0;
        for (int y = building.top + 2; y + 1 < 29; y += 3, ++row) {
            int column = 0;
            for (int x = building.left + 2; x + 1 < building.right - 1; x += 3, ++column) {
                const char* pattern = kLit[(b + static_cast<size_t>(row)) % kLit.size()];
                const bool lit = pattern[(column + row) % 16] == '1';
                const int colour = lit ? Yellow : (front ? Navy : Black);
                set(x, y, colour);
                set(x + 1, y, colour);
                set(x, y + 1, lit && front ? White : colour);
                set(x + 1, y + 1, colour);
            }
        }
    }
    for (int x = 0; x < kIconSize; ++x) {
        set(x, 30, Grey);
        set(x, 31, Black);
    }
    return pixels;
}

QImage iconImage(int size) {
    const QList<QRgb> palette = iconPalette();
    const QList<int> pixels = iconPixels();
    QImage icon(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            const int index = pixels[y * kIconSize + x];
            icon.setPixel(x, y, index < 0 ? qRgba(0, 0, 0, 0) : palette[index]);
        }
    }
    // Averaged premultiplied, so that no colour bleeds from the transparent sky.
    const int sharp = size % kIconSize == 0 ? size : size * 4;
    QImage scaled = icon.scaled(sharp, sharp, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (sharp != size)
        scaled = scaled.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.convertToFormat(QImage::Format_ARGB32);
}

} // namespace drawing
