// Qz3Video.dll as the front end drives it: the parameter cases of the
// shared control code, MPEG-1 streams of testsrc2 checked with ffmpeg, the
// user data block read back, the reconstructions handed to the callback,
// the skipped picture and a quiet standard error.
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "hosts/pattern/pattern.h"
#include "peers.h"
#include "videoenc/tests/venc_api.h"

namespace {

namespace fs = std::filesystem;
using namespace orv::test;

constexpr DWORD kFrames = 60;
constexpr LONG kW = 352, kH = 240;

std::vector<std::pair<size_t, BYTE>> StartCodes(const std::vector<BYTE>& s) {
  std::vector<std::pair<size_t, BYTE>> codes;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.emplace_back(i, s[i + 3]);
  return codes;
}

struct Anchors {
  std::vector<DWORD> counts;
  std::vector<std::vector<BYTE>> luma;  // visible luma of each reconstruction
} g_anchors;

DWORD WINAPI OnAnchor(HANDLE, DWORD count, BYTE* reconstruction) {
  g_anchors.counts.push_back(count);
  const size_t w16 = (kW + 15) / 16 * 16;
  std::vector<BYTE> y;
  for (LONG row = 0; row < kH; ++row)
    y.insert(y.end(), reconstruction + row * w16, reconstruction + row * w16 + kW);
  g_anchors.luma.push_back(std::move(y));
  return 0;
}

class Qz3Video : public EncoderInstance {
 protected:
  Qz3Video() { library = "Qz3Video.dll"; }
  void SetUp() override {
    EncoderInstance::SetUp();
    g_anchors = Anchors{};
  }
  // Codes testsrc2 frames of the given size into 352 x 240 MPEG-1, or
  // the bottom-up 24-bit frames given.
  void Code(LONG srcW, LONG srcH, DWORD bCount, DWORD gop, VideoCallBack cb = nullptr,
            const std::vector<uint8_t>* frames = nullptr) {
    std::vector<uint8_t> pixels;
    if (frames) {
      pixels = *frames;
    } else {
      VideoSource src{int(srcW), int(srcH), 30000, 1001, int(kFrames)};
      const fs::path rgb = dir.path() / "in.rgb";
      MakeTestsrcRgb(src, RgbLayout::kBgr24, RowOrder::kBottomUp, rgb);
      pixels = ReadFile(rgb);
    }
    in = RgbFormat(srcW, srcH);
    out = RgbFormat(kW, kH);
    VideoParamRecord r{&in, &out, &block};
    ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
    out = RgbFormat(kW, kH);  // the defaults keep the input size
    block.word[VPB_FRAMES] = kFrames;
    block.word[VPB_BITRATE] = 1150000;
    block.word[VPB_RATE_CONTROL] = 1;
    block.word[VPB_MAX_FRAME_INTERVAL] = bCount;
    block.word[VPB_MAX_GROUP_INTERVAL] = gop;
    const DWORD set = api->SetParam(handle, &r);
    ASSERT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
    ASSERT_EQ(BeginSequence(cb), VENC_OK);
    const size_t frameBytes = size_t(srcW) * srcH * 3;
    std::vector<BYTE> buffer(1 << 20);
    for (DWORD i = 0; i <= kFrames; ++i) {
      VideoEncodeRecord e{&in, const_cast<uint8_t*>(&pixels[(i % kFrames) * frameBytes]),
                          buffer.data(), DWORD(buffer.size()), 0, 0, i + 1, 0};
      const DWORD result = Run(api->Encode, &e);
      if (i == kFrames) {
        EXPECT_EQ(result, VENC_ALL_CODED) << "a frame beyond word 0";
        break;
      }
      ASSERT_EQ(result, VENC_OK) << "frame " << i;
      if (i == 0 && bCount) {
        EXPECT_EQ(e.bytesWritten, 0u) << "the first frame waits for its B pictures";
      }
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + e.bytesWritten);
    }
    VideoEncodeRecord f{&in, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
    ASSERT_EQ(Run(api->Flush, &f), VENC_OK);
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + f.bytesWritten);
    ASSERT_EQ(api->End(handle, 1), VENC_OK);
    file = dir.path() / "out.m1v";
    WriteFile(file, stream);
  }

  TempDir dir;
  std::vector<BYTE> stream;
  fs::path file;
};

