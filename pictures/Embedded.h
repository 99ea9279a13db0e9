#pragma once

// The bitmaps that the build embeds (see CMakeLists.txt), one table a scale, each ended by a null name.
// The 2x table lies in an object of its own that only the program links: a weak reference finds it
// when it is there.
struct EmbeddedBitmap {
    const char16_t* name;
    const unsigned char* begin;
    const unsigned char* end;
};

extern "C" {
extern const EmbeddedBitmap filozofowie_bitmaps_1x[];
extern const EmbeddedBitmap filozofowie_bitmaps_2x[] __attribute__((weak));
}
