// The pre-filter: weight selection, the temporal steps, the smoothing row
// rule over pictures and the spare rows between the planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "input/convert.h"
#include "input/prefilter.h"
#include "picture_util.h"

using namespace venc::input;
using venc::input::test::OnThreeThreads;

namespace {

constexpr uint8_t kSpare = 0xEE;

// A picture of W x H (multiples of 16) with its spare rows set to kSpare.
struct Pic {
  int W, H;
  std::vector<uint8_t> bytes;
  Pic(int w, int h, uint8_t fill) : W(w), H(h), bytes(PictureBytes(w, h), kSpare) {
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < rows(p); ++y)
        for (int x = 0; x < cols(p); ++x) at(p, x, y) = fill;
  }
  int cols(int p) const { return p ? W / 2 : W; }
  int rows(int p) const { return p ? H / 2 : H; }
  size_t offset(int p) const {
    const size_t luma = size_t(W) * PaddedRows(H);
    return p == 0 ? 0 : p == 1 ? luma : luma + luma / 4;
  }
  uint8_t& at(int p, int x, int y) { return bytes[offset(p) + size_t(y) * cols(p) + x]; }
  bool sparesUntouched() const {
    for (int p = 0; p < 3; ++p) {
      const size_t end = offset(p) + size_t(rows(p)) * cols(p);
      const size_t next = p < 2 ? offset(p + 1) : bytes.size();
      for (size_t i = end; i < next; ++i)
        if (bytes[i] != kSpare) return false;
    }
    return true;
  }
  uint8_t* data() { return bytes.data(); }
};

TEST(PreFilter, WeightsByBandAndLevel) {
  struct Case {
    uint32_t bitRate, macroblocks, rateCode, level;
    int smoothing, motion;
  };
  const Case cases[] = {
      // 720 x 480 at 6,000,000 and 30 pictures: 148 bits, band 0.
      {6000000, 1350, 4, 1, 3, 7}, {6000000, 1350, 4, 2, 4, 8}, {6000000, 1350, 4, 3, 5, 9},
      {6000000, 1350, 4, 4, 3, 7}, {6000000, 1350, 4, 5, 4, 8}, {6000000, 1350, 4, 6, 5, 9},
      {6000000, 1350, 4, 0, 3, 7},
      // Band edges: 179 / 180, 299 / 300, 449 / 450 bits per macroblock (25/s).
      {179 * 100 * 25, 100, 3, 2, 4, 8}, {180 * 100 * 25, 100, 3, 2, 3, 6},
      {299 * 100 * 25, 100, 3, 2, 3, 6}, {300 * 100 * 25, 100, 3, 2, 2, 5},
      {449 * 100 * 25, 100, 3, 2, 2, 5}, {450 * 100 * 25, 100, 3, 2, 1, 4},
      // Band 3 at levels 1 and 4: no plain smoothing, motion weight 2.
      {15000000, 396, 3, 1, 0, 2}, {15000000, 396, 3, 4, 0, 2}, {15000000, 396, 3, 6, 2, 6},
      // Rate codes 1, 6 and 8 give 24, 50 and 60 pictures per second.
      {300 * 10 * 24, 10, 1, 1, 1, 3}, {300 * 10 * 50, 10, 6, 1, 1, 3},
      {300 * 10 * 60 - 1, 10, 8, 1, 2, 5},
  };
  for (const Case& c : cases) {
    const PreFilterWeights w = SelectPreFilterWeights(c.bitRate, c.macroblocks, c.rateCode, c.level);
    EXPECT_EQ(w.smoothing, c.smoothing) << c.bitRate << " level " << c.level;
    EXPECT_EQ(w.motion, c.motion) << c.bitRate << " level " << c.level;
  }
}

// The temporal stage with the reference at 100 and weight 0 for the
// smoothing: uniform pictures leave the smoothing out of the picture.
TEST(PreFilter, TemporalStepsAndChangeMap) {
  struct Case {
    int picture, luma, map, chroma;
  };
  const Case cases[] = {
      {100, 100, 0, 100}, {101, 100, 0, 100}, {103, 101, 1, 101}, {109, 106, 6, 108},
      {110, 107, 7, 110}, {112, 110, 10, 112}, {114, 113, 13, 114}, {115, 115, 15, 115},
      {86, 87, 13, 86},   {91, 94, 6, 92},     {0, 0, 100, 0},     {255, 255, 155, 255},
  };
  for (const Case& c : cases) {
    Pic ref(16, 16, 100), pic(16, 16, uint8_t(c.picture));
    std::vector<uint8_t> map(16 * 32, 0xAA);
    TemporalNoiseFilter(ref.data(), pic.data(), map.data(), 16, 16, {0, 2});
    EXPECT_EQ(ref.at(0, 5, 5), c.luma) << c.picture;
    EXPECT_EQ(map[5 * 16 + 5], c.map) << c.picture;
    EXPECT_EQ(ref.at(1, 3, 3), c.chroma) << c.picture;
    EXPECT_EQ(ref.at(2, 3, 3), c.chroma) << c.picture;
    // A uniform reference smooths to itself: the picture is the reference.
    EXPECT_EQ(pic.at(0, 7, 9), c.luma);
    EXPECT_EQ(pic.at(2, 7, 6), c.chroma);
  }
  for (int d = -14; d <= 14; ++d) EXPECT_EQ(LumaTemporalStep(d), -LumaTemporalStep(-d));
  for (int d = -9; d <= 9; ++d) EXPECT_EQ(ChromaTemporalStep(d), -ChromaTemporalStep(-d));
}

