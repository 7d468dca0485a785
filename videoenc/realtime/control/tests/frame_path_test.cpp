// The frame path through the exported names: which frame commands collect,
// which code a segment and what the segment holds (picture types and
// temporal references in coding order, skipped pictures, the end code), the
// flush, the frame limit, the calls outside a run and a suspension.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "realtime/control/tests/rt_api.h"

namespace {

constexpr LONG kW = 320, kH = 240;

struct Picture {
  char type;       // 'I', 'P', 'B'
  int temporal;
  size_t start;    // offset of its picture start code
};

// The pictures of a stream piece, from their picture headers.
std::vector<Picture> Pictures(const std::vector<BYTE>& s) {
  std::vector<Picture> out;
  for (size_t i = 0; i + 6 < s.size(); ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1 || s[i + 3] != 0) continue;
    const int temporal = (s[i + 4] << 2) | (s[i + 5] >> 6);
    const int type = (s[i + 5] >> 3) & 7;
    out.push_back({type == 1 ? 'I' : type == 2 ? 'P' : type == 3 ? 'B' : '?', temporal, i});
  }
  return out;
}

std::string Types(const std::vector<BYTE>& s) {
  std::string t;
  for (const Picture& p : Pictures(s)) t += p.type;
  return t;
}

size_t Count(const std::vector<BYTE>& s, const std::vector<BYTE>& code) {
  size_t n = 0;
  for (size_t i = 0; i + code.size() <= s.size(); ++i) n += std::memcmp(&s[i], code.data(), code.size()) == 0;
  return n;
}

const std::vector<BYTE> kEndCode = {0, 0, 1, 0xB7};

class RtFramePath : public ::testing::Test {
 protected:
  void SetUp() override {
    api = &RtApi::Get();
    ASSERT_NE(api->module, nullptr);
    handle = api->Open();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    if (begun) {
      EXPECT_EQ(api->End(handle, 1), VENC_OK);
    }
    EXPECT_EQ(api->Close(handle), VENC_OK);
  }

  void Start(DWORD gop, DWORD b, DWORD frames = 300, DWORD rateCode = 0, DWORD bitRate = 0) {
    s.in = CaptureFormat(width, height);
    RtVideoParamRecord r = s.record();
    ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
    if (rateCode) s.block.word[VPB_PICTURE_RATE] = rateCode;
    if (bitRate) s.block.word[VPB_BITRATE] = bitRate;
    s.block.word[VPB_FRAMES] = frames;
    s.block.word[VPB_MAX_GROUP_INTERVAL] = gop;
    s.block.word[VPB_MAX_FRAME_INTERVAL] = b;
    s.block.word[VPB_PRE_FILTER] = 0;
    s.block.word[RTVPB_KERNEL_OPTION] = kernelOption ? 1 : 0;
    // A rate far below what the picture size needs is taken with a warning.
    const DWORD set = api->SetParam(handle, &r);
    ASSERT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
    formats[0] = &s.in;
    formats[1] = &s.out;
    begin = VideoBeginRecord{};
    begin.resultCell = &cell;
    ASSERT_EQ(api->Begin(handle, formats, &begin), VENC_OK);
    begun = true;
    const size_t picture = size_t(s.out.biWidth) * ((s.out.biHeight + 31) & ~31) * 2;
    pictures.assign(b + 3, std::vector<BYTE>(picture));
  }

