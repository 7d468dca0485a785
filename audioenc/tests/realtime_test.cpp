// The real-time frame path: the accumulator writer, the bisection of the
// step size, and the frames it makes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "layer2.h"
#include "layer2_rt.h"
#include "tables.h"

using namespace orv::audioenc;

namespace {

// Bit-by-bit reference of the stream the writer must produce.
struct BitList {
  // Fields go in from the highest bit down, and a zero byte is appended whenever the bit count
  // reaches a byte boundary, so an unfinished last byte is already padded with zeros.
  std::vector<uint8_t> bytes;
  size_t bits = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (bits % 8));
      ++bits;
    }
  }
};

TEST(RealTimeWriter, MatchesABitByBitWriterOnRandomFields) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<uint8_t> out(600, 0xEE);
    AccumulatorWriter w;
    w.Reset(out.data(), 512);
    BitList ref;
    // The loop ends at 3031 bits at most, 379 bytes, well below the capacity of 512, so overflow
    // must stay false.
    while (ref.bits < 3000) {
      int n = static_cast<int>(rng() % 33);
      uint32_t v = rng();
      w.Put(v, n);
      // The writer gets v with its excess high bits and has to ignore them. Width 32 is kept apart
      // because shifting a 32-bit value by 32 is undefined.
      ref.Put(n == 32 ? v : (v & ((1u << n) - 1u)), n);
    }
    w.Flush();
    ASSERT_FALSE(w.overflow);
    ASSERT_EQ(w.written, ref.bytes.size());
    EXPECT_TRUE(std::equal(ref.bytes.begin(), ref.bytes.end(), out.begin())) << trial;
    EXPECT_EQ(out[w.written], 0xEE);
  }
}

TEST(RealTimeWriter, A417ByteFrameFlushesOneLastByte) {
  std::vector<uint8_t> out(420, 0xEE);
  AccumulatorWriter w;
  w.Reset(out.data(), 417);
  // 139 fields of 24 bits are 3336 bits, or 417 bytes. 416 of them go out as whole 32-bit words,
  // which leaves 8 bits for Flush.
  for (int i = 0; i < 3336 / 24; ++i) w.Put(0xABCDEF, 24);
  EXPECT_EQ(w.bits, 8);
  EXPECT_EQ(w.written, 416u);
  w.Flush();
  EXPECT_EQ(w.written, 417u);
  EXPECT_FALSE(w.overflow);
  EXPECT_EQ(out[416], 0xEF);
  EXPECT_EQ(out[417], 0xEE);
}

TEST(RealTimeWriter, NothingIsWrittenPastTheCapacity) {
  std::vector<uint8_t> out(40, 0xEE);
  AccumulatorWriter w;
  w.Reset(out.data(), 13);
  // 40 bytes are offered to a capacity of 13, which is no multiple of four, so the limit has to
  // hold inside a word too.
  for (int i = 0; i < 10; ++i) w.Put(0, 32);
  w.Flush();
  EXPECT_TRUE(w.overflow);
  EXPECT_EQ(w.written, 13u);
  for (size_t i = 13; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
}

// The arrays are indexed by channel, then subband. They start at zero in each test, since the
// framework builds a new fixture object for each one.
class Bisection : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ReadAllocTable(0, &table), 27); }
  AllocTable table{};
  int32_t largest[2][32] = {};
  int32_t scfsi[2][32] = {};
  int32_t previous[2][32] = {};
};

TEST_F(Bisection, SilenceAllocatesNothingAndStopsAtOnce) {
  for (int sb = 0; sb < 27; ++sb) largest[0][sb] = largest[1][sb] = kScaleQ20[62];
  for (int sb = 0; sb < 27; ++sb) previous[0][sb] = previous[1][sb] = 4;  // a previous frame's indices
  EXPECT_EQ(BisectAllocation(largest, scfsi, table, 2, 27, 3000, previous), 0);
  for (int sb = 0; sb < 32; ++sb) {
    EXPECT_EQ(previous[0][sb], 0);
    EXPECT_EQ(previous[1][sb], 0);
  }
}

// With a budget that fits only the first step (M / 127), the levels of that
// step stand: a level of 1 or 2 is raised to 3, the first class.
TEST_F(Bisection, LevelsOfOneOrTwoBecomeTheFirstClass) {
  struct Case {
    int32_t small;  // largest scale value of subband 1
    int32_t index;  // its allocation
  };
  const Case cases[] = {{8000, 0} /* level 0 */, {18000, 1} /* level 1 */, {30000, 1} /* level 2 */,
                        {40000, 1} /* level 3 */};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.small);
    int32_t lg[2][32] = {}, prev[2][32] = {}, sel[2][32] = {};
    lg[0][0] = 1270000;  // M: step 10000, level 97 in subband 0 (weight 1.3)
    lg[0][1] = c.small;
    sel[0][0] = sel[0][1] = 2;
    // A coded subband costs 12 sample groups, 2 bits of scale factor selection and, with selection
    // 2, a single 6-bit scale factor. The budget passed below is exactly this sum.
    int32_t need = 12 * table[0][5].group * table[0][5].bits + 2 + 6;
    if (c.index) need += 12 * table[1][c.index].group * table[1][c.index].bits + 2 + 6;
    EXPECT_EQ(BisectAllocation(lg, sel, table, 1, 27, need, prev), need);
    EXPECT_EQ(prev[0][0], 5);  // 63 <= 97 < 127
    EXPECT_EQ(prev[0][1], c.index);
  }
}

TEST_F(Bisection, TheResultFitsAndSpendsMostOfTheBudget) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 27; ++sb) {
        largest[ch][sb] = kScaleQ20[rng() % 63];
        scfsi[ch][sb] = static_cast<int32_t>(rng() % 4);
      }
    const int32_t budget = 2000 + static_cast<int32_t>(rng() % 2000);
    // previous is not cleared between trials, so each call after the first starts with the indices
    // the one before left there.
    int32_t used = BisectAllocation(largest, scfsi, table, 2, 27, budget, previous);
    EXPECT_LE(used, budget);
    EXPECT_GT(used, budget / 2);
  }
}

}  // namespace
