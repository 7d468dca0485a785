// Real-time quantisers on blocks whose levels, codes and counts are known,
// through both tables: group counts, empty blocks, the dead zone, the
// positions each kernel codes, clamps and the rounding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "realtime/bitstream/tests/bits.h"
#include "realtime/kernels/quantise.h"
#include "realtime/kernels/tests/tables.h"

namespace {

using namespace rtvenc;
using rtvenctest::BitString;

// A row in which level = c (c >= 0) and c + 1 (c < 0) without the rounding
// term, with the given rounding term and QW = 16 (dequantised = level).
QuantiserTableRow PlainRow(int16_t rounding = 0) {
  QuantiserTableRow r;
  for (int i = 0; i < 64; ++i) r.reciprocal[i] = 4096, r.rounding[i] = rounding, r.product[i] = 16;
  return r;
}

struct Blocks {
  int16_t c[384] = {};
  void Set(int block, int position, int value) { c[block * 64 + position] = int16_t(value); }
};

class Quantise : public ::testing::TestWithParam<rtvenctest::TableChoice> {
 protected:
  void SetUp() override {
    InitQuantiserKernels(&k, GetParam().features);
    Restart();
    state.writer = &writer;
    std::memset(recon, 0x11, sizeof recon);
    std::memset(levels, 0x11, sizeof levels);
  }
  std::string Bits() const { return BitString(writer, out.data()); }
  void Restart() {
    venc::ResetBitWriter(writer);
    venc::SetBitWriterOutput(writer, out.data(), out.size());
  }

