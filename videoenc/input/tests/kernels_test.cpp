// The picture routines over the portable and the SSE2 kernel family, on
// odd sizes: the same pictures (the kernel check proves every kernel equal
// to its portable twin, row by row); and with their rows shared out on
// threads, the same pictures and the same scratch rows left behind.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "input/convert.h"
#include "picture_util.h"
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

// The picture routine of a bit count, smoothed with weight `smoothing`
// through `scratch` or (smoothing < 0) plain.
void ConvertRgb(const InputKernels& k, int bits, int smoothing, int width, int height, const uint8_t* src,
                uint8_t* dst, uint8_t* scratch, const RgbYuvCoefficients& w, const RowRunner& runner = {}) {
  if (smoothing < 0) {
    (bits == 32 ? ConvertRgb32ToYuv420 : ConvertRgb24ToYuv420)(k, width, height, src, dst, w, runner);
  } else {
    (bits == 32 ? ConvertRgb32ToYuv420Smoothed : ConvertRgb24ToYuv420Smoothed)(k, width, height, src, dst, scratch,
                                                                                w, smoothing, runner);
  }
}

// The whole picture routines over both families, on odd sizes, and the
// portable family with bands of rows on three threads. The scratch starts
// with other bytes than the picture: the smoothing reads past the
// converted width of its scratch rows.
TEST(InputKernels, PicturesMatchPortable) {
  const Kernels k = Both();
  const RowRunner threads{venc::input::test::OnThreeThreads, nullptr};
  std::mt19937 rng(11);
  const RgbYuvCoefficients w = MakeRgbYuvCoefficients(0, 137);
  for (auto [width, height] :
       {std::pair{16, 16}, {17, 19}, {45, 33}, {353, 241}, {706, 474}, {720, 576}, {40, 17}}) {
    const size_t picture = PictureBytes(width, height);
    for (int bits : {24, 32}) {
      const size_t stride = bits == 32 ? size_t(width) * 4 : size_t(Rgb24RowBytes(width));
      const auto src = RandomBytes(stride * height, rng);
      for (int smoothing : {-1, 0, 3, 5}) {
        std::vector<uint8_t> a(picture, 0x42), b(picture, 0x42), c(picture, 0x42);
        std::vector<uint8_t> sa = RandomBytes(LumaStride(width) * 2, rng), sb = sa, sc = sa;
        ConvertRgb(k.portable, bits, smoothing, width, height, src.data(), a.data(), sa.data(), w);
        ConvertRgb(k.simd, bits, smoothing, width, height, src.data(), b.data(), sb.data(), w);
        ConvertRgb(k.portable, bits, smoothing, width, height, src.data(), c.data(), sc.data(), w, threads);
        ASSERT_EQ(a, b) << width << "x" << height << " bits " << bits << " k " << smoothing;
        ASSERT_EQ(sa, sb) << width << "x" << height << " bits " << bits << " k " << smoothing;
        ASSERT_EQ(a, c) << width << "x" << height << " bits " << bits << " k " << smoothing << " on threads";
        ASSERT_EQ(sa, sc) << width << "x" << height << " bits " << bits << " k " << smoothing << " on threads";
      }
    }
  }
}

}  // namespace
