#pragma once

// The table as the window shows it, for everything that draws, builds, clicks or checks it: the
// pictures' names, places and stacking order, the depths of their bitmap files, the button's place, a
// point on each philosopher, and which chopsticks each philosopher holds. Places are client-area
// pixels at scale 1.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

inline constexpr int PhilosopherCount = 5;

// Chopstick n (1 to 5) lies between philosophers n and n + 1; philosopher n holds chopstick n - 1
// (5 for philosopher 1) on his left and chopstick n on his right, and always takes the left one first.
constexpr int LeftChopstick(int philosopher) {
    return philosopher == 1 ? PhilosopherCount : philosopher - 1;
}
constexpr int RightChopstick(int philosopher) {
    return philosopher;
}

namespace scene {

struct Point {
    int x, y;
};

struct Rect {
    int left, top, width, height;

    constexpr Point Centre() const { return {left + width / 2, top + height / 2}; }
};

// The pictures' names: "F<n>bez", "F<n>lewa" and "F<n>je" for philosopher n without chopsticks, with
// his left one and eating; "Pal<n>" for chopstick n lying on the table; "Stol" for the table.
inline constexpr std::string_view PhilosopherPrefix = "F";
inline constexpr std::string_view ChopstickPrefix = "Pal";
// A philosopher's poses in the order of his pictures.
inline constexpr std::array<std::string_view, 3> Poses{"bez", "lewa", "je"};

inline std::string PhilosopherPictureName(int philosopher, int pose) {
    return std::string(PhilosopherPrefix) + std::to_string(philosopher) +
           std::string(Poses[static_cast<std::size_t>(pose)]);
}
inline std::string ChopstickPictureName(int chopstick) {
    return std::string(ChopstickPrefix) + std::to_string(chopstick);
}

// What a picture's name says it shows: a philosopher (1 to 5) in a pose (0 to 2, as in Poses), or a
// chopstick (1 to 5); 0 and -1 where it is neither, as for the table.
struct PictureSubject {
    int philosopher = 0;
    int pose = -1;
    int chopstick = 0;
};

constexpr PictureSubject SubjectOf(std::string_view name) {
    const auto number = [](std::string_view rest) {
        return !rest.empty() && rest[0] >= '1' && rest[0] <= '0' + PhilosopherCount ? rest[0] - '0' : 0;
    };
    if (name.starts_with(ChopstickPrefix)) {
        const std::string_view rest = name.substr(ChopstickPrefix.size());
        return {0, -1, rest.size() == 1 ? number(rest) : 0};
    }
    if (name.starts_with(PhilosopherPrefix)) {
        const std::string_view rest = name.substr(PhilosopherPrefix.size());
        for (std::size_t pose = 0; pose < Poses.size(); ++pose)
            if (number(rest) != 0 && rest.substr(1) == Poses[pose])
                return {number(rest), static_cast<int>(pose), 0};
    }
    return {};
}

struct Picture {
    std::string_view name;
    Rect rect;
    int bitsPerPixel;
};

// Bottom to top.
inline constexpr std::array<Picture, 21> Pictures{{
    {"Stol", {0, 0, 700, 645}, 32},       {"F1je", {297, 425, 203, 220}, 24},
    {"F1lewa", {320, 418, 176, 227}, 24}, {"F2je", {432, 288, 267, 204}, 24},
    {"F2lewa", {434, 288, 263, 177}, 24}, {"F4lewa", {0, 77, 278, 213}, 24},
    {"F4je", {0, 88, 296, 202}, 24},      {"F5je", {0, 360, 271, 209}, 24},
    {"F3lewa", {344, 0, 190, 244}, 24},   {"F3je", {343, 28, 355, 215}, 24},
    {"F5lewa", {0, 376, 271, 182}, 32},   {"F5bez", {0, 376, 271, 182}, 32},
    {"F4bez", {0, 77, 278, 213}, 32},     {"F2bez", {435, 289, 263, 177}, 32},
    {"F1bez", {318, 417, 176, 227}, 32},  {"F3bez", {344, 0, 190, 244}, 32},
    {"Pal1", {412, 388, 83, 79}, 24},     {"Pal2", {416, 248, 84, 52}, 24},
    {"Pal3", {280, 160, 67, 97}, 24},     {"Pal4", {168, 304, 114, 45}, 24},
    {"Pal5", {272, 392, 72, 109}, 24},
}};

// Above every picture.
inline constexpr Rect Button{48, 32, 105, 25};

// Philosopher n's seat: a point inside all three of his pictures and inside no other picture but the
// table, so that a click there reaches him whatever the others do.
inline constexpr std::array<Point, PhilosopherCount> Seats{
    {{400, 600}, {650, 380}, {440, 40}, {40, 150}, {40, 480}}};

constexpr Point Seat(int philosopher) {
    return Seats[static_cast<std::size_t>(philosopher - 1)];
}

// Where the item of that name stands in a list of named items; -1 for a name that none of them has.
template <class Items> constexpr int IndexOfName(const Items& items, std::string_view name) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

// The picture's place in the stacking order, bottom 0; -1 for a name that is none of them.
constexpr int StackPosition(std::string_view name) {
    return IndexOfName(Pictures, name);
}

// Throws std::out_of_range for a name that is none of the pictures.
constexpr const Picture& Find(std::string_view name) {
    const int position = StackPosition(name);
    if (position < 0)
        throw std::out_of_range(std::string(name));
    return Pictures[static_cast<std::size_t>(position)];
}

namespace detail {
constexpr bool Contains(const Rect& r, Point p) {
    return p.x >= r.left && p.x < r.left + r.width && p.y >= r.top && p.y < r.top + r.height;
}
constexpr bool SeatsReachOnlyTheirPhilosopher() {
    for (int n = 1; n <= PhilosopherCount; ++n) {
        for (const Picture& picture : Pictures) {
            const bool his = SubjectOf(picture.name).philosopher == n;
            if (picture.name != "Stol" && Contains(picture.rect, Seat(n)) != his)
                return false;
        }
    }
    return true;
}
constexpr bool EveryPictureIsNamedByThePattern() {
    int philosophers = 0, chopsticks = 0;
    for (const Picture& picture : Pictures) {
        const PictureSubject subject = SubjectOf(picture.name);
        philosophers += subject.philosopher != 0;
        chopsticks += subject.chopstick != 0;
    }
    return philosophers == 3 * PhilosopherCount && chopsticks == PhilosopherCount;
}
} // namespace detail
static_assert(detail::SeatsReachOnlyTheirPhilosopher(), "a seat must lie in his pictures and no other");
static_assert(detail::EveryPictureIsNamedByThePattern(), "a picture's name must say what it shows");

} // namespace scene