  // Frame n (1-based): a gradient moving right by 2 samples a frame, or
  // (noisy) samples no two alike from frame to frame.
  DWORD Frame(int n, bool repeat = false) {
    std::vector<BYTE> frame(size_t(width) * height * 2);
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; x += 2) {
        BYTE* p = &frame[(size_t(y) * width + x) * 2];
        p[0] = BYTE((x + y + 2 * n) & 255);
        p[1] = BYTE(128 + (x >> 3));
        p[2] = BYTE((x + 1 + y + 2 * n) & 255);
        p[3] = BYTE(128 - (y >> 3));
      }
    if (flat) std::fill(frame.begin(), frame.end(), BYTE(128));
    if (noisy) {
      uint32_t seed = 0x9E3779B9u * uint32_t(n);
      for (BYTE& b : frame) b = BYTE((seed = seed * 1664525u + 1013904223u) >> 24);
    }
    std::vector<BYTE>& picture = pictures[size_t(n) % pictures.size()];
    VideoPreEncodeRecord pre{&s.in, frame.data(), picture.data(), DWORD(picture.size()), 0, 0};
    EXPECT_EQ(api->PreEncode(handle, &pre), VENC_OK);
    VideoEncodeRecord record{nullptr, picture.data(), out.data(), Capacity(), 0, 0, DWORD(n), repeat ? 1u : 0u};
    return Run(api->Encode, &record);
  }

  // GOP 3 with two B pictures, frame 2 a repeat of frame 1: the pictures
  // of the first segment.
  std::vector<Picture> FirstSegmentWithFrame2Repeated() {
    Start(3, 2);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(Frame(n, n == 2), VENC_OK) << n;
    return Pictures(last);
  }

  DWORD Capacity() const { return capacity ? capacity : DWORD(out.size()); }

  DWORD Flush() {
    VideoEncodeRecord record{nullptr, nullptr, out.data(), Capacity(), 0, 0, 0, 0};
    return Run(api->Flush, &record);
  }

  DWORD Run(PFN_QzVideoEncode command, VideoEncodeRecord* record) {
    cell = 99;
    const DWORD posted = command(handle, record);
    if (posted != VENC_OK) return posted;
    EXPECT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
    last.assign(out.begin(), out.begin() + record->bytesWritten);
    return cell;
  }

  RtApi* api = nullptr;
  HANDLE handle = nullptr;
  bool begun = false;
  RtFormats s;
  BITMAPINFOHEADER* formats[2] = {};
  VideoBeginRecord begin{};
  DWORD cell = 0;
  std::vector<std::vector<BYTE>> pictures;
  std::vector<BYTE> out = std::vector<BYTE>(2 << 20);
  std::vector<BYTE> last;  // the bytes of the last command
  bool noisy = false, flat = false;
  DWORD capacity = 0;  // of the output; 0: all of `out`
  LONG width = kW, height = kH;  // the capture
  bool kernelOption = false;
};

TEST_F(RtFramePath, TwoBPicturesCollectThreeFramesThenCodeTheSegmentInCodingOrder) {
  Start(3, 2);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(Frame(n), VENC_OK) << n;
    EXPECT_TRUE(last.empty()) << n;
  }
  ASSERT_EQ(Frame(4), VENC_OK);
  // Frames 1 and 4 as I pictures, then 2 and 3 as B pictures.
  std::vector<Picture> p = Pictures(last);
  ASSERT_EQ(Types(last), "IIBB");
  EXPECT_EQ(p[0].temporal, 0);
  EXPECT_EQ(p[1].temporal, 2);
  EXPECT_EQ(p[2].temporal, 0);
  EXPECT_EQ(p[3].temporal, 1);
  EXPECT_EQ(Count(last, {0, 0, 1, 0xB3}), 2u);  // every GOP has its sequence header
  EXPECT_EQ(Frame(5), VENC_OK);
  EXPECT_EQ(Frame(6), VENC_OK);
  EXPECT_TRUE(last.empty());
  ASSERT_EQ(Frame(7), VENC_OK);
  EXPECT_EQ(Types(last), "IBB");
  // The flush after two more frames: frame 9 closes the stream as an I.
  EXPECT_EQ(Frame(8), VENC_OK);
  EXPECT_EQ(Frame(9), VENC_OK);
  ASSERT_EQ(Flush(), VENC_OK);
  EXPECT_EQ(Types(last), "IB");
  EXPECT_EQ(Count(last, kEndCode), 1u);
  EXPECT_EQ(std::vector<BYTE>(last.end() - 4, last.end()), kEndCode);
}

