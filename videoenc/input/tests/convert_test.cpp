// The picture conversions: colour cases, weights, orientation and chroma
// siting, odd sizes, RGB555 and palette expansion, the IYUV copy, the
// 720 x 480 decimation and the smoothed rows. Every picture test runs over
// the portable and the SSE2 kernel family.
#include "input/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "picture_util.h"
#include "win32/system.h"

using namespace venc::input;
using venc::RgbYuvCoefficients;
using namespace venc::input::test;

namespace {

// The conversion of one pixel as stated for the encoder: weighted sums in
// 32 bits, arithmetic shift by 8, offsets, clamping to 0..255.
int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// The offset is added after the shift and before the clamp. White in mode 1 at ratio 100: 220 *
// 255 + 128 = 56228, shifted to 219, plus 16 gives 235.
int RefY(Bgr c, const RgbYuvCoefficients& w) {
  return Clamp(((w.lumaB * c.b + w.lumaG * c.g + w.lumaR * c.r + 128) >> 8) + w.lumaOffset);
}
// Unlike luma, chroma adds no rounding term, so the shift rounds negative sums down: red in mode 1
// gives -38 * 255 = -9690, shifted to -38, hence Cb 90.
int RefCb(Bgr c, const RgbYuvCoefficients& w) {
  return Clamp(((w.cbB * c.b + w.cbG * c.g + w.cbR * c.r) >> 8) + 128);
}
int RefCr(Bgr c, const RgbYuvCoefficients& w) {
  return Clamp(((w.crB * c.b + w.crG * c.g + w.crR * c.r) >> 8) + 128);
}

// One kernel family under test: the name labels the test instance, and the feature bits are what
// InitInputKernels chooses from.
struct Family {
  const char* name;
  DWORD features;
};
// GoogleTest finds this by argument lookup and prints the name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

// Each test gets its own kernel table built from the parameter's feature bits, so the portable
// family is exercised even on a processor that has SSE2.
class Conversion : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override { InitInputKernels(&kernels_, GetParam().features); }
  InputKernels kernels_;
};