// Only changed samples are smoothed when SmoothingWeight is 0.
TEST(PreFilter, ChangedSamplesTakeTheMotionWeight) {
  Pic ref(32, 32, 100), pic(32, 32, 100);
  // Columns 8 to 15 jump by 40 (changed), columns 16 on by 2 (no step).
  for (int y = 0; y < 32; ++y)
    for (int x = 8; x < 32; ++x) pic.at(0, x, y) = uint8_t(x < 16 ? 140 : 102);
  std::vector<uint8_t> map(32 * 32);
  TemporalNoiseFilter(ref.data(), pic.data(), map.data(), 32, 32, {0, 2});
  for (int y = 0; y < 32; ++y) {
    EXPECT_EQ(pic.at(0, 7, y), 100);  // unchanged next to the edge: weight 0
    EXPECT_EQ(pic.at(0, 8, y), (28 * 140 + 2 * (100 + 140)) >> 5);  // changed: weight 2
    EXPECT_EQ(pic.at(0, 15, y), (28 * 140 + 2 * (140 + 100)) >> 5);
    EXPECT_EQ(pic.at(0, 16, y), 100);  // a step of 2 leaves the reference
  }
  // Chroma takes the change of luma column 2x of luma row 2y.
  Pic ref2(32, 32, 100), pic2(32, 32, 100);
  for (int y = 0; y < 32; ++y) pic2.at(0, 8, y) = 200;
  for (int y = 0; y < 16; ++y) pic2.at(1, 4, y) = 104;
  TemporalNoiseFilter(ref2.data(), pic2.data(), map.data(), 32, 32, {0, 9});
  EXPECT_EQ(ref2.at(1, 4, 0), 102);
  EXPECT_EQ(pic2.at(1, 4, 0), (14 * 102 + 9 * 200) >> 5);  // 100, not 102 as weight 0 gives
  EXPECT_EQ(pic2.at(1, 3, 0), 100);
}

TEST(PreFilter, RowRuleMatchesTheSmoothingKernel) {
  std::mt19937 rng(7);
  InputKernels portable;
  InitInputKernels(&portable, 0);
  for (int n : {8, 16, 24, 360, 720}) {
    for (int k = 0; k <= 5; ++k) {
      std::vector<uint8_t> s(n), a(n), b(n), weights(n, uint8_t(k));
      for (auto& v : s) v = uint8_t(rng() % 4 == 0 ? (rng() & 1) * 255 : rng());
      SmoothRowWeighted(n, s.data(), a.data(), weights.data());
      portable.smoothRow(n, s.data(), b.data(), k);
      ASSERT_EQ(a, b) << n << " " << k;
    }
  }
  // A row of 8: one first and one last group.
  const uint8_t s[8] = {0, 64, 128, 192, 0, 64, 128, 192};
  const uint8_t k[8] = {4, 4, 4, 4, 4, 4, 4, 4};
  uint8_t d[8];
  SmoothRowWeighted(8, s, d, k);
  const int want[8] = {8, 72, 136, 168, 24, 56, 120, 184};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d[i], want[i]) << i;
}

// Every picture filter on pictures of 16 x 240 and 32 x 48: the spare rows
// stay as they were, level-0-like weights return the input.
TEST(PreFilter, PictureFiltersKeepTheSpareRows) {
  for (auto [W, H] : {std::pair{16, 240}, std::pair{32, 48}}) {
    Pic src(W, H, 0), dst(W, H, 0), copy(W, H, 0), ref(W, H, 90);
    std::mt19937 rng(W * H);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < src.rows(p); ++y)
        for (int x = 0; x < src.cols(p); ++x) src.at(p, x, y) = uint8_t(rng());
    // Vertical smoothing: rows 0 and 1 equal, row 0 of the source unread.
    SmoothPictureVertical(dst.data(), src.data(), W, H, 3);
    for (int p = 0; p < 3; ++p)
      for (int x = 0; x < dst.cols(p); ++x) {
        EXPECT_EQ(dst.at(p, x, 0), dst.at(p, x, 1));
        EXPECT_EQ(dst.at(p, x, 0), (29 * src.at(p, x, 1) + 3 * src.at(p, x, 2)) >> 5);
        const int m = dst.rows(p);
        EXPECT_EQ(dst.at(p, x, m - 1), (29 * src.at(p, x, m - 1) + 3 * src.at(p, x, m - 2)) >> 5);
        EXPECT_EQ(dst.at(p, x, 5),
                  (26 * src.at(p, x, 5) + 3 * (src.at(p, x, 4) + src.at(p, x, 6))) >> 5);
      }
    EXPECT_TRUE(dst.sparesUntouched());
    // Weight 0 returns the input exactly.
    Pic same = src;
    SmoothPictureHorizontal(copy.data(), same.data(), W, H, 0);
    EXPECT_EQ(same.bytes, src.bytes);
    EXPECT_TRUE(copy.sparesUntouched());
    SmoothPictureHorizontal(copy.data(), same.data(), W, H, 5);
    EXPECT_NE(same.bytes, src.bytes);
    EXPECT_TRUE(same.sparesUntouched());
    std::vector<uint8_t> map(size_t(W) * PaddedRows(H), 0);
    TemporalNoiseFilter(ref.data(), same.data(), map.data(), W, H, {3, 7});
    EXPECT_TRUE(ref.sparesUntouched());
    EXPECT_TRUE(same.sparesUntouched());
  }
}

