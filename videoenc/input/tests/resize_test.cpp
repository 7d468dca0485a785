// Picture resizing: the runs of each axis, the interpolation and the lane
// reduction, the worked size pairs and the stride of output rows.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "input/convert.h"
#include "input/resize.h"

using namespace venc::input;

namespace {

// A 4:2:0 picture of w x h in its layout, with helpers per plane.
struct Pic {
  int w, h;
  std::vector<uint8_t> bytes;
  Pic(int width, int height, uint8_t fill = 0)
      : w(width), h(height), bytes(PictureBytes(width, height) + 64, fill) {}
  int stride(int plane) const { return plane ? LumaStride(w) / 2 : LumaStride(w); }
  size_t offset(int plane) const {
    const size_t luma = size_t(LumaStride(w)) * PaddedRows(h);
    return plane == 0 ? 0 : plane == 1 ? luma : luma + luma / 4;
  }
  int pw(int plane) const { return plane ? w / 2 : w; }
  int ph(int plane) const { return plane ? h / 2 : h; }
  uint8_t& at(int plane, int x, int y) {
    return bytes[offset(plane) + size_t(y) * stride(plane) + x];
  }
  void fill(const std::function<uint8_t(int plane, int x, int y)>& f) {
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < ph(p); ++y)
        for (int x = 0; x < pw(p); ++x) at(p, x, y) = f(p, x, y);
  }
  uint8_t* data() { return bytes.data(); }
};

uint8_t Noise(int p, int x, int y) { return uint8_t((x * 37 + y * 101 + p * 53 + x * y) % 251); }

std::vector<int> Enlarging(int S, int D) {
  std::vector<int> runs(S);
  EnlargingRuns(S, D, S, D, runs.data());
  return runs;
}
std::vector<int> Reducing(int S, int D, std::vector<int>* starts = nullptr) {
  std::vector<int> runs(D), st(D);
  ReducingRuns(S, D, S, D, runs.data(), st.data());
  if (starts) *starts = st;
  return runs;
}

TEST(ResizeRuns, WorkedAxes) {
  // 720 to 352: runs of 2, every 22nd a 3, 3 for the last output sample.
  auto r = Reducing(720, 352);
  for (int i = 0; i + 1 < 352; ++i) EXPECT_EQ(r[i], i % 22 == 21 ? 3 : 2) << i;
  EXPECT_EQ(r[351], 3);
  // 576 to 480: 1, 1, 1, 1, 2 repeating.
  r = Reducing(576, 480);
  for (int i = 0; i < 480; ++i) EXPECT_EQ(r[i], i % 5 == 4 ? 2 : 1) << i;
  // 320 to 352: ten runs of 1, then a run of 2 that starts the next ten
  // (one sample more for every ten); the last sample takes the rest, 2.
  r = Enlarging(320, 352);
  for (int i = 0; i < 319; ++i) EXPECT_EQ(r[i], i > 0 && i % 10 == 0 ? 2 : 1) << i;
  EXPECT_EQ(r[319], 2);
  // 240 to 480: runs of 2.
  r = Enlarging(240, 480);
  for (int i = 0; i < 240; ++i) EXPECT_EQ(r[i], 2) << i;
}

TEST(ResizeRuns, EveryPairStaysInsideTheAxis) {
  // Size pairs near a factor of 2 use up the axis before the last sample.
  const int pairs[][2] = {{304, 156}, {586, 304}, {720, 352}, {33, 16}, {17, 16},
                          {575, 16},  {720, 8},   {100, 99},  {99, 50}, {31, 15}};
  for (auto [S, D] : pairs) {
    std::vector<int> starts;
    auto runs = Reducing(S, D, &starts);
    for (int o = 0; o < D; ++o) {
      EXPECT_GE(runs[o], 1) << S << "->" << D << " at " << o;
      EXPECT_GE(starts[o], 0);
      EXPECT_LE(starts[o] + runs[o], S) << S << "->" << D << " at " << o;
    }
    auto up = Enlarging(D, S);
    int sum = 0;
    for (int n : up) {
      EXPECT_GE(n, 0);
      sum += n;
    }
    EXPECT_EQ(sum, S) << D << "->" << S;
  }
}

