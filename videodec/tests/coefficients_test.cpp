// The coefficient decoders: DC prediction and precision, run/level codes
// and escapes, inverse quantisation with truncation and saturation, the
// colour offsets, and runs that leave the block.
#include <gtest/gtest.h>

#include <cstring>

#include "bitwriter.h"
#include "videodec/src/state.h"
#include "videodec/src/vlc.h"

using namespace vdec;

namespace {

struct CoefficientCase {
  const char* name;
  bool mpeg2, intra;
  int precision, intraVlc, quantScale, predictor, colourOffset;
  const char* bits;
  int last;                  // expected last position
  std::vector<std::pair<int, int>> values;  // (index in the block, stored value); others 0
  bool alternateScan = false;
};

class Coefficients : public ::testing::Test {
 protected:
  void Load(const std::string& bits) {
    vdectest::BitWriter w;
    w.Put(bits);
    stream = w.Bytes();
    stream.resize(stream.size() + 32, 0);
    ctx = VideoStreamContext{};
    ctx.ringBase = stream.data();
    ctx.ringSize = int32_t(stream.size());
    ctx.writeOffset = int32_t(stream.size()) - 4;
    g.reader.Restart(&ctx);
  }
  void State(const CoefficientCase& c) {
    InitIdctKernels(&g.idct, 0);
    g.seq.mpeg2 = c.mpeg2;
    g.pic.intraDcPrecision = c.precision;
    g.pic.intraVlcFormat = c.intraVlc;
    g.pic.alternateScan = c.alternateScan;
    g.pic.codingType = 1;
    g.quantScale = c.quantScale;
    std::memcpy(g.intraMatrix, kDefaultIntraMatrix, 64);
    std::memset(g.nonIntraMatrix, 16, 64);
    ScanOrderWeights();
    g.dcPred[0] = g.dcPred[1] = g.dcPred[2] = c.predictor;
    g.colourOffset[0] = c.colourOffset;
    g.fieldPath = true;
  }
  std::vector<uint8_t> stream;
  VideoStreamContext ctx{};
};

TEST_F(Coefficients, DecodeAndDequantiseAsTheTableSays) {
  const CoefficientCase cases[] = {
      {"DC only, precision 0", true, true, 0, 0, 2, 128, 0, "100 10", 1, {{0, 16384}}},
      {"DC +1 at precision 3", true, true, 3, 0, 2, 1024, 0, "00 1 10", 1, {{0, 1025 * 16}}},
      {"DC -3 at precision 1", true, true, 1, 0, 2, 256, 0, "01 00 10", 1, {{0, 253 * 64}}},
      {"negative non-intra truncates toward zero", true, false, 0, 0, 5, 0, 0, "11 10", 1, {{0, -7 * 16}}},
      {"the same level as an escape", true, false, 0, 0, 5, 0, 0, "000001 000000 111111111111 10", 1,
       {{0, -7 * 16}}},
      {"MPEG-2 escape -2048 saturates", true, true, 0, 0, 2, 128, 0, "100 000001 000000 100000000000 10", 2,
       {{0, 16384}, {8, -2048 * 16}}},
      {"MPEG-2 escape 2047 saturates", true, true, 0, 0, 112, 128, 0, "100 000001 000000 011111111111 10", 2,
       {{0, 16384}, {8, 2047 * 16}}},
      {"MPEG-1 escape with a long positive level", false, true, 0, 0, 8, 128, 0,
       "100 000001 000000 00000000 11001000 10", 2, {{0, 16384}, {8, 1600 * 16}}},
      {"MPEG-1 escape with a long negative level", false, true, 0, 0, 8, 128, 0,
       "100 000001 000000 10000000 00111000 10", 2, {{0, 16384}, {8, -1600 * 16}}},
      {"table one run 1 level -1", true, true, 0, 1, 2, 128, 0, "100 0101 0110", 3, {{0, 16384}, {1, -2 * 16}}},
      {"table zero long code run 0 level 40", true, true, 0, 0, 2, 128, 0, "100 000000000010000 0 10", 2,
       {{0, 16384}, {8, 80 * 16}}},  // 2 x 40 x 2 x 16 / 32 = 80
      {"colour offset 400 clamps the DC", true, true, 3, 0, 2, 2000, 400, "100 10", 1, {{0, 32752}}},
      {"colour offset -8 lowers the DC by one sample", true, true, 0, 0, 2, 128, -8, "100 10", 1,
       {{0, 16384 - 128}}},
      // 3 x 4 x 16 / 32 = 6 for the first form's level 1 and for run 1 level 1.
      {"non-intra first form +1, then a run", true, false, 0, 0, 4, 0, 0, "10 0110 10", 3, {{0, 96}, {1, 96}}},
      // Run 2 reaches scan position 3: index 3 and weight 22 in the
      // alternate scan (2 x 8 x 22 / 32 = 11), not index 2 and weight 19.
      {"alternate scan takes the weight of its own position", true, true, 0, 0, 8, 128, 0, "100 01010 10", 4,
       {{0, 16384}, {3, 11 * 16}}, true},
      // An escape to position 62 (weight 69), then run 0 at the last
      // position (weight 83): 2 x 2 x 69 / 32 = 8, 2 x 2 x 83 / 32 = 10.
      {"a code at the last position, then the end", true, true, 0, 0, 2, 128, 0,
       "100 000001 111101 000000000001 110 10", 64, {{0, 16384}, {55, 8 * 16}, {63, 10 * 16}}},
  };
  for (const CoefficientCase& c : cases) {
    SCOPED_TRACE(c.name);
    State(c);
    Load(c.bits);
    int16_t block[64];
    std::memset(block, 0x7F, sizeof(block));
    int last = c.intra ? DecodeIntraBlock(block, 0) : DecodeNonIntraBlock(block);
    EXPECT_EQ(last, c.last);
    int16_t expected[64] = {};
    for (auto [i, v] : c.values) expected[i] = int16_t(v);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], expected[i]) << "index " << i;
  }
}

