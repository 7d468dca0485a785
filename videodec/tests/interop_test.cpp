// The decoder against ffmpeg: ffmpeg makes the streams and decodes them for
// reference (bit-exact flags, the accurate simple IDCT); ffmpeg's header
// trace gives the header fields.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "feeder.h"
#include "interop_util.h"
#include "peers.h"
#include "reference_frames.h"
#include "yuvcompare.h"

using namespace vdectools;
using namespace vdectest;
namespace ot = orv::test;

namespace {

// Tolerance against ffmpeg's decode. The decoder's arithmetic is its own:
// the routine choice of output mode 0 uses the fast transform, whose
// multiplications truncate (peak error 2 and a mean of up to about -0.8 on
// a few positions per block against the exact transform), applies no
// mismatch control and no MPEG-1 oddification, while ffmpeg's simple IDCT
// is accurate to IEEE 1180. On intra pictures nothing accumulates, so a
// sample may differ by a few units but every plane stays far above 45 dB
// and the mean difference near 0. Flat and DC-only pictures have no such
// error and must match exactly.
constexpr double kMinPsnr = 45.0;
constexpr int kMaxAbs = 8;
constexpr double kMaxMean = 0.1;

struct StreamCase {
  const char* name;
  int width, height;
  std::vector<std::string> args;  // encoder options after the input
  bool interlacedSource = false;
};

const char kRate[] = "-maxrate";
const std::vector<StreamCase>& Cases() {
  static const std::vector<StreamCase> cases = {
      {"mpeg1", 176, 144, {"-c:v", "mpeg1video", "-q:v", "3", kRate, "4M", "-bufsize", "327680", "-f", "mpeg1video"}},
      {"mpeg1_fine", 96, 64, {"-c:v", "mpeg1video", "-q:v", "1", kRate, "4M", "-bufsize", "327680", "-f", "mpeg1video"}},
      {"mpeg2_progressive", 176, 144, {"-c:v", "mpeg2video", "-q:v", "3", kRate, "9M", "-bufsize", "1835008"}},
      {"mpeg2_interlaced_dct", 176, 144,
       {"-c:v", "mpeg2video", "-q:v", "3", kRate, "9M", "-bufsize", "1835008", "-flags", "+ildct+ilme", "-top", "1"},
       true},
      {"mpeg2_alternate_scan", 176, 144,
       {"-c:v", "mpeg2video", "-q:v", "3", kRate, "9M", "-bufsize", "1835008", "-flags", "+ildct+ilme", "-top", "1",
        "-alternate_scan", "1"},
       true},
      {"mpeg2_intra_vlc", 176, 144,
       {"-c:v", "mpeg2video", "-q:v", "2", kRate, "15M", "-bufsize", "1835008", "-intra_vlc", "1"}},
      {"mpeg2_dc8", 176, 144, {"-c:v", "mpeg2video", "-q:v", "3", kRate, "15M", "-bufsize", "1835008", "-dc", "8"}},
      {"mpeg2_dc9", 176, 144, {"-c:v", "mpeg2video", "-q:v", "3", kRate, "15M", "-bufsize", "1835008", "-dc", "9"}},
      {"mpeg2_dc10", 176, 144,
       {"-c:v", "mpeg2video", "-q:v", "2", kRate, "15M", "-bufsize", "1835008", "-dc", "10", "-intra_vlc", "1"}},
      {"mpeg2_dc11", 176, 144,
       {"-c:v", "mpeg2video", "-q:v", "2", kRate, "15M", "-bufsize", "1835008", "-dc", "11", "-intra_vlc", "1"}},
      {"mpeg2_intra_matrix", 176, 144,
       {"-c:v", "mpeg2video", "-q:v", "3", kRate, "9M", "-bufsize", "1835008", "-intra_matrix",
        "8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,17,18,"
        "12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,18,19,20,21,22"}},
      {"mpeg2_non_linear_quant", 176, 144,
       {"-c:v", "mpeg2video", "-q:v", "5", "-qmax", "28", kRate, "9M", "-bufsize", "1835008", "-non_linear_quant", "1"}},
      {"mpeg2_100x60", 100, 60, {"-c:v", "mpeg2video", "-q:v", "3", kRate, "9M", "-bufsize", "1835008"}},
      {"mpeg2_720x576", 720, 576,
       {"-c:v", "mpeg2video", "-q:v", "4", kRate, "9M", "-bufsize", "1835008", "-flags", "+ildct+ilme", "-top", "1"},
       true},
  };
  return cases;
}

// Encodes `frames` pictures of the moving test pattern, intra only.
ot::fs::path MakeStream(const ot::TempDir& dir, const StreamCase& c, int frames) {
  return MakeTestsrcStream(dir, c.name, c.width, c.height, c.interlacedSource,
                           {"-frames:v", std::to_string(frames), "-g", "1"}, c.args);
}

using Interop = LoadedDecoder<::testing::TestWithParam<StreamCase>>;

TEST_P(Interop, FramesMatchFfmpegWithinTheToleranceWhicheverWayTheStreamIsFed) {
  const StreamCase& c = GetParam();
  ot::TempDir dir("vdec");
  const int frames = c.width * c.height > 200000 ? 2 : 4;
  ot::fs::path stream = MakeStream(dir, c, frames);
  auto reference = ReferenceFrames(dir, stream, c.width, c.height);
  ASSERT_EQ(int(reference.size()), frames);
  const std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(stream));

