// The frame path through the exported names: which frame commands collect,
// which code a segment and what the segment holds (picture types and
// temporal references in coding order, skipped pictures, the end code), the
// flush, the frame limit, the calls outside a run and a suspension.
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
    if (begun) EXPECT_EQ(api->End(handle, 1), VENC_OK);
    EXPECT_EQ(api->Close(handle), VENC_OK);
  }

  void Start(DWORD gop, DWORD b, DWORD frames = 300) {
    s.in = CaptureFormat(kW, kH);
    RtVideoParamRecord r = s.record();
    ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
    s.block.word[VPB_FRAMES] = frames;
    s.block.word[VPB_MAX_GROUP_INTERVAL] = gop;
    s.block.word[VPB_MAX_FRAME_INTERVAL] = b;
    s.block.word[VPB_PRE_FILTER] = 0;
    ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
    formats[0] = &s.in;
    formats[1] = &s.out;
    begin = VideoBeginRecord{};
    begin.resultCell = &cell;
    ASSERT_EQ(api->Begin(handle, formats, &begin), VENC_OK);
    begun = true;
    const size_t picture = size_t(s.out.biWidth) * ((s.out.biHeight + 31) & ~31) * 2;
    pictures.assign(b + 3, std::vector<BYTE>(picture));
  }

  // Frame n (1-based): a gradient moving right by 2 samples a frame.
  DWORD Frame(int n, bool repeat = false) {
    std::vector<BYTE> frame(size_t(kW) * kH * 2);
    for (LONG y = 0; y < kH; ++y)
      for (LONG x = 0; x < kW; x += 2) {
        BYTE* p = &frame[(size_t(y) * kW + x) * 2];
        p[0] = BYTE((x + y + 2 * n) & 255);
        p[1] = BYTE(128 + (x >> 3));
        p[2] = BYTE((x + 1 + y + 2 * n) & 255);
        p[3] = BYTE(128 - (y >> 3));
      }
    std::vector<BYTE>& picture = pictures[size_t(n) % pictures.size()];
    VideoPreEncodeRecord pre{&s.in, frame.data(), picture.data(), DWORD(picture.size()), 0, 0};
    EXPECT_EQ(api->PreEncode(handle, &pre), VENC_OK);
    VideoEncodeRecord record{nullptr, picture.data(), out.data(), DWORD(out.size()), 0, 0, DWORD(n), repeat ? 1u : 0u};
    return Run(api->Encode, &record);
  }

  DWORD Flush() {
    VideoEncodeRecord record{nullptr, nullptr, out.data(), DWORD(out.size()), 0, 0, 0, 0};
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

TEST_F(RtFramePath, GopLengthOneCodesEveryFrameAsItsOwnGop) {
  Start(1, 0);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(Frame(n), VENC_OK);
    EXPECT_EQ(Types(last), "I") << n;
    EXPECT_EQ(Count(last, {0, 0, 1, 0xB8}), 1u);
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
  Start(3, 2);
  ASSERT_EQ(Frame(1), VENC_OK);
  ASSERT_EQ(Frame(2, true), VENC_OK);
  ASSERT_EQ(Frame(3), VENC_OK);
  ASSERT_EQ(Frame(4), VENC_OK);
  const std::vector<Picture> p = Pictures(last);
  ASSERT_EQ(Types(last), "IIBB");
  // The skipped picture: one slice per row, each after 2048 / rows zero
  // bytes, and little else.
  const std::vector<BYTE> skipped(last.begin() + long(p[2].start), last.begin() + long(p[3].start));
  const size_t rows = size_t((kH + 31) / 32 * 2), zeros = 2048 / rows;
  size_t slices = 0;
  for (size_t i = zeros; i + 4 < skipped.size(); ++i) {
    if (skipped[i] || skipped[i + 1] || skipped[i + 2] != 1 || skipped[i + 3] < 1 || skipped[i + 3] > 0xAF) continue;
    ++slices;
    for (size_t z = 1; z <= zeros; ++z) EXPECT_EQ(skipped[i - z], 0) << "slice " << slices;
  }
  EXPECT_EQ(slices, rows);
  EXPECT_LT(skipped.size(), rows * (zeros + 16) + 64);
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
