// RTQz3VideoU.dll, the MPEG-1 library of the real-time front end, as that
// front end drives it: captured YUY2 frames converted by QzVideoPreEncode,
// posted with QzVideoEncode to the worker, results read from the result
// cell after the completion event; streams checked with ffmpeg and ffprobe.
#include <cstring>
#include <string>
#include <vector>

#include "peers.h"
#include "slowdown.h"
#include "videoenc/realtime/control/tests/rt_api.h"
#include "videoenc/tests/venc_api.h"

namespace {

namespace fs = std::filesystem;
using namespace orv::test;

constexpr LONG kW = 352, kH = 240;
constexpr DWORD kFrames = 60;
// The floor Qz3Video.dll's own stream of these frames keeps (qz3video_test).
constexpr double kPsnrFloor = 26.0;
constexpr size_t kFrameBytes = size_t(kW) * kH * 2;
// A converted picture: W16 x H32 luma and the interleaved chroma after it.
constexpr size_t kPictureBytes = size_t(kW + 15) / 16 * 16 * ((kH + 31) / 32 * 32) * 3 / 2;

std::vector<std::pair<size_t, BYTE>> StartCodes(const std::vector<BYTE>& s) {
  std::vector<std::pair<size_t, BYTE>> codes;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.emplace_back(i, s[i + 3]);
  return codes;
}

DWORD g_anchorsCoded = 0;
DWORD WINAPI CountAnchor(HANDLE, DWORD, BYTE*) {
  ++g_anchorsCoded;
  return 0;
}

class RtQz3VideoU : public ::testing::Test {
 protected:
  void SetUp() override {
    api = &RtApi::Get("RTQz3VideoU.dll");
    ASSERT_NE(api->module, nullptr);
    handle = api->Open();
    ASSERT_NE(handle, nullptr);
    g_anchorsCoded = 0;
  }
  void TearDown() override {
    if (handle) {
      EXPECT_EQ(api->Close(handle), VENC_OK);
    }
  }

  // The library's defaults for 352 x 240 YUY2, then the words given.
  void SetParams(DWORD frames, DWORD bCount, DWORD gop) {
    f.in = CaptureFormat(kW, kH);
    RtVideoParamRecord r = f.record();
    ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
    f.block.word[VPB_FRAMES] = frames;
    f.block.word[VPB_BITRATE] = 1150000;
    f.block.word[VPB_RATE_CONTROL] = 1;
    f.block.word[VPB_MAX_FRAME_INTERVAL] = bCount;
    f.block.word[VPB_MAX_GROUP_INTERVAL] = gop;
    const DWORD set = api->SetParam(handle, &r);
    ASSERT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
  }
  DWORD Begin(VideoCallBack callBack = nullptr) {
    formats[0] = &f.in;
    formats[1] = &f.out;
    begin = VideoBeginRecord{};
    begin.resultCell = &cell;
    begin.callBack = callBack;
    return api->Begin(handle, formats, &begin);
  }
  // Converts frame i of `frames` into picture buffer i % 4 (the front end
  // keeps a picture until the pictures after it are coded).
  VideoEncodeRecord Prepare(const std::vector<uint8_t>& frames, DWORD i, BYTE* output, DWORD capacity) {
    BITMAPINFOHEADER header = f.in;
    std::vector<uint8_t>& picture = pictures[i % 4];
    picture.assign(kPictureBytes, 0);
    VideoPreEncodeRecord pre{&header, &frames[(i % kFrames) * kFrameBytes], picture.data(), DWORD(picture.size()), 0,
                             0};
    EXPECT_EQ(api->PreEncode(handle, &pre), VENC_OK);
    return VideoEncodeRecord{nullptr, picture.data(), output, capacity, 0, 0, i + 1, 0};
  }
  // Posts a command and waits for its completion; the result cell.
  DWORD Run(PFN_QzVideoEncode command, VideoEncodeRecord* record) {
    cell = 0xDEADBEEF;
    EXPECT_EQ(command(handle, record), VENC_OK);
    EXPECT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
    return cell;
  }
  // Codes `count` frames of an intra-only run (frame i from frames[i], or
  // the previous picture again when repeat[i] marks word 7) and flushes; the
  // stream.
  std::vector<BYTE> CodeIntraRun(const std::vector<uint8_t>& frames, DWORD count,
                                 const std::vector<bool>& repeat = {}) {
    std::vector<BYTE> buffer(1 << 20), stream;
    for (DWORD i = 0; i < count; ++i) {
      VideoEncodeRecord e = Prepare(frames, i, buffer.data(), DWORD(buffer.size()));
      if (i < repeat.size() && repeat[i]) e.unused7 = 1;
      EXPECT_EQ(Run(api->Encode, &e), VENC_OK) << i;
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + e.bytesWritten);
    }
    VideoEncodeRecord flush{nullptr, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
    EXPECT_EQ(Run(api->Flush, &flush), VENC_OK);
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + flush.bytesWritten);
    EXPECT_EQ(api->End(handle, 1), VENC_OK);
    return stream;
  }
  // The test pattern's frames as YUY2.
  std::vector<uint8_t> Yuy2Frames() {
    const fs::path file = dir.path() / "in.yuy2";
    MakeTestsrcYuy2({int(kW), int(kH), 30000, 1001, int(kFrames)}, file);
    return ReadFile(file);
  }

