// The reduced-size kernels: the three reduced transforms (flat DC output,
// the frequencies each one reads, closeness to the truncated transform),
// the phase cascades and every member of the three phase-primitive sets
// (every alignment, nothing written outside the block),
// and the reduced block routines (whole position and phase, rows, and the
// range check against the reduced store).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "videodec/src/mc_reduced.h"
#include "videodec/src/state.h"
#include "videodec/tests/block_fault.h"
#include "win32/system.h"

using namespace vdec;

namespace {

const uint32_t kSse2 = ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE | ORV_CPU_SSE2;

// ---- Reduced inverse transforms ---------------------------------------------

struct ReducedIdct {
  const char* name;
  IdctFn IdctKernels::*slot;
  int columns, lines;  // the output rectangle
  int uRead, vRead;    // the frequencies read: u < uRead, v < vRead
};
const ReducedIdct kReduced[] = {
    {"IdctHalfWidth", &IdctKernels::halfWidth, 4, 8, 4, 8},
    {"IdctQuarterWidth", &IdctKernels::quarterWidth, 2, 8, 2, 8},
    {"IdctHalfSize", &IdctKernels::halfSize, 4, 4, 4, 4},
};

bool Inside(const ReducedIdct& t, int i) { return i % 8 < t.columns && i / 8 < t.lines; }

TEST(ReducedIdct, DcOnlyBlocksGiveAFlatRectangleOfTheFullBrightness) {
  for (uint32_t mask : {0u, kSse2}) {
    IdctKernels k;
    InitIdctKernels(&k, mask);
    for (const ReducedIdct& t : kReduced) {
      // Every legal DC word (coefficient times 16), intra DC clamped at 32752.
      for (int dc = -32768; dc <= 32752; dc += 16) {
        int16_t b[64] = {};
        b[0] = int16_t(dc);
        (k.*(t.slot))(b);
        const int16_t first = b[0];
        EXPECT_LE(std::abs(first * 128.0 - dc), 128.0) << t.name << " dc " << dc;
        for (int i = 0; i < 64; ++i)
          if (Inside(t, i)) {
            ASSERT_EQ(b[i], first) << t.name << " dc " << dc << " word " << i;
          }
      }
    }
  }
}

// The words outside the output rectangle keep what they held, whatever
// the block: the reconstruction reads only the rectangle.
TEST(ReducedIdct, WordsOutsideTheRectangleAreLeftAlone) {
  std::mt19937 rng(77);
  for (uint32_t mask : {0u, kSse2}) {
    IdctKernels k;
    InitIdctKernels(&k, mask);
    for (const ReducedIdct& t : kReduced)
      for (int n = 0; n < 500; ++n) {
        int16_t b[64], in[64];
        for (int i = 0; i < 64; ++i) in[i] = b[i] = int16_t(rng());
        (k.*(t.slot))(b);
        for (int i = 0; i < 64; ++i)
          if (!Inside(t, i)) {
            ASSERT_EQ(b[i], in[i]) << t.name << " word " << i;
          }
      }
  }
}

TEST(ReducedIdct, HalvesRoundAsEachTransformDoes) {
  // Word 1600 is coefficient 100, exactly 12.5 in every sample.
  struct Case {
    int t;
    int16_t dc, expected;
  } cases[] = {{0, 1600, 13}, {1, 1600, 13}, {2, 1600, 12}, {0, -1600, -12}, {1, -1600, -12}, {2, -1600, -13},
               {0, 0, 0},     {1, 0, 0},     {2, 0, 0}};
  for (uint32_t mask : {0u, kSse2}) {
    IdctKernels k;
    InitIdctKernels(&k, mask);
    for (const Case& c : cases) {
      int16_t b[64] = {};
      b[0] = c.dc;
      (k.*(kReduced[c.t].slot))(b);
      for (int i = 0; i < 64; ++i)
        if (Inside(kReduced[c.t], i)) {
          ASSERT_EQ(b[i], c.expected) << kReduced[c.t].name << " " << c.dc;
        }
    }
  }
}

// Which coefficients change the output: the reduced transforms read only
// the frequencies they can show; output mode 4 (IdctFastLow for every
// block) loses everything outside u < 4, v < 4, where IdctFast keeps it.
TEST(ReducedIdct, EachTransformReadsOnlyItsFrequencies) {
  struct Reads {
    const char* name;
    IdctFn IdctKernels::*slot;
    int uRead, vRead;
    int columns, lines;  // the samples it shows
  } cases[] = {{"IdctHalfWidth", &IdctKernels::halfWidth, 4, 8, 4, 8},
               {"IdctQuarterWidth", &IdctKernels::quarterWidth, 2, 8, 2, 8},
               {"IdctHalfSize", &IdctKernels::halfSize, 4, 4, 4, 4},
               {"IdctFastLow (output mode 4)", &IdctKernels::fastLow, 4, 4, 8, 8},
               {"IdctFast", &IdctKernels::fast, 8, 8, 8, 8}};
  std::mt19937 rng(4);
  for (uint32_t mask : {0u, kSse2}) {
    IdctKernels k;
    InitIdctKernels(&k, mask);
    for (const Reads& c : cases)
      for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
          int16_t a[64], b[64];
          for (int i = 0; i < 64; ++i) a[i] = b[i] = int16_t((int(rng() % 64) - 32) * 16);
          b[8 * u + v] = int16_t(b[8 * u + v] + 1600);
          (k.*(c.slot))(a);
          (k.*(c.slot))(b);
          bool same = true;
          for (int y = 0; y < c.lines; ++y)
            for (int x = 0; x < c.columns; ++x) same = same && a[8 * y + x] == b[8 * y + x];
          const bool read = u < c.uRead && v < c.vRead;
          EXPECT_EQ(same, !read) << c.name << " u " << u << " v " << v << " mask " << mask;
        }
  }
}