  FeedResult whole = FeedStream(api, data, {});
  ASSERT_EQ(whole.error, "");
  ASSERT_EQ(whole.width, c.width);
  ASSERT_EQ(whole.height, c.height);
  ASSERT_EQ(whole.frames.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    FrameDiff d = CompareFrames(whole.frames[i].data(), reference[i].data(), c.width, c.height);
    EXPECT_GE(d.psnrY, kMinPsnr) << "frame " << i;
    EXPECT_GE(d.psnrU, kMinPsnr) << "frame " << i;
    EXPECT_GE(d.psnrV, kMinPsnr) << "frame " << i;
    EXPECT_LE(d.maxAbs, kMaxAbs) << "frame " << i;
    EXPECT_LE(std::fabs(d.meanSigned), kMaxMean) << "frame " << i;
  }

  // Random chunks through a ring that wraps many times, and the frame path.
  FeedOptions random;
  random.chunking = Chunking::Random;
  random.seed = 7;
  random.ringSize = int32_t(std::max<size_t>(data.size() / 3, 65536) + 13);
  FeedResult chunks = FeedStream(api, data, random);
  ASSERT_EQ(chunks.error, "");
  EXPECT_TRUE(chunks.frames == whole.frames);
  FeedOptions framePath;
  framePath.framePath = true;
  FeedResult frame = FeedStream(api, data, framePath);
  ASSERT_EQ(frame.error, "");
  EXPECT_TRUE(frame.frames == whole.frames);
}

INSTANTIATE_TEST_SUITE_P(Streams, Interop, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

TEST(InteropFeeding, OneByteAtATimeGivesTheSameFrames) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdec");
  StreamCase c{"bytes", 48, 32, {"-c:v", "mpeg2video", "-q:v", "4", kRate, "9M", "-bufsize", "1835008"}};
  const std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(MakeStream(dir, c, 3)));
  FeedResult whole = FeedStream(api, data, {});
  FeedOptions bytes;
  bytes.chunking = Chunking::Byte;
  bytes.ringSize = 1000;  // wraps several times
  FeedResult one = FeedStream(api, data, bytes);
  ASSERT_EQ(whole.error, "");
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(whole.frames.size(), 3u);
  EXPECT_TRUE(one.frames == whole.frames);
}

TEST(InteropFlat, FlatColoursMatchFfmpegExactly) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdec");
  const std::pair<const char*, const char*> cases[] = {{"0xF01020", "mpeg1video"}, {"0x3060C0", "mpeg2video"}};
  for (auto [colour, codec] : cases) {
    {
      SCOPED_TRACE(std::string(colour) + " " + codec);
      ot::fs::path stream = dir / "flat.m2v";
      ot::Ffmpeg({"-f", "lavfi", "-i", std::string("color=c=") + colour + ":size=96x64:rate=25", "-frames:v", "3",
                  "-g", "1", "-c:v", codec, "-q:v", "4", kRate, "4M", "-bufsize", "327680", "-f", codec,
                  stream.string()});
      auto reference = ReferenceFrames(dir, stream, 96, 64);
      FeedResult r = FeedStream(api, WithSequenceEnd(ot::ReadFile(stream)), {});
      ASSERT_EQ(r.error, "");
      ASSERT_EQ(r.frames.size(), reference.size());
      for (size_t i = 0; i < r.frames.size(); ++i) EXPECT_TRUE(r.frames[i] == reference[i]) << "frame " << i;
    }
  }
}

