// Every conversion at every size Init accepts, into source planes and
// destinations of exactly their size between inaccessible pages: a
// conversion that reads or writes one byte outside them stops the test
// (and the sanitizer build checks the same under AddressSanitizer).
#include <gtest/gtest.h>

#include <vector>

#include "display/convert/convert.h"
#include "display/tests/guarded.h"
#include "win32/system.h"

using namespace disp;
using disptest::Guarded;

namespace {

struct Size {
  uint32_t w, h;
};

// Widths 16 to 1920 at small heights, heights 1 to 1088 at the narrowest
// width, and the heights around 480 and 1080 at full widths.
std::vector<Size> Sizes() {
  std::vector<Size> s;
  for (uint32_t w = 16; w <= 1920; w += 16)
    for (uint32_t h : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 17u}) s.push_back({w, h});
  for (uint32_t h = 1; h <= 1088; ++h) s.push_back({16, h});
  for (uint32_t h = 476; h <= 484; ++h) s.push_back({720, h});
  for (uint32_t h = 1078; h <= 1088; ++h) s.push_back({1920, h});
  return s;
}

// Source planes of exactly w x h luma and w x h/2 chroma bytes, each
// against an inaccessible page after its end, then before its start.
template <class Convert>
void WithGuardedPlanes(Size s, Convert convert) {
  for (Guarded::Side side : {Guarded::kAfter, Guarded::kBefore}) {
    Guarded luma(size_t(s.w) * s.h, side, 60), chroma(size_t(s.w) * (s.h / 2), side, 128);
    DvPlanes planes{luma.data(), chroma.data()};
    convert(planes, side);
  }
}

TEST(DisplaySweep, Yuy2ConversionsStayInsideTheirPlanes) {
  for (CpuClass c : {kCpuMmx, kCpuIntegerSse}) {
    for (uint32_t features : {0u, uint32_t(ORV_CPU_SSE2)}) {
      Yuy2Conversions k;
      InitYuy2Conversions(&k, c, features);
      for (const Size& s : Sizes()) {
        WithGuardedPlanes(s, [&](DvPlanes planes, Guarded::Side side) {
          Guarded dst(size_t(2) * s.w * s.h, side, 0);
          for (ConvertFn f : {k.frame, k.medianField, k.smoothField, k.halfHeightFrame, k.halfHeightField,
                              k.blackSkip, k.letterbox, k.reduceHalf, k.reduceQuarter, k.reduceEighth})
            f(&planes, s.w, s.h, dst.data(), int32_t(2 * s.w));
        });
      }
    }
  }
}

TEST(DisplaySweep, RgbOutputsStayInsideTheirPlanes) {
  const std::pair<int32_t, uint32_t> types[] = {{RGB_OUTPUT_32, 4}, {RGB_OUTPUT_24, 3}, {RGB_OUTPUT_565, 2},
                                                {RGB_OUTPUT_555, 2}, {RGB_OUTPUT_8_DITHERED, 1}};
  // The row drivers are the same for both instruction sets, and each row
  // kernel writes exactly its row (the kernel tests check its pad).
  {
    RgbRowKernels k;
    InitRgbRowKernels(&k, ORV_CPU_SSE2);
    for (const Size& s : Sizes()) {
      WithGuardedPlanes(s, [&](DvPlanes planes, Guarded::Side side) {
        for (auto [type, bytes] : types) {
          const int32_t pitch = int32_t(s.w * bytes);
          Guarded dst(size_t(pitch) * s.h, side, 0);
          // Width w - 15 draws rows of w pixels too.
          for (int32_t width : {int32_t(s.w) - 15, int32_t(s.w)})
            for (int32_t flip : {0, 1}) DrawRgb(k, planes, dst.data(), width, int32_t(s.h), pitch, flip, type);
        }
      });
    }
  }
}

}  // namespace