// Output mode 4 routes every slot through IdctFastLow: a coefficient at
// u = 5 (or v = 6) is lost whatever the block's last position, while mode 0
// keeps it in the blocks that reach the full transform.
TEST(ReducedIdct, OutputMode4LosesTheHighCoefficientsInEverySlot) {
  InitIdctKernels(&g.idct, OrvCpuFeatures());
  InitMcKernels(&g.mc, OrvCpuFeatures());
  g.geo = Geometry{45, 36, 720, 576, 360, 288};
  g.downScale = 0;
  g.pic.structure = 3;
  auto run = [](IdctFn fn, int extra) {
    int16_t b[64] = {};
    b[0] = 800;
    b[8 * 1 + 2] = -320;
    b[extra] = 2000;
    fn(b);
    return std::vector<int16_t>(b, b + 64);
  };
  auto without = [](IdctFn fn) {
    int16_t b[64] = {};
    b[0] = 800;
    b[8 * 1 + 2] = -320;
    fn(b);
    return std::vector<int16_t>(b, b + 64);
  };
  for (int type : {1, 2, 3})
    for (int mode : {4, 104, 14}) {
      g.pic.codingType = type;
      SelectRoutines(mode);
      for (IdctFn slot : {g.idctFull, g.idctSparse, g.idctDc})
        for (int extra : {8 * 5 + 0, 8 * 0 + 6, 8 * 7 + 7}) EXPECT_EQ(run(slot, extra), without(slot)) << mode;
    }
  g.pic.codingType = 1;
  SelectRoutines(0);
  EXPECT_NE(run(g.idctFull, 8 * 5), without(g.idctFull));
}

// The reduced transforms are the inverse transform of the frequencies they
// keep, at the brightness of the full picture: against that transform in
// double precision, on blocks well inside the 16-bit range, the fixed-point
// truncations (mulhi, arithmetic shifts) stay within two sample units.
TEST(ReducedIdct, MatchTheTruncatedTransformInDoublePrecision) {
  auto basis = [](int n, int k, int x) {
    const double c = k == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
    return c * std::cos((2 * x + 1) * k * M_PI / (2 * n));
  };
  IdctKernels k;
  InitIdctKernels(&k, 0);
  std::mt19937 rng(17);
  for (const ReducedIdct& t : kReduced) {
    const double scale = std::sqrt(double(t.columns * t.lines)) / 128.0;
    int worst = 0;
    for (int n = 0; n < 3000; ++n) {
      int16_t b[64] = {};
      for (int u = 0; u < t.uRead; ++u)
        for (int v = 0; v < t.vRead; ++v)
          if (u + v < 5 || rng() % 4 == 0) b[8 * u + v] = int16_t((int(rng() % 512) - 256) * 16);
      int16_t in[64];
      std::memcpy(in, b, sizeof b);
      (k.*(t.slot))(b);
      for (int y = 0; y < t.lines; ++y)
        for (int x = 0; x < t.columns; ++x) {
          double r = 0;
          for (int u = 0; u < t.uRead; ++u)
            for (int v = 0; v < t.vRead; ++v) r += in[8 * u + v] * basis(t.columns, u, x) * basis(t.lines, v, y);
          worst = std::max(worst, int(std::ceil(std::abs(b[8 * y + x] - r * scale))));
        }
    }
    EXPECT_LE(worst, 2) << t.name;
  }
}

