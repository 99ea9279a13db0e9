#pragma once

#include "Components.h"

#include <QImage>

#include <array>

namespace drawing {

struct Scene {
    std::array<Pose, 5> philosophers{Pose::Away, Pose::Away, Pose::Away, Pose::Away, Pose::Away};
    std::array<bool, 5> chopsticksLying{};
};

// The whole window-sized view from above, opaque (Format_RGB32), `scale` image pixels to a window pixel.
QImage PaintScene(const Scene& scene, int scale = 1);

// The scene a component's picture is cut from.
Scene SceneForComponent(const QString& name);

} // namespace drawing