// The last argument turns the family name into the test name suffix, which GoogleTest requires to
// be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Kernels, Conversion,
                         ::testing::Values(Family{"portable", 0}, Family{"sse2", ORV_CPU_SSE2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Converts a bitmap through ConvertInputFrame into a fresh picture whose
// every byte (padding and a guard after it) starts as `fill`.
std::vector<uint8_t> Convert(const InputKernels& k, const Bitmap& bm, RgbYuvCoefficients w,
                             uint8_t fill = 0xEE, bool* accepted = nullptr) {
  const int width = bm.info()->biWidth;
  const int height = bm.info()->biHeight;
  Workspace ws(width, height, &k, w);
  std::vector<uint8_t> out(PictureBytes(width, height) + 64, fill);
  // The verdict is only handed out through `accepted`; a caller that passes none relies on the
  // sample checks to notice a refused frame.
  const bool ok = ConvertInputFrame(ws.setup, bm.pixels.data(), bm.info(), out.data());
  if (accepted) *accepted = ok;
  return out;
}

TEST(RgbYuvCoefficients, LumaWeightsFollowTheRatio) {
  struct Case {
    int mode, ratio;
    int b, g, r, offset;
  };
  // Luma weights are the ratio 100 weights scaled and truncated, not rounded: 25 * 150 / 100 =
  // 37.5 gives 37, and at ratio 1 the weights 28, 144, 74 shrink to 0, 1, 0. The offset depends on
  // the mode alone.
  const Case cases[] = {
      {0, 100, 28, 144, 74, 1},  {1, 100, 25, 129, 66, 16}, {0, 150, 42, 216, 111, 1},
      {1, 150, 37, 193, 99, 16}, {0, 199, 55, 286, 147, 1}, {1, 199, 49, 256, 131, 16},
      {1, 50, 12, 64, 33, 16},   {0, 1, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    const RgbYuvCoefficients w = MakeRgbYuvCoefficients(c.mode, c.ratio);
    EXPECT_EQ(w.lumaB, c.b) << c.mode << "/" << c.ratio;
    EXPECT_EQ(w.lumaG, c.g) << c.mode << "/" << c.ratio;
    EXPECT_EQ(w.lumaR, c.r) << c.mode << "/" << c.ratio;
    EXPECT_EQ(w.lumaOffset, c.offset);
    EXPECT_EQ(w.lumaRounding, 128);
  }
  // The chroma weights are checked at the far ends of the ratio, 199 here and 1 below, where
  // weights that wrongly followed the ratio would differ clearly from the expected ones.
  const RgbYuvCoefficients m0 = MakeRgbYuvCoefficients(0, 199);
  EXPECT_EQ((std::vector<int>{m0.cbB, m0.cbG, m0.cbR, m0.crB, m0.crG, m0.crR}),
            (std::vector<int>{130, -83, -43, -21, -108, 129}));
  const RgbYuvCoefficients m1 = MakeRgbYuvCoefficients(1, 1);
  EXPECT_EQ((std::vector<int>{m1.cbB, m1.cbG, m1.cbR, m1.crB, m1.crG, m1.crR}),
            (std::vector<int>{112, -74, -38, -18, -94, 113}));
}

// Uniform pictures of the worked colours, through the 8-, 24- and 32-bit
// routes: every written sample, odd and even columns alike.
TEST_P(Conversion, ColourCases) {
  struct Case {
    int mode, ratio;
    Bgr colour;
    int y, cb, cr;
  };
  // Some rows reach the clamp: blue in mode 0 gives Cb (130 * 255 >> 8) + 128 = 257, stored as
  // 255, and white at ratio 199 in mode 1 gives luma 450, also stored as 255. White in mode 0 has
  // Cb 131 because its Cb weights sum to 4, not 0.
  const Case cases[] = {
      {1, 100, {0, 0, 0}, 16, 128, 128},        {1, 100, {255, 255, 255}, 235, 128, 128},
      {1, 100, {128, 128, 128}, 126, 128, 128}, {1, 100, {0, 0, 255}, 82, 90, 240},
      {1, 100, {255, 0, 0}, 41, 239, 110},      {1, 100, {0, 255, 0}, 144, 54, 34},
      {0, 100, {0, 0, 0}, 1, 128, 128},         {0, 100, {255, 255, 255}, 246, 131, 128},
      {0, 100, {128, 128, 128}, 124, 130, 128}, {0, 100, {0, 0, 255}, 75, 85, 255},
      {0, 100, {255, 0, 0}, 29, 255, 107},      {1, 199, {255, 255, 255}, 255, 128, 128},
      {0, 199, {255, 255, 255}, 255, 131, 128}, {1, 50, {100, 100, 100}, 59, 128, 128},
  };
  // Both sides are odd and the width is no multiple of 16, so the ends of rows and the last chroma
  // column and row, which have no full pair of pixels behind them, are covered too.
  const int width = 19, height = 17;
  for (const Case& c : cases) {
    const RgbYuvCoefficients w = MakeRgbYuvCoefficients(c.mode, c.ratio);
    const auto colour = [&](int, int) { return c.colour; };
    // The palette frame has a one-entry table and only pixel value 0, so all three frames show the
    // same colour and share one set of expected values.
    std::vector<Bitmap> frames = {
        MakeBitmap(width, height, 24, colour), MakeBitmap(width, height, 32, colour),
        MakePaletteBitmap(width, height, {c.colour}, [](int, int) { return uint8_t(0); })};
    for (const Bitmap& bm : frames) {
      const auto out = Convert(kernels_, bm, w);
      const PictureView p{out.data(), width, height};
      const std::string what = std::to_string(bm.info()->biBitCount) + " bits, mode " +
                               std::to_string(c.mode) + " ratio " + std::to_string(c.ratio);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(p.Y(x, y), c.y) << what << " at " << x << "," << y;
      }
      for (int y = 0; y < (height + 1) / 2; ++y) {
        for (int x = 0; x < (width + 1) / 2; ++x) {
          ASSERT_EQ(p.Cb(x, y), c.cb) << what;
          ASSERT_EQ(p.Cr(x, y), c.cr) << what;
        }
      }
    }
  }
}

// Every pixel its own colour: luma from the pixel at its place, chroma row
// k from picture row 2k (odd height) or 2k + 1 (even height), chroma sample
// j from column 2j alone, and every padding sample left as it was.
TEST_P(Conversion, GeometryAndPadding) {
  // The sizes mix exact multiples of 16 with odd and even sides that need padding: 33 x 31 is
  // stored as 48 x 32 luma samples, and 16 x 17 needs no extra columns but 32 rows.
  const std::pair<int, int> sizes[] = {{16, 16}, {17, 16},   {16, 17},  {33, 31},
                                       {45, 20}, {720, 480}, {719, 575}};
  const ColourFn colour = [](int x, int y) {
    return Bgr{uint8_t(x * 7 + y * 3), uint8_t((x * 13) ^ (y * 5)), uint8_t(x + y * 11)};
  };
  std::mt19937 rng(3);
  std::vector<Bgr> table(256);
  for (Bgr& e : table) e = Bgr{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  // The value wraps at 256 and the table has 256 entries, so every pixel names an existing colour.
  const auto index = [](int x, int y) { return uint8_t(x * 31 + y * 17); };
  const RgbYuvCoefficients w = MakeRgbYuvCoefficients(0, 100);
  for (auto [width, height] : sizes) {
    for (int bits : {8, 16, 24, 32}) {
      const Bitmap bm = bits == 8 ? MakePaletteBitmap(width, height, table, index)
                                  : MakeBitmap(width, height, bits, colour);
      const auto source = [&](int x, int y) {
        if (bits == 8) return table[index(x, y)];
        Bgr c = colour(x, y);
        // A 16-bit pixel keeps five bits per channel and expands with the low three bits zero, so
        // the expected colour is masked the same way: 0xFF becomes 0xF8.
        if (bits == 16) c = Bgr{uint8_t(c.b & 0xF8), uint8_t(c.g & 0xF8), uint8_t(c.r & 0xF8)};
        return c;
      };
      const auto out = Convert(kernels_, bm, w);
      const PictureView p{out.data(), width, height};
      const std::string what =
          std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(bits);
      const int cw = (width + 1) / 2, ch = (height + 1) / 2;
      const int stride = LumaStride(width), rows = PaddedRows(height);
      // The loops run over the stored plane rather than the picture, so a write into the spare
      // columns or rows fails just like a wrong sample.
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < stride; ++x) {
          const int want = x < width && y < height ? RefY(source(x, y), w) : 0xEE;
          ASSERT_EQ(p.Y(x, y), want) << what << " luma " << x << "," << y;
        }
      }
      for (int k = 0; k < rows / 2; ++k) {
        // With an odd height the last chroma row has only one picture row: at height 17, k = 8
        // reads row 16, as row 17 does not exist. At height 16, k = 7 reads row 15.
        const int row = height % 2 ? 2 * k : 2 * k + 1;
        for (int j = 0; j < stride / 2; ++j) {
          const bool written = j < cw && k < ch;
          ASSERT_EQ(p.Cb(j, k), written ? RefCb(source(2 * j, row), w) : 0xEE)
              << what << " Cb " << j << "," << k;
          ASSERT_EQ(p.Cr(j, k), written ? RefCr(source(2 * j, row), w) : 0xEE)
              << what << " Cr " << j << "," << k;
        }
      }
      // The guard bytes after Cr must be untouched, which catches a kernel that stores a whole
      // vector past the end of the last row.
      for (size_t i = PictureBytes(width, height); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
    }
  }
}

// A bottom-up bitmap whose first stored row is white and the rest black.
TEST_P(Conversion, FirstStoredRowIsTheBottomRow) {
  // An even and an odd height are both tried because the chroma row choice differs between them,
  // while the luma orientation must not.
  for (int height : {16, 17}) {
    for (int bits : {24, 32}) {
      const int width = 24;
      Bitmap bm = MakeBitmap(width, height, bits, [](int, int) { return Bgr{0, 0, 0}; });
      // Whitens the first stored row as raw bytes, including any alignment padding and, at 32
      // bits, the fourth byte of each pixel.
      std::fill(bm.pixels.begin(), bm.pixels.begin() + StoredRowBytes(width, bits), 255);
      const auto out = Convert(kernels_, bm, MakeRgbYuvCoefficients(1, 100));
      const PictureView p{out.data(), width, height};
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // In mode 1 at ratio 100 white is 235 and black is 16, so the white row may appear only
          // at the bottom, y = height - 1.
          ASSERT_EQ(p.Y(x, y), y == height - 1 ? 235 : 16) << bits << " bits, row " << y;
        }
      }
    }
  }
}

