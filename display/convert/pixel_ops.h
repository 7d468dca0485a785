// Per-byte and per-pixel arithmetic of the conversions: the portable row
// kernels are built from these, and the SSE2 kernels use them for the
// bytes that do not fill a vector.
#pragma once

#include <algorithm>
#include <cstdint>

#include "display/convert/convert.h"

namespace disp::ops {

// The middle one of three values.
inline uint8_t Median3(int a, int b, int c) {
  return uint8_t(std::max(std::min(a, c), std::min(std::max(a, c), b)));
}
inline uint8_t AverageDown(int a, int b) { return uint8_t((a >> 1) + (b >> 1)); }
inline uint8_t AverageUp(int a, int b) { return uint8_t((a + b + 1) >> 1); }
inline uint8_t SmoothMmx(int a, int b, int c) { return uint8_t((a + 2 * b + c + 2) >> 2); }
inline uint8_t SmoothUp(int a, int b, int c) { return AverageUp(b, AverageUp(a, c)); }

// The luma of a packed row, by kind.
struct LumaRow {
  static uint8_t At(const RowSources& s, uint32_t x) { return s.row[x]; }
};
struct LumaMedian {
  static uint8_t At(const RowSources& s, uint32_t x) { return Median3(s.above[x], s.row[x], s.below[x]); }
};
struct LumaSmoothMmx {
  static uint8_t At(const RowSources& s, uint32_t x) { return SmoothMmx(s.above[x], s.row[x], s.below[x]); }
};
struct LumaSmoothUp {
  static uint8_t At(const RowSources& s, uint32_t x) { return SmoothUp(s.above[x], s.row[x], s.below[x]); }
};
// The chroma of a packed row, by kind.
struct ChromaRow {
  static uint8_t At(const RowSources& s, uint32_t x) { return s.chroma[x]; }
};
struct LumaAverageUp {
  static uint8_t At(const RowSources& s, uint32_t x) { return AverageUp(s.row[x], s.below[x]); }
};
struct ChromaAverageDown {
  static uint8_t At(const RowSources& s, uint32_t x) { return AverageDown(s.chroma[x], s.chromaBelow[x]); }
};
struct ChromaAverageUp {
  static uint8_t At(const RowSources& s, uint32_t x) { return AverageUp(s.chroma[x], s.chromaBelow[x]); }
};
struct ChromaMedian {
  static uint8_t At(const RowSources& s, uint32_t x) {
    return Median3(s.chromaAbove[x], s.chroma[x], s.chromaBelow[x]);
  }
};

// Packs pixels [from, width) of a row: YUY2 (lumaFirst) puts luma byte x
// before chroma byte x, UYVY after it.
template <class Luma, class Chroma, bool lumaFirst = true>
inline void PackPixels(const RowSources& s, uint32_t from, uint32_t width, uint8_t* out) {
  for (uint32_t x = from; x < width; ++x) {
    out[2 * x + (lumaFirst ? 0 : 1)] = Luma::At(s, x);
    out[2 * x + (lumaFirst ? 1 : 0)] = Chroma::At(s, x);
  }
}

// Reduced rows by a factor f: output pixel i takes luma byte f*i, output
// macropixel m the Cb and Cr of source macropixel f*m.
inline uint32_t ReducedPixels(uint32_t f, uint32_t width) { return f == 8 ? width / 32 * 4 : width / f; }
inline void ReducePixels(uint32_t f, const RowSources& s, uint32_t from, uint32_t to, uint8_t* out) {
  for (uint32_t i = from; i < to; ++i) {
    out[2 * i] = s.row[f * i];
    out[2 * i + 1] = s.chroma[f * (i & ~1u) + (i & 1u)];
  }
}

// The YUY2 black macropixel: luma 0, chroma 128.
inline uint8_t BlackByte(uint32_t x) { return x % 2 ? 0x80 : 0x00; }

// ---------------------------------------------------------------------
// Colour conversion: studio-range coefficients of ITU-R BT.601 in units of
// 1/256 (298 for luma, 408 and 208 for V, 100 and 516 for U), with the
// luma term halved and the chroma differences halved before multiplying,
// so that every term fits a signed 16-bit lane.
struct Rgb {
  uint8_t r, g, b;
};
inline int ClampByte(int v) { return std::clamp(v, 0, 255); }
inline Rgb YuvToRgb(int y, int u, int v) {
  const int luma = 149 * std::clamp(y - 16, 0, 219);
  const int cu = (u - 128) >> 1;
  const int cv = (v - 128) >> 1;
  return {uint8_t(ClampByte((luma + 408 * cv) >> 7)), uint8_t(ClampByte((luma - 208 * cv - 100 * cu) >> 7)),
          uint8_t(ClampByte((luma + 516 * cu) >> 7))};
}
inline uint16_t Pack565(Rgb c) { return uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3)); }
inline uint16_t Pack555(Rgb c) { return uint16_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3)); }

// The 8-bit palette index of a pixel with dither value d (0 to 31): luma
// level 1 to 14, U and V levels 0 to 3.
inline uint8_t DitherIndex(int y, int u, int v, int d) {
  const int yq = std::min(std::max(y - 24 + (d >> 1), 0) + 16, 239) >> 4;
  const int uq = std::clamp(u + d - 80, 0, 127) >> 5;
  const int vq = std::clamp(v + d - 80, 0, 127) >> 5;
  return uint8_t(yq * 16 + uq * 4 + vq);
}

}  // namespace disp::ops
