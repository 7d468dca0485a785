// Conversion of 8-bit palette and 16-bit 5-5-5 pictures to 24-bit BGR, the
// input the video libraries code from. Rows keep their order; each row of
// the source and of the destination starts at a multiple of 4 bytes.
#pragma once

#include "win32/types.h"

namespace encfront {

// Each index becomes the blue, green and red bytes of its palette entry.
void PaletteToBgr24(const BYTE* source, BYTE* destination, LONG width, LONG height,
                    const RGBQUAD* palette);
// Each pixel v gives blue (v & 31) x 8, green ((v >> 5) & 31) x 8 and red
// ((v >> 10) & 31) x 8; bit 15 is ignored.
void Rgb555ToBgr24(const BYTE* source, BYTE* destination, LONG width, LONG height);

// A packed 4:2:2 picture (YUY2: Y0 U Y1 V; with uyvy set UYVY: U Y0 V Y1;
// rows top-down, each padded to 4 bytes) into planar 4:2:0 in the video
// library's picture layout: Y with rows of width rounded up to 16 and
// height rounded up to 32 rows, then Cb and Cr of half that. Each chroma
// sample is the rounded average of the two lines it covers (the last line
// alone when the height is odd).
void PackedYuvToIyuv(const BYTE* source, BYTE* destination, LONG width, LONG height, bool uyvy);

// Bytes of a row of width pixels of the given depth, padded to 4 bytes.
inline size_t PaddedRowBytes(LONG width, int bitsPerPixel) {
  return (size_t(width) * size_t(bitsPerPixel) / 8 + 3) & ~size_t{3};
}

}  // namespace encfront
