// Header writers: field values, time codes, clamps and messages, the aspect
// code of MPEG-2 headers, and the skipped picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitstream/headers.h"
#include "bitstream/macroblock.h"
#include "bit_reader.h"
#include "settings_util.h"
#include "transform/scan.h"
#include "videoenc/videoenc.h"

using namespace venc;
using venc::testing::BitReader;
using venc::testing::CapturingWriter;

namespace {

// Kept at file scope because Collect is a plain function with no context argument. Messages
// outlive a case, so a test clears the vector before it counts them.
std::vector<std::string> g_messages;
void Collect(const char* text) { g_messages.push_back(text); }

// Both numbers come back in the checks: 0x12345 forms the last bytes of the user data, and 327680
// bits become a VBV size of 20, since the header counts in units of 16384 bits.
StreamSettings Settings() {
  StreamSettings s = venc::testing::Settings720x480(0x12345);
  s.vbvSizeSecondPass = 327680;
  return s;
}

struct SequenceFields {
  uint32_t aspect, bitRateValue, vbv, loadIntra, loadNonIntra, progressive, bitRateExtension, vbvExtension;
  std::vector<uint8_t> userData;  // bytes after the user_data_start_code, if any
};

// Walks the sequence header, the sequence extension and the display extension in stream order and
// takes the rest as user data. Fields of no interest must still be read at their exact width, or
// every check after them is shifted.
SequenceFields ParseSequence(const std::string& bits) {
  BitReader r{bits};
  SequenceFields f{};
  EXPECT_EQ(r.Read(32), 0x1B3u);
  r.Read(24);
  f.aspect = r.Read(4);
  r.Read(4);
  f.bitRateValue = r.Read(18);
  EXPECT_EQ(r.Read(1), 1u);
  f.vbv = r.Read(10);
  r.Read(1);
  f.loadIntra = r.Read(1);
  if (f.loadIntra) r.Read(512);
  f.loadNonIntra = r.Read(1);
  if (f.loadNonIntra) r.Read(512);
  r.Align();
  EXPECT_EQ(r.Read(32), 0x1B5u);
  EXPECT_EQ(r.Read(4), 1u);
  EXPECT_EQ(r.Read(8), 0x48u);
  f.progressive = r.Read(1);
  EXPECT_EQ(r.Read(2), 1u);
  r.Read(4);
  f.bitRateExtension = r.Read(12);
  r.Read(1);
  f.vbvExtension = r.Read(8);
  r.Read(8);
  r.Align();
  EXPECT_EQ(r.Read(32), 0x1B5u);
  EXPECT_EQ(r.Read(4), 2u);
  // These 33 bits fit a display extension without a colour description; with one, 24 more bits
  // would stand before the display sizes.
  r.Read(3 + 1 + 14 + 1 + 14);
  r.Align();
  if (r.pos + 32 <= r.bits.size() && r.Read(32) == 0x1B2u)
    while (r.pos + 8 <= r.bits.size()) f.userData.push_back(static_cast<uint8_t>(r.Read(8)));
  return f;
}

}  // namespace

