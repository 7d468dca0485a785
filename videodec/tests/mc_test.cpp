// Motion compensation: the primitive families' blocks at every source
// alignment, the rounding of each family's operators, the vector helpers,
// and the range check of the block routines.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "videodec/src/state.h"
#include "videodec/tests/block_fault.h"
#include "win32/system.h"

using namespace vdec;

namespace {

// A source plane with random, black, white and alternating rows.
std::vector<uint8_t> SourcePlane(uint32_t seed) {
  std::vector<uint8_t> p(64 * 40);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < p.size(); ++i) {
    // Rows change kind every four lines, so a member that averages a row with the one below mixes
    // random bytes, black and white, the pair 254/255 and values from 0 to 2, which lie near both
    // ends of the byte range.
    switch ((i / 64) % 4) {
      case 0: p[i] = uint8_t(rng()); break;
      case 1: p[i] = (rng() & 1) ? 255 : 0; break;
      case 2: p[i] = (i & 1) ? 255 : 254; break;
      default: p[i] = uint8_t(rng() % 3); break;
    }
  }
  return p;
}

using MemberOf = McMembers (McKernels::*)[kMcFamilies];
// The order matters: the test below takes tables 2 and 3 as planar and expects rows of 8 bytes
// from them.
const MemberOf kTables[] = {&McKernels::put, &McKernels::average, &McKernels::planarPut,
                            &McKernels::planarAverage};

// Every member writes its rows of 16 (planar: 8) bytes and nothing else,
// at every source alignment and row count. (The kernel check proves the
// SSE2 members equal to these byte for byte.)
TEST(McPrimitives, MembersWriteOnlyTheirBlockAtEveryAlignmentAndRowCount) {
  McKernels c{};
  InitMcKernelsC(&c);
  const std::vector<uint8_t> src = SourcePlane(11);
  const int srcStride = 64;
  std::mt19937 rng(5);
  for (int t = 0; t < 4; ++t) {
    const int width = t >= 2 ? 8 : 16;
    for (int f = 0; f < kMcFamilies; ++f) {
      const McMembers& pc = (c.*kTables[t])[f];
      const McOneFn one[] = {pc.copy, pc.vertical, pc.fourPoint1, pc.fourPoint2};
      for (int alignA = 0; alignA < 16; ++alignA)
        for (int rows : {1, 4, 8, 16}) {
          // One row more than the largest block, filled at random, so that a write past the last
          // row shows up.
          std::vector<uint8_t> start(32 * 17);
          for (auto& b : start) b = uint8_t(rng());
          for (int m = 0; m < 5; ++m) {
            std::vector<uint8_t> dc = start;
            if (m < 4) {
              // A table may leave a member null; such entries are skipped.
              if (!one[m]) continue;
              // Starting at column 3 leaves guard bytes on both sides: a 16 byte row covers
              // columns 3 to 18 of 32.
              one[m](dc.data() + 3, src.data() + alignA, 32, srcStride, rows);
            } else {
              // The second source starts five rows down, so the two sources pair rows of different
              // kinds. All six calls write the same block, and the check below covers them
              // together.
              for (int alignB = 0; alignB < 16; alignB += 3)
                pc.twoPoint(dc.data() + 3, src.data() + alignA, src.data() + 64 * 5 + alignB, 32, srcStride, rows);
            }
            // Only bytes outside the block are compared; the values inside are left to the
            // rounding test.
            for (int y = 0; y < 17; ++y)
              for (int x = 0; x < 32; ++x)
                if (y >= rows || x < 3 || x >= 3 + width) {
                  ASSERT_EQ(dc[32 * y + x], start[32 * y + x])
                      << "table " << t << " family " << f << " member " << m << " rows " << rows;
                }
          }
        }
    }
  }
}

// One sample of a member: a 2x3 source whose samples are a b / c d.
int Member(McOneFn fn, int a, int b, int c, int d, int n, int dst = 0) {
  uint8_t src[2][24] = {};
  // n is the distance to the horizontal neighbour: 1 for adjacent samples, 2 where two components
  // alternate.
  src[0][0] = uint8_t(a);
  src[0][n] = uint8_t(b);
  src[1][0] = uint8_t(c);
  src[1][n] = uint8_t(d);
  uint8_t out[16];
  // The averaging members blend the prediction with what the destination holds, so dst is their
  // second operand.
  std::memset(out, dst, sizeof(out));
  fn(out, &src[0][0], 16, 24, 1);
  return out[0];
}

