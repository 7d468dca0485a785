// The SSE2 RGB rows against the portable ones on every (Y, U, V) triple
// (the kernel-check harness covers the rest of their inputs).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/convert/convert.h"
#include "win32/system.h"

using namespace disp;

namespace {

struct RgbSlot {
  const char* name;
  RgbRowFn RgbRowKernels::*slot;
  size_t bytesPerPixel;
};
const RgbSlot kRgbSlots[] = {{"rgb32", &RgbRowKernels::rgb32, 4},
                             {"rgb24", &RgbRowKernels::rgb24, 3},
                             {"rgb565", &RgbRowKernels::rgb565, 2},
                             {"rgb555", &RgbRowKernels::rgb555, 2},
                             {"dither8", &RgbRowKernels::dither8, 1}};

// Each row holds all 256 luma values under one chroma pair, so the rows for
// every (U, V) cover all 2^24 triples (the dithered output at every row of
// its matrix).
TEST(DisplayRgbRows, Sse2RowsEqualThePortableRowsOnEveryYuvTriple) {
  RgbRowKernels portable, sse2;
  InitRgbRowKernels(&portable, 0);
  InitRgbRowKernels(&sse2, ORV_CPU_SSE2);
  uint8_t luma[256], chroma[256];
  for (int y = 0; y < 256; ++y) luma[y] = uint8_t(y);
  std::vector<uint8_t> want(256 * 4), got(256 * 4);
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      for (int m = 0; m < 128; ++m) chroma[2 * m] = uint8_t(u), chroma[2 * m + 1] = uint8_t(v);
      for (const RgbSlot& slot : kRgbSlots) {
        for (uint32_t ditherRow = 0; ditherRow < 8; ditherRow += slot.bytesPerPixel == 1 ? 1 : 8) {
          (portable.*slot.slot)(luma, chroma, 256, want.data(), ditherRow);
          (sse2.*slot.slot)(luma, chroma, 256, got.data(), ditherRow);
          ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 256 * slot.bytesPerPixel))
              << slot.name << " U " << u << " V " << v;
        }
      }
    }
  }
}

}  // namespace