TEST(ResizeKernels, LaneReductionAndWeights) {
  struct Case {
    std::vector<uint16_t> a;
    int n, want;
  };
  const Case cases[] = {
      {{10, 20, 30, 40, 50, 60, 70, 80}, 1, 10},
      {{10, 21, 30, 40, 50, 60, 70, 80}, 2, 15},
      // (((a0 + a1) >> 1) + ((a1 + a2) >> 1)) >> 1
      {{10, 21, 33, 40, 50, 60, 70, 80}, 3, (((10 + 21) >> 1) + ((21 + 33) >> 1)) >> 1},
      {{0, 255, 0, 255, 9, 9, 9, 9}, 4, 127},
      // A run of 5 averages a0..a3 with a4..a7 first.
      {{0, 0, 0, 0, 200, 200, 200, 200}, 5, 100},
      // Flat areas keep their level for every run length.
      {{100, 100, 100, 100, 100, 100, 100, 100}, 5, 100},
      {{100, 100, 100, 100, 100, 100, 100, 100}, 6, 100},
      {{100, 100, 100, 100, 100, 100, 100, 100}, 7, 100},
      {{100, 100, 100, 100, 100, 100, 100, 100}, 8, 100},
      {std::vector<uint16_t>(45, 100), 45, 100},
      {{6, 6, 6, 6, 6, 6, 0, 0}, 6, 6},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 8, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(ReduceRun(c.a.data(), c.n), c.want) << "run " << c.n;

  const int weights[] = {64, 32, 21, 16, 13, 11, 9, 8, 7, 6, 6, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 3};
  for (int n = 1; n <= 22; ++n) EXPECT_EQ(InterpolationWeight(n), weights[n - 1]) << n;
}

TEST(ResizePicture, Widen320To352) {
  Pic src(320, 240), dst(352, 240, 0xEE);
  src.fill(Noise);
  ResizePicture(src.data(), dst.data(), 320, 240, 352, 240);
  for (int p = 0; p < 3; ++p) {
    const int groups = src.pw(p) / 10;
    for (int y = 0; y < src.ph(p); ++y) {
      for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < 10; ++i)
          ASSERT_EQ(dst.at(p, 11 * g + i, y), src.at(p, 10 * g + i, y)) << p << " " << y;
        const int right = g + 1 < groups ? src.at(p, 10 * g + 10, y) : src.at(p, 10 * g + 7, y);
        ASSERT_EQ(dst.at(p, 11 * g + 10, y), (src.at(p, 10 * g + 9, y) + right) >> 1);
      }
    }
  }
  // Luma 351 from 319 and 317; chroma 175 from 159 and 157; no row added.
  EXPECT_EQ(dst.at(0, 351, 5), (src.at(0, 319, 5) + src.at(0, 317, 5)) >> 1);
  EXPECT_EQ(dst.at(1, 175, 7), (src.at(1, 159, 7) + src.at(1, 157, 7)) >> 1);
  EXPECT_EQ(dst.at(0, 10, 239), (src.at(0, 9, 239) + src.at(0, 10, 239)) >> 1);
  EXPECT_EQ(dst.at(0, 11, 239), src.at(0, 10, 239));
  EXPECT_EQ(dst.bytes[PictureBytes(352, 240)], 0xEE);
}

