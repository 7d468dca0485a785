// Psychoacoustic model 1: decibel sums, the spectrum, silent-frame levels,
// tonal maskers and the tables of each sampling frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "psycho.h"
#include "resources.h"
#include "tables.h"

using namespace orv::audioenc;

namespace {

// The index sf is the last character of both resource names, so 1 loads TBL2cb1 and TBL2th1.
// EXPECT_TRUE is not fatal: a refused Begin marks the test as failed, yet the model is still
// returned.
std::unique_ptr<PsychoModel> ModelFor(int sf) {
  auto m = std::make_unique<PsychoModel>();
  uint32_t cbSize, thSize;
  std::string cb = "TBL2cb" + std::to_string(sf), th = "TBL2th" + std::to_string(sf);
  const unsigned char* c = LockBinResource(cb.c_str(), &cbSize);
  const unsigned char* t = LockBinResource(th.c_str(), &thSize);
  EXPECT_TRUE(m->Begin(c, cbSize, t, thSize));
  return m;
}

// The parameters point at this object's own header and table, so a copy would still refer to the
// original's; keep it in place while the model uses it. The subband limit is taken as given rather
// than derived by SetupFrameParams, and an equal jsbound leaves no joint subbands.
struct Frame {
  AudioFrameHeader header{};
  AllocTable table{};
  AudioFrameParams params{};
  Frame(int sf, int bitRateIndex, int channels, int sblimit) {
    header.layer = 2;
    header.samplingFrequency = sf;
    header.bitRateIndex = bitRateIndex;
    header.mode = channels == 1 ? kModeSingle : kModeStereo;
    params.header = &header;
    params.alloc = &table;
    params.channels = channels;
    params.sblimit = sblimit;
    params.jsbound = sblimit;
  }
};

}  // namespace

TEST(Psycho, AddDbCases) {
  struct Case {
    double a, b, sum;
  };
  // Sums move in tenths of a decibel: 60 and 59 give 62.5, where the exact sum is about 62.54.
  // From 20 dB apart the larger level comes back unchanged, and swapping the arguments changes
  // nothing.
  const Case cases[] = {
      {60, 60, 63.0}, {60, 40.5, 60.1}, {60, 40, 60.0}, {40, 60, 60.0}, {40.5, 60, 60.1},
      {60, 59, 62.5}, {59, 60, 62.5},   {-200, -128.0904, -128.0904},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(AddDb(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

TEST(Psycho, SilentFrameLevels) {
  for (int sf = 0; sf < 3; ++sf) {
    auto m = ModelFor(sf);
    int32_t pcm[2][1152] = {};
    m->Spectrum(0, pcm[0]);
    for (int j = 0; j < 512; ++j) ASSERT_NEAR(m->Lines()[j].level, -128.0904, 1e-9) << j;
    // The 512 lines spread over 32 subbands make 16 each, and 16 equal levels add about 12 dB:
    // -128.0904 + 12.03 = -116.0604.
    for (int n = 0; n < 32; ++n) EXPECT_NEAR(m->SubbandLevels(0)[n], -116.0604, 1e-9) << n;

    Frame f(sf, 8, 1, 27);
    int32_t scale[2][32];
    for (auto& row : scale)
      for (int32_t& v : row) v = kScaleQ20[62];
    double ratio[2][32];
    m->Model(pcm, scale, ratio, f.params);
    // Index 62 holds the value 1 in Q20, which is 1/32 on a 16-bit scale, and 20 log10(1/32) - 10
    // = -40.103. That lies far above the silent spectrum, so the scale factor sets the signal
    // level here.
    for (int n = 0; n < 27; ++n) EXPECT_NEAR(ratio[0][n], -40.103 - m->MinThresholds()[n], 1e-3) << n;
  }
}

TEST(Psycho, PureToneIsATonalMaskerAtItsLine) {
  for (int line : {40, 100, 180, 300}) {
    auto m = ModelFor(0);
    int32_t pcm[2][1152] = {};
    double f = line * 44100.0 / 1024.0;
    for (int n = 0; n < 1152; ++n) pcm[0][n] = static_cast<int32_t>(std::lround(12000 * std::sin(2 * M_PI * f * n / 44100.0)));
    // Two frames, so that the analysis window holds tone throughout.
    Frame fr(0, 8, 1, 27);
    int32_t scale[2][32] = {};
    double ratio[2][32];
    m->Model(pcm, scale, ratio, fr.params);
    m->Spectrum(0, pcm[0]);
    int peak = static_cast<int>(std::max_element(m->Lines(), m->Lines() + 512,
                                                 [](const SpectralLine& a, const SpectralLine& b) { return a.level < b.level; }) -
                                m->Lines());
    EXPECT_EQ(peak, line);
    m->FindTonal();
    const auto& tonal = m->TonalList();
    EXPECT_NE(std::find(tonal.begin(), tonal.end(), line), tonal.end()) << "line " << line;
    EXPECT_EQ(m->Lines()[line].type, kTonal);
  }
}

TEST(Psycho, TransformFindsACosineAtItsBin) {
  for (int bin : {5, 37, 200, 411}) {
    int32_t re[1024], im[1024];
    for (int n = 0; n < 1024; ++n) {
      // The peak bin reaches 24 x 512 = 12288, which stays within the 16 bits the transform works
      // in.
      re[n] = static_cast<int32_t>(std::lround(24 * std::cos(2 * M_PI * bin * n / 1024.0)));
      im[n] = 0;
    }
    PsychoFft(re, im);
    // Tenth stage and bit reversal as the model takes them.
    double e[512];
    // An even k has bit 0 clear, so its reversed index r stays below 512: k = 2 lands on 256. The
    // sums of the last stage thus fill e exactly once, and the differences, the upper half of the
    // spectrum, are not needed for real input.
    for (int k = 0; k < 1024; k += 2) {
      int r = 0;
      for (int b = 0; b < 10; ++b) r |= ((k >> b) & 1) << (9 - b);
      double x = (re[k] + re[k + 1]) / 524288.0, y = (im[k] + im[k + 1]) / 524288.0;
      e[r] = x * x + y * y;
    }
    int peak = static_cast<int>(std::max_element(e, e + 512) - e);
    EXPECT_EQ(peak, bin);
    double expected = std::pow(24.0 * 512 / 524288.0, 2);
    // The 5 % tolerance leaves room for rounding in the input and in the integer transform.
    EXPECT_NEAR(e[bin] / expected, 1.0, 0.05) << bin;
  }
}

TEST(Psycho, LastThresholdRecordReadsAsZeros) {
  struct Case {
    int sf, count;
  };
  for (auto c : {Case{0, 131}, Case{1, 127}, Case{2, 133}}) {
    auto m = ModelFor(c.sf);
    const auto& th = m->Thresholds();
    ASSERT_EQ(static_cast<int>(th.size()), c.count);
    EXPECT_EQ(th.back().line, 0);
    EXPECT_EQ(th.back().rate, 0.0);
    EXPECT_EQ(th.back().quiet, 0.0);
    // The record before the closing one still carries a high line, so the zeros begin only at the
    // very end of the table.
    EXPECT_GT(th[c.count - 2].line, 400);
  }
}

TEST(Psycho, MissingTablesRefuseToBegin) {
  PsychoModel m;
  uint32_t n;
  const unsigned char* cb = LockBinResource("TBL2cb0", &n);
  EXPECT_FALSE(m.Begin(cb, n, nullptr, 0));
  // The critical-band bytes fill the threshold argument here, so that only the first table is
  // absent.
  EXPECT_FALSE(m.Begin(nullptr, 0, cb, n));
}