TEST_P(Conversion, Rgb555Expansion) {
  struct Case {
    uint16_t word;
    Bgr colour;
  };
  // Each five-bit channel is shifted left by three, so the full value 31 gives 248 and not 255.
  // The top bit is ignored: 0x7FFF and 0xFFFF agree, and 0x8000 is black. In 0x5294 every channel
  // is 20, giving 160.
  const Case cases[] = {
      {0x7FFF, {248, 248, 248}}, {0xFFFF, {248, 248, 248}}, {0x001F, {248, 0, 0}},
      {0x03E0, {0, 248, 0}},     {0x7C00, {0, 0, 248}},     {0x8000, {0, 0, 0}},
      {0x5294, {160, 160, 160}}, {0x0421, {8, 8, 8}},
  };
  const int width = 19, height = 3;
  for (const Case& c : cases) {
    std::vector<uint8_t> src(size_t(Rgb555RowBytes(width)) * height);
    for (size_t i = 0; i + 1 < src.size(); i += 2) {
      // The word is stored low byte first, the byte order of a 16-bit bitmap pixel.
      src[i] = uint8_t(c.word);
      src[i + 1] = uint8_t(c.word >> 8);
    }
    const size_t stride = size_t(Rgb24RowBytes(width));
    std::vector<uint8_t> dst(stride * height, 0x11);
    ExpandRgb555ToRgb24(kernels_, width, height, src.data(), dst.data());
    // Only pixel bytes are compared, not what follows the 57 bytes of a row. As every pixel has
    // the same word, this test says nothing about row order.
    for (int r = 0; r < height; ++r) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = dst.data() + r * stride + 3 * x;
        ASSERT_EQ(p[0], c.colour.b) << std::hex << c.word;
        ASSERT_EQ(p[1], c.colour.g) << std::hex << c.word;
        ASSERT_EQ(p[2], c.colour.r) << std::hex << c.word;
      }
    }
  }
}