// ---- Phase cascades -----------------------------------------------------------

// The phase cascades written out, X being (a + b + 1) >> 1.
int Cascade(int k, int a, int b) {
  auto X = [](int p, int q) { return (p + q + 1) >> 1; };
  switch (k) {
    case 0: return a;
    case 1: return X(X(X(a, b), a), a);
    case 2: return X(X(a, b), a);
    case 3: return X(X(X(a, b), a), X(a, b));
    case 4: return X(a, b);
    case 5: return X(X(X(a, b), b), X(a, b));
    case 6: return X(X(a, b), b);
    default: return X(X(X(a, b), b), b);
  }
}

TEST(PhaseCascades, HoldTheirTable) {
  const int up[] = {32, 64, 96, 128, 160, 192, 224};
  const int tens[] = {12, 13, 14, 15, 17, 18, 19};
  for (int k = 1; k <= 7; ++k) {
    EXPECT_EQ(McPhase8(k, 0, 255), up[k - 1]) << k;
    EXPECT_EQ(McPhase8(k, 255, 0), up[7 - k]) << k;
    EXPECT_EQ(McPhase8(k, 1, 0), 1) << k;  // every step rounds halves up
    EXPECT_EQ(McPhase8(k, 0, 1), 1) << k;
    EXPECT_EQ(McPhase8(k, 10, 20), tens[k - 1]) << k;
  }
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) ASSERT_EQ(McPhase8(k, a, b), Cascade(k, a, b)) << k << " " << a << " " << b;
}

// ---- Phase primitives -----------------------------------------------------------

const char* const kGeometryNames[] = {"half width", "half size", "quarter width"};

// A source plane with random, black, white, alternating and near-black rows.
std::vector<uint8_t> Plane(uint32_t seed, int stride, int rows) {
  std::vector<uint8_t> p(size_t(stride) * rows);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < p.size(); ++i) {
    switch ((i / stride) % 5) {
      case 0: p[i] = uint8_t(rng()); break;
      case 1: p[i] = (rng() & 1) ? 255 : 0; break;
      case 2: p[i] = (i & 1) ? 255 : 254; break;
      case 3: p[i] = uint8_t(rng() % 3); break;
      default: p[i] = uint8_t(rng() % 9 + 120); break;
    }
  }
  return p;
}

// What a member writes at (y, x): hp and vp in eighths.
int Expected(const uint8_t* s, int ss, int y, int x, int hp, int vp, int n, bool twoSource, int bOffset) {
  const uint8_t* r = s + y * ss;
  if (twoSource) return Cascade(hp, r[x], r[x + bOffset]);
  if (hp == 0) return Cascade(vp, r[x], vp ? r[x + ss] : 0);
  return Cascade(vp, Cascade(hp, r[x], r[x + n]), Cascade(hp, r[x + ss], r[x + ss + n]));
}

struct Member {
  int geometry;
  bool average;
  int hp, vp, n;  // phases in the geometry's units
  bool twoSource;
  McOneFn one;
  McTwoFn two;
  std::string Name() const {
    return std::string(kGeometryNames[geometry]) + (average ? " average" : " put") + " h" + std::to_string(hp) + " v" +
           std::to_string(vp) + " n" + std::to_string(n) + (twoSource ? " two-source" : "");
  }
};

