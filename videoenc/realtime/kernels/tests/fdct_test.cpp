// Forward DCT kernels on the blocks whose coefficients are known: flat
// blocks, ramps, a checkerboard, the floor rounding of a single +-1, the
// byte selection of the chroma members, the untouched words and the
// second-pass saturation, through every member of both tables.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "realtime/kernels/kernels.h"
#include "realtime/kernels/tests/kernel_cases.h"
#include "realtime/kernels/tests/tables.h"

namespace {

using namespace rtvenc;
using rtvenctest::kGroupNames;

using Samples = std::array<std::array<int, 8>, 8>;  // [row][column]
using Words = std::array<int16_t, 64>;
constexpr int16_t kUntouched = 0x5A5A;

// One member with a way to feed it an 8x8 block of samples.
struct Member {
  std::string name;
  bool residual;  // takes signed words; the others take bytes
  bool setA;
  std::function<Words(const Samples&)> run;
};

// A luma field block on lines 0, 2, .., 14 of a picture of the width, the
// other field's lines filled with `other`.
Words RunLuma(FdctIntraFn fn, FdctIntraAtWidthFn atWidth, int width, const Samples& s, int other = 77) {
  std::vector<uint8_t> picture(size_t(width) * 16, uint8_t(other));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) picture[size_t(2 * y) * width + x] = uint8_t(s[y][x]);
  Words out;
  out.fill(kUntouched);
  if (fn) fn(picture.data(), out.data());
  else atWidth(picture.data(), out.data(), width);
  return out;
}

// A chroma block: the samples in the Cb (byte 0) or Cr (byte 1) of each
// pair, the other component's bytes filled with `other`.
Words RunChroma(FdctIntraFn fn, FdctIntraAtWidthFn atWidth, int width, int byte, const Samples& s, int other = 77) {
  std::vector<uint8_t> picture(size_t(width) * 8, uint8_t(other));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) picture[size_t(y) * width + 2 * x + byte] = uint8_t(s[y][x]);
  Words out;
  out.fill(kUntouched);
  if (fn) fn(picture.data(), out.data());
  else atWidth(picture.data(), out.data(), width);
  return out;
}

// A fetched block set whose top-left field holds the samples: rows 0, 2,
// 4, 6 of Y0 and of Y2.
Words RunResidualY(FdctResidualFn fn, const Samples& s) {
  std::vector<int16_t> set(384, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) set[size_t((y & 3) * 16 + (y >> 2) * 128 + x)] = int16_t(s[y][x]);
  Words out;
  out.fill(kUntouched);
  fn(set.data(), out.data());
  return out;
}

Words RunResidualC(FdctResidualFn fn, const Samples& s) {
  std::vector<int16_t> block(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) block[size_t(y * 8 + x)] = int16_t(s[y][x]);
  Words out;
  out.fill(kUntouched);
  fn(block.data(), out.data());
  return out;
}

// Every member of a table that produces all 48 words.
std::vector<Member> FullMembers(const FdctKernels& k) {
  std::vector<Member> m;
  for (int g = 0; g < kGroupCount; ++g) {
    const int w = kGroupWidth[g];
    const bool a = g == kGroup720 || g == kGroup480;
    const std::string group = kGroupNames[g];
    m.push_back({"FdctFieldY" + group, false, a, [&k, g, w](const Samples& s) { return RunLuma(k.fieldY[g], nullptr, w, s); }});
    m.push_back({"FdctCb" + group, false, a, [&k, g, w](const Samples& s) { return RunChroma(k.cb[g], nullptr, w, 0, s); }});
    m.push_back({"FdctCr" + group, false, a, [&k, g, w](const Samples& s) { return RunChroma(k.cr[g], nullptr, w, 1, s); }});
    if (k.fieldYAtWidth[g]) {
      const int other = a ? 704 : 352;
      m.push_back({"FdctFieldY" + group + "AtWidth", false, a,
                   [&k, g, other](const Samples& s) { return RunLuma(nullptr, k.fieldYAtWidth[g], other, s); }});
      m.push_back({"FdctCr" + group + "AtWidth", false, a,
                   [&k, g, other](const Samples& s) { return RunChroma(nullptr, k.crAtWidth[g], other, 1, s); }});
    }
  }
  m.push_back({"FdctResidualY", true, false, [&k](const Samples& s) { return RunResidualY(k.residualY, s); }});
  m.push_back({"FdctResidualC", true, false, [&k](const Samples& s) { return RunResidualC(k.residualC, s); }});
  return m;
}

Samples Fill(const std::function<int(int y, int x)>& f) {
  Samples s;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) s[y][x] = f(y, x);
  return s;
}

struct KnownBlock {
  std::string name;
  Samples samples;
  std::map<int, int> words;  // the non-zero words of 0..47
  bool residualOnly;
};

std::vector<KnownBlock> KnownBlocks() {
  return {
      {"flat 128", Fill([](int, int) { return 128; }), {{0, 1024}}, false},
      {"flat 255", Fill([](int, int) { return 255; }), {{0, 2040}}, false},
      {"flat -255", Fill([](int, int) { return -255; }), {{0, -2040}}, true},
      {"horizontal ramp", Fill([](int, int x) { return 32 * x; }), {{0, 896}, {4, -584}, {20, -61}, {36, -19}}, false},
      {"vertical ramp", Fill([](int y, int) { return 32 * y; }),
       {{0, 896}, {1, -584}, {3, -61}, {11, -19}, {13, -5}}, false},
      {"checkerboard", Fill([](int y, int x) { return (x + y) % 2 ? 255 : 0; }),
       {{0, 1020}, {5, -33}, {9, -39}, {13, -1}, {14, -167}, {16, -59}, {21, -39}, {25, -46}, {31, -69},
        {33, -197}, {37, -59}, {41, -69}, {47, -104}},
       false},
      {"single +1", Fill([](int y, int x) { return x == 0 && y == 0 ? 1 : 0; }), {}, true},
      {"columns +-255 saturating", Fill([](int, int x) { return (0xA5 >> x & 1) ? 255 : -255; }),
       {{6, 780}, {38, 1108}}, true},
  };
}

