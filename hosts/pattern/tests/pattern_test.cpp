// The pattern's row generators (colours and bitmap bytes) give every
// sample Colour gives, on sizes
// whose bars, square and number blocks reach the picture's edges and on
// frames where the square wraps round and high number bits are set.
#include <gtest/gtest.h>

#include <vector>

#include "hosts/pattern/pattern.h"

namespace orv::test {
namespace {

struct PatternCase {
  int width, height;
  std::vector<int> frames;
};

TEST(PatternFrame, RowsAreTheColoursOfEverySample) {
  const PatternCase cases[] = {
      {720, 480, {0, 1, 2, 57, 150, 299, 1200}},
      {706, 474, {0, 3, 171, 4095}},  // neither a multiple of 16
      {176, 120, {0, 31, 100, 4097}},  // narrower than the number blocks
      {17, 9, {0, 5, 60}},             // square wider than the room it moves in
      {1, 1, {0, 7}},
      {2, 50, {0, 13}},
  };
  for (const PatternCase& c : cases) {
    std::vector<pattern::Rgb> row(static_cast<size_t>(c.width));
    std::vector<uint8_t> bgr(4 * static_cast<size_t>(c.width)), bgra(bgr.size());
    for (int t : c.frames) {
      const pattern::PatternFrame frame(t, c.width, c.height);
      for (int y = 0; y < c.height; ++y) {
        frame.Row(y, row.data());
        frame.BgrRow(y, bgr.data(), 3);
        frame.BgrRow(y, bgra.data(), 4);
        for (int x = 0; x < c.width; ++x) {
          const pattern::Rgb want = pattern::Colour(x, y, t, c.width, c.height);
          const pattern::Rgb& got = row[size_t(x)];
          const uint8_t* p3 = &bgr[3 * size_t(x)];
          const uint8_t* p4 = &bgra[4 * size_t(x)];
          ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && p3[0] == want.b && p3[1] == want.g &&
                      p3[2] == want.r && p4[0] == want.b && p4[1] == want.g && p4[2] == want.r && p4[3] == 255)
              << c.width << "x" << c.height << " frame " << t << " at (" << x << ", " << y << ")";
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv::test
