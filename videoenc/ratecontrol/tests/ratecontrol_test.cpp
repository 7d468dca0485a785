// Rate control step by step: start values, picture plans, slice and
// macroblock quantisers, the picture update, the per-second correction and
// the rebase, with the numbers the integer arithmetic gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bitstream/headers.h"
#include "bitstream/macroblock.h"
#include "bitstream/quantise.h"
#include "ratecontrol/ratecontrol.h"

namespace venc {
namespace {

// One coding set-up. The macroblock columns and rows are given by hand and not worked out from
// width and height, so a new entry must keep the two in step: 352x288 goes with 22 x 18.
struct Coding {
  const char* name;
  uint32_t width, height, columns, rows;
  uint32_t bitRate, frameRateCode;
  bool intraSetup;
};

// Leaves fieldFamily and twoPassMode at their defaults, the frame family and one pass; a case that
// needs others changes the result or rc.params. With the default of 300 frames a plan stays out of
// end mode until fewer than 16 frames are left.
RateControlParams ParamsOf(const Coding& s, uint32_t bCount = 2, uint32_t gop = 15,
                           uint32_t frames = 300) {
  RateControlParams p;
  p.bitRate = s.bitRate;
  p.frameRateCode = s.frameRateCode;
  p.frameCount = frames;
  p.bCount = bCount;
  p.gopLength = gop;
  p.intraSetup = s.intraSetup;
  p.width = s.width;
  p.height = s.height;
  p.macroblockColumns = s.columns;
  p.macroblockRows = s.rows;
  p.macroblocks = s.columns * s.rows;
  return p;
}

// Code 4 counts as 30 whole pictures per second when the bits are shared out, 6000000 / 30 =
// 200000 a picture. The factor 1001 / 1000 of the real rate enters only through the drains and the
// per-second correction.
const Coding kNtsc6M{"720x480 29.97 Hz 6 Mbit/s", 720, 480, 45, 30, 6000000, 4, false};
const Coding kCif{"352x288 25 Hz 1.15 Mbit/s", 352, 288, 22, 18, 1150000, 3, false};
const Coding kSifIntra{"352x240 30 Hz 4 Mbit/s intra set-up", 352, 240, 22, 15, 4000000, 5, true};
const Coding kPalLow{"720x576 interlaced 25 Hz 500 kbit/s", 720, 576, 45, 36, 500000, 3, false};
const Coding kPalIntraHigh{"720x576 25 Hz 8 Mbit/s intra set-up", 720, 576, 45, 36, 8000000, 3, true};
// This set-up and kSifIntra are the two whose bit rate does not divide evenly by the picture rate:
// 64000 mod 24 = 16 and 4000000 mod 30 = 10. They are the ones that give secondRemainder a value
// other than 0.
const Coding kQcif{"176x144 23.976 Hz 64 kbit/s", 176, 144, 11, 9, 64000, 1, false};

// ---------------------------------------------------------------------------
// Start values.

struct InitCase {
  // The table below fills these fields by position, so a field added in the middle shifts each
  // number after it without a compile error where the types still convert.
  Coding setup;
  int32_t vbvSize;
  uint32_t bitsPerPicture, bitsPerRow, bitsPerMacroblock;
  int32_t initialFullness, lowerBound, upperBound, panicThreshold;
  uint32_t iRowLimit;
  int32_t reaction;
  uint32_t secondRemainder, complexityI, complexityP, complexityB;
};

// For kCif the integer divisions run 1150000 / 25 = 46000 a picture, 46000 / 18 = 2555 a row and
// 46000 / 396 = 116 a macroblock. The bounds in the table fit lowerBound = 49152 + 46000 / 6 =
// 56818 and initialFullness = 49152 + 46000 x 5 / 6 = 87485, while upperBound, panicThreshold and
// reaction are 95%, 12% and a quarter of vbvSize.
TEST(RateControlInit, StartValuesFollowRateSizeAndPictureRate) {
  const InitCase cases[] = {
      {kNtsc6M, 1835008, 200000, 6666, 148, 215818, 82485, 1743257, 220200, 34875, 458752, 0,
       200000, 100000, 66666},
      {kCif, 1835008, 46000, 2555, 116, 87485, 56818, 1743257, 220200, 63116, 458752, 0, 145000,
       72500, 48333},
      {kSifIntra, 327680, 133333, 8888, 404, 160262, 71374, 311296, 39321, 5519, 81920, 10, 146000,
       73000, 48666},
      {kPalLow, 1835008, 20000, 555, 12, 65818, 52485, 1743257, 220200, 31979, 458752, 0, 200000,
       100000, 66666},
      // The room below the bound is negative: the unsigned division wraps.
      {kPalIntraHigh, 327680, 320000, 8888, 197, 315818, 102485, 311296, 39321, 1192321, 81920, 0,
       200000, 100000, 66666},
      {kQcif, 1835008, 2666, 296, 26, 51373, 49596, 1743257, 220200, 129042, 458752, 16, 72000,
       36000, 24000},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.setup.name);
    RateControlState rc;
    // The reset has to come before InitRateControl, which adds initialFullness to the offset
    // instead of storing it; the other order would leave the offset at 0.
    ResetRateControlCounters(rc);
    InitRateControl(rc, ParamsOf(c.setup));
    EXPECT_EQ(rc.vbvSize, c.vbvSize);
    EXPECT_EQ(rc.bitsPerPicture, c.bitsPerPicture);
    EXPECT_EQ(rc.bitsPerRow, c.bitsPerRow);
    EXPECT_EQ(rc.bitsPerMacroblock, c.bitsPerMacroblock);
    EXPECT_EQ(rc.initialFullness, c.initialFullness);
    EXPECT_EQ(rc.lowerBound, c.lowerBound);
    EXPECT_EQ(rc.upperBound, c.upperBound);
    EXPECT_EQ(rc.panicThreshold, c.panicThreshold);
    EXPECT_EQ(rc.iRowLimit, c.iRowLimit);
    EXPECT_EQ(rc.reaction, c.reaction);
    EXPECT_EQ(rc.secondRemainder, c.secondRemainder);
    EXPECT_EQ(rc.complexityI, c.complexityI);
    EXPECT_EQ(rc.complexityP, c.complexityP);
    EXPECT_EQ(rc.complexityB, c.complexityB);
    EXPECT_EQ(rc.fullnessOffset, c.initialFullness);  // 0 after open
    EXPECT_EQ(rc.picturesToSecond, RatePicturesPerSecond(c.setup.frameRateCode));
    EXPECT_TRUE(rc.firstPicture);
  }
}

// The size follows the intra set-up flag alone: 1835008 / 16384 = 112 without it and 327680 /
// 16384 = 20 with it. The second check asks for an exact multiple of 16384, since the header value
// could not express a remainder.
TEST(RateControlInit, VbvSizeDoesNotDependOnTheBitRate) {
  // vbv_buffer_size_value = vbvSize / 16384.
  const struct { uint32_t rate; bool intra; int32_t value; } cases[] = {
      {6000000, false, 112}, {500000, false, 112}, {15000000, false, 112}, {4000000, true, 20}};
  for (const auto& c : cases) {
    Coding s = kNtsc6M;
    s.bitRate = c.rate;
    s.intraSetup = c.intra;
    RateControlState rc;
    InitRateControl(rc, ParamsOf(s));
    EXPECT_EQ(rc.vbvSize / 16384, c.value) << c.rate;
    EXPECT_EQ(rc.vbvSize % 16384, 0);
  }
}

// An offset of -1000 left in the state shows that InitRateControl adds to it: 87485 - 1000 =
// 86485. A second Begin without a reset in between would therefore carry the old offset along.
TEST(RateControlInit, OffsetAccumulatesOnTopOfWhatOpenLeft) {
  RateControlState rc;
  rc.fullnessOffset = -1000;
  rc.rebasedBytes = 5.0;
  InitRateControl(rc, ParamsOf(kCif));
  EXPECT_EQ(rc.fullnessOffset, 87485 - 1000);
  ResetRateControlCounters(rc);
  EXPECT_EQ(rc.fullnessOffset, 0);
  EXPECT_EQ(rc.rebasedBytes, 0.0);
}

// Both values are learned from earlier coding, so neither the reset nor InitRateControl may clear
// them. The test puts numbers in that differ from the defaults, because a 0 that stays 0 would
// prove nothing.
TEST(RateControlInit, KeepCountAndSizeEstimateSurviveBegin) {
  RateControlState rc;
  EXPECT_EQ(rc.keepCount, 0);
  EXPECT_EQ(rc.pictureSizeEstimate, 0u);
  rc.keepCount = 21;
  rc.pictureSizeEstimate = 777;
  ResetRateControlCounters(rc);
  InitRateControl(rc, ParamsOf(kCif));
  EXPECT_EQ(rc.keepCount, 21);
  EXPECT_EQ(rc.pictureSizeEstimate, 777u);
}

// The divisions truncate in turn, first by the picture rate and then by the rows: 863 / 24 = 35
// and 35 / 36 = 0, which is refused, while 864 gives exactly 1. At 399 bit/s with one row there
// are still 16 bits a row, so only the limit of 400 refuses it. A picture rate or row count of 0
// is refused too.
TEST(RateControlCheck, BitRateMustLeaveBitsForEveryRow) {
  const struct { uint32_t rate, code, rows; int32_t result; } cases[] = {
      {4000000, 5, 30, 0},
      {500000, 3, 36, 0},
      {24 * 36, 1, 36, 0},         // one bit per row is enough
      {24 * 36 - 1, 1, 36, 6},     // zero bits per row
      {50 * 36 - 1, 6, 36, 6},
      {899, 3, 36, 6},
      {400, 1, 1, 0},
      {399, 1, 1, 6},              // vbv_delay divides by rate / 400
      {4000000, 0, 30, 6},         // no picture rate
      {4000000, 9, 30, 6},
      {4000000, 5, 0, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckRateControlBitRate(c.rate, c.code, c.rows), c.result)
        << c.rate << " bit/s, code " << c.code << ", " << c.rows << " rows";
  }
}

// ---------------------------------------------------------------------------
// The encoder-buffer fullness.

TEST(RateControlFullness, MacroblockDrainIsScaledForTheDropRates) {
  // The factor 1001 / 1000 is applied once to the whole drain and truncated once: 1350 x 148 =
  // 199800 becomes 199999. Scaling each macroblock first would lose it, as 148 x 1001 / 1000 is
  // 148 again, which is also why one coded macroblock drains the same at codes 4 and 5.
  const struct { uint32_t code; uint32_t coded; int32_t drain; } cases[] = {
      {5, 0, 0},
      {5, 1350, 1350 * 148},
      {4, 1350, 1350 * 148 * 1001 / 1000},  // 199999
      {4, 1, 148},
      {7, 675, 675 * 74 * 1001 / 1000},     // 60 pictures per second: 74 bits per macroblock
      {8, 675, 675 * 74},
  };
  for (const auto& c : cases) {
    Coding s = kNtsc6M;
    s.frameRateCode = c.code;
    RateControlState rc;
    InitRateControl(rc, ParamsOf(s));
    rc.fullnessOffset = 1000;
    rc.macroblocksCoded = c.coded;
    // The fullness is what has been written plus the offset, less the channel's drain for the
    // macroblocks coded so far. The drain depends on macroblocksCoded and not on time, so that
    // count must move on once per macroblock.
    EXPECT_EQ(GetVirtualBufferFullness(rc, 500000), 500000 + 1000 - c.drain) << c.code;
  }
}

TEST(RateControlFullness, SetMacroblockBitTargetFillsTheDecoderBuffer) {
  RateControlState rc;
  InitRateControl(rc, ParamsOf(kCif));
  // Both fields are spoiled first, to show that the call sets them afresh and does not adjust what
  // it finds: bitsPerMacroblock returns to 46000 / 396 = 116.
  rc.decoderFullness = -5;
  rc.bitsPerMacroblock = 1;
  SetMacroblockBitTarget(rc);
  EXPECT_EQ(rc.decoderFullness, 1835008);
  EXPECT_EQ(rc.bitsPerMacroblock, 116u);

  // In the second pass the decoder buffer starts at vbvSizeSecondPass, so that size has to be set
  // before this call.
  rc.params.twoPassMode = kSecondPass;
  rc.vbvSizeSecondPass = 1589248;
  SetMacroblockBitTarget(rc);
  EXPECT_EQ(rc.decoderFullness, 1589248);
}

// ---------------------------------------------------------------------------
// Picture plans: GOP counts.

struct GopCase {
  // The remaining counts are the pictures still to code in the group, the one being planned
  // included; gopP and gopB describe the whole group. They can differ near the end of the
  // sequence, as the row with M pictures left shows.
  const char* name;
  uint32_t gop, bCount, frames, picturesCoded;
  bool firstPicture, fieldFamily, sceneChange;
  uint32_t remainingI, remainingP, remainingB, gopP, gopB, n;
};

TEST(RateControlPlan, GopCountsOfAnIPicture) {
  // Near the end the counts come from the frames left: with 10 left there are 10 / 3 + 1 = 4 P and
  // 10 - 1 - 4 = 5 B pictures. With one left, P is 1 and B is 1 - 1 - 1, which wraps to
  // 0xFFFFFFFF; the three counts still add up to 1 modulo 2^32. With 17 left after a GOP boundary,
  // the 2 odd frames are added to a GOP of 15.
  const GopCase cases[] = {
      {"first GOP", 15, 2, 300, 0, true, false, false, 1, 4, 8, 4, 8, 15},
      {"later GOP", 15, 2, 300, 15, false, false, false, 1, 4, 10, 4, 10, 15},
      {"no B pictures", 12, 0, 300, 36, false, false, false, 1, 11, 0, 11, 0, 12},
      {"GOP not a multiple of M", 13, 2, 300, 100, false, false, false, 1, 4, 8, 4, 8, 13},
      {"scene cut", 13, 2, 300, 100, false, false, true, 1, 4, 10, 4, 10, 13},
      {"tail joins the last GOP", 15, 2, 317, 300, false, false, false, 1, 5, 11, 5, 11, 17},
      {"intra only", 1, 2, 300, 10, false, false, false, 1, 0, 0, 0, 0, 1},
      {"intra only without B", 1, 0, 300, 10, false, false, false, 1, 0, 0, 0, 0, 1},
      // Short sequences: the frame family keeps the plain counts for its
      // first picture, the field family always takes the first-GOP counts;
      // the end correction then cuts both to the 10 frames.
      {"short, frame family", 15, 2, 10, 0, true, false, false, 1, 4, 5, 4, 5, 10},
      {"short, field family", 15, 2, 10, 0, true, true, false, 1, 4, 5, 4, 5, 10},
      {"end: M pictures left", 15, 2, 303, 300, false, false, false, 1, 1, 1, 2, 0, 3},
      // One frame left: the B count goes below zero in 32-bit arithmetic.
      {"end: one frame left", 15, 2, 301, 300, false, false, false, 1, 1, 0xFFFFFFFFu, 1,
       0xFFFFFFFFu, 1},
  };
  for (const GopCase& c : cases) {
    SCOPED_TRACE(c.name);
    RateControlState rc;
    RateControlParams p = ParamsOf(kCif, c.bCount, c.gop, c.frames);
    p.fieldFamily = c.fieldFamily;
    InitRateControl(rc, p);
    SetMacroblockBitTarget(rc);
    // InitRateControl raises firstPicture, so the flag has to be lowered after it for the cases
    // that start later in the sequence.
    rc.firstPicture = c.firstPicture;
    PlanPictureRate(rc, 1000, kPictureI, c.picturesCoded, c.sceneChange);
    EXPECT_EQ(rc.remainingI, c.remainingI);
    EXPECT_EQ(rc.remainingP, c.remainingP);
    EXPECT_EQ(rc.remainingB, c.remainingB);
    EXPECT_EQ(rc.gopP, c.gopP);
    EXPECT_EQ(rc.gopB, c.gopB);
    EXPECT_EQ(rc.gopPictures, c.n);
    EXPECT_EQ(rc.anchorSpacing, c.bCount + 1);
    // The subtraction is unsigned: with 317 frames and 300 coded, 17 are left and end mode stays
    // off even though this is the last GOP.
    EXPECT_EQ(rc.endMode, c.frames - c.picturesCoded < 16);
  }
}

// The limit is a fixed 15 frames, whatever the GOP length. When 301 pictures are coded out of 300,
// the count left is 0xFFFFFFFF, far above 15, so planning goes on in the ordinary mode instead of
// staying in end mode.
TEST(RateControlPlan, EndModeCoversTheLastFifteenFrames) {
  // Frames left count the picture being planned.
  const struct { uint32_t frames, picturesCoded; bool endMode; } cases[] = {
      {300, 284, false},  // 16 left
      {300, 285, true},   // 15 left
      {300, 299, true},   // the last one
      {10, 0, true},
      {300, 301, false},  // more pictures than announced: the count wraps
  };
  for (const auto& c : cases) {
    RateControlState rc;
    InitRateControl(rc, ParamsOf(kCif, 2, 15, c.frames));
    SetMacroblockBitTarget(rc);
    rc.firstPicture = false;
    PlanPictureRate(rc, 0, kPictureI, c.picturesCoded, false);
    EXPECT_EQ(rc.endMode, c.endMode) << c.frames << " " << c.picturesCoded;
  }
}

// The first GOP has bCount fewer pictures to share a second's bits, so the drain per macroblock
// rises from 116 to 1150000 / (396 x 23) = 126. The raised value lasts until
// UpdatePictureRateControl has taken in the first picture.
TEST(RateControlPlan, FirstGopCountsChangeTheMacroblockDrain) {
  const struct { bool field; uint32_t frames; uint32_t bitsPerMacroblock; } cases[] = {
      {false, 300, 126},  // 1,150,000 / (396 x (25 - 2))
      {false, 10, 116},   // frame family, not more frames than a GOP
      {true, 10, 126},
  };
  for (const auto& c : cases) {
    RateControlState rc;
    RateControlParams p = ParamsOf(kCif, 2, 15, c.frames);
    p.fieldFamily = c.field;
    InitRateControl(rc, p);
    SetMacroblockBitTarget(rc);
    PlanPictureRate(rc, 1000, kPictureI, 0, false);
    EXPECT_EQ(rc.bitsPerMacroblock, c.bitsPerMacroblock) << c.field << " " << c.frames;
  }
}

// ---------------------------------------------------------------------------
// Picture plans: base quantiser, targets, vbv_delay.

TEST(RateControlPlan, FirstIPictureAndFollowingPPicture) {
  // Walks the order the encoder needs: plan, slices, update, plan again. The slices are replaced
  // by setting the quantiser sum and count by hand, 18 slices at quantiser 20.
  RateControlState rc;
  InitRateControl(rc, ParamsOf(kCif));
  SetMacroblockBitTarget(rc);

  PlanPictureRate(rc, 1000, kPictureI, 0, false);
  EXPECT_EQ(rc.vbvDelay, 136674);  // ((1835008 - 88485) / 400) x 90000 / 2875
  EXPECT_EQ(rc.baseQuantiser, 20u);  // 821664 / 16 / 2555
  EXPECT_EQ(rc.rowTarget, 7250);
  EXPECT_EQ(rc.startTarget, 87485);
  EXPECT_EQ(rc.startFullness, 1835008);
  EXPECT_EQ(rc.runningFullness, 1835008);
  EXPECT_EQ(rc.pictureStartBits, 1000);
  EXPECT_FALSE(rc.endMode);

  rc.quantiserSum = 18 * 20;
  rc.quantiserCount = 18;
  PictureEnd end;
  // pictureBytes covers 200000 bits and feeds the decoder buffer and the complexity, while
  // startFullness loses only the 199000 bits written since the plan, which began at bit 1000. The
  // two numbers must not be swapped.
  end.bitCount = 200000;
  end.pictureBytes = 25000;
  end.pictureCodingType = kPictureI;
  end.picturesCoded = 0;
  end.nextType = kPictureB;
  end.outputCapacity = 1000000;
  const PictureRateResult r = UpdatePictureRateControl(rc, end);
  EXPECT_EQ(r.result, kRatePictureDone);
  EXPECT_FALSE(r.underflow);
  EXPECT_EQ(rc.decoderFullness, 1835008 - (200000 - 50000));  // drain 1,150,000 / 23
  EXPECT_EQ(rc.fullnessOffset, 87485 - 52133);              // 46000 x 17 / 15
  EXPECT_EQ(rc.startFullness, 1835008 - 199000 + 50000);
  EXPECT_EQ(rc.complexityI, 222220u);  // 200000 / 18 x 20
  EXPECT_EQ(rc.complexityP, 111110u);
  EXPECT_EQ(rc.complexityB, 74073u);
  // The plan had raised this to 126 for the first GOP; the update puts the ordinary 116 back.
  EXPECT_EQ(rc.bitsPerMacroblock, 116u);
  EXPECT_FALSE(rc.firstPicture);
  EXPECT_EQ(rc.remainingI, 0u);
  EXPECT_EQ(rc.picturesToSecond, 24u);

  // The fullness is now 200000 + 87485 - 52133 = 235352, hence vbv_delay = (1599656 / 400) x 90000
  // / 2875 = 125186. The quantiser uses the new complexities, 222220 + 4 x 111110 + 8 x 74073 =
  // 1259244, and the start target allows for the 12 pictures still to come.
  PlanPictureRate(rc, 200000, kPictureP, 1, false);
  EXPECT_EQ(rc.vbvDelay, 125186);
  EXPECT_EQ(rc.baseQuantiser, 32u);  // 1259244 / 15 / 2555
  EXPECT_EQ(rc.rowTarget, 3472);
  EXPECT_EQ(rc.startTarget, 56159);  // 87485 + 12 x 46000 - (1037024 / 32) x 18
  EXPECT_EQ(rc.quantiserSum, 0u);
  EXPECT_EQ(rc.quantiserCount, 0u);

  // A B picture at the same point shares Q0 and the start target, with its
  // own complexity in the row target.
  PlanPictureRate(rc, 200000, kPictureB, 1, false);
  EXPECT_EQ(rc.baseQuantiser, 32u);
  EXPECT_EQ(rc.rowTarget, 2314);  // 74073 / 32
  EXPECT_EQ(rc.startTarget, 56159);
}

TEST(RateControlPlan, IPictureRowLimit) {
  // Intra set-up, GOP 1: 146000 > 16 x 5519, so Q0 = 146000 / 5519.
  RateControlState rc;
  InitRateControl(rc, ParamsOf(kSifIntra, 0, 1));
  SetMacroblockBitTarget(rc);
  PlanPictureRate(rc, 1000, kPictureI, 0, false);
  EXPECT_EQ(rc.baseQuantiser, 26u);
  EXPECT_EQ(rc.rowTarget, 5615);
  EXPECT_EQ(rc.bitsPerMacroblock, 404u);
}

struct RowLimitCase {
  const char* name;
  // The complexities and the row limit are put into the state by hand, to reach each side of the
  // comparison Q0 x iRowLimit < complexityI without searching for a set-up that leads there.
  uint32_t iRowLimit, bitsPerRow, complexityI, complexityP;
  uint32_t baseQuantiser;
};

TEST(RateControlPlan, RowLimitOfPAndBPictures) {
  // A P picture of a 10-picture GOP without B pictures (gopP is set to 3
  // by hand): XT = cI + 3 cP.
  const RowLimitCase cases[] = {
      // Q0 = 1080000 / 10 / 10000 = 10; 10 x 60000 < 1050000: the rest of the
      // GOP shares what the I picture leaves, 30000 / (100000 - 60000).
      {"limit applies", 60000, 10000, 1050000, 10000, 0},
      // 10 x 200000 >= 1050000: no limit.
      {"no limit", 200000, 10000, 1050000, 10000, 10},
      // N x bitsPerRow = iRowLimit: the divisor is 0 and taken as 1.
      {"zero divisor", 100000, 10000, 1050000, 10000, 30000},
  };
  for (const RowLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    RateControlState rc;
    InitRateControl(rc, ParamsOf(kNtsc6M, 0, 10));
    // With firstPicture down and 20 of 300 pictures coded, the plan takes neither the first-GOP
    // path nor end mode, and the GOP counts set below stay as they are for a P picture.
    rc.firstPicture = false;
    rc.gopPictures = 10;
    rc.anchorSpacing = 1;
    rc.gopP = 3;
    rc.gopB = 0;
    rc.remainingP = 3;
    rc.iRowLimit = c.iRowLimit;
    rc.bitsPerRow = c.bitsPerRow;
    rc.complexityI = c.complexityI;
    rc.complexityP = c.complexityP;
    rc.fullnessOffset = 0;
    PlanPictureRate(rc, 100000, kPictureP, 20, false);
    // The quotient of the first case is 30000 / 40000 = 0, yet the quantiser is held to at least
    // 1, because the row target divides a complexity by it.
    EXPECT_EQ(rc.baseQuantiser, std::max(c.baseQuantiser, 1u));
  }
}

TEST(RateControlPlan, VbvDelayFromTheFullness) {
  // vbv_delay = ((vbvSize - d) / 400) x 90000 / (rate / 400); negative when
  // the encoder buffer holds more than the VBV.
  const struct { int32_t offset; int32_t vbvDelay; } cases[] = {
      {0, 1835008 / 400 * 90000 / 2875},
      {1835008, 0},
      {1835008 + 400, -31},  // (-400 / 400) x 90000 / 2875
      {-1835008, 3670016 / 400 * 90000 / 2875},
  };
  for (const auto& c : cases) {
    RateControlState rc;
    InitRateControl(rc, ParamsOf(kCif));
    SetMacroblockBitTarget(rc);
    rc.fullnessOffset = c.offset;
    PlanPictureRate(rc, 0, kPictureI, 0, false);
    EXPECT_EQ(rc.vbvDelay, c.vbvDelay) << c.offset;
  }
}

TEST(RateControlPlan, RoomLimitCapsTheRowTarget) {
  // d close to the upper bound: L = ((1743257 - d) / 18) x 70 / 100, at
  // least 1024; the row target falls to L and Q0 to min(120, Xc / L).
  const struct { int32_t d; int32_t rowTarget; uint32_t q0; } cases[] = {
      {1743257 - 18 * 2000, 1400, 103},   // 145000 / 1400
      {1743257, 1024, 120},               // 145000 / 1024 = 141, capped
      {0, 7250, 20},                      // far below: no cap
  };
  for (const auto& c : cases) {
    RateControlState rc;
    InitRateControl(rc, ParamsOf(kCif));
    SetMacroblockBitTarget(rc);
    rc.fullnessOffset = c.d;
    PlanPictureRate(rc, 0, kPictureI, 0, false);
    EXPECT_EQ(rc.rowTarget, c.rowTarget) << c.d;
    EXPECT_EQ(rc.baseQuantiser, c.q0) << c.d;
  }
}

// A CIF run of 300 frames in groups of 15 with 2 B pictures (4 P and 10 B
// a group), past its first picture, with P and B pictures still to plan.
RateControlState InGroup(uint32_t remainingP, uint32_t remainingB) {
  RateControlState rc;
  InitRateControl(rc, ParamsOf(kCif, 2, 15, 300));
  rc.firstPicture = false;
  rc.gopPictures = 15;
  rc.anchorSpacing = 3;
  rc.remainingI = 0;
  rc.remainingP = remainingP;
  rc.remainingB = remainingB;
  rc.gopP = 4;
  rc.gopB = 10;
  return rc;
}

TEST(RateControlPlan, EndModeSharesTheBitsLeftByComplexity) {
  // 12 frames left, GOP of 15 with 2 B pictures, a P picture: the 11
  // pictures still planned fit, and the row target comes from
  // E = pictures left x bitsPerPicture - d.
  RateControlState rc = InGroup(3, 8);
  rc.complexityI = 200000;
  rc.complexityP = 100000;
  rc.complexityB = 50000;
  rc.fullnessOffset = 100000;
  PlanPictureRate(rc, 0, kPictureP, 288, false);  // 12 frames left
  EXPECT_TRUE(rc.endMode);
  EXPECT_EQ(rc.remainingP, 3u);  // 11 pictures still fit into 12 frames
  EXPECT_EQ(rc.remainingB, 8u);
  // E = 11 x 46000 - 100000 = 406000; weights 3 x 100000 + 8 x 50000.
  EXPECT_EQ(rc.rowTarget, static_cast<int32_t>(406000ull * 100000 / 700000 / 18));
  EXPECT_EQ(rc.reaction, 1835008 / 4);  // the frame family keeps a quarter

  // Past the bits left (E < 0) the row target is Xc / Q0 again.
  rc.params.fieldFamily = true;
  // The counts are set again so that the second plan starts from the same 11 pictures. With the
  // offset at 600000, E = 506000 - 600000 = -94000, and there is nothing left to share out.
  rc.remainingP = 3;
  rc.remainingB = 8;
  rc.fullnessOffset = 600000;
  PlanPictureRate(rc, 0, kPictureP, 288, false);
  EXPECT_EQ(rc.rowTarget, static_cast<int32_t>(100000 / rc.baseQuantiser));
  EXPECT_EQ(rc.reaction, 1835008 / 6);  // the field family reacts harder from here on
}

TEST(RateControlPlan, EndModeCutsTheGopToTheFramesLeft) {
  // 5 frames left at a P picture with 4 P and 10 B still planned.
  RateControlState rc = InGroup(4, 10);
  PlanPictureRate(rc, 0, kPictureP, 295, false);
  EXPECT_EQ(rc.remainingP, 2u);  // 5 / 3 + 1
  EXPECT_EQ(rc.remainingB, 3u);  // 5 - 0 - 2
  EXPECT_EQ(rc.gopP, 2u);
  EXPECT_EQ(rc.gopB, 3u);
  EXPECT_EQ(rc.gopPictures, 5u);
}

TEST(RateControlPlan, DegenerateStatesDivideByOneInsteadOfTrapping) {
  // Each case breaks one divisor of the plan; the picture is still planned
  // and its slices get a quantiser of the scale.
  enum Fault { kNoFrames, kNoBitsPerRow, kNoRowLimit, kNoComplexity, kNoAnchorSpacing };
  const struct { const char* name; Fault fault; } cases[] = {
      {"frame count 0: a P picture after the I", kNoFrames},
      {"bit rate below one bit per row", kNoBitsPerRow},
      {"I row limit 0", kNoRowLimit},
      {"all complexities 0 in end mode", kNoComplexity},
      {"anchor spacing 0", kNoAnchorSpacing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Coding coding = kCif;
    // 400 / 25 = 16 bits a picture over 18 rows leaves bitsPerRow at 0, a divisor of the base
    // quantiser. SetParam's check refuses such a rate, but InitRateControl itself takes it.
    if (c.fault == kNoBitsPerRow) coding.bitRate = 400;
    RateControlState rc;
    InitRateControl(rc, ParamsOf(coding, 2, 15, c.fault == kNoFrames ? 0 : 300));
    SetMacroblockBitTarget(rc);
    uint32_t type = kPictureI, coded = 0;
    if (c.fault == kNoFrames) {
      PlanPictureRate(rc, 0, kPictureI, 0, false);
      PictureEnd e;
      e.bitCount = 8000;
      e.pictureBytes = 1000;
      e.outputCapacity = 0xFFFFFFFFu;
      // A quantiser count of 0 makes the average quantiser another division by 0, so the update is
      // put through the same trial as the plan.
      rc.quantiserSum = rc.quantiserCount = 0;  // and no slice either
      UpdatePictureRateControl(rc, e);
      type = kPictureP;
      coded = 1;
    }
    if (c.fault == kNoRowLimit) rc.iRowLimit = 0;
    // Ten frames force end mode, where the weighted sum of the complexities is the divisor of the
    // bits left.
    if (c.fault == kNoComplexity) {
      rc.complexityI = rc.complexityP = rc.complexityB = 0;
      rc.params.frameCount = 10;
    }
    if (c.fault == kNoAnchorSpacing) {
      rc.firstPicture = false;
      rc.anchorSpacing = 0;
      type = kPictureB;
      coded = 7;
    }
    PlanPictureRate(rc, 8000, type, coded, false);
    const int32_t q = ComputeSliceQuantiser(rc, 8000, type, 0);
    EXPECT_GE(q, 3);
    EXPECT_LE(q, 112);
  }
}

// ---------------------------------------------------------------------------
// Slice quantiser.

struct SliceCase {
  const char* name;
  uint32_t type;
  bool firstPicture, endMode;
  int32_t startTarget;
  uint32_t row;
  int32_t d;
  int32_t quantiser;
};

// The quantiser is Q0 + Q0 x (d - target) / r, where r is the reaction or the nearer bound's
// distance if that is smaller. Above the target, at d = 1643257, r = 1743257 - 1643257 = 100000,
// and the result runs into 112. Below it r = 200000 - 56818 = 143182, so 71591 bits short takes
// off 5.
TEST(RateControlSlice, QuantiserFollowsTheDistanceFromTheTrajectory) {
  // Q0 = 10, rowTarget 3000, bitsPerRow 2555, reaction 458752, bounds
  // 56818 .. 1743257; target = startTarget + 445 x row.
  const SliceCase cases[] = {
      {"on target", kPictureP, false, false, 100000, 0, 100000, 10},
      {"one reaction above", kPictureP, false, false, 100000, 0, 100000 + 458752, 20},
      {"row moves the target", kPictureP, false, false, 100000, 4, 100000 + 1780 + 458752, 20},
      {"near the upper bound", kPictureP, false, false, 100000, 0, 1643257, 112},    // r = 100000
      {"over the upper bound", kPictureP, false, false, 100000, 0, 1800000, 112},    // r = 1
      {"below: r from the lower bound, P", kPictureP, false, false, 200000, 0, 200000 - 71591, 5},
      {"below to zero, P floor 3", kPictureP, false, false, 200000, 0, 200000 - 143182, 3},
      {"below to zero, I floor 4", kPictureI, false, false, 200000, 0, 200000 - 143182, 4},
      {"below to zero, B floor 4", kPictureB, false, false, 200000, 0, 200000 - 143182, 4},
      {"first picture reacts with r", kPictureI, true, false, 200000, 0, 200000 - 229376, 5},
      {"first picture, P unaffected", kPictureP, true, false, 200000, 0, 200000 - 229376, 3},
      {"end mode below: r stays", kPictureP, false, true, 200000, 0, 200000 - 143182, 7},
      {"end mode above", kPictureP, false, true, 100000, 0, 1643257, 112},
      {"snap to the scale", kPictureP, false, false, 100000, 0, 100000 + 390000, 18},  // 10 + 8
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.name);
    RateControlState rc;
    InitRateControl(rc, ParamsOf(kCif));
    // With offset and macroblock count at 0, the bit count passed in is the fullness itself, so
    // each case can state d directly.
    rc.fullnessOffset = 0;
    rc.macroblocksCoded = 0;
    rc.baseQuantiser = 10;
    rc.rowTarget = 3000;
    rc.startTarget = c.startTarget;
    rc.firstPicture = c.firstPicture;
    rc.endMode = c.endMode;
    // The sum and count start at 7 and 1, to show that each slice adds to them. Their quotient is
    // the picture's average quantiser, from which the update learns the complexity.
    rc.quantiserSum = 7;
    rc.quantiserCount = 1;
    const int32_t q = ComputeSliceQuantiser(rc, c.d, c.type, c.row);
    EXPECT_EQ(q, c.quantiser);
    EXPECT_EQ(rc.sliceQuantiser, c.quantiser);
    EXPECT_EQ(rc.quantiserSum, 7u + static_cast<uint32_t>(c.quantiser));
    EXPECT_EQ(rc.quantiserCount, 2u);
  }
}

// ---------------------------------------------------------------------------
// Macroblock quantiser.

struct MacroblockCase {
  const char* name;
  uint32_t type;
  int32_t sliceQuantiser;
  int32_t runningFullness, startFullness;
  bool endMode;
  int32_t d;  // end mode only
  int32_t quantiser;
  bool truncate, panic, summed;
};

// A CIF picture half coded (198 of 396 macroblocks), row target 3000 bits,
// start target 200000, the offset cancelling the drain (d = bit count).
RateControlState HalfwayThroughACifPicture(int32_t sliceQuantiser, int32_t runningFullness, int32_t startFullness,
                                           bool endMode, uint32_t baseQuantiser) {
  RateControlState rc;
  InitRateControl(rc, ParamsOf(kCif));
  rc.sliceQuantiser = sliceQuantiser;
  rc.runningFullness = runningFullness;
  rc.startFullness = startFullness;
  rc.endMode = endMode;
  rc.baseQuantiser = baseQuantiser;
  rc.rowTarget = 3000;
  rc.startTarget = 200000;
  rc.macroblocksCoded = 198;
  rc.fullnessOffset = 198 * 116;
  return rc;
}

TEST(RateControlMacroblock, NormalPanicAndEndModes) {
  // Panic threshold 220200. End mode: Q0 10, half the picture coded, target
  // 200000 + (3000 x 18 - 46000) x 198 / 396 = 204000.
  const MacroblockCase cases[] = {
      {"normal I", kPictureI, 20, 1000000, 1000000, false, 0, 20, false, false, false},
      {"normal P", kPictureP, 3, 1000000, 1000000, false, 0, 3, false, false, false},
      {"normal B x 1.4", kPictureB, 20, 1000000, 1000000, false, 0, 28, false, false, false},
      {"normal B floor 4", kPictureB, 2, 1000000, 1000000, false, 0, 4, false, false, false},
      {"normal B cap", kPictureB, 104, 1000000, 1000000, false, 0, 112, false, false, false},
      {"panic P keeps the slice quantiser", kPictureP, 20, 100000, 1000000, false, 0, 20, false, true, false},
      {"panic I coarse, started low: truncate", kPictureI, 112, 100000, 100000, false, 0, 112, true, true, false},
      {"panic I coarse, started high", kPictureI, 112, 100000, 1000000, false, 0, 112, false, true, false},
      {"panic I at 104", kPictureI, 104, 100000, 100000, false, 0, 104, false, true, false},
      {"panic B doubles", kPictureB, 20, 100000, 1000000, false, 0, 40, false, true, false},
      {"panic B doubled to the cap", kPictureB, 64, 100000, 1000000, false, 0, 112, false, true, false},
      {"panic B coarse: truncate", kPictureB, 112, 100000, 1000000, false, 0, 112, true, true, false},
      {"end I on target", kPictureI, 20, 1000000, 1000000, true, 204000, 10, false, false, true},
      {"end B on target", kPictureB, 20, 1000000, 1000000, true, 204000, 14, false, false, false},
      {"end P far below: floor 2", kPictureP, 20, 1000000, 1000000, true, 204000 - 458752, 2, false, false, true},
      {"end B far below: floor 5", kPictureB, 20, 1000000, 1000000, true, 204000 - 458752, 5, false, false, false},
      {"end P above", kPictureP, 20, 1000000, 1000000, true, 204000 + 458752, 20, false, false, true},
      {"panic wins over end mode", kPictureP, 20, 100000, 1000000, true, 204000, 20, false, true, false},
  };
  for (const MacroblockCase& c : cases) {
    SCOPED_TRACE(c.name);
    RateControlState rc = HalfwayThroughACifPicture(c.sliceQuantiser, c.runningFullness, c.startFullness, c.endMode, 10);
    // The flag starts as the opposite of what is expected, so that both raising and lowering it
    // have to come from the call; panic is decided anew at each macroblock.
    rc.panicMode = !c.panic;
    const MacroblockQuantiser q = ComputeMacroblockQuantiser(rc, c.d, c.type);
    EXPECT_EQ(q.quantiser, c.quantiser);
    EXPECT_EQ(q.code, kQuantiserCodeTable[c.quantiser]);
    EXPECT_EQ(q.truncate, c.truncate);
    EXPECT_EQ(rc.panicMode, c.panic);
    EXPECT_EQ(rc.quantiserCount, c.summed ? 1u : 0u);
    EXPECT_EQ(rc.quantiserSum, c.summed ? static_cast<uint32_t>(c.quantiser) : 0u);
  }
}

TEST(RateControlMacroblock, RunningFullnessAndKeepCount) {
  RateControlState rc;
  InitRateControl(rc, ParamsOf(kCif));
  rc.runningFullness = 1000;
  // A skipped macroblock writes 0 bits but still gains the drain of 116 and still counts. Leaving
  // it out would make the fullness and the end-mode target lag behind the picture.
  rc.macroblocksCoded = 5;
  UpdateRunningFullness(rc, 300);
  EXPECT_EQ(rc.runningFullness, 1000 - 300 + 116);
  EXPECT_EQ(rc.macroblocksCoded, 6u);
  UpdateRunningFullness(rc, 0);  // a skipped macroblock
  EXPECT_EQ(rc.runningFullness, 1000 - 300 + 116 + 116);
  EXPECT_EQ(rc.macroblocksCoded, 7u);

  // p = runningFullness x 100 / vbvSize.
  const struct { int32_t percentTimes; int32_t keep; } cases[] = {
      {-10, 3}, {0, 3}, {4, 3}, {5, 6}, {9, 6}, {10, 10}, {14, 10}, {15, 15},
      {19, 15}, {20, 21}, {24, 21}, {25, 28}, {29, 28}, {30, 36}, {100, 36},
  };
  for (const auto& c : cases) {
    // The extra bit makes up for two truncations: 5% of 1835008 is 91750, which divides back to
    // 4%, while 91751 gives 5%. Below 0 the bit goes the other way, away from 0. The product is
    // formed in 64 bits, as 1835008 x 100 leaves little headroom for larger values.
    rc.runningFullness = static_cast<int32_t>(int64_t{1835008} * c.percentTimes / 100) + (c.percentTimes >= 0 ? 1 : -1);
    UpdateKeepCount(rc);
    EXPECT_EQ(rc.keepCount, c.keep) << c.percentTimes << "%";
  }
}

TEST(RateControlMacroblock, ARowCodedApartIsTakenOnlyWhenEveryMacroblockGetsItsCode) {
  // Twelve macroblocks of the given bits each, coded apart with the slice
  // quantiser's code, against the coding loop's calls one by one. Panic
  // threshold 220200, drain 116 a macroblock.
  struct Case {
    const char* name;
    uint32_t type;
    int32_t sliceQuantiser, codedWith, runningFullness, startFullness;
    bool endMode;
    int32_t bits;
    bool taken;
  };
  // From 230000 each macroblock takes off 5000 - 116 = 4884, so the third is planned at 220232 and
  // the fourth, at 215348, is in panic. The refused cases that start there therefore have three
  // macroblocks accepted before the row fails, and those must be undone. In the end-mode case the
  // very first macroblock is 54000 bits below its target and gets 18, not 20.
  const Case cases[] = {
      {"steady P", kPictureP, 20, 20, 1000000, 1000000, false, 5000, true},
      {"steady B codes 1.4 x the slice's", kPictureB, 20, 28, 1000000, 1000000, false, 5000, true},
      {"another code", kPictureP, 20, 24, 1000000, 1000000, false, 5000, false},
      {"B coded with the slice's own", kPictureB, 20, 20, 1000000, 1000000, false, 5000, false},
      {"P into panic keeps its quantiser", kPictureP, 20, 20, 230000, 1000000, false, 5000, true},
      {"B into panic doubles", kPictureB, 20, 28, 230000, 1000000, false, 5000, false},
      {"I into panic coarse, started low: truncation", kPictureI, 112, 112, 230000, 100000, false, 5000, false},
      {"end mode moves the quantiser", kPictureP, 20, 20, 1000000, 1000000, true, 60000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateControlState rc = HalfwayThroughACifPicture(c.sliceQuantiser, c.runningFullness, c.startFullness, c.endMode, 20);
    const std::vector<int32_t> bits(12, c.bits);
    const int32_t code = kQuantiserCodeTable[c.codedWith];
    // The loop, on a copy.
    RateControlState loop = rc;
    // The loop's own verdict is compared with the table first, so a wrong entry in the table shows
    // up apart from a wrong answer of TakeCodedMacroblocks.
    bool same = true;
    int32_t bitCount = 150000;
    for (int32_t b : bits) {
      const MacroblockQuantiser q = ComputeMacroblockQuantiser(loop, bitCount, c.type);
      same = same && !q.truncate && q.code == code;
      // The order is that of the coding loop: quantiser first, then the bits and the position move
      // on. Swapping them would plan each macroblock with the next one's fullness.
      UpdateRunningFullness(loop, b);
      bitCount += b;
    }
    EXPECT_EQ(same, c.taken);
    const RateControlState before = rc;
    EXPECT_EQ(TakeCodedMacroblocks(rc, 150000, c.type, code, bits.data(), uint32_t(bits.size())), c.taken);
    // An accepted row must leave the state the loop left, a refused one the state from before the
    // call, so that the caller can code the row again macroblock by macroblock.
    const RateControlState& expect = c.taken ? loop : before;
    EXPECT_EQ(rc.runningFullness, expect.runningFullness);
    EXPECT_EQ(rc.macroblocksCoded, expect.macroblocksCoded);
    EXPECT_EQ(rc.panicMode, expect.panicMode);
    EXPECT_EQ(rc.quantiserSum, expect.quantiserSum);
    EXPECT_EQ(rc.quantiserCount, expect.quantiserCount);
  }
}

// ---------------------------------------------------------------------------
// Slice stuffing through the header writer.

TEST(RateControlStuffing, ZeroBytesWhileTheFullnessIsBelowTheLowerBound) {
  // Nothing is written yet, so the fullness equals the offset. A shortfall that is not a whole
  // number of bytes is rounded up, 801 bits to 101 bytes, so that the stuffing reaches the bound.
  const struct { bool firstPicture; int32_t offset; uint32_t bytes; } cases[] = {
      {false, 56818 - 800, 100},  // 800 bits short: 100 zero bytes
      {false, 56818 - 801, 101},
      {false, 56818, 0},
      {true, 56818 - 800, 0},     // never in the first picture
  };
  for (const auto& c : cases) {
    RateControlState rc;
    InitRateControl(rc, ParamsOf(kCif));
    // The flag has to be in place before MakeSliceStuffing, whose record holds a copy for the
    // whole picture.
    rc.firstPicture = c.firstPicture;
    rc.fullnessOffset = c.offset;
    rc.stuffingBytes = 0;
    std::vector<uint8_t> out(4096);
    BitWriter w;
    SetBitWriterOutput(w, out.data(), out.size());
    ResetBitWriter(w);
    RateControlStuffingSource source;
    const SliceStuffing stuffing = MakeSliceStuffing(rc, source, w);
    MacroblockState mb;
    StreamSettings s;
    WriteSliceStart(w, mb, s, 1, 8, &stuffing);
    EXPECT_EQ(rc.stuffingBytes, c.bytes) << c.offset;
    // 38 bits are the slice start itself, all that the cases without stuffing write; the zero
    // bytes come on top, 8 bits each.
    EXPECT_EQ(GetBitCount(w), static_cast<int32_t>(c.bytes * 8 + 38));
  }
}

// ---------------------------------------------------------------------------
// The picture update.

struct UpdateFixture {
  RateControlState rc;
  // Stands for a picture just coded: one quantiser of 10 per row, so the average is 10, no
  // stuffing, and a start at bit 0. No plan has run, so GOP counts that matter to a case must be
  // set by the case.
  explicit UpdateFixture(const Coding& s, uint32_t bCount = 2, uint32_t gop = 15) {
    InitRateControl(rc, ParamsOf(s, bCount, gop));
    SetMacroblockBitTarget(rc);
    rc.firstPicture = false;
    rc.quantiserSum = 10 * s.rows;
    rc.quantiserCount = s.rows;
    rc.stuffingBytes = 0;
    rc.pictureStartBits = 0;
    rc.startFullness = rc.decoderFullness;
  }
  PictureEnd End(uint32_t type, uint32_t bytes, uint32_t picturesCoded) const {
    PictureEnd e;
    e.bitCount = static_cast<int32_t>(bytes * 8);
    e.pictureBytes = bytes;
    e.pictureCodingType = type;
    e.picturesCoded = picturesCoded;
    e.nextType = kPictureP;
    // The largest possible capacity keeps the output-room check out of the way, so the result is
    // 33 unless a case lowers it.
    e.outputCapacity = 0xFFFFFFFFu;
    return e;
  }
};

TEST(RateControlUpdate, DrainsOfOrdinaryAndFirstPictures) {
  // 6 Mbit/s, 2 B pictures, GOP 15. An ordinary picture drains
  // 200000 bits (x 1001 / 1000 at 29.97 Hz) from both buffers; the first
  // picture drains 200000 x 17 / 15 from the offset and 6000000 / 28 from
  // the decoder buffer.
  const struct { uint32_t code; bool first; int32_t offsetDrain, decoderDrain; } cases[] = {
      {5, false, 200000, 200000},
      {4, false, 200200, 200200},
      {5, true, 226666, 214285},
      {4, true, 226892, 214499},
  };
  for (const auto& c : cases) {
    Coding s = kNtsc6M;
    s.frameRateCode = c.code;
    UpdateFixture f(s);
    f.rc.firstPicture = c.first;
    const int32_t offset = f.rc.fullnessOffset;
    const int32_t decoder = f.rc.decoderFullness;
    // At 10 the counter does not run out in this update, so the per-second correction cannot blur
    // the drains being checked.
    f.rc.picturesToSecond = 10;
    const PictureRateResult r = UpdatePictureRateControl(f.rc, f.End(kPictureI, 30000, 0));
    EXPECT_EQ(r.result, kRatePictureDone);
    EXPECT_EQ(f.rc.fullnessOffset, offset - c.offsetDrain) << c.code << " " << c.first;
    EXPECT_EQ(f.rc.decoderFullness, decoder - (240000 - c.decoderDrain)) << c.code << " " << c.first;
    EXPECT_EQ(f.rc.picturesToSecond, 9u);
    EXPECT_FALSE(f.rc.firstPicture);
    EXPECT_EQ(f.rc.bitsPerMacroblock, 148u);
  }
}

struct SecondCase {
  const char* name;
  Coding setup;
  uint32_t twoPassMode, wrapCount, picturesCoded;
  int32_t bitCount;
  int32_t offsetBefore, decoderBefore;
  int32_t offsetAfter, decoderAfter;
};

// At 25 and 29.97 Hz in one pass both buffers are set anew from the totals since the start, which
// is why the values before are 0 and do not appear in the result. With 24 pictures coded before
// it, this one completes 25, or one second: the offset becomes 87485 - 1150000 and the decoder
// buffer loses 1155000 - 1150000. The other rows adjust the old values by drain and remainder.
TEST(RateControlUpdate, PerSecondCorrection) {
  // The last picture of a second (picturesToSecond 1, P picture of 0 bytes
  // so that the decoder buffer only gains its drain).
  const SecondCase cases[] = {
      // 25 Hz: the offset and the decoder buffer follow the exact channel
      // total 1,150,000 x 25 / 25.
      {"25 Hz", kCif, kOnePass, 0, 24, 1155000, 0, 0, 87485 - 1150000, 1835008 - 5000},
      // After one rebase the bit count and the total are both lower by
      // 1,879,048,176.
      {"25 Hz rebased", kCif, kOnePass, 1, 24, 1155000 - 1879048176, 0, 0, 87485 + 1877898176,
       1835008 - 5000},
      // 29.97 Hz: 6,000,000 x 30 / 29.97 = 6006006.006.
      {"29.97 Hz", kNtsc6M, kOnePass, 0, 29, 6000000, 0, 0, 215818 - 6006006, 1835008 - (6000000 - 6006006)},
      // 30 Hz: the drain and the remainder (4,000,000 mod 30 = 10) only.
      {"30 Hz", kSifIntra, kOnePass, 0, 29, 0, 5000, 7000, 5000 - 133333 - 10, 7000 + 133333},
      // 23.976 Hz: drain 2666 x 1001 / 1000, remainder 64000 mod 24 = 16.
      {"23.976 Hz", kQcif, kOnePass, 0, 23, 0, 5000, 7000, 5000 - 2668 - 16, 7000 + 2668},
      // The second pass subtracts the remainder only (gopRate 1,150,000).
      {"25 Hz second pass", kCif, kSecondPass, 0, 24, 1155000, 5000, 7000, 5000 - 46000, 7000 + 46000},
  };
  for (const SecondCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture f(c.setup);
    f.rc.params.twoPassMode = c.twoPassMode;
    // The second pass takes its rate from gopRate and not from params.bitRate; setting both alike
    // lets one table serve all rows.
    f.rc.gopRate = c.setup.bitRate;
    f.rc.wrapCount = c.wrapCount;
    f.rc.picturesToSecond = 1;
    f.rc.fullnessOffset = c.offsetBefore;
    f.rc.decoderFullness = c.decoderBefore;
    PictureEnd e = f.End(kPictureP, 0, c.picturesCoded);
    // The bit count is set apart from the picture's 0 bytes, since the correction compares the
    // whole stream's position with the channel total.
    e.bitCount = c.bitCount;
    UpdatePictureRateControl(f.rc, e);
    EXPECT_EQ(f.rc.fullnessOffset, c.offsetAfter);
    EXPECT_EQ(f.rc.decoderFullness, c.decoderAfter);
    EXPECT_EQ(f.rc.picturesToSecond, RatePicturesPerSecond(c.setup.frameRateCode));
  }
}

struct ComplexityCase {
  const char* name;
  uint32_t type;
  uint32_t bytes, stuffing;
  bool sceneChange, panic;
  uint32_t complexityI, complexityP, complexityB;
};

TEST(RateControlUpdate, ComplexityLearnsFromEachPicture) {
  // 18 rows, average quantiser 10; start values 145000, 72500, 48333.
  const ComplexityCase cases[] = {
      {"P", kPictureP, 9000, 0, false, false, 145000, 64375, 48333},      // X = 4000 x 10
      {"P floor", kPictureP, 100, 0, false, false, 145000, 55625, 48333}, // X = 440, at least 5000
      {"B", kPictureB, 4500, 0, false, false, 145000, 72500, 41249},
      {"B floor", kPictureB, 100, 0, false, false, 145000, 72500, 36999},
      {"I", kPictureI, 9000, 0, false, false, 40000, 72500, 48333},
      {"I floor", kPictureI, 100, 0, false, false, 10000, 72500, 48333},
      {"I after a scene cut restarts all three", kPictureI, 100, 0, true, false, 440, 220, 146},
      {"P in panic mode learns nothing", kPictureP, 9000, 0, false, true, 145000, 72500, 48333},
      {"stuffing does not count", kPictureP, 9000, 4500, false, false, 145000, 59375, 48333},
  };
  for (const ComplexityCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture f(kCif);
    f.rc.panicMode = c.panic;
    f.rc.stuffingBytes = c.stuffing;
    f.rc.remainingI = 1;
    f.rc.remainingP = 4;
    f.rc.remainingB = 10;
    PictureEnd e = f.End(c.type, c.bytes, 5);
    e.sceneChange = c.sceneChange;
    UpdatePictureRateControl(f.rc, e);
    EXPECT_EQ(f.rc.complexityI, c.complexityI);
    EXPECT_EQ(f.rc.complexityP, c.complexityP);
    EXPECT_EQ(f.rc.complexityB, c.complexityB);
    // Just one picture is counted off the 15, whichever type it is and even when panic keeps it
    // from teaching anything.
    EXPECT_EQ(f.rc.remainingI + f.rc.remainingP + f.rc.remainingB, 14u);
  }
}

// The bytes of this call plus the estimate must fit: 10000 + 5000 fits a capacity of 15000
// exactly, and 14999 gives 13. Underflow needs a fullness below 0: 18250 bytes end at 0 and pass,
// one byte more ends at -8 and raises the flag.
TEST(RateControlUpdate, UnderflowFlagAndOutputRoom) {
  // startFullness 100000 loses the picture's bits since its set-up and gains
  // 46000; the next picture's estimate is (0 + bytes) over 2 when an I
  // picture comes next, 3 for a P and 4 for a B.
  const struct {
    uint32_t bytes, nextType, capacity, twoPassMode;
    bool underflow;
    int32_t result;
    uint32_t estimate;
  } cases[] = {
      {10000, kPictureI, 15000, kOnePass, false, kRatePictureDone, 5000},
      {10000, kPictureI, 14999, kOnePass, false, kRateOutputFull, 5000},
      {10000, kPictureB, 12500, kOnePass, false, kRatePictureDone, 2500},
      {10000, kPictureB, 12499, kOnePass, false, kRateOutputFull, 2500},
      {10000, kPictureB, 12499, kFirstPass, false, kRatePictureDone, 2500},  // not in the first pass
      {18250, kPictureP, 100000, kOnePass, false, kRatePictureDone, 6083},   // 100000 - 146000 + 46000 = 0
      {18251, kPictureP, 100000, kOnePass, true, kRatePictureDone, 6083},
  };
  for (const auto& c : cases) {
    UpdateFixture f(kCif);
    f.rc.params.twoPassMode = c.twoPassMode;
    f.rc.startFullness = 100000;
    f.rc.pictureStartBits = 0;
    f.rc.bytesThisCall = 0;
    f.rc.pictureSizeEstimate = 0;
    PictureEnd e = f.End(kPictureP, c.bytes, 5);
    e.nextType = c.nextType;
    e.outputCapacity = c.capacity;
    const PictureRateResult r = UpdatePictureRateControl(f.rc, e);
    EXPECT_EQ(r.result, c.result) << c.bytes << " " << c.capacity;
    EXPECT_EQ(r.underflow, c.underflow) << c.bytes;
    EXPECT_EQ(f.rc.bytesThisCall, c.bytes);
    EXPECT_EQ(f.rc.pictureSizeEstimate, c.estimate);
  }
}

// ---------------------------------------------------------------------------
// Second pass of two-pass coding: the fields the GOP allocation fills.

TEST(RateControlSecondPass, PlanAndUpdateFollowTheAllocation) {
  const int32_t allocation[] = {300000, 90000, 40000};
  const uint32_t firstPass[] = {9999, 500, 300};
  RateControlState rc;
  RateControlParams p = ParamsOf(kCif);
  p.twoPassMode = kSecondPass;
  InitRateControl(rc, p);
  rc.gopRate = 1150000;
  rc.vbvSizeSecondPass = 1589248;
  SetMacroblockBitTarget(rc);
  rc.firstPicture = false;
  rc.pictureAllocation = allocation;
  rc.pictureAllocationCount = 3;
  rc.pictureInGop = 1;
  rc.firstPassComplexities = firstPass;
  rc.firstPassComplexityCount = 3;
  rc.firstPassIndex = 1;
  rc.firstPassAverageP = 400;
  rc.secondPassComplexityP = 60000;
  rc.typeCountP = 1;
  rc.gopPictures = 15;
  rc.anchorSpacing = 3;
  rc.remainingP = 3;
  rc.remainingB = 8;
  rc.gopP = 4;
  rc.gopB = 10;
  rc.gopBitsLeft = 400000;

  PlanPictureRate(rc, 0, kPictureP, 20, false);
  EXPECT_EQ(rc.baseQuantiser, 15u);  // MulDiv(60000, 500, 400) / (90000 / 18)
  EXPECT_EQ(rc.rowTarget, 5000);
  // The start target leaves room for the 11 pictures still to come, 3 P and 8 B at 46000 bits
  // each, less the 400000 bits the group has left.
  EXPECT_EQ(rc.startTarget, 87485 + 11 * 46000 - 400000);
  EXPECT_EQ(rc.decoderFullness, 1589248);

  rc.quantiserSum = 18 * 12;
  rc.quantiserCount = 18;
  PictureEnd e;
  e.bitCount = 72000;
  e.pictureBytes = 9000;
  e.pictureCodingType = kPictureP;
  e.picturesCoded = 20;
  e.outputCapacity = 0xFFFFFFFFu;
  UpdatePictureRateControl(rc, e);
  // The group's budget loses the 90000 bits allocated to the picture, not the 72000 it really
  // used.
  EXPECT_EQ(rc.gopBitsLeft, 400000 - 90000);
  EXPECT_EQ(rc.firstPassAverageP, 450u);                 // (400 + 500) / 2
  EXPECT_EQ(rc.secondPassComplexityP, (60000u + 48000u) / 2);  // X2 = 4000 x 12
  EXPECT_EQ(rc.typeCountP, 2u);
  // Both indexes move on by one with each picture, in coding order, so the next plan reads entry 2
  // of each table.
  EXPECT_EQ(rc.pictureInGop, 2u);
  EXPECT_EQ(rc.firstPassIndex, 2u);
}

// ---------------------------------------------------------------------------
// Rebase.

TEST(RateControlRebase, CountersShrinkAndTheFullnessStays) {
  // The step is 0x0DFFFFFE bytes, and 8 times that is 0x6FFFFFF0 bits, so what the bit count loses
  // the offset gains exactly. Both must lie strictly beyond the step: a base of 0x0DFFFFFF ends at
  // 1 and an offset of -0x70000000 at -16, so neither crosses 0.
  const struct {
    uint32_t streamBase;
    int32_t offset;
    uint32_t twoPassMode;
    bool rebased;
  } cases[] = {
      {0x0DFFFFFFu, -0x70000000, 0, true},
      {0x0DFFFFFEu, -0x70000000, 0, false},  // base not above the step
      {0x0DFFFFFFu, -0x6FFFFFF0, 0, false},  // offset not below it
      {0x0DFFFFFFu, -0x70000000, 2, true},
      {0x0DFFFFFFu, -0x70000000, 1, false},  // never in the first pass
  };
  for (const auto& c : cases) {
    RateControlState rc;
    InitRateControl(rc, ParamsOf(kCif));
    rc.params.twoPassMode = c.twoPassMode;
    rc.gopRate = 1150000;
    rc.fullnessOffset = c.offset;
    rc.macroblocksCoded = 0;
    rc.wrapCount = 0;
    rc.rebasedBytes = 0.0;
    BitWriter w;
    w.streamBase = c.streamBase;
    // A few bytes and bits beyond the base show that the rebase touches only the stream base and
    // leaves the rest of the position alone.
    w.byteCount = 100;
    w.fill = 3;
    // Unchanged fullness is the whole point of the rebase: the slice and macroblock quantisers are
    // steered by it, and a jump here would show up as a jump in quality.
    const int32_t before = GetVirtualBufferFullness(rc, GetBitCount(w));
    RebaseBitCounters(rc, w.streamBase);
    EXPECT_EQ(GetVirtualBufferFullness(rc, GetBitCount(w)), before);
    EXPECT_EQ(rc.wrapCount, c.rebased ? 1u : 0u);
    EXPECT_EQ(rc.rebasedBytes, c.rebased ? 234881022.0 : 0.0);
    EXPECT_EQ(w.streamBase, c.rebased ? c.streamBase - 234881022u : c.streamBase);
  }
}

}  // namespace
}  // namespace venc
