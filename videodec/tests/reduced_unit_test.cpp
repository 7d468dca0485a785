// Reduced-size decoding inside the library: the frame stores and strides of
// every DownScale, the routine choice per output mode and DownScale, and the
// block reconstruction routines of the reduced geometries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "videodec/src/state.h"
#include "win32/system.h"

namespace vdec {
namespace {

class ReducedStores : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeFrameStores();
    g.downScale = 0;
  }
  void Open(int w, int h, int32_t downScale) {
    g.seq = SequenceState{};
    g.seq.horizontalSize = w;
    g.seq.verticalSize = h;
    g.seq.progressiveSequence = 1;
    g.downScale = downScale;
    ASSERT_TRUE(PrepareDecoding());
  }
};

TEST_F(ReducedStores, SizesAndStridesFollowTheDownScaleTable) {
  struct Case {
    int w, h;
    int32_t downScale;
    int32_t lumaStride, chromaStride;
    size_t lumaBytes, chromaBytes;
  };
  // Luma ((H + 20) x W >> sx >> sy), chroma ((H/2 + 12) x W >> sx >> sy);
  // interleaved chroma lines are as long as luma lines.
  const Case cases[] = {
      {720, 576, 0, 720, 720, 596 * 720, 300 * 720},
      {720, 576, 1, 360, 360, 596 * 720 / 2, 300 * 720 / 2},
      {720, 576, 2, 360, 360, 596 * 720 / 4, 300 * 720 / 4},
      {720, 576, 3, 360, 360, 596 * 720 / 2, 300 * 720 / 2},
      {720, 576, 4, 180, 180, 596 * 720 / 4, 300 * 720 / 4},
      {720, 576, 5, 180, 180, 596 * 720 / 4, 300 * 720 / 4},
      {720, 576, 6, 720, 720, 596 * 720, 300 * 720},  // outside 1 to 5: full size
      {176, 144, 2, 88, 88, 164 * 176 / 4, 84 * 176 / 4},
      {168, 120, 4, 44, 44, 148 * 176 / 4, 76 * 176 / 4},  // 11 x 8 macroblocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " DownScale " << c.downScale);
    Open(c.w, c.h, c.downScale);
    EXPECT_EQ(g.lumaStoreStride, c.lumaStride);
    EXPECT_EQ(g.lumaStoreBytes, c.lumaBytes);
    EXPECT_EQ(g.chromaStoreBytes, c.chromaBytes);
    for (const FrameStore& s : g.stores) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s.luma) % 32, 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s.chroma) % 32, 0u);
    }
    g.pic.codingType = 1;
    g.pic.structure = 3;
    SelectRoutines(0);
    EXPECT_EQ(g.chromaStoreStride, c.chromaStride);
    FreeFrameStores();
  }
}

// With DownScale the reduced sets are taken for every output mode and
// processor; planar chroma and undefined modes are refused.
TEST_F(ReducedStores, EveryOutputModeTakesTheReducedSetsOfTheGeometry) {
  for (int32_t downScale = 1; downScale <= 5; ++downScale) {
    Open(176, 144, downScale);
    std::vector<BlockFn> seen;
    for (int type = 1; type <= 3; ++type)
      for (int mode : {0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 105}) {
        SCOPED_TRACE(::testing::Message() << "DownScale " << downScale << " mode " << mode << " type " << type);
        g.pic.codingType = type;
        g.pic.structure = 3;
        g.putLuma = nullptr;
        SelectRoutines(mode);
        ASSERT_NE(g.putLuma, nullptr);
        seen.push_back(g.putLuma);
        EXPECT_EQ(g.putLuma, seen.front());
      }
    for (int mode : {10, 15, 110, 6, 9, 16, 99}) {
      g.pic.codingType = 1;
      EXPECT_FALSE(OutputModeAccepted(mode % 100)) << mode;
      EXPECT_THROW(SelectRoutines(mode), DecodeError) << mode;
    }
    FreeFrameStores();
  }
  Open(176, 144, 0);
  for (int mode : {0, 5, 10, 15}) EXPECT_TRUE(OutputModeAccepted(mode)) << mode;
  for (int mode : {-1, 6, 9, 16, 20}) EXPECT_FALSE(OutputModeAccepted(mode)) << mode;
}

