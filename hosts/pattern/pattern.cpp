/*
 * Draws the moving test picture in layers: bars or gradient first, then the square, then the frame
 * number, so that later layers cover earlier ones. Colour works out a single sample directly,
 * while PatternFrame prepares the column-dependent values once and fills whole rows from them.
 * Both must agree on every sample, so a change to one needs the same change in the other. The
 * planar output takes its rows from PatternFrame and converts them to YUV.
 */
#include "hosts/pattern/pattern.h"

#include <algorithm>
#include <cstring>

namespace orv::pattern {

namespace {

const Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                      {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
const Rgb kSquare = {250, 250, 250};

int SquareSide(int height) { return height / 6 > 8 ? height / 6 : 8; }
// Moves 4 samples a frame and wraps before leaving the picture: at 720 x 480 the side is 80 and
// the room 640, so frame 160 is back at 0. A square with no room gets modulus 1 and stays at the
// left edge, which also avoids dividing by zero.
int SquareLeft(int t, int width, int side) { return (4 * t) % (width > side ? width - side : 1); }
int SquareTop(int t, int height, int side) {
  return height / 3 + (2 * t) % (height * 2 / 3 > side ? height * 2 / 3 - side : 1);
}
// Each block shows one bit, lowest at the left: frame 5 gives 230, 30, 230, then 30 throughout.
// Callers stop after 12 blocks, so frame 4097 looks like frame 1.
int NumberLevel(int t, int x) { return (t >> (x / kNumberBlockSize)) & 1 ? kNumberOn : kNumberOff; }

}  // namespace

Rgb Colour(int x, int y, int t, int width, int height) {
  Rgb c;
  // At width 720 a bar is 90 samples wide, so the bars shift by one whole bar every 45 frames.
  if (y < height / 3) {
    // Bars scrolling left, two samples per frame.
    c = kBars[((x + 2 * t) * 8 / width) % 8];
  } else {
    // A diagonal gradient moving down.
    const int v = (x + 2 * (y - t)) & 255;
    // Blue runs from 0 at the left edge to 255 at the right; a picture one sample wide divides by
    // 1 instead of 0.
    c = {v, 255 - v, (x * 255) / (width > 1 ? width - 1 : 1)};
  }
  // A square travelling right and down.
  const int side = SquareSide(height);
  const int sx = SquareLeft(t, width, side);
  const int sy = SquareTop(t, height, side);
  if (x >= sx && x < sx + side && y >= sy && y < sy + side) c = kSquare;
  // The frame number in binary blocks at the bottom left.
  if (y >= height - kNumberBlockSize && x < kNumberBlockSize * kNumberBits) {
    const int level = NumberLevel(t, x);
    c = {level, level, level};
  }
  return c;
}

// Members are initialised in the order the class declares them: the square's position needs side_,
// and the pixel rows need the size of bars_, so those must stay declared first.
PatternFrame::PatternFrame(int frame, int width, int height)
    : t_(frame),
      width_(width),
      height_(height),
      side_(SquareSide(height)),
      sx_(SquareLeft(frame, width, side_)),
      sy_(SquareTop(frame, height, side_)),
      bars_(size_t(width > 0 ? width : 0)),
      blue_(size_t(width > 0 ? width : 0)),
      bars3_(3 * bars_.size()),
      bars4_(4 * bars_.size()) {
  for (int x = 0; x < width; ++x) {
    const Rgb& bar = bars_[size_t(x)] = kBars[((x + 2 * frame) * 8 / width) % 8];
    blue_[size_t(x)] = uint8_t((x * 255) / (width > 1 ? width - 1 : 1));
    const uint8_t bgra[4] = {uint8_t(bar.b), uint8_t(bar.g), uint8_t(bar.r), 255};
    std::memcpy(&bars3_[3 * size_t(x)], bgra, 3);
    std::memcpy(&bars4_[4 * size_t(x)], bgra, 4);
  }
}

// The square and the number blocks of row y over what is there, each
// sample handed to put(x, colour), later parts over earlier ones as in
// Colour.
template <typename Put>
void PatternFrame::Overlay(int y, Put put) const {
  if (y >= sy_ && y < sy_ + side_) {
    // Clipped to the picture, since a square of at least 8 samples can be wider than it.
    for (int x = std::max(sx_, 0); x < std::min(sx_ + side_, width_); ++x) put(x, kSquare);
  }
  if (y >= height_ - kNumberBlockSize) {
    for (int x = 0; x < std::min(kNumberBlockSize * kNumberBits, width_); ++x) {
      const int level = NumberLevel(t_, x);
      put(x, Rgb{level, level, level});
    }
  }
}

void PatternFrame::Row(int y, Rgb* out) const {
  if (y < height_ / 3) {
    std::copy(bars_.begin(), bars_.end(), out);
  } else {
    // The part of the gradient that is constant along a row. It goes negative once t_ exceeds y,
    // and the mask below still brings the sum into 0 to 255.
    const int base = 2 * (y - t_);
    for (int x = 0; x < width_; ++x) {
      const int v = (x + base) & 255;
      out[x] = {v, 255 - v, blue_[size_t(x)]};
    }
  }
  Overlay(y, [out](int x, const Rgb& c) { out[x] = c; });
}

namespace {

// Every value of the pattern is a byte already.
template <int kBytes>
void PutBgr(uint8_t* out, int x, const Rgb& c) {
  uint8_t* p = out + size_t(x) * kBytes;
  p[0] = uint8_t(c.b);
  p[1] = uint8_t(c.g);
  p[2] = uint8_t(c.r);
  if (kBytes == 4) p[3] = 255;
}

}  // namespace

template <int kBytes>
void PatternFrame::Bgr(int y, uint8_t* out) const {
  if (y < height_ / 3) {
    std::memcpy(out, kBytes == 4 ? bars4_.data() : bars3_.data(), size_t(width_) * kBytes);
  } else {
    // The gradient's green and red: v = (x + base) & 255 and 255 - v.
    const uint8_t base = uint8_t(2 * (y - t_));
    const uint8_t* blue = blue_.data();
    for (int x = 0; x < width_; ++x) {
      // Byte wraparound does the work of the & 255 in Row: with y - t_ = -40 the base is 176, and
      // x = 100 gives 276 - 256 = 20, the same as (100 - 80) & 255.
      const uint8_t v = uint8_t(uint8_t(x) + base);
      uint8_t* p = out + size_t(x) * kBytes;
      p[0] = blue[x];
      p[1] = uint8_t(255 - v);
      p[2] = v;
      if (kBytes == 4) p[3] = 255;
    }
  }
  Overlay(y, [out](int x, const Rgb& c) { PutBgr<kBytes>(out, x, c); });
}

void PatternFrame::BgrRow(int y, uint8_t* out, int bytesPerPixel) const {
  // Any value other than 4 writes 3-byte pixels.
  if (bytesPerPixel == 4) {
    Bgr<4>(y, out);
  } else {
    Bgr<3>(y, out);
  }
}

// For components from 0 to 255 the results stay within 16 to 235 for Y and 16 to 240 for U and V,
// so callers can narrow them to bytes without clamping. The chroma weights add up to 0, so greys
// give exactly 128.
void ToYuv(const Rgb& c, int* y, int* u, int* v) {
  *y = ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
  *u = ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128;
  *v = ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128;
}

std::vector<uint8_t> Yuv420Frame(int frame, int width, int height) {
  const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t lumaBytes = size_t(width) * height;
  std::vector<uint8_t> out(lumaBytes + 2 * cw * ch);
  const PatternFrame pattern(frame, width, height);
  std::vector<Rgb> row(size_t(width > 0 ? width : 0));
  for (int y = 0; y < height; ++y) {
    pattern.Row(y, row.data());
    for (int x = 0; x < width; ++x) {
      int yy, u, v;
      ToYuv(row[size_t(x)], &yy, &u, &v);
      out[size_t(y) * width + x] = uint8_t(yy);
      // The last column or row of an odd-sized picture has an even index, so it still fills its
      // chroma sample: at width 5, x = 4 writes the third of 3.
      if (x % 2 == 0 && y % 2 == 0) {
        const size_t c = size_t(y / 2) * cw + x / 2;
        out[lumaBytes + c] = uint8_t(u);
        out[lumaBytes + cw * ch + c] = uint8_t(v);
      }
    }
  }
  return out;
}

}  // namespace orv::pattern