// The parameter cases of the control code, as the MPEG-1 library answers them.
TEST_F(Qz3Video, ParameterCases) {
  in = RgbFormat(kW, kH);
  out = RgbFormat(kW, kH);
  VideoParamRecord r{&in, &out, &block};
  ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
  EXPECT_EQ(block.word[VPB_BITRATE], 1300000u) << "the default rate of a 352 x 240 input";
  struct Case {
    const char* name;
    DWORD word, value, result, recommended;
  } cases[] = {
      {"Video CD shape", VPB_PEL_ASPECT, 12, VENC_OK, 1120000},
      {"two-pass mode refused", VPB_BITRATE_MODE, 3, VENC_BAD_PARAM, 0},
      {"GOP length 0 refused", VPB_MAX_GROUP_INTERVAL, 0, VENC_BAD_PARAM, 0},
  };
  for (const Case& c : cases) {
    VideoParamBlock b = block;
    b.word[VPB_PICTURE_RATE] = 4;
    b.word[VPB_RATE_CONTROL] = 1;
    b.word[c.word] = c.value;
    VideoParamRecord q{&in, &out, &b};
    EXPECT_EQ(api->Query(handle, &q), c.result) << c.name;
    if (c.recommended) {
      EXPECT_EQ(b.word[VPB_RECOMMENDED_RATE], c.recommended) << c.name;
    }
  }
  EXPECT_EQ(api->Open(), nullptr) << "one instance per process";
}

struct Shape {
  const char* name;
  LONG srcW, srcH;
  double psnrFloor;  // luma against the source scaled by ffmpeg; 0: not measured
};

class Streams : public Qz3Video, public ::testing::WithParamInterface<Shape> {};

TEST_P(Streams, DecodeCleanlyWithTheGopPatternAndTheUserData) {
  const Shape s = GetParam();
  Code(s.srcW, s.srcH, 2, 15);
  if (HasFatalFailure()) return;
  const std::vector<std::pair<size_t, BYTE>> codes = StartCodes(stream);
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes.back().second, 0xB7) << "the flush ends with the sequence end code";
  EXPECT_EQ(codes.back().first + 4, stream.size());
  size_t userData = 0, sequenceHeaders = 0;
  for (size_t k = 0; k < codes.size(); ++k) {
    if (codes[k].second == 0xB2) {
      ++userData;
      EXPECT_EQ(k, 1u) << "the user data follows the first sequence header";
      EXPECT_EQ(codes[k + 1].first - codes[k].first, 4u + 25u + 10u);
    }
    if (codes[k].second == 0xB3) {
      ++sequenceHeaders;
      EXPECT_EQ(stream[codes[k].first + 7] >> 4, 1) << "the pel aspect code of word 5";
    }
  }
  EXPECT_EQ(userData, 1u);
  EXPECT_GE(sequenceHeaders, 1u);

  VideoHeaderInfo info{};
  ASSERT_EQ(api->GetHeaderInfo(stream.data(), DWORD(stream.size()), &info), VENC_OK);
  EXPECT_EQ(info.mpeg2, 0u);
  EXPECT_EQ(info.userDataBitRate, 1150000u);
  EXPECT_EQ(info.userDataFrameCount, kFrames);

  const ProbeInfo probe = Probe(file);
  EXPECT_EQ(probe.Video().codecName, "mpeg1video");
  EXPECT_EQ(probe.Video().width, kW);
  EXPECT_EQ(probe.Video().height, kH);
  const std::string types = PictureTypes(file);
  ASSERT_EQ(types.size(), kFrames);
  for (size_t i = 0; i < types.size(); ++i) {
    const size_t inGop = i % 15;
    const char want = inGop == 0 ? 'I' : (inGop % 3 == 0 ? 'P' : 'B');
    // The last pictures of a sequence close on a P picture.
    if (i + 2 >= types.size() && want == 'B') continue;
    EXPECT_EQ(types[i], want) << "picture " << i << " of " << types;
  }
  const fs::path yuv = dir.path() / "out.yuv";
  DecodeToYuv(file, yuv);  // -xerror: throws on any decode error
  if (s.psnrFloor > 0) {
    VideoSource src{int(s.srcW), int(s.srcH), 30000, 1001, int(kFrames)};
    const fs::path ref = dir.path() / "ref.yuv";
    MakeTestsrcYuv(src, ref);
    const YuvComparison cmp = CompareYuv420Files(ref, yuv, kW, kH);
    EXPECT_EQ(cmp.frames, kFrames);
    EXPECT_GT(cmp.mean.y.psnr, s.psnrFloor);
  }
}

