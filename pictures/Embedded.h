#pragma once

// The bitmaps that the build embeds (see CMakeLists.txt), one table a scale, each ended by a null name:
// a bitmap file's first 64 bytes (its headers) and, elsewhere, the rest of the file (its pixels).
// The 2x set is a binary Qt resource, packed, in an object of its own that only the program links: a
// weak reference finds it when it is there.
struct EmbeddedBitmap {
    const char16_t* name;
    const unsigned char* headers;
    const unsigned char* pixels;
    const unsigned char* end;
};

extern "C" {
// Named by the build that embeds them. NOLINTBEGIN(readability-identifier-naming)
extern const EmbeddedBitmap filozofowie_bitmaps_1x[];
extern const unsigned char filozofowie_bitmaps_2x_resource[] __attribute__((weak));
// NOLINTEND(readability-identifier-naming)
}
