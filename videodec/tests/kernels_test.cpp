// The decoder's transforms and stores by their own rules (their SIMD
// versions are proven equal to the portable ones by the kernel check): the
// stores' clipping, the halves of the pair add, the accuracy of IdctPrecise by the IEEE 1180
// procedure, the DC cases of the transform family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "videodec/src/kernels.h"
#include "win32/system.h"

using namespace vdec;

namespace {

// Each mask adds features to the one before, from none up to SSE2. Passed to an Init function,
// they choose the kernel versions by hand, where OrvCpuFeatures() gives the one set of the
// machine.
const uint32_t kMasks[] = {0, ORV_CPU_MMX, ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE,
                           ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE | ORV_CPU_SSE2};

TEST(DecoderKernels, StoresClipAndWriteOnlyTheirBytes) {
  ReconKernels k;
  InitReconKernels(&k, OrvCpuFeatures());
  int16_t cb[64], cr[64];
  for (int i = 0; i < 64; ++i) {
    cb[i] = int16_t(i * 9 - 100);   // -100 .. 467
    cr[i] = int16_t(300 - i * 7);   // 300 .. -141
  }
  const int stride = 20;
  // Eight lines are written and the ninth is a guard; 7 marks bytes that must stay. The block
  // starts at byte 1, so byte 0 and bytes 17..19 of a line are guards too.
  std::vector<uint8_t> dest(stride * 9, 7);
  k.storeChromaFull(cb, cr, dest.data() + 1, stride);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < stride; ++x) {
      uint8_t got = dest[y * stride + x];
      if (y < 8 && x >= 1 && x < 17) {
        // Cb and Cr alternate: at y = 0, x = 4 the byte is the second of pair n = 1, so cr[1] =
        // 293 is expected, clipped to 255.
        int n = (x - 1) / 2;
        int v = (x - 1) % 2 ? cr[8 * y + n] : cb[8 * y + n];
        EXPECT_EQ(got, std::clamp(v, 0, 255)) << y << "," << x;
      } else {
        EXPECT_EQ(got, 7) << "byte outside the block changed at " << y << "," << x;
      }
    }
}

// A pair of residual blocks side by side: the left block on the first eight
// bytes of each line, the right one on the next eight, each sum clipped, and
// nothing outside the sixteen bytes of the eight lines written.
TEST(DecoderKernels, PairAddsEachBlockToItsHalfAndWritesOnlyItsBytes) {
  AddKernels k;
  InitAddKernels(&k, OrvCpuFeatures());
  int16_t left[64], right[64];
  for (int i = 0; i < 64; ++i) {
    left[i] = int16_t(i * 11 - 300);  // -300 .. 393
    right[i] = int16_t(200 - i * 9);  // 200 .. -367
  }
  const int predStride = 32, stride = 24;
  std::vector<uint8_t> pred(predStride * 8);
  // 37 is odd, so the 256 bytes take each value from 0 to 255 once.
  for (size_t i = 0; i < pred.size(); ++i) pred[i] = uint8_t(i * 37);
  std::vector<uint8_t> dest(stride * 9, 7);
  k.addPair(left, right, pred.data(), predStride, dest.data() + 2, stride);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < stride; ++x) {
      const uint8_t got = dest[y * stride + x];
      if (y < 8 && x >= 2 && x < 18) {
        const int c = x - 2;
        // At y = 1, c = 9 the residual is right[9] = 119 and the prediction pred[41] = 237; the
        // sum, taken as int, is 356 and clips to 255.
        const int residual = c < 8 ? left[8 * y + c] : right[8 * y + c - 8];
        EXPECT_EQ(got, std::clamp(pred[y * predStride + c] + residual, 0, 255)) << y << "," << x;
      } else {
        EXPECT_EQ(got, 7) << "byte outside the pair changed at " << y << "," << x;
      }
    }
}

// ---- IEEE 1180 -------------------------------------------------------------

