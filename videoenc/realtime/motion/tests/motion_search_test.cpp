// The motion pre-pass on crafted pictures: shifts the pattern reaches at
// once and shifts only the predictor from the row above reaches, the order
// in which equal candidates are kept, the clamp to the block's own
// variation, the picture's borders and the 15-sample limit, and the
// kernel option's kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "realtime/motion/motion_search.h"

namespace rtvenc {
namespace {

constexpr int kW = 160, kRows = 6, kH = 16 * kRows, kColumns = kW / 16;

std::vector<uint8_t> Noise(uint32_t seed, int width = kW) {
  std::vector<uint8_t> p(size_t(width) * kH);
  for (uint8_t& v : p) {
    seed = seed * 1103515245u + 12345u;
    v = uint8_t(seed >> 24);
  }
  return p;
}

// A smooth picture whose cost falls steadily toward the true shift.
std::vector<uint8_t> Smooth(int width = kW) {
  std::vector<uint8_t> p(size_t(width) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < width; ++x)
      p[size_t(y) * width + x] = uint8_t(128 + 60 * std::sin(x / 9.0) + 50 * std::cos(y / 7.0) + (x * y) % 3);
  return p;
}

// current(x, y) = reference(x + dx, y + dy), clamped at the edges.
std::vector<uint8_t> Shifted(const std::vector<uint8_t>& ref, int dx, int dy, int width = kW) {
  std::vector<uint8_t> p(ref.size());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = std::clamp(x + dx, 0, width - 1), sy = std::clamp(y + dy, 0, kH - 1);
      p[size_t(y) * width + x] = ref[size_t(sy) * width + sx];
    }
  return p;
}

MotionField Estimate(const std::vector<uint8_t>& cur, const std::vector<uint8_t>& ref, SearchKind kind,
                     int width = kW) {
  MotionField f;
  EstimatePictureMotion(cur.data(), ref.data(), width, width / 16, kRows, kModeBackward, kind, f);
  return f;
}

const MacroblockVector& At(const MotionField& f, int row, int column, int columns = kColumns) {
  return f.mb[size_t(row) * size_t(columns) + size_t(column)];
}

// Every vector: even, within 15 samples, its block inside the picture.
void ExpectInBounds(const MotionField& f, int width = kW) {
  const int columns = width / 16;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < columns; ++c) {
      const MacroblockVector& v = At(f, r, c, columns);
      EXPECT_EQ(v.x % 2, 0);
      EXPECT_EQ(v.y % 2, 0);
      EXPECT_LE(std::abs(v.x), 2 * kSearchRange);
      EXPECT_LE(std::abs(v.y), 2 * kSearchRange);
      EXPECT_GE(16 * c + v.x / 2, 0);
      EXPECT_LE(16 * c + v.x / 2, width - 16);
      EXPECT_GE(16 * r + v.y / 2, 0);
      EXPECT_LE(16 * r + v.y / 2, kH - 16);
    }
}

// A shift that is one of the pattern's points is found in the first row
// and kept through the rows the vector above predicts. (The shifts point
// down or sideways: a first row whose match lies above the picture would
// hand the rows below a wrong predictor.)
TEST(MotionSearch, APatternPointIsFoundAtOnceAndPredictedDownward) {
  const struct {
    SearchKind kind;
    int dx, dy;
  } cases[] = {{kSearchRt, 3, 1}, {kSearchRt, -4, 0}, {kSearchRt, 0, 3}, {kSearchRt, -2, 2},
               {kSearchRtAlt, 1, 1}, {kSearchRtAlt, 0, 2}, {kSearchRt640, -1, 1}, {kSearchRt640, 2, 0}};
  const std::vector<uint8_t> ref = Noise(7);
  for (const auto& c : cases) {
    const MotionField f = Estimate(Shifted(ref, c.dx, c.dy), ref, c.kind);
    ExpectInBounds(f);
    for (int r = 0; r < kRows; ++r)
      for (int col = 1; col < kColumns - 1; ++col) {
        const int y = 16 * r + c.dy;
        if (y < 0 || y > kH - 16) continue;  // the shifted block leaves the picture
        const MacroblockVector& v = At(f, r, col);
        EXPECT_EQ(v.x, 2 * c.dx) << c.kind << " " << c.dx << "," << c.dy << " at " << r << "," << col;
        EXPECT_EQ(v.y, 2 * c.dy) << c.kind << " " << c.dx << "," << c.dy << " at " << r << "," << col;
        EXPECT_EQ(v.mode, kModeBackward);
      }
  }
}

// A shift of 6 samples lies beyond the pattern around the zero vector: the
// first row gets nearer, the rows below reach it from the vector above,
// and the last row, searched around the zero vector again, falls short.
TEST(MotionSearch, FartherShiftsAreReachedThroughThePredictor) {
  const std::vector<uint8_t> ref = Smooth();
  const MotionField f = Estimate(Shifted(ref, 6, 0), ref, kSearchRt);
  ExpectInBounds(f);
  for (int col = 1; col < kColumns - 1; ++col) {
    EXPECT_EQ(At(f, 0, col).x, 8) << col;  // (4, 0), the nearest point
    for (int r = 1; r < kRows - 1; ++r) EXPECT_EQ(At(f, r, col).x, 12) << r << "," << col;
    EXPECT_EQ(At(f, kRows - 1, col).x, 8) << col;
  }
}

