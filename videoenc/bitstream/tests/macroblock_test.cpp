// The macroblock layer: header codes, motion vectors, coefficient writers,
// the coders' type decisions, and the mended quantiser memory and
// reconstruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitstream/headers.h"
#include "bitstream/macroblock.h"
#include "bitstream/quantise.h"
#include "bit_reader.h"

using namespace venc;
using venc::testing::BinaryOf;
using venc::testing::CapturingWriter;

namespace {

// Adds 33 to the address increment and is followed by further codes, so larger increments repeat
// it before their final code.
const std::string kEscapeMba = "00000001000";

// A coder set-up whose quantiser maps coefficients to levels exactly:
// flat matrices of 16 and quantiser_scale_code 4 (a step of 4; intra DC 8).
struct Coder {
  // The context and the state point at members of this object, so a Coder is built in place: a
  // copy would still write to the original's buffers.
  CapturingWriter cw;
  QuantiserTables quant{};
  MacroblockContext ctx;
  MacroblockState mb;
  MacroblockBlocks coeff{}, rec{};
  std::vector<std::string> messages;

  explicit Coder(int pictureType) {
    uint16_t flat[64];
    // With a weight of 16 and a scale of 4, a level stands for 2 * 16 * 4 / 32 = 4 units, so
    // coefficient 12 becomes level 3.
    for (auto& v : flat) v = 16;
    BuildQuantTable(quant.intraReciprocal, flat, 0);
    BuildQuantTable(quant.nonIntraReciprocal, flat, 0);
    std::memcpy(quant.intraMatrix, flat, sizeof flat);
    std::memcpy(quant.nonIntraMatrix, flat, sizeof flat);
    ctx.writer = &cw.w;
    ctx.tables = &BuiltinVlcTables();
    ctx.quant = &quant;
    ctx.intraVlcFormat = true;
    mb.pictureCodingType = pictureType;
    mb.coefficients = &coeff;
    mb.reconstruction = &rec;
    StartSlice(0, 10);
  }
  // The previous index is set one before the row's first macroblock, which makes the first address
  // increment 1. For row 0 that is -1.
  void StartSlice(int row, int columns) {
    ResetMotionPredictors(mb);
    mb.dcPredictor[0] = mb.dcPredictor[1] = mb.dcPredictor[2] = 128;
    mb.rememberedCode = 4;
    mb.previousCodedIndex = row * columns - 1;
    mb.macroblockIndex = row * columns;
    mb.firstInSlice = true;
  }
  // Levels to coefficients of the set-up.
  void SetLevels(int block, std::vector<std::pair<int, int>> levels, bool intra) {
    // Intra DC has a fixed step of 8 here, so intra level 100 at position 0 becomes 800, while
    // level 3 elsewhere becomes 12. Entries from earlier calls stay in place.
    for (auto [k, l] : levels) coeff.block[block][k] = static_cast<int16_t>(intra && k == 0 ? 8 * l : 4 * l);
  }
  // Predictors, remembered quantiser and indices stay in mb from call to call, so consecutive
  // calls act as consecutive macroblocks of one slice. The result is the number of bits written.
  int32_t Code(int type, int code = 4, bool last = false) {
    mb.typeIndex = type;
    mb.quantiserCode = code;
    mb.lastInSlice = last;
    return EncodeMacroblockLayer(ctx, mb);
  }
};

// Writes the header alone into a fresh writer. The caller's state is passed by reference, so
// updated motion predictors can be checked afterwards.
std::string HeaderBits(MacroblockState& mb, int increment, int cbp = 63) {
  CapturingWriter cw;
  MacroblockContext ctx;
  ctx.writer = &cw.w;
  ctx.tables = &BuiltinVlcTables();
  mb.headerIncrement = increment;
  mb.codedBlockPattern = cbp;
  WriteMacroblockHeader(ctx, mb);
  return cw.Text();
}

}  // namespace

// 33 has a code of its own, so 66 is one escape and that code, not two escapes. 34 and 67 need a
// closing code for the remaining 1.
TEST(MacroblockHeader, AddressIncrements) {
  const std::string c33 = "00000011000";
  const std::pair<int, std::string> cases[] = {
      {1, "1"}, {33, c33}, {34, kEscapeMba + "1"}, {66, kEscapeMba + c33}, {67, kEscapeMba + kEscapeMba + "1"}};
  for (auto& [n, bits] : cases) {
    MacroblockState mb;
    mb.pictureCodingType = 1;
    mb.typeIndex = 0;
    EXPECT_EQ(HeaderBits(mb, n), bits + "1") << n;  // then macroblock_type 1
  }
}