TEST_F(Coefficients, ARunPastTheBlockIsASyntaxFaultOfThePictureType) {
  // An escape whose run leaves the block; an escape to position 63, then a
  // run/level code whose run of 2 leaves it.
  for (const char* bits : {"100 000001 111111 000000000001 10", "100 000001 111110 000000000001 01010 10"})
    for (int type : {1, 2, 3}) {
      SCOPED_TRACE(bits);
      CoefficientCase c{"", true, true, 0, 0, 2, 128, 0, "", 0, {}};
      State(c);
      g.pic.codingType = type;
      Load(bits);
      int16_t block[64];
      try {
        DecodeIntraBlock(block, 0);
        ADD_FAILURE() << "no fault for type " << type;
      } catch (const DecodeError& e) {
        EXPECT_EQ(e.code, type == 3 ? BSyntaxFault : ReferenceSyntaxFault);
      }
    }
}

TEST_F(Coefficients, EveryCodeOfTheCoefficientTablesIsDistinct) {
  // Each table maps 17-bit patterns without overlaps: a pattern that starts
  // with a code (and its sign bit, for a run/level code) finds that code's
  // own length.
  for (int which : {0, 1}) {
    const DctTable& t = CoefficientTable(which);
    int codes = 0;
    for (uint32_t bits = 0; bits < (1u << 17); ++bits) {
      const DctEntry& e = (bits >> 6) >= 16 ? t.first[bits >> 6] : t.second[bits & 0x3FF];
      if (e.taken && (bits & ((1u << (17 - e.taken)) - 1)) == 0) ++codes;
    }
    // 111 run/level codes with either sign, end of block and escape; table
    // one the same.
    EXPECT_EQ(codes, 2 * 111 + 2) << "table " << which;
  }
}

}  // namespace
