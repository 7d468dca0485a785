#include "hosts/pattern/pattern.h"

namespace orv::pattern {

Rgb Colour(int x, int y, int t, int width, int height) {
  static const Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                               {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  Rgb c;
  if (y < height / 3) {
    // Bars scrolling left, two samples per frame.
    c = kBars[((x + 2 * t) * 8 / width) % 8];
  } else {
    // A diagonal gradient moving down.
    const int v = (x + 2 * (y - t)) & 255;
    c = {v, 255 - v, (x * 255) / (width > 1 ? width - 1 : 1)};
  }
  // A square travelling right and down.
  const int side = height / 6 > 8 ? height / 6 : 8;
  const int sx = (4 * t) % (width > side ? width - side : 1);
  const int sy = height / 3 + (2 * t) % (height * 2 / 3 > side ? height * 2 / 3 - side : 1);
  if (x >= sx && x < sx + side && y >= sy && y < sy + side) c = {250, 250, 250};
  // The frame number in binary blocks at the bottom left.
  if (y >= height - kNumberBlockSize && x < kNumberBlockSize * kNumberBits) {
    const int level = (t >> (x / kNumberBlockSize)) & 1 ? kNumberOn : kNumberOff;
    c = {level, level, level};
  }
  return c;
}

void ToYuv(const Rgb& c, int* y, int* u, int* v) {
  *y = ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
  *u = ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128;
  *v = ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128;
}

std::vector<uint8_t> Yuv420Frame(int frame, int width, int height) {
  const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t lumaBytes = size_t(width) * height;
  std::vector<uint8_t> out(lumaBytes + 2 * cw * ch);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int yy, u, v;
      ToYuv(Colour(x, y, frame, width, height), &yy, &u, &v);
      out[size_t(y) * width + x] = uint8_t(yy);
      if (x % 2 == 0 && y % 2 == 0) {
        const size_t c = size_t(y / 2) * cw + x / 2;
        out[lumaBytes + c] = uint8_t(u);
        out[lumaBytes + cw * ch + c] = uint8_t(v);
      }
    }
  return out;
}

}  // namespace orv::pattern