  RtApi* api = nullptr;
  HANDLE handle = nullptr;
  RtFormats f;
  BITMAPINFOHEADER* formats[2] = {};
  VideoBeginRecord begin{};
  DWORD cell = 0;
  std::vector<uint8_t> pictures[4];
  TempDir dir;
};

// Every name of the real-time library is there, at its ordinal; the
// skipped-picture entry point of the offline build is not.
TEST_F(RtQz3VideoU, ExportsTheRealTimeEntryPointsAtTheirOrdinals) {
  const std::pair<int, const char*> table[] = {
      {1, "QzVideoEncodeOpen"},           {2, "QzVideoEncodeClose"},
      {3, "QzVideoEncodeGetDefaultParam"}, {4, "QzVideoEncodeSetParam"},
      {5, "QzVideoEncodeGetParam"},        {6, "QzVideoEncodeQuery"},
      {7, "QzVideoEncodeBegin"},           {8, "QzVideoEncode"},
      {9, "QzVideoEncodeStatus"},          {10, "QzVideoEncodeFlush"},
      {11, "QzVideoEncodeEnd"},            {12, "QzVideoDecodeGetHeaderInfo"},
      {13, "QzVideoEncodeSetQtable"},      {14, "QzVideoEncodeGetQtable"},
      {15, "QzVideoEncodeGetDefaultBitRate"}, {16, "QzVideoEncodeGetMaxBitRate"},
      {17, "QzVideoEncodeSuspend"},        {18, "QzVideoEncodeResume"},
      {19, "QzVideoPreEncode"},
  };
  for (auto [ordinal, name] : table) {
    FARPROC byName = GetProcAddress(api->module, name);
    ASSERT_NE(byName, nullptr) << name;
    EXPECT_EQ(GetProcAddress(api->module, MAKEINTRESOURCEA(ordinal)), byName) << name << " @" << ordinal;
  }
  EXPECT_EQ(GetProcAddress(api->module, "QzVideoSkipFrameEncode"), nullptr);
}