// At full size the output mode picks the arithmetic: the table of routine
// choices seen through which modes share their routines. Mode 0 takes the
// SSE set when the processor has it (as mode 5 does) and otherwise the
// MMX set of mode 1; modes 1 to 4 never take the SSE set.
TEST_F(ReducedStores, FullSizeRoutineChoiceFollowsTheOutputModeTable) {
  Open(176, 144, 0);
  InitIdctKernels(&g.idct, 0);
  struct Choice {
    BlockFn put[2], average[2];
    PredictFn driver;
    bool operator==(const Choice& o) const {
      return put[0] == o.put[0] && put[1] == o.put[1] && average[0] == o.average[0] && average[1] == o.average[1] &&
             driver == o.driver;
    }
  };
  for (int type = 1; type <= 3; ++type) {
    Choice c[2][6];  // [sse][mode]
    for (int sse = 0; sse < 2; ++sse)
      for (int mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(::testing::Message() << "type " << type << " mode " << mode << " sse " << sse);
        g.pic.codingType = type;
        g.pic.structure = 3;
        SelectRoutines(mode + 100 * sse);
        c[sse][mode] = {{g.putLuma, g.putChroma}, {g.averageLuma, g.averageChroma}, g.predictMacroblock};
        const IdctKernels& k = g.idct;
        if (mode == 4) {
          EXPECT_TRUE(g.idctFull == k.fastLow && g.idctSparse == k.fastLow && g.idctDc == k.fastLow);
        } else if (mode == 5) {
          EXPECT_TRUE(g.idctFull == k.precise && g.idctSparse == k.preciseLow && g.idctDc == k.preciseLow);
        } else {
          EXPECT_TRUE(g.idctFull == k.fast && g.idctSparse == k.fastLow && g.idctDc == k.dc);
        }
      }
    SCOPED_TRACE(::testing::Message() << "type " << type);
    EXPECT_EQ(c[1][0], c[1][5]);  // the SSE set for both
    EXPECT_FALSE(c[0][0] == c[0][5]);
    EXPECT_EQ(c[0][0], c[0][1]);  // without SSE, mode 0 is mode 1
    EXPECT_FALSE(c[1][0] == c[1][1]);
    for (int mode = 1; mode <= 4; ++mode) EXPECT_EQ(c[0][mode], c[1][mode]) << mode;
    EXPECT_EQ(c[0][3], c[0][4]);
    if (type == 3) {
      EXPECT_EQ(c[0][2], c[0][3]);  // truncating, top-field lines
      EXPECT_FALSE(c[0][1] == c[0][2]);
      EXPECT_NE(c[0][1].driver, c[0][3].driver);
    } else {
      EXPECT_EQ(c[0][1], c[0][2]);
      EXPECT_FALSE(c[0][2] == c[0][3]);  // rounding up, truncating
      EXPECT_EQ(c[0][1].driver, c[0][3].driver);
    }
  }
}

// Reduced transforms are chosen by DownScale and dct_type, whatever the set.
TEST_F(ReducedStores, TransformSlotsFollowTheGeometryAndDctType) {
  struct Case {
    int32_t downScale;
    int structure, type, dctType;
    IdctFn IdctKernels::*sparse;
    bool skipBottom;
  };
  const Case cases[] = {
      {1, 3, 3, 1, &IdctKernels::halfWidth, false},   {3, 3, 3, 1, &IdctKernels::halfWidth, true},
      {3, 3, 2, 1, &IdctKernels::halfWidth, false},   {3, 3, 3, 0, &IdctKernels::halfWidth, false},
      {2, 3, 1, 0, &IdctKernels::halfWidth, false},   {2, 3, 1, 1, &IdctKernels::halfSize, false},
      {2, 1, 2, 0, &IdctKernels::halfSize, false},    {4, 3, 3, 1, &IdctKernels::quarterWidth, false},
      {5, 3, 3, 1, &IdctKernels::quarterWidth, true}, {5, 3, 1, 1, &IdctKernels::quarterWidth, false},
  };
  InitIdctKernels(&g.idct, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "DownScale " << c.downScale << " type " << c.type << " dct " << c.dctType);
    g.downScale = c.downScale;
    g.pic.structure = c.structure;
    g.pic.codingType = c.type;
    for (int set : {1, 3, 5}) {
      SelectIdctRoutines(set, c.dctType);
      EXPECT_EQ(g.idctSparse, g.idct.*c.sparse);
      EXPECT_EQ(g.idctFull, g.idct.*c.sparse);
      EXPECT_EQ(g.idctDc, g.idct.dc);
      EXPECT_EQ(g.skipBottomFieldBlocks, c.skipBottom);
    }
  }
}

