// The session's pure parts: ring sizes, picture rates, packed 4:2:2
// pictures into 4:2:0, the frame count in the user data, Layer II frame
// counting and the statistics names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libraries/audio_calls.h"
#include "session/frame_count.h"
#include "session/output.h"
#include "libraries/picture_convert.h"
#include "session/rings.h"
#include "session/session.h"

namespace encfront {
namespace {

// With B pictures between anchors the ring has 3 * (B + 1) slots and B + 2 is the expected
// firstFree: B of 0, 1 and 2 gives 3, 6 and 9 slots, with 2, 3 and 4.
TEST(RingSizes, VideoRings) {
  constexpr DWORD kRgb = BI_RGB, kIyuv = MAKEFOURCC('I', 'Y', 'U', 'V'), kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
  struct Case {
    const char* what;
    VideoRingInput in;
    RingSizes expected;
  } cases[] = {
      {"B = 2, 720 x 480 RGB24, 29.97",
       {2, 4000000, 0, 0, false, 29.97, 1.0, 720, 480, 24, kRgb, false, 29.97},
       {9, 4, 1036800, DWORD(4000000 / 8 * (2 + 29.97 + 1) / 29.97), 29}},
      {"352 x 240 IYUV", {2, 1150000, 0, 0, false, 29.97, 1.0, 352, 240, 12, kIyuv, false, 0},
       {9, 4, 138840, DWORD(1150000 / 8 * (2 + 29.97 + 1) / 29.97), 29}},
      {"YUY2 as 4:2:0", {2, 1150000, 0, 0, false, 29.97, 1.0, 352, 240, 16, kYuy2, false, 0},
       {9, 4, 138840, DWORD(1150000 / 8 * (2 + 29.97 + 1) / 29.97), 29}},
      {"8-bit rows as 24-bit, padded", {0, 1000000, 0, 0, false, 25, 1.0, 33, 2, 8, kRgb, false, 0},
       {3, 2, 2 * 100, DWORD(125000 * 26.0 / 25), 25}},
      {"low bit rate doubles the output", {1, 1000000, 0, 0, true, 25, 1.0, 16, 16, 24, kRgb, false, 0},
       {6, 3, 768, 2 * DWORD(125000 * 27.0 / 25), 25}},
      {"two-pass: max(2, max / rate + 1)", {1, 1000000, 5000000, 3, false, 25, 1.0, 16, 16, 24, kRgb, false, 0},
       {6, 3, 768, DWORD(125000 * 27.0 / 25 * 6), 25}},
      {"25 from 12.5: ratio 2", {2, 1000000, 0, 0, false, 25, 2.0, 16, 16, 32, kRgb, false, 0},
       {9, 4, 1024, DWORD(DWORD(125000 * 28.0 / 25) * (25 + 2.0 - 1) / 25) + 1, 12}},
      {"50 pictures a second", {2, 1000000, 0, 0, false, 50, 1.0, 16, 16, 24, kRgb, false, 0},
       {9, 4, 768, DWORD(125000 * 53.0 / 50), 50}},
  };
  for (const Case& c : cases) {
    const RingSizes s = VideoRingSizes(c.in);
    EXPECT_EQ(s.n, c.expected.n) << c.what;
    EXPECT_EQ(s.firstFree, c.expected.firstFree) << c.what;
    // A slot holds one picture as the encoder takes it, not as the client sends it: 33 pixels of
    // 8-bit input count as 99 bytes, padded to 100, times 2 rows. YUY2 needs the same slot as IYUV
    // because it is converted to 4:2:0.
    EXPECT_EQ(s.slotSize, c.expected.slotSize) << c.what;
    // The expected size is bytes per second times (B + rate + 1) / rate, cut to a whole number
    // before any factor applies. One million bits at 25 with B = 1 gives 125000 * 27 / 25 =
    // 135000; the low-rate case doubles that to 270000, and the two-pass case takes 5000000 /
    // 1000000 + 1 = 6 times it, 810000.
    EXPECT_EQ(s.outSlotSize, c.expected.outSlotSize) << c.what;
    // The whole pictures in a second of input: 29.97 gives 29, and 25 coded from 12.5 gives 12.
    EXPECT_EQ(s.k, c.expected.k) << c.what;
  }
}

TEST(RingSizes, AudioRings) {
  struct Case {
    const char* what;
    AudioRingInput in;
    DWORD chunk, n, slotSize, k;
  } cases[] = {
      {"48 kHz stereo alone", {false, 0, 48000, 48000, 2, 16, 24000, 2, false, 0}, 1601, 15, 6404, 30},
      {"44.1 kHz coded at 32 kHz alone: a frame needs more than a chunk",
       {false, 0, 44100, 32000, 2, 16, 24000, 2, false, 0}, 1588, 15, 6352, 29},
      {"with video at 29.97", {true, 30000.0 / 1001, 44100, 44100, 2, 16, 28000, 2, false, 0}, 1472, 9, 5888, 29},
      {"8-bit mono with video at 25", {true, 25, 22050, 44100, 1, 8, 16000, 1, false, 0}, 883, 6, 883, 25},
      {"48 kHz coded at 32 kHz with video at 30", {true, 30, 48000, 32000, 2, 16, 24000, 2, false, 0}, 1729, 9,
       6916, 29},
  };
  for (const Case& c : cases) {
    DWORD chunk = 0;
    const RingSizes s = AudioRingSizes(c.in, &chunk);
    // A chunk is one more than the larger of two sample counts: a picture's time (a thirtieth of a
    // second without video) and a 1152-sample Layer II frame at the input rate. For 48 kHz coded
    // at 32 kHz with video at 30, 1600 loses to 1152 * 48 / 32 = 1728, so the chunk is 1729.
    EXPECT_EQ(chunk, c.chunk) << c.what;
    EXPECT_EQ(s.n, c.n) << c.what;
    EXPECT_EQ(s.firstFree, 0u) << c.what;
    // The chunk in bytes of the input format: 1601 stereo 16-bit samples take 6404, 883 mono 8-bit
    // samples take 883.
    EXPECT_EQ(s.slotSize, c.slotSize) << c.what;
    EXPECT_EQ(s.k, c.k) << c.what;
  }
}

// The base is one second of the system rate in bytes. The fifth argument works like the maximum in
// the two-pass video case: 8000000 / 4000000 + 1 = 3 times the base. A last argument of 4.0 only
// doubles it.
TEST(RingSizes, SystemSlots) {
  EXPECT_EQ(SystemSlotSize(4390912, false, 0, 4000000, 0, 1.0), 4390912u / 8);
  EXPECT_EQ(SystemSlotSize(4390912, true, 0, 4000000, 0, 1.0), 4390912u / 8 * 3);
  EXPECT_EQ(SystemSlotSize(4390912, false, 3, 4000000, 8000000, 1.0), 4390912u / 8 * 3);
  EXPECT_EQ(SystemSlotSize(4390912, false, 0, 4000000, 0, 4.0), 4390912u / 8 * 2);
  // A variable system rate counts as the rate the multiplexer writes.
  EXPECT_EQ(SystemSlotSize(2147483647u, false, 0, 4000000, 0, 1.0), 15482880u / 8);
}

// The table holds the rounded decimals, so 30000 / 1001 in place of 29.97 would fail the
// comparison. Code 0 and a code past the table both give 0, which a caller must not divide by.
TEST(PictureRates, EveryCodeHasItsRate) {
  const double expected[9] = {0, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
  for (DWORD code = 0; code < 9; ++code) EXPECT_DOUBLE_EQ(OutputPictureRate(code), expected[code]) << code;
  EXPECT_EQ(OutputPictureRate(9), 0);
}

TEST(PackedYuv, IntoTheLibrarysPlanarLayout) {
  // 4 x 3 pixels: luma 10 * row + x, chroma by row; UYVY and YUY2 orders.
  constexpr LONG kW = 4, kH = 3;
  for (bool uyvy : {false, true}) {
    std::vector<BYTE> packed(size_t(kW) * 2 * kH);
    for (LONG y = 0; y < kH; ++y)
      for (LONG pair = 0; pair < kW / 2; ++pair) {
        BYTE* p = &packed[size_t(y) * kW * 2 + size_t(pair) * 4];
        // Luma differs at each pixel, and u and v step by 1 and 3 per row, so swapped bytes,
        // swapped planes or a wrongly paired row change a checked value.
        const BYTE y0 = BYTE(10 * y + 2 * pair), y1 = BYTE(y0 + 1), u = BYTE(100 + y), v = BYTE(200 + 3 * y);
        const BYTE bytes[4] = {uyvy ? u : y0, uyvy ? y0 : u, uyvy ? v : y1, uyvy ? y1 : v};
        std::memcpy(p, bytes, 4);
      }
    // The layout: 16-wide luma rows, 32 rows, then 8-wide chroma rows.
    std::vector<BYTE> out(16 * 32 * 3 / 2, 0xEE);
    PackedYuvToIyuv(packed.data(), out.data(), kW, kH, uyvy);
    for (LONG y = 0; y < kH; ++y)
      for (LONG x = 0; x < kW; ++x) EXPECT_EQ(out[size_t(y) * 16 + x], 10 * y + x) << uyvy;
    const BYTE* cb = out.data() + 16 * 32;
    // Each chroma plane is 8 x 16 = 128 bytes, a quarter of the luma plane, with Cb before Cr.
    const BYTE* cr = cb + 16 * 32 / 4;
    // Rows 0 and 1 averaged, rounded up; row 2 alone.
    EXPECT_EQ(cb[0], 101);  // (100 + 101 + 1) / 2
    EXPECT_EQ(cr[0], 202);  // (200 + 203 + 1) / 2
    // Index 8 starts the second chroma row. The odd height leaves row 2 without a partner, so its
    // values 102 and 206 pass through unaveraged.
    EXPECT_EQ(cb[8], 102);
    EXPECT_EQ(cr[8], 206);
    EXPECT_EQ(cb[1], 101);
    EXPECT_EQ(cb[2], 0xEE) << "beyond the picture, untouched";
  }
}

// A stream start: sequence header, optional extension, the encoder's user
// data with `data` after the signature, then a GOP header.
std::vector<BYTE> StreamStart(bool mpeg2, const std::vector<BYTE>& data) {
  static const std::vector<BYTE> kSequence = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x15, 0xFF, 0xFF, 0xE0, 0x18};
  static const std::vector<BYTE> kExtension = {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  static const std::vector<BYTE> kUserData = {0, 0, 1, 0xB2};
  static const std::vector<BYTE> kGroup = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00};
  const std::string signature = kEncoderSignature;
  std::vector<BYTE> s = kSequence;
  if (mpeg2) s.insert(s.end(), kExtension.begin(), kExtension.end());
  s.insert(s.end(), kUserData.begin(), kUserData.end());
  s.insert(s.end(), signature.begin(), signature.end());
  s.insert(s.end(), data.begin(), data.end());
  s.insert(s.end(), kGroup.begin(), kGroup.end());
  return s;
}

TEST(FrameCount, RewrittenInEachLayout) {
  // Four different bytes make a swapped order visible. In the 7-byte layout the count starts two
  // bits into the third byte, so 01 02 03 04 is spread as C0 40 80 C1 00, where the top bits of C0
  // belong to the rate.
  const DWORD n = 0x01020304;
  struct Case {
    const char* what;
    bool mpeg2;
    std::vector<BYTE> data, rewritten;
    bool done;
  } cases[] = {
      {"10 bytes", true, {0, 1, 0xFF, 2, 3, 9, 9, 0xFF, 9, 9}, {0, 1, 0xFF, 2, 3, 1, 2, 0xFF, 3, 4}, true},
      {"MPEG-1, 4 bytes", false, {9, 9, 9, 9}, {1, 2, 3, 4}, true},
      // 18 bits of rate kept, 32 bits of count, 14 bits cleared.
      {"MPEG-2, 7 bytes", true, {0xAB, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xAB, 0xCD, 0xC0, 0x40, 0x80, 0xC1, 0x00}, true},
      {"5 bytes: no count", true, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, false},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> s = StreamStart(c.mpeg2, c.data);
    // The data ends where the 8-byte GOP header of StreamStart begins.
    const size_t at = s.size() - 8 - c.data.size();
    size_t block = 0;
    EXPECT_EQ(RewriteUserDataCount(s.data(), s.size(), &block, n), c.done) << c.what;
    EXPECT_EQ(std::vector<BYTE>(s.begin() + at, s.begin() + at + c.data.size()), c.rewritten) << c.what;
    if (c.done) {
      // The reported offset is that of the user data start code: 4 bytes of code and 25 of
      // signature come before the data.
      EXPECT_EQ(block, at - 4 - 25) << c.what;
    }
  }
  // Another signature, or none before the GOP: nothing.
  std::vector<BYTE> other = StreamStart(true, {0, 1, 0xFF, 2, 3, 9, 9, 0xFF, 9, 9});
  // Alters the last byte of the signature, which is followed by 10 bytes of data and the 8-byte
  // GOP header, so a match on a mere prefix would fail here.
  other[other.size() - 8 - 10 - 1] = '1';
  size_t block = 0;
  EXPECT_FALSE(RewriteUserDataCount(other.data(), other.size(), &block, n));
}

TEST(LayerIIFrames, CountedWithinTheBytesOnly) {
  const BYTE header[4] = {0xFF, 0xFD, 0x90, 0xC4};
  std::vector<BYTE> two(800, 0);
  std::memcpy(&two[0], header, 4);
  std::memcpy(&two[418], header, 4);
  two[420] |= 0x02;  // padded
  EXPECT_EQ(CountWholeFrames(two.data(), DWORD(two.size())), 2u);
  // A sync in the last bytes with a header beyond them is not a frame.
  std::vector<BYTE> one(16, 0);
  std::memcpy(&one[0], header, 4);
  std::memcpy(&one[12], header, 4);
  // Only the first byte of the second header lies within 13 bytes. The rest is in the buffer, so
  // reading past the given length would count 2.
  EXPECT_EQ(CountWholeFrames(one.data(), 13), 1u);
  // Both headers now fit and both count, though they are only 12 bytes apart: a complete header is
  // enough, and the frame's body need not be present.
  EXPECT_EQ(CountWholeFrames(one.data(), 16), 2u);
}

TEST(StatisticsNames, TheExtensionReplacedOrAppended) {
  struct Case {
    const char* name;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"/out/movie.mpg", "INF", "/out/movie.INF"},
      {"/out/movie", "INF", "/out/movie.INF"},
      {"/out.d/movie", "INF", "/out.d/movie.INF"},
      {"/out/movie.INF", "INF2", "/out/movie.INF2"},
  };
  for (const Case& c : cases) {
    char buffer[260];
    // The extension is passed without its dot. Only a dot in the last path component starts an
    // extension, so the one in /out.d/movie stays, and INF is replaced by INF2 rather than
    // extended.
    JoinPath(buffer, sizeof buffer, c.name, c.extension);
    EXPECT_STREQ(buffer, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace encfront