// GOP 6 with two B pictures lists I B B P B B: the P entry is coded as an
// I picture inside its GOP (no GOP header, its own temporal_reference), so
// the stream holds no P picture that nothing could decode.
TEST_F(RtFramePath, APEntryOfALongGopIsCodedAsAnIPictureInsideTheGop) {
  Start(6, 2);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(Frame(n), VENC_OK);
  ASSERT_EQ(Frame(4), VENC_OK);
  std::vector<Picture> p = Pictures(last);
  ASSERT_EQ(Types(last), "IIBB");
  EXPECT_EQ(p[1].temporal, 3);
  EXPECT_EQ(Count(last, {0, 0, 1, 0xB8}), 1u) << "one GOP header: the first picture's";
  for (int n = 5; n <= 6; ++n) ASSERT_EQ(Frame(n), VENC_OK);
  ASSERT_EQ(Frame(7), VENC_OK);
  p = Pictures(last);
  ASSERT_EQ(Types(last), "IBB");
  // Frame 7 starts the next GOP, which (open) holds frames 5 and 6 before
  // it in display order.
  EXPECT_EQ(Count(last, {0, 0, 1, 0xB8}), 1u);
  EXPECT_EQ(p[0].temporal, 2);
  EXPECT_EQ(p[1].temporal, 0);
  EXPECT_EQ(p[2].temporal, 1);
}

TEST_F(RtFramePath, GopLengthOneCodesEveryFrameAsItsOwnGop) {
  Start(1, 0);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(Frame(n), VENC_OK);
    EXPECT_EQ(Types(last), "I") << n;
    EXPECT_EQ(Count(last, {0, 0, 1, 0xB8}), 1u);
  }
}

// Only the run's first GOP is closed; every later GOP header carries
// closed_gop 0 and broken_link 0, whatever the segments hold.
TEST_F(RtFramePath, OnlyTheFirstGopOfARunIsClosed) {
  struct Case {
    DWORD gop, b;
    size_t gops;  // GOP headers in frames 1 to 7
  };
  for (const Case c : {Case{1, 0, 7}, Case{3, 0, 3}, Case{3, 2, 3}}) {
    SCOPED_TRACE(testing::Message() << "GOP " << c.gop << ", " << c.b << " B");
    Start(c.gop, c.b);
    std::vector<BYTE> stream;
    for (int n = 1; n <= 7; ++n) {
      ASSERT_EQ(Frame(n), VENC_OK);
      stream.insert(stream.end(), last.begin(), last.end());
    }
    std::vector<int> closed, broken;
    for (size_t i = 0; i + 8 <= stream.size(); ++i) {
      if (stream[i] || stream[i + 1] || stream[i + 2] != 1 || stream[i + 3] != 0xB8) continue;
      closed.push_back((stream[i + 7] >> 6) & 1);
      broken.push_back((stream[i + 7] >> 5) & 1);
    }
    ASSERT_EQ(closed.size(), c.gops);
    std::vector<int> expected(c.gops, 0);
    expected[0] = 1;
    EXPECT_EQ(closed, expected);
    EXPECT_EQ(broken, std::vector<int>(c.gops, 0));
    EXPECT_EQ(api->End(handle, 1), VENC_OK);
    begun = false;
  }
}

TEST_F(RtFramePath, FlushWithNothingCollectedWritesTheEndCodeOnce) {
  Start(3, 2);
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(Frame(n), VENC_OK);
  ASSERT_EQ(Flush(), VENC_OK);
  EXPECT_EQ(last, kEndCode);
  ASSERT_EQ(Flush(), VENC_OK);
  EXPECT_TRUE(last.empty());
}

TEST_F(RtFramePath, FramesAfterTheLastToCodeAnswer14) {
  Start(3, 2, 4);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(Frame(n), VENC_OK);
  ASSERT_EQ(Frame(4), VENC_OK);
  EXPECT_EQ(Types(last), "IIBB");
  EXPECT_EQ(Count(last, kEndCode), 1u);  // the last segment ends the stream
  EXPECT_EQ(Frame(5), 14u);
}

