#pragma once

#include "scene/Scene.h"

#include <QRect>
#include <QString>

namespace drawing {

enum class Pose { Away, Bez, Lewa, Je };

// A pose that has pictures, by its place in scene::Poses, and back.
constexpr int PoseIndex(Pose pose) {
    return static_cast<int>(pose) - static_cast<int>(Pose::Bez);
}
constexpr Pose PoseAt(int index) {
    return static_cast<Pose>(index + static_cast<int>(Pose::Bez));
}

// The window's pictures, their places, order and depths, are the scene's; these read them in Qt's terms.
inline QString ComponentName(const scene::Picture& component) {
    return QString::fromLatin1(component.name.data(), static_cast<qsizetype>(component.name.size()));
}
inline QRect ComponentRect(const scene::Picture& component) {
    const scene::Rect& r = component.rect;
    return {r.left, r.top, r.width, r.height};
}

inline constexpr int SceneWidth = scene::Find("Stol").rect.width;
inline constexpr int SceneHeight = scene::Find("Stol").rect.height;

} // namespace drawing