// Vertical cases with equal widths: the expected output row from source rows.
TEST(ResizePicture, VerticalWorkedExamples) {
  // 480 rows to 240: row j is (row 2j + row 2j + 1) >> 1.
  {
    Pic src(64, 480), dst(64, 240);
    src.fill(Noise);
    ResizePicture(src.data(), dst.data(), 64, 480, 64, 240);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < dst.ph(p); ++y)
        for (int x = 0; x < dst.pw(p); ++x)
          ASSERT_EQ(dst.at(p, x, y), (src.at(p, x, 2 * y) + src.at(p, x, 2 * y + 1)) >> 1);
  }
  // 576 rows to 480: rows 0-3 copied, row 4 averages 4 and 5, every 5 rows.
  {
    Pic src(32, 576), dst(32, 480);
    src.fill(Noise);
    ResizePicture(src.data(), dst.data(), 32, 576, 32, 480);
    for (int y = 0; y < 480; ++y) {
      const int base = (y / 5) * 6 + y % 5;
      for (int x = 0; x < 32; ++x) {
        const int want =
            y % 5 == 4 ? (src.at(0, x, base) + src.at(0, x, base + 1)) >> 1 : src.at(0, x, base);
        ASSERT_EQ(dst.at(0, x, y), want) << y;
      }
    }
  }
  // 240 rows to 480: even rows copied, odd rows halfway, the last mirrored.
  {
    Pic src(16, 240), dst(16, 480);
    src.fill([](int p, int x, int y) { return uint8_t(p ? 50 : (y % 3 == 0 ? 100 : y % 3 == 1 ? 103 : 100 + (x & 1))); });
    ResizePicture(src.data(), dst.data(), 16, 240, 16, 480);
    for (int y = 0; y < 239; ++y)
      for (int x = 0; x < 16; ++x) {
        const int a = src.at(0, x, y), b = src.at(0, x, y + 1);
        ASSERT_EQ(dst.at(0, x, 2 * y), a);
        ASSERT_EQ(dst.at(0, x, 2 * y + 1), a + (((b - a) * 32) >> 6));
      }
    // 100 and 103 give 101, 103 and 100 give 101 (src rows 0, 1, 2).
    EXPECT_EQ(dst.at(0, 0, 1), 101);
    EXPECT_EQ(dst.at(0, 0, 3), 101);
    EXPECT_EQ(dst.at(0, 0, 478), src.at(0, 0, 239));
    for (int x = 0; x < 16; ++x) EXPECT_EQ(dst.at(0, x, 479), dst.at(0, x, 477));
  }
}

TEST(ResizePicture, HorizontalWorkedExamples) {
  // A row doubled whose last four samples are 100, 103, 100, 110.
  {
    Pic src(16, 16), dst(32, 16);
    src.fill([](int, int x, int) { return uint8_t(x < 12 ? 50 : (const int[]){100, 103, 100, 110}[x - 12]); });
    ResizePicture(src.data(), dst.data(), 16, 16, 32, 16);
    const int want[] = {100, 101, 103, 101, 100, 105, 110, 106};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst.at(0, 24 + i, 3), want[i]) << i;
  }
  // 720 samples to 352: samples 0, 10, 20, 30, 40, 50 give 5, 25, 45; every
  // 22nd output sample averages three.
  {
    Pic src(720, 16), dst(352, 16);
    src.fill([](int, int x, int) { return uint8_t(x < 6 ? 10 * x : (x * 7) % 256); });
    ResizePicture(src.data(), dst.data(), 720, 16, 352, 16);
    EXPECT_EQ(dst.at(0, 0, 0), 5);
    EXPECT_EQ(dst.at(0, 1, 0), 25);
    EXPECT_EQ(dst.at(0, 2, 0), 45);
    const int a0 = src.at(0, 42, 0), a1 = src.at(0, 43, 0), a2 = src.at(0, 44, 0);
    EXPECT_EQ(dst.at(0, 21, 0), (((a0 + a1) >> 1) + ((a1 + a2) >> 1)) >> 1);
  }
}

// Reductions of about 6 times or more keep flat areas at their level.
TEST(ResizePicture, LargeReductionsKeepFlatLevel) {
  const int sizes[][4] = {{720, 576, 120, 96}, {720, 576, 100, 72}, {720, 576, 90, 576},
                          {720, 576, 720, 16}, {704, 480, 16, 16}};
  for (auto [w, h, W, H] : sizes) {
    Pic src(w, h, 0), dst(W, H, 0);
    src.fill([](int p, int, int) { return uint8_t(p ? 128 : 100); });
    ResizePicture(src.data(), dst.data(), w, h, W, H);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < dst.ph(p); ++y)
        for (int x = 0; x < dst.pw(p); ++x)
          ASSERT_EQ(dst.at(p, x, y), p ? 128 : 100) << w << "x" << h << "->" << W << "x" << H;
  }
}