// The pseudo-random generator of the IEEE 1180 procedure.
struct Ieee1180Random {
  uint32_t x = 1;
  // low is a magnitude: the result lies in -low..high. z starts below 1, so for 256 and 255 the
  // product truncates to 0..511; the first draw gives 263 and returns 7.
  int Next(int low, int high) {
    x = x * 1103515245u + 12345u;
    double z = double(x & 0x7FFFFFFEu) / double(0x7FFFFFFF);
    z *= (low + high + 1);
    return int(z) - low;
  }
};

// The scale factors of the 8-point transform. C(0) squared is 1/8, so a lone DC coefficient of 100
// gives 12.5 in each sample.
double C(int k) { return k == 0 ? std::sqrt(0.125) : 0.5; }

struct Ieee1180Stats {
  double peak = 0, worstPositionMse = 0, overallMse = 0, worstPositionMean = 0, overallMean = 0;
};

// The generator starts from the same seed in each run, so results repeat, and sign -1 gives the
// same blocks negated.
Ieee1180Stats RunIeee1180(IdctFn idct, int low, int high, int sign) {
  const int kBlocks = 10000;
  Ieee1180Random rng;
  double sumErr[64] = {}, sumSq[64] = {};
  int peak = 0;
  double cosTable[8][8];
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u) cosTable[x][u] = std::cos((2 * x + 1) * u * M_PI / 16);
  for (int n = 0; n < kBlocks; ++n) {
    int pixels[8][8];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) pixels[y][x] = rng.Next(low, high) * sign;
    // Forward transform in double precision, rounded and clipped.
    int coef[8][8];  // [v][u]
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) s += pixels[y][x] * cosTable[x][u] * cosTable[y][v];
        s *= C(u) * C(v);
        // Halves round upwards. The clip also keeps the later product with 16 inside a word:
        // -32768 to 32752.
        coef[v][u] = std::clamp(int(std::floor(s + 0.5)), -2048, 2047);
      }
    // Reference inverse in double precision.
    int ref[8][8];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) s += C(u) * C(v) * coef[v][u] * cosTable[x][u] * cosTable[y][v];
        ref[y][x] = std::clamp(int(std::floor(s + 0.5)), -256, 255);
      }
    int16_t block[64];
    // The kernels take the horizontal frequency u as the line, so the block goes in transposed: u
    // = 1, v = 0 is word 8. The result comes back in normal order, with sample y, x at 8 * y + x.
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) block[8 * u + v] = int16_t(coef[v][u] * 16);
    idct(block);
    for (int i = 0; i < 64; ++i) {
      int got = std::clamp(int(block[i]), -256, 255);
      int e = got - ref[i / 8][i % 8];
      peak = std::max(peak, std::abs(e));
      // Signed errors cancel, so their sum shows a bias; the squares below cannot cancel and show
      // the spread.
      sumErr[i] += e;
      sumSq[i] += double(e) * e;
    }
  }
  Ieee1180Stats st;
  st.peak = peak;
  double totalErr = 0, totalSq = 0;
  for (int i = 0; i < 64; ++i) {
    st.worstPositionMse = std::max(st.worstPositionMse, sumSq[i] / kBlocks);
    st.worstPositionMean = std::max(st.worstPositionMean, std::fabs(sumErr[i] / kBlocks));
    totalErr += sumErr[i];
    totalSq += sumSq[i];
  }
  st.overallMse = totalSq / (64.0 * kBlocks);
  st.overallMean = std::fabs(totalErr / (64.0 * kBlocks));
  return st;
}

struct Ieee1180Case {
  int low, high, sign;
};

class IdctPreciseAccuracy : public ::testing::TestWithParam<Ieee1180Case> {};