// The luma range check uses the limits of the store's own plane: a block
// that starts at the limit lies inside the store with the neighbours its
// phase reads; one byte further, or before the plane, abandons the picture.
TEST_F(ReducedStores, ReferenceLimitsAreThoseOfTheReducedStore) {
  InitMcKernels(&g.mc, 0);
  for (int32_t downScale = 0; downScale <= 5; ++downScale) {
    SCOPED_TRACE(::testing::Message() << "DownScale " << downScale);
    Open(176, 144, downScale);
    g.pic.codingType = 2;
    g.pic.structure = 3;
    SelectRoutines(0);
    SetupReferenceLimits();
    const int32_t S = g.geo.width;
    const int32_t rows = 16 >> g.sy;
    // The block read with a diagonal half sample: rows + 1 lines, 17 >> sx
    // bytes wide at most.
    const int64_t end = int64_t(g.referenceOffsetLimit) + int64_t(rows) * g.lumaStoreStride + (16 >> g.sx) + 1;
    EXPECT_LE(end, int64_t(g.lumaStoreBytes));
    alignas(32) uint8_t area[416];
    EXPECT_NO_THROW(g.putLuma(1, 1, area, &g.stores[0], g.referenceOffsetLimit, 16, S, 16));
    EXPECT_THROW(g.putLuma(0, 0, area, &g.stores[0], g.referenceOffsetLimit + 1, 16, S, 16), DecodeError);
    EXPECT_THROW(g.putLuma(-2, 0, area, &g.stores[0], 0, 16, S, 16), DecodeError);
    FreeFrameStores();
  }
}

// 16x8 prediction of a field picture at half height: the lower half comes
// from 8 field lines further down in the reduced store and lands right
// below the upper half's rows in the prediction area.
TEST_F(ReducedStores, LowerHalfOf16x8FollowsTheUpperHalfAtHalfHeight) {
  InitMcKernels(&g.mc, 0);
  Open(64, 64, 2);
  g.seq.progressiveSequence = 0;
  g.pic.codingType = 2;
  g.pic.structure = 1;
  g.firstField = 1;
  SelectRoutines(0);
  SetupReferenceLimits();
  const FrameStore& ref = g.stores[0];
  const int32_t Ws = g.lumaStoreStride;
  for (int line = 0; line < 40; ++line) std::memset(ref.luma + line * Ws, line, size_t(Ws));
  g.dest.lumaOffset = 0;
  g.dest.chromaOffset = 0;
  g.dest.predChromaStride = 16;
  alignas(32) uint8_t area[416];
  std::memset(area, 0xEE, sizeof(area));
  const int32_t vectors[8] = {};
  const int32_t fieldSelects[4] = {};
  g.predictMacroblock(area, &g.stores[0], &g.stores[1], &g.stores[2], 1, 2, vectors, fieldSelects, 0, 0);
  // Top field lines of the reduced store: 0, 2, 4, ...; rows of 8 bytes.
  for (int row = 0; row < 8; ++row)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(area[16 * row + x], 2 * row) << row << "," << x;
  for (int row = 8; row < 16; ++row) EXPECT_EQ(area[16 * row], 0xEE) << row;
}

// ---- Block reconstruction of the reduced geometries ---------------------------

struct Buffers {
  int16_t blockA[64], blockB[64];
  uint8_t pred[16 * 16];
  uint8_t dest[16 * 32];
  Buffers() {
    for (int i = 0; i < 64; ++i) {
      blockA[i] = int16_t(i * 3 - 90);
      blockB[i] = int16_t(40 - i);
    }
    for (int i = 0; i < 256; ++i) pred[i] = uint8_t(i * 7 + 11);
    std::memset(dest, 0xEE, sizeof(dest));
  }
};

ReducedReconKernels Kernels() {
  ReducedReconKernels k{};
  InitReducedReconKernels(&k, 0);
  return k;
}

