// Quantiser cases, the dequantiser against the standard's reconstruction,
// and the macroblock drivers (the kernel check proves the SSE2 kernels
// equal to the portable ones).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bitstream/quantise.h"
#include "bitstream/vlc_tables.h"
#include "transform/scan.h"
#include "win32/system.h"

using namespace venc;

namespace {

// Starts all zero, so a test sets only the coefficients it needs and the rest add nothing to a
// level or a sum.
struct Block {
  int16_t v[64] = {};
};

std::vector<uint16_t> Flat(uint16_t w) { return std::vector<uint16_t>(64, w); }
std::vector<uint16_t> Recip(uint16_t r) { return std::vector<uint16_t>(64, r); }

// A feature mask of 0 offers no processor extension, which leaves the portable kernels in the
// table.
QuantiserKernels Portable() {
  QuantiserKernels k;
  InitQuantiserKernels(&k, 0);
  return k;
}

// The MPEG-2 video inverse quantisation: arithmetic in integers with
// division toward zero, saturation, mismatch control.
void StandardDequantise(const int16_t* levels, int16_t* out, const uint16_t* w, int scale, bool intra) {
  // Gathers the values after clamping, since the parity that mismatch control looks at is that of
  // the saturated block.
  int sum = 0;
  for (int k = 0; k < 64; ++k) {
    long long f;
    // The intra DC step is 8 whatever the matrix or the scale: level 255 gives 2040 even with
    // weight 16 and scale 2.
    if (intra && k == 0) f = levels[0] * 8LL;
    else if (intra) f = (levels[k] * 2LL * w[k] * scale) / 32;
    else f = ((2LL * levels[k] + (levels[k] > 0) - (levels[k] < 0)) * w[k] * scale) / 32;
    f = f > 2047 ? 2047 : (f < -2048 ? -2048 : f);
    out[k] = static_cast<int16_t>(f);
    sum += static_cast<int>(f);
  }
  // Changing the last coefficient by one makes an even sum odd. An odd value steps down and an
  // even one up, so the result stays in range: 2047 becomes 2046 and -2048 becomes -2047.
  if ((sum & 1) == 0) out[63] = static_cast<int16_t>(out[63] & 1 ? out[63] - 1 : out[63] + 1);
}

}  // namespace

TEST(Quantiser, WorkedCases) {
  // r is 65536 / (w x scale) rounded down: 65536 / 32 = 2048, and 65536 / 48 gives 1365. For AC
  // positions the level is near 16 x source / (w x scale), so 24 with weight 16 and scale 3 gives
  // 384 / 48 = 8.
  struct Case {
    const char* name;
    bool intra;
    int position;
    int16_t source;
    uint16_t w, r;
    int scale;
    int16_t level;
  };
  const Case cases[] = {
      {"intra DC 2040", true, 0, 2040, 8, 8192, 1, 255},
      {"intra DC 3", true, 0, 3, 8, 8192, 1, 0},
      {"intra DC 4", true, 0, 4, 8, 8192, 1, 1},
      {"intra c 32", true, 5, 32, 16, 2048, 2, 16},
      {"intra c -32", true, 5, -32, 16, 2048, 2, -16},
      {"non-intra c 1, s 2", false, 5, 1, 16, 2048, 2, 1},
      {"non-intra c 0", false, 5, 0, 16, 2048, 2, 0},
      {"non-intra c 24, s 3", false, 5, 24, 16, 1365, 3, 8},
      // W x s = 8: the levels of the largest coefficients pass 2047 and are
      // clamped; -2048 never appears (the escape cannot carry it).
      {"level clamp positive", false, 7, 2047, 8, 8192, 1, 2047},
      {"level clamp negative", false, 7, -2048, 8, 8192, 1, -2047},
      {"intra level clamp negative", true, 7, -2048, 8, 8192, 1, -2047},
  };
  // Both tables must give the same hand-worked numbers; where no extension is detected the two may
  // be identical.
  for (QuantiserKernels k : {Portable(), ActiveQuantiserKernels()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Block src, levels;
      src.v[c.position] = c.source;
      auto w = Flat(c.w);
      auto r = Recip(c.r);
      // Bit k of the returned mask stands for coefficient k, so it must agree with the levels
      // written.
      const uint64_t nonZero =
          (c.intra ? k.quantiseIntra : k.quantiseNonIntra)(src.v, levels.v, r.data(), w.data(), c.scale);
      EXPECT_EQ(levels.v[c.position], c.level);
      // The one source coefficient gives the only level that can be non-zero.
      EXPECT_EQ(nonZero, c.level != 0 ? uint64_t{1} << c.position : 0u);
    }
  }
}

