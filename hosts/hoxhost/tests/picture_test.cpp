// The host's picture conversions against the conversions on the other side:
// Y4M samples through the host's DIB and the encoder's own RGB conversion
// come back, and the display library's pictures of decoded samples go back
// to those samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "display/convert/pixel_ops.h"
#include "hosts/hoxhost/picture.h"
#include "videoenc/input/convert.h"

namespace {

using hoxhost::EncoderInverse;

// The encoder's conversion of one row of B, G, R pixels.
struct Forward {
  std::vector<uint8_t> y, cb, cr;
};
Forward Encode(const venc::RgbYuvCoefficients& w, const std::vector<uint8_t>& bgr, int width) {
  Forward f{std::vector<uint8_t>(size_t(width)), std::vector<uint8_t>(size_t(width + 1) / 2),
            std::vector<uint8_t>(size_t(width + 1) / 2)};
  venc::input::ActiveInputKernels().rgb24Row(bgr.data(), width, w, f.y.data(), f.cb.data(), f.cr.data());
  return f;
}

bool Clipped(const uint8_t* bgr) { return bgr[0] % 255 == 0 || bgr[1] % 255 == 0 || bgr[2] % 255 == 0; }

// The samples each Yuv Mode gives for RGB 0..255.
struct Mode {
  unsigned yuvMode;
  int lumaLow, lumaHigh;
};
constexpr Mode kModes[] = {{0, 1, 246}, {1, 16, 235}};

TEST(HostPicture, EveryGreyLevelComesBackThroughTheEncodersConversion) {
  for (const Mode m : kModes) {
    const venc::RgbYuvCoefficients w = hoxhost::EncoderWeights(m.yuvMode);
    const EncoderInverse inverse(w);
    std::vector<uint8_t> luma(256), chroma(128, 128), bgr(3 * 256);
    for (int v = 0; v < 256; ++v) luma[size_t(v)] = uint8_t(v);
    inverse.Row(luma.data(), chroma.data(), chroma.data(), 256, bgr.data());
    const Forward f = Encode(w, bgr, 256);
    for (int v = 0; v < 256; ++v) {
      // Levels outside the mode's range come back as its nearest end.
      const int expected = std::clamp(v, m.lumaLow, m.lumaHigh);
      EXPECT_NEAR(f.y[size_t(v)], expected, 1) << "mode " << m.yuvMode << " grey " << v;
      if (v % 2 == 0 && v >= m.lumaLow && v <= m.lumaHigh) {
        EXPECT_NEAR(f.cb[size_t(v / 2)], 128, 1) << "mode " << m.yuvMode << " grey " << v;
        EXPECT_NEAR(f.cr[size_t(v / 2)], 128, 1) << "mode " << m.yuvMode << " grey " << v;
      }
    }
  }
}

// Every luma value beside every chroma pair: wherever the host's colour of
// the pixel that carries the chroma does not clip, all three samples come
// back exactly.
TEST(HostPicture, EverySampleTripleComesBackExactlyWhereNothingClips) {
  for (const Mode m : kModes) {
    const venc::RgbYuvCoefficients w = hoxhost::EncoderWeights(m.yuvMode);
    const EncoderInverse inverse(w);
    // Pixel 2j has luma j; every chroma sample of the row is (u, v).
    std::vector<uint8_t> luma(512), cb(256), cr(256), bgr(3 * 512);
    for (int x = 0; x < 512; ++x) luma[size_t(x)] = uint8_t(x / 2);
    long exact = 0, checked = 0;
    for (int u = 0; u < 256; ++u)
      for (int v = 0; v < 256; ++v) {
        std::fill(cb.begin(), cb.end(), uint8_t(u));
        std::fill(cr.begin(), cr.end(), uint8_t(v));
        inverse.Row(luma.data(), cb.data(), cr.data(), 512, bgr.data());
        const Forward f = Encode(w, bgr, 512);
        for (int j = 0; j < 256; ++j) {
          if (Clipped(&bgr[size_t(6 * j)])) continue;
          ++checked;
          const bool same = f.y[size_t(2 * j)] == j && f.cb[size_t(j)] == u && f.cr[size_t(j)] == v;
          exact += same;
          if (!same)
            ADD_FAILURE() << "mode " << m.yuvMode << ": " << j << " " << u << " " << v << " came back as "
                          << int(f.y[size_t(2 * j)]) << " " << int(f.cb[size_t(j)]) << " " << int(f.cr[size_t(j)]);
          if (!same && checked - exact > 5) return;
        }
      }
    EXPECT_GT(checked, 1000000) << "mode " << m.yuvMode;
  }
}

// A Y4M frame of noise in the studio range, odd sizes included: the DIB
// is bottom-up, each chroma sample sits on its square's pixels, and the
// encoder's picture conversion gives the frame back.
TEST(HostPicture, ANoisyFrameComesBackThroughTheEncodersPictureConversion) {
  struct Size {
    int width, height;
  };
  std::mt19937 random(7);
  for (const Size s : {Size{32, 16}, Size{18, 7}, Size{1, 1}}) {
    for (const Mode m : kModes) {
      const int cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
      std::vector<uint8_t> frame(size_t(s.width) * s.height + 2 * size_t(cw) * ch);
      for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i < size_t(s.width) * s.height ? 60 + random() % 120 : 100 + random() % 56);
      std::vector<uint8_t> dib;
      hoxhost::DibFromYuv420(EncoderInverse(hoxhost::EncoderWeights(m.yuvMode)), frame.data(), s.width, s.height,
                             &dib);
      BITMAPINFOHEADER h;
      std::memcpy(&h, dib.data(), sizeof h);
      ASSERT_EQ(h.biWidth, s.width);
      ASSERT_EQ(h.biHeight, s.height);
      ASSERT_EQ(h.biBitCount, 24);
      ASSERT_EQ(dib.size(), sizeof h + hoxhost::DibRowBytes(s.width) * s.height);
      std::vector<uint8_t> picture(venc::input::PictureBytes(s.width, s.height));
      venc::input::ConvertRgb24ToYuv420(venc::input::ActiveInputKernels(), s.width, s.height, dib.data() + sizeof h,
                                        picture.data(), hoxhost::EncoderWeights(m.yuvMode));
      const int stride = venc::input::LumaStride(s.width);
      const uint8_t* cb = picture.data() + size_t(stride) * venc::input::PaddedRows(s.height);
      const uint8_t* cr = cb + size_t(stride) * venc::input::PaddedRows(s.height) / 4;
      for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
          ASSERT_EQ(picture[size_t(y) * stride + x], frame[size_t(y) * s.width + x])
              << s.width << "x" << s.height << " mode " << m.yuvMode << " luma " << x << "," << y;
      const uint8_t* fcb = frame.data() + size_t(s.width) * s.height;
      const uint8_t* fcr = fcb + size_t(cw) * ch;
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          ASSERT_EQ(cb[size_t(y) * stride / 2 + x], fcb[size_t(y) * cw + x]) << "Cb " << x << "," << y;
          ASSERT_EQ(cr[size_t(y) * stride / 2 + x], fcr[size_t(y) * cw + x]) << "Cr " << x << "," << y;
        }
    }
  }
}