// Every member of the three sets, with its place in the table.
std::vector<Member> Members(const McKernels& k) {
  std::vector<Member> all;
  for (int g = 0; g < kMcGeometries; ++g)
    for (bool avg : {false, true}) {
      const McPhaseSet& s = avg ? k.phaseAverage[g] : k.phasePut[g];
      const McGeometryShape shape = kMcShapes[g];
      all.push_back({g, avg, 0, 0, 1, false, s.copy, nullptr});
      for (int v = 1; v < shape.verticalPhases; ++v) all.push_back({g, avg, 0, v, 1, false, s.vertical[v], nullptr});
      for (int h = 1; h < shape.horizontalPhases; ++h)
        all.push_back({g, avg, h, 0, 1, true, nullptr, s.horizontal[h]});
      for (int n = 1; n <= 2; ++n)
        for (int v = 1; v < shape.verticalPhases; ++v)
          for (int h = 1; h < shape.horizontalPhases; ++h)
            all.push_back({g, avg, h, v, n, false, s.both[n - 1][v][h], nullptr});
    }
  return all;
}

TEST(PhasePrimitives, EverySetHasItsMembers) {
  McKernels k{};
  InitMcKernels(&k, 0);
  const std::vector<Member> all = Members(k);
  int count[kMcGeometries][2] = {};
  for (const Member& m : all) {
    EXPECT_TRUE(m.one || m.two) << m.Name();
    ++count[m.geometry][m.average];
  }
  // copy, vertical, horizontal (two-source), both per n.
  EXPECT_EQ(count[kMcHalfWidth][0], 11);
  EXPECT_EQ(count[kMcHalfSize][0], 25);
  EXPECT_EQ(count[kMcQuarterWidth][0], 23);
  for (int g = 0; g < kMcGeometries; ++g) EXPECT_EQ(count[g][1], count[g][0]);
}

// Every member of every set at every source alignment and several row
// counts and strides: the cascade of its phase pair, averaged into the
// destination for the average members, and not one byte written outside
// the block. (The kernel check proves the SSE2 members equal to these.)
TEST(PhasePrimitives, EveryMemberGivesItsCascadeAtEveryAlignment) {
  McKernels portable{};
  InitMcKernels(&portable, 0);
  const int ss = 48;
  const std::vector<uint8_t> src = Plane(23, ss, 24);
  const int ds = 24;  // wider than any block: the columns past it must stay
  std::mt19937 rng(9);
  for (const Member& m : Members(portable)) {
    const int width = kMcShapes[m.geometry].width;
    const int h8 = m.hp * (8 / kMcShapes[m.geometry].horizontalPhases);
    const int v8 = m.vp * (8 / kMcShapes[m.geometry].verticalPhases);
    for (int align = 0; align < 16; ++align)
      for (int rows : {1, 2, 4, 8}) {
        for (int bOffset : m.twoSource ? std::vector<int>{1, 2, ss + 1, 5} : std::vector<int>{0}) {
          std::vector<uint8_t> dst(size_t(ds) * 10);
          for (auto& b : dst) b = uint8_t(rng());
          const std::vector<uint8_t> before = dst;
          const uint8_t* s = src.data() + ss * (align % 3) + align;
          uint8_t* d = dst.data() + ds;  // row 0 of the buffer is a guard
          if (m.twoSource) m.two(d, s, s + bOffset, ds, ss, rows);
          else m.one(d, s, ds, ss, rows);
          for (int y = -1; y < 9; ++y)
            for (int x = 0; x < ds; ++x) {
              const size_t at = size_t(ds) * (y + 1) + x;
              if (y < 0 || y >= rows || x >= width) {
                ASSERT_EQ(dst[at], before[at]) << m.Name() << " wrote outside at " << y << "," << x;
                continue;
              }
              int p = Expected(s, ss, y, x, h8, v8, m.n, m.twoSource, bOffset);
              if (m.average) p = (p + before[at] + 1) >> 1;
              ASSERT_EQ(dst[at], p) << m.Name() << " align " << align << " rows " << rows << " at " << y << ","
                                    << x;
            }
        }
      }
  }
}

