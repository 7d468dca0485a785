// The frame coder's pieces: table choice, scale factors and their
// selection, quantisation, CRC and the largest frame of a run.
#include <gtest/gtest.h>

#include "layer2.h"
#include "tables.h"

using namespace orv::audioenc;

TEST(Layer2, AllocationTableChoice) {
  struct Case {
    int sf, bitRateIndex, mode, table, sblimit;
  };
  const Case cases[] = {
      {0, 4, kModeStereo, 2, 8},    // 44.1 kHz, 64 kbit/s stereo: 32 per channel
      {2, 4, kModeStereo, 3, 12},   // 32 kHz, same rate
      {1, 7, kModeStereo, 0, 27},   // 48 kHz, 112 kbit/s stereo
      {0, 8, kModeStereo, 0, 27},   // 44.1 kHz, 128 kbit/s stereo: 64 per channel
      {0, 10, kModeJoint, 1, 30},   // 96 per channel
      {1, 14, kModeStereo, 0, 27},  // 48 kHz never uses table 1
      {0, 4, kModeSingle, 0, 27},   // 64 kbit/s mono
      {1, 3, kModeSingle, 0, 27},   // 56 kbit/s mono is not below 56
      {1, 2, kModeSingle, 2, 8},    // 48 kbit/s mono
      {2, 10, kModeSingle, 1, 30},
  };
  for (const auto& c : cases) {
    int expected = c.table;
    EXPECT_EQ(ChooseAllocTable(c.sf, c.bitRateIndex, c.mode), expected) << c.sf << "/" << c.bitRateIndex;
    AudioFrameHeader h{};
    h.layer = 2;
    h.samplingFrequency = c.sf;
    h.bitRateIndex = c.bitRateIndex;
    h.mode = c.mode;
    h.modeExtension = 1;
    AllocTable table{};
    AudioFrameParams p{};
    p.header = &h;
    p.alloc = &table;
    p.tableInUse = -1;
    SetupFrameParams(&p);
    EXPECT_EQ(p.tableInUse, expected);
    EXPECT_EQ(p.channels, c.mode == kModeSingle ? 1 : 2);
    EXPECT_EQ(p.jsbound, c.mode == kModeJoint ? 8 : p.sblimit);
    EXPECT_EQ(p.sblimit, c.sblimit);
  }
}

TEST(Layer2, JointBounds) {
  EXPECT_EQ(JointBound(2, 0), 4);
  EXPECT_EQ(JointBound(2, 1), 8);
  EXPECT_EQ(JointBound(2, 2), 12);
  EXPECT_EQ(JointBound(2, 3), 16);
  EXPECT_EQ(JointBound(2, 4), 0);
  EXPECT_EQ(JointBound(1, 0), 0);
}

TEST(Layer2, ScaleFactorIndexOfASubbandMaximum) {
  struct Case {
    int32_t max;
    int index;
  };
  const Case cases[] = {{6502, 25}, {6503, 24}, {1023, 33}, {1024, 33}, {1025, 32}, {2097152, 0},
                        {2097153, 0}, {0, 62},  {1, 62},     {2, 61},    {1664512, 0}, {1664511, 1}};
  for (const auto& c : cases) EXPECT_EQ(ScaleFactorIndex(c.max), c.index) << c.max;
  // Exhaustively the largest index whose value still covers the maximum.
  for (int32_t m = 0; m <= 2097152; m += 97) {
    int i = ScaleFactorIndex(m);
    ASSERT_GE(kScaleQ20[i], m);
    if (i < 62) {
      ASSERT_LT(kScaleQ20[i + 1], m) << m;
    }
  }
}