// The 33-word block: word 28 is the kernel option (0 by default, at most
// 1, read back as set), words 29 to 32 come back as the caller set them,
// and the input is a packed YUV frame with a converter for it.
TEST_F(RtQz3VideoU, TheRealTimeBlockKeepsItsWordsAndTakesPackedFrames) {
  f.in = CaptureFormat(kW, kH);
  RtVideoParamRecord r = f.record();
  ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
  EXPECT_EQ(f.block.word[RTVPB_KERNEL_OPTION], 0u);
  EXPECT_EQ(f.out.biWidth, kW);
  EXPECT_EQ(f.out.biCompression, MAKEFOURCC('m', 'p', 'e', 'g'));
  const RtVideoParamBlock defaults = f.block;

  f.block.word[RTVPB_KERNEL_OPTION] = 2;
  EXPECT_EQ(api->SetParam(handle, &r), VENC_BAD_PARAM);
  EXPECT_EQ(api->Query(handle, &r), VENC_BAD_PARAM);
  f.block.word[RTVPB_KERNEL_OPTION] = 1;
  const DWORD carried[4] = {1, 0xFFFFFFFFu, 77, 0x12345678u};
  for (DWORD i = 0; i < 4; ++i) f.block.word[RTVPB_CARRIED_FIRST + i] = carried[i];
  const DWORD set = api->SetParam(handle, &r);
  ASSERT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
  RtFormats back;
  RtVideoParamRecord g = back.record();
  ASSERT_EQ(api->GetParam(handle, &g), VENC_OK);
  EXPECT_EQ(back.block.word[RTVPB_KERNEL_OPTION], 1u);
  for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(back.block.word[RTVPB_CARRIED_FIRST + i], carried[i]) << i;
  EXPECT_EQ(back.in.biCompression, RTV_FOURCC_YUY2);
  // The defaults leave the carried words as last kept.
  RtFormats again;
  again.in = CaptureFormat(kW, kH);
  RtVideoParamRecord d = again.record();
  ASSERT_EQ(api->GetDefaultParam(handle, &d), VENC_OK);
  EXPECT_EQ(again.block.word[RTVPB_KERNEL_OPTION], 0u);
  for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(again.block.word[RTVPB_CARRIED_FIRST + i], carried[i]) << i;

  struct Case {
    const char* name;
    BITMAPINFOHEADER in;
    LONG outW, outH;
    DWORD result;
  } cases[] = {
      {"UYVY", CaptureFormat(kW, kH, RTV_FOURCC_UYVY), kW, kH, VENC_OK},
      {"Y41P", CaptureFormat(kW, kH, RTV_FOURCC_Y41P, 12), kW, kH, VENC_OK},
      {"YUY2 to twice its height", CaptureFormat(kW, kH), kW, 2 * kH, VENC_OK},
      {"Y41P of a width without whole groups", CaptureFormat(340, kH, RTV_FOURCC_Y41P, 12), 340, kH, VENC_BAD_PARAM},
      {"RGB", RgbFormat(kW, kH), kW, kH, VENC_BAD_PARAM},
      {"IYUV", CaptureFormat(kW, kH, MAKEFOURCC('I', 'Y', 'U', 'V'), 12), kW, kH, VENC_BAD_PARAM},
      {"YUY2 resized to another size", CaptureFormat(kW, kH), 320, kH, VENC_BAD_PARAM},
  };
  for (const Case& c : cases) {
    RtFormats t;
    t.in = c.in;
    t.out = f.out;
    t.out.biWidth = c.outW;
    t.out.biHeight = c.outH;
    t.block = defaults;
    RtVideoParamRecord p = t.record();
    const DWORD got = api->SetParam(handle, &p);
    EXPECT_TRUE(got == c.result || (c.result == VENC_OK && got == VENC_LOW_BITRATE)) << c.name << ": " << got;
  }
}