TEST_F(RtFramePath, ARepeatedFrameInABPositionIsASkippedPicture) {
  const std::vector<Picture> p = FirstSegmentWithFrame2Repeated();
  ASSERT_EQ(Types(last), "IIBB");
  // The skipped picture: one slice per row, each after at least 2048 / rows
  // zero bytes (more where the decoder's buffer needs stuffing), and little
  // else.
  const std::vector<BYTE> skipped(last.begin() + long(p[2].start), last.begin() + long(p[3].start));
  const size_t rows = size_t((kH + 31) / 32 * 2), zeros = 2048 / rows;
  size_t slices = 0;
  for (size_t i = zeros; i + 4 < skipped.size(); ++i) {
    if (skipped[i] || skipped[i + 1] || skipped[i + 2] != 1 || skipped[i + 3] < 1 || skipped[i + 3] > 0xAF) continue;
    ++slices;
    for (size_t z = 1; z <= zeros; ++z) EXPECT_EQ(skipped[i - z], 0) << "slice " << slices;
  }
  EXPECT_EQ(slices, rows);
  EXPECT_LT(size_t(std::count_if(skipped.begin(), skipped.end(), [](BYTE b) { return b != 0; })), rows * 16 + 64);
}

// Reads bit fields most significant first.
struct Bits {
  const std::vector<BYTE>& s;
  size_t bit;
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((s[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
  }
};

size_t Find(const std::vector<BYTE>& s, std::vector<BYTE> code, size_t from = 0) {
  for (size_t i = from; i + code.size() <= s.size(); ++i)
    if (std::memcmp(&s[i], code.data(), code.size()) == 0) return i;
  return std::string::npos;
}

// 29.97 Hz at 6 Mbit/s: the header's fields, the run's user data, and the
// header read back by QzVideoDecodeGetHeaderInfo.
TEST_F(RtFramePath, TheSequenceHeaderCarriesTheRunsValues) {
  Start(3, 2, 300, 4, 6000000);
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(Frame(n), VENC_OK);
  const size_t at = Find(last, {0, 0, 1, 0xB3});
  ASSERT_EQ(at, 0u);
  Bits b{last, 32};
  EXPECT_EQ(b.Get(12), uint32_t(kW));
  EXPECT_EQ(b.Get(12), uint32_t(kH));
  EXPECT_EQ(b.Get(4), 2u);      // aspect_ratio_information
  EXPECT_EQ(b.Get(4), 4u);      // frame_rate_code
  EXPECT_EQ(b.Get(18), 15000u); // bit_rate_value
  EXPECT_EQ(b.Get(1), 1u);
  EXPECT_EQ(b.Get(10), 112u);   // vbv_buffer_size_value
  const size_t user = Find(last, {0, 0, 1, 0xB2});
  ASSERT_NE(user, std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&last[user + 4]), 25), "Orv Video Encoder Ver 2.0");
  Bits u{last, (user + 29) * 8};
  EXPECT_EQ(u.Get(18), 15000u);
  // Only the run's first sequence header carries the user data.
  EXPECT_EQ(Count(last, {0, 0, 1, 0xB2}), 1u);

  VideoHeaderInfo info{};
  ASSERT_EQ(api->GetHeaderInfo(last.data(), DWORD(last.size()), &info), VENC_OK);
  EXPECT_EQ(info.horizontalSize, DWORD(kW));
  EXPECT_EQ(info.verticalSize, DWORD(kH));
  EXPECT_EQ(info.frameRateCode, 4u);
  EXPECT_EQ(info.bitRate, 6000000u);
  EXPECT_EQ(info.vbvSize, 1835008u);
  // The built-in matrices go with the header; the library hands them back.
  for (DWORD intra = 0; intra < 2; ++intra) {
    WORD raster[64];
    ASSERT_EQ(api->GetQtable(handle, raster, intra), VENC_OK);
    EXPECT_EQ(intra ? info.loadIntraMatrix : info.loadNonIntraMatrix, 1u);
    const WORD* stream = intra ? info.intraMatrix : info.nonIntraMatrix;
    int sum = 0, streamSum = 0;
    for (int i = 0; i < 64; ++i) sum += raster[i], streamSum += stream[i];
    EXPECT_EQ(sum, streamSum) << intra;
    EXPECT_EQ(stream[0], raster[0]) << intra;
  }
}

