// The real-time picture rate control as pure steps: the slice quantiser,
// the macroblock quantiser's two branches and its overload, the row cap.
#include <gtest/gtest.h>

#include "realtime/ratecontrol/picture_rate.h"

namespace rtvenc {
namespace {

RateModel Model() {
  RateModel m;
  m.bitRate = 6000000;
  m.perSecond = 30;
  m.vbv = 1835008;
  m.bitsPerPicture = 200000;
  m.mbRows = 30;
  m.mbColumns = 45;
  m.macroblocks = 1350;
  m.nominalRowBits = 200000 / 30;
  m.bufferLowerBound = 200000 * 5 / 30 + 49152;
  m.initialFullness = 200000 * 25 / 30 + 49152;
  m.bufferUpperBound = 1835008 * 95 / 100;
  m.reserveThreshold = 1835008 * 12 / 100;
  m.initialReaction = 1835008 / 4;
  m.firstPicture = false;
  return m;
}

TEST(PictureRate, SliceQuantiserFollowsTheBufferAndSnapsToTheScale) {
  RateModel m = Model();
  m.baseQuantiser = 10;
  m.startTarget = 500000;
  m.rowBudget = m.nominalRowBits;  // the target stays at the start target
  m.initialReaction = 100000;
  // F - T = 50,000, R = 100,000: 10 + 500,000 / 100,000 = 15, coded as 14.
  EXPECT_EQ(SliceQuantiser(m, 550000, 0, 4), 14);
  EXPECT_EQ(m.quantiserCount, 1u);
  EXPECT_EQ(m.quantiserSum, 14u);
  // Far below target: the floor of the member.
  EXPECT_EQ(SliceQuantiser(m, 0, 0, 4), 4);
}

// Within a picture the channel drains the picture's share of the rate
// macroblock by macroblock; at 1000/1001 picture rates the share is 1001/1000
// as large (the same drain the update after the picture takes at once).
TEST(PictureRate, FullnessDrainsOnePicturesShareOverItsMacroblocks) {
  RateModel m = Model();
  m.bufferBase = 100000;
  const int32_t perMacroblock = 6000000 / (1350 * 30);  // 148
  struct Case {
    bool ntsc;
    int32_t macroblocks;
    int64_t fullness;
  };
  for (const Case c : {Case{false, 0, 150000}, Case{false, 675, 150000 - 675 * perMacroblock},
                       Case{false, 1350, 150000 - 1350 * perMacroblock},
                       Case{true, 1350, 150000 - int64_t(1350 * perMacroblock) * 1001 / 1000}}) {
    m.ntscRate = c.ntsc;
    EXPECT_EQ(Fullness(m, 50000, c.macroblocks), c.fullness) << c.macroblocks << (c.ntsc ? " ntsc" : "");
  }
}

struct FeedbackCase {
  const char* name;
  int64_t fullnessAboveTarget;  // with P = 10 and R = 1000: q = 10 + d / 100
  bool bPicture;
  int32_t value;
  bool overload;
};

TEST(PictureRate, FeedbackQuantiserOverloadsAbove104AndClampsBeforeTheBMapping) {
  const FeedbackCase cases[] = {
      {"104 keeps its coefficients", 9400, false, 104, false},
      {"105 overloads", 9500, false, 112, true},
      {"low clamps to the coder's floor", -900, false, 3, false},
      // B: q' = 75 q q / (4 q + 125) x 368 / 1000; 10 maps to 16.
      {"B maps 10 to 16", 0, true, 16, false},
      {"B maps 31 to 106: overload", 2100, true, 112, true},
      // A quantiser far below zero is clamped to 1 before the mapping: no
      // overload, no overflow.
      {"B far below target", -100000000, true, 5, false},
  };
  for (const FeedbackCase& c : cases) {
    RateModel m = Model();
    m.baseQuantiser = 10;
    m.reaction = 1000;
    m.startTarget = 500000;
    m.rowBudget = m.nominalRowBits;
    m.macroblockBitReserve = m.reserveThreshold - 1;  // the feedback branch
    bool overload = false;
    const int32_t q = MacroblockQuantiser(m, 10, 0, 500000 + c.fullnessAboveTarget, 0, c.bPicture,
                                          c.bPicture ? 5 : 3, &overload);
    EXPECT_EQ(q, c.value) << c.name;
    EXPECT_EQ(overload, c.overload) << c.name;
    EXPECT_TRUE(m.feedbackUsed) << c.name;
  }
}

TEST(PictureRate, AReserveAtTheThresholdScalesByComplexity) {
  RateModel m = Model();
  m.macroblockBitReserve = m.reserveThreshold;
  m.averageComplexity = 1;
  bool overload = false;
  // An empty complexity record: base x 1 / 2.
  EXPECT_EQ(MacroblockQuantiser(m, 20, 0, 0, 0, false, 3, &overload), 10);
  EXPECT_FALSE(m.feedbackUsed);
}

// A buffer above its upper bound caps the row budget at the floor instead
// of lifting the cap (the quantiser rises, the buffer drains).
TEST(PictureRate, AnOverfullBufferCapsTheRowBudgetAtTheFloor) {
  RateModel m = Model();
  m.complexityI = 200000;
  m.complexityB = 66666;
  m.initialRowCap = 30000;
  m.gopPictures = 3;
  StartPictureRate(m, kRtPictureI, int64_t(m.bufferUpperBound) + 500000, 100, 3, 2);
  EXPECT_EQ(m.rowBudget, 1024);
  EXPECT_EQ(m.baseQuantiser, 120);
  RateModel calm = Model();
  calm.complexityI = 200000;
  calm.complexityB = 66666;
  calm.initialRowCap = 30000;
  StartPictureRate(calm, kRtPictureI, calm.initialFullness, 100, 3, 2);
  EXPECT_GT(calm.rowBudget, 1024);
  EXPECT_LT(calm.baseQuantiser, 120);
}

// The GOP plan near the end of the frames to code (GOP 3, 2 B pictures).
TEST(PictureRate, TheLastGopPlanCountsTheFramesLeft) {
  const struct {
    int32_t framesLeft, pictures;
  } cases[] = {{4, 4}, {5, 5}, {6, 3}, {100, 3}};
  for (const auto& c : cases) {
    RateModel m = Model();
    StartPictureRate(m, kRtPictureI, m.initialFullness, c.framesLeft, 3, 2);
    EXPECT_EQ(m.gopPictures, c.pictures) << c.framesLeft;
  }
}

}  // namespace
}  // namespace rtvenc