TEST_P(IdctPreciseAccuracy, MeetsTheIeee1180Limits) {
  const Ieee1180Case c = GetParam();
  IdctKernels k;
  InitIdctKernels(&k, OrvCpuFeatures());
  Ieee1180Stats st = RunIeee1180(k.precise, c.low, c.high, c.sign);
  // With errors of at most 1, 0.06 allows 600 wrong samples in 10000 at one position and 0.02
  // allows 12800 of the 640000. The means allow a net error of 150 at one position and 960
  // overall.
  EXPECT_LE(st.peak, 1);
  EXPECT_LE(st.worstPositionMse, 0.06);
  EXPECT_LE(st.overallMse, 0.02);
  EXPECT_LE(st.worstPositionMean, 0.015);
  EXPECT_LE(st.overallMean, 0.0015);
}

INSTANTIATE_TEST_SUITE_P(Ranges, IdctPreciseAccuracy,
                         ::testing::Values(Ieee1180Case{256, 255, 1}, Ieee1180Case{256, 255, -1},
                                           Ieee1180Case{5, 5, 1}, Ieee1180Case{5, 5, -1},
                                           Ieee1180Case{300, 300, 1}, Ieee1180Case{300, 300, -1}));

// ---- DC cases ----------------------------------------------------------------

struct DcCase {
  const char* name;
  // A pointer to member, so one list of cases serves the tables made for the different masks.
  IdctFn IdctKernels::*slot;
  int16_t dc;
  int16_t expected;  // every sample
};

// The tie at 12.5 tells the roundings apart: dc and fast go up (13 and -12), fastLow goes down (12
// and -13), and the precise pair goes away from zero (13 and -13).
TEST(DecoderKernels, DcOnlyBlocksRoundAsEachTransformDoes) {
  // Coefficient 100 (word 1600) is exactly 12.5 in every sample.
  const DcCase cases[] = {
      {"IdctDc", &IdctKernels::dc, 1600, 13},
      {"IdctFast", &IdctKernels::fast, 1600, 13},
      {"IdctPrecise", &IdctKernels::precise, 1600, 13},
      {"IdctPreciseLow", &IdctKernels::preciseLow, 1600, 13},
      {"IdctFastLow", &IdctKernels::fastLow, 1600, 12},
      {"IdctDc", &IdctKernels::dc, -1600, -12},
      {"IdctFast", &IdctKernels::fast, -1600, -12},
      {"IdctFastLow", &IdctKernels::fastLow, -1600, -13},
      {"IdctPrecise", &IdctKernels::precise, -1600, -13},
      {"IdctPreciseLow", &IdctKernels::preciseLow, -1600, -13},
      {"IdctDc", &IdctKernels::dc, 16384, 128},
      {"IdctPrecise", &IdctKernels::precise, 16384, 128},
      {"IdctDc", &IdctKernels::dc, 32752, 255},  // the bias saturates at 32767
      {"IdctFast", &IdctKernels::fast, 0, 0},
      {"IdctPrecise", &IdctKernels::precise, 0, 0},
  };
  for (uint32_t mask : kMasks) {
    IdctKernels k;
    InitIdctKernels(&k, mask);
    for (const DcCase& c : cases) {
      // The transform overwrites its block, so each run needs a fresh one.
      int16_t b[64] = {};
      b[0] = c.dc;
      (k.*(c.slot))(b);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], c.expected) << c.name << " dc " << c.dc << " sample " << i;
    }
  }
}

TEST(DecoderKernels, LowTransformsIgnoreCoefficientsOutsideTheLowQuarter) {
  IdctKernels k;
  InitIdctKernels(&k, OrvCpuFeatures());
  for (IdctFn IdctKernels::*slot : {&IdctKernels::fastLow, &IdctKernels::preciseLow}) {
    int16_t a[64] = {}, b[64] = {};
    a[0] = b[0] = 800;
    a[8 * 1 + 2] = b[8 * 1 + 2] = -320;
    // Each extra coefficient leaves the low quarter on one axis only, u = 5 with v = 0 and v = 6
    // with u = 0, so both limits are tested.
    b[8 * 5 + 0] = 2000;  // u = 5
    b[8 * 0 + 6] = -900;  // v = 6
    (k.*slot)(a);
    (k.*slot)(b);
    EXPECT_EQ(0, std::memcmp(a, b, 128));
  }
}

}  // namespace