// A picture repeating every 4 samples across, shifted by 2: (-2, 0) and
// (2, 0) match alike; the earlier in the pattern is kept. The first
// column cannot move left and takes (2, 0).
TEST(MotionSearch, OfEqualCandidatesTheEarlierIsKept) {
  std::vector<uint8_t> ref(size_t(kW) * kH);
  const std::vector<uint8_t> rows = Noise(3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ref[size_t(y) * kW + x] = rows[size_t(y) * kW + x % 4];
  const MotionField f = Estimate(Shifted(ref, 2, 0), ref, kSearchRt);
  for (int r = 0; r < kRows; r += kRows - 1) {
    EXPECT_EQ(At(f, r, 0).x, 4) << r;
    for (int col = 1; col < kColumns; ++col) EXPECT_EQ(At(f, r, col).x, -4) << r << "," << col;
  }
}

// Against a flat reference nothing predicts better than the block varies:
// the search ends at the start, the vector is the zero vector and the
// mode intra. With the alternative kernel a flat reference also ends it.
TEST(MotionSearch, AFlatReferenceGivesIntraAtTheZeroVector) {
  const std::vector<uint8_t> flat(size_t(kW) * kH, 100);
  for (SearchKind kind : {kSearchRt, kSearchRtAlt, kSearchRt640}) {
    const MotionField f = Estimate(Noise(11), flat, kind);
    for (const MacroblockVector& v : f.mb) {
      EXPECT_EQ(v.x, 0);
      EXPECT_EQ(v.y, 0);
      EXPECT_EQ(v.mode, kModeIntra);
    }
  }
}

// The cost is clamped to the reference block's variation: a block nothing
// matches keeps the zero vector and becomes intra; a block whose match
// costs less than its variation keeps its mode.
TEST(MotionSearch, ABlockNoCandidateBeatsIsIntra) {
  const std::vector<uint8_t> ref = Noise(5);
  std::vector<uint8_t> cur = ref;
  const std::vector<uint8_t> other = Noise(99);
  for (int y = 32; y < 48; ++y)
    for (int x = 48; x < 64; ++x) cur[size_t(y) * kW + x] = other[size_t(y) * kW + x];
  const MotionField f = Estimate(cur, ref, kSearchRt);
  EXPECT_EQ(At(f, 2, 3).mode, kModeIntra);
  EXPECT_EQ(At(f, 2, 3).x, 0);
  EXPECT_EQ(At(f, 2, 3).y, 0);
  EXPECT_EQ(At(f, 2, 2).mode, kModeBackward);
  EXPECT_EQ(At(f, 1, 3).mode, kModeBackward);
}

// At the borders: no candidate leaves the picture, moving left and down
// never reaches column 0, and a vector chained from row to row stops at
// 15 samples.
TEST(MotionSearch, BordersAndTheFifteenSampleLimitHold) {
  const std::vector<uint8_t> ref = Smooth();
  for (const int dx : {-20, 20, -7, 7}) {
    const MotionField f = Estimate(Shifted(ref, dx, dx / 4), ref, kSearchRt);
    ExpectInBounds(f);
  }
  // The block at column 0 matches one line down. The candidates that move
  // left and down, (-3, 1), (-1, 1) and (-2, 2), would land on it in
  // column 0 and are not tried; (-1, -1) and (0, 2) reach it.
  const std::vector<uint8_t> noise = Noise(17), down = Shifted(noise, 0, 1);
  const struct {
    int px, py;
    bool found;
  } cases[] = {{3, 0, false}, {1, 0, false}, {2, -1, false}, {1, 2, true}, {0, -1, true}};
  for (const auto& c : cases) {
    const SearchResult r = SearchBlock(kSearchRt, noise.data(), down.data(), kW, kH, 0, 16, c.px, c.py);
    EXPECT_EQ(r.x == 0 && r.y == 2, c.found) << c.px << "," << c.py;
  }
}

// The kernel option at 640 samples: no search, every vector zero, the
// mode predicted exactly where the zero vector costs less than the block
// varies.
TEST(MotionSearch, TheKernelOptionAt640KeepsEveryVectorZero) {
  constexpr int kWide = 640;
  ASSERT_EQ(SelectMotionSearch(kWide / 16, true), kSearchRt640Alt);
  const std::vector<uint8_t> ref = Noise(21, kWide);
  std::vector<uint8_t> cur = Shifted(ref, 3, 0, kWide);
  for (int y = 0; y < kH; ++y)  // the left half unmoved
    std::copy_n(ref.begin() + y * kWide, kWide / 2, cur.begin() + y * kWide);
  const MotionField f = Estimate(cur, ref, kSearchRt640Alt, kWide);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kWide / 16; ++c) {
      const MacroblockVector& v = At(f, r, c, kWide / 16);
      EXPECT_EQ(v.x, 0);
      EXPECT_EQ(v.y, 0);
      EXPECT_EQ(v.mode, c < kWide / 32 ? kModeBackward : kModeIntra) << r << "," << c;
    }
}

TEST(MotionSearch, TheSearchFollowsWidthAndKernelOption) {
  EXPECT_EQ(SelectMotionSearch(40, false), kSearchRt640);
  EXPECT_EQ(SelectMotionSearch(40, true), kSearchRt640Alt);
  EXPECT_EQ(SelectMotionSearch(45, false), kSearchRt);
  EXPECT_EQ(SelectMotionSearch(22, true), kSearchRtAlt);
}

}  // namespace
}  // namespace rtvenc
