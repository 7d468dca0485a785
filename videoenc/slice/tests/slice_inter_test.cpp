// The P and B slice encoders' parts: the luma statistics kernels, the
// intra energy, the decision rules at their edges, the guard that keeps a
// vector inside the reference, and P slices that rebuild a moved or a
// still picture exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "motion/motion.h"
#include "slice/inter_common.h"
#include "slice_fixture.h"

namespace venc {
namespace {

// --- statistics kernels -------------------------------------------------------------

// Only the four luma blocks count, portable and SSE2 alike (the kernel
// check proves the two equal on random and extreme entries).
TEST(InterStatsKernels, OnlyTheLumaBlocksCount) {
  InterStatsKernels c, s;
  InitInterStatsKernels(&c, 0);
  InitInterStatsKernels(&s, ORV_CPU_SSE2);
  ASSERT_EQ(c.lumaEnergy, LumaEnergyC);
  ASSERT_EQ(s.lumaEnergy, LumaEnergySse2);
  std::vector<int16_t> chromaOnly(384, 0);
  std::fill(chromaOnly.begin() + 256, chromaOnly.end(), int16_t(100));
  EXPECT_EQ(c.lumaEnergy(chromaOnly.data()), 0u);
  EXPECT_EQ(s.lumaEnergy(chromaOnly.data()), 0u);
}

TEST(IntraEnergy, IsTheVarianceTimes256Truncated) {
  std::vector<int16_t> e(384, 77);
  EXPECT_EQ(IntraEnergy(e.data()), 0) << "flat";
  for (int i = 0; i < 128; ++i) e[i] = 0, e[128 + i] = 255;
  // S = 32640, SS = 8323200: 256 x (32512.5 - 127.5^2).
  EXPECT_EQ(IntraEnergy(e.data()), 4161600);
  // One sample of 1 among zeros: 256 x (1/256 - 1/65536) = 0.996..., truncated.
  std::fill(e.begin(), e.end(), 0);
  e[5] = 1;
  EXPECT_EQ(IntraEnergy(e.data()), 0);
}

// From the sums: (256 SS - S^2) / 256 truncated toward zero, also where it is
// negative (sums of residual words rather than samples).
TEST(IntraEnergy, OfSumsTruncatesTowardZero) {
  const struct {
    int32_t sum;
    uint32_t squares;
    int32_t energy;
  } cases[] = {
      {32640, 8323200, 4161600},  // half 0, half 255
      {1, 1, 0},                  // 255 / 256
      {16, 0, -1},                // -256 / 256
      {17, 0, -1},                // -289 / 256: toward zero, not down
      {-17, 1, 0},                // -33 / 256
      {-1000, 5000, 1093},        // (1280000 - 1000000) / 256 = 1093.75
      {0, 0x80000000u, INT32_MIN},  // the squares' sum wrapped to negative
  };
  for (const auto& c : cases)
    EXPECT_EQ(IntraEnergyOfSums(c.sum, c.squares), c.energy) << c.sum << ", " << c.squares;
}

// --- decisions -----------------------------------------------------------------------

using P = MacroblockTypeP;
using B = MacroblockTypeB;

TEST(DecidePMacroblock, EdgesOfTheRules) {
  struct Case {
    const char* name;
    int32_t e0, em, vi, mode;
  };
  const Case cases[] = {
      {"vector energy 2303 above the intra energy is not intra", 5000, 2303, 0, P::kMotionCodedQuant},
      {"2303 with too little gain stays at the zero vector", 2500, 2303, 0, P::kNoMotionCodedQuant},
      {"vector energy 2304 above the intra energy is intra", 9000, 2304, 2303, P::kIntraQuant},
      {"flat macroblock: intra once the energy reaches 2304", 3000, 2304, 0, P::kIntraQuant},
      {"a vector energy equal to the intra energy is not intra", 9000, 4000, 4000, P::kMotionCodedQuant},
      {"4 E0 = 5 EM codes the zero vector", 5000, 4000, 100000, P::kNoMotionCodedQuant},
      {"4 E0 > 5 EM takes the vector", 5001, 4000, 100000, P::kMotionCodedQuant},
      {"a zero-vector energy of 2303 never takes the vector", 2303, 0, 100000, P::kNoMotionCodedQuant},
      {"a zero-vector energy of 2304 takes a perfect vector", 2304, 0, 100000, P::kMotionCodedQuant},
  };
  for (const Case& c : cases) EXPECT_EQ(DecidePMacroblock(c.e0, c.em, c.vi), c.mode) << c.name;
}

TEST(DecideBMacroblock, EdgesOfTheRules) {
  struct Case {
    const char* name;
    int32_t ef, eb, ei, vi, mode;
  };
  const Case cases[] = {
      {"all equal: forward", 3000, 3000, 3000, 100000, B::kForwardCodedQuant},
      {"forward equal to interpolated, below backward: forward", 3000, 4000, 3000, 100000, B::kForwardCodedQuant},
      {"backward equal to interpolated: backward", 5000, 3000, 3000, 100000, B::kBackwardCodedQuant},
      {"interpolated strictly best", 5000, 4000, 3999, 100000, B::kInterpolatedCodedQuant},
      {"backward strictly best", 5000, 3000, 4000, 100000, B::kBackwardCodedQuant},
      {"flat: intra once the chosen energy reaches 2304", 2304, 9000, 9000, 0, B::kIntraQuant},
      {"flat: not intra below 2304", 2303, 9000, 9000, 0, B::kForwardCodedQuant},
      {"intra energy equal to the chosen one: not intra", 5000, 9000, 9000, 5000, B::kForwardCodedQuant},
      {"intra when the chosen energy is above it", 9000, 9000, 6000, 5999, B::kIntraQuant},
  };
  for (const Case& c : cases) EXPECT_EQ(DecideBMacroblock(c.ef, c.eb, c.ei, c.vi), c.mode) << c.name;
}

// --- vectors inside the reference ------------------------------------------------------

TEST(KeepFrameVectorInside, ClipsToThePlaneAndTheFCodeRange) {
  struct Case {
    const char* name;
    int32_t x, y, column, row, fCode, outX, outY;
  };
  // A picture of 4 x 3 macroblocks (64 x 48 samples).
  const Case cases[] = {
      {"inside stays", 5, -7, 1, 1, 3, 5, -7},
      {"half a sample left of the picture", -1, 0, 0, 0, 3, 0, 0},
      {"half a sample beyond the right edge", 1, 0, 3, 0, 3, 0, 0},
      {"to the last column", 96, 0, 0, 0, 5, 96, 0},
      {"beyond the last column", 97, 0, 0, 0, 5, 96, 0},
      {"far below and above", 0, 1000, 1, 1, 9, 0, 32},
      {"far up", 0, -1000, 1, 2, 9, 0, -64},
      {"f_code 1 limits to -16..15", -40, 40, 3, 1, 1, -16, 15},
      {"f_code 15 (no such prediction) does not limit", -40, 20, 3, 1, 15, -40, 20},
  };
  for (const Case& c : cases) {
    int32_t x = c.x, y = c.y;
    KeepFrameVectorInside(&x, &y, c.column, c.row, 4, 3, c.fCode);
    EXPECT_EQ(x, c.outX) << c.name;
    EXPECT_EQ(y, c.outY) << c.name;
  }
}

// --- P slices -----------------------------------------------------------------------------

uint8_t TextureAt(int x, int y) { return uint8_t((x * 37 + y * 91 + ((x * y) % 13) * 17) & 255); }

// A picture of cols x rows macroblocks coded as P from a reference, with the
// frame vectors of every macroblock given.
struct PPicture : SliceTables {
  int cols, rows;
  std::vector<uint8_t> input, reference, recon;
  PlaneSet inputSet{}, referenceSet{}, reconSet{};
  std::vector<MacroblockBlocks> blocks, sliceRecon;
  std::vector<int32_t> records;
  std::vector<std::vector<int32_t>> motion;
  std::vector<int32_t*> motionPointers;