// ffmpeg writes bit_rate_value 0x3FFFF (all ones: the rate is not given)
// into the sequence header of an MPEG-2 stream made without -maxrate, with
// Main Profile at Main Level: such a stream decodes like the same pictures
// with a rate given (the same quantiser, so the same pictures), and like
// ffmpeg's own decode.
TEST(InteropRates, AStreamWithoutAGivenRateDecodesLikeItsControl) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdec");
  constexpr int kWidth = 176, kHeight = 144, kFrames = 4;
  const StreamCase variable{"variable", kWidth, kHeight, {"-c:v", "mpeg2video", "-q:v", "3"}};
  const StreamCase control{"control", kWidth, kHeight, {"-c:v", "mpeg2video", "-q:v", "3", kRate, "4M", "-bufsize", "327680"}};
  std::vector<std::vector<uint8_t>> decoded[2];
  for (int i = 0; i < 2; ++i) {
    const StreamCase& c = i == 0 ? variable : control;
    SCOPED_TRACE(c.name);
    const ot::fs::path stream = MakeStream(dir, c, kFrames);
    const ot::HeaderTrace trace = ot::TraceHeaders(stream);
    const ot::TraceUnit sh = trace.Units("Sequence Header").at(0), se = trace.Units("Sequence Extension").at(0);
    EXPECT_EQ(se.Get("profile_and_level_indication"), 0x48);
    EXPECT_EQ(se.Get("bit_rate_extension"), 0);
    if (i == 0) EXPECT_EQ(sh.Get("bit_rate_value"), 0x3FFFF);
    else EXPECT_EQ(sh.Get("bit_rate_value"), 4000000 / 400);
    FeedResult r = FeedStream(api, WithSequenceEnd(ot::ReadFile(stream)), {});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size(), size_t(kFrames));
    decoded[i] = r.frames;
    const auto reference = ReferenceFrames(dir, stream, kWidth, kHeight);
    ASSERT_EQ(reference.size(), size_t(kFrames));
    for (size_t f = 0; f < reference.size(); ++f)
      EXPECT_GE(CompareFrames(r.frames[f].data(), reference[f].data(), kWidth, kHeight).psnrY, kMinPsnr) << f;
  }
  EXPECT_TRUE(decoded[0] == decoded[1]);
}

// ---- Header fields against ffmpeg's trace ------------------------------------

class InteropHeaders : public ::testing::TestWithParam<const char*> {};

TEST_P(InteropHeaders, OpenAndGetFormatGiveTheTracedFields) {
  const std::string codec = GetParam();
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdec");
  ot::fs::path stream = dir / "h.m2v";
  // An I-picture and P-pictures: the reader stops on each P-picture header.
  ot::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=112x80:rate=25", "-frames:v", "4", "-g", "4", "-bf", "0",
              "-c:v", codec, "-q:v", "4", kRate, "4M", "-bufsize", "327680", "-f", codec, stream.string()});
  // Expected header fields: from ffmpeg's header trace for MPEG-2; the trace
  // does not read MPEG-1, whose fields come from the probe and the options.
  struct Expected {
    int64_t h, v, aspect, rate, bitRate, vbv, constrained;
    std::vector<int64_t> tr, type, vbvDelay;
  } e{};
  if (codec == "mpeg2video") {
    ot::HeaderTrace trace = ot::TraceHeaders(stream);
    const auto sequences = trace.Units("Sequence Header");
    const auto extensions = trace.Units("Sequence Extension");
    ASSERT_FALSE(sequences.empty());
    ASSERT_FALSE(extensions.empty());
    const ot::TraceUnit& sh = sequences[0];
    const ot::TraceUnit& se = extensions[0];
    e.h = sh.Get("horizontal_size_value") | (se.Get("horizontal_size_extension") << 12);
    e.v = sh.Get("vertical_size_value") | (se.Get("vertical_size_extension") << 12);
    e.aspect = sh.Get("aspect_ratio_information");
    e.rate = sh.Get("frame_rate_code");
    e.bitRate = sh.Get("bit_rate_value") | (se.Get("bit_rate_extension") << 18);
    e.vbv = sh.Get("vbv_buffer_size_value") | (se.Get("vbv_buffer_size_extension") << 10);
    e.constrained = sh.Get("constrained_parameters_flag");
    for (const auto& p : trace.Units("Picture Header")) {
      e.tr.push_back(p.Get("temporal_reference"));
      e.type.push_back(p.Get("picture_coding_type"));
      e.vbvDelay.push_back(p.Get("vbv_delay"));
    }
  } else {
    const ot::StreamInfo v = ot::Probe(stream).Video();
    e.h = v.width;
    e.v = v.height;
    e.aspect = 1;                   // square samples
    e.rate = 3;                     // 25 pictures per second
    e.bitRate = 4000000 / 400;      // -maxrate 4M
    e.vbv = (327680 + 16383) / 16384;  // -bufsize in units of 16 kbit
    e.constrained = 0;
    int i = 0;
    for (const auto& f : ot::ProbeFrames(stream)) {
      e.tr.push_back(i++);
      e.type.push_back(f.pictType == 'I' ? 1 : f.pictType == 'P' ? 2 : 3);
      e.vbvDelay.push_back(-1);  // not known without the trace
    }
  }
  ASSERT_EQ(e.tr.size(), 4u);

  std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(stream));
  std::vector<uint8_t> ring(data.size() + 20, 0);
  std::copy(data.begin(), data.end(), ring.begin());
  VideoStreamContext ctx{};
  ctx.ringBase = ring.data();
  ctx.ringSize = int32_t(data.size() + 16);
  ctx.writeOffset = int32_t(data.size());
  VideoSequenceInfo info{};
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  EXPECT_EQ(info.horizontalSize, e.h);
  EXPECT_EQ(info.verticalSize, e.v);
  EXPECT_EQ(info.aspectRatio, e.aspect);
  EXPECT_EQ(info.frameRateCode, e.rate);
  EXPECT_EQ(info.bitRateValue, e.bitRate);
  EXPECT_EQ(info.vbvBufferSizeValue, e.vbv);
  EXPECT_EQ(info.constrainedParameters, e.constrained);
  int progressive = -1;
  api.getSequenceHeaderInfo(&progressive);
  EXPECT_EQ(progressive, 1);

  ASSERT_EQ(api.decodeStart(&ctx), VIDEO_OK);
  for (size_t p = 1; p < e.tr.size(); ++p) {
    SCOPED_TRACE(p);
    VideoFormatInfo f{};
    ASSERT_EQ(api.getFormat(&ctx, &f), VIDEO_OK);
    EXPECT_EQ(f.formatKind, 3);
    EXPECT_EQ(f.word[0], e.tr[p]);
    EXPECT_EQ(f.word[1], e.type[p]);
    if (e.vbvDelay[p] >= 0) {
      EXPECT_EQ(f.word[2], e.vbvDelay[p]);
    }
    ASSERT_EQ(api.decode(&ctx), VIDEO_OK);
  }
  api.close();
}