// Rate control off: the header's bit rate is 16383 and every picture's
// vbv_delay 0xFFFF.
TEST_F(RtFramePath, RateControlOffWritesTheNoRateValues) {
  s.in = CaptureFormat(kW, kH);
  RtVideoParamRecord r = s.record();
  ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
  s.block.word[VPB_RATE_CONTROL] = 0;
  s.block.word[VPB_MAX_GROUP_INTERVAL] = 1;
  s.block.word[VPB_MAX_FRAME_INTERVAL] = 0;
  ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  formats[0] = &s.in;
  formats[1] = &s.out;
  begin.resultCell = &cell;
  ASSERT_EQ(api->Begin(handle, formats, &begin), VENC_OK);
  begun = true;
  pictures.assign(3, std::vector<BYTE>(size_t(kW) * 256 * 2));
  for (int n = 1; n <= 2; ++n) {
    ASSERT_EQ(Frame(n), VENC_OK);
    Bits b{last, 32 + 32};
    EXPECT_EQ(b.Get(18), 16383u);
    for (const Picture& p : Pictures(last)) {
      Bits d{last, (p.start + 4) * 8 + 13};
      EXPECT_EQ(d.Get(16), 0xFFFFu);
    }
  }
}

// The slices of a stream piece: where each starts and its
// quantiser_scale_code.
struct Slice {
  size_t start;
  int row;  // slice_vertical_position
  uint32_t code;
};

std::vector<Slice> Slices(const std::vector<BYTE>& s, size_t from, size_t to) {
  std::vector<Slice> out;
  for (size_t i = from; i + 5 <= to; ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1 || s[i + 3] < 1 || s[i + 3] > 0xAF) continue;
    out.push_back({i, s[i + 3], uint32_t(s[i + 4] >> 3)});
  }
  return out;
}

// The f_codes of each picture in coding order: the picture header's two
// 3-bit codes of B pictures (7: see the extension) and the four of the
// picture coding extension. A B picture is predicted from a picture one or
// two places away: f_code 2 for one, 3 for two.
TEST_F(RtFramePath, BPicturesNameTheirReferenceDistancesInTheirFCodes) {
  Start(3, 2);
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(Frame(n), VENC_OK);
  const std::vector<Picture> p = Pictures(last);
  ASSERT_EQ(Types(last), "IIBB");
  const struct {
    uint32_t forward, backward;
  } expected[] = {{15, 15}, {15, 15}, {2, 3}, {3, 2}};
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i].type == 'B') {
      Bits h{last, (p[i].start + 4) * 8 + 10 + 3 + 16};
      EXPECT_EQ(h.Get(4), 7u) << i;  // full_pel_forward_vector, forward_f_code
      EXPECT_EQ(h.Get(4), 7u) << i;
    }
    const size_t ext = Find(last, {0, 0, 1, 0xB5}, p[i].start);
    ASSERT_NE(ext, std::string::npos);
    Bits e{last, (ext + 4) * 8};
    ASSERT_EQ(e.Get(4), 8u);  // picture coding extension
    EXPECT_EQ(e.Get(4), expected[i].forward) << i;
    EXPECT_EQ(e.Get(4), expected[i].forward) << i;
    EXPECT_EQ(e.Get(4), expected[i].backward) << i;
    EXPECT_EQ(e.Get(4), expected[i].backward) << i;
  }
}