INSTANTIATE_TEST_SUITE_P(Qz3Video, Streams,
                         ::testing::Values(Shape{"same_size", kW, kH, 26.0},
                                           Shape{"resized_from_720x480", 720, 480, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every I and P picture reaches the callback, equal to ffmpeg's decode.
TEST_F(Qz3Video, ReconstructionsEqualTheDecodedAnchors) {
  Code(kW, kH, 2, 15, OnAnchor);
  if (HasFatalFailure()) return;
  const std::string types = PictureTypes(file);
  const fs::path yuv = dir.path() / "out.yuv";
  DecodeToYuv(file, yuv);
  const std::vector<uint8_t> decoded = ReadFile(yuv);
  const size_t frameBytes = size_t(kW) * kH * 3 / 2;
  size_t anchor = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == 'B') continue;
    ASSERT_LT(anchor, g_anchors.luma.size());
    EXPECT_EQ(MaxAbsDiff(g_anchors.luma[anchor],
                         std::span<const uint8_t>(&decoded[i * frameBytes], size_t(kW) * kH)),
              0)
        << "anchor " << anchor << " (picture " << i << ")";
    ++anchor;
  }
  EXPECT_EQ(anchor, g_anchors.luma.size());
  for (size_t k = 1; k < g_anchors.counts.size(); ++k)
    EXPECT_GT(g_anchors.counts[k], g_anchors.counts[k - 1]);
}

// A skipped picture after an intra-only stream's first I picture decodes as
// that picture again, stuffed to the size asked for.
TEST_F(Qz3Video, SkippedPictureAfterAnIPictureRepeatsIt) {
  Code(kW, kH, 0, 1);
  if (HasFatalFailure()) return;
  const auto codes = StartCodes(stream);
  // The first I picture ends at the first start code after it that is no slice.
  size_t cut = 0;
  bool inPicture = false;
  for (const auto& [at, code] : codes) {
    if (inPicture && (code == 0x00 || code > 0xAF)) {
      cut = at;
      break;
    }
    if (code == 0x00) inPicture = true;
  }
  ASSERT_GT(cut, 0u);
  std::vector<BYTE> spliced(stream.begin(), stream.begin() + cut);
  std::vector<BYTE> skip(4096, 0xAA);
  VideoSkipFrameRecord rec{kW, kH, skip.data(), DWORD(skip.size()), 0, 1, 0xFFFF, 1500};
  ASSERT_EQ(api->SkipFrameEncode(handle, &rec), VENC_OK);
  EXPECT_EQ(rec.bytesWritten, 1500u);
  spliced.insert(spliced.end(), skip.begin(), skip.begin() + rec.bytesWritten);
  for (BYTE b : {0, 0, 1, 0xB7}) spliced.push_back(b);
  const fs::path f = dir.path() / "skip.m1v";
  WriteFile(f, spliced);
  const fs::path yuv = dir.path() / "skip.yuv";
  DecodeToYuv(f, yuv);
  const std::vector<uint8_t> d = ReadFile(yuv);
  const size_t frameBytes = size_t(kW) * kH * 3 / 2;
  ASSERT_EQ(d.size(), 2 * frameBytes);
  EXPECT_EQ(MaxAbsDiff(std::span<const uint8_t>(d.data(), frameBytes),
                       std::span<const uint8_t>(d.data() + frameBytes, frameBytes)),
            0);
}

// The host programs' moving pattern makes libavcodec clip a coefficient
// now and then, which it would report as a warning: the library keeps
// libavcodec's log at errors, so a program that codes through it (and sets
// nothing itself) sees nothing on its standard error.
TEST_F(Qz3Video, CodingLeavesTheStandardErrorQuiet) {
  std::vector<uint8_t> frames;
  const size_t rowBytes = size_t(kW) * 3;
  for (int f = 0; f < int(kFrames); ++f) {
    const orv::pattern::PatternFrame pattern(f, kW, kH);
    const size_t at = frames.size();
    frames.resize(at + rowBytes * kH);
    for (int y = 0; y < kH; ++y) pattern.BgrRow(y, &frames[at + size_t(kH - 1 - y) * rowBytes], 3);
  }
  const fs::path log = dir.path() / "stderr.txt";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int capture = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(saved, 0);
  ASSERT_GE(capture, 0);
  dup2(capture, STDERR_FILENO);
  close(capture);
  Code(kW, kH, 2, 15, nullptr, &frames);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(stream.empty());
  const std::vector<uint8_t> written = ReadFile(log);
  EXPECT_EQ(std::string(written.begin(), written.end()), "");
  // Coded at all: the pictures decode.
  DecodeToYuv(file, dir.path() / "out.yuv");
}

// A level the program chose itself is its own: opening a sequence keeps it.
TEST_F(Qz3Video, ALogLevelTheProgramChoseStays) {
  av_log_set_level(AV_LOG_DEBUG);
  in = RgbFormat(kW, kH);
  out = RgbFormat(kW, kH);
  VideoParamRecord r{&in, &out, &block};
  ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
  ASSERT_EQ(BeginSequence(), VENC_OK);
  ASSERT_EQ(api->End(handle, 1), VENC_OK);
  EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
  av_log_set_level(AV_LOG_INFO);
}

// libavcodec keeps tables it builds once per process; once a sequence has
// opened it, unloading the library must not take libavcodec with it (each
// load would lose them).
TEST_F(Qz3Video, UnloadingKeepsTheCodecLibraryInTheProcess) {
  in = RgbFormat(kW, kH);
  out = RgbFormat(kW, kH);
  VideoParamRecord r{&in, &out, &block};
  ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
  ASSERT_EQ(BeginSequence(), VENC_OK);
  ASSERT_EQ(api->End(handle, 1), VENC_OK);
  HMODULE m = LoadLibraryA("Qz3Video.dll");
  ASSERT_NE(m, nullptr);
  FreeLibrary(m);
  bool mapped = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        if (info->dlpi_name && std::string(info->dlpi_name).find("libavcodec") != std::string::npos)
          *static_cast<bool*>(found) = true;
        return 0;
      },
      &mapped);
  EXPECT_TRUE(mapped);
}

}  // namespace