TEST_P(Conversion, PaletteOfRedConvertsLikeRed) {
  const int width = 37, height = 18;
  const std::vector<Bgr> red(256, Bgr{0, 0, 255});
  const Bitmap pal =
      MakePaletteBitmap(width, height, red, [](int x, int y) { return uint8_t(x * 5 + y * 9); });
  const Bitmap rgb = MakeBitmap(width, height, 24, [](int, int) { return Bgr{0, 0, 255}; });
  const RgbYuvCoefficients w = MakeRgbYuvCoefficients(1, 100);
  // Whole buffers are compared, so the padding and the guard must match as well as the samples.
  // The pixel values vary over the table, but each entry is the same red.
  EXPECT_EQ(Convert(kernels_, pal, w), Convert(kernels_, rgb, w));
}

// Pixel values past the colour table the header declares refuse the frame
// and leave the destination as it was.
TEST_P(Conversion, PaletteValuesBeyondTheDeclaredTable) {
  struct Case {
    DWORD declared;   // biClrUsed
    size_t entries;   // entries actually given after the header
    uint8_t largest;  // largest pixel value in the picture
    bool accepted;
  };
  // Valid pixel values run from 0 to declared - 1, so 16 colours accept 15 and refuse 16. A count
  // of 0 or above 256 stands for 256, which lets 255 through.
  const Case cases[] = {
      {16, 16, 15, true},  {16, 16, 16, false},   {1, 1, 0, true},        {1, 1, 1, false},
      {0, 256, 255, true}, {300, 256, 255, true}, {255, 255, 255, false},
  };
  const int width = 21, height = 17;
  for (const Case& c : cases) {
    std::vector<Bgr> table(c.entries, Bgr{10, 20, 30});
    Bitmap bm = MakePaletteBitmap(width, height, table, [&](int x, int y) {
      // The one pixel with the largest value sits at the right end of the top picture row, the
      // last one stored in a bottom-up bitmap, so a check that stops early or skips the end of a
      // row would miss it.
      return x == width - 1 && y == 0 ? c.largest : uint8_t(0);
    });
    // Set after the bitmap is built, so that the declared count can differ from the entries given,
    // as in the cases of 0 and 300.
    bm.info()->biClrUsed = c.declared;
    EXPECT_EQ(DeclaredColours(bm.info()),
              c.declared == 0 || c.declared > 256 ? 256 : int(c.declared));
    bool accepted = false;
    const auto out = Convert(kernels_, bm, MakeRgbYuvCoefficients(0, 100), 0xEE, &accepted);
    EXPECT_EQ(accepted, c.accepted) << c.declared << " / " << int(c.largest);
    if (!c.accepted) {
      // The whole destination must still hold the fill, so the pixel values have to be checked
      // before the first sample is written.
      EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
    } else {
      EXPECT_EQ(PictureView({out.data(), width, height}).Y(0, 0),
                RefY(Bgr{10, 20, 30}, MakeRgbYuvCoefficients(0, 100)));
    }
  }
}

