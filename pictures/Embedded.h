#pragma once

// The bitmaps that the build embeds (see CMakeLists.txt), one table a scale, each ended by a null name.
// At 1x: a bitmap file's first 64 bytes (its headers) and, elsewhere, the rest of the file (its pixels).
struct EmbeddedBitmap {
    const char16_t* name;
    const unsigned char* headers;
    const unsigned char* pixels;
    const unsigned char* end;
};

// At 2x: the file packed, each pixel as its difference from its left neighbour, as one zstd frame, against
// the packed form of the picture named `base` unpacked (when there is one).
struct PackedBitmap {
    const char16_t* name;
    const char16_t* base;
    const unsigned char* packed;
    const unsigned char* end;
};

extern "C" {
// Named by the build that embeds them. The 2x set lies in an object of its own that only the program
// links: a weak reference finds it when it is there. NOLINTBEGIN(readability-identifier-naming)
extern const EmbeddedBitmap filozofowie_bitmaps_1x[];
extern const PackedBitmap filozofowie_bitmaps_2x[] __attribute__((weak));
// NOLINTEND(readability-identifier-naming)
}
