// The coder's tables: checksums of every "BIN" resource and cross-checks
// of their contents against the properties they must have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "resources.h"
#include "tables.h"

using namespace orv::audioenc;

namespace {

struct Res {
  const unsigned char* data;
  uint32_t size;
};
Res Get(const char* name) {
  uint32_t size = 0;
  const unsigned char* d = LockBinResource(name, &size);
  return {d, size};
}
uint32_t Fnv1a(const unsigned char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
int I16(const unsigned char* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
int32_t I32(const unsigned char* p) {
  uint32_t u = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}
double F64(const unsigned char* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

}  // namespace

TEST(AudioTables, ResourceChecksums) {
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t fnv;
  };
  const Case cases[] = {
      {"TBLalloc_0", 3460, 1661545705u}, {"TBLalloc_1", 3604, 835810418u}, {"TBLalloc_2", 964, 2280088493u},  {"TBLalloc_3", 1348, 793515657u},
      {"TBLANAWIN", 2048, 2226110106u},  {"TBLSBFCOS", 2048, 2847326477u},  {"TBLenwindow", 4096, 109239189u}, {"TBL2cb0", 56, 4294910908u},
      {"TBL2cb1", 56, 3566353918u},      {"TBL2cb2", 52, 3956422034u},      {"TBL2th0", 2374, 1344312466u},   {"TBL2th1", 2270, 1398703681u},
      {"TBL2th2", 2378, 2296795976u},
  };
  for (const auto& c : cases) {
    Res r = Get(c.name);
    ASSERT_NE(r.data, nullptr) << c.name;
    EXPECT_EQ(r.size, c.size) << c.name;
    EXPECT_EQ(Fnv1a(r.data, r.size), c.fnv) << c.name;
  }
}

TEST(AudioTables, AllocationTablesHaveTheirShape) {
  struct Case {
    const char* name;
    int sblimit, records;
    std::vector<int> widths;  // per subband
  };
  auto widths = [](std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> w;
    for (auto [n, width] : runs) w.insert(w.end(), n, width);
    return w;
  };
  const Case cases[] = {
      {"TBLalloc_0", 27, 288, widths({{11, 4}, {12, 3}, {4, 2}})},
      {"TBLalloc_1", 30, 300, widths({{11, 4}, {12, 3}, {7, 2}})},
      {"TBLalloc_2", 8, 80, widths({{2, 4}, {6, 3}})},
      {"TBLalloc_3", 12, 112, widths({{2, 4}, {10, 3}})},
  };
  for (const auto& c : cases) {
    Res r = Get(c.name);
    ASSERT_NE(r.data, nullptr);
    EXPECT_EQ(I16(r.data), c.sblimit) << c.name;
    ASSERT_EQ(I16(r.data + 2), c.records) << c.name;
    std::vector<int> seen(32, 0);
    int lastSteps = -1, lastSb = -1;
    for (int i = 0; i < c.records; ++i) {
      const unsigned char* rec = r.data + 4 + 12 * i;
      int sb = I16(rec), idx = I16(rec + 2), steps = rec[4] | (rec[5] << 8), bits = I16(rec + 6),
          group = I16(rec + 8), quant = I16(rec + 10);
      ASSERT_LT(sb, c.sblimit);
      EXPECT_EQ(idx, seen[sb]++) << c.name << " subband " << sb;
      if (idx == 0) {
        EXPECT_EQ(bits, c.widths[sb]) << c.name << " subband " << sb;
        EXPECT_EQ(steps, 0);
        lastSb = sb;
        lastSteps = 0;
        continue;
      }
      EXPECT_EQ(sb, lastSb);
      EXPECT_GT(steps, lastSteps) << "levels rise with the index";
      lastSteps = steps;
      // Grouped classes: 3, 5 and 9 levels, codes of 5, 7 and 10 bits.
      if (steps == 3 || steps == 5 || steps == 9) {
        EXPECT_EQ(group, 1);
        EXPECT_EQ(bits, steps == 3 ? 5 : steps == 5 ? 7 : 10);
      } else {
        EXPECT_EQ(group, 3);
        EXPECT_EQ((1 << bits) - 1, steps);
      }
      static const int kSteps[17] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
      ASSERT_LT(quant, 17);
      EXPECT_EQ(kSteps[quant], steps);
    }
    for (int sb = 0; sb < c.sblimit; ++sb) EXPECT_EQ(seen[sb], 1 << c.widths[sb]) << c.name << " subband " << sb;
  }
}

// The prototype low-pass filter behind the analysis window: its response
// must be flat in the pass band and far down in the stop band. A wrong
// digit in any large coefficient shows up here.
TEST(AudioTables, AnalysisWindowIsTheStandardsPrototype) {
  Res en = Get("TBLenwindow");
  Res w = Get("TBLANAWIN");
  ASSERT_EQ(en.size, 4096u);
  double c[512];
  for (int i = 0; i < 512; ++i) c[i] = F64(en.data + 8 * i);
  // Printed values of the standard's table.
  EXPECT_DOUBLE_EQ(c[1], -1.0 / 2097152.0);
  EXPECT_NEAR(c[256], 0.035780907, 5e-10);
  EXPECT_NEAR(c[64], 0.000101566, 5e-10);
  EXPECT_NEAR(c[192], 0.003134727, 5e-10);
  EXPECT_NEAR(c[257], 0.035758972, 5e-10);
  // The prototype h(i) = c(i) (-1)^(i / 64) is symmetric about 256.
  double h[512];
  for (int i = 0; i < 512; ++i) h[i] = ((i / 64) % 2 ? -c[i] : c[i]);
  for (int i = 1; i < 256; ++i) EXPECT_DOUBLE_EQ(h[i], h[512 - i]) << i;
  auto gain = [&](double omega) {
    std::complex<double> s = 0;
    for (int i = 0; i < 512; ++i) s += h[i] * std::polar(1.0, -omega * i);
    return std::abs(s);
  };
  double dc = gain(0.0);
  // Pass band flat within 0.1 dB; half gain at the band edge pi/64 (sum of
  // the squared responses of neighbouring bands stays 1).
  for (double f = 0.0; f < 0.6; f += 0.05)
    EXPECT_NEAR(20 * std::log10(gain(f * M_PI / 64) / dc), 0.0, 0.1) << f;
  double edge = gain(M_PI / 64) / dc;
  EXPECT_NEAR(edge * edge, 0.5, 0.02);
  // Stop band beyond two band widths at least 90 dB down.
  for (double omega = 3 * M_PI / 64; omega < M_PI; omega += M_PI / 640)
    EXPECT_LT(20 * std::log10(gain(omega) / dc), -90.0) << omega;
  // The fixed-point window: trunc(-8192 c(i)), within -293..292, W[464] = 0.
  int lo = 0, hi = 0;
  for (int i = 0; i < 512; ++i) {
    int32_t v = I32(w.data + 4 * i);
    EXPECT_EQ(v, static_cast<int32_t>(std::trunc(-8192.0 * c[i]))) << i;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_EQ(lo, -293);
  EXPECT_EQ(hi, 292);
  EXPECT_EQ(I32(w.data + 4 * 464), 0);
}

TEST(AudioTables, CosineTable) {
  Res r = Get("TBLSBFCOS");
  const int row0[] = {256, 255, 254, 253, 251};
  for (int m = 0; m < 5; ++m) EXPECT_EQ(I32(r.data + 4 * m), row0[m]);
  for (int i = 0; i < 16; ++i)
    for (int m = 0; m < 32; ++m)
      EXPECT_EQ(I32(r.data + 4 * (32 * i + m)), static_cast<int32_t>(std::trunc(256 * std::cos((2 * i + 1) * m * M_PI / 64))));
}

TEST(AudioTables, FormulaTables) {
  const int32_t head[] = {2097152, 1664511, 1321123, 1048576};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kScaleQ20[i], head[i]);
  EXPECT_EQ(kScaleQ20[60], 2);
  EXPECT_EQ(kScaleQ20[61], 2);
  EXPECT_EQ(kScaleQ20[62], 1);
  EXPECT_EQ(kScaleQ20[63], 0);
  const float a[] = {0.75f, 0.625f, 0.875f, 0.5625f, 0.9375f, 0.96875f};
  const float b[] = {-0.25f, -0.375f, -0.125f, -0.4375f, -0.0625f, -0.03125f};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(kQuantA[i], a[i]);
    EXPECT_EQ(kQuantB[i], b[i]);
  }
  EXPECT_EQ(kQuantA[16], 1.0f - std::ldexp(1.0f, -16));
  EXPECT_EQ(kQuantB[10], -0.000976563f);  // as printed from class 10 on
  EXPECT_EQ(kQuantB[16], -0.000015259f);
  EXPECT_EQ(kLevelD[0], -200.0);
  EXPECT_DOUBLE_EQ(kLevelD[10], 10.0);
  EXPECT_DOUBLE_EQ(kLevelD[256], 10.0 * std::log10(256.0));
}

TEST(AudioTables, CriticalBandAndThresholdTables) {
  struct Case {
    const char* cb;
    const char* th;
    int bands, count, stored;
  };
  const Case cases[] = {{"TBL2cb0", "TBL2th0", 27, 131, 130}, {"TBL2cb1", "TBL2th1", 27, 127, 126},
                        {"TBL2cb2", "TBL2th2", 25, 133, 132}};
  for (const auto& c : cases) {
    Res cb = Get(c.cb), th = Get(c.th);
    ASSERT_EQ(I16(cb.data), c.bands);
    ASSERT_EQ(I16(th.data), c.count);
    std::vector<int> lines;
    double lastRate = 0;
    for (int i = 1; i < c.stored && 2 + 18 * (i + 1) <= static_cast<int>(th.size); ++i) {
      const unsigned char* rec = th.data + 2 + 18 * i;
      if (I16(rec) == 0) break;
      lines.push_back(I16(rec));
      double rate = F64(rec + 2);
      EXPECT_GT(rate, lastRate) << c.th << " record " << i;
      lastRate = rate;
    }
    EXPECT_EQ(static_cast<int>(lines.size()), c.count - 2) << c.th;
    // Every critical-band boundary below the last is a line of the table.
    for (int b = 0; b + 1 < c.bands; ++b) {
      int line = I16(cb.data + 2 + 2 * b);
      EXPECT_TRUE(std::find(lines.begin(), lines.end(), line) != lines.end()) << c.cb << " boundary " << line;
    }
  }
  // Every entry agrees with the critical-band rate and threshold in quiet
  // of its frequency (line x fs / 1024) to the printed precision; the
  // printed thresholds stop rising at 68.00 dB (at 44.1 kHz from line 376,
  // at 48 kHz from line 344; the 32 kHz table stays below).
  const double rates[] = {44100.0, 48000.0, 32000.0};
  for (int t = 0; t < 3; ++t) {
    Res th = Get(cases[t].th);
    for (int i = 1; i < cases[t].stored && 2 + 18 * (i + 1) <= static_cast<int>(th.size); ++i) {
      const unsigned char* rec = th.data + 2 + 18 * i;
      if (I16(rec) == 0) break;
      double k = I16(rec) * rates[t] / 1024.0 / 1000.0;
      double bark = 13.0 * std::atan(0.76 * k) + 3.5 * std::atan((k / 7.5) * (k / 7.5));
      double quiet = 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * std::pow(k, 4);
      EXPECT_NEAR(F64(rec + 2), bark, 0.0005 + 1e-9) << cases[t].th << " record " << i;
      EXPECT_NEAR(F64(rec + 10), std::min(quiet, 68.0), 0.005 + 1e-9) << cases[t].th << " record " << i;
      if (quiet >= 68.0) EXPECT_EQ(F64(rec + 10), 68.0) << cases[t].th << " record " << i;
    }
  }
  // The first records at 44.1 kHz as the standard prints them.
  Res th = Get("TBL2th0");
  EXPECT_EQ(I16(th.data + 2 + 18), 1);
  EXPECT_DOUBLE_EQ(F64(th.data + 2 + 18 + 2), 0.425);
  EXPECT_DOUBLE_EQ(F64(th.data + 2 + 18 + 10), 45.05);
  EXPECT_DOUBLE_EQ(F64(th.data + 2 + 36 + 2), 0.850);
  EXPECT_DOUBLE_EQ(F64(th.data + 2 + 36 + 10), 25.87);
}
