#pragma once

#include <array>

// One of the window's pictures, as the table sees it.
class Picture {
public:
    virtual ~Picture() = default;
    virtual void Show() = 0;
    virtual void Hide() = 0;
};

using PictureRef = Picture*;

enum PictureRole { Bez = 0, Lewa = 1, Je = 2 };

// A philosopher's pictures in the order bez, lewa, je.
using PictureTriple = std::array<PictureRef, 3>;