// Output widths that are not multiples of 16 keep the frame store's rows:
// the picture does not shear, and padding and other planes stay untouched.
TEST(ResizePicture, RowsUseTheFrameStoreStride) {
  const int sizes[][4] = {{320, 240, 200, 240}, {176, 144, 200, 144}, {320, 240, 200, 150},
                          {64, 64, 100, 120},   {100, 64, 64, 80},    {64, 100, 90, 50},
                          {720, 480, 360, 576}};
  for (auto [w, h, W, H] : sizes) {
    Pic src(w, h), dst(W, H, 0xEE);
    // A vertical edge: columns left of the middle dark, right bright.
    src.fill([w](int p, int x, int) { return uint8_t(x < (p ? w / 4 : w / 2) ? 20 : 220); });
    ResizePicture(src.data(), dst.data(), w, h, W, H);
    for (int p = 0; p < 3; ++p) {
      const int edge = p ? W / 4 : W / 2;
      for (int y = 0; y < dst.ph(p); ++y) {
        ASSERT_EQ(dst.at(p, 0, y), 20) << w << "->" << W << " plane " << p << " row " << y;
        ASSERT_EQ(dst.at(p, dst.pw(p) - 1, y), 220) << w << "->" << W << " plane " << p;
        for (int x = 0; x < dst.pw(p); ++x) {
          if (x < edge - 2) {
            ASSERT_EQ(dst.at(p, x, y), 20);
          } else if (x > edge + 2) {
            ASSERT_EQ(dst.at(p, x, y), 220);
          }
        }
        for (int x = dst.pw(p); x < dst.stride(p); ++x) ASSERT_EQ(dst.at(p, x, y), 0xEE);
      }
    }
  }
}

TEST(ResizePicture, EqualSizesAndTooLargeEnlargementsWriteNothing) {
  EXPECT_TRUE(ResizeSupported(16, 16, 352, 352));
  EXPECT_FALSE(ResizeSupported(16, 16, 353, 16));
  EXPECT_FALSE(ResizeSupported(16, 16, 16, 353));
  EXPECT_FALSE(ResizeSupported(0, 16, 16, 16));
  const int sizes[][4] = {{64, 48, 64, 48}, {16, 16, 720, 16}, {32, 16, 32, 480}};
  for (auto [w, h, W, H] : sizes) {
    Pic src(w, h, 1), dst(W, H, 0xEE);
    ResizePicture(src.data(), dst.data(), w, h, W, H);
    for (uint8_t b : dst.bytes) ASSERT_EQ(b, 0xEE);
  }
  Pic src(16, 16, 7), dst(352, 352, 0);
  ResizePicture(src.data(), dst.data(), 16, 16, 352, 352);  // exactly 22 times
  EXPECT_EQ(dst.at(0, 351, 351), 7);
}

// The mixed cases reduce one axis in place, then enlarge the other: the
// same as reducing into a separate picture first.
TEST(ResizePicture, MixedCasesMatchTwoSeparateSteps) {
  const int sizes[][4] = {{720, 480, 352, 576}, {352, 576, 720, 480}, {200, 100, 240, 60}};
  for (auto [w, h, W, H] : sizes) {
    Pic src(w, h), dst(W, H);
    src.fill(Noise);
    Pic copy = src;
    ResizePicture(src.data(), dst.data(), w, h, W, H);
    Pic mid(W < w ? W : w, H < h ? H : h), want(W, H);
    if (W < w) {
      ScaleHorizontalDown(copy.data(), mid.data(), w, h, W);
      ScaleVerticalUp(mid.data(), want.data(), W, h, H);
    } else {
      ScaleVerticalDown(copy.data(), mid.data(), w, h, H);
      ScaleHorizontalUp(mid.data(), want.data(), w, H, W);
    }
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < dst.ph(p); ++y)
        for (int x = 0; x < dst.pw(p); ++x)
          ASSERT_EQ(dst.at(p, x, y), want.at(p, x, y)) << w << "x" << h << " " << p;
  }
}

// Both axes enlarged: the same as enlarging the rows, then the columns.
TEST(ResizePicture, BothAxesMatchTheSeparablePasses) {
  const int sizes[][4] = {{176, 144, 352, 288}, {320, 240, 720, 576}, {100, 64, 160, 64 * 7}};
  for (auto [w, h, W, H] : sizes) {
    Pic src(w, h), dst(W, H), mid(W, h), want(W, H);
    src.fill(Noise);
    ResizePicture(src.data(), dst.data(), w, h, W, H);
    ScaleHorizontalUp(src.data(), mid.data(), w, h, W);
    ScaleVerticalUp(mid.data(), want.data(), W, h, H);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < dst.ph(p); ++y)
        for (int x = 0; x < dst.pw(p); ++x)
          ASSERT_EQ(dst.at(p, x, y), want.at(p, x, y)) << w << "x" << h << " " << p;
  }
}

}  // namespace