// Each call makes a different field unwritable: increment 0 has no code, pattern 0 has none for a
// coded macroblock, and type 7 does not exist for P pictures. The pattern is still 0 in the third
// call, yet the type message appears, so the type is written before the pattern.
TEST(MacroblockHeader, UnwritableCodesStopTheHeaderWithAMessage) {
  static std::vector<std::string> messages;
  messages.clear();
  SetEncoderMessageObserver([](const char* t) { messages.push_back(t); });
  MacroblockState mb;
  mb.pictureCodingType = 2;
  mb.typeIndex = 1;
  CapturingWriter cw;
  MacroblockContext ctx;
  ctx.writer = &cw.w;
  ctx.tables = &BuiltinVlcTables();
  mb.headerIncrement = 0;
  EXPECT_EQ(WriteMacroblockHeader(ctx, mb), 8);
  mb.headerIncrement = 1;
  mb.codedBlockPattern = 0;
  EXPECT_EQ(WriteMacroblockHeader(ctx, mb), 8);
  mb.typeIndex = 7;
  EXPECT_EQ(WriteMacroblockHeader(ctx, mb), 8);
  // Removed before the assertions, which may leave the test early, so the observer does not stay
  // installed.
  SetEncoderMessageObserver(nullptr);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Attempting to write an empty Huffman code (35).\n");
  EXPECT_EQ(messages[1], "CBP write error: PType: 2  MType: 1 CBP: 0.\n");
  EXPECT_EQ(messages[2], "Attempting to write an empty Huffman code.\n");
}

// Vectors and predictors are held in frame units, but a field vector's vertical part is sent
// halved: 6 goes out as 3 and -2 as -1. The predictors must keep the unhalved 6 and -2, or the
// next difference would be taken from the wrong base.
TEST(MacroblockHeader, FieldVectorsOfAnInterlacedSequence) {
  MacroblockState mb;
  mb.pictureCodingType = 2;
  mb.typeIndex = 0;  // MC, coded
  mb.progressive = false;
  mb.frameMotionType = 1;
  mb.dctType = 1;
  mb.forwardFCode = 1;
  mb.vector[0][0][0] = 4;
  mb.vector[0][0][1] = 6;
  mb.vector[1][0][0] = 2;
  mb.vector[1][0][1] = -2;
  mb.fieldSelect[0][0] = 0;
  mb.fieldSelect[1][0] = 1;
  std::string bits = HeaderBits(mb, 1, 32);
  // increment, type, frame_motion_type 01, dct_type 1, select 0, x 4, y 3
  // (half of 6), select 1, x 2, y -1, coded_block_pattern 32.
  EXPECT_EQ(bits, std::string("1") + "1" + "01" + "1" + "0" + "0000110" + "00010" + "1" + "0010" + "011" + "1010");
  EXPECT_EQ(mb.pmv[0][0][1], 6);
  EXPECT_EQ(mb.pmv[1][0][0], 2);
  EXPECT_EQ(mb.pmv[1][0][1], -2);
}

// With f_code 1 differences lie in -16 to 15, so 17 wraps by 32 to -15 while -16 stays. With
// f_code 2 a residual bit is added: for -4, 4 - 1 = 3 gives motion_code 3 / 2 + 1 = 2 and residual
// 1. A zero difference has no residual, whatever the f_code.
TEST(MotionVector, CodesAndResiduals) {
  struct Case {
    int delta, f;
    std::string bits;
  };
  const Case cases[] = {
      {17, 1, "00000011011"},  // wraps to -15
      {3, 2, "0010" "0"},      // motion_code 2, residual 0
      {-3, 2, "0011" "0"},     // -2, 0
      {-4, 2, "0011" "1"},     // -2, 1
      {0, 3, "1"},
      {-16, 1, "00000011001"},
      {1, 1, "010"},
  };
  for (const Case& c : cases) {
    CapturingWriter cw;
    WriteMotionVector(cw.w, BuiltinVlcTables(), c.delta, c.f);
    EXPECT_EQ(cw.Text(), c.bits) << c.delta << " f " << c.f;
  }
}