// The bit-rate queries are Qz3Video.dll's: the same answers for the same
// words, at every picture rate.
TEST_F(RtQz3VideoU, BitRateQueriesAnswerAsTheOfflineLibrary) {
  VencApi& offline = VencApi::Get("Qz3Video.dll");
  ASSERT_NE(offline.module, nullptr);
  HANDLE offlineHandle = offline.Open();
  ASSERT_NE(offlineHandle, nullptr);
  BITMAPINFOHEADER rgbIn = RgbFormat(kW, kH), rgbOut = rgbIn;
  VideoParamBlock offlineBlock{};
  VideoParamRecord o{&rgbIn, &rgbOut, &offlineBlock};
  ASSERT_EQ(offline.GetDefaultParam(offlineHandle, &o), VENC_OK);
  f.in = CaptureFormat(kW, kH);
  RtVideoParamRecord r = f.record();
  ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
  for (DWORD i = 0; i < RTVPB_KERNEL_OPTION; ++i) EXPECT_EQ(f.block.word[i], offlineBlock.word[i]) << "word " << i;
  for (DWORD code = 1; code <= 8; ++code) {
    for (DWORD gop : {1u, 15u}) {
      offlineBlock.word[VPB_PICTURE_RATE] = f.block.word[VPB_PICTURE_RATE] = code;
      offlineBlock.word[VPB_MAX_GROUP_INTERVAL] = f.block.word[VPB_MAX_GROUP_INTERVAL] = gop;
      DWORD want = 0, got = 0;
      ASSERT_EQ(offline.GetDefaultBitRate(&o, &want), VENC_OK);
      ASSERT_EQ(api->GetDefaultBitRate(&r, &got), VENC_OK);
      EXPECT_EQ(got, want) << "picture rate " << code << ", GOP " << gop;
      ASSERT_EQ(offline.GetMaxBitRate(&o, &want), VENC_OK);
      ASSERT_EQ(api->GetMaxBitRate(&r, &got), VENC_OK);
      EXPECT_EQ(got, want) << "picture rate " << code << ", GOP " << gop;
    }
  }
  EXPECT_EQ(offline.Close(offlineHandle), VENC_OK);
}

// Sixty YUY2 frames through QzVideoPreEncode and QzVideoEncode make an
// MPEG-1 stream that ffmpeg decodes without error: every frame, the GOP
// pattern, above the floor of Qz3Video.dll's RGB stream of the same
// frames; the flush closes it with the sequence end code; a frame beyond
// word 0 answers 14.
TEST_F(RtQz3VideoU, Yuy2FramesDecodeAsMpeg1AboveTheOfflineFloor) {
  const std::vector<uint8_t> frames = Yuy2Frames();
  ASSERT_EQ(frames.size(), kFrameBytes * kFrames);
  SetParams(kFrames, 2, 15);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Begin(), VENC_OK);
  std::vector<BYTE> buffer(1 << 20), stream;
  for (DWORD i = 0; i <= kFrames; ++i) {
    VideoEncodeRecord e = Prepare(frames, i, buffer.data(), DWORD(buffer.size()));
    const DWORD result = Run(api->Encode, &e);
    if (i == kFrames) {
      EXPECT_EQ(result, VENC_ALL_CODED) << "a frame beyond word 0";
      break;
    }
    ASSERT_EQ(result, VENC_OK) << "frame " << i;
    EXPECT_EQ(e.format->biCompression, RTV_FOURCC_YUY2) << "the library's copy of the frame's header";
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + e.bytesWritten);
  }
  VideoEncodeRecord flush{nullptr, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
  ASSERT_EQ(Run(api->Flush, &flush), VENC_OK);
  stream.insert(stream.end(), buffer.begin(), buffer.begin() + flush.bytesWritten);
  ASSERT_EQ(api->End(handle, 1), VENC_OK);

  const auto codes = StartCodes(stream);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back().second, 0xB7);
  EXPECT_EQ(codes.back().first + 4, stream.size()) << "the stream ends with the sequence end code";
  // The header reader is Qz3Video.dll's: the user data carries the rate and
  // the frame count.
  VideoHeaderInfo info{};
  ASSERT_EQ(api->GetHeaderInfo(stream.data(), DWORD(stream.size()), &info), VENC_OK);
  EXPECT_EQ(info.mpeg2, 0u);
  EXPECT_EQ(info.horizontalSize, DWORD(kW));
  EXPECT_EQ(info.userDataBitRate, 1150000u);
  EXPECT_EQ(info.userDataFrameCount, kFrames);
  const fs::path file = dir.path() / "out.m1v";
  WriteFile(file, stream);
  const ProbeInfo probe = Probe(file);
  EXPECT_EQ(probe.Video().codecName, "mpeg1video");
  EXPECT_EQ(probe.Video().width, kW);
  EXPECT_EQ(probe.Video().height, kH);
  const std::string types = PictureTypes(file);
  ASSERT_EQ(types.size(), kFrames);
  for (size_t i = 0; i < types.size(); ++i) {
    const size_t inGop = i % 15;
    const char want = inGop == 0 ? 'I' : (inGop % 3 == 0 ? 'P' : 'B');
    if (i + 2 >= types.size() && want == 'B') continue;  // the sequence closes on a P picture
    EXPECT_EQ(types[i], want) << "picture " << i << " of " << types;
  }
  const fs::path yuv = dir.path() / "out.yuv";
  DecodeToYuv(file, yuv);
  const fs::path ref = dir.path() / "ref.yuv";
  MakeTestsrcYuv({int(kW), int(kH), 30000, 1001, int(kFrames)}, ref);
  const YuvComparison cmp = CompareYuv420Files(ref, yuv, kW, kH);
  EXPECT_EQ(cmp.frames, kFrames);
  EXPECT_GT(cmp.mean.y.psnr, kPsnrFloor);
}

