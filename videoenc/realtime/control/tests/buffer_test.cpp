// Runs of the real-time encoder against the decoder's buffer (the model of
// "decoder_buffer.h"): whatever the GOP shape, the rate, the pictures and
// the repeated frames, the stream never overfills or drains the buffer it
// declares, and every vbv_delay names the decoding time of a decoder that
// takes one picture per period.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoder_buffer.h"
#include "hosts/pattern/pattern.h"
#include "realtime/control/tests/rt_api.h"

namespace {

using orv::test::BufferFacts;
using orv::test::BufferRun;

enum class Source { kPattern, kFlat };

struct BufferCase {
  const char* name;
  LONG width, height;
  DWORD gop, b, bitRate;
  Source source;
  int frames;
  int repeatEvery;  // frames 2, 2 + n, 2 + 2n, ... repeat their predecessor; 0: none
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

// Frame `n` of the source, packed as YUY2.
std::vector<BYTE> Yuy2Frame(const BufferCase& c, int n) {
  std::vector<BYTE> packed(size_t(c.width) * c.height * 2, 128);
  if (c.source == Source::kFlat) return packed;
  const std::vector<uint8_t> yuv = orv::pattern::Yuv420Frame(n, c.width, c.height);
  const uint8_t* y = yuv.data();
  const uint8_t* u = y + size_t(c.width) * c.height;
  const uint8_t* v = u + size_t(c.width / 2) * (c.height / 2);
  for (LONG row = 0; row < c.height; ++row)
    for (LONG x = 0; x < c.width; x += 2) {
      BYTE* p = &packed[(size_t(row) * c.width + x) * 2];
      const size_t chroma = size_t(row / 2) * (c.width / 2) + x / 2;
      p[0] = y[size_t(row) * c.width + x];
      p[1] = u[chroma];
      p[2] = y[size_t(row) * c.width + x + 1];
      p[3] = v[chroma];
    }
  return packed;
}

// Codes the case's frames through the exported names, as a capture program
// does; the stream the library writes.
std::vector<BYTE> Encode(const BufferCase& c) {
  RtApi& api = RtApi::Get();
  EXPECT_NE(api.module, nullptr);
  if (!api.module) return {};
  HANDLE handle = api.Open();
  EXPECT_NE(handle, nullptr);
  RtFormats s;
  s.in = CaptureFormat(c.width, c.height);
  RtVideoParamRecord r = s.record();
  EXPECT_EQ(api.GetDefaultParam(handle, &r), VENC_OK);
  s.block.word[VPB_FRAMES] = DWORD(c.frames);
  s.block.word[VPB_BITRATE] = c.bitRate;
  s.block.word[VPB_PICTURE_RATE] = 4;
  s.block.word[VPB_MAX_GROUP_INTERVAL] = c.gop;
  s.block.word[VPB_MAX_FRAME_INTERVAL] = c.b;
  s.block.word[VPB_PRE_FILTER] = 0;
  const DWORD set = api.SetParam(handle, &r);
  EXPECT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
  BITMAPINFOHEADER* formats[2] = {&s.in, &s.out};
  DWORD cell = 0;
  VideoBeginRecord begin{};
  begin.resultCell = &cell;
  EXPECT_EQ(api.Begin(handle, formats, &begin), VENC_OK);
  // A picture stays untouched until its segment and the next are coded.
  const size_t pictureBytes = size_t(s.out.biWidth) * ((s.out.biHeight + 31) & ~31) * 2 + 64;
  std::vector<std::vector<BYTE>> pictures(c.b + 3, std::vector<BYTE>(pictureBytes));
  std::vector<BYTE> out(8 << 20), stream;
  auto run = [&](PFN_QzVideoEncode command, VideoEncodeRecord* record) {
    cell = 99;
    EXPECT_EQ(command(handle, record), VENC_OK);
    EXPECT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(cell, VENC_OK);
    stream.insert(stream.end(), out.begin(), out.begin() + record->bytesWritten);
  };
  for (int n = 0; n < c.frames; ++n) {
    const bool repeat = c.repeatEvery && n >= 2 && (n - 2) % c.repeatEvery == 0;
    std::vector<BYTE> frame = Yuy2Frame(c, repeat ? n - 1 : n);
    std::vector<BYTE>& picture = pictures[size_t(n) % pictures.size()];
    VideoPreEncodeRecord pre{&s.in, frame.data(), picture.data(), DWORD(picture.size()), 0, 0};
    EXPECT_EQ(api.PreEncode(handle, &pre), VENC_OK);
    VideoEncodeRecord record{nullptr, picture.data(), out.data(), DWORD(out.size()), 0, 0, DWORD(n + 1),
                             repeat ? 1u : 0u};
    run(api.Encode, &record);
  }
  VideoEncodeRecord flush{nullptr, nullptr, out.data(), DWORD(out.size()), 0, 0, 0, 0};
  run(api.Flush, &flush);
  EXPECT_EQ(api.End(handle, 1), VENC_OK);
  EXPECT_EQ(api.Close(handle), VENC_OK);
  return stream;
}

class RtDecoderBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(RtDecoderBuffer, NeverOverfillsOrDrainsTheDeclaredBuffer) {
  const BufferCase& c = GetParam();
  const std::vector<BYTE> stream = Encode(c);
  ASSERT_FALSE(HasFailure());
  const BufferFacts f = orv::test::ReadBufferFacts(stream);
  ASSERT_EQ(f.pictures.size(), size_t(c.frames));
  ASSERT_EQ(f.bitRate, int64_t(c.bitRate));
  ASSERT_EQ(f.bufferBits, 1835008);
  constexpr double kPeriod = 1001.0 / 30000.0;
  const std::vector<double> own = orv::test::OwnDecodingTimes(f);
  const std::vector<double> regular = orv::test::RegularDecodingTimes(f, kPeriod);
  for (const auto& [name, times] : {std::pair{"own vbv_delay", own}, std::pair{"regular", regular}}) {
    const BufferRun run = orv::test::RunBufferModel(f, times);
    EXPECT_EQ(run.firstOverflow, -1) << name << ": highest " << run.highest << " of " << f.bufferBits;
    EXPECT_EQ(run.firstUnderflow, -1) << name << ": lowest " << run.lowest;
  }
  // Within the resolution of vbv_delay and its rounding to whole 400ths of
  // the rate, the first picture's included.
  int firstStray = -1;
  for (size_t n = 0; n < own.size() && firstStray < 0; ++n)
    if (std::abs(own[n] - regular[n]) >= 0.0005) firstStray = int(n);
  EXPECT_EQ(firstStray, -1) << "picture " << firstStray << " is due " << own[size_t(std::max(0, firstStray))] -
                                                                            regular[size_t(std::max(0, firstStray))]
                            << " s after the regular time";
}

// The moving pattern leaves the buffer nearly full, so every picture leans
// on the stuffing; a flat picture is as small as a picture gets.
const BufferCase kBufferCases[] = {
    {"Gop15TwoBPattern", 720, 480, 15, 2, 6000000, Source::kPattern, 90, 0},
    {"Gop3TwoBFlat", 720, 480, 3, 2, 6000000, Source::kFlat, 45, 0},
    {"Gop3TwoBFlatRepeatedFrames", 720, 480, 3, 2, 6000000, Source::kFlat, 45, 3},
    {"Gop15TwoBPatternRepeatedFrames", 720, 480, 15, 2, 6000000, Source::kPattern, 60, 3},
    {"SmallFlatPicturesAt12Mbits", 320, 240, 15, 2, 12000000, Source::kFlat, 30, 0},
    {"IntraOnlyPattern", 720, 480, 1, 0, 6000000, Source::kPattern, 45, 0},
};

INSTANTIATE_TEST_SUITE_P(Runs, RtDecoderBuffer, ::testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
