// The routines that stand in for entry points a library lacks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_features.h"
#include "libraries/default_routines.h"

namespace encfront {
namespace {

TEST(DefaultRoutines, MaxBitRateTable) {
  struct Case {
    DWORD mode, rate;
    DWORD result, maxRate;
  } cases[] = {
      {3, 12000000, VENC_OK, 15000000},  // 18000000 capped
      {0, 12000000, VENC_BAD_PARAM, 0},
      {2, 4000000, VENC_OK, 6000000},
      {3, 9999999, VENC_OK, 14999998},   // 14999998.5 truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " rate " << c.rate);
    VideoParamBlock block{};
    block.word[VPB_BITRATE_MODE] = c.mode;
    block.word[VPB_BITRATE] = c.rate;
    VideoParamRecord record{nullptr, nullptr, &block};
    DWORD out = 12345;
    EXPECT_EQ(DefaultVideoGetMaxBitRate(&record, &out), c.result);
    EXPECT_EQ(out, c.maxRate);
  }
}

TEST(DefaultRoutines, AudioPreEncodeCopiesTheChunk) {
  const BYTE source[5] = {1, 2, 3, 4, 5};
  BYTE destination[8] = {};
  AudioEncodeChunk chunk{source, sizeof source, destination, sizeof destination};
  EXPECT_EQ(DefaultAudioPreEncode(nullptr, &chunk), MPA_OK);
  EXPECT_EQ(chunk.destinationBytes, 5u);
  EXPECT_EQ(std::memcmp(destination, source, 5), 0);
  EXPECT_EQ(destination[5], 0);
}

// A picture of the given depth: a 40-byte header followed by 256 colours.
struct Picture {
  BITMAPINFOHEADER header{};
  RGBQUAD palette[256]{};
};

constexpr BYTE kUntouched = 0xA5;

// Runs the conversion on source rows (padded to 4 bytes) and returns the
// destination, kUntouched where nothing was written.
std::vector<BYTE> Convert(Picture& picture, const std::vector<BYTE>& source, DWORD bytes) {
  std::vector<BYTE> destination(bytes + 16, kUntouched);
  VideoPreEncodeRecord record{&picture.header, source.data(), destination.data(), bytes, 0, 0};
  EXPECT_EQ(DummyVideoPreEncode(nullptr, &record), VENC_OK);
  return destination;
}

TEST(DefaultRoutines, PreEncodeOfFiveFiveFivePixels) {
  struct Case {
    WORD pixel;
    BYTE blue, green, red;
  } cases[] = {
      {0x001F, 248, 0, 0},   {0x03E0, 0, 248, 0},  {0x7C00, 0, 0, 248},
      {0x7FFF, 248, 248, 248}, {0x8000, 0, 0, 0},  // the top bit is not a component
      {0x4210, 128, 128, 128}, {0x0421, 8, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pixel);
    Picture picture;
    picture.header.biWidth = 1;
    picture.header.biHeight = 1;
    picture.header.biBitCount = 16;
    std::vector<BYTE> source = {BYTE(c.pixel), BYTE(c.pixel >> 8), 0, 0};
    std::vector<BYTE> out = Convert(picture, source, 4);
    EXPECT_EQ(out[0], c.blue);
    EXPECT_EQ(out[1], c.green);
    EXPECT_EQ(out[2], c.red);
    EXPECT_EQ(out[3], kUntouched);
  }
}

// Widths 1 to 5 at both depths: each source row starts at a multiple of 4
// bytes, each destination row too, and the padding is left alone.
TEST(DefaultRoutines, PreEncodeRowsArePaddedToFourBytes) {
  for (WORD depth : {8, 16}) {
    for (LONG width = 1; width <= 5; ++width) {
      SCOPED_TRACE(testing::Message() << depth << " bits, width " << width);
      const LONG height = 3;
      Picture picture;
      picture.header.biWidth = width;
      picture.header.biHeight = height;
      picture.header.biBitCount = depth;
      for (int i = 0; i < 256; ++i)
        picture.palette[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i ^ 0x5A), 0};
      const size_t inRow = (size_t(width) * depth / 8 + 3) / 4 * 4;
      const size_t outRow = (size_t(width) * 3 + 3) / 4 * 4;
      std::vector<BYTE> source(inRow * height, 0xEE);
      // Pixel (x, y) holds value 7 y + x + 1 (index, or a 5-5-5 word spread
      // over the three components).
      auto value = [](LONG x, LONG y) { return unsigned(7 * y + x + 1); };
      for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
          const unsigned v = value(x, y);
          if (depth == 8) {
            source[y * inRow + x] = BYTE(v);
          } else {
            const WORD w = WORD(v | (v << 5) | ((v + 1) << 10));
            source[y * inRow + 2 * x] = BYTE(w);
            source[y * inRow + 2 * x + 1] = BYTE(w >> 8);
          }
        }
      std::vector<BYTE> out = Convert(picture, source, DWORD(outRow * height));
      for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
          const unsigned v = value(x, y);
          const BYTE* p = &out[y * outRow + 3 * x];
          if (depth == 8) {
            EXPECT_EQ(p[0], picture.palette[v].rgbBlue);
            EXPECT_EQ(p[1], picture.palette[v].rgbGreen);
            EXPECT_EQ(p[2], picture.palette[v].rgbRed);
          } else {
            EXPECT_EQ(p[0], v * 8);
            EXPECT_EQ(p[1], v * 8);
            EXPECT_EQ(p[2], (v + 1) * 8);
          }
        }
        for (size_t i = size_t(width) * 3; i < outRow; ++i) EXPECT_EQ(out[y * outRow + i], kUntouched);
      }
      EXPECT_EQ(out[outRow * height], kUntouched);
    }
  }
}

// Other depths are copied as they are, whatever the destination's alignment
// and length, with the streaming copy and without SSE2.
TEST(DefaultRoutines, PreEncodeCopiesOtherDepthsUnchanged) {
  struct Case {
    WORD depth;
    LONG width, height;
    size_t offset;  // of the destination from a 16-byte boundary
  } cases[] = {
      {24, 3, 2, 0}, {32, 5, 3, 4}, {12, 16, 8, 8}, {12, 176, 144, 4}, {24, 33, 7, 1}, {32, 64, 4, 15},
  };
  for (const char* features : {"mmx,mmxext,sse,sse2", "mmx,mmxext,sse"}) {
    orv::test::ScopedCpuFeatures processor(features);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << features << ", " << c.depth << " bits, " << c.width << " x " << c.height
                                      << ", offset " << c.offset);
      Picture picture;
      picture.header.biWidth = c.width;
      picture.header.biHeight = c.height;
      picture.header.biBitCount = c.depth;
      const size_t bytes = size_t(c.width) * size_t(c.height) * c.depth / 8;
      std::vector<BYTE> source(bytes);
      for (size_t i = 0; i < bytes; ++i) source[i] = BYTE(3 * i + 1 + i / 251);
      alignas(16) static BYTE destination[176 * 144 * 2 + 32];
      std::memset(destination, kUntouched, sizeof destination);
      BYTE* out = destination + c.offset;
      VideoPreEncodeRecord record{&picture.header, source.data(), out, DWORD(bytes), 0, 0};
      ASSERT_EQ(DummyVideoPreEncode(nullptr, &record), VENC_OK);
      EXPECT_TRUE(std::equal(source.begin(), source.end(), out));
      EXPECT_EQ(out[bytes], kUntouched);
      if (c.offset) {
        EXPECT_EQ(out[-1], kUntouched);
      }
    }
  }
}

}  // namespace
}  // namespace encfront
