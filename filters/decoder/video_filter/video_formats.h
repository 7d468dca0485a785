// The video decoder filter's output formats on the renderer path: the
// output code of each subtype, the line pitch, the DownScale shifts and the
// 8-bit palette. Plain functions, shared by the pins and their tests.
#pragma once

#include "dshow/baseclasses.h"

namespace orv::videofilter {

// The output code of a renderer-path subtype (VideoOutputCode), -1 for a
// subtype the renderer path refuses.
int OutputCodeOf(const GUID& subtype);

// Bytes per line of a bitmap: whole bytes, rounded up to four.
inline int LinePitch(int bits, int width) { return ((bits * width + 7) / 8 + 3) & ~3; }

// The width and height shifts of a DownScale setting: 1 halves the width,
// 2 and 3 both sizes, 4 quarters the width, 5 quarters the width and halves
// the height; any other value changes nothing.
struct DownScaleShifts {
  int width = 0;
  int height = 0;
};
DownScaleShifts ShiftsOfDownScale(int downScale);

// The 256 colours of the 8-bit output: entries 16 to 239 spread over the
// luma and chroma steps (each entry that repeats an earlier one nudged in
// red), entries 0 to 15 and 240 to 255 the system palette's first and last
// sixteen.
void BuildRgb8Palette(RGBQUAD palette[256]);

}  // namespace orv::videofilter