// Offset of the first start code `code` (00 00 01 code) from `from`, or npos.
size_t FindCode(const std::vector<uint8_t>& d, uint8_t code, size_t from = 0) {
  for (size_t i = from; i + 3 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code) return i;
  return std::string::npos;
}

// Sets `bits` bits at bit position `pos` after the start code at `at`.
void SetBits(std::vector<uint8_t>& d, size_t at, int pos, int bits, uint32_t value) {
  for (int i = 0; i < bits; ++i) {
    size_t byte = at + 4 + size_t(pos + i) / 8;
    uint8_t mask = uint8_t(0x80 >> ((pos + i) % 8));
    if ((value >> (bits - 1 - i)) & 1) d[byte] |= mask;
    else d[byte] &= uint8_t(~mask);
  }
}

TEST(InteropPatched, PatchedHeadersOfAnFfmpegStreamAreRefused) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdec");
  StreamCase c{"patched", 64, 48, {"-c:v", "mpeg2video", "-q:v", "4", kRate, "9M", "-bufsize", "1835008"}};
  const std::vector<uint8_t> original = WithSequenceEnd(ot::ReadFile(MakeStream(dir, c, 2)));
  struct Patch {
    const char* name;
    uint8_t code;  // start code patched (first one; 0xB5: the first of its kind after `after`)
    uint8_t after;
    int pos, bits;
    uint32_t value;
    int32_t openResult, decodeResult;
  };
  const Patch patches[] = {
      {"sequence marker bit", 0xB3, 0xB3, 50, 1, 0, 10, 0},
      {"chroma_format 4:2:2", 0xB5, 0xB3, 13, 2, 2, 10, 0},
      {"horizontal size 721", 0xB3, 0xB3, 0, 12, 721, 0, 10},
      {"picture_coding_type 0", 0x00, 0x00, 10, 3, 0, 0, 12},
      {"picture_structure 0", 0xB5, 0x00, 22, 2, 0, 0, 13},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.name);
    std::vector<uint8_t> d = original;
    size_t at = FindCode(d, p.after);
    ASSERT_NE(at, std::string::npos);
    if (p.code != p.after) at = FindCode(d, p.code, at + 4);
    ASSERT_NE(at, std::string::npos);
    SetBits(d, at, p.pos, p.bits, p.value);
    FeedResult r = FeedStream(api, d, {});
    if (p.openResult) {
      EXPECT_EQ(r.result, p.openResult);
      EXPECT_EQ(r.width, 0);
    } else {
      EXPECT_EQ(r.result, p.decodeResult);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, InteropHeaders, ::testing::Values("mpeg1video", "mpeg2video"));

}  // namespace