// A flush with no frame coded writes the sequence end code alone.
TEST_F(RtQz3VideoU, AFlushWithoutFramesWritesTheSequenceEndCode) {
  SetParams(kFrames, 2, 15);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Begin(), VENC_OK);
  std::vector<BYTE> buffer(4096, 0xAA);
  VideoEncodeRecord flush{nullptr, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
  ASSERT_EQ(Run(api->Flush, &flush), VENC_OK);
  ASSERT_EQ(flush.bytesWritten, 4u);
  EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + 4), (std::vector<BYTE>{0, 0, 1, 0xB7}));
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// An output buffer too small for a frame's coded bytes answers 12 and ends
// the run: every later frame command and the flush answer 13, and nothing
// more is written.
TEST_F(RtQz3VideoU, AnOutputTooSmallAnswers12AndStopsTheRun) {
  const std::vector<uint8_t> frames = Yuy2Frames();
  SetParams(kFrames, 0, 1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Begin(), VENC_OK);
  // libavcodec hands a picture out when the next frame is in: the first
  // frame writes nothing, the second brings the first I picture, which
  // does not fit 16 bytes.
  std::vector<BYTE> small(16);
  VideoEncodeRecord e = Prepare(frames, 0, small.data(), DWORD(small.size()));
  EXPECT_EQ(Run(api->Encode, &e), VENC_OK);
  EXPECT_EQ(e.bytesWritten, 0u);
  e = Prepare(frames, 1, small.data(), DWORD(small.size()));
  EXPECT_EQ(Run(api->Encode, &e), 12u);
  EXPECT_EQ(e.bytesWritten, 0u);
  std::vector<BYTE> large(1 << 20);
  VideoEncodeRecord next = Prepare(frames, 2, large.data(), DWORD(large.size()));
  EXPECT_EQ(Run(api->Encode, &next), 13u);
  EXPECT_EQ(next.bytesWritten, 0u);
  VideoEncodeRecord flush{nullptr, nullptr, large.data(), DWORD(large.size()), 0, 0, 0, 0};
  EXPECT_EQ(Run(api->Flush, &flush), 13u);
  EXPECT_EQ(flush.bytesWritten, 0u);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
  // A new run (End took the parameters back to the defaults) codes again.
  SetParams(kFrames, 0, 1);
  ASSERT_EQ(Begin(), VENC_OK);
  for (DWORD i = 0; i < 2; ++i) {
    VideoEncodeRecord again = Prepare(frames, i, large.data(), DWORD(large.size()));
    EXPECT_EQ(Run(api->Encode, &again), VENC_OK);
    EXPECT_EQ(again.bytesWritten > 0, i == 1) << i;
  }
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// Word 0 plans three frames: the fourth answers 14 and writes nothing.
TEST_F(RtQz3VideoU, AFrameBeyondThePlannedCountAnswers14) {
  const std::vector<uint8_t> frames = Yuy2Frames();
  SetParams(3, 0, 1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Begin(), VENC_OK);
  std::vector<BYTE> buffer(1 << 20), stream;
  for (DWORD i = 0; i < 3; ++i) {
    VideoEncodeRecord e = Prepare(frames, i, buffer.data(), DWORD(buffer.size()));
    EXPECT_EQ(Run(api->Encode, &e), VENC_OK) << i;
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + e.bytesWritten);
  }
  VideoEncodeRecord e = Prepare(frames, 3, buffer.data(), DWORD(buffer.size()));
  EXPECT_EQ(Run(api->Encode, &e), VENC_ALL_CODED);
  EXPECT_EQ(e.bytesWritten, 0u);
  EXPECT_EQ(WaitForSingleObject(begin.completionEvent, 0), WAIT_TIMEOUT)
      << "the completion event resets itself for the one wait it releases";
  VideoEncodeRecord flush{nullptr, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
  ASSERT_EQ(Run(api->Flush, &flush), VENC_OK);
  stream.insert(stream.end(), buffer.begin(), buffer.begin() + flush.bytesWritten);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
  const fs::path file = dir.path() / "three.m1v";
  WriteFile(file, stream);
  EXPECT_EQ(PictureTypes(file), "III") << "the three planned frames, no more";
}

// Suspensions nest: after two suspends one resume leaves the worker
// stopped (a posted frame stays uncoded), the second lets it code.
TEST_F(RtQz3VideoU, TwoSuspendsNeedTwoResumesBeforeTheWorkerCodes) {
  EXPECT_EQ(api->Suspend(handle), VENC_WRONG_STATE) << "no run, no worker";
  EXPECT_EQ(api->Resume(handle), VENC_WRONG_STATE);
  const std::vector<uint8_t> frames = Yuy2Frames();
  SetParams(kFrames, 0, 1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Begin(CountAnchor), VENC_OK);
  // Each frame brings out the picture of the one before (libavcodec's
  // delay of one frame), with its reconstruction for the callback.
  std::vector<BYTE> buffer(1 << 20);
  for (DWORD i = 0; i < 2; ++i) {
    VideoEncodeRecord e = Prepare(frames, i, buffer.data(), DWORD(buffer.size()));
    ASSERT_EQ(Run(api->Encode, &e), VENC_OK);
  }
  ASSERT_EQ(g_anchorsCoded, 1u);

  ASSERT_EQ(api->Suspend(handle), VENC_OK);
  ASSERT_EQ(api->Suspend(handle), VENC_OK);
  VideoEncodeRecord second = Prepare(frames, 2, buffer.data(), DWORD(buffer.size()));
  cell = 0xDEADBEEF;
  ASSERT_EQ(api->Encode(handle, &second), VENC_OK) << "posted while the worker is suspended";
  ASSERT_EQ(api->Resume(handle), VENC_OK);
  // Still suspended once: however long it is given, nothing is coded.
  EXPECT_EQ(WaitForSingleObject(begin.completionEvent, DWORD(200 * kSlowdown)), WAIT_TIMEOUT);
  EXPECT_EQ(g_anchorsCoded, 1u);
  EXPECT_EQ(cell, 0xDEADBEEFu);
  ASSERT_EQ(api->Resume(handle), VENC_OK);
  ASSERT_EQ(WaitForSingleObject(begin.completionEvent, DWORD(60000 * kSlowdown)), WAIT_OBJECT_0);
  EXPECT_EQ(cell, VENC_OK);
  EXPECT_EQ(g_anchorsCoded, 2u);
  EXPECT_GT(second.bytesWritten, 0u);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// Word 7 marks a repeated frame (the front end's rate conversion): the
// picture coded is the one before, whatever the record's picture holds.
TEST_F(RtQz3VideoU, ARepeatMarkCodesThePreviousPictureAgain) {
  // Frame 1 is black, far from the test pattern of frames 0 and 2.
  std::vector<uint8_t> frames = Yuy2Frames();
  for (size_t i = 0; i < kFrameBytes; ++i) frames[kFrameBytes + i] = i % 2 ? 128 : 16;
  SetParams(kFrames, 0, 1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Begin(), VENC_OK);
  const std::vector<BYTE> stream = CodeIntraRun(frames, 3, {false, true, false});
  const fs::path file = dir.path() / "repeat.m1v";
  WriteFile(file, stream);
  const fs::path yuv = dir.path() / "repeat.yuv";
  DecodeToYuv(file, yuv);
  const std::vector<uint8_t> d = ReadFile(yuv);
  const size_t picture = size_t(kW) * kH * 3 / 2;
  ASSERT_EQ(d.size(), 3 * picture);
  const std::span<const uint8_t> first(d.data(), picture), second(d.data() + picture, picture);
  EXPECT_GT(CompareYuv420(first, second, kW, kH).mean.y.psnr, 40.0) << "picture 1 repeats picture 0";
  uint64_t sum = 0;
  for (size_t i = 0; i < size_t(kW) * kH; ++i) sum += second[i];
  EXPECT_GT(sum / (size_t(kW) * kH), 40u) << "not the black frame of the record";
}

// Picture-rate codes 6 to 8 code at 50, 59.94 and 60 pictures per second,
// the rates of the offline library.
TEST_F(RtQz3VideoU, PictureRateCodesAboveThirtyCodeAtTheirRates) {
  const std::vector<uint8_t> frames = Yuy2Frames();
  const std::pair<DWORD, const char*> rates[] = {{6, "50/1"}, {7, "60000/1001"}, {8, "60/1"}};
  for (auto [code, rate] : rates) {
    SetParams(kFrames, 0, 1);
    if (HasFatalFailure()) return;
    RtVideoParamRecord r = f.record();
    f.block.word[VPB_PICTURE_RATE] = code;
    const DWORD set = api->SetParam(handle, &r);
    ASSERT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << code << ": " << set;
    ASSERT_EQ(Begin(), VENC_OK) << code;
    const std::vector<BYTE> stream = CodeIntraRun(frames, 3);
    const fs::path file = dir.path() / ("rate" + std::to_string(code) + ".m1v");
    WriteFile(file, stream);
    const ProbeInfo probe = Probe(file);
    EXPECT_EQ(probe.Video().frameRate, rate) << code;
    EXPECT_EQ(probe.Video().frames, 3) << code;
  }
}

// QzVideoPreEncode's answers outside a run and for incomplete records.
TEST_F(RtQz3VideoU, PreEncodeNeedsARunAndACompleteRecord) {
  std::vector<uint8_t> source(kFrameBytes), picture(kPictureBytes);
  BITMAPINFOHEADER header = CaptureFormat(kW, kH);
  VideoPreEncodeRecord pre{&header, source.data(), picture.data(), DWORD(picture.size()), 0, 0};
  EXPECT_EQ(api->PreEncode(handle, &pre), VENC_WRONG_STATE) << "not begun";
  SetParams(kFrames, 0, 1);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(api->PreEncode(handle, nullptr), VENC_NULL_POINTER);
  VideoPreEncodeRecord incomplete = pre;
  incomplete.destination = nullptr;
  EXPECT_EQ(api->PreEncode(handle, &incomplete), VENC_WRONG_STATE);
  // A grey frame converts to a grey picture.
  for (size_t i = 0; i < source.size(); ++i) source[i] = i % 2 ? 128 : 90;
  EXPECT_EQ(api->PreEncode(handle, &pre), VENC_OK);
  EXPECT_EQ(picture[0], 90);
  EXPECT_EQ(picture[kPictureBytes - 1], 128);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

}  // namespace
