// The built-in moving test pattern of the host programs: colour bars that
// scroll, a moving gradient, a bright square that travels across the
// picture and the frame number in binary blocks at the bottom left, so that
// a decoded picture tells which frame it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::pattern {

// The frame number: bit i (i = 0 to 11) is the block of kNumberBlockSize x
// kNumberBlockSize samples at x = 16 i on the picture's last 16 rows, grey
// kNumberOn for 1 and kNumberOff for 0.
inline constexpr int kNumberBits = 12;
inline constexpr int kNumberBlockSize = 16;
inline constexpr int kNumberOn = 230;
inline constexpr int kNumberOff = 30;

struct Rgb {
  int r, g, b;
};

// The colour of one sample of frame `frame`.
Rgb Colour(int x, int y, int frame, int width, int height);

// The colours of one frame row by row, each sample as Colour gives it; what
// depends on the column alone is worked out once for the frame.
class PatternFrame {
 public:
  PatternFrame(int frame, int width, int height);
  // Row y (0 is the top) into out[0] .. out[width - 1].
  void Row(int y, Rgb* out) const;
  // The same row as bitmap bytes: blue, green, red and, with 4 bytes per
  // pixel, 255.
  void BgrRow(int y, uint8_t* out, int bytesPerPixel) const;

 private:
  template <typename Put>
  void Overlay(int y, Put put) const;
  template <int kBytes>
  void Bgr(int y, uint8_t* out) const;

  int t_, width_, height_;
  int side_, sx_, sy_;           // the square
  std::vector<Rgb> bars_;        // the bars' colour of each column
  std::vector<uint8_t> blue_;    // the gradient's blue of each column
  std::vector<uint8_t> bars3_;   // the bars' row as 3- and 4-byte pixels
  std::vector<uint8_t> bars4_;
};

// Studio-range Y, Cb, Cr of a colour (ITU-R BT.601, 8-bit integer weights).
void ToYuv(const Rgb& c, int* y, int* u, int* v);

// Frame `frame` as tight planar 4:2:0: Y (width x height), then Cb and Cr
// ((width+1)/2 x (height+1)/2), chroma from the top-left sample of each
// 2 x 2 square.
std::vector<uint8_t> Yuv420Frame(int frame, int width, int height);

}  // namespace orv::pattern
