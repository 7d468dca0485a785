// The frame drivers and converters: repeated frames, the pre-filter steps
// around the conversion, the first picture's smoothing, the routes chosen
// per parameter set, the resize route and the agreement of all bit counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "input/convert.h"
#include "picture_util.h"

using namespace venc::input;
using venc::FrameStoreEntry;
using venc::RgbYuvCoefficients;
using namespace venc::input::test;

namespace {

// Both sides are odd, so rounding matters. The picture takes 1536 bytes, as much as a 32 x 32 one:
// 1024 of luma and 512 of chroma.
constexpr int kWidth = 21, kHeight = 19;
// Differs from the starting fill of every fixture buffer (0xA0 to 0xA2, 0x0F and 0), so a byte
// with this value, or with the 0x31 that StubVertical makes of it, shows which step wrote it.
constexpr uint8_t kConverted = 0x30;  // what the stand-in converter writes

// What the stand-ins were called with, in order.
struct CallLog {
  // Names in call order, including a conversion that was refused.
  std::vector<std::string> calls;
  // The pointers and sizes below hold the arguments of the latest filter call only. StubConvert
  // leaves them alone, so they stay null and zero when no filter ran.
  const uint8_t* reference = nullptr;
  const uint8_t* picture = nullptr;
  int width = 0, height = 0;
  // Makes StubConvert fail. The fixture's constructor resets the log, so a test has to set this
  // after building its fixture.
  bool refuse = false;
};
CallLog g_log;

// Ignores the setup, the pixels and the header, which is why tests may pass a null header. The
// call is logged before the refusal is checked, and a refused call writes nothing. Otherwise the
// whole picture is filled, chroma included.
bool StubConvert(const ConversionSetup&, const void*, const BITMAPINFOHEADER*, uint8_t* dst) {
  g_log.calls.push_back("convert");
  if (g_log.refuse) return false;
  std::memset(dst, kConverted, PictureBytes(kWidth, kHeight));
  return true;
}

void Note(const char* name, const uint8_t* reference, const uint8_t* picture, int w, int h) {
  g_log.calls.push_back(name);
  g_log.reference = reference;
  g_log.picture = picture;
  g_log.width = w;
  g_log.height = h;
}

// Records the call without touching the samples, as does StubTemporal, so the entry keeps what the
// converter wrote.
void StubHorizontal(void*, uint8_t* copy, uint8_t* picture, int w, int h) {
  Note("horizontal", copy, picture, w, h);
}
void StubTemporal(void*, uint8_t* reference, uint8_t* picture, int w, int h) {
  Note("temporal", reference, picture, w, h);
}
// Writes every sample of the destination picture: source + 1.
void StubVertical(void*, uint8_t* dst, const uint8_t* src, int w, int h) {
  // Destination and source are swapped in meaning compared with the other hooks: here the
  // reference slot of the log holds the buffer written to and the picture slot the one read.
  Note("vertical", dst, src, w, h);
  for (size_t i = 0; i < PictureBytes(kWidth, kHeight); ++i) dst[i] = uint8_t(src[i] + 1);
}

// Three FrameStore entries, the buffers of the pre-filter and a context
// over the stand-ins.
struct FrameStoreFixture {
  // The context built below points into this object's own vectors and workspace, so a copied
  // fixture would still refer to the original's buffers.
  static constexpr size_t kPicture = PictureBytes(kWidth, kHeight);
  static constexpr size_t kBlock = kPicture + 16;  // a guard after each picture
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<FrameStoreEntry> entries;
  std::vector<DWORD> identity;
  std::vector<uint8_t> filterReference, rgbWork;
  Workspace ws{kWidth, kHeight, nullptr, MakeRgbYuvCoefficients(0, 100)};
  InputFrameContext c = {};