TEST(PhasePrimitives, QuarterPhasesAreEvenEighths) {
  // Phase4 (k) is Phase8 (2k): the half-width horizontal member of phase k
  // and the quarter-width member of phase 2k give the same first four bytes.
  McKernels k{};
  InitMcKernels(&k, OrvCpuFeatures());
  const std::vector<uint8_t> src = Plane(3, 32, 4);
  for (int q = 1; q <= 3; ++q) {
    uint8_t a[8] = {}, b[4] = {};
    k.phasePut[kMcHalfWidth].horizontal[q](a, src.data(), src.data() + 1, 8, 32, 1);
    k.phasePut[kMcQuarterWidth].horizontal[2 * q](b, src.data(), src.data() + 1, 4, 32, 1);
    EXPECT_EQ(0, std::memcmp(a, b, 4)) << q;
  }
  uint8_t black[8], white[8];
  std::memset(black, 0, 8);
  std::memset(white, 255, 8);
  uint8_t out[8];
  k.phasePut[kMcHalfWidth].horizontal[1](out, black, white, 8, 0, 1);
  EXPECT_EQ(out[0], 64);  // Phase4 (1, 0, 255)
  k.phasePut[kMcHalfWidth].horizontal[3](out, black, white, 8, 0, 1);
  EXPECT_EQ(out[0], 192);  // Phase4 (3, 0, 255)
}

// ---- Reduced block routines ---------------------------------------------------

// A 720x576 picture (45 x 36 macroblocks) decoded at a reduced size.
class ReducedStore : public ::testing::Test {
 protected:
  void Use(int downScale) {
    InitMcKernels(&g.mc, OrvCpuFeatures());
    g.storeGeo = Geometry{45, 36, 720, 576, 360, 288};
    g.geo = g.storeGeo;
    g.downScale = downScale;
    SetupPrediction();
    luma = Plane(41, 1, g.lumaPlaneBytes);
    chroma = Plane(43, 1, g.chromaAreaBytes);
    store.luma = luma.data();
    store.chroma = chroma.data();
    g.pic.codingType = 2;
    g.fieldCount = 1;
    std::memset(area, 0x5A, sizeof area);
  }
  void TearDown() override {
    g.downScale = 0;
    SetupPrediction();
  }
  int32_t Fault(BlockFn fn, int32_t hv, int32_t vv, int32_t offset, int32_t rows, int32_t stride) {
    return BlockFault(fn, hv, vv, area, &store, offset, rows, stride);
  }
  std::vector<uint8_t> luma, chroma;
  FrameStore store{};
  alignas(32) uint8_t area[416]{};
};

class ReducedBlocks : public ReducedStore, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { Use(GetParam()); }
};

struct RoutineSet {
  BlockFn putLuma, averageLuma, putChroma, averageChroma;
  int geometry;
};
RoutineSet Routines(int downScale) {
  if (downScale == 2)
    return {PutLumaHalfSize, AverageLumaHalfSize, PutChromaHalfSize, AverageChromaHalfSize, kMcHalfSize};
  if (downScale >= 4)
    return {PutLumaQuarterWidth, AverageLumaQuarterWidth, PutChromaQuarterWidth, AverageChromaQuarterWidth,
            kMcQuarterWidth};
  return {PutLumaHalfWidth, AverageLumaHalfWidth, PutChromaHalfWidth, AverageChromaHalfWidth, kMcHalfWidth};
}

TEST_P(ReducedBlocks, LimitsComeFromTheReducedStore) {
  const int ds = GetParam();
  const int sx = ds == 4 || ds == 5 ? 2 : 1, sy = ds == 2 ? 1 : 0;
  EXPECT_EQ(g.lumaPlaneBytes, (596 * 720 >> sx) >> sy);
  EXPECT_EQ(g.chromaAreaBytes, (300 * 360 * 2 >> sx) >> sy);
  EXPECT_EQ(g.referenceOffsetLimit, (562 >> sy) * (720 >> sx) - (16 >> sx));
}