// The primaries and black and white of the studio range.
TEST(HostPicture, StudioRangePrimariesComeBack) {
  struct Colour {
    uint8_t y, cb, cr;
  };
  const Colour colours[] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}};
  for (const Mode m : kModes) {
    const venc::RgbYuvCoefficients w = hoxhost::EncoderWeights(m.yuvMode);
    for (const Colour c : colours) {
      std::vector<uint8_t> bgr(6);
      const uint8_t luma[2] = {c.y, c.y};
      EncoderInverse(w).Row(luma, &c.cb, &c.cr, 2, bgr.data());
      const Forward f = Encode(w, bgr, 2);
      EXPECT_EQ(f.y[0], c.y) << "mode " << m.yuvMode << " colour " << int(c.y);
      EXPECT_NEAR(f.cb[0], c.cb, m.yuvMode == 0 ? 0 : 1) << "mode " << m.yuvMode << " colour " << int(c.y);
      EXPECT_NEAR(f.cr[0], c.cr, m.yuvMode == 0 ? 0 : 1) << "mode " << m.yuvMode << " colour " << int(c.y);
    }
  }
}

// A DIB drawn by the display library's conversion from decoded samples,
// 24 and 32 bits, top-down and bottom-up, goes back to those samples: luma
// exactly, chroma within the bit the display drops.
TEST(HostPicture, TheDisplaysPicturesGoBackToTheirSamples) {
  struct Layout {
    int bits;
    bool topDown;
  };
  constexpr int kWidth = 64, kHeight = 32;
  std::mt19937 random(11);
  std::vector<uint8_t> luma(size_t(kWidth) * kHeight), cb(size_t(kWidth / 2) * kHeight / 2), cr(cb.size());
  // Luma and chroma whose colours do not clip.
  for (uint8_t& v : luma) v = uint8_t(64 + random() % 128);
  for (size_t i = 0; i < cb.size(); ++i) {
    cb[i] = uint8_t(112 + random() % 32);
    cr[i] = uint8_t(112 + random() % 32);
  }
  cb[0] = cr[0] = 128;  // grey stays grey
  for (const Layout l : {Layout{24, false}, Layout{32, true}}) {
    const int bytes = l.bits / 8;
    const size_t stride = (size_t(kWidth) * bytes + 3) & ~size_t(3);
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof h;
    h.biWidth = kWidth;
    h.biHeight = l.topDown ? -kHeight : kHeight;
    h.biBitCount = WORD(l.bits);
    h.biCompression = BI_RGB;
    std::vector<uint8_t> dib(sizeof h + stride * kHeight);
    std::memcpy(dib.data(), &h, sizeof h);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const size_t c = size_t(y / 2) * (kWidth / 2) + x / 2;
        const disp::ops::Rgb rgb = disp::ops::YuvToRgb(luma[size_t(y) * kWidth + x], cb[c], cr[c]);
        uint8_t* p = dib.data() + sizeof h + stride * size_t(l.topDown ? y : kHeight - 1 - y) + size_t(x) * bytes;
        p[0] = rgb.b;
        p[1] = rgb.g;
        p[2] = rgb.r;
      }
    std::vector<uint8_t> frame;
    int width = 0, height = 0;
    ASSERT_TRUE(hoxhost::Yuv420FromDib(dib.data(), &frame, &width, &height));
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    for (size_t i = 0; i < luma.size(); ++i) EXPECT_EQ(frame[i], luma[i]) << l.bits << " bits, luma " << i;
    for (size_t i = 0; i < cb.size(); ++i) {
      EXPECT_NEAR(frame[luma.size() + i], cb[i], 1) << "Cb " << i;
      EXPECT_NEAR(frame[luma.size() + cb.size() + i], cr[i], 1) << "Cr " << i;
    }
    EXPECT_EQ(frame[luma.size()], 128);
    EXPECT_EQ(frame[luma.size() + cb.size()], 128);
  }
  // Other pixel formats are refused.
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = 2;
  h.biHeight = 2;
  h.biBitCount = 16;
  std::vector<uint8_t> dib(sizeof h + 8);
  std::memcpy(dib.data(), &h, sizeof h);
  std::vector<uint8_t> frame;
  int width = 0, height = 0;
  EXPECT_FALSE(hoxhost::Yuv420FromDib(dib.data(), &frame, &width, &height));
}

