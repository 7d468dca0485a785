// The walks of the converters over a frame, shared by the portable members
// and their SSE2 twins: Ops supplies the line operations
//   Ops::Luma<F, S>(line, out, pixels)   luma of `pixels` pixels, smoothed
//   Ops::Chroma<F>(line, out, pairs)     `pairs` Cb,Cr pairs of a picture row
//   Ops::HalveLuma<F>(line, out)         320 luma bytes of a 640-pixel line
//   Ops::HalveChroma<F>(line, out)       160 pairs of a 640-pixel line
// and the walks fill what the frame does not cover.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "realtime/kernels/convert.h"
#include "realtime/kernels/convert_internal.h"

namespace rtvenc::convert {

// Where format F keeps a pixel's luma and a picture pair's chroma.
template <PackedFormat F>
struct Layout {
  // Bytes of a frame line of w pixels.
  static size_t LineBytes(uint32_t w) { return F == kFormatY41p ? size_t(w) * 3 / 2 : size_t(w) * 2; }
  // Pixels and picture pairs a line of w pixels yields whole.
  static uint32_t Pixels(uint32_t w) { return F == kFormatY41p ? w / 8 * 8 : w; }
  static uint32_t Pairs(uint32_t w) { return F == kFormatY41p ? w / 8 * 4 : w / 2; }
  static uint8_t Luma(const uint8_t* line, uint32_t x) {
    if constexpr (F == kFormatYuy2) return line[2 * x];
    else if constexpr (F == kFormatUyvy) return line[2 * x + 1];
    else {
      static constexpr uint8_t kOffset[8] = {1, 3, 5, 7, 8, 9, 10, 11};
      return line[x / 8 * 12 + kOffset[x % 8]];
    }
  }
  // Byte of Cb in the line for picture pair p (pixels 2p, 2p + 1); Cr
  // follows two bytes on.
  static size_t ChromaAt(uint32_t p) {
    if constexpr (F == kFormatYuy2) return 4 * size_t(p) + 1;
    else if constexpr (F == kFormatUyvy) return 4 * size_t(p);
    else return size_t(p) / 4 * 12 + (p / 2 % 2) * 4;  // each sample covers two pairs
  }
};

// Repeats the last of `have` bytes (luma) or byte pairs (chroma) up to
// `total`.
inline void RepeatLast(uint8_t* row, uint32_t have, uint32_t total) {
  if (have == 0) return;
  std::memset(row + have, row[have - 1], total - have);
}
inline void RepeatLastPair(uint8_t* row, uint32_t havePairs, uint32_t totalPairs) {
  if (havePairs == 0) return;
  for (uint32_t p = havePairs; p < totalPairs; ++p) std::memcpy(row + 2 * p, row + 2 * (havePairs - 1), 2);
}
inline void RepeatRows(uint8_t* plane, uint32_t stride, uint32_t have, uint32_t total) {
  for (uint32_t r = have; r < total && have > 0; ++r) std::memcpy(plane + size_t(r) * stride, plane + size_t(have - 1) * stride, stride);
}

template <class Ops, PackedFormat F, LumaSmoothing S>
struct Walks {
  using L = Layout<F>;

  static void Line(const uint8_t* line, uint8_t* luma, uint8_t* chroma, uint32_t w, uint32_t w16) {
    const uint32_t pixels = std::min(L::Pixels(w), w16);
    Ops::template Luma<F, S>(line, luma, pixels);
    RepeatLast(luma, pixels, w16);
    if (!chroma) return;
    const uint32_t pairs = std::min(L::Pairs(w), w16 / 2);
    Ops::template Chroma<F>(line, chroma, pairs);
    RepeatLastPair(chroma, pairs, w16 / 2);
  }

  // Picture line j from frame line j; chroma row k from frame line 2k.
  static void SameSize(const uint8_t* src, uint8_t* dst, const PictureGeometry& g) {
    const uint32_t w16 = g.mbAcross * 16, h32 = g.chromaRows * 2;
    const uint32_t h = std::min(g.frameHeight, h32);
    const size_t lineBytes = L::LineBytes(g.frameWidth);
    uint8_t* chroma = dst + g.lumaSize;
    for (uint32_t j = 0; j < h; ++j)
      Line(src + j * lineBytes, dst + size_t(j) * w16, j % 2 ? nullptr : chroma + size_t(j / 2) * w16,
           g.frameWidth, w16);
    RepeatRows(dst, w16, h, h32);
    RepeatRows(chroma, w16, (h + 1) / 2, g.chromaRows);
  }