TEST(Layer2, ScaleFactorSelectionPatterns) {
  struct Case {
    int32_t in[3];
    int scfsi;
    int32_t out[3];
  };
  const Case cases[] = {
      {{10, 20, 30}, 0, {10, 20, 30}},  // 123: d1 -10, d2 -10
      {{10, 20, 21}, 3, {10, 20, 20}},  // 122: d1 class 1, d2 -1
      {{10, 20, 20}, 3, {10, 20, 20}},  // 122 with d2 0
      {{10, 20, 18}, 3, {10, 18, 18}},  // 133: d1 class 1, d2 2
      {{10, 11, 20}, 1, {10, 10, 20}},  // 113: d1 -1, d2 class 1
      {{10, 11, 12}, 2, {10, 10, 10}},  // 111
      {{10, 12, 10}, 2, {10, 10, 10}},  // 444: d1 -2, d2 2 -> smaller of 10, 10
      {{11, 12, 10}, 2, {10, 10, 10}},  // 444: smaller of 11 and 10
      {{10, 10, 9}, 2, {9, 9, 9}},      // 333: d1 0, d2 1
      {{12, 10, 10}, 2, {10, 10, 10}},  // 222: d1 2, d2 0
      {{12, 10, 5}, 0, {12, 10, 5}},    // 123: d1 2, d2 5
      {{20, 10, 11}, 3, {20, 10, 10}},  // 122: d1 10, d2 -1
      {{20, 10, 9}, 3, {20, 9, 9}},     // 133: d1 10, d2 1
      {{10, 10, 20}, 2, {10, 10, 10}},  // 111: d1 0, d2 -10
      {{10, 11, 30}, 1, {10, 10, 30}},  // 113: d1 -1, d2 -19
  };
  for (const auto& c : cases) {
    int32_t idx[3] = {c.in[0], c.in[1], c.in[2]};
    EXPECT_EQ(SelectScaleFactors(idx), c.scfsi) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(idx[0], c.out[0]);
    EXPECT_EQ(idx[1], c.out[1]);
    EXPECT_EQ(idx[2], c.out[2]);
  }
}

TEST(Layer2, Quantisation) {
  AllocEntry three{3, 5, 1, 0, 2}, fifteen{15, 4, 3, 4, 8}, top{65535, 16, 3, 16, 32768};
  struct Case {
    int32_t sample;
    int scf;
    AllocEntry e;
    uint32_t code;
  };
  const Case cases[] = {
      {0, 0, three, 1},            // d = 0: -0.25 -> trunc(2 x 0.75) = 1
      {-2097152, 0, three, 0},     // d = -1
      {1048576, 0, three, 2},      // d = 0.5: 0.125 -> 0 | 2
      {0, 0, fifteen, 7},          // the middle level
      {-2097152, 0, fifteen, 0},
      {2097151, 0, fifteen, 14},   // just below the scale factor
      {2097152, 0, fifteen, 14},   // equal to it: kept on the last level
      {6502, 25, three, 2},        // equal at another index
      {0, 10, top, 32767},
      {-1, 62, fifteen, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(QuantiseSample(c.sample, c.scf, c.e), c.code) << c.sample << "/" << c.scf;
}

TEST(Layer2, CrcOfTheStream) {
  // Polynomial 0x8005, register from 0xFFFF, most significant bit first:
  // the check value of "123456789" is 0xAEE7.
  uint16_t crc = 0xFFFF;
  for (char ch : std::string("123456789")) CrcUpdate(&crc, static_cast<uint8_t>(ch), 8);
  EXPECT_EQ(crc, 0xAEE7);
  // Fields of any width give the same register as their bits one by one.
  uint16_t a = 0xFFFF, b = 0xFFFF;
  CrcUpdate(&a, 0x2D5, 10);
  for (int i = 9; i >= 0; --i) CrcUpdate(&b, (0x2D5 >> i) & 1, 1);
  EXPECT_EQ(a, b);
}

TEST(Layer2, LargestFrameOfARun) {
  struct Case {
    int bitRateIndex, sf;
    uint32_t bytes;
  };
  const Case cases[] = {{8, 0, 418}, {8, 1, 384}, {14, 2, 1728}, {14, 0, 1254}, {1, 2, 144}, {4, 1, 192}};
  for (const auto& c : cases) EXPECT_EQ(LargestFrameLength(c.bitRateIndex, c.sf), c.bytes) << c.bitRateIndex << "/" << c.sf;
  // 1.2 frames at 44.1 kHz is less than one frame at 32 kHz: a buffer of
  // that size would be too small.
  EXPECT_LT(384000u * 6912u / 1764000u, LargestFrameLength(14, 2));
}