class FdctKnown : public ::testing::TestWithParam<rtvenctest::TableChoice> {
 protected:
  void SetUp() override { InitFdctKernels(&k, GetParam().features); }
  FdctKernels k;
};

TEST_P(FdctKnown, EveryMemberGivesTheKnownCoefficientsAndLeavesWords48To63) {
  for (const Member& m : FullMembers(k))
    for (const KnownBlock& b : KnownBlocks()) {
      if (b.residualOnly && !m.residual) continue;
      const Words out = m.run(b.samples);
      for (int n = 0; n < 48; ++n) {
        const auto it = b.words.find(n);
        EXPECT_EQ(out[n], it == b.words.end() ? 0 : it->second) << m.name << ", " << b.name << ", word " << n;
      }
      for (int n = 48; n < 64; ++n) EXPECT_EQ(out[n], kUntouched) << m.name << ", " << b.name << ", word " << n;
    }
}

TEST_P(FdctKnown, ASingleMinusOneFloorsToMinusOneAlmostEverywhere) {
  const Samples s = Fill([](int y, int x) { return x == 0 && y == 0 ? -1 : 0; });
  for (const Words& out : {RunResidualY(k.residualY, s), RunResidualC(k.residualC, s)})
    for (int n = 0; n < 48; ++n) {
      const bool zero = n == 36 || n == 40 || n == 41 || n == 46 || n == 47;
      EXPECT_EQ(out[n], zero ? 0 : -1) << "word " << n;
    }
}

TEST_P(FdctKnown, TheConstantSetsDifferOnlyNowAndThen) {
  // The same random block through a set-A and a set-B member of the same
  // source: coefficients at most one apart, and not all equal.
  Samples s = Fill([](int y, int x) { return (y * 37 + x * 91 + x * y * 13) % 256; });
  int differing = 0;
  for (int i = 0; i < 40; ++i) {
    s = Fill([&](int y, int x) { return (s[y][x] * 73 + 41 + y) % 256; });
    const Words a = RunLuma(k.fieldY[kGroup720], nullptr, 720, s), b = RunLuma(k.fieldY[kGroup320], nullptr, 320, s);
    for (int n = 0; n < 48; ++n) {
      EXPECT_LE(std::abs(a[n] - b[n]), 1) << "word " << n;
      differing += a[n] != b[n];
    }
  }
  EXPECT_GT(differing, 0);
}

TEST_P(FdctKnown, FieldMembersNeverReadTheOtherField) {
  const Samples s = Fill([](int y, int x) { return (y * 29 + x * 53) % 256; });
  for (int g = 0; g < kGroupCount; ++g)
    EXPECT_EQ(RunLuma(k.fieldY[g], nullptr, kGroupWidth[g], s, 0), RunLuma(k.fieldY[g], nullptr, kGroupWidth[g], s, 255))
        << kGroupNames[g];
}

TEST_P(FdctKnown, CrMembersIgnoreTheCbBytes) {
  const Samples zero = Fill([](int, int) { return 0; }), white = Fill([](int, int) { return 255; });
  for (int g = 0; g < kGroupCount; ++g) {
    // Cb all 255, Cr all 0.
    const Words cr = RunChroma(k.cr[g], nullptr, kGroupWidth[g], 1, zero, 255);
    const Words cb = RunChroma(k.cb[g], nullptr, kGroupWidth[g], 0, white, 0);
    for (int n = 0; n < 48; ++n) EXPECT_EQ(cr[n], 0) << kGroupNames[g] << " word " << n;
    EXPECT_EQ(cb[0], 2040) << kGroupNames[g];
  }
}

TEST_P(FdctKnown, PrunedMembersLeaveOutTheirWords) {
  const Samples s = Fill([](int y, int x) { return (y * 71 + x * 13 + x * y) % 511 - 255; });
  const Samples bytes = Fill([](int y, int x) { return (y * 71 + x * 13 + x * y) % 256; });
  // Pruned luma: words 0..41 as the full member, 42..63 untouched.
  for (int g : {kGroup288, kGroup640}) {
    const Words full = RunLuma(k.fieldY[g], nullptr, kGroupWidth[g], bytes);
    const Words pruned = RunLuma(k.fieldYAlt[g], nullptr, kGroupWidth[g], bytes);
    for (int n = 0; n < 64; ++n) EXPECT_EQ(pruned[n], n < 42 ? full[n] : kUntouched) << kGroupNames[g] << " " << n;
  }
  // Pruned residual: frequencies u <= 3 as the full member, 0 in 22, 23,
  // 34 and 35, 36..63 untouched.
  const std::pair<Words, Words> residual[] = {{RunResidualY(k.residualY, s), RunResidualY(k.residualYAlt, s)},
                                              {RunResidualC(k.residualC, s), RunResidualC(k.residualCAlt, s)}};
  for (const auto& [full, pruned] : residual)
    for (int n = 0; n < 64; ++n) {
      const bool zero = n == 22 || n == 23 || n == 34 || n == 35;
      EXPECT_EQ(pruned[n], n >= 36 ? kUntouched : zero ? 0 : full[n]) << "word " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Realtime, FdctKnown, ::testing::ValuesIn(rtvenctest::TableChoices()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