TEST(Quantiser, DequantisedIntraDcAndMismatch) {
  auto w = Flat(16);
  for (QuantiserKernels k : {Portable(), ActiveQuantiserKernels()}) {
    Block levels, rec;
    levels.v[0] = 255;  // rec 2040, even sum: rec[63] becomes 1
    k.dequantiseIntra(levels.v, rec.v, w.data(), 2);
    EXPECT_EQ(rec.v[0], 2040);
    EXPECT_EQ(rec.v[63], 1);
    levels.v[5] = 1;    // + 16 x 2 / 16 = 2: still even
    k.dequantiseIntra(levels.v, rec.v, w.data(), 2);
    EXPECT_EQ(rec.v[63], 1);
    levels.v[5] = 0;
    levels.v[9] = 1;    // scale 1: 1, odd sum: kept
    // rec still holds 1 at position 63 from the call before. The sum is now 2040 + 1 = 2041, so
    // the 0 expected there also shows that the kernel rewrites the whole block.
    k.dequantiseIntra(levels.v, rec.v, w.data(), 1);
    EXPECT_EQ(rec.v[9], 1);
    EXPECT_EQ(rec.v[63], 0);
  }
}

TEST(Quantiser, DequantisationRoundsTowardZero) {
  struct Case {
    bool intra;
    int16_t level;
    uint16_t w;
    int scale;
    int16_t rec;
  };
  const Case cases[] = {
      {false, -1, 16, 3, -4},   // -3 x 48 / 32 = -4.5: toward zero, not -5
      {false, 1, 16, 3, 4},
      {true, -1, 19, 1, -1},    // -19 / 16: -1, not -2
      {true, -3, 19, 5, -17},   // -285 / 16 = -17.8
      {false, -2, 23, 7, -25},  // -5 x 161 / 32 = -25.2
  };
  for (QuantiserKernels k : {Portable(), ActiveQuantiserKernels()}) {
    for (const Case& c : cases) {
      Block levels, rec;
      // Position 10 is neither the intra DC nor the coefficient that mismatch control alters, so
      // it shows the rounding alone.
      levels.v[10] = c.level;
      levels.v[11] = 1;  // makes the sum odd or even; position 63 is compared separately
      auto w = Flat(c.w);
      (c.intra ? k.dequantiseIntra : k.dequantiseNonIntra)(levels.v, rec.v, w.data(), c.scale);
      EXPECT_EQ(rec.v[10], c.rec) << c.level << " " << c.w << " " << c.scale;
    }
  }
}

TEST(Quantiser, DequantiserIsTheStandardReconstruction) {
  // The fixed seed gives the same blocks on every run, so the block number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(99);
  for (QuantiserKernels k : {Portable(), ActiveQuantiserKernels()}) {
    for (int n = 0; n < 2000; ++n) {
      bool intra = n % 2;
      // The index runs from 1 to 31; entry 0 is not a usable scale code.
      int scale = kNonLinearQuantiserScale[1 + rng() % 31];
      std::vector<uint16_t> w(64);
      for (auto& x : w) x = static_cast<uint16_t>(n % 3 ? 8 + rng() % 80 : 1 + rng() % 255);
      // About a third of the levels are drawn, from -20..20, or from -2047..2047 in every fifth
      // block so that saturation is reached too.
      Block levels, rec, expect;
      for (int i = 0; i < 64; ++i)
        if (rng() % 3 == 0) levels.v[i] = static_cast<int16_t>(static_cast<int>(rng() % (n % 5 ? 41 : 4095)) - (n % 5 ? 20 : 2047));
      // An intra DC level is kept to 0..255, replacing whatever the loop drew.
      if (intra) levels.v[0] = static_cast<int16_t>(rng() % 256);
      (intra ? k.dequantiseIntra : k.dequantiseNonIntra)(levels.v, rec.v, w.data(), scale);
      StandardDequantise(levels.v, expect.v, w.data(), scale, intra);
      ASSERT_EQ(0, std::memcmp(rec.v, expect.v, sizeof rec.v)) << "block " << n;
    }
  }
}

