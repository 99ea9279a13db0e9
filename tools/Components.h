#pragma once

#include <QRect>
#include <QString>

#include <array>

namespace drawing {

enum class Pose { Away, Bez, Lewa, Je };

struct Component {
    const char* name;
    QRect rect;
    int bitsPerPixel;
};

// The window's pictures from bottom to top, with their places.
inline constexpr std::array<Component, 21> kComponents{{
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

inline constexpr int kSceneWidth = 700;
inline constexpr int kSceneHeight = 645;

} // namespace drawing