// IYUV frames are copied byte for byte, never more than the picture holds,
// by the caller alone and in pieces on threads (pictures of several
// pieces, the last one short).
TEST_P(Conversion, IyuvCopyLength) {
  const size_t small = PictureBytes(21, 19), large = PictureBytes(720, 480);
  ASSERT_EQ(small, 32u * 32u * 3u / 2u);
  struct Case {
    int width, height;
    DWORD sizeImage;
    size_t copied;
  };
  // A biSizeImage of 0 means the whole picture, a smaller value shortens the copy, and a larger
  // one is cut to the picture: for 21 x 19, stored as 32 x 32, 100 copies 100 bytes and 1537
  // copies 1536.
  const Case cases[] = {
      {21, 19, 0, small},
      {21, 19, DWORD(small), small},
      {21, 19, 100, 100},
      {21, 19, DWORD(small * 10), small},
      {21, 19, 0xFFFFFFFFu, small},
      {21, 19, DWORD(small + 1), small},
      {720, 480, 0, large},
      {720, 480, 3 * 65536 + 5, 3 * 65536 + 5},
      {720, 480, DWORD(large + 1), large},
  };
  const RowRunner threads{OnThreeThreads, nullptr};
  for (const Case& c : cases) {
    const size_t picture = PictureBytes(c.width, c.height);
    std::vector<uint8_t> src(picture);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a piece copied from a
    // place that is off by a multiple of 256, such as 65536, shows up.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1 + i / 251);
    BITMAPINFOHEADER h = MakeHeader(c.width, c.height, 12);
    h.biCompression = 0x56555949;  // IYUV
    h.biSizeImage = c.sizeImage;
    EXPECT_EQ(IyuvCopyBytes(&h), c.copied);
    for (bool onThreads : {false, true}) {
      Workspace ws(c.width, c.height, &kernels_, MakeRgbYuvCoefficients(0, 100));
      if (onThreads) ws.setup.rows = threads;
      std::vector<uint8_t> dst(picture + 256, 0xEE);
      ASSERT_TRUE(ConvertInputFrame(ws.setup, src.data(), &h, dst.data()));
      for (size_t i = 0; i < dst.size(); ++i) {
        // Bytes from `copied` on, including the 256 behind the picture, must keep the fill, so a
        // thread's piece may not run past the shortened end.
        ASSERT_EQ(dst[i], i < c.copied ? src[i] : 0xEE)
            << c.width << "x" << c.height << " biSizeImage " << c.sizeImage << " at " << i
            << (onThreads ? " on threads" : "");
      }
    }
  }
}