// A repeated frame at 720 samples (45 macroblocks a row): each of the 30
// slices follows 2048 / 30 = 68 zero bytes and holds the first macroblock,
// an address increment of 44 (one escape, then the code of 11) and the
// last macroblock, both not coded with a zero vector.
TEST_F(RtFramePath, ASkippedPictureAt45MacroblocksEscapesTheIncrement) {
  width = 720;
  height = 480;
  const std::vector<Picture> p = FirstSegmentWithFrame2Repeated();
  ASSERT_EQ(Types(last), "IIBB");
  const std::vector<Slice> slices = Slices(last, p[2].start, p[3].start);
  ASSERT_EQ(slices.size(), 30u);
  // macroblock_type of a forward or a backward macroblock without
  // coefficients, frame_motion_type 2, two zero motion codes.
  const std::string forward = std::string("0010") + "10" + "1" + "1";
  const std::string backward = std::string("010") + "10" + "1" + "1";
  const std::string escape44 = std::string("00000001000") + "00001010";
  for (const Slice& sl : slices) {
    EXPECT_EQ(sl.row, &sl - slices.data() + 1);
    for (size_t z = 1; z <= 68; ++z) ASSERT_EQ(last[sl.start - z], 0) << "slice " << sl.row;
    EXPECT_EQ(sl.code, 9u) << "quantiser 10";
    Bits b{last, (sl.start + 4) * 8 + 5};
    EXPECT_EQ(b.Get(1), 0u);  // extra_bit_slice
    std::string bits;
    for (size_t i = 0; i < 1 + forward.size() + escape44.size() + forward.size(); ++i) bits += char('0' + b.Get(1));
    const bool isForward = bits == "1" + forward + escape44 + forward;
    const bool isBackward = bits.compare(0, 1 + backward.size() + escape44.size() + backward.size(),
                                         "1" + backward + escape44 + backward) == 0;
    EXPECT_TRUE(isForward || isBackward) << "slice " << sl.row << ": " << bits;
  }
}

// The I macroblock coders of the 320, 288 and 480 groups leave the slice
// quantiser alone: every slice of a reconstructed I picture carries the
// code that its first row computed.
TEST_F(RtFramePath, NarrowIPicturesKeepOneQuantiserForEveryRow) {
  const struct {
    const char* name;
    LONG width, height;
    bool kernelOption;
  } cases[] = {{"320 group", 320, 240, false}, {"288 group", 352, 480, true}, {"480 group", 480, 480, false}};
  for (const auto& c : cases) {
    width = c.width;
    height = c.height;
    kernelOption = c.kernelOption;
    Start(3, 2, 300, 0, 2000000);
    noisy = true;
    for (int n = 1; n <= 7; ++n) ASSERT_EQ(Frame(n), VENC_OK) << c.name;
    // The second segment: its I picture, coded after the first pictures
    // moved the buffer away from its start.
    const std::vector<Picture> p = Pictures(last);
    ASSERT_EQ(Types(last), "IBB") << c.name;
    const std::vector<Slice> slices = Slices(last, p[0].start, p[1].start);
    ASSERT_EQ(slices.size(), size_t((c.height + 31) / 32 * 2)) << c.name;
    for (const Slice& sl : slices) EXPECT_EQ(sl.code, slices[0].code) << c.name << " row " << sl.row;
    ASSERT_EQ(api->End(handle, 1), VENC_OK);
    begun = false;
  }
}

// Noise at a rate far too low for it: the pictures overdraw the buffer
// until one runs it dry. That frame answers 12 and still reports the
// bytes of its segment, which stands whole in the output; a flush after it
// has nothing left to code but the end code.
TEST_F(RtFramePath, APictureThatRunsTheBufferDryAnswers12WithItsBytes) {
  Start(1, 0, 300, 0, 150000);
  noisy = true;
  DWORD r = VENC_OK;
  int n = 1;
  for (; n <= 300 && r == VENC_OK; ++n) {
    r = Frame(n);
    EXPECT_EQ(Types(last), "I") << n;
  }
  ASSERT_EQ(r, VENC_VBV_UNDERFLOW) << "frame " << n - 1;
  EXPECT_GT(n, 3) << "the buffer held the first pictures";
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(Count(last, {0, 0, 1, 0xB8}), 1u);
  const size_t rows = size_t((kH + 31) / 32 * 2);
  EXPECT_EQ(Count(last, {0, 0, 1, 0x01}), 1u);
  EXPECT_EQ(Count(last, {0, 0, 1, BYTE(rows)}), 1u) << "the last slice is there";
  ASSERT_EQ(Flush(), VENC_OK);
  EXPECT_EQ(last, kEndCode);
}