// The display's inverse solved in floating point, as the reader's exact
// integers must give it: the luma of each colour, and the chroma of a
// square from the mean of its pixels' differences, each rounded to the
// nearest (for chroma, to the nearest even difference).
struct DisplayInverse {
  static constexpr double kR = 208.0 / 408.0, kB = 100.0 / 516.0;
  double y, cu, cv;
  DisplayInverse(int blue, int green, int red) {
    const double b = 128.0 * blue + 63.5, g = 128.0 * green + 63.5, r = 128.0 * red + 63.5;
    const double l = (g + kR * r + kB * b) / (1.0 + kR + kB);
    y = (g + kR * r + kB * b) / (149.0 * (1.0 + kR + kB)) + 16.0;
    cu = (b - l) / 516.0;
    cv = (r - l) / 408.0;
  }
};

// A 24-bit bottom-up DIB of width x 2 from B, G, R triples (bottom row last).
std::vector<uint8_t> TwoRowDib(const std::vector<uint8_t>& top, const std::vector<uint8_t>& bottom, int width) {
  BITMAPINFOHEADER h = hoxhost::DibHeader(width, 2);
  std::vector<uint8_t> dib(sizeof h + h.biSizeImage);
  std::memcpy(dib.data(), &h, sizeof h);
  std::memcpy(dib.data() + sizeof h, bottom.data(), bottom.size());
  std::memcpy(dib.data() + sizeof h + hoxhost::DibRowBytes(width), top.data(), top.size());
  return dib;
}

TEST(HostPicture, EveryColourReadsAsItsNearestLuma) {
  constexpr int kWidth = 4096;
  std::vector<uint8_t> top(3 * kWidth), bottom(3 * kWidth), frame;
  for (int first = 0; first < 1 << 24; first += 2 * kWidth) {
    for (int i = 0; i < 2 * kWidth; ++i) {
      const int colour = first + i;
      uint8_t* p = (i < kWidth ? top.data() : bottom.data()) + 3 * (i % kWidth);
      p[0] = uint8_t(colour), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour >> 16);
    }
    int width = 0, height = 0;
    ASSERT_TRUE(hoxhost::Yuv420FromDib(TwoRowDib(top, bottom, kWidth).data(), &frame, &width, &height));
    for (int i = 0; i < 2 * kWidth; ++i) {
      const int colour = first + i;
      const double y = DisplayInverse(colour & 255, (colour >> 8) & 255, colour >> 16).y;
      ASSERT_EQ(frame[size_t(i)], uint8_t(std::lround(y))) << "B, G, R " << (colour & 255) << ", "
                                                           << ((colour >> 8) & 255) << ", " << (colour >> 16);
    }
  }
}