// Vertical members combine a and c only. The exact four-point gives (1+0+0+0+2)>>2 = 0, while the
// pairwise one rounds up twice: 1 and 0 give 1, then 1 and 0 give 1 again. Averaging rounds after
// the prediction is formed: 2, 1, 0, 0 gives 1, and with 4 in the destination (1+4+1)>>1 = 3.
TEST(McPrimitives, OperatorsRoundAsEachFamilyPrescribes) {
  McKernels k{};
  InitMcKernelsC(&k);
  struct Case {
    const char* what;
    McOneFn fn;
    int a, b, c, d, n, dst, expected;
  } cases[] = {
      {"AvgUp(0,0)", k.put[kMcUp].vertical, 0, 0, 0, 0, 1, 0, 1},
      {"AvgUp(255,255)", k.put[kMcUp].vertical, 255, 0, 255, 0, 1, 0, 255},
      {"QuadUp(0,0,0,0)", k.put[kMcUp].fourPoint1, 0, 0, 0, 0, 1, 0, 1},
      {"AvgTrunc(255,255)", k.put[kMcTrunc].vertical, 255, 0, 255, 0, 1, 0, 254},
      {"AvgTrunc(1,1)", k.put[kMcTrunc].vertical, 1, 0, 1, 0, 1, 0, 0},
      {"AvgExact(1,0)", k.put[kMcExact].vertical, 1, 0, 0, 0, 1, 0, 1},
      {"QuadExact(1,0,0,0)", k.put[kMcExact].fourPoint1, 1, 0, 0, 0, 1, 0, 0},
      {"QuadExact(2,1,0,0)", k.put[kMcExact].fourPoint1, 2, 1, 0, 0, 1, 0, 1},
      {"QuadExact interleaved", k.put[kMcExact].fourPoint2, 2, 1, 0, 0, 2, 0, 1},
      {"QuadPair(1,0,0,0)", k.put[kMcPair].fourPoint1, 1, 0, 0, 0, 1, 0, 1},
      {"QuadPair(1,1,1,0)", k.put[kMcPair].fourPoint1, 1, 1, 1, 0, 1, 0, 1},
      {"QuadExact(1,1,1,0)", k.put[kMcExact].fourPoint1, 1, 1, 1, 0, 1, 0, 1},
      {"average exact copy", k.average[kMcExact].copy, 10, 0, 0, 0, 1, 13, 12},
      {"average exact four-point", k.average[kMcExact].fourPoint1, 2, 1, 0, 0, 1, 4, 3},
      {"average rounding-up vertical", k.average[kMcUp].vertical, 0, 0, 0, 0, 1, 0, 1},
      {"average truncating copy", k.average[kMcTrunc].copy, 255, 0, 0, 0, 1, 255, 254},
      {"average pairwise copy", k.average[kMcPair].copy, 1, 0, 0, 0, 1, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Member(c.fn, c.a, c.b, c.c, c.d, c.n, c.dst), c.expected) << c.what;
}

TEST(McPrimitives, PlanarMembersWriteEightSamplesARow) {
  McKernels k{};
  InitMcKernelsC(&k);
  uint8_t src[2 * 16];
  for (int i = 0; i < 32; ++i) src[i] = uint8_t(100 + i);
  uint8_t out[16];
  std::memset(out, 7, sizeof(out));
  k.planarPut[kMcExact].copy(out, src, 16, 16, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(src, src + 8));
  // The ninth byte must keep the fill value 7, which does not occur in the source.
  EXPECT_EQ(out[8], 7);
}

TEST(McVectors, DualPrimeScalingAndChromaVectors) {
  // Halves round away from zero: 3/2 becomes 2 and -3/2 becomes -2.
  const std::pair<int, int> half[] = {{3, 2}, {-3, -2}, {9, 5}, {-9, -5}, {0, 0}, {1, 1}, {-1, -1}, {2, 1}};
  for (auto [x, expected] : half) EXPECT_EQ(DualPrimeHalf(x), expected) << x;
  // Chroma vectors are halved towards zero instead, so -3 gives -1 where a plain right shift would
  // give -2.
  const std::pair<int, int> chroma[] = {{-3, -1}, {5, 2}, {-1, 0}, {1, 0}, {3, 1}, {-4, -2}};
  for (auto [v, expected] : chroma) EXPECT_EQ(ChromaVector(v), expected) << v;
}

// The block routines on a 720x576 store: 36 macroblock rows.
class McRange : public ::testing::Test {
 protected:
  void SetUp() override {
    InitMcKernels(&g.mc, OrvCpuFeatures());
    g.storeGeo = Geometry{45, 36, 720, 576, 360, 288};
    g.geo = g.storeGeo;
    g.cbToCr = 360 * 288;
    SetupPrediction();
    luma.assign(size_t(g.lumaPlaneBytes) + 64, 0);
    chroma.assign(size_t(g.chromaAreaBytes) + 64, 0);
    store.luma = luma.data();
    store.chroma = chroma.data();
    // Coding type 2 is the default that the chroma test relies on for its expected fault code; the
    // luma test sets its own per case.
    g.pic.codingType = 2;
    g.pic.structure = 3;
    g.planar = false;
    SelectPredictionMmx(0);
  }
  int32_t Fault(BlockFn fn, int32_t hv, int32_t vv, int32_t offset, int32_t rows, int32_t stride) {
    return BlockFault(fn, hv, vv, area, &store, offset, rows, stride);
  }
  std::vector<uint8_t> luma, chroma;
  FrameStore store{};
  alignas(32) uint8_t area[416]{};
};

// Vectors count half samples, so -2 horizontally moves the source back one byte, and -4 vertically
// from offset 720 moves it two rows up, to -720. Type 3 reports BSyntaxFault; types 1 and 2 report
// ReferenceSyntaxFault.
TEST_F(McRange, LumaSourcesPastTheLimitAbandonThePicture) {
  EXPECT_EQ(g.referenceOffsetLimit, 404624);
  struct Case {
    int32_t hv, vv, offset, type, expected;
  } cases[] = {
      {0, 0, 404624, 2, 0},
      {0, 0, 404625, 2, ReferenceSyntaxFault},
      {0, 0, -1, 2, ReferenceSyntaxFault},
      {-2, 0, 0, 3, BSyntaxFault},
      {0, -2, 720, 2, 0},
      {0, -4, 720, 2, ReferenceSyntaxFault},
      {1, 1, 404624 - 720 - 1, 2, 0},
      {30000, 0, 404624, 1, ReferenceSyntaxFault},
  };
  for (const Case& c : cases) {
    g.pic.codingType = c.type;
    // Set to a nonzero value so that the reset to 0 on a fault can be seen.
    g.fieldCount = 1;
    EXPECT_EQ(Fault(g.putLuma, c.hv, c.vv, c.offset, 16, 720), c.expected) << c.offset;
    if (c.expected) {
      EXPECT_EQ(g.fieldCount, 0);
    }
  }
}

TEST_F(McRange, ChromaSourcesOutsideTheChromaAreaAreRefused) {
  // This local hides the fixture's area buffer, but Fault still passes the buffer.
  const int32_t area = g.chromaAreaBytes;
  // Each largest accepted offset is paired with a vector that pushes it too far. In the planar
  // cases adding g.cbToCr to the offset gives area - 8 * 360 - 9, so the block in the second plane
  // is the one that meets the end of the area.
  struct Case {
    bool planar;
    int32_t hv, vv, offset, expected;
  } cases[] = {
      {false, 0, 0, 0, 0},
      {false, -2, 0, 0, ReferenceSyntaxFault},
      {false, 0, 0, area - 8 * 720 - 18, 0},
      {false, 0, 2, area - 8 * 720 - 18, ReferenceSyntaxFault},
      {true, 0, 0, g.cbToCr - 8 * 360 - 9 + (area - 2 * g.cbToCr), 0},
      {true, 2, 0, g.cbToCr - 8 * 360 - 9 + (area - 2 * g.cbToCr), ReferenceSyntaxFault},
  };
  for (const Case& c : cases) {
    g.planar = c.planar;
    // The output mode has to agree with g.planar, as does the stride below: 360 for separate
    // planes, 720 otherwise.
    SelectPredictionMmx(c.planar ? 4 : 0);
    EXPECT_EQ(Fault(g.putChroma, c.hv, c.vv, c.offset, 8, c.planar ? 360 : 720), c.expected)
        << c.planar << " " << c.offset;
  }
}

}  // namespace