  // The input is the reference moved by (dx, dy) whole samples (content
  // from outside the picture where it enters).
  PPicture(int c, int r, int dx, int dy) : cols(c), rows(r) {
    const int w = 16 * cols, h = 16 * rows;
    MakePlanes(inputSet, input, w, h);
    MakePlanes(referenceSet, reference, w, h);
    MakePlanes(reconSet, recon, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        reference[y * w + x] = TextureAt(x, y);
        input[y * w + x] = TextureAt(x - dx, y - dy);
      }
    const size_t lumaSize = size_t(w) * h;
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x)
        for (int plane = 0; plane < 2; ++plane) {
          const size_t at = lumaSize + plane * lumaSize / 4 + size_t(y) * (w / 2) + x;
          reference[at] = uint8_t(TextureAt(2 * x, 2 * y) / 2 + plane * 60);
          input[at] = uint8_t(TextureAt(2 * (x - dx / 2), 2 * (y - dy / 2)) / 2 + plane * 60);
        }
    blocks.resize(size_t(cols) * rows);
    sliceRecon.resize(size_t(cols));
    records.assign(size_t(cols) * rows * 2, 0);
    motion.assign(kMotionArraysPerEntry, std::vector<int32_t>(size_t(cols) * rows + 1, 0));
    for (auto& a : motion) motionPointers.push_back(a.data());

