// The handler-table coding against the offline encoder's coefficient
// writer, bit for bit, on random quantised macroblocks: intra blocks
// through the intra quantise-and-code kernels, non-intra blocks through
// the non-intra quantiser and CodeInterBlocks, and straight through
// CodeInterBlocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitstream/macroblock.h"
#include "realtime/bitstream/coefficients.h"
#include "realtime/bitstream/tests/bits.h"
#include "realtime/kernels/quantise.h"
#include "realtime/kernels/tests/tables.h"

namespace {

using namespace rtvenc;
using rtvenctest::BitString;

// Levels of a quantised block: mostly zero, many small, some large enough
// to escape; a block may be empty, end early or have long zero runs.
void RandomLevels(std::mt19937& random, int16_t* levels, int positions) {
  std::memset(levels, 0, 64 * sizeof(int16_t));
  const int density = int(random() % 4);  // 0: empty .. 3: dense
  for (int n = 0; n < positions; ++n) {
    if (density == 0 || int(random() % 8) >= 2 * density) continue;
    const uint32_t kind = random() % 20;
    int v = kind < 12 ? 1 : kind < 17 ? int(2 + random() % 6) : kind < 19 ? int(8 + random() % 60) : int(random() % 2048);
    if (v == 0) v = 1;
    levels[n] = int16_t(random() % 2 ? -v : v);
  }
}

// The coefficient that the plain row (R = 4096, no rounding term) turns
// into the level: c for positive levels, level - 1 for negative ones.
int16_t CoefficientFor(int16_t level) { return level < 0 ? int16_t(level - 1) : level; }

QuantiserTableRow PlainRow() {
  QuantiserTableRow r;
  for (int i = 0; i < 64; ++i) r.reciprocal[i] = 4096, r.rounding[i] = 0, r.product[i] = 16;
  return r;
}

struct Stream {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8192);
  venc::BitWriter w;
  Stream() { venc::SetBitWriterOutput(w, bytes.data(), bytes.size()); }
  std::string Bits() const { return BitString(w, bytes.data()); }
};

// The offline writer on the same levels: intra blocks with DC prediction
// and coefficient table one, non-intra blocks by coded_block_pattern with
// table zero.
std::string Offline(const venc::MacroblockBlocks& levels, bool intra, int32_t pattern, const int32_t* predictors) {
  Stream s;
  venc::MacroblockContext ctx;
  ctx.writer = &s.w;
  ctx.intraVlcFormat = true;
  venc::MacroblockState mb;
  std::memcpy(mb.dcPredictor, predictors, sizeof mb.dcPredictor);
  if (intra) {
    mb.pictureCodingType = 1;
    venc::WriteMacroblockBlocksI(ctx, mb, levels);
  } else {
    mb.pictureCodingType = 3;
    mb.typeIndex = 1;  // forward and backward with a pattern
    mb.codedBlockPattern = pattern;
    venc::WriteMacroblockBlocksB(ctx, mb, levels);
  }
  return s.Bits();
}

class CodingOracle : public ::testing::TestWithParam<rtvenctest::TableChoice> {
 protected:
  void SetUp() override { InitQuantiserKernels(&k, GetParam().features); }
  QuantiserKernels k;
};

TEST_P(CodingOracle, IntraMacroblocksCodeAsTheOfflineWriterCodesThem) {
  struct Kernel {
    const char* name;
    int positions;
    QuantiseIntraFn withRecon;
    QuantiseIntraNoReconFn withoutRecon;
  };
  const Kernel kernels[] = {{"QuantiseCodeIntraMb", 48, k.quantiseCodeIntraMb, nullptr},
                            {"QuantiseCodeIntraMbAlt", 40, k.quantiseCodeIntraMbAlt, nullptr},
                            {"QuantiseCodeIntraMbNoRecon", 48, nullptr, k.quantiseCodeIntraMbNoRecon},
                            {"QuantiseCodeIntraMbNoReconAlt", 32, nullptr, k.quantiseCodeIntraMbNoReconAlt}};
  std::mt19937 random(1);
  const QuantiserTableRow row = PlainRow();
  for (const Kernel& kernel : kernels)
    for (int i = 0; i < 300; ++i) {
      venc::MacroblockBlocks levels;
      int16_t coefficients[384];
      for (int b = 0; b < 6; ++b) {
        RandomLevels(random, levels.block[b], kernel.positions);
        // The DC: a sample mean, or now and then an extreme one.
        const int dcq = random() % 10 ? int(random() % 256) : random() % 2 ? 255 : 0;
        levels.block[b][0] = int16_t(dcq);
        for (int n = 0; n < 64; ++n) coefficients[64 * b + n] = CoefficientFor(levels.block[b][n]);
        coefficients[64 * b] = int16_t(8 * dcq);
      }
      int32_t predictors[3];
      for (int32_t& p : predictors) p = i % 3 ? int32_t(random() % 256) : kDcPredictorReset;
      const std::string expected = Offline(levels, true, 63, predictors);

      Stream s;
      MacroblockCoding state;
      state.writer = &s.w;
      std::memcpy(state.dcPredictor, predictors, sizeof predictors);
      int16_t recon[384];
      if (kernel.withRecon) kernel.withRecon(coefficients, recon, &row, state);
      else kernel.withoutRecon(coefficients, &row, state);
      ASSERT_EQ(s.Bits(), expected) << kernel.name << ", macroblock " << i;
    }
}

TEST_P(CodingOracle, NonIntraMacroblocksCodeAsTheOfflineWriterCodesThem) {
  std::mt19937 random(2);
  const QuantiserTableRow row = PlainRow();
  for (int i = 0; i < 600; ++i) {
    const bool throughQuantiser = i % 2 == 0;
    const int positions = throughQuantiser ? 24 : 48;  // QuantiseInterMbAlt codes 3 groups
    venc::MacroblockBlocks levels;
    int16_t quantised[6][64];
    int32_t groups[6] = {}, pattern = 0;
    int16_t coefficients[384] = {};
    for (int b = 0; b < 6; ++b) {
      RandomLevels(random, levels.block[b], positions);
      for (int n = 0; n < 64; ++n) coefficients[64 * b + n] = CoefficientFor(levels.block[b][n]);
      for (int n = 0; n < 64; ++n)
        if (levels.block[b][n]) groups[b] = n / 8 + 1;
      if (groups[b]) pattern |= 1 << (5 - b);
    }
    int32_t predictors[3] = {17, 18, 19};
    const std::string expected = Offline(levels, false, pattern, predictors);

    Stream s;
    if (throughQuantiser) {
      MacroblockCoding state;
      k.quantiseInterMbAlt(coefficients, &quantised[0][0], &row, state);
      ASSERT_EQ(state.codedBlockPattern, pattern) << "macroblock " << i;
      ASSERT_EQ(std::vector<int32_t>(state.interGroupCount, state.interGroupCount + 6),
                std::vector<int32_t>(groups, groups + 6));
      CodeInterBlocks(s.w, quantised, state.interGroupCount, predictors);
    } else {
      std::memcpy(quantised, levels.block, sizeof quantised);
      CodeInterBlocks(s.w, quantised, groups, predictors);
    }
    ASSERT_EQ(s.Bits(), expected) << "macroblock " << i;
    EXPECT_EQ(predictors[0] + predictors[1] + predictors[2], 3 * kDcPredictorReset);
  }
}

INSTANTIATE_TEST_SUITE_P(Realtime, CodingOracle, ::testing::ValuesIn(rtvenctest::TableChoices()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