  FrameStoreFixture() : filterReference(kBlock, 0x0F), rgbWork(kBlock, 0) {
    for (int i = 0; i < 3; ++i) blocks.emplace_back(kBlock, uint8_t(0xA0 + i));
    // Entries of a 32 x 32 picture: the same 1536 bytes as 21 x 19.
    static_assert(PictureBytes(32, 32) == kPicture);
    // The entries have the padded size, 32 x 32, while the bitmaps are 21 x 19. Only because both
    // need the same number of bytes can one block serve either view.
    for (auto& b : blocks) entries.push_back({nullptr, DWORD(kBlock), 32, 32, b.data()});
    // All different, so no frame counts as a repeat unless a test replaces the list.
    identity = {1, 2, 3};
    c.setup = &ws.setup;
    c.convert = StubConvert;
    c.entries = entries.data();
    c.identity = identity.data();
    c.filterWidth = 32;
    c.filterHeight = 32;
    c.filterReference = filterReference.data();
    c.rgbWork = rgbWork.data();
    c.hooks = {StubHorizontal, nullptr, StubTemporal, StubVertical, nullptr};
    // The log outlives each fixture, so it is cleared here to keep calls of an earlier case out of
    // the next one.
    g_log = CallLog{};
  }
};

TEST(InputFrame, RepeatedFramesCopyThePreviousEntry) {
  struct Case {
    std::vector<DWORD> identity;
    DWORD index;
    bool copied;
  };
  // An entry is a repeat when its identity equals that of the entry before it. In the last case
  // entry 2 has 5 and entry 1 has 6, so it is converted even though entry 0 also has 5.
  const Case cases[] = {
      {{1, 1, 2}, 1, true},  {{1, 2, 2}, 2, true},
      {{1, 2, 3}, 2, false}, {{7, 7, 7}, 0, false},  // entry 0 is never a repeat
      {{5, 6, 5}, 2, false},                         // only the frame right before counts
  };
  for (const Case& tc : cases) {
    for (InputFrameFn driver : {InputFrame, InputFrameFiltered}) {
      FrameStoreFixture f;
      f.identity = tc.identity;
      // Assigning the vector may move its storage, so the pointer in the context has to be taken
      // again.
      f.c.identity = f.identity.data();
      f.c.preFilter = 2;
      // With nothing coded yet, entry 0 would count as the first picture and get the vertical
      // step; a nonzero count makes "temporal" the expected step for every converted case.
      f.c.picturesCoded = 4;
      // The two patterns step by 3 and by 5, so a copy from the wrong entry or at a shifted offset
      // does not match.
      for (size_t i = 0; i < f.blocks[0].size(); ++i) f.blocks[0][i] = uint8_t(i * 3);
      for (size_t i = 0; i < f.blocks[1].size(); ++i) f.blocks[1][i] = uint8_t(i * 5);
      const std::vector<uint8_t> before = f.blocks[tc.index];
      // Entry 0 has no predecessor; its own content stands in so that index - 1 is never formed.
      const std::vector<uint8_t> previous = tc.index ? f.blocks[tc.index - 1] : before;
      const Bitmap bm = MakeBitmap(kWidth, kHeight, 24, [](int, int) { return Bgr{1, 2, 3}; });
      // A repeated frame is not read at all: its pixels are given as null.
      const void* pixels = tc.copied ? nullptr : bm.pixels.data();
      ASSERT_TRUE(driver(f.c, pixels, bm.info(), tc.index));
      const auto& entry = f.blocks[tc.index];
      if (tc.copied) {
        EXPECT_TRUE(g_log.calls.empty());
        // Exactly one picture is to be copied: the first 1536 bytes come from the previous entry,
        // and the 16 guard bytes keep their own earlier values.
        const size_t n = FrameStoreFixture::kPicture;
        EXPECT_TRUE(std::equal(entry.begin(), entry.begin() + n, previous.begin()));
        EXPECT_TRUE(std::equal(entry.begin() + n, entry.end(), before.begin() + n));
      } else if (driver == InputFrame) {
        // InputFrame goes through the context's converter and then the hook for PreFilter 2.
        EXPECT_EQ(g_log.calls, (std::vector<std::string>{"convert", "temporal"}));
      } else {
        EXPECT_TRUE(g_log.calls.empty());  // the smoothing is inside the kernels
        // The log cannot show this driver's work, since it does not call the context's converter,
        // so a changed entry is the evidence that it converted.
        EXPECT_NE(entry, before);
      }
    }
  }
}

TEST(InputFrame, PreFilterStepsAfterTheConversion) {
  struct Case {
    int preFilter;
    DWORD index, picturesCoded;
    std::vector<std::string> calls;
  };
  // PreFilter 4 and 6 take the horizontal step wherever the picture stands. With 1 to 3 the step
  // is temporal, except when index and picturesCoded are both 0: index 1 with count 0, or index 0
  // with count 7, is already past the first picture.
  const Case cases[] = {
      {0, 1, 0, {"convert"}},
      {4, 0, 0, {"convert", "horizontal"}},
      {6, 2, 9, {"convert", "horizontal"}},
      {2, 1, 0, {"convert", "temporal"}},
      {1, 0, 7, {"convert", "temporal"}},
      {3, 0, 0, {"convert", "vertical"}},
  };
  for (const Case& tc : cases) {
    FrameStoreFixture f;
    f.c.preFilter = tc.preFilter;
    f.c.picturesCoded = tc.picturesCoded;
    ASSERT_TRUE(InputFrame(f.c, "", nullptr, tc.index));
    EXPECT_EQ(g_log.calls, tc.calls) << "PreFilter " << tc.preFilter << " index " << tc.index;
    if (tc.calls.size() > 1) {
      // For the vertical step these checks mean that it reads the entry and writes into
      // filterReference; the next test follows what becomes of the two buffers.
      EXPECT_EQ(g_log.reference, f.filterReference.data());
      EXPECT_EQ(g_log.picture, f.blocks[tc.index].data());
      // The hooks get the filter's size from the context, not the 21 x 19 of the bitmap.
      EXPECT_EQ(g_log.width, 32);
      EXPECT_EQ(g_log.height, 32);
    }
  }

  FrameStoreFixture refused;
  refused.c.preFilter = 4;
  g_log.refuse = true;
  EXPECT_FALSE(InputFrame(refused.c, "", nullptr, 1));
  // A failed conversion ends the frame: the horizontal step that PreFilter 4 asks for must not run
  // on it.
  EXPECT_EQ(g_log.calls, std::vector<std::string>{"convert"});
}

// The first picture of a stream with PreFilter 1 to 3: the entry ends up
// smoothed and FilterReference holds the unfiltered picture.
TEST(InputFrame, FirstPictureIsSmoothedVertically) {
  FrameStoreFixture f;
  f.c.preFilter = 1;
  // Index 0 and the zero picturesCoded of the fresh context make this the first picture.
  // StubVertical reads 0x30 from the entry and writes 0x31 to filterReference, so the driver has
  // to exchange the two afterwards, with rgbWork keeping the unfiltered copy.
  ASSERT_TRUE(InputFrame(f.c, "", nullptr, 0));
  const size_t picture = FrameStoreFixture::kPicture;
  for (size_t i = 0; i < picture; ++i) {
    ASSERT_EQ(f.blocks[0][i], kConverted + 1) << i;
    ASSERT_EQ(f.filterReference[i], kConverted) << i;
    ASSERT_EQ(f.rgbWork[i], kConverted) << i;  // the save area
  }
  // Nothing past the pictures is touched.
  for (size_t i = picture; i < FrameStoreFixture::kBlock; ++i) {
    ASSERT_EQ(f.blocks[0][i], 0xA0) << i;
    ASSERT_EQ(f.filterReference[i], 0x0F) << i;
  }
}

TEST(InputRoutes, ChosenPerParameterSet) {
  struct Case {
    bool resize;
    int bits, preFilter;
    ConvertInputFn convert;
    InputFrameFn input;
  };
  // Resizing decides first, whatever the PreFilter. Without it, 4 and 6 pick the filtered pair,
  // but not for 12 bits, which stay on the plain pair, where InputFrame applies the horizontal
  // hook after converting.
  const Case cases[] = {
      {true, 24, 5, ConvertInputFrameResized, InputFrame},
      {true, 12, 0, ConvertInputFrameResized, InputFrame},
      {false, 24, 4, ConvertInputFrameFiltered, InputFrameFiltered},
      {false, 8, 6, ConvertInputFrameFiltered, InputFrameFiltered},
      {false, 12, 6, ConvertInputFrame, InputFrame},
      {false, 32, 3, ConvertInputFrame, InputFrame},
      {false, 16, 0, ConvertInputFrame, InputFrame},
  };
  for (const Case& c : cases) {
    const InputRoutes r = SelectInputRoutes(c.resize, c.bits, c.preFilter);
    EXPECT_EQ(r.convert, c.convert) << c.resize << " " << c.bits << " " << c.preFilter;
    EXPECT_EQ(r.input, c.input) << c.resize << " " << c.bits << " " << c.preFilter;
  }
}

struct ResizeCall {
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  int width = 0, height = 0;
  std::vector<uint8_t> picture;  // the input-size picture handed over
};
ResizeCall g_resize;

void StubResize(void*, const uint8_t* src, uint8_t* dst, int width, int height) {
  g_resize.src = src;
  g_resize.dst = dst;
  g_resize.width = width;
  g_resize.height = height;
  // Copied during the call, so the comparison uses what the resizer was given. Nothing is written
  // to the destination, and the tests check only its address.
  g_resize.picture.assign(src, src + PictureBytes(width, height));
}

// Every size pair but 720 x 480 RGB32 to 352 x 240 converts at the input
// size into the resize work buffer and hands that to the resizer.
TEST(InputRoutes, ResizeRouteConvertsAtTheInputSize) {
  struct Case {
    int width, height, bits, outWidth, outHeight;
  };
  // Each of the first three cases differs from the excluded combination in one respect: the bit
  // count, the output size, then the input width.
  const Case cases[] = {
      {720, 480, 24, 352, 240},
      {720, 480, 32, 704, 480},
      {640, 480, 32, 352, 240},
      {320, 240, 16, 352, 240},
  };
  for (const Case& c : cases) {
    const Bitmap bm = MakeBitmap(c.width, c.height, c.bits, [](int x, int y) {
      return Bgr{uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
    });
    Workspace ws(c.width, c.height, nullptr, MakeRgbYuvCoefficients(1, 100));
    ws.setup.outputWidth = c.outWidth;
    ws.setup.outputHeight = c.outHeight;
    ws.setup.resizePicture = StubResize;
    g_resize = ResizeCall{};
    // This buffer and the resize work buffer both start at zero, so bytes that a conversion leaves
    // alone compare equal.
    std::vector<uint8_t> expected(PictureBytes(c.width, c.height), 0);
    std::fill(ws.resize.begin(), ws.resize.end(), 0);
    {
      // A workspace of its own keeps this reference conversion from leaving anything in the one
      // under test.
      Workspace plain(c.width, c.height, nullptr, MakeRgbYuvCoefficients(1, 100));
      ASSERT_TRUE(ConvertInputFrame(plain.setup, bm.pixels.data(), bm.info(), expected.data()));
    }
    std::vector<uint8_t> out(PictureBytes(c.outWidth, c.outHeight));
    ASSERT_TRUE(ConvertInputFrameResized(ws.setup, bm.pixels.data(), bm.info(), out.data()));
    EXPECT_EQ(g_resize.src, ws.resize.data());
    EXPECT_EQ(g_resize.dst, out.data());
    EXPECT_EQ(g_resize.width, c.width);
    EXPECT_EQ(g_resize.height, c.height);
    EXPECT_EQ(g_resize.picture, expected) << c.width << "x" << c.height << " " << c.bits;
  }
}

// The same picture given in every bit count converts to the same 4:2:0
// picture (colours that RGB555 holds exactly, at most 256 of them).
TEST(InputRoutes, EveryBitCountGivesTheSamePicture) {
  const int width = 43, height = 29;
  // Shared by the palette bitmap, which stores the index, and the other three, which store the
  // colour looked up with it, so a pixel has the same colour in all four.
  const auto colourIndex = [](int x, int y) { return uint8_t((x * 3 + y * 7) & 255); };
  std::vector<Bgr> table(256);
  // The low three bits of each channel are cleared, so five bits hold the value. Entry 37 gives
  // 32, 40 and 216: 37, 296 and 218 after masking.
  for (int i = 0; i < 256; ++i)
    table[i] = Bgr{uint8_t(i & 0xF8), uint8_t((i * 8) & 0xF8), uint8_t((255 - i) & 0xF8)};
  const ColourFn colour = [&](int x, int y) { return table[colourIndex(x, y)]; };
  const RgbYuvCoefficients w = MakeRgbYuvCoefficients(0, 120);
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<Bitmap> frames = {
      MakePaletteBitmap(width, height, table, colourIndex), MakeBitmap(width, height, 16, colour),
      MakeBitmap(width, height, 24, colour), MakeBitmap(width, height, 32, colour)};
  for (const Bitmap& bm : frames) {
    for (bool smoothed : {false, true}) {
      Workspace ws(width, height, nullptr, w);
      ws.setup.smoothing = 4;
      // The same fill for every run, so padding that a route does not write cannot make two
      // pictures differ.
      std::vector<uint8_t> out(PictureBytes(width, height), 0x55);
      ConvertInputFn fn = smoothed ? ConvertInputFrameFiltered : ConvertInputFrame;
      ASSERT_TRUE(fn(ws.setup, bm.pixels.data(), bm.info(), out.data()));
      pictures.push_back(out);
    }
  }
  // Pictures come in pairs, plain then smoothed, one pair per bit count. The 8-bit pair at 0 and 1
  // is the reference: picture 5 is the smoothed 24-bit one and is compared with picture 1.
  for (size_t i = 2; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i], pictures[i % 2])
        << "bit-count route " << i / 2 << (i % 2 ? " smoothed" : "");
  }
}