    SliceCoder& s = ResetSliceCoder(cols, rows, &inputSet, &reconSet, blocks.data(), sliceRecon.data(),
                                    records.data(), [](int32_t, int32_t) { return 4; });
    s.forwardReference = &referenceSet;
    s.motion = motionPointers.data();
    s.ctx.intraVlcFormat = true;
    s.mb.pictureCodingType = 2;
    s.mb.forwardFCode = 3;
    s.mb.backwardFCode = 15;
    ResetSlicePosition(cols);
    LoadPictureBlocksFrame(cols);
  }
  void SetVectors(int32_t x, int32_t y) {
    std::fill(motion[kFrameFwdX].begin(), motion[kFrameFwdX].end(), x);
    std::fill(motion[kFrameFwdY].begin(), motion[kFrameFwdY].end(), y);
  }
  void CodeAll() {
    for (int r = 0; r < rows; ++r) EncodeSliceP(cols);
    FlushBitWriter(writer);
  }
  int LumaAt(const std::vector<uint8_t>& plane, int x, int y) const { return plane[y * 16 * cols + x]; }
};

// A still picture: every macroblock predicts with the zero vector, nothing
// is left to code, and the reconstruction is the reference to the sample.
TEST(EncodeSliceP, StillPictureRebuildsTheReferenceExactly) {
  PPicture p(4, 3, 0, 0);
  p.CodeAll();
  EXPECT_EQ(p.recon, p.reference);
  EXPECT_EQ(g_slice.pos.row, 3);
  EXPECT_EQ(g_slice.pos.mbIndex, 12);
  // Three slices of first and last macroblocks and skipped ones between:
  // a few bytes, no coefficients.
  EXPECT_LT(p.writer.byteCount, 40u);
}

// The picture moved by (2, 1) samples with the vector (-4, -2) in every
// macroblock: where the moved block lies inside the reference the vector
// predicts it exactly, so those macroblocks rebuild the input exactly.
TEST(EncodeSliceP, MovedPictureTakesTheVectorAndRebuildsItExactly) {
  PPicture p(4, 3, 2, 1);
  p.SetVectors(-4, -2);
  p.CodeAll();
  // Macroblocks away from the top and left edges (the vector reads inside).
  for (int y = 16; y < 48; ++y)
    for (int x = 16; x < 64; ++x) ASSERT_EQ(p.LumaAt(p.recon, x, y), p.LumaAt(p.input, x, y)) << x << "," << y;
  // The edge macroblocks keep their vectors inside the reference: the top
  // left one gets (0, 0) and codes its difference.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_NEAR(p.LumaAt(p.recon, x, y), p.LumaAt(p.input, x, y), 12) << x << "," << y;
}

// In a second pass with stored vectors, LoadStoredVectors puts each
// macroblock's record into the motion arrays before the slices run (a P
// picture takes the forward frame words only) and drops a record whose
// vector reads outside the reference; the slice codes with what it loaded.
TEST(EncodeSliceP, StoredVectorsLoadedIntoTheMotionArraysAreCodedWith) {
  PPicture p(4, 3, 2, 1);
  std::vector<VecRecord> stored(12);
  for (VecRecord& r : stored) {
    r.word[0] = -4;   // forward x
    r.word[1] = -2;   // forward y
    r.word[2] = 99;   // backward x: not read for a P picture
  }
  LoadThroughVectorFile(stored, p.motionPointers.data(), 4, 3, 2, 3, 15, false);
  p.CodeAll();
  for (int m = 0; m < 12; ++m) {
    // The left column and the top row would read above or left of the reference.
    const bool inside = m % 4 != 0 && m / 4 != 0;
    EXPECT_EQ(p.motion[kFrameFwdX][m], inside ? -4 : 0) << m;
    EXPECT_EQ(p.motion[kFrameFwdY][m], inside ? -2 : 0) << m;
    EXPECT_EQ(p.motion[kFrameBwdX][m], 0) << m;
  }
  for (int y = 16; y < 48; ++y)
    for (int x = 16; x < 64; ++x) ASSERT_EQ(p.LumaAt(p.recon, x, y), p.LumaAt(p.input, x, y)) << x << "," << y;
}

// Vectors from outside (stored ones) that point far outside the reference
// are brought back inside: the slice still rebuilds a picture near the input.
TEST(EncodeSliceP, VectorsOutsideTheReferenceAreKeptInside) {
  PPicture p(3, 2, 0, 0);
  p.SetVectors(-5000, 7000);
  p.CodeAll();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) EXPECT_NEAR(p.LumaAt(p.recon, x, y), p.LumaAt(p.input, x, y), 12) << x << "," << y;
}

}  // namespace
}  // namespace venc
