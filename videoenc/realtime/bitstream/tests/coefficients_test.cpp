// Table-driven coefficient coding of non-intra blocks: the first
// coefficient's own form, runs across groups, escapes, skipped blocks, the
// predictors, the code tables, and an append that fills the accumulator
// exactly.
#include "realtime/bitstream/coefficients.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "realtime/bitstream/tests/bits.h"

namespace {

using namespace rtvenc;
using rtvenctest::BitString;

// Hand-built macroblocks go through CodeInterBlocks, and the bits written are compared as text
// with codes spelled out by hand. OneBlock fills a single block, Code runs a macroblock through a
// new writer, and Escape spells the 24-bit form. A zeroed Macroblock has group counts of 0, so it
// codes nothing until a test sets one. The accumulator test prepares its own writer, and the last
// test reads the code tables directly.
struct Macroblock {
  int16_t levels[6][64] = {};
  int32_t groups[6] = {};
};

// One block b with the given (position, level) pairs and group count.
Macroblock OneBlock(int b, std::initializer_list<std::pair<int, int>> levels, int groups) {
  Macroblock m;
  // Positions are not checked against the group count: a level at position n is reached only with
  // at least n / 8 + 1 groups, so position 17 needs 3.
  for (auto [n, v] : levels) m.levels[b][n] = int16_t(v);
  m.groups[b] = groups;
  return m;
}

std::string Code(const Macroblock& m, int32_t* predictors = nullptr) {
  std::vector<uint8_t> out(1024);
  venc::BitWriter w;
  venc::SetBitWriterOutput(w, out.data(), out.size());
  // Non-intra coding overwrites the predictors without reading them, so these values cannot affect
  // the bits.
  int32_t dc[3] = {5, 6, 7};
  CodeInterBlocks(w, m.levels, m.groups, predictors ? predictors : dc);
  // Bits still in the accumulator are included, so short outputs show without a flush.
  return BitString(w, out.data());
}

// escape, run (6 bits), level (12 bits)
std::string Escape(int run, int level) {
  std::string s = "000001";
  for (int b = 5; b >= 0; --b) s += char('0' + (run >> b & 1));
  // Shifting a negative level keeps its sign, so the low 12 bits are its two's complement: -2
  // gives 111111111110.
  for (int b = 11; b >= 0; --b) s += char('0' + (level >> b & 1));
  return s;
}

TEST(RealtimeCodeInterBlocks, WritesTheBlockSyntax) {
  struct Case {
    std::string name;
    Macroblock mb;
    std::string bits;
  };
  // Adjacent literals join, the final "10" being the end of block. For levels at 0 and 17, group 0
  // leaves a run of 7, the all-zero group 1 raises it to 15, and the zero at position 16 makes it
  // 16.
  const Case cases[] = {
      {"a first level of +1 alone is 1s then end of block", OneBlock(0, {{0, 1}}, 1), "10" "10"},
      {"a first level of -1 alone", OneBlock(2, {{0, -1}}, 1), "11" "10"},
      {"after a first +1 the run counts from position 1", OneBlock(0, {{0, 1}, {2, 1}}, 1), "10" "0110" "10"},
      {"a first level of 2 takes the table", OneBlock(0, {{0, 2}}, 1), "01000" "10"},
      {"a later +1 at run 0 is 11s", OneBlock(0, {{0, 2}, {1, 1}}, 1), "01000" "110" "10"},
      {"run 1, level -1", OneBlock(5, {{1, -1}}, 1), "0111" "10"},
      {"runs cross all-zero groups", OneBlock(1, {{0, 3}, {17, 1}}, 3), "001010" "00000010000" "10"},
      {"a run of 32 escapes", OneBlock(0, {{32, 1}}, 5), Escape(32, 1) + "10"},
      {"a run of 31 has its own code", OneBlock(0, {{31, 1}}, 4), "00000000000110110" "10"},
      {"run 31 with level 2 escapes", OneBlock(0, {{31, -2}}, 4), Escape(31, -2) + "10"},
      {"a level of 65 escapes", OneBlock(0, {{3, 65}}, 1), Escape(3, 65) + "10"},
      {"a level of -2047 escapes", OneBlock(4, {{0, -2047}}, 1), Escape(0, -2047) + "10"},
      {"zero groups after the last level are not coded", OneBlock(3, {{0, 2}}, 6), "01000" "10"},
      {"a block with count 0 writes nothing", OneBlock(0, {{0, 1}}, 0), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.mb), c.bits) << c.name;
}

TEST(RealtimeCodeInterBlocks, BlocksFollowInPatternOrderAndThePredictorsReturnTo128) {
  Macroblock m;
  m.levels[0][0] = 1, m.groups[0] = 1;
  // Blocks 1 to 4 keep count 0 and write not even an end of block, so the two coded blocks are
  // adjacent.
  m.levels[5][0] = -1, m.groups[5] = 1;
  int32_t dc[3] = {17, 300, -4};
  EXPECT_EQ(Code(m, dc), "1010" "1110");
  EXPECT_EQ(dc[0], 128);
  EXPECT_EQ(dc[1], 128);
  EXPECT_EQ(dc[2], 128);
  int32_t again[3] = {1, 2, 3};
  // The predictors are reset after the block loop, so this happens even when no block is coded.
  EXPECT_EQ(Code(Macroblock{}, again), "");
  EXPECT_EQ(again[0] + again[1] + again[2], 3 * 128);
}

TEST(RealtimeCodeInterBlocks, AnAppendEndingAt64BitsStoresTheWord) {
  std::vector<uint8_t> out(16, 0xEE);
  venc::BitWriter w;
  venc::SetBitWriterOutput(w, out.data(), out.size());
  // The first "10" brings the fill to 62 and the end of block to exactly 64, so the word is stored
  // with nothing carried over. Its last byte is 1111 followed by 1010, or 0xFA.
  w.fill = 60;
  w.accumulator = 0xFFFFFFFFFFFFFFF0ull;
  int32_t dc[3] = {};
  const Macroblock m = OneBlock(0, {{0, 1}}, 1);  // 1010: four bits
  CodeInterBlocks(w, m.levels, m.groups, dc);
  EXPECT_EQ(w.fill, 0u);
  EXPECT_EQ(w.accumulator, 0u);
  EXPECT_EQ(w.byteCount, 8u);
  const uint8_t expected[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA};
  EXPECT_EQ(std::memcmp(out.data(), expected, 8), 0);
  EXPECT_EQ(out[8], 0xEE);
}

TEST(RealtimeCoefficientCodeTables, HoldTheSignedCodesAndTheEscapes) {
  struct Entry {
    const CoefficientCodeTable& table;
    int sign, run, level;
    uint32_t code, length;
  };
  // Codes are right-aligned. Pairs without a code hold a ready-made escape: level -64 at run 2 has
  // 0xFC0 in its low 12 bits.
  const Entry entries[] = {
      {InterCoefficientCodeTable(), 0, 0, 1, 0b110, 3},       // 11s, not the first-coefficient form
      {InterCoefficientCodeTable(), 1, 1, 1, 0b0111, 4},
      {InterCoefficientCodeTable(), 0, 0, 2, 0b01000, 5},
      {IntraCoefficientCodeTable(), 0, 0, 1, 0b100, 3},       // table one: 10s
      {IntraCoefficientCodeTable(), 1, 0, 2, 0b1101, 4},      // table one: 110s
      {IntraCoefficientCodeTable(), 0, 31, 2, (1u << 18) | (31u << 12) | 2u, 24},
      {InterCoefficientCodeTable(), 1, 2, 64, (1u << 18) | (2u << 12) | uint32_t(-64 & 0xFFF), 24},
  };
  for (const Entry& e : entries) {
    const CoefficientCode& c = e.table.entry[e.sign][e.run][e.level - 1];
    EXPECT_EQ(c.code, e.code) << "run " << e.run << " level " << e.level;
    EXPECT_EQ(c.length, e.length) << "run " << e.run << " level " << e.level;
  }
}

}  // namespace
