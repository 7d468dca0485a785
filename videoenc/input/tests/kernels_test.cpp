// The picture routines over the portable and the SSE2 kernel family, on
// odd sizes: the same pictures (the kernel check proves every kernel equal
// to its portable twin, row by row).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "input/convert.h"
#include "win32/system.h"

using namespace venc::input;
using venc::RgbYuvCoefficients;

namespace {

struct Kernels {
  InputKernels portable;
  InputKernels simd;
};

Kernels Both() {
  Kernels k;
  InitInputKernels(&k.portable, 0);
  InitInputKernels(&k.simd, ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE | ORV_CPU_SSE2);
  return k;
}

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// The whole picture routines over both families, on odd sizes.
TEST(InputKernels, PicturesMatchPortable) {
  const Kernels k = Both();
  std::mt19937 rng(11);
  const RgbYuvCoefficients w = MakeRgbYuvCoefficients(0, 137);
  for (auto [width, height] : {std::pair{16, 16}, {17, 19}, {45, 33}, {353, 241}, {720, 576}}) {
    const size_t picture = PictureBytes(width, height);
    for (int bits : {24, 32}) {
      const size_t stride = bits == 32 ? size_t(width) * 4 : size_t(Rgb24RowBytes(width));
      const auto src = RandomBytes(stride * height, rng);
      for (int smoothing : {-1, 0, 3, 5}) {
        std::vector<uint8_t> a(picture, 0x42), b(picture, 0x42);
        std::vector<uint8_t> sa(LumaStride(width) * 2, 9), sb(LumaStride(width) * 2, 9);
        if (smoothing < 0) {
          auto fn = bits == 32 ? ConvertRgb32ToYuv420 : ConvertRgb24ToYuv420;
          fn(k.portable, width, height, src.data(), a.data(), w);
          fn(k.simd, width, height, src.data(), b.data(), w);
        } else {
          auto fn = bits == 32 ? ConvertRgb32ToYuv420Smoothed : ConvertRgb24ToYuv420Smoothed;
          fn(k.portable, width, height, src.data(), a.data(), sa.data(), w, smoothing);
          fn(k.simd, width, height, src.data(), b.data(), sb.data(), w, smoothing);
        }
        ASSERT_EQ(a, b) << width << "x" << height << " bits " << bits << " k " << smoothing;
      }
    }
  }
}

}  // namespace
