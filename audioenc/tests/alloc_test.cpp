// Bit allocation: the order of the greedy steps, closing, the spending of
// the whole budget and the joint-stereo bound choice.
#include <gtest/gtest.h>

#include "alloc.h"
#include "layer2.h"
#include "tables.h"

using namespace orv::audioenc;

namespace {

struct AllocFrame {
  AudioFrameHeader header{};
  AllocTable table{};
  AudioFrameParams params{};
  double ratio[2][32] = {};
  int32_t scfsi[2][32] = {};
  int32_t allocation[2][32] = {};
  AllocRunState run;

  AllocFrame(int tableNumber, int mode, int protection = 0) {
    header.layer = 2;
    header.mode = mode;
    header.errorProtection = protection;
    header.bitRateIndex = 8;
    params.header = &header;
    params.alloc = &table;
    params.sblimit = ReadAllocTable(tableNumber, &table);
    params.channels = mode == kModeSingle ? 1 : 2;
    params.actualMode = mode;
    params.jsbound = params.sblimit;
    params.tableInUse = tableNumber;
    for (auto& row : ratio)
      for (double& r : row) r = -100.0;
    for (auto& row : scfsi)
      for (int32_t& s : row) s = 2;
  }
  int SideBits() const {
    int bits = 32 + (header.errorProtection ? 16 : 0);
    for (int sb = 0; sb < params.sblimit; ++sb) bits += table[sb][0].bits * (sb < params.jsbound ? params.channels : 1);
    return bits;
  }
  int Greedy(int budget) {
    GreedyAllocation(ratio, scfsi, allocation, &budget, params, &run);
    return budget;
  }
};

}  // namespace

TEST(Allocation, EqualWorstRatiosGoToTheLowerChannelFirst) {
  AllocFrame s(0, kModeStereo);
  s.ratio[0][5] = 50.0;
  s.ratio[1][2] = 50.0;
  // Room for one first step (2 selection bits, one scale factor, 12 grouped
  // codes of 5 bits) and not for a second.
  const int step = 2 + 6 + 60;
  int left = s.Greedy(s.SideBits() + step + 10);
  EXPECT_EQ(s.allocation[0][5], 1);
  EXPECT_EQ(s.allocation[1][2], 0);
  EXPECT_EQ(left, 10);
}

TEST(Allocation, SubbandsCloseAtTheirLastIndex) {
  AllocFrame s(2, kModeStereo);
  int left = s.Greedy(1 << 20);
  int spent = 0;
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      int top = sb < s.params.sblimit ? (1 << s.table[sb][0].bits) - 1 : 0;
      EXPECT_EQ(s.allocation[ch][sb], top) << ch << "/" << sb;
      if (top) spent += 12 * s.table[sb][top].group * s.table[sb][top].bits + 2 + 6;
    }
  EXPECT_EQ(left, (1 << 20) - s.SideBits() - spent);
}

TEST(Allocation, SpendsTheBudgetWhenEveryRatioIsMasked) {
  // Every MNR starts positive: the allocation still goes on until nothing fits.
  for (int budget : {1200, 3336, 8000}) {
    AllocFrame s(0, kModeStereo);
    for (auto& row : s.ratio)
      for (double& r : row) r = -30.0;
    int left = s.Greedy(budget);
    int coded = 0;
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 27; ++sb) coded += s.allocation[ch][sb] != 0;
    EXPECT_GT(coded, 0);
    EXPECT_GE(left, 0);
    // Whatever is left cannot buy any further step: the cheapest is a first
    // step of a 3-level subband (68 bits) or one level more (at least 12 bits).
    bool anyOpen = false;
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 27; ++sb) {
        int a = s.allocation[ch][sb];
        if (a == (1 << s.table[sb][0].bits) - 1) continue;
        int cost = 12 * s.table[sb][a + 1].group * s.table[sb][a + 1].bits -
                   (a ? 12 * s.table[sb][a].group * s.table[sb][a].bits : -8);
        anyOpen = anyOpen || cost <= left;
      }
    EXPECT_FALSE(anyOpen) << "budget " << budget << " left " << left;
  }
}

TEST(Allocation, AnEntryThatCannotAffordItsStepIsClosed) {
  AllocFrame s(0, kModeSingle);
  s.ratio[0][0] = 90.0;  // wants far more than the budget
  s.ratio[0][1] = 10.0;
  int side = s.SideBits();
  // Subband 0 takes steps of 68 (3 levels, with selection and scale
  // factor), 48 (7 levels) and 36 (15 levels) bits; the next (31 levels,
  // 36 more) does not fit, so it closes, and nothing else can afford the 68
  // bits of a first step in the 4 bits left.
  int left = s.Greedy(side + 156);
  EXPECT_EQ(s.allocation[0][0], 3);
  EXPECT_EQ(s.allocation[0][1], 0);
  EXPECT_EQ(left, 4);
}

TEST(Allocation, JointStereoBoundChoice) {
  // Loud high subbands in both channels make the need depend on the bound.
  auto prepare = [](AllocFrame& s) {
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < s.params.sblimit; ++sb) s.ratio[ch][sb] = 25.0;
  };
  AllocFrame probe(0, kModeJoint);
  prepare(probe);
  auto need = [&](int bound) {
    probe.params.jsbound = bound;
    return BitsForNoNoise(probe.ratio, probe.scfsi, probe.params, &probe.run);
  };
  const int full = need(27), b16 = need(16), b12 = need(12), b8 = need(8), b4 = need(4);
  ASSERT_GT(full, b16);
  ASSERT_GT(b16, b12);
  ASSERT_GT(b12, b8);
  ASSERT_GT(b8, b4);
  struct Case {
    int budget, mode, extension, bound;
  };
  const Case cases[] = {
      {full, kModeStereo, 0, 27},  // fits with the bound at sblimit: plain stereo
      {b16, kModeJoint, 3, 16},    {b16 - 1, kModeJoint, 2, 12}, {b12 - 1, kModeJoint, 1, 8},
      {b8, kModeJoint, 1, 8},      {b4, kModeJoint, 0, 4},
      {b4 - 1, kModeJoint, 0, 4},  // nothing fits: extension 0 stays
  };
  for (const auto& c : cases) {
    AllocFrame s(0, kModeJoint);
    prepare(s);
    int budget = c.budget;
    MainBitAllocation(s.ratio, s.scfsi, s.allocation, &budget, &s.params, &s.run);
    EXPECT_EQ(s.header.mode, c.mode) << c.budget;
    EXPECT_EQ(s.header.modeExtension, c.extension) << c.budget;
    EXPECT_EQ(s.params.jsbound, c.bound) << c.budget;
    // Joint subbands carry one allocation for both channels.
    for (int sb = c.bound; sb < s.params.sblimit; ++sb) EXPECT_EQ(s.allocation[0][sb], s.allocation[1][sb]) << sb;
    EXPECT_GE(budget, 0);
  }
}

TEST(Allocation, ProtectionBitsAreFixedAtTheFirstFrame) {
  AllocFrame s(2, kModeSingle, 1);
  int first = s.Greedy(s.SideBits() + 5);
  EXPECT_EQ(first, 5);
  s.header.errorProtection = 0;  // later changes do not move the fixed cost
  int second = s.Greedy(s.SideBits() + 16 + 5);
  EXPECT_EQ(second, 5);
}
