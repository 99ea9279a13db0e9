#pragma once

// The window's form description: its settings and its button. Its pictures are the scene's, at the
// scene's places and in its stacking order.

#include "scene/Scene.h"

#include <QColor>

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

struct ButtonDescription {
    const char16_t* name;
    const char16_t* caption;
    int tabOrder;
    scene::Rect bounds;
};

inline constexpr ButtonDescription Button{u"Button1", u"Wszyscy naraz", 0, scene::Button};

} // namespace Unit1Form
