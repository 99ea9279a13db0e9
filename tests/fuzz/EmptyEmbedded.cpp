// The fuzzers read files, not the program's embedded bitmaps.
#include "Embedded.h"

extern "C" const EmbeddedBitmap filozofowie_bitmaps_1x[] = {{nullptr, nullptr, nullptr, nullptr}};