TEST_P(Conversion, SmoothRowCases) {
  struct Case {
    int k;
    std::vector<uint8_t> in, out;
  };
  std::vector<uint8_t> spike(24, 0), spikeOut(24, 0);
  spike[10] = 255;
  spikeOut[9] = 15;
  spikeOut[10] = 223;
  spikeOut[11] = 15;
  std::vector<uint8_t> ramp(32);
  for (int i = 0; i < 32; ++i) ramp[i] = uint8_t(i * 8);
  // The weights sum to 32. For the spike with k 2 the centre is 28 * 255 >> 5 = 223 and each
  // neighbour 2 * 255 >> 5 = 15. A k of 0 copies the row, and a flat row of 255 stays 255. The row
  // of eight has only the one-sided ends, hence 31 and 223 at the step.
  const Case cases[] = {
      {2, spike, spikeOut},
      {0, ramp, ramp},
      {4, {0, 0, 0, 0, 255, 255, 255, 255}, {0, 0, 0, 31, 223, 255, 255, 255}},
      {5, std::vector<uint8_t>(16, 255), std::vector<uint8_t>(16, 255)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.in.size() + 8, 0x42);
    uint8_t* end = kernels_.smoothRow(int(c.in.size()), c.in.data(), out.data(), c.k);
    // The kernel returns the position just after the samples it wrote, so a caller can go on from
    // there with the next row.
    EXPECT_EQ(end, out.data() + c.in.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.in.size()), c.out) << "k " << c.k;
    EXPECT_EQ(out.back(), 0x42);
  }
}

// The smoothed route: each written row is the plain row, completed to the
// padded width with what the scratch row held, smoothed; whole padded rows
// are written and the rows below the picture are left alone.
TEST_P(Conversion, SmoothedRowsCoverThePaddedWidth) {
  const int width = 21, height = 19, k = 3;
  const int stride = LumaStride(width), cstride = stride / 2;
  const RgbYuvCoefficients w = MakeRgbYuvCoefficients(0, 100);
  const Bitmap bm = MakeBitmap(width, height, 24, [](int x, int y) {
    return Bgr{uint8_t(x * 40), uint8_t(y * 30), uint8_t((x ^ y) * 20)};
  });
  const auto plain = Convert(kernels_, bm, w);
  Workspace ws(width, height, &kernels_, w);
  ws.setup.smoothing = k;
  for (size_t i = 0; i < ws.scratch.size(); ++i) ws.scratch[i] = uint8_t(200 + i % 50);
  // Kept from before the conversion, which uses the scratch row as its work space; the expected
  // tails are taken from this copy.
  const std::vector<uint8_t> scratch0 = ws.scratch;
  std::vector<uint8_t> out(PictureBytes(width, height), 0xEE);
  ASSERT_TRUE(ConvertInputFrameFiltered(ws.setup, bm.pixels.data(), bm.info(), out.data()));

  // Reference filter in plain integers: the first four samples mix only with the right neighbour,
  // the last four only with the left, the others with both. It needs at least eight samples; the
  // rows here have 32 and 16.
  const auto smooth = [&](std::vector<int> s) {
    const int n = int(s.size());
    std::vector<int> d(n);
    for (int i = 0; i < n; ++i) {
      if (i < 4)
        d[i] = ((32 - k) * s[i] + k * s[i + 1]) >> 5;
      else if (i >= n - 4)
        d[i] = ((32 - k) * s[i] + k * s[i - 1]) >> 5;
      else
        d[i] = ((32 - 2 * k) * s[i] + k * (s[i - 1] + s[i + 1])) >> 5;
    }
    return d;
  };
  const PictureView pp{plain.data(), width, height}, ps{out.data(), width, height};
  for (int y = 0; y < PaddedRows(height); ++y) {
    std::vector<int> row(stride);
    // Columns 21 to 31 come from the scratch row. The same tail is expected for every y, so the
    // conversion must not let one row's smoothing change the tail used by the next.
    for (int x = 0; x < stride; ++x) row[x] = x < width ? pp.Y(x, y) : scratch0[x];
    const auto want = smooth(row);
    for (int x = 0; x < stride; ++x) {
      ASSERT_EQ(ps.Y(x, y), y < height ? want[x] : 0xEE) << x << "," << y;
    }
  }
  for (int y = 0; y < PaddedRows(height) / 2; ++y) {
    std::vector<int> cb(cstride), cr(cstride);
    for (int x = 0; x < cstride; ++x) {
      // The scratch row holds luma, Cb and Cr one after the other. With a stride of 32 and 11
      // chroma samples per row, the Cb tail starts at 32 + 11 = 43 and the Cr tail at 48 + 11 =
      // 59.
      cb[x] = x < (width + 1) / 2 ? pp.Cb(x, y) : scratch0[stride + x];
      cr[x] = x < (width + 1) / 2 ? pp.Cr(x, y) : scratch0[stride + cstride + x];
    }
    const auto wantCb = smooth(cb), wantCr = smooth(cr);
    for (int x = 0; x < cstride; ++x) {
      // The 10 chroma rows of the 19-row picture are expected over all 16 stored samples, and rows
      // 10 to 15 must keep the fill.
      ASSERT_EQ(ps.Cb(x, y), y < (height + 1) / 2 ? wantCb[x] : 0xEE) << x << "," << y;
      ASSERT_EQ(ps.Cr(x, y), y < (height + 1) / 2 ? wantCr[x] : 0xEE) << x << "," << y;
    }
  }
}

