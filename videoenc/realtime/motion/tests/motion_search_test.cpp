// The motion pre-pass on crafted pictures: a textured picture shifted by a
// known amount, its borders, the preference for the zero vector, and intra
// for a macroblock that nothing predicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "realtime/motion/motion_search.h"

namespace rtvenc {
namespace {

constexpr int kW = 96, kRows = 4, kH = 16 * kRows;

std::vector<uint8_t> Texture(uint32_t seed) {
  std::vector<uint8_t> p(kW * kH);
  for (uint8_t& v : p) {
    seed = seed * 1103515245u + 12345u;
    v = uint8_t(seed >> 24);
  }
  return p;
}

// current(x, y) = reference(x + dx, y + dy), clamped at the edges.
std::vector<uint8_t> Shifted(const std::vector<uint8_t>& ref, int dx, int dy) {
  std::vector<uint8_t> p(ref.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int sx = std::clamp(x + dx, 0, kW - 1), sy = std::clamp(y + dy, 0, kH - 1);
      p[y * kW + x] = ref[sy * kW + sx];
    }
  return p;
}

TEST(MotionSearch, FindsTheShiftOfEveryInnerMacroblockInHalfSampleUnits) {
  const struct {
    int dx, dy;
  } shifts[] = {{3, 1}, {-5, 2}, {7, -7}, {-15, 15}, {1, 0}, {0, -1}};
  const std::vector<uint8_t> ref = Texture(7);
  for (const auto& s : shifts) {
    const std::vector<uint8_t> cur = Shifted(ref, s.dx, s.dy);
    MotionField f;
    EstimatePictureMotion(cur.data(), ref.data(), kW, kW / 16, kRows, kModeBackward, f);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kW / 16; ++c) {
        const MacroblockVector& v = f.mb[size_t(r * (kW / 16) + c)];
        // Every vector stays inside the picture and within 15 samples.
        EXPECT_GE(16 * c + v.x / 2, 0);
        EXPECT_LE(16 * c + v.x / 2, kW - 16);
        EXPECT_GE(16 * r + v.y / 2, 0);
        EXPECT_LE(16 * r + v.y / 2, kH - 16);
        EXPECT_LE(std::abs(v.x), 30);
        EXPECT_LE(std::abs(v.y), 30);
        EXPECT_EQ(v.x % 2, 0);
        EXPECT_EQ(v.y % 2, 0);
        // Where the displaced macroblock lies inside the picture, it is found.
        const int x = 16 * c + s.dx, y = 16 * r + s.dy;
        if (x >= 0 && x <= kW - 16 && y >= 0 && y <= kH - 16 && x + 16 < kW && y + 16 < kH) {
          EXPECT_EQ(v.mode, kModeBackward) << s.dx << "," << s.dy << " at " << r << "," << c;
          EXPECT_EQ(v.x, 2 * s.dx) << s.dx << "," << s.dy << " at " << r << "," << c;
          EXPECT_EQ(v.y, 2 * s.dy) << s.dx << "," << s.dy << " at " << r << "," << c;
        }
      }
  }
}

TEST(MotionSearch, TiesKeepTheZeroVector) {
  const std::vector<uint8_t> flat(kW * kH, 90);
  MotionField f;
  EstimatePictureMotion(flat.data(), flat.data(), kW, kW / 16, kRows, kModeForward, f);
  for (const MacroblockVector& v : f.mb) {
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.mode, kModeForward);
  }
}

TEST(MotionSearch, AMacroblockNothingPredictsIsIntra) {
  // A flat reference and a current picture with one flat but much brighter
  // macroblock: its own variation is nil, every prediction is far off.
  const std::vector<uint8_t> ref(kW * kH, 20);
  std::vector<uint8_t> cur(kW * kH, 20);
  for (int y = 16; y < 32; ++y)
    for (int x = 32; x < 48; ++x) cur[y * kW + x] = 220;
  MotionField f;
  EstimatePictureMotion(cur.data(), ref.data(), kW, kW / 16, kRows, kModeForward, f);
  EXPECT_EQ(f.mb[size_t(1 * (kW / 16) + 2)].mode, kModeIntra);
  EXPECT_EQ(f.mb[0].mode, kModeForward);
}

}  // namespace
}  // namespace rtvenc