// Each vector lands on the member of its phase pair at its whole position:
// the routine's output equals the member called directly there.
TEST_P(ReducedBlocks, VectorsSplitIntoWholePositionAndPhase) {
  const RoutineSet r = Routines(GetParam());
  const McGeometryShape shape = kMcShapes[r.geometry];
  const int hShift = r.geometry == kMcQuarterWidth ? 3 : 2, vShift = r.geometry == kMcHalfSize ? 2 : 1;
  const int32_t S = 720, stride = S >> (r.geometry == kMcQuarterWidth ? 2 : 1);
  const int32_t base = 40 * stride + 64;
  for (bool chromaPlane : {false, true})
    for (bool average : {false, true})
      for (int vv = -9; vv <= 9; ++vv)
        for (int hv = -17; hv <= 17; ++hv) {
          const int n = chromaPlane ? 2 : 1;
          BlockFn fn = chromaPlane ? (average ? r.averageChroma : r.putChroma) : (average ? r.averageLuma : r.putLuma);
          alignas(32) uint8_t want[416];
          std::memset(area, 0x33, sizeof area);
          std::memcpy(want, area, sizeof want);
          ASSERT_EQ(fn(hv, vv, area, &store, base, 16, S, 16), 1);
          const int hp = hv & (shape.horizontalPhases - 1), vp = vv & (shape.verticalPhases - 1);
          const uint8_t* a = (chromaPlane ? chroma.data() : luma.data()) + base + (hv >> hShift) * n +
                             (vv >> vShift) * stride;
          const McPhaseSet& m = average ? g.mc.phaseAverage[r.geometry] : g.mc.phasePut[r.geometry];
          const int rows = r.geometry == kMcHalfSize ? 8 : 16;
          if (!hp && !vp) m.copy(want, a, 16, stride, rows);
          else if (!hp) m.vertical[vp](want, a, 16, stride, rows);
          else if (!vp) m.horizontal[hp](want, a, a + n, 16, stride, rows);
          else m.both[n - 1][vp][hp](want, a, 16, stride, rows);
          ASSERT_EQ(0, std::memcmp(area, want, sizeof area)) << hv << "," << vv << " chroma " << chromaPlane;
        }
}

TEST_F(ReducedStore, QuarterWidthVectorsTakeTheirWholePositionAndPhase) {
  Use(4);
  const int32_t S = 720, stride = S / 4, base = 10 * stride + 20;
  // hv = 13: whole position 1, phase 5 of 8; hv = -1: whole -1, phase 7.
  for (auto [hv, whole, phase] : {std::tuple{13, 1, 5}, std::tuple{-1, -1, 7}}) {
    uint8_t want[16 * 16];
    std::memset(area, 0, sizeof area);
    std::memset(want, 0, sizeof want);
    PutLumaQuarterWidth(hv, 0, area, &store, base, 16, S, 16);
    const uint8_t* a = luma.data() + base + whole;
    g.mc.phasePut[kMcQuarterWidth].horizontal[phase](want, a, a + 1, 16, stride, 16);
    EXPECT_EQ(0, std::memcmp(area, want, sizeof want)) << hv;
  }
}

TEST_F(ReducedStore, HalfSizeDrawsHalfTheRowsGiven) {
  Use(2);
  const int32_t S = 720, stride = S / 2, base = 10 * stride + 20;
  // 16 rows given draw 8; vv = 6: vertical whole position 1, phase 2 of 4.
  std::memset(area, 0xEE, sizeof area);
  PutLumaHalfSize(0, 6, area, &store, base, 16, S, 16);
  uint8_t want[16 * 8];
  std::memset(want, 0xEE, sizeof want);
  g.mc.phasePut[kMcHalfSize].vertical[2](want, luma.data() + base + stride, 16, stride, 8);
  EXPECT_EQ(0, std::memcmp(area, want, sizeof want));
  for (int i = 16 * 8; i < 416; ++i) ASSERT_EQ(area[i], 0xEE) << i;
}

