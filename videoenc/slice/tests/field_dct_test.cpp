// The frame/field DCT decision of one macroblock.
#include <gtest/gtest.h>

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
  }
}

}  // namespace
}  // namespace venc
