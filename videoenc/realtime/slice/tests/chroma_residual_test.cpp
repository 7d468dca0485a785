// The chroma prediction of B macroblocks: whole and half chroma samples, as
// a decoder forms them from the halved luma vector.
#include <gtest/gtest.h>

#include <vector>

#include "realtime/slice/picture_coder.h"

namespace rtvenc {
namespace {

constexpr int kLine = 24;  // reference chroma line

struct ChromaCase {
  const char* name;
  int vx, vy;                             // chroma half samples
  int (*prediction)(const uint8_t* ref);  // at the block's (0, 0), ref at the undisplaced block
};

// A reference whose samples differ in both directions, so every rounding shows.
std::vector<uint8_t> Reference() {
  std::vector<uint8_t> r(kLine * kLine);
  for (int y = 0; y < kLine; ++y)
    for (int x = 0; x < kLine; ++x) r[y * kLine + x] = uint8_t(7 * x + 29 * y + (x * y) % 5);
  return r;
}

TEST(ChromaResidual, OddVectorsPredictFromHalfSamplesRoundingUp) {
  const ChromaCase cases[] = {
      {"whole", 4, 2, [](const uint8_t* r) { return int(r[1 * kLine + 2]); }},
      {"half across", 3, 0, [](const uint8_t* r) { return (r[1] + r[2] + 1) >> 1; }},
      {"half down", 0, 5, [](const uint8_t* r) { return (r[2 * kLine] + r[3 * kLine] + 1) >> 1; }},
      {"half both", 1, 1,
       [](const uint8_t* r) { return (r[0] + r[1] + r[kLine] + r[kLine + 1] + 2) >> 2; }},
      // -1 half sample: one whole sample up and left, then half way back.
      {"negative half", -1, -1,
       [](const uint8_t* r) {
         const uint8_t* p = r - kLine - 1;
         return (p[0] + p[1] + p[kLine] + p[kLine + 1] + 2) >> 2;
       }},
  };
  const std::vector<uint8_t> reference = Reference();
  const uint8_t* block = reference.data() + 4 * kLine + 4;
  // Interleaved input chroma: Cb at even bytes, 200 everywhere.
  std::vector<uint8_t> input(16 * 8, 0);
  for (size_t i = 0; i < input.size(); i += 2) input[i] = 200;
  for (const ChromaCase& c : cases) {
    int16_t residual[64];
    ChromaResidual(input.data(), 16, block, kLine, c.vx, c.vy, residual);
    EXPECT_EQ(residual[0], 200 - c.prediction(block)) << c.name;
    // The prediction moves with the block: row 3, column 5.
    const uint8_t* shifted = block + 3 * kLine + 5;
    EXPECT_EQ(residual[3 * 8 + 5], 200 - c.prediction(shifted)) << c.name;
  }
}

}  // namespace
}  // namespace rtvenc
