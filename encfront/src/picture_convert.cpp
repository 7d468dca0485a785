/*
 * Converts 8-bit palette pictures and 5-5-5 pictures to 24-bit blue, green, red rows. The two
 * public functions step through source and destination by their padded row sizes and leave the
 * pixels to a row helper, so row order is kept and padding bytes are not written.
 */
#include "picture_convert.h"

#include <cstdint>
#include <cstring>

namespace encfront {
namespace {

// One 5-5-5 pixel as the three bytes blue, green, red in the low 24 bits.
inline uint32_t Bgr24Of555(uint32_t v) {
  // Each five-bit field moves to the top of its byte and the low three bits stay zero, so 0x7FFF
  // becomes 0xF8F8F8. Bit 15 is dropped.
  return ((v & 0x001Fu) << 3) | ((v & 0x03E0u) << 6) | ((v & 0x7C00u) << 9);
}

// Copying by memcpy lets the destination have any alignment.
inline void Store32(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }

void Rgb555Row(const BYTE* source, BYTE* destination, LONG width) {
  LONG x = 0;
  // Four pixels (8 bytes in) make three whole words out.
  for (; x + 4 <= width; x += 4, source += 8, destination += 12) {
    uint64_t in;
    // The shifts below take the first pixel from the low 16 bits, which relies on little-endian
    // order.
    std::memcpy(&in, source, 8);
    const uint32_t p0 = Bgr24Of555(uint32_t(in) & 0xFFFFu);
    const uint32_t p1 = Bgr24Of555(uint32_t(in >> 16) & 0xFFFFu);
    const uint32_t p2 = Bgr24Of555(uint32_t(in >> 32) & 0xFFFFu);
    const uint32_t p3 = Bgr24Of555(uint32_t(in >> 48));
    // Each pixel leaves its top byte free, so the blue of p1 fills the fourth byte here and its
    // green and red open the next word.
    Store32(destination, p0 | (p1 << 24));
    Store32(destination + 4, (p1 >> 8) | (p2 << 16));
    Store32(destination + 8, (p2 >> 16) | (p3 << 8));
  }
  // The last one to three pixels go byte by byte, since a whole word would write past the pixel; a
  // width of 6 leaves two.
  for (; x < width; ++x, source += 2, destination += 3) {
    const uint32_t p = Bgr24Of555(uint32_t(source[0]) | (uint32_t(source[1]) << 8));
    destination[0] = BYTE(p);
    destination[1] = BYTE(p >> 8);
    destination[2] = BYTE(p >> 16);
  }
}

void PaletteRow(const BYTE* source, BYTE* destination, LONG width, const RGBQUAD* palette) {
  for (LONG x = 0; x < width; ++x, destination += 3) {
    // The palette needs an entry for each index that occurs in the row.
    const RGBQUAD& c = palette[source[x]];
    destination[0] = c.rgbBlue;
    destination[1] = c.rgbGreen;
    destination[2] = c.rgbRed;
  }
}

}  // namespace

void PaletteToBgr24(const BYTE* source, BYTE* destination, LONG width, LONG height,
                    const RGBQUAD* palette) {
  const size_t in = PaddedRowBytes(width, 8), out = PaddedRowBytes(width, 24);
  for (LONG y = 0; y < height; ++y, source += in, destination += out)
    PaletteRow(source, destination, width, palette);
}

void Rgb555ToBgr24(const BYTE* source, BYTE* destination, LONG width, LONG height) {
  const size_t in = PaddedRowBytes(width, 16), out = PaddedRowBytes(width, 24);
  for (LONG y = 0; y < height; ++y, source += in, destination += out)
    Rgb555Row(source, destination, width);
}

}  // namespace encfront