TEST(ReducedRecon, AddsClipAndWriteOnlyTheirLines) {
  const ReducedReconKernels k = Kernels();
  struct Case {
    const char* name;
    const ReconGeometry* geometry;
    int width;  // luma samples per line
    bool top;
  };
  const Case cases[] = {{"half width", &k.halfWidth, 4, false},
                        {"half width top", &k.halfWidthTop, 4, true},
                        {"quarter width", &k.quarterWidth, 2, false},
                        {"quarter width top", &k.quarterWidthTop, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffers b;
    const int ps = 16, ds = 32;
    c.geometry->addLuma(b.blockA, b.pred, b.dest, ps, ds);
    for (int j = 0; j < 8; ++j)
      for (int x = 0; x < 16; ++x) {
        const bool written = x < c.width && (!c.top || j % 2 == 0);
        const int want = written ? std::clamp(b.pred[j * ps + x] + b.blockA[8 * j + x], 0, 255) : 0xEE;
        EXPECT_EQ(b.dest[j * ds + x], want) << j << "," << x;
      }
    Buffers h;
    c.geometry->addCb(h.blockA, h.pred, h.dest, ps, ds);
    for (int j = 0; j < 8; ++j)
      for (int x = 0; x < 2 * c.width; ++x) {
        if (c.top && j % 2) {
          EXPECT_EQ(h.dest[j * ds + x], 0xEE);
          continue;
        }
        const int want = x % 2 ? h.pred[j * ps + x] : std::clamp(h.pred[j * ps + x] + h.blockA[8 * j + x / 2], 0, 255);
        EXPECT_EQ(h.dest[j * ds + x], want) << j << "," << x;
      }
    Buffers s;
    c.geometry->copySkippedLuma(s.pred, s.dest, ds / 2);
    for (int j = 0; j < 16; ++j)
      for (int x = 0; x < 16; ++x) {
        const bool written = x < 2 * c.width && (!c.top || j % 2 == 0);
        EXPECT_EQ(s.dest[j * ds / 2 + x], written ? s.pred[16 * j + x] : 0xEE) << j << "," << x;
      }
  }
}

TEST(ReducedRecon, HalfSizePairsLinesOfOneField) {
  const ReducedReconKernels k = Kernels();
  const HalfSizeRecon& h = k.halfSize;
  // Avg luma add: prediction 100, residual lines 10 and 11 of the same field.
  {
    int16_t r[64] = {};
    for (int x = 0; x < 4; ++x) {
      r[x] = 10;       // line 0
      r[16 + x] = 11;  // line 2
      r[8 * 5 + x] = 32767;
      r[8 * 7 + x] = -300;
    }
    uint8_t pred[16 * 4];
    std::memset(pred, 100, sizeof(pred));
    uint8_t dest[16 * 4] = {};
    h.addLumaAvg(r, pred, dest, 16, 16);
    EXPECT_EQ(dest[0], 111);        // (110 + 111 + 1) >> 1
    EXPECT_EQ(dest[16 * 3], 128);   // (255 + 0 + 1) >> 1 from lines 5 and 7
    EXPECT_EQ(dest[16 * 1], 100);   // lines 1 and 3 hold nothing
  }
  // Avg intra store: the mean of the signed samples, then clipped.
  {
    int16_t s[64] = {};
    s[0] = 20;
    s[16] = -3;
    s[8] = 300;
    s[24] = 260;
    uint8_t dest[16 * 4] = {};
    h.storeLumaAvg(s, dest, 16);
    EXPECT_EQ(dest[0], 9);
    EXPECT_EQ(dest[16], 255);
  }
  // Pick: lines 2, 3, 6 and 7 of the 8 x 4 chroma residual have no effect.
  {
    int16_t cb[64], cr[64];
    for (int i = 0; i < 64; ++i) {
      const int line = i / 8;
      const bool unused = line == 2 || line == 3 || line == 6 || line == 7;
      cb[i] = int16_t(unused ? 500 : line);
      cr[i] = int16_t(unused ? -500 : -line);
    }
    uint8_t pred[16 * 4];
    std::memset(pred, 50, sizeof(pred));
    uint8_t dest[16 * 4] = {};
    h.addChromaPick(cb, cr, pred, dest, 16, 16);
    const int picked[4] = {0, 1, 4, 5};
    for (int j = 0; j < 4; ++j)
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(dest[16 * j + 2 * x], 50 + picked[j]);
        EXPECT_EQ(dest[16 * j + 2 * x + 1], 50 - picked[j]);
      }
  }
}

}  // namespace
}  // namespace vdec
