// The analysis filter bank against a double-precision implementation of
// the standard's analysis, and the kernel choice (the kernel check proves
// the SIMD kernels equal to the portable ones).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "filterbank.h"
#include "resources.h"
#include "win32/system.h"

using namespace orv::audioenc;

namespace {

struct Tables {
  int32_t window[512];
  int32_t cosines[512];
  double c[512];
  Tables() {
    uint32_t n;
    std::memcpy(window, LockBinResource("TBLANAWIN", &n), sizeof window);
    std::memcpy(cosines, LockBinResource("TBLSBFCOS", &n), sizeof cosines);
    std::memcpy(c, LockBinResource("TBLenwindow", &n), sizeof c);
  }
};

// The standard's analysis of one channel in doubles (input scaled to [-1, 1)).
class ReferenceAnalysis {
 public:
  explicit ReferenceAnalysis(const double* c) : c_(c) {}
  void Block(const int32_t* p, double* s) {
    std::memmove(x_ + 32, x_, 480 * sizeof(double));
    for (int k = 0; k < 32; ++k) x_[31 - k] = p[k] / 32768.0;
    double y[64];
    for (int i = 0; i < 64; ++i) {
      y[i] = 0;
      for (int j = 0; j < 8; ++j) y[i] += c_[i + 64 * j] * x_[i + 64 * j];
    }
    for (int i = 0; i < 32; ++i) {
      s[i] = 0;
      for (int k = 0; k < 64; ++k) s[i] += std::cos((2 * i + 1) * (k - 16) * M_PI / 64) * y[k];
    }
  }

 private:
  const double* c_;
  double x_[512] = {};
};

class FixedAnalysis {
 public:
  FixedAnalysis(const Tables& t, const FilterBankKernels& k) : t_(t), k_(k) {}
  void Block(const int32_t* p, int32_t* out) {
    k_.windowSubband(&p, z_, x_, &offset_, t_.window);
    k_.matrixSubband(z_, t_.cosines, out);
  }

 private:
  const Tables& t_;
  FilterBankKernels k_;
  int32_t x_[512] = {};
  int32_t z_[512];
  int32_t offset_ = 0;
};

FilterBankKernels Portable() {
  FilterBankKernels k;
  InitFilterBankKernels(&k, 0);
  return k;
}

}  // namespace

TEST(FilterBank, MatchesTheStandardsAnalysisOnFullScaleNoise) {
  Tables t;
  ReferenceAnalysis ref(t.c);
  FilterBankKernels kernels;
  InitFilterBankKernels(&kernels, OrvCpuFeatures());
  FixedAnalysis fixed(t, kernels);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pcm(-32768, 32767);
  int32_t worst = 0;
  int over = 0, total = 0;
  double sq = 0;
  for (int block = 0; block < 400; ++block) {
    int32_t p[32];
    for (int& v : p) v = pcm(rng);
    double s[32];
    int32_t out[32];
    ref.Block(p, s);
    fixed.Block(p, out);
    for (int i = 0; i < 32; ++i) {
      // Opposite sign, Q20; the bound holds from the start (both see a zero history).
      int32_t err = static_cast<int32_t>(std::lround(std::fabs(out[i] + std::ldexp(s[i], 20))));
      worst = std::max(worst, err);
      over += err > 2621;
      ++total;
      sq += double(err) * err;
    }
  }
  // Against the exact filter the truncated 9-bit window dominates the error:
  // about 0.25 % of 1.0 (2621 in Q20) for nearly every sample, up to 0.35 %
  // at the tails of full-scale noise.
  EXPECT_LE(over, total / 200) << "samples beyond 0.25 % of 1.0";
  EXPECT_LE(worst, 3670);
  EXPECT_LE(std::sqrt(sq / total), 1049.0) << "rms within 0.1 %";
}

// With the fixed-point window itself and the 12-bit input in the reference,
// what is left is the rounding of the folding, the 8-bit cosines and the
// three shifts by 7.
TEST(FilterBank, RoundingOfTheMatrixingStaysSmall) {
  Tables t;
  for (int i = 0; i < 512; ++i) t.c[i] = -t.window[i] / 8192.0;
  ReferenceAnalysis ref(t.c);
  FixedAnalysis fixed(t, Portable());
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pcm(-32768, 32767);
  double worst = 0;
  for (int block = 0; block < 400; ++block) {
    int32_t p[32], q[32];
    for (int k = 0; k < 32; ++k) {
      p[k] = pcm(rng);
      q[k] = ((p[k] + 8) >> 4) * 16;
    }
    double s[32];
    int32_t out[32];
    ref.Block(q, s);
    fixed.Block(p, out);
    for (int i = 0; i < 32; ++i) worst = std::max(worst, std::fabs(out[i] + std::ldexp(s[i], 20)));
  }
  EXPECT_LE(worst, 1600.0);
}

TEST(FilterBank, PositiveSubbandSampleGivesNegativeOutput) {
  Tables t;
  ReferenceAnalysis ref(t.c);
  FixedAnalysis fixed(t, Portable());
  // A 1.5 kHz tone at 48 kHz: subband 1 carries it.
  for (int block = 0; block < 64; ++block) {
    int32_t p[32];
    for (int k = 0; k < 32; ++k) p[k] = static_cast<int32_t>(std::lround(20000 * std::sin(2 * M_PI * 1125.0 * (32 * block + k) / 48000)));
    double s[32];
    int32_t out[32];
    ref.Block(p, s);
    fixed.Block(p, out);
    if (block >= 16 && std::fabs(s[1]) > 0.05) {
      EXPECT_EQ(s[1] > 0, out[1] < 0) << block;
    }
  }
}

TEST(FilterBank, ToneAtABandCentreStaysInItsBand) {
  Tables t;
  for (int band : {0, 3, 12, 27}) {
    FixedAnalysis fixed(t, Portable());
    double energy[32] = {};
    double f = (band + 0.5) * 48000.0 / 64.0;
    for (int block = 0; block < 96; ++block) {
      int32_t p[32];
      for (int k = 0; k < 32; ++k) p[k] = static_cast<int32_t>(std::lround(16000 * std::sin(2 * M_PI * f * (32 * block + k) / 48000)));
      int32_t out[32];
      fixed.Block(p, out);
      if (block >= 16)
        for (int i = 0; i < 32; ++i) energy[i] += static_cast<double>(out[i]) * out[i];
    }
    double total = 0;
    for (double e : energy) total += e;
    EXPECT_GT(energy[band] / total, 0.999) << "band " << band;
  }
}

TEST(FilterBank, KernelChoiceFollowsTheProcessorMask) {
  FilterBankKernels k;
  InitFilterBankKernels(&k, ORV_CPU_MMX | ORV_CPU_SSE);
  EXPECT_EQ(k.windowSubband, &WindowSubbandPortable);
  EXPECT_EQ(k.matrixSubband, &MatrixSubbandPortable);
  InitFilterBankKernels(&k, ORV_CPU_SSE2);
  EXPECT_EQ(k.windowSubband, &WindowSubbandSse2);
}