// A size code is followed by the difference, and negative differences are offset by 2^size - 1: 97
// - 100 = -3 has size 2 and is sent as -3 + 3 = 00. The end-of-block code 0110 belongs to table
// one. All four luminance blocks share one level, so the predictor ends at it.
TEST(CoefficientWriters, DcDifferences) {
  struct Case {
    int predictor, level;
    std::string bits;
  };
  const Case cases[] = {{255, 0, "1111110" "00000000"}, {128, 129, "00" "1"}, {128, 128, "100"}, {100, 97, "01" "00"}};
  for (const Case& c : cases) {
    CapturingWriter cw;
    MacroblockContext ctx;
    ctx.writer = &cw.w;
    ctx.intraVlcFormat = true;
    MacroblockState mb;
    mb.dcPredictor[0] = c.predictor;
    MacroblockBlocks levels{};
    for (int b = 0; b < 4; ++b) levels.block[b][0] = static_cast<int16_t>(c.level);
    WriteMacroblockBlocksI(ctx, mb, levels);
    EXPECT_EQ(cw.Text().substr(0, c.bits.size() + 4), c.bits + "0110") << c.level;
    EXPECT_EQ(mb.dcPredictor[0], c.level);
  }
}

// An escape is 000001, 6 bits of run and 12 bits of two's complement level, so -41 is sent as
// 0xFD7. The rows sit at the edges of the code tables: 40 is the last level with a code at run 0.
// 168 and -88 share their low seven bits with 40, so an index cut to those bits would pick the
// wrong code.
TEST(CoefficientWriters, RunLevelPairsAndEscapes) {
  auto escape = [](int run, int level) { return "000001" + BinaryOf(run, 6) + BinaryOf(static_cast<uint32_t>(level) & 0xFFF, 12); };
  struct Case {
    const char* name;
    int run, level;
    bool intraTable;
    std::string bits;  // the pair's bits
  };
  const Case cases[] = {
      {"level 41 at run 0", 0, 41, false, escape(0, 41)},
      {"level -41 at run 0", 0, -41, true, escape(0, -41)},
      {"level 6 at run 2", 2, 6, false, escape(2, 6)},
      {"level 5 at run 31 via its table entry", 31, 5, false, escape(31, 5)},
      {"level 40 at run 0, table zero", 0, 40, false, "000000000010000" "0"},
      {"level 40 at run 0, table one", 0, 40, true, "000000000010000" "0"},
      {"level -2047", 0, -2047, false, escape(0, -2047)},
      {"level -64 at run 0, past the signed table", 0, -64, false, escape(0, -64)},
      {"level 168 at run 0, whose low bits name level 40", 0, 168, true, escape(0, 168)},
      {"level -88 at run 0, whose low bits name level 40", 0, -88, false, escape(0, -88)},
      {"level 1 at run 40, past the runs with codes", 40, 1, false, escape(40, 1)},
      {"run 1 level 1, table one", 1, 1, true, "010" "0"},
      {"run 0 level -2, table one", 0, -2, true, "110" "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingWriter cw;
    MacroblockContext ctx;
    ctx.writer = &cw.w;
    ctx.intraVlcFormat = c.intraTable;
    MacroblockState mb;
    MacroblockBlocks levels{};
    if (c.intraTable) {
      // Intra block: DC 128 (size 0 code 100), then the pair.
      levels.block[0][0] = 128;
      levels.block[0][1 + c.run] = static_cast<int16_t>(c.level);
      WriteMacroblockBlocksI(ctx, mb, levels);
      EXPECT_EQ(cw.Text().substr(0, 3 + c.bits.size() + 4), "100" + c.bits + "0110");
    } else {
      // Non-intra block: a first level 2 (0100 0) at position 0, then the pair.
      mb.pictureCodingType = 2;
      mb.typeIndex = 1;
      mb.codedBlockPattern = 32;
      // A leading level of 1 would take the short first-coefficient form. Starting with 2 keeps
      // the pair under test in its ordinary form, and the levels are in scan order, so the run is
      // the gap between positions.
      levels.block[0][0] = 2;
      levels.block[0][1 + c.run] = static_cast<int16_t>(c.level);
      WriteMacroblockBlocksP(ctx, mb, levels);
      EXPECT_EQ(cw.Text(), "01000" + c.bits + "10");
    }
  }
}

// At the start of a non-intra block, level 1 takes a single 1 and a sign bit. That is possible
// because end of block, 10, cannot come first in a coded block.
TEST(CoefficientWriters, NonIntraFirstCoefficientForm) {
  const std::pair<int, std::string> cases[] = {{-1, "11" "10"}, {1, "10" "10"}};
  for (auto& [level, bits] : cases) {
    CapturingWriter cw;
    MacroblockContext ctx;
    ctx.writer = &cw.w;
    MacroblockState mb;
    mb.pictureCodingType = 2;
    mb.typeIndex = 1;
    mb.codedBlockPattern = 32;
    MacroblockBlocks levels{};
    levels.block[0][0] = static_cast<int16_t>(level);
    WriteMacroblockBlocksP(ctx, mb, levels);
    EXPECT_EQ(cw.Text(), bits);
    EXPECT_EQ(mb.dcPredictor[0], 128);
  }
}

// Pattern bits run from 32 for block 0 down to 1 for block 5. Block 0 holds just +1 and -1 and is
// dropped, while the 2 in block 1 keeps it: pattern 16. The dropped levels are cleared as well.
TEST(MacroblockCoders, BlocksOfOnlySmallLevelsAreDroppedInBPicturesOnly) {
  Coder b(3);
  b.mb.firstInSlice = false;
  b.mb.rememberedType = 5;
  b.SetLevels(0, {{3, 1}, {9, -1}}, false);
  b.SetLevels(1, {{2, 2}}, false);
  b.Code(5);
  EXPECT_EQ(b.mb.codedBlockPattern, 16);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(b.mb.levels.block[0][k], 0);

  Coder p(2);
  p.SetLevels(0, {{0, 1}}, false);
  p.Code(0);
  EXPECT_EQ(p.mb.codedBlockPattern, 32);
  EXPECT_EQ(p.mb.typeIndex, 0);
}

// The first and last macroblock of a slice may not be skipped, so "No MC" becomes MC with a zero
// vector there. A skipped one resets the predictors but leaves previousCodedIndex alone, so the
// next increment counts it.
TEST(MacroblockCoders, PMacroblocksWithoutCoefficients) {
  struct Case {
    const char* name;
    int type;
    bool first, last;
    bool skipped;
    int finalType;
  };
  const Case cases[] = {{"No MC in the middle is skipped", 5, false, false, true, 5},
                        {"No MC first becomes MC not coded", 5, true, false, false, 2},
                        {"No MC last becomes MC not coded", 1, false, true, false, 2},
                        {"MC without coefficients is not coded", 4, false, false, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Coder p(2);
    p.mb.firstInSlice = c.first;
    p.mb.macroblockIndex = 3;
    p.mb.previousCodedIndex = 1;
    p.mb.pmv[0][0][0] = 6;
    p.mb.vector[0][0][0] = 8;
    int32_t bits = p.Code(c.type, 4, c.last);
    EXPECT_EQ(p.mb.skipped, c.skipped);
    if (c.skipped) {
      EXPECT_EQ(bits, 0);
      EXPECT_EQ(p.cw.Text(), "");
      EXPECT_EQ(p.mb.previousCodedIndex, 1);
      EXPECT_EQ(p.mb.pmv[0][0][0], 0);
    } else {
      EXPECT_EQ(p.mb.typeIndex, c.finalType);
      EXPECT_EQ(bits, static_cast<int32_t>(p.cw.Text().size()));
      EXPECT_EQ(p.mb.previousCodedIndex, 3);
      // "No MC" turned into MC with the zero vector.
      EXPECT_EQ(p.mb.pmv[0][0][0], c.type != 4 ? 0 : 8);
    }
    for (int b = 0; b < 6; ++b)
      for (int k = 0; k < 64; ++k) ASSERT_EQ(p.rec.block[b][k], 0);
  }
}

// Skipping copies the previous macroblock's prediction, so it needs a non-intra predecessor, the
// same type and a vector equal to the predictor. Type 8 is first reduced to 4 for lack of
// coefficients, and 4 is what gets compared.
TEST(MacroblockCoders, BSkippingFollowsThePreviousMacroblock) {
  struct Case {
    const char* name;
    int rememberedType;
    int vector;
    bool skipped;
  };
  const Case cases[] = {{"after an intra macroblock", 6, 4, false},
                        {"same type and vector as predicted", 4, 4, true},
                        {"vector differs from the predictor", 4, 6, false},
                        {"type differs", 2, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Coder b(3);
    b.mb.firstInSlice = false;
    b.mb.rememberedType = c.rememberedType;
    b.mb.pmv[0][0][0] = 4;
    b.mb.vector[0][0][0] = c.vector;
    b.Code(8);  // forward coded quant, no coefficients: forward not coded
    EXPECT_EQ(b.mb.skipped, c.skipped);
    if (!c.skipped) {
      EXPECT_EQ(b.mb.typeIndex, 4);
    }
  }
}

// Index 1 is the intra type that carries a quantiser code and 0 the one that does not. The
// coefficients persist between calls, so the slice position and the code decide the result.
TEST(MacroblockCoders, FirstMacroblockOfASliceKeepsItsQuantiser) {
  Coder i(1);
  i.mb.rememberedCode = 4;
  i.SetLevels(0, {{0, 100}}, true);
  i.Code(1, 4);
  EXPECT_EQ(i.mb.typeIndex, 1);  // carries quantiser_scale_code though equal
  i.Code(1, 4);
  EXPECT_EQ(i.mb.typeIndex, 0);  // later ones drop it
  i.Code(1, 6);
  EXPECT_EQ(i.mb.typeIndex, 1);
  EXPECT_EQ(i.mb.rememberedCode, 6);
}

TEST(MacroblockCoders, RememberedQuantiserIsTheTransmittedOne) {
  // Slice code 4; a skipped macroblock chosen with code 7 transmits
  // nothing, so the next macroblock with code 7 must carry it.
  Coder p(2);
  p.SetLevels(0, {{5, 3}}, false);
  p.Code(5, 4);  // first: carries 4
  EXPECT_EQ(p.mb.typeIndex, 5);
  // SetLevels only stores the entries it is given, so the old coefficient must be cleared or the
  // macroblock would not be skipped.
  std::memset(&p.coeff, 0, sizeof p.coeff);
  p.Code(5, 7);  // skipped
  EXPECT_TRUE(p.mb.skipped);
  EXPECT_EQ(p.mb.rememberedCode, 4);
  p.Code(4, 7);  // MC, no coefficients: not coded, carries nothing
  EXPECT_EQ(p.mb.typeIndex, 2);
  EXPECT_EQ(p.mb.rememberedCode, 4);
  p.SetLevels(2, {{1, -2}}, false);
  p.Code(5, 7);
  EXPECT_EQ(p.mb.typeIndex, 5);  // keeps its quant form
  EXPECT_EQ(p.mb.rememberedCode, 7);
  // A plain coded type whose code differs gains the quant form.
  p.SetLevels(3, {{0, 40}}, false);
  p.Code(1, 9);
  EXPECT_EQ(p.mb.typeIndex, 5);
  EXPECT_EQ(p.mb.rememberedCode, 9);

  Coder b(3);
  b.mb.firstInSlice = false;
  b.SetLevels(0, {{0, 20}}, true);
  b.Code(6, 11);  // intra without quant, code 11 != 4
  EXPECT_EQ(b.mb.typeIndex, 10);
  EXPECT_EQ(b.mb.rememberedCode, 11);
}

TEST(MacroblockCoders, ReconstructionUsesTheTransmittedLevelsOnly) {
  Coder p(2);
  p.SetLevels(0, {{0, 5}, {1, 3}, {2, -2}, {10, 7}, {40, 1}}, false);
  p.mb.truncate = true;
  // Keeps scan positions 0 to 2, so the levels at 10 and 40 must vanish from both the stream and
  // the reconstruction.
  p.mb.keepCount = 3;
  p.Code(4, 4);
  EXPECT_EQ(p.mb.codedBlockPattern, 32);
  // Block 0 from the kept levels 5, 3, -2 only.
  int16_t levels[64] = {5, 3, -2}, expect[64];
  uint16_t flat[64];
  for (auto& v : flat) v = 16;
  ActiveQuantiserKernels().dequantiseNonIntra(levels, expect, flat, 4);
  EXPECT_EQ(0, std::memcmp(p.rec.block[0], expect, sizeof expect));
  EXPECT_EQ(p.mb.levels.block[0][10], 0);
  // Uncoded blocks reconstruct as zero: no mismatch toggle of their last word.
  for (int b = 1; b < 6; ++b)
    for (int k = 0; k < 64; ++k) ASSERT_EQ(p.rec.block[b][k], 0) << b;
}

TEST(MacroblockCoders, IntraMacroblockOfAnIPicture) {
  Coder i(1);
  i.SetLevels(0, {{0, 128}, {1, 2}}, true);
  i.SetLevels(4, {{0, 130}}, true);
  int32_t bits = i.Code(1, 4);
  std::string text = i.cw.Text();
  EXPECT_EQ(bits, static_cast<int32_t>(text.size()));
  // increment 1, intra with quant 01, code 4, block 0: DC size 0, (0, 2) of table one, end of block.
  EXPECT_EQ(text.substr(0, 1 + 2 + 5 + 3 + 4 + 4), "1" "01" "00100" "100" "1100" "0110");
  EXPECT_EQ(i.mb.macroblockIndex, 1);
  EXPECT_EQ(i.mb.rememberedType, 1);
  // Intra DC is rebuilt with its step of 8: 128 * 8 = 1024.
  EXPECT_EQ(i.rec.block[0][0], 1024);
}

// A reconstruction left to later holds the coded blocks' levels until
// DequantiseDeferred: the bits and the dequantised blocks are those of the
// coder that dequantises at once, whatever the entry held before.
TEST(MacroblockCoders, DeferredDequantisationRebuildsWhatTheCoderWould) {
  struct Case {
    const char* name;
    int pictureType, type;
    std::vector<std::pair<int, int>> levels;  // of blocks 0 and 4
    bool intra, middle;                       // middle: neither first nor last of its slice
  };
  const Case cases[] = {
      {"I picture", 1, 1, {{0, 120}, {1, 2}, {9, -3}}, true, false},
      {"P coded with an uncoded block", 2, 4, {{0, 5}, {3, -1}, {63, 2}}, false, false},
      {"P intra", 2, 6, {{0, 90}, {5, 1}}, true, false},
      {"P not coded with levels", 2, 2, {{2, 7}}, false, false},
      {"P skipped", 2, 5, {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Coder now(c.pictureType), later(c.pictureType);
    DeferredDequantisation deferred;
    later.mb.deferred = &deferred;
    // A non-zero fill makes the comparison fail if an uncoded block or a skipped macroblock leaves
    // old contents in the entry.
    std::memset(&later.rec, 0x55, sizeof later.rec);
    for (Coder* coder : {&now, &later}) {
      coder->SetLevels(0, c.levels, c.intra);
      coder->SetLevels(4, c.levels, c.intra);
      coder->mb.firstInSlice = !c.middle;
      coder->Code(c.type, 6);
    }
    EXPECT_EQ(later.cw.Text(), now.cw.Text());
    DequantiseDeferred(later.quant, deferred, &later.rec);
    EXPECT_EQ(0, std::memcmp(&later.rec, &now.rec, sizeof now.rec));
  }
}

// Truncation drops levels from the writer's masks too: the truncated
// macroblock writes what its kept levels alone write.
TEST(MacroblockCoders, TruncatedLevelsAreNotWritten) {
  Coder cut(2), kept(2);
  cut.SetLevels(0, {{0, 5}, {1, 3}, {2, -2}, {10, 7}, {40, 1}}, false);
  // The only level of block 3 lies past the three kept positions, so the whole block drops out of
  // the pattern and 32 remains.
  cut.SetLevels(3, {{20, 4}}, false);
  cut.mb.truncate = true;
  cut.mb.keepCount = 3;
  kept.SetLevels(0, {{0, 5}, {1, 3}, {2, -2}}, false);
  cut.Code(4, 4);
  kept.Code(4, 4);
  EXPECT_EQ(cut.mb.codedBlockPattern, 32);
  EXPECT_EQ(cut.cw.Text(), kept.cw.Text());
}

// In a B picture a block is coded for a level beyond +-1 among the levels
// truncation keeps: one it cuts does not keep the block.
TEST(MacroblockCoders, TruncatedLargeLevelsDoNotKeepABBlock) {
  Coder b(3);
  b.mb.firstInSlice = false;
  b.mb.rememberedType = 5;
  // After the cut at three positions block 0 keeps just its 1 and is dropped, though it held a 7.
  // Block 1 keeps the -2 and stays coded.
  b.SetLevels(0, {{1, 1}, {10, 7}}, false);
  b.SetLevels(1, {{2, -2}, {30, 9}}, false);
  b.mb.truncate = true;
  b.mb.keepCount = 3;
  b.Code(5);
  EXPECT_EQ(b.mb.codedBlockPattern, 16);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(b.mb.levels.block[0][k], 0) << k;
  EXPECT_EQ(b.mb.levels.block[1][2], -2);
  // Bit k of a mask marks a level at scan position k, so the cut 9 at position 30 must leave no
  // bit behind.
  EXPECT_EQ(b.mb.levelMasks[1], uint64_t{1} << 2);
}