// With rate control off the bit rate is written as 0x3FFF; a second pass takes the maximum rate
// and its own VBV size. Rates count in units of 400 bit/s, so 10000 is 4 Mbit/s and 20000 is 8
// Mbit/s.
TEST(SequenceHeader, BitRateVbvAndUserData) {
  struct Case {
    const char* name;
    bool rateControl, secondPass, userData;
    uint32_t bitRateValue;
  };
  const Case cases[] = {{"rate control", true, false, true, 10000},
                        {"rate control off", false, false, true, 0x3FFF},
                        {"second pass uses MaxBitRate", true, true, false, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSettings s = Settings();
    s.rateControl = c.rateControl;
    s.secondPass = c.secondPass;
    CapturingWriter cw;
    HeaderState hs;
    hs.sequenceEndWritten = true;
    WriteSequenceHeader(cw.w, hs, s, c.userData ? 1 : 0);
    EXPECT_FALSE(hs.sequenceEndWritten);
    SequenceFields f = ParseSequence(cw.Text());
    EXPECT_EQ(f.bitRateValue, c.bitRateValue);
    EXPECT_EQ(f.bitRateExtension, 0u);
    EXPECT_EQ(f.vbv, c.secondPass ? 20u : 112u);
    EXPECT_EQ(f.vbvExtension, 0u);
    if (c.userData) {
      ASSERT_EQ(f.userData.size(), 35u);
      EXPECT_EQ(std::string(f.userData.begin(), f.userData.begin() + 25), "Orv Video Encoder Ver 2.0");
      // Two 32-bit numbers, each with 0xFF between its halves: 10000 is 0x2710 and gives 00 00 FF
      // 27 10, and 0x12345 gives 00 01 FF 23 45. The 0xFF keeps a small number such as 0x100 from
      // producing the start code prefix 00 00 01.
      const std::vector<uint8_t> tail = {0x00, 0x00, 0xFF, 0x27, 0x10, 0x00, 0x01, 0xFF, 0x23, 0x45};
      EXPECT_EQ(std::vector<uint8_t>(f.userData.begin() + 25, f.userData.end()), tail);
    } else {
      EXPECT_TRUE(f.userData.empty());
    }
  }
}

TEST(SequenceHeader, MatricesAreSentWhenFlagged) {
  StreamSettings s = Settings();
  s.loadNonIntraMatrix = true;
  // The settings hold the matrix in the order it is sent, so the raster matrix is reordered here
  // and must come out in the same order.
  for (int i = 0; i < 64; ++i) s.nonIntraMatrixZigzag[i] = kBuiltinNonIntraMatrix[kZigzagScan[i]];
  CapturingWriter cw;
  HeaderState hs;
  WriteSequenceHeader(cw.w, hs, s, 0);
  BitReader r{cw.Text()};
  r.Read(32 + 24 + 8 + 18 + 1 + 10 + 1);
  EXPECT_EQ(r.Read(1), 0u);
  EXPECT_EQ(r.Read(1), 1u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(r.Read(8), kBuiltinNonIntraMatrix[kZigzagScan[i]]);
}

// Codes 1 to 4 pass through. Codes 6, 8, 12 and 14 name a pel height-to-width ratio, which divides
// width / height, and the nearest display shape wins: 352 / 288 = 1.222, over 0.9157 is 1.335,
// close to 4:3, hence code 2. 720 / 480 over 0.8437 is 1.778, which is 16:9, hence code 3. Codes 0
// and 15 fall back to 1.
TEST(SequenceHeader, AspectCodesOfMpeg2Headers) {
  struct Case {
    uint32_t code;
    int w, h;
    uint32_t written;
  };
  const Case cases[] = {
      {1, 720, 480, 1}, {2, 720, 480, 2}, {3, 720, 576, 3}, {4, 720, 576, 4},
      {8, 352, 288, 2},    // pel aspect 0.9157 of a 625-line 4:3 picture
      {12, 352, 240, 2},   // 1.0950, 525-line 4:3
      {8, 720, 576, 2},    {6, 720, 480, 3},  // 0.8437: 16:9 at 525 lines
      {3, 352, 240, 3},    {14, 720, 576, 1},  // 1.2015: 1.04, nearest to the square-sample 1.25
      {0, 720, 480, 1},    {15, 720, 480, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Mpeg2AspectCode(c.code, c.w, c.h), c.written) << c.code << " " << c.w << "x" << c.h;
    StreamSettings s = Settings();
    s.aspectCode = c.code;
    s.horizontalSize = c.w;
    s.verticalSize = c.h;
    CapturingWriter cw;
    HeaderState hs;
    WriteSequenceHeader(cw.w, hs, s, 0);
    EXPECT_EQ(ParseSequence(cw.Text()).aspect, c.written);
  }
}

// Rate code 4 (29.97 Hz) uses drop-frame counting: picture numbers 0 and 1 are left out at each
// minute not divisible by ten. So picture 1799 is 00:00:59:29, picture 1800 is 00:01:00:02 and
// picture 17982 is exactly ten minutes. The last row runs past 24 hours and wraps to zero.
TEST(GopHeader, TimeCodes) {
  struct Case {
    uint32_t rate;
    int32_t n;
    int drop, h, m, s, p;
  };
  const Case cases[] = {{4, 1800, 1, 0, 1, 0, 2},    {4, 17982, 1, 0, 10, 0, 0}, {3, 90000, 0, 1, 0, 0, 0},
                        {4, 0, 1, 0, 0, 0, 0},       {4, 1799, 1, 0, 0, 59, 29}, {5, 108000, 0, 1, 0, 0, 0},
                        {1, 24 * 61 + 5, 0, 0, 1, 1, 5}, {3, 25 * 3600 * 24 + 3, 0, 0, 0, 0, 3}};
  for (const Case& c : cases) {
    StreamSettings s = Settings();
    s.timeCode = true;
    s.frameRateCode = c.rate;
    uint32_t tc = ComputeTimeCode(s, c.n);
    // From bit 24 down: drop flag, 5 bits of hours, 6 of minutes, a marker bit at 12, 6 of seconds
    // and 6 of pictures. The first row gives 0x1003002.
    uint32_t expect = (static_cast<uint32_t>(c.drop) << 24) | (c.h << 19) | (c.m << 13) | (1u << 12) | (c.s << 6) | c.p;
    EXPECT_EQ(tc, expect) << "rate " << c.rate << " n " << c.n;
  }
  StreamSettings off = Settings();
  off.timeCode = false;
  EXPECT_EQ(ComputeTimeCode(off, 1800), 0u);

  CapturingWriter cw;
  WriteGopHeader(cw.w, 0x1ABCDEF, 3, 0);
  BitReader r{cw.Text()};
  EXPECT_EQ(r.Read(32), 0x1B8u);
  EXPECT_EQ(r.Read(25), 0x1ABCDEFu);
  EXPECT_EQ(r.Read(1), 1u);
  EXPECT_EQ(r.Read(1), 0u);
}

namespace {

struct PictureFields {
  uint32_t temporalReference, type, vbvDelay, fcodes[4], topFieldFirst, framePredFrameDct, qScaleType,
      intraVlc, alternate, progressiveFrame, chroma420;
};

// Reads the picture header and its coding extension as one unit, checking the constants on the
// way: 8-bit DC precision, frame structure and no repeated field. The f_codes run forward
// horizontal, forward vertical, then the backward pair.
PictureFields ParsePicture(const std::string& bits) {
  BitReader r{bits};
  PictureFields f{};
  EXPECT_EQ(r.Read(32), 0x100u);
  f.temporalReference = r.Read(10);
  f.type = r.Read(3);
  f.vbvDelay = r.Read(16);
  if (f.type == 2 || f.type == 3) {
    // The header's own f_code slots hold a zero flag and 111, because the real values follow in
    // the extension. A P picture has one such slot, a B picture two.
    EXPECT_EQ(r.Read(4), 7u);
  }
  if (f.type == 3) {
    EXPECT_EQ(r.Read(4), 7u);
  }
  EXPECT_EQ(r.Read(1), 0u);
  r.Align();
  EXPECT_EQ(r.Read(32), 0x1B5u);
  EXPECT_EQ(r.Read(4), 8u);
  for (auto& fc : f.fcodes) fc = r.Read(4);
  EXPECT_EQ(r.Read(2), 0u);
  EXPECT_EQ(r.Read(2), 3u);
  f.topFieldFirst = r.Read(1);
  f.framePredFrameDct = r.Read(1);
  r.Read(1);
  f.qScaleType = r.Read(1);
  f.intraVlc = r.Read(1);
  f.alternate = r.Read(1);
  EXPECT_EQ(r.Read(1), 0u);
  f.chroma420 = r.Read(1);
  f.progressiveFrame = r.Read(1);
  EXPECT_EQ(r.Read(1), 0u);
  return f;
}

}  // namespace

// vbv_delay has 16 bits, so -5 becomes 0 and 70000 becomes 0xFFFF, each with one message. Without
// rate control, or in a second pass, the field is 0xFFFF whatever the delay, and no message is
// sent.
TEST(PictureHeader, VbvDelayClampsWithMessages) {
  struct Case {
    int32_t delay;
    bool rateControl, secondPass;
    uint32_t written;
    const char* message;
  };
  const Case cases[] = {{-5, true, false, 0, "Virtual decoder buffer fullness less than zero.\n"},
                        {70000, true, false, 0xFFFF, "Virtual decoder buffer fullness > 65536/90000 second.\n"},
                        {12345, true, false, 12345, nullptr},
                        {12345, false, false, 0xFFFF, nullptr},
                        {12345, true, true, 0xFFFF, nullptr}};
  SetEncoderMessageObserver(Collect);
  for (const Case& c : cases) {
    g_messages.clear();
    StreamSettings s = Settings();
    s.rateControl = c.rateControl;
    s.secondPass = c.secondPass;
    PictureSettings p;
    p.temporalReference = 5;
    p.pictureCodingType = 2;
    p.vbvDelay = c.delay;
    p.forwardFCode = 3;
    CapturingWriter cw;
    HeaderState hs;
    WritePictureHeader(cw.w, hs, s, p);
    EXPECT_TRUE(hs.intraVlcFormat);
    PictureFields f = ParsePicture(cw.Text());
    EXPECT_EQ(f.vbvDelay, c.written) << c.delay;
    EXPECT_EQ(f.temporalReference, 5u);
    EXPECT_EQ(f.fcodes[0], 3u);
    EXPECT_EQ(f.fcodes[2], 15u);
    if (c.message) {
      ASSERT_EQ(g_messages.size(), 1u);
      EXPECT_EQ(g_messages[0], c.message);
    } else {
      EXPECT_TRUE(g_messages.empty());
    }
  }
  SetEncoderMessageObserver(nullptr);
}

// MPEG-2 requires top_field_first to be 0 in a progressive sequence without repeated fields, so
// the first row's setting of 1 is overridden. The interlaced rows pass the setting through.
TEST(PictureHeader, ProgressiveSequencesNeverSetTopFieldFirst) {
  struct Case {
    bool progressive, alternate;
    int topFieldFirst;
    uint32_t tff;
  };
  const Case cases[] = {{true, false, 1, 0}, {true, false, 0, 0}, {false, true, 1, 1}, {false, true, 0, 0}};
  for (const Case& c : cases) {
    StreamSettings s = Settings();
    s.progressive = c.progressive;
    s.alternateScan = c.alternate;
    s.topFieldFirst = c.topFieldFirst;
    PictureSettings p;
    p.pictureCodingType = 1;
    CapturingWriter cw;
    HeaderState hs;
    WritePictureHeader(cw.w, hs, s, p);
    PictureFields f = ParsePicture(cw.Text());
    EXPECT_EQ(f.topFieldFirst, c.tff);
    EXPECT_EQ(f.framePredFrameDct, c.progressive ? 1u : 0u);
    EXPECT_EQ(f.progressiveFrame, c.progressive ? 1u : 0u);
    EXPECT_EQ(f.chroma420, c.progressive ? 1u : 0u);
    EXPECT_EQ(f.alternate, c.alternate ? 1u : 0u);
    EXPECT_EQ(f.qScaleType, 1u);
    EXPECT_EQ(f.intraVlc, 1u);
  }
}

namespace {
// Models a buffer whose level follows the writer's bit count, so each stuffed byte changes the
// fullness that the stuffing decision sees.
struct FakeBuffer {
  BitWriter* w;
  int32_t fullnessAt0;
};
int32_t Fullness(void* ctx) {
  auto* f = static_cast<FakeBuffer*>(ctx);
  return f->fullnessAt0 + GetBitCount(*f->w);
}
}  // namespace

// Stuffing needs a later picture, a pass other than the first and a fullness below the bound. Each
// of the last three rows breaks one of these conditions.
TEST(SliceHeader, QuantiserCodeStuffingAndPredictors) {
  struct Case {
    const char* name;
    bool firstPicture, firstPass;
    int32_t lowerBound;
    int32_t stuffed;
  };
  // The fake buffer gains 8 bits per stuffed byte from -40: five bytes reach 0.
  const Case cases[] = {{"stuffs up to the bound", false, false, 0, 5},
                        {"no stuffing on the first picture", true, false, 0, 0},
                        {"no stuffing in two-pass coding", false, true, 0, 0},
                        {"fullness above the bound", false, false, -100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingWriter cw;
    MacroblockState mb;
    mb.dcPredictor[1] = 7;
    mb.rememberedCode = 3;
    StreamSettings s = Settings();
    s.firstPass = c.firstPass;
    FakeBuffer fb{&cw.w, -40};
    int32_t stuffingBytes = 0;
    SliceStuffing st;
    st.context = &fb;
    st.fullness = Fullness;
    st.lowerBound = c.lowerBound;
    st.firstPicture = c.firstPicture;
    st.stuffingBytes = &stuffingBytes;
    // 17 is the vertical position and becomes the last byte of the start code. 10 is a quantiser
    // scale, not a code: on the non-linear scale codes 1 to 8 stand for themselves and 9 stands
    // for 10, hence the 9 expected below.
    WriteSliceStart(cw.w, mb, s, 17, 10, &st);
    EXPECT_EQ(stuffingBytes, c.stuffed);
    EXPECT_EQ(mb.dcPredictor[1], 128);
    EXPECT_EQ(mb.rememberedCode, 9);
    BitReader r{cw.Text()};
    for (int i = 0; i < c.stuffed; ++i) EXPECT_EQ(r.Read(8), 0u);
    EXPECT_EQ(r.Read(24), 1u);
    EXPECT_EQ(r.Read(8), 17u);
    EXPECT_EQ(r.Read(5), 9u);
    EXPECT_EQ(r.Read(1), 0u);
    EXPECT_EQ(r.pos, r.bits.size());
  }
}

TEST(SequenceEnd, WritesTheEndCodeAfterHeldBits) {
  CapturingWriter cw;
  HeaderState hs;
  // The five held bits must be padded with three zeros to a whole byte before the start code,
  // which gives 1 + 4 = 5 bytes.
  PutBits(cw.w, 5, 0x1F);
  WriteSequenceEnd(cw.w, hs);
  EXPECT_TRUE(hs.sequenceEndWritten);
  EXPECT_EQ(cw.w.byteCount, 5u);
  EXPECT_EQ(cw.Text(), "11111000" + venc::testing::BinaryOf(0x1B7, 32));
}

namespace {

// Slices of a skipped picture: per slice the stuffing bytes and the
// macroblock increments that follow the slice header.
struct SkippedSlice {
  int stuffing = 0;
  int position = 0;
  std::vector<int> increments;  // escapes count 33
};

// A slice codes its first and last macroblock; those between are skipped by the second address
// increment. With a single column both are the same macroblock, so one is expected.
std::vector<SkippedSlice> ParseSkipped(const std::string& bits, int columns) {
  BitReader r{bits};
  EXPECT_EQ(r.Read(32), 0x100u);
  r.Read(10);
  EXPECT_EQ(r.Read(3), 3u);
  r.Read(16 + 8 + 1);
  r.Align();
  EXPECT_EQ(r.Read(32), 0x1B5u);
  r.Read(34);  // the picture coding extension's fields
  std::vector<SkippedSlice> slices;
  while (true) {
    r.Align();
    if (r.pos + 32 > r.bits.size()) break;
    SkippedSlice sl;
    // A start code prefix begins with a zero byte too, so a zero byte counts as stuffing only
    // while the next 24 bits are not the prefix. The bytes 00 00 00 00 01 hold two stuffing bytes.
    while (r.bits.compare(r.pos, 8, "00000000") == 0 && r.bits.compare(r.pos, 24, std::string(23, '0') + "1") != 0) {
      r.Read(8);
      ++sl.stuffing;
    }
    EXPECT_EQ(r.Read(24), 1u);
    sl.position = static_cast<int>(r.Read(8));
    EXPECT_EQ(r.Read(5), 9u);
    EXPECT_EQ(r.Read(1), 0u);
    int total = 0, macroblocks = 0;
    while (macroblocks < (columns > 1 ? 2 : 1)) {
      int inc = 0;
      while (r.bits.compare(r.pos, 11, "00000001000") == 0) {
        r.Read(11);
        inc += 33;
      }
      // Decode one increment code 1..33 by trying every macroblock_address_increment code.
      static const char* const kMba[34] = {
          nullptr,       "1",           "011",         "010",         "0011",        "0010",        "00011",
          "00010",       "0000111",     "0000110",     "00001011",    "00001010",    "00001001",    "00001000",
          "00000111",    "00000110",    "0000010111",  "0000010110",  "0000010101",  "0000010100",  "0000010011",
          "0000010010",  "00000100011", "00000100010", "00000100001", "00000100000", "00000011111", "00000011110",
          "00000011101", "00000011100", "00000011011", "00000011010", "00000011001", "00000011000"};
      // The codes are prefix-free, so the search may stop at the first match. Zero remains when
      // none matches and fails the check below. The position is moved by hand because compare
      // consumes nothing.
      int found = 0;
      for (int n = 1; n <= 33; ++n)
        if (r.bits.compare(r.pos, std::strlen(kMba[n]), kMba[n]) == 0) {
          found = n;
          r.pos += std::strlen(kMba[n]);
          break;
        }
      EXPECT_NE(found, 0);
      inc += found;
      sl.increments.push_back(inc);
      total += inc;
      EXPECT_EQ(r.Read(3), 2u);  // backward, not coded
      EXPECT_EQ(r.Read(2), 3u);  // two motion_code 0
      ++macroblocks;
    }
    slices.push_back(sl);
  }
  return slices;
}

}  // namespace

// A width of 720 is 45 columns, covered by increments 1 and 44. 544 is 34 columns, and 33 is the
// largest increment without an escape.
TEST(SkippedPicture, SlicesAndIncrements) {
  struct Case {
    int width, height;
    int slices;
    std::vector<int> increments;  // 44: one escape and the code of 11
  };
  const Case cases[] = {{720, 480, 30, {1, 44}}, {544, 480, 30, {1, 33}}, {16, 32, 2, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    CapturingWriter cw;
    ASSERT_EQ(WriteSkippedPicture(cw.w, c.width, c.height, 3, 1000, 0, true), int32_t{VENC_OK});
    EXPECT_EQ(cw.w.fill, 0u);
    std::string bits = cw.Text();
    auto slices = ParseSkipped(bits, (c.width + 15) / 16);
    ASSERT_EQ(static_cast<int>(slices.size()), c.slices);
    for (size_t i = 0; i < slices.size(); ++i) {
      EXPECT_EQ(slices[i].position, static_cast<int>(i) + 1);
      EXPECT_EQ(slices[i].increments, c.increments);
      EXPECT_EQ(slices[i].stuffing, 0);
    }
  }
}

TEST(SkippedPicture, TopFieldFirstFollowsTheSequence) {
  for (bool progressive : {true, false}) {
    CapturingWriter cw;
    ASSERT_EQ(WriteSkippedPicture(cw.w, 64, 32, 0, 0, 0, progressive), int32_t{VENC_OK});
    PictureFields f = ParsePicture(cw.Text());
    EXPECT_EQ(f.topFieldFirst, progressive ? 0u : 1u);
    EXPECT_EQ(f.fcodes[0], 3u);
    EXPECT_EQ(f.progressiveFrame, 1u);
  }
}

TEST(SkippedPicture, StuffingAndCapacity) {
  // 720 x 480, requested 4000 bytes: zero bytes before every slice.
  {
    CapturingWriter cw;
    ASSERT_EQ(WriteSkippedPicture(cw.w, 720, 480, 0, 0, 4000, true), int32_t{VENC_OK});
    auto slices = ParseSkipped(cw.Text(), 45);
    // The expected count rests on an estimate of 56 bits per slice plus 11 per escape: (11 + 56) *
    // 30 / 8 = 251 bytes. That leaves (4000 - 252) / 30 = 124 zero bytes for each slice.
    int32_t e = ((45 / 33) * 11 + 56) * 30 / 8;
    int z = (4000 - 0 - (e + 1)) / 30;
    for (auto& s : slices) EXPECT_EQ(s.stuffing, z);
  }
  // A requested size below the headers' size: no stuffing.
  {
    CapturingWriter cw;
    ASSERT_EQ(WriteSkippedPicture(cw.w, 720, 480, 0, 0, 100, true), int32_t{VENC_OK});
    for (auto& s : ParseSkipped(cw.Text(), 45)) EXPECT_EQ(s.stuffing, 0);
  }
  // The capacity limits the stuffing; the picture still fits.
  size_t bare;
  {
    CapturingWriter cw;
    WriteSkippedPicture(cw.w, 720, 480, 0, 0, 0, true);
    bare = cw.w.byteCount;
  }
  {
    // The writer is told of bare + 100 bytes; the 16 bytes of 0xEE beyond them reveal a write past
    // the capacity.
    std::vector<uint8_t> buf(bare + 100 + 16, 0xEE);
    BitWriter w;
    SetBitWriterOutput(w, buf.data(), bare + 100);
    ResetBitWriter(w);
    ASSERT_EQ(WriteSkippedPicture(w, 720, 480, 0, 0, 100000, true), int32_t{VENC_OK});
    EXPECT_LE(w.byteCount, bare + 100);
    // The request is cut to the 100 spare bytes, shared evenly: 100 / 30 = 3 bytes per slice, 90
    // in all, and 10 stay unused.
    EXPECT_EQ(w.byteCount, bare + 30 * (100 / 30));
    for (size_t i = bare + 100; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE);
  }
  // A bare picture that does not fit is an error, and nothing is stored past the capacity.
  {
    std::vector<uint8_t> buf(bare + 16, 0xEE);
    BitWriter w;
    // One byte too few must be refused, and the guard bytes start right at that limit.
    SetBitWriterOutput(w, buf.data(), bare - 1);
    ResetBitWriter(w);
    EXPECT_EQ(WriteSkippedPicture(w, 720, 480, 0, 0, 0, true), int32_t{VENC_OUTPUT_FULL});
    for (size_t i = bare - 1; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE);
  }
}
