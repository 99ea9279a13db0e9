#pragma once

// The window's form description: its settings and its components in stacking order, bottom to top.

#include "Unit1.h"

#include <QColor>
#include <QString>

#include <array>

namespace Unit1Form {

struct WindowSettings {
    const char16_t* caption;
    int left, top, width, height;
    QRgb color;
    const char16_t* fontName;
    int fontHeight;
};

inline constexpr WindowSettings Window{u"5 Chińskich filozofów", 239, 39, 716, 681, 0xFFFFFFFF,
                                       u"MS Sans Serif",         -11};

struct ImageDescription {
    const char16_t* name;
    TImage* TForm1::*field;
    int left, top, width, height;
    void (TForm1::*onClick)(TObject*);
};

inline constexpr std::array<ImageDescription, 21> Images{{
    {u"Stol", &TForm1::Stol, 0, 0, 700, 645, nullptr},
    {u"F1je", &TForm1::F1je, 297, 425, 203, 220, nullptr},
    {u"F1lewa", &TForm1::F1lewa, 320, 418, 176, 227, nullptr},
    {u"F2je", &TForm1::F2je, 432, 288, 267, 204, nullptr},
    {u"F2lewa", &TForm1::F2lewa, 434, 288, 263, 177, nullptr},
    {u"F4lewa", &TForm1::F4lewa, 0, 77, 278, 213, nullptr},
    {u"F4je", &TForm1::F4je, 0, 88, 296, 202, nullptr},
    {u"F5je", &TForm1::F5je, 0, 360, 271, 209, nullptr},
    {u"F3lewa", &TForm1::F3lewa, 344, 0, 190, 244, nullptr},
    {u"F3je", &TForm1::F3je, 343, 28, 355, 215, nullptr},
    {u"F5lewa", &TForm1::F5lewa, 0, 376, 271, 182, nullptr},
    {u"F5bez", &TForm1::F5bez, 0, 376, 271, 182, &TForm1::F5bezClick},
    {u"F4bez", &TForm1::F4bez, 0, 77, 278, 213, &TForm1::F4bezClick},
    {u"F2bez", &TForm1::F2bez, 435, 289, 263, 177, &TForm1::F2bezClick},
    {u"F1bez", &TForm1::F1bez, 318, 417, 176, 227, &TForm1::F1bezClick},
    {u"F3bez", &TForm1::F3bez, 344, 0, 190, 244, &TForm1::F3bezClick},
    {u"Pal1", &TForm1::Pal1, 412, 388, 83, 79, nullptr},
    {u"Pal2", &TForm1::Pal2, 416, 248, 84, 52, nullptr},
    {u"Pal3", &TForm1::Pal3, 280, 160, 67, 97, nullptr},
    {u"Pal4", &TForm1::Pal4, 168, 304, 114, 45, nullptr},
    {u"Pal5", &TForm1::Pal5, 272, 392, 72, 109, nullptr},
}};

struct ButtonDescription {
    const char16_t* name;
    TButton* TForm1::*field;
    const char16_t* caption;
    int tabOrder;
    int left, top, width, height;
    void (TForm1::*onClick)(TObject*);
};

inline constexpr ButtonDescription Button{u"Button1", &TForm1::Button1,     u"Wszyscy naraz", 0, 48, 32, 105,
                                          25,         &TForm1::Button1Click};

} // namespace Unit1Form