TEST(Quantiser, SnapAndCodeTable) {
  // Values halfway between two scales do not all go the same way: 26 lies between 24 and 28 and
  // goes down, 30 lies between 28 and 32 and goes up.
  const std::pair<int, int> snaps[] = {{9, 8}, {11, 10}, {30, 32}, {112, 112}, {0, 0}, {7, 7}, {26, 24}, {27, 28}};
  for (auto [q, s] : snaps) EXPECT_EQ(SnapQuantiserScale(q), s) << q;
  // Each valid code must survive the trip through its scale and back, and snapping must leave a
  // scale that is already valid unchanged.
  for (int c = 1; c < 32; ++c) {
    EXPECT_EQ(kQuantiserCodeTable[kNonLinearQuantiserScale[c]], c);
    EXPECT_EQ(SnapQuantiserScale(kNonLinearQuantiserScale[c]), kNonLinearQuantiserScale[c]);
  }
  // The ranges of the code table.
  const int edges[][3] = {{8, 9, 8}, {24, 26, 16}, {50, 53, 23}, {54, 60, 24}, {91, 100, 29}, {108, 112, 31}};
  // Each row is first value, last value and code, both ends included: 53 still gives code 23 and
  // 54 starts code 24.
  for (auto& e : edges)
    for (int q = e[0]; q <= e[1]; ++q) EXPECT_EQ(kQuantiserCodeTable[q], e[2]) << q;
}

TEST(Quantiser, MacroblockDriversHandleSixBlocksAndSkipDequantisationWhenAsked) {
  std::mt19937 rng(5);
  // Six blocks of 64 words lie end to end, block b starting at 64 x b.
  alignas(16) int16_t src[384], levels[384], rec[384];
  for (auto& v : src) v = static_cast<int16_t>(static_cast<int>(rng() % 1000) - 500);
  uint16_t recip[32][64] = {};
  BuildQuantTable(recip, kBuiltinNonIntraMatrix, 0);
  uint16_t m[64];
  // Puts the weights in scan order, so that m[k] belongs to the k-th coefficient of the zigzag.
  for (int k = 0; k < 64; ++k) m[k] = kBuiltinNonIntraMatrix[kZigzagScan[k]];
  // Every word becomes 0x7F7F, or 32639, which no dequantised value can equal because those are
  // clamped to 2047.
  std::memset(rec, 0x7F, sizeof rec);
  // A null third argument asks for levels only. Row 5 matches the scale passed because code 5 of
  // the non-linear table is scale 5.
  QuantiseNonIntraMacroblock(src, levels, nullptr, recip[5], m, 5);
  for (int16_t v : rec) ASSERT_EQ(v, 0x7F7F);
  QuantiseNonIntraMacroblock(src, levels, rec, recip[5], m, 5);
  for (int b = 0; b < 6; ++b) {
    int16_t one[64], r1[64];
    // Running the single-block kernels on each block gives the expected result, which the driver
    // must match in all 128 bytes of levels and of reconstruction.
    ActiveQuantiserKernels().quantiseNonIntra(src + 64 * b, one, recip[5], m, 5);
    ASSERT_EQ(0, std::memcmp(one, levels + 64 * b, 128));
    ActiveQuantiserKernels().dequantiseNonIntra(one, r1, m, 5);
    ASSERT_EQ(0, std::memcmp(r1, rec + 64 * b, 128));
  }
}

TEST(QuantiserKernels, ActiveTableFollowsProcessorDetection) {
  QuantiserKernels expect;
  // Fills a second table from the detected features. Comparing function pointers then checks the
  // selection itself, whichever processor runs the test.
  InitQuantiserKernels(&expect, OrvCpuFeatures());
  const QuantiserKernels& active = ActiveQuantiserKernels();
  EXPECT_EQ(active.quantiseIntra, expect.quantiseIntra);
  EXPECT_EQ(active.quantiseNonIntra, expect.quantiseNonIntra);
  EXPECT_EQ(active.dequantiseIntra, expect.dequantiseIntra);
  EXPECT_EQ(active.dequantiseNonIntra, expect.dequantiseNonIntra);
}