// 720 x 480 RGB32 to 352 x 240: output row j from picture row 2j + 1,
// column 44b + i from column 90b + 2i.
TEST_P(Conversion, Decimation720x480To352x240) {
  const ColourFn colour = [](int x, int y) {
    // The colour encodes its own position: blue and green hold the low bytes of x and y, and red
    // the bits above them, so no two source pixels are equal and a wrong row or column cannot
    // pass.
    return Bgr{uint8_t(x), uint8_t(y), uint8_t((x >> 8) | (y >> 8) << 4)};
  };
  const Bitmap bm = MakeBitmap(720, 480, 32, colour);
  // A row is 352 * 3 = 1056 bytes, already a multiple of 4, so the stored rows follow each other
  // without padding.
  std::vector<uint8_t> dib(352 * 3 * 240);
  DecimateRgb32To352x240(bm.pixels.data(), dib.data());
  for (int j = 0; j < 240; ++j) {  // stored rows: bottom-up
    const int pictureRow = 239 - j;
    for (int c = 0; c < 352; ++c) {
      // Each of the 8 blocks of 90 source columns gives 44 output columns, the even ones from 0 to
      // 86. Output column 45 reads 90 + 2 = 92, and the last, 351, reads 630 + 86 = 716.
      const Bgr want = colour(90 * (c / 44) + 2 * (c % 44), 2 * pictureRow + 1);
      const uint8_t* p = dib.data() + j * 352 * 3 + c * 3;
      ASSERT_EQ(p[0], want.b) << c << "," << j;
      ASSERT_EQ(p[1], want.g) << c << "," << j;
      ASSERT_EQ(p[2], want.r) << c << "," << j;
    }
  }

  const RgbYuvCoefficients w = MakeRgbYuvCoefficients(1, 100);
  Workspace ws(720, 480, &kernels_, w);
  ws.setup.outputWidth = 352;
  ws.setup.outputHeight = 240;
  // This size pair has to take the decimation, so the general resizer is replaced by one that
  // fails the test when it is called.
  ws.setup.resizePicture = [](void*, const uint8_t*, uint8_t*, int, int) { FAIL() << "resizer called"; };
  std::vector<uint8_t> out(PictureBytes(352, 240), 0xEE);
  ASSERT_TRUE(ConvertInputFrameResized(ws.setup, bm.pixels.data(), bm.info(), out.data()));
  const PictureView p{out.data(), 352, 240};
  EXPECT_EQ(p.Y(0, 0), RefY(colour(0, 1), w));
  EXPECT_EQ(p.Y(44, 0), RefY(colour(90, 1), w));
  EXPECT_EQ(p.Y(351, 239), RefY(colour(90 * 7 + 86, 479), w));
  // Chroma sample 22 comes from output column 44, source column 90. The height of 240 is even, so
  // chroma row 0 uses output row 1, which is source row 3.
  EXPECT_EQ(p.Cb(22, 0), RefCb(colour(90, 3), w));
}

}  // namespace
