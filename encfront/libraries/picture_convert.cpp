/*
 * Converts pictures row by row between pixel layouts, without allocating or keeping state. The two
 * BGR converters step through source and destination with separately padded row sizes and leave
 * the pixels to a row helper. The planar converter makes two passes, first luma for each line,
 * then chroma for each pair of lines. Callers provide a destination large enough for the padded
 * result.
 */
#include "libraries/picture_convert.h"

#include <cstdint>
#include <cstring>

namespace encfront {
namespace {

// One 5-5-5 pixel as the three bytes blue, green, red in the low 24 bits.
inline uint32_t Bgr24Of555(uint32_t v) {
  // Each 5-bit field lands in the top of its byte with the low three bits 0, so white 0x7FFF
  // becomes 0xF8F8F8 and pure red 0x7C00 becomes 0xF80000.
  return ((v & 0x001Fu) << 3) | ((v & 0x03E0u) << 6) | ((v & 0x7C00u) << 9);
}

inline void Store32(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }

void Rgb555Row(const BYTE* source, BYTE* destination, LONG width) {
  LONG x = 0;
  // Four pixels (8 bytes in) make three whole words out.
  for (; x + 4 <= width; x += 4, source += 8, destination += 12) {
    uint64_t in;
    std::memcpy(&in, source, 8);
    const uint32_t p0 = Bgr24Of555(uint32_t(in) & 0xFFFFu);
    const uint32_t p1 = Bgr24Of555(uint32_t(in >> 16) & 0xFFFFu);
    const uint32_t p2 = Bgr24Of555(uint32_t(in >> 32) & 0xFFFFu);
    const uint32_t p3 = Bgr24Of555(uint32_t(in >> 48));
    // Each pixel fills 24 bits, so the next one's blue byte completes this word and its green and
    // red open the following one. The packing relies on little-endian storage.
    Store32(destination, p0 | (p1 << 24));
    Store32(destination + 4, (p1 >> 8) | (p2 << 16));
    Store32(destination + 8, (p2 >> 16) | (p3 << 8));
  }
  // The remaining one to three pixels go out byte by byte, as a whole-word store could write past
  // the row. Width 6 takes one group of four and two single pixels.
  for (; x < width; ++x, source += 2, destination += 3) {
    const uint32_t p = Bgr24Of555(uint32_t(source[0]) | (uint32_t(source[1]) << 8));
    destination[0] = BYTE(p);
    destination[1] = BYTE(p >> 8);
    destination[2] = BYTE(p >> 16);
  }
}

void PaletteRow(const BYTE* source, BYTE* destination, LONG width, const RGBQUAD* palette) {
  for (LONG x = 0; x < width; ++x, destination += 3) {
    const RGBQUAD& c = palette[source[x]];
    destination[0] = c.rgbBlue;
    destination[1] = c.rgbGreen;
    destination[2] = c.rgbRed;
  }
}

}  // namespace

void PaletteToBgr24(const BYTE* source, BYTE* destination, LONG width, LONG height,
                    const RGBQUAD* palette) {
  // At width 5, source rows are 8 bytes apart and destination rows 16.
  const size_t in = PaddedRowBytes(width, 8), out = PaddedRowBytes(width, 24);
  for (LONG y = 0; y < height; ++y, source += in, destination += out)
    PaletteRow(source, destination, width, palette);
}

void Rgb555ToBgr24(const BYTE* source, BYTE* destination, LONG width, LONG height) {
  const size_t in = PaddedRowBytes(width, 16), out = PaddedRowBytes(width, 24);
  for (LONG y = 0; y < height; ++y, source += in, destination += out)
    Rgb555Row(source, destination, width);
}

void PackedYuvToIyuv(const BYTE* source, BYTE* destination, LONG width, LONG height, bool uyvy) {
  if (height < 0) height = -height;
  const size_t in = PaddedRowBytes(width, 16);
  // For 352 x 240 the planes are laid out as 352 x 256: Cb starts at byte 90112 and Cr at 112640.
  const size_t w16 = (size_t(width) + 15) & ~size_t{15}, h32 = (size_t(height) + 31) & ~size_t{31};
  const size_t cStride = w16 / 2;
  BYTE* cb = destination + w16 * h32;
  BYTE* cr = cb + w16 * h32 / 4;
  // Byte offsets of Y0, U, Y1, V in a pair of pixels.
  const int y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, v = uyvy ? 2 : 3;
  const LONG pairs = width / 2;
  for (LONG row = 0; row < height; ++row) {
    const BYTE* p = source + in * size_t(row);
    BYTE* y = destination + w16 * size_t(row);
    for (LONG x = 0; x < pairs; ++x, p += 4) {
      y[2 * x] = p[y0];
      y[2 * x + 1] = p[y1];
    }
  }
  for (LONG row = 0; row < height; row += 2) {
    const BYTE* a = source + in * size_t(row);
    const BYTE* b = row + 1 < height ? a + in : a;
    BYTE* cbRow = cb + cStride * size_t(row / 2);
    BYTE* crRow = cr + cStride * size_t(row / 2);
    for (LONG x = 0; x < pairs; ++x) {
      // The added 1 rounds halves up: 100 and 101 give 101.
      cbRow[x] = BYTE((a[4 * x + u] + b[4 * x + u] + 1) >> 1);
      crRow[x] = BYTE((a[4 * x + v] + b[4 * x + v] + 1) >> 1);
    }
  }
}

}  // namespace encfront
