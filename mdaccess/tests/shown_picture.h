// What a window shows of a picture the display library drew: the
// picture scaled into a rectangle by nearest neighbour. Include it only in
// programs that link orvui.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "md_api.h"
#include "ui/gdi.h"

namespace mdtest {

// The pixel of a picture (bottom-up rows) at column x of row y from the top.
inline uint32_t PixelAt(const mdtest::Picture& p, int x, int y) {
  uint32_t v;
  std::memcpy(&v, &p.pixels[(size_t(p.height - 1 - y) * p.width + x) * 4], 4);
  return v;
}

// The surface shows the picture scaled into `r` by nearest neighbour;
// elsewhere `outside`.
inline void ExpectShown(const OrvSurface& s, const RECT& r, const mdtest::Picture& p, uint32_t outside) {
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      const uint32_t want = in ? PixelAt(p, int(int64_t(x - r.left) * p.width / (r.right - r.left)),
                                         int(int64_t(y - r.top) * p.height / (r.bottom - r.top)))
                               : outside;
      ASSERT_EQ(s.pixels[size_t(y) * s.width + x], want) << x << "," << y;
    }
}

}  // namespace mdtest