// Sources are checked against the reduced planes themselves: the last
// block that fits (with the neighbours its phase reads) passes, one byte
// further is refused, in luma and chroma, for put and average alike.
TEST_P(ReducedBlocks, SourcesOutsideTheReducedStoreAreRefused) {
  const RoutineSet r = Routines(GetParam());
  const McGeometryShape shape = kMcShapes[r.geometry];
  const int32_t S = 720, stride = S >> (r.geometry == kMcQuarterWidth ? 2 : 1);
  const int rows = r.geometry == kMcHalfSize ? 8 : 16;
  const int vHalf = r.geometry == kMcHalfSize ? 2 : 1;  // vv of one phase step
  struct Case {
    bool chroma;
    int32_t hv, vv;
  } cases[] = {{false, 0, 0}, {false, 1, 0}, {false, 0, vHalf}, {true, 0, 0}, {true, 1, 0}, {true, 1, vHalf}};
  for (const Case& c : cases) {
    const int n = c.chroma ? 2 : 1;
    const int32_t bytes = c.chroma ? g.chromaAreaBytes : g.lumaPlaneBytes;
    const int readRows = rows + (c.vv ? 1 : 0), readWidth = shape.width + (c.hv ? n : 0);
    int32_t last = bytes - ((readRows - 1) * stride + readWidth);
    if (!c.chroma) last = std::min(last, g.referenceOffsetLimit);
    for (bool average : {false, true}) {
      BlockFn fn = c.chroma ? (average ? r.averageChroma : r.putChroma) : (average ? r.averageLuma : r.putLuma);
      g.pic.codingType = 2;
      EXPECT_EQ(Fault(fn, c.hv, c.vv, last, 16, S), 0) << c.chroma << " " << c.hv << "," << c.vv;
      if (c.chroma || last < g.referenceOffsetLimit) {
        EXPECT_EQ(Fault(fn, c.hv, c.vv, last + 1, 16, S), ReferenceSyntaxFault) << c.chroma << " " << c.hv;
      }
      g.pic.codingType = 3;
      g.fieldCount = 2;
      EXPECT_EQ(Fault(fn, c.hv, c.vv, 0, 16, S), 0);
      EXPECT_EQ(Fault(fn, -2 * (1 << (r.geometry == kMcQuarterWidth ? 3 : 2)), 0, 1, 16, S), BSyntaxFault);
      EXPECT_EQ(g.fieldCount, 0);
      EXPECT_EQ(Fault(fn, 0, 0, g.referenceOffsetLimit + 100000, 16, S), BSyntaxFault);
    }
  }
}

// Hostile vectors and offsets: a call either draws from inside the reduced
// plane (the block with the neighbours its phase reads, by the addressing
// of its geometry) or is refused, and it is refused only when it would
// leave the plane or start past the offset limit.
TEST_P(ReducedBlocks, HostileVectorsAreDrawnInsideTheStoreOrRefused) {
  const RoutineSet r = Routines(GetParam());
  const McGeometryShape shape = kMcShapes[r.geometry];
  const int hShift = r.geometry == kMcQuarterWidth ? 3 : 2, vShift = r.geometry == kMcHalfSize ? 2 : 1;
  std::mt19937 rng{uint32_t(GetParam())};
  auto pick = [&](int32_t lo, int32_t hi) { return lo + int32_t(rng() % uint32_t(hi - lo + 1)); };
  int drawn = 0, refused = 0;
  for (int n = 0; n < 20000; ++n) {
    const bool chromaPlane = rng() & 1, average = rng() & 1;
    const int32_t bytes = chromaPlane ? g.chromaAreaBytes : g.lumaPlaneBytes;
    const int32_t ss = (rng() & 1) ? 720 : 1440;
    const int32_t rows = (rng() & 1) ? 16 : (rng() & 1) ? 8 : 4;
    const bool wild = rng() % 8 == 0;
    const int32_t hv = wild ? int32_t(rng()) : pick(-300, 300), vv = wild ? int32_t(rng()) : pick(-300, 300);
    const int32_t offset = pick(-2000, bytes + 2000);
    BlockFn fn = chromaPlane ? (average ? r.averageChroma : r.putChroma) : (average ? r.averageLuma : r.putLuma);
    const int nb = chromaPlane ? 2 : 1;
    const int64_t stride = ss / (r.geometry == kMcQuarterWidth ? 4 : 2);
    const int64_t drawnRows = r.geometry == kMcHalfSize ? rows / 2 : rows;
    const int hp = hv & (shape.horizontalPhases - 1), vp = vv & (shape.verticalPhases - 1);
    const int64_t o = int64_t(offset) + int64_t(hv >> hShift) * nb + int64_t(vv >> vShift) * stride;
    const int64_t end = o + (drawnRows - (vp ? 0 : 1)) * stride + shape.width + (hp ? nb : 0);
    const bool inside = o >= 0 && end <= bytes && (chromaPlane || o <= g.referenceOffsetLimit);
    g.pic.codingType = 2;
    const int32_t code = Fault(fn, hv, vv, offset, rows, ss);
    ASSERT_EQ(code, inside ? 0 : int32_t(ReferenceSyntaxFault))
        << "hv " << hv << " vv " << vv << " offset " << offset << " chroma " << chromaPlane;
    (inside ? drawn : refused) += 1;
  }
  EXPECT_GT(drawn, 1000);
  EXPECT_GT(refused, 1000);
}

INSTANTIATE_TEST_SUITE_P(DownScale, ReducedBlocks, ::testing::Values(1, 2, 3, 4, 5));

}  // namespace