// The one-pass smoothing of a source (an IYUV frame straight from the
// caller) leaves picture and copy exactly as a copy into the picture and
// the smoothing in place do: spare rows between the planes (H mod 32 = 16)
// and bytes past the last plane come from the source, the copy's spare rows
// stay as they were.
TEST(PreFilter, OnePassSmoothingEqualsCopyThenSmooth) {
  for (auto [W, H] : {std::pair{720, 480}, std::pair{48, 240}, std::pair{32, 48}}) {
    std::mt19937 rng(W + H);
    const size_t reach = HorizontalSmoothingReach(W, H);
    for (size_t extra : {size_t(0), size_t(37)}) {
      std::vector<uint8_t> source(reach + extra);
      for (uint8_t& b : source) b = uint8_t(rng());
      std::vector<uint8_t> picture(reach + 64, 0x5A), copy(reach + 64, 0xA5);
      std::vector<uint8_t> wantPicture = picture, wantCopy = copy;
      std::copy(source.begin(), source.end(), wantPicture.begin());
      SmoothPictureHorizontal(wantCopy.data(), wantPicture.data(), W, H, 4);
      SmoothPictureHorizontalFrom(copy.data(), source.data(), picture.data(), W, H, 4, source.size());
      EXPECT_EQ(picture, wantPicture) << W << "x" << H << " +" << extra;
      EXPECT_EQ(copy, wantCopy) << W << "x" << H << " +" << extra;
    }
  }
}

// The horizontal smoothing and the temporal filter with their rows shared
// out on three threads leave every buffer as the caller alone does; the
// smoothing in place and from a separate source, on pictures with planes
// whose rows do not fill whole pieces.

TEST(PreFilter, RowsOnThreadsEqualTheCallerAlone) {
  const RowRunner threads{OnThreeThreads, nullptr};
  for (auto [W, H] : {std::pair{720, 480}, std::pair{48, 240}, std::pair{32, 48}}) {
    std::mt19937 rng(W * 3 + H);
    const size_t reach = HorizontalSmoothingReach(W, H);
    std::vector<uint8_t> source(reach + 21);
    for (uint8_t& b : source) b = uint8_t(rng());
    std::vector<uint8_t> picture(reach + 64, 0x5A), copy(reach + 64, 0xA5);
    std::vector<uint8_t> wantPicture = picture, wantCopy = copy;
    SmoothPictureHorizontalFrom(wantCopy.data(), source.data(), wantPicture.data(), W, H, 3, source.size());
    SmoothPictureHorizontalFrom(copy.data(), source.data(), picture.data(), W, H, 3, source.size(), threads);
    EXPECT_EQ(picture, wantPicture) << W << "x" << H;
    EXPECT_EQ(copy, wantCopy) << W << "x" << H;
    SmoothPictureHorizontal(wantCopy.data(), wantPicture.data(), W, H, 5);
    SmoothPictureHorizontal(copy.data(), picture.data(), W, H, 5, threads);
    EXPECT_EQ(picture, wantPicture) << W << "x" << H << " in place";
    EXPECT_EQ(copy, wantCopy) << W << "x" << H << " in place";
    // The temporal filter moves the reference (the copy) towards the
    // source, which changes a little here and a lot there.
    std::vector<uint8_t> next(source.begin(), source.begin() + reach), wantNext = next;
    for (size_t i = 0; i < next.size(); ++i) next[i] = wantNext[i] = uint8_t(next[i] + (i % 7 == 0 ? 90 : i % 5));
    std::vector<uint8_t> map(size_t(W) * PaddedRows(H), 0), wantMap = map;
    TemporalNoiseFilter(wantCopy.data(), wantNext.data(), wantMap.data(), W, H, {2, 8});
    TemporalNoiseFilter(copy.data(), next.data(), map.data(), W, H, {2, 8}, threads);
    EXPECT_EQ(next, wantNext) << W << "x" << H << " temporal";
    EXPECT_EQ(copy, wantCopy) << W << "x" << H << " temporal";
    EXPECT_EQ(map, wantMap) << W << "x" << H << " temporal";
  }
}

}  // namespace