  QuantiserKernels k;
  std::vector<uint8_t> out = std::vector<uint8_t>(4096);
  venc::BitWriter writer;
  MacroblockCoding state;
  int16_t recon[384];
  int16_t levels[384];
};

TEST_P(Quantise, IntraGroupCountsCountNonEmptyGroups) {
  struct Case {
    std::string name;
    std::vector<int> positions;  // non-zero coefficients of block 2
    uint32_t count, countAlt;
  };
  const Case cases[] = {{"the DC only", {}, 1, 1},
                        {"the first group only", {1, 7}, 1, 1},
                        {"group 5 only", {44}, 2, 1},
                        {"groups 1 to 5", {9, 17, 25, 33, 41}, 6, 5},
                        {"group 1 twice", {8, 15}, 2, 2},
                        {"beyond the coded groups", {48, 63}, 1, 1}};
  const QuantiserTableRow row = PlainRow();
  for (const Case& c : cases) {
    Blocks b;
    for (int blk = 0; blk < 6; ++blk) b.Set(blk, 0, 1024);
    for (int p : c.positions) b.Set(2, p, 5);
    for (bool alt : {false, true}) {
      state.groupCount = 0;
      (alt ? k.quantiseCodeIntraMbAlt : k.quantiseCodeIntraMb)(b.c, recon, &row, state);
      EXPECT_EQ(state.groupCount, alt ? c.countAlt : c.count) << c.name << (alt ? " (Alt)" : "");
    }
  }
  // Raised, never lowered.
  state.groupCount = 6;
  Blocks flat;
  k.quantiseCodeIntraMb(flat.c, recon, &row, state);
  EXPECT_EQ(state.groupCount, 6u);
}

TEST_P(Quantise, AnIntraBlockWithoutLevelsCodesItsDcAndTheEndOfBlock) {
  Blocks b;
  for (int blk = 0; blk < 6; ++blk) b.Set(blk, 0, 1024);  // DCq 128, the predictors' value
  const QuantiserTableRow row = PlainRow();
  k.quantiseCodeIntraMbNoRecon(b.c, &row, state);
  // Luma: size 0 is 100; chroma: size 0 is 00; each block then 0110.
  EXPECT_EQ(Bits(), "1000110" "1000110" "1000110" "1000110" "000110" "000110");
  // A differential: DCq 130 against 128 is size 2, bits 10.
  b.Set(0, 0, 1040);
  state.dcPredictor[0] = 128;
  Restart();
  k.quantiseCodeIntraMbNoRecon(b.c, &row, state);
  EXPECT_EQ(Bits().substr(0, 9), "01" "10" "0110" "0");
  EXPECT_EQ(state.dcPredictor[0], 128);  // back at 128 after blocks 1 to 3
}

TEST_P(Quantise, TheIntraDcIsRoundedAndClamped) {
  struct Case {
    int c0;
    int dcq;
  };
  // Negative coefficients round down: (c0 - 4) >> 3.
  const Case cases[] = {{1023, 128}, {1019, 127}, {1020, 128}, {3, 0},       {4, 1},
                        {-3, -1},    {-4, -1},    {-12, -2},   {32767, 255}, {-32768, -256}, {2047, 255}};
  const QuantiserTableRow row = PlainRow();
  for (const Case& c : cases) {
    Blocks b;
    b.Set(5, 0, c.c0);
    k.quantiseCodeIntraMb(b.c, recon, &row, state);
    EXPECT_EQ(state.dcPredictor[2], c.dcq) << "c0 " << c.c0;
    EXPECT_EQ(recon[5 * 64], c.dcq * 8) << "c0 " << c.c0;
  }
}

TEST_P(Quantise, EachKernelCodesItsLeadingPositionsOnly) {
  struct Case {
    std::string name;
    int limit;  // first position not coded
  };
  const QuantiserTableRow row = PlainRow();
  // Intra: a level at the limit changes neither the stream nor the
  // dequantised block; one just before it does.
  const std::pair<QuantiseIntraFn, int> recon_kernels[] = {{k.quantiseCodeIntraMb, 48}, {k.quantiseCodeIntraMbAlt, 40}};
  for (auto [fn, limit] : recon_kernels) {
    for (int p : {limit - 1, limit, 63}) {
      Blocks b;
      b.Set(3, p, 9);
      std::memset(recon, 0, sizeof recon);
      Restart();
      fn(b.c, recon, &row, state);
      const bool coded = p < limit;
      EXPECT_EQ(recon[3 * 64 + p], coded ? 9 : 0) << "limit " << limit << " position " << p;
      EXPECT_EQ(Bits().size() > 6 * 7, coded) << "limit " << limit << " position " << p;
    }
  }
  const std::pair<QuantiseIntraNoReconFn, int> code_kernels[] = {{k.quantiseCodeIntraMbNoRecon, 48},
                                                                 {k.quantiseCodeIntraMbNoReconAlt, 32}};
  for (auto [fn, limit] : code_kernels)
    for (int p : {limit - 1, limit}) {
      Blocks b;
      b.Set(0, p, 9);
      Restart();
      fn(b.c, &row, state);
      EXPECT_EQ(Bits().size() > 6 * 7, p < limit) << "limit " << limit << " position " << p;
    }
  const std::pair<QuantiseInterFn, int> inter_kernels[] = {{k.quantiseInterMb, 48}, {k.quantiseInterMbAlt, 24}};
  for (auto [fn, limit] : inter_kernels)
    for (int p : {limit - 1, limit}) {
      Blocks b;
      b.Set(4, p, 9);
      state.codedBlockPattern = 0;
      std::memset(levels, 0x11, sizeof levels);
      fn(b.c, levels, &row, state);
      const bool coded = p < limit;
      EXPECT_EQ(state.codedBlockPattern, coded ? 2 : 0) << "limit " << limit << " position " << p;
      EXPECT_EQ(state.interGroupCount[4], coded ? p / 8 + 1 : 0) << "limit " << limit;
      EXPECT_EQ(levels[4 * 64 + limit], 0x1111) << "a position past the limit is never written";
    }
}

TEST_P(Quantise, TheInterDeadZoneDropsUnitLevels) {
  Blocks b;
  const int units[] = {1, -2, 0, 1, -2, 1};  // c = -2 gives level -1
  for (int i = 0; i < 6; ++i) b.Set(1, 3 + 7 * i, units[i]);
  const QuantiserTableRow row = PlainRow();
  k.quantiseInterMb(b.c, levels, &row, state);
  EXPECT_EQ(state.codedBlockPattern & (1 << 4), 0);
  EXPECT_EQ(state.interGroupCount[1], 0);
  MacroblockCoding alt;
  k.quantiseInterMbAlt(b.c, levels, &row, alt);
  EXPECT_EQ(alt.codedBlockPattern, 1 << 4);
  EXPECT_EQ(alt.interGroupCount[1], 2);  // position 10 (position 24 is past its groups)
  EXPECT_EQ(levels[64 + 3], 1);
  EXPECT_EQ(levels[64 + 10], -1);
}

TEST_P(Quantise, LevelsClampAndRoundAsTheLanesDo) {
  struct Case {
    std::string name;
    int16_t c, reciprocal, rounding;
    int level;
  };
  const Case cases[] = {
      {"exact product of 65536, positive", 8, 512, 0, 1},
      {"exact product of 65536, negative", -8, 512, 0, 0},
      {"truncation toward zero", -9, 512, 0, -1},
      {"beyond the range", 2047, 32767, 0, 2047},
      {"beyond the range, negative", -2048, 32767, 0, -2047},
      // q = 2, w = 16: R = 2048, T = 48: 16 x 40 + 24 = 664, x 2048 / 65536
      {"rounding term", 40, 2048, 48, 20},
      {"rounding term, negative", -40, 2048, 48, -20},
      {"no rounding term for zero", 0, 2048, 48, 0},
  };
  for (const Case& c : cases) {
    QuantiserTableRow row = PlainRow(c.rounding);
    for (int i = 0; i < 64; ++i) row.reciprocal[i] = c.reciprocal;
    Blocks b;
    b.Set(0, 9, c.c);
    // Without the rounding term: the inter kernel's levels.
    if (c.rounding == 0) {
      k.quantiseInterMbAlt(b.c, levels, &row, state);
      EXPECT_EQ(levels[9], c.level) << c.name;
    }
    // With it: the intra kernel's dequantised word (QW = 16 gives the level).
    k.quantiseCodeIntraMb(b.c, recon, &row, state);
    EXPECT_EQ(recon[9], c.level) << c.name;
  }
}

TEST_P(Quantise, DequantisationKeepsTheLow16BitsOfTheProduct) {
  struct Case {
    int level, product, word;
  };
  // Products beyond 16 bits wrap as the lanes do (intra levels of 8-bit
  // pictures never get there).
  const Case cases[] = {{20, 32, 40}, {-3, 100, -19}, {1000, 32, 2000}, {-1024, 32, -2048}, {2047, 32, -2},
                        {5, 16384, 1024}};
  for (const Case& c : cases) {
    QuantiserTableRow row = PlainRow();
    for (int i = 0; i < 64; ++i) row.product[i] = int16_t(c.product);
    Blocks b;
    b.Set(5, 12, c.level < 0 ? c.level - 1 : c.level);
    k.quantiseCodeIntraMb(b.c, recon, &row, state);
    EXPECT_EQ(recon[5 * 64 + 12], c.word) << "level " << c.level << " x " << c.product;
  }
}

INSTANTIATE_TEST_SUITE_P(Realtime, Quantise, ::testing::ValuesIn(rtvenctest::TableChoices()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
