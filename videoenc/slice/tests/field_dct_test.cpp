// The frame/field DCT decision of one macroblock.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "slice/slice.h"

namespace venc {
namespace {

// Luma of a macroblock from a function of (line, column); chroma 128.
template <class F>
std::vector<int16_t> Macroblock(F f) {
  std::vector<int16_t> mb(384, 128);
  for (int line = 0; line < 16; ++line)
    for (int x = 0; x < 16; ++x)
      mb[(line / 8 * 2 + x / 8) * 64 + (line % 8) * 8 + x % 8] = static_cast<int16_t>(f(line, x));
  return mb;
}

TEST(DecideFieldDct, CorrelationOfTheFieldsChoosesTheType) {
  const std::vector<int16_t> flat(384, 128);
  const struct {
    const char* name;
    std::vector<int16_t> mb;
    int dctType;
  } cases[] = {
      // A smooth vertical gradient: the two fields move together.
      {"gradient", Macroblock([](int l, int x) { return 60 + 8 * l + x; }), 0},
      // Alternating lines (combing of moving interlaced content).
      {"combed", Macroblock([](int l, int x) { return (l % 2 ? 40 : 200) + ((x * 7 + l * 3) % 5); }), 1},
      // One field flat: W = 0.
      {"top field flat", Macroblock([](int l, int x) { return l % 2 ? 30 + 9 * x : 128; }), 1},
      // Nothing at all.
      {"flat", flat, 1},
  };
  for (const auto& c : cases) {
    int32_t record[2] = {7, -1};
    DecideFieldDct(flat.data(), c.mb.data(), record);
    EXPECT_EQ(record[1], c.dctType) << c.name;
    EXPECT_EQ(record[0], 7) << "motion type untouched: " << c.name;
    std::vector<int16_t> residual(384);
    for (int i = 0; i < 384; ++i) residual[i] = static_cast<int16_t>(c.mb[i] - flat[i]);
    int32_t fromResidual[2] = {7, -1};
    DecideFieldDctOfResidual(residual.data(), fromResidual);
    EXPECT_EQ(fromResidual[1], c.dctType) << "from the residual: " << c.name;
    EXPECT_EQ(fromResidual[0], 7) << "motion type untouched: " << c.name;
  }
}

// The slice encoders decide from the residual they transform: for samples
// and predictions of 0..255 (noise, gradients against noise, the extremes)
// it decides as the samples against the prediction do.
TEST(DecideFieldDct, TheResidualDecidesAsTheSamplesAgainstThePrediction) {
  std::mt19937 random(35);
  std::uniform_int_distribution<int> sample(0, 255), spread(0, 40);
  int fieldTypes = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int kind = trial % 4;
    std::vector<int16_t> mb(384), prediction(384), residual(384);
    for (int i = 0; i < 384; ++i) {
      const int line = (i % 256) / 64 / 2 * 8 + i % 64 / 8;
      switch (kind) {
        case 0: mb[i] = int16_t(sample(random)); prediction[i] = int16_t(sample(random)); break;
        case 1: mb[i] = int16_t(std::min(255, 8 * line + spread(random) / 8)); prediction[i] = 120; break;
        case 2: mb[i] = int16_t(line % 2 ? 255 : 0); prediction[i] = int16_t(line % 2 ? 0 : 255 - spread(random)); break;
        default: mb[i] = int16_t(128 + (line % 2 ? 1 : -1) * spread(random)); prediction[i] = 128; break;
      }
      residual[i] = static_cast<int16_t>(mb[i] - prediction[i]);
    }
    int32_t expected[2] = {0, -1}, actual[2] = {0, -1};
    DecideFieldDct(prediction.data(), mb.data(), expected);
    DecideFieldDctOfResidual(residual.data(), actual);
    ASSERT_EQ(actual[1], expected[1]) << "trial " << trial;
    fieldTypes += expected[1];
  }
  // Both outcomes occur among the trials.
  EXPECT_GT(fieldTypes, 0);
  EXPECT_LT(fieldTypes, 400);
}

// Field lines that correlate at most one half take field DCT, exactly at
// the half too: residuals of 128 line pairs, n of them (a, a) or (-a, -a)
// and the rest (a, -a) or (-a, a), correlate (2n - 128) / 128, moved by an
// offset that changes no correlation.
TEST(DecideFieldDct, CorrelationOfOneHalfIsTheEdge) {
  const struct {
    int together, amplitude, offset, dctType;
  } cases[] = {
      {96, 1, 0, 1},     // 0.5 exactly
      {96, 200, 0, 1},   // 0.5 exactly, large values
      {96, 3, 50, 1},    // 0.5 exactly, means far from zero
      {97, 1, 0, 0},     // 0.515625
      {97, 100, -20, 0},
      {95, 1, 0, 1},     // 0.484375
      {95, 100, 20, 1},
      {128, 7, 0, 0},    // 1
      {0, 7, 0, 1},      // -1
  };
  for (const auto& c : cases) {
    std::vector<int16_t> residual(384, 0);
    for (int pair = 0; pair < 128; ++pair) {
      const int top = pair / 32 * 64 + pair / 8 % 4 * 16 + pair % 8;
      const int x = pair % 2 ? c.amplitude : -c.amplitude;
      const int y = pair < c.together ? x : -x;
      residual[top] = int16_t(x + c.offset);
      residual[top + 8] = int16_t(y + c.offset);
    }
    int32_t record[2] = {0, -1};
    DecideFieldDctOfResidual(residual.data(), record);
    EXPECT_EQ(record[1], c.dctType) << c.together << " of 128 together, amplitude " << c.amplitude;
  }
}

}  // namespace
}  // namespace venc
