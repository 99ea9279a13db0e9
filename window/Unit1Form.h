#pragma once

// The window's form description: its settings and its components.

#include "Unit1.h"
#include "scene/Scene.h"

#include <QColor>
#include <QString>

#include <array>
#include <string_view>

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

// Which field of TForm1 each of the scene's pictures fills and which handler its click calls; its place
// and its stacking order are the scene's.
struct ImageDescription {
    std::string_view name;
    TImage* TForm1::*field;
    void (TForm1::*onClick)(TObject*);
};

inline constexpr std::array<ImageDescription, scene::Pictures.size()> Images{{
    {"Stol", &TForm1::Stol, nullptr},
    {"F1je", &TForm1::F1je, nullptr},
    {"F1lewa", &TForm1::F1lewa, nullptr},
    {"F2je", &TForm1::F2je, nullptr},
    {"F2lewa", &TForm1::F2lewa, nullptr},
    {"F4lewa", &TForm1::F4lewa, nullptr},
    {"F4je", &TForm1::F4je, nullptr},
    {"F5je", &TForm1::F5je, nullptr},
    {"F3lewa", &TForm1::F3lewa, nullptr},
    {"F3je", &TForm1::F3je, nullptr},
    {"F5lewa", &TForm1::F5lewa, nullptr},
    {"F5bez", &TForm1::F5bez, &TForm1::F5bezClick},
    {"F4bez", &TForm1::F4bez, &TForm1::F4bezClick},
    {"F2bez", &TForm1::F2bez, &TForm1::F2bezClick},
    {"F1bez", &TForm1::F1bez, &TForm1::F1bezClick},
    {"F3bez", &TForm1::F3bez, &TForm1::F3bezClick},
    {"Pal1", &TForm1::Pal1, nullptr},
    {"Pal2", &TForm1::Pal2, nullptr},
    {"Pal3", &TForm1::Pal3, nullptr},
    {"Pal4", &TForm1::Pal4, nullptr},
    {"Pal5", &TForm1::Pal5, nullptr},
}};

// An index rather than a pointer: the sanitizers' checks make a compared address no constant.
constexpr int ImageIndexFor(std::string_view name) {
    return scene::IndexOfName(Images, name);
}

constexpr const ImageDescription& ImageFor(std::string_view name) {
    return Images.at(static_cast<std::size_t>(ImageIndexFor(name)));
}

constexpr bool EveryPictureHasItsField() {
    for (const scene::Picture& picture : scene::Pictures) {
        if (ImageIndexFor(picture.name) < 0)
            return false;
    }
    return true;
}
static_assert(EveryPictureHasItsField(), "each picture of the scene needs a field of TForm1");

// Each philosopher's pictures in the table's order (bez, lewa, je), and each chopstick's picture.
inline constexpr std::array<std::array<TImage * TForm1::*, 3>, PhilosopherCount> PhilosopherImages{{
    {&TForm1::F1bez, &TForm1::F1lewa, &TForm1::F1je},
    {&TForm1::F2bez, &TForm1::F2lewa, &TForm1::F2je},
    {&TForm1::F3bez, &TForm1::F3lewa, &TForm1::F3je},
    {&TForm1::F4bez, &TForm1::F4lewa, &TForm1::F4je},
    {&TForm1::F5bez, &TForm1::F5lewa, &TForm1::F5je},
}};
inline constexpr std::array<TImage * TForm1::*, PhilosopherCount> ChopstickImages{
    &TForm1::Pal1, &TForm1::Pal2, &TForm1::Pal3, &TForm1::Pal4, &TForm1::Pal5};

struct ButtonDescription {
    const char16_t* name;
    TButton* TForm1::*field;
    const char16_t* caption;
    int tabOrder;
    scene::Rect bounds;
    void (TForm1::*onClick)(TObject*);
};

inline constexpr ButtonDescription Button{u"Button1", &TForm1::Button1, u"Wszyscy naraz",
                                          0,          scene::Button,    &TForm1::Button1Click};

} // namespace Unit1Form