  // Picture lines 2j and 2j + 1 from frame line j; chroma rows 2m and
  // 2m + 1 from frame line 2m.
  static void LineDouble(const uint8_t* src, uint8_t* dst, const PictureGeometry& g) {
    const uint32_t w16 = g.mbAcross * 16, h32 = g.chromaRows * 2;
    const uint32_t h = std::min(g.frameHeight, h32 / 2);
    const size_t lineBytes = L::LineBytes(g.frameWidth);
    uint8_t* chroma = dst + g.lumaSize;
    uint32_t rows = 0;
    for (uint32_t j = 0; j < h; ++j) {
      uint8_t* luma = dst + size_t(2 * j) * w16;
      uint8_t* row = j % 2 ? nullptr : chroma + size_t(j) * w16;
      Line(src + j * lineBytes, luma, row, g.frameWidth, w16);
      std::memcpy(luma + w16, luma, w16);
      if (row) {
        rows = j + 1;
        if (j + 1 < g.chromaRows) std::memcpy(row + w16, row, w16), rows = j + 2;
      }
    }
    RepeatRows(dst, w16, 2 * h, h32);
    RepeatRows(chroma, w16, rows, g.chromaRows);
  }

  // 640x480 to 320x480: picture line j from frame line j, chroma row k
  // from frame line 2k.
  static void Halve(const uint8_t* src, uint8_t* dst, const PictureGeometry&) {
    const size_t lineBytes = L::LineBytes(640);
    uint8_t* chroma = dst + kHalvedWidth * kHalvedHeight;
    for (uint32_t j = 0; j < kHalvedHeight; ++j) {
      const uint8_t* line = src + j * lineBytes;
      Ops::template HalveLuma<F>(line, dst + j * kHalvedWidth);
      if (j % 2 == 0) Ops::template HalveChroma<F>(line, chroma + j / 2 * kHalvedWidth);
    }
  }
};

// The line operations pixel by pixel.
struct PortableOps {
  template <PackedFormat F, LumaSmoothing S>
  static void Luma(const uint8_t* line, uint8_t* out, uint32_t pixels) {
    for (uint32_t x = 0; x < pixels; ++x) {
      const uint8_t l = Layout<F>::Luma(line, x > 0 ? x - 1 : 0);
      const uint8_t r = Layout<F>::Luma(line, x + 1 < pixels ? x + 1 : x);
      out[x] = SmoothPixel(S, l, Layout<F>::Luma(line, x), r);
    }
  }
  template <PackedFormat F>
  static void Chroma(const uint8_t* line, uint8_t* out, uint32_t pairs) {
    for (uint32_t p = 0; p < pairs; ++p) {
      out[2 * p] = line[Layout<F>::ChromaAt(p)];
      out[2 * p + 1] = line[Layout<F>::ChromaAt(p) + 2];
    }
  }
  template <PackedFormat F>
  static void HalveLuma(const uint8_t* line, uint8_t* out) {
    for (uint32_t x = 0; x < kHalvedWidth; ++x) out[x] = Layout<F>::Luma(line, 2 * x);
  }
  template <PackedFormat F>
  static void HalveChroma(const uint8_t* line, uint8_t* out) {
    for (uint32_t p = 0; p < kHalvedWidth / 2; ++p) {
      out[2 * p] = line[Layout<F>::ChromaAt(2 * p)];
      out[2 * p + 1] = line[Layout<F>::ChromaAt(2 * p) + 2];
    }
  }
};


// Fills every member from Walks<Ops, F, S> (function templates, no
// lambdas: see the fillers of kernels_internal.h).
template <class Ops, PackedFormat F, LumaSmoothing S>
void FillConvertSmoothing(ConvertKernels* k) {
  k->member[F][kWalkSameSize][S] = Walks<Ops, F, S>::SameSize;
  if (F != kFormatY41p) k->member[F][kWalkLineDouble][S] = Walks<Ops, F, S>::LineDouble;
}
template <class Ops, PackedFormat F>
void FillConvertFormat(ConvertKernels* k) {
  FillConvertSmoothing<Ops, F, kSmoothNone>(k);
  FillConvertSmoothing<Ops, F, kSmoothFilter4>(k);
  FillConvertSmoothing<Ops, F, kSmoothFilter6>(k);
  k->member[F][kWalkHalve][kSmoothNone] = Walks<Ops, F, kSmoothNone>::Halve;
}
template <class Ops>
void FillConvertKernels(ConvertKernels* k) {
  FillConvertFormat<Ops, kFormatYuy2>(k);
  FillConvertFormat<Ops, kFormatUyvy>(k);
  FillConvertFormat<Ops, kFormatY41p>(k);
}

}  // namespace rtvenc::convert