// A flat picture at a high rate leaves the buffer model short of bits, and
// zero bytes are stuffed before the slices, more than a small output
// holds: the stuffing stops at the output's end like everything else, and
// nothing is written past the capacity.
TEST_F(RtFramePath, StuffingStopsAtTheOutputsCapacity) {
  flat = true;
  size_t stuffedSegment = 0;
  for (const DWORD room : {DWORD(0), DWORD(3000)}) {
    capacity = room;
    Start(3, 2, 300, 0, 15000000);
    std::fill(out.begin(), out.end(), BYTE(0xA5));
    for (int n = 1; n <= 10; ++n) {
      ASSERT_EQ(Frame(n), VENC_OK) << n;
      EXPECT_LE(last.size(), size_t(Capacity())) << n;
      if (!room && n == 7) stuffedSegment = last.size();
    }
    ASSERT_EQ(Flush(), VENC_OK);
    EXPECT_EQ(std::count(out.begin() + Capacity(), out.end(), BYTE(0xA5)), long(out.size() - Capacity()));
    ASSERT_EQ(api->End(handle, 1), VENC_OK);
    begun = false;
  }
  EXPECT_GT(stuffedSegment, size_t(3000)) << "the segment of frame 7 stuffs more than the small output holds";
}

TEST_F(RtFramePath, FrameCallsOutsideARunAnswer8) {
  std::vector<BYTE> frame(size_t(kW) * kH * 2), picture(size_t(kW) * 256 * 2);
  BITMAPINFOHEADER in = CaptureFormat(kW, kH);
  VideoPreEncodeRecord pre{&in, frame.data(), picture.data(), DWORD(picture.size()), 0, 0};
  EXPECT_EQ(api->PreEncode(handle, &pre), VENC_WRONG_STATE);
  VideoEncodeRecord record{nullptr, picture.data(), out.data(), DWORD(out.size()), 0, 0, 1, 0};
  EXPECT_EQ(api->Encode(handle, &record), VENC_WRONG_STATE);
  EXPECT_EQ(api->Flush(handle, &record), VENC_WRONG_STATE);
}

// A suspension in the middle of a segment holds the worker (the frame
// command answers busy) and changes none of the bytes.
TEST_F(RtFramePath, SuspendAndResumeLeaveTheBytesUnchanged) {
  std::vector<BYTE> plain, suspended;
  for (int run = 0; run < 2; ++run) {
    Start(3, 2, 4);
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(Frame(n), VENC_OK);
    std::vector<BYTE> frame(size_t(kW) * kH * 2, 100);
    std::vector<BYTE>& picture = pictures[4 % pictures.size()];
    VideoPreEncodeRecord pre{&s.in, frame.data(), picture.data(), DWORD(picture.size()), 0, 0};
    ASSERT_EQ(api->PreEncode(handle, &pre), VENC_OK);
    VideoEncodeRecord record{nullptr, picture.data(), out.data(), DWORD(out.size()), 0, 0, 4, 0};
    ASSERT_EQ(api->Encode(handle, &record), VENC_OK);
    if (run == 1) {
      ASSERT_EQ(api->Suspend(handle), VENC_OK);
      Sleep(20);
      // Still busy (the suspension caught the segment): a frame is refused
      // without disturbing the one in flight.
      if (api->Status(handle) == 1) {
        VideoEncodeRecord other = record;
        EXPECT_EQ(api->Encode(handle, &other), VENC_BUSY);
      }
      ASSERT_EQ(api->Resume(handle), VENC_OK);
    }
    ASSERT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(cell, VENC_OK);
    (run ? suspended : plain).assign(out.begin(), out.begin() + record.bytesWritten);
    ASSERT_EQ(api->End(handle, 1), VENC_OK);
    begun = false;
  }
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(plain, suspended);
}

}  // namespace