// Headers that no route takes are refused and nothing is written: bit
// counts without a kernel, and sizes that are not positive (a top-down
// bitmap has a negative height).
TEST(InputRoutes, HeadersWithoutARouteAreRefused) {
  struct Case {
    int bits;
    LONG width, height;
  };
  const Case cases[] = {{1, kWidth, kHeight},  {4, kWidth, kHeight},   {15, kWidth, kHeight},
                        {48, kWidth, kHeight}, {24, kWidth, -kHeight}, {32, 0, kHeight},
                        {12, kWidth, 0}};
  for (const Case& c : cases) {
    // The bitmap is a valid 32-bit one and only its header is altered afterwards.
    Bitmap bm = MakeBitmap(kWidth, kHeight, 32, [](int, int) { return Bgr{0, 0, 0}; });
    bm.info()->biBitCount = WORD(c.bits);
    bm.info()->biWidth = c.width;
    bm.info()->biHeight = c.height;
    Workspace ws(kWidth, kHeight, nullptr, MakeRgbYuvCoefficients(0, 100));
    std::vector<uint8_t> out(PictureBytes(kWidth, kHeight), 0x66);
    const std::string what = std::to_string(c.bits) + " bits " + std::to_string(c.width) + "x" +
                             std::to_string(c.height);
    EXPECT_FALSE(ConvertInputFrame(ws.setup, bm.pixels.data(), bm.info(), out.data())) << what;
    EXPECT_FALSE(ConvertInputFrameFiltered(ws.setup, bm.pixels.data(), bm.info(), out.data()))
        << what;
    EXPECT_FALSE(ConvertInputFrameResized(ws.setup, bm.pixels.data(), bm.info(), out.data()))
        << what;
    // All three functions share this buffer, so a single byte written by any of them fails here.
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x66)) << what;
  }
}

}  // namespace