// Squares whose mean Cr difference lies exactly halfway between two even
// differences (+1 and -1 from grey): it rounds away from grey, on a row
// long enough for the SIMD kernel.
TEST(HostPicture, AHalfwayCrRoundsAwayFromGrey) {
  // B, G, R of the square's top pair and bottom pair.
  const uint8_t up[2][12] = {{16, 0, 5, 16, 1, 5, 16, 1, 6, 16, 1, 6},   // Z = +1401
                             {23, 0, 1, 23, 0, 1, 23, 0, 2, 24, 0, 2}};  // Z = -1401
  constexpr int kWidth = 32;
  std::vector<uint8_t> top(3 * kWidth), bottom(3 * kWidth);
  for (int square = 0; square < kWidth / 2; ++square) {
    const uint8_t* q = up[square % 2];
    std::memcpy(&top[6 * size_t(square)], q, 6);
    std::memcpy(&bottom[6 * size_t(square)], q + 6, 6);
  }
  std::vector<uint8_t> frame;
  int width = 0, height = 0;
  ASSERT_TRUE(hoxhost::Yuv420FromDib(TwoRowDib(top, bottom, kWidth).data(), &frame, &width, &height));
  const uint8_t* cr = frame.data() + 2 * kWidth + kWidth / 2;
  for (int square = 0; square < kWidth / 2; ++square)
    EXPECT_EQ(cr[square], square % 2 ? 126 : 130) << "square " << square;
}

// Squares of random and of nearly grey pixels, whole and cut by the
// picture's edge: the mean difference rounds to the nearest; where it lies
// exactly halfway (Cr of four pixels only), away from grey.
TEST(HostPicture, ChromaReadsAsTheNearestMeanOfItsSquare) {
  std::mt19937 random(5);
  for (const int width : {64, 63}) {
    for (const int height : {2, 1}) {
      for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(3 * size_t(width)), std::vector<uint8_t>(3 * size_t(width))};
        for (auto& row : rows)
          for (size_t i = 0; i < row.size(); i += 3) {
            const int grey = int(random() % 256);
            for (int c = 0; c < 3; ++c)
              row[i + size_t(c)] =
                  uint8_t(round % 2 ? random() % 256 : std::clamp(grey + int(random() % 7) - 3, 0, 255));
          }
        std::vector<uint8_t> dib;
        if (height == 2) {
          dib = TwoRowDib(rows[0], rows[1], width);
        } else {
          BITMAPINFOHEADER h = hoxhost::DibHeader(width, 1);
          dib.resize(sizeof h + h.biSizeImage);
          std::memcpy(dib.data(), &h, sizeof h);
          std::memcpy(dib.data() + sizeof h, rows[0].data(), rows[0].size());
        }
        std::vector<uint8_t> frame;
        int w = 0, h = 0;
        ASSERT_TRUE(hoxhost::Yuv420FromDib(dib.data(), &frame, &w, &h));
        const int cw = (width + 1) / 2;
        for (int cx = 0; cx < cw; ++cx) {
          double cu = 0, cv = 0;
          int n = 0;
          for (int r = 0; r < height; ++r)
            for (int x = 2 * cx; x < 2 * cx + 2 && x < width; ++x, ++n) {
              const uint8_t* p = &rows[r][3 * size_t(x)];
              const DisplayInverse d(p[0], p[1], p[2]);
              cu += d.cu;
              cv += d.cv;
            }
          const uint8_t* cb = frame.data() + size_t(width) * height;
          const uint8_t* cr = cb + cw;
          EXPECT_EQ(cb[cx], 128 + 2 * std::lround(cu / n)) << width << "x" << height << " square " << cx;
          // Halfway in floating point means halfway within its error.
          const double mean = cv / n, away = std::copysign(std::floor(std::abs(mean) + 0.5 + 1e-9), mean);
          EXPECT_EQ(cr[cx], 128 + 2 * long(away)) << width << "x" << height << " square " << cx;
        }
      }
    }
  }
}

}  // namespace
