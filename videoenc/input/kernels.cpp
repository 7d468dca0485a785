// Portable pixel kernels of the input conversion and the choice of the
// kernel family.
#include <cstring>

#include "common/copy_aside.h"
#include "input/convert_internal.h"
#include "input/prefilter.h"

namespace venc::input {

// Turns rows of blue, green, red pixels into luma and half-width chroma, smooths sample rows, and
// fills one table of function pointers by processor features. Callers fetch that table and call
// through it, while the SIMD kernels come back here for short rows and leftover pixels, so both
// must agree bit for bit. Chroma is taken from the even pixels alone, without averaging, and a
// null cb skips both chroma planes.
void RgbRowPortable(const uint8_t* src, int bytesPerPixel, int width, const RgbYuvCoefficients& w,
                    uint8_t* y, uint8_t* cb, uint8_t* cr) {
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = src + x * bytesPerPixel;
    y[x] = LumaOf(p[0], p[1], p[2], w);
  }
  if (!cb) return;
  for (int x = 0; x < width; x += 2) {
    const uint8_t* p = src + x * bytesPerPixel;
    cb[x / 2] = CbOf(p[0], p[1], p[2], w);
    cr[x / 2] = CrOf(p[0], p[1], p[2], w);
  }
}

void Rgb24RowPortable(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y,
                      uint8_t* cb, uint8_t* cr) {
  RgbRowPortable(src, 3, width, w, y, cb, cr);
}

void Rgb32RowPortable(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y,
                      uint8_t* cb, uint8_t* cr) {
  RgbRowPortable(src, 4, width, w, y, cb, cr);
}

// The four samples at each end take their one neighbour with weight k and
// themselves with 32 - k; the others both neighbours with k and themselves
// with 32 - 2k.
uint8_t* SmoothRowPortable(int n, const uint8_t* s, uint8_t* d, int k) {
  // The weights sum to 32, so a flat row stays unchanged. With k = 4, a sample of 100 between 132
  // and 100 gives (24 * 100 + 4 * 232) >> 5 = 104.
  const unsigned edge = unsigned(32 - k), centre = unsigned(32 - 2 * k), side = unsigned(k);
  for (int i = 0; i < 4; ++i) d[i] = uint8_t((edge * s[i] + side * s[i + 1]) >> 5);
  // Reads s[i - 1] after d[i - 1] is written, so s and d must not be the same row.
  for (int i = 4; i < n - 4; ++i) d[i] = uint8_t((centre * s[i] + side * (s[i - 1] + s[i + 1])) >> 5);
  for (int i = n - 4; i < n; ++i) d[i] = uint8_t((edge * s[i] + side * s[i - 1]) >> 5);
  return d + n;
}

void Rgb555RowPortable(const uint8_t* src, int width, uint8_t* dst) {
  for (int x = 0; x < width; ++x) {
    const unsigned v = unsigned(src[2 * x]) | unsigned(src[2 * x + 1]) << 8;
    // Five bits become the top of a byte with the low three zero: 31 gives 248, not 255.
    dst[3 * x] = uint8_t((v & 31) << 3);
    dst[3 * x + 1] = uint8_t(((v >> 5) & 31) << 3);
    dst[3 * x + 2] = uint8_t(((v >> 10) & 31) << 3);
  }
}

void InitInputKernels(InputKernels* k, uint32_t cpuFeatures) {
  k->rgb24Row = Rgb24RowPortable;
  k->rgb32Row = Rgb32RowPortable;
  k->smoothRow = SmoothRowPortable;
  k->rgb555Row = Rgb555RowPortable;
  k->copyAside = orv::CopyAsidePortable;
  k->temporalLuma = TemporalLumaRow;
  k->temporalChroma = TemporalChromaRow;
  k->smoothRowWeighted = SmoothRowWeighted;
  if (cpuFeatures & ORV_CPU_SSE2) {
    k->rgb24Row = Rgb24RowSse2;
    k->rgb32Row = Rgb32RowSse2;
    k->smoothRow = SmoothRowSse2;
    k->rgb555Row = Rgb555RowSse2;
    k->copyAside = orv::CopyAsideSse2;
    k->temporalLuma = TemporalLumaRowSse2;
    k->temporalChroma = TemporalChromaRowSse2;
    k->smoothRowWeighted = SmoothRowWeightedSse2;
  }
  // Both bits are required because the entries not replaced here keep their SSE2 kernels.
  if ((cpuFeatures & (ORV_CPU_SSE2 | ORV_CPU_AVX2)) == (ORV_CPU_SSE2 | ORV_CPU_AVX2)) {
    k->smoothRow = SmoothRowAvx2;
    k->rgb24Row = Rgb24RowAvx2;
    k->temporalLuma = TemporalLumaRowAvx2;
    k->temporalChroma = TemporalChromaRowAvx2;
  }
}

const InputKernels& ActiveInputKernels() {
  // Built once, on the first call, even when several threads arrive together; the reference stays
  // valid afterwards.
  static const InputKernels kernels = [] {
    InputKernels k;
    InitInputKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

}  // namespace venc::input
