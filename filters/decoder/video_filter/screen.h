// Facts about the screen the output formats depend on: its colour depth and
// its system palette. The platform's window layer has no screen facts yet;
// until it has, these stand in for GetDeviceCaps(BITSPIXEL) of the screen
// and GetSystemPaletteEntries, with a 32-bit screen by default. The
// environment variable ORV_SCREEN_BITS (8, 16, 24 or 32) sets the depth for
// tests.
#pragma once

#include "win32/types.h"

namespace orv::videofilter {

int ScreenBitsPerPixel();
// The system palette's entries [first, first + count) as red, green, blue.
void SystemPaletteColours(int first, int count, RGBQUAD* out);

}  // namespace orv::videofilter
