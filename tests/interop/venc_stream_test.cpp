// The video encoder's streams checked by the real peers: orvencode drives
// Qz3Video2.dll as the front end does, ffmpeg decodes what it writes, and
// the encoder's own reconstruction (handed to its VideoCallBack) is compared
// with ffmpeg's pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "peers.h"

namespace orv::test {
namespace {

fs::path Orvencode() { return RequireBuiltProgram("orvencode"); }

// The direct road: the video library alone.
RunResult Encode(const Args& args) {
  Args argv{Orvencode().string(), "--direct"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.timeout = std::chrono::milliseconds(120000);
  return RunCommandOk(argv, options);
}

// --- a VBV model fed from the stream itself --------------------------------------

struct CodedPicture {
  size_t start = 0;   // first byte of the picture's headers (sequence, GOP, picture)
  size_t end = 0;     // one past its last byte
  int vbvDelay = 0;   // 90 kHz units
};

struct StreamFacts {
  int64_t vbvBufferBits = 0;
  std::vector<CodedPicture> pictures;
};

StreamFacts ReadStreamFacts(const std::vector<uint8_t>& s) {
  StreamFacts f;
  size_t headersStart = std::string::npos;
  for (size_t i = 0; i + 8 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    if (code == 0xB3) {
      // vbv_buffer_size_value: the 10 bits after bit_rate_value and the marker.
      const uint32_t w = (uint32_t(s[i + 10]) << 8) | s[i + 11];
      f.vbvBufferBits = int64_t((w >> 3) & 0x3FF) * 16384;
      if (headersStart == std::string::npos) headersStart = i;
    } else if (code == 0xB8) {
      if (headersStart == std::string::npos) headersStart = i;
    } else if (code == 0x00) {
      if (!f.pictures.empty()) f.pictures.back().end = headersStart != std::string::npos ? headersStart : i;
      CodedPicture p;
      p.start = headersStart != std::string::npos ? headersStart : i;
      const uint32_t bits = (uint32_t(s[i + 5]) << 16) | (uint32_t(s[i + 6]) << 8) | s[i + 7];
      p.vbvDelay = int((bits >> 3) & 0xFFFF);
      f.pictures.push_back(p);
      headersStart = std::string::npos;
    } else if (code == 0xB7 && !f.pictures.empty()) {
      f.pictures.back().end = i + 4;
    }
  }
  if (!f.pictures.empty() && f.pictures.back().end == 0) f.pictures.back().end = s.size();
  return f;
}

struct VbvResult {
  int underflows = 0;
  int overflows = 0;
};

// Bytes arrive at the constant bit rate; the first picture leaves the buffer
// vbv_delay after its first byte, every later one a picture period after the
// one before, all its bytes at once.
VbvResult SimulateVbv(const StreamFacts& f, double bitRate, double picturesPerSecond) {
  VbvResult r;
  if (f.pictures.empty()) return r;
  const double t0 = f.pictures[0].start * 8.0 / bitRate + f.pictures[0].vbvDelay / 90000.0;
  double removedBits = 0;
  for (size_t n = 0; n < f.pictures.size(); ++n) {
    const CodedPicture& p = f.pictures[n];
    const double t = t0 + n / picturesPerSecond;
    if (p.end * 8.0 / bitRate > t + 1e-9) ++r.underflows;
    const double arrived = std::min(t * bitRate, f.pictures.back().end * 8.0);
    if (arrived - removedBits > f.vbvBufferBits + 1e-6) ++r.overflows;
    removedBits += (p.end - p.start) * 8.0;
  }
  return r;
}

// The model itself on hand-made pictures: 1 Mbit/s, 10 pictures/s, so a
// picture period brings 100000 bits.
TEST(VbvModel, FindsPicturesThatArriveLateOrOverfillTheBuffer) {
  struct Case {
    const char* name;
    std::vector<size_t> bytes;  // picture sizes
    int firstDelay;             // 90 kHz units
    int underflows, overflows;
  };
  const Case cases[] = {
      {"steady", {12500, 12500, 12500, 12500}, 9000, 0, 0},
      // 200000 bits leave at 0.1 s, the next picture at 0.2 s is not in either.
      {"first picture late", {25000, 2500, 2500}, 9000, 2, 0},
      // 1 s of waiting brings the whole first picture and more than the buffer holds.
      {"waiting too long", {40000, 100, 100, 100}, 90000, 0, 1},
  };
  for (const Case& c : cases) {
    StreamFacts f;
    f.vbvBufferBits = 250000;
    size_t at = 0;
    for (size_t b : c.bytes) {
      f.pictures.push_back({at, at + b, 0});
      at += b;
    }
    f.pictures[0].vbvDelay = c.firstDelay;
    const VbvResult r = SimulateVbv(f, 1000000, 10);
    EXPECT_EQ(r.underflows, c.underflows) << c.name;
    EXPECT_EQ(r.overflows, c.overflows) << c.name;
  }
}

// --- intra streams of the three input routes -------------------------------------

struct RouteCase {
  const char* name;
  const char* format;
  double psnrFloor;
};

// The floor: ffmpeg's own MPEG-2 encoder, intra only at the same 8 Mbit/s,
// reaches 47.4 dB on this input; an intra coder of that class must stay
// within 3 dB of it. The RGB routes add two colour conversions (ffmpeg's to
// RGB, the encoder's back), which cost a few dB more.
const RouteCase kRoutes[] = {
    {"iyuv", "iyuv", 44.0},
    {"rgb24", "rgb24", 40.0},
    {"rgb32", "rgb32", 40.0},
};

class IntraStream : public ::testing::TestWithParam<RouteCase> {};

TEST_P(IntraStream, DecodesCleanlyAsMainProfileIntraPicturesNearTheSource) {
  const RouteCase& c = GetParam();
  constexpr int kW = 720, kH = 480, kFrames = 60;
  TempDir dir;
  const VideoSource source{.width = kW, .height = kH, .rateNum = 30, .rateDen = 1, .frames = kFrames};
  MakeTestsrcYuv(source, dir / "src.yuv");
  fs::path input = dir / "src.yuv";
  if (std::string(c.format) == "rgb24") {
    input = dir / "src.rgb";
    MakeTestsrcRgb(source, RgbLayout::kBgr24, RowOrder::kBottomUp, input);
  } else if (std::string(c.format) == "rgb32") {
    input = dir / "src.rgb";
    MakeTestsrcRgb(source, RgbLayout::kBgra, RowOrder::kBottomUp, input);
  }
  const fs::path out = dir / "out.m2v";
  // Yuv Mode 1: the studio-range weights, the conversion that ffmpeg's own
  // yuv420p picture of the source (the reference below) is made with. The
  // pre-filter is off: its smoothing is a deliberate change of the source,
  // and the floor measures the coding alone.
  Encode({"-i", input, "-f", c.format, "-s", "720x480", "-n", std::to_string(kFrames), "-b", "8000000",
          "-g", "1", "--yuv-mode", "1", "--prefilter", "0", "--recon", dir / "recon.yuv", out});

  // A strict decode prints nothing and succeeds.
  const RunResult strict = RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i",
                                       out.string(), "-f", "null", "-"});
  EXPECT_EQ(strict.exitCode, 0) << strict.Describe();
  EXPECT_EQ(strict.err, "");
  EXPECT_EQ(strict.out, "");

  const ProbeInfo info = Probe(out);
  const StreamInfo& v = info.Video();
  EXPECT_EQ(v.codecName, "mpeg2video");
  EXPECT_EQ(v.profile, "Main");
  EXPECT_EQ(v.level, 8);
  EXPECT_EQ(v.width, kW);
  EXPECT_EQ(v.height, kH);
  EXPECT_EQ(v.frames, kFrames);
  EXPECT_EQ(PictureTypes(out), std::string(kFrames, 'I'));

  DecodeToYuv(out, dir / "dec.yuv");
  const YuvComparison vsSource = CompareYuv420Files(dir / "dec.yuv", dir / "src.yuv", kW, kH);
  EXPECT_EQ(vsSource.frames, size_t(kFrames));
  EXPECT_GT(vsSource.mean.all.psnr, c.psnrFloor) << c.name;
  // No picture falls apart; the first one, coded from rate control's start
  // estimates before it has seen the content, may be coarser than the rest.
  EXPECT_GT(vsSource.MinFramePsnr(), c.psnrFloor - 6) << c.name;

  // The reconstruction the callback saw is what a standard decoder rebuilds.
  const YuvComparison vsRecon = CompareYuv420Files(dir / "dec.yuv", dir / "recon.yuv", kW, kH);
  EXPECT_EQ(vsRecon.framesB, size_t(kFrames));
  EXPECT_LE(vsRecon.mean.all.maxAbsDiff, 2);
}

INSTANTIATE_TEST_SUITE_P(Routes, IntraStream, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the main program ---------------------------------------------------------------

// The direct road without other arguments: the moving pattern, 720x480, 60
// frames, out.m2v in the current folder, and a line with frames, bytes, bit
// rate and time.
TEST(Orvencode, DirectRunWritesOutM2vAndReportsIt) {
  TempDir dir;
  RunOptions options;
  options.workDir = dir.path();
  options.timeout = std::chrono::milliseconds(120000);
  const RunResult run = RunCommandOk({Orvencode().string(), "--direct"}, options);
  ASSERT_TRUE(fs::exists(dir / "out.m2v"));
  const size_t bytes = fs::file_size(dir / "out.m2v");
  EXPECT_NE(run.out.find("60 frames 720x480"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(std::to_string(bytes) + " bytes"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bit/s"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" s ("), std::string::npos) << run.out;
  const ProbeInfo info = Probe(dir / "out.m2v");
  EXPECT_EQ(info.Video().frames, 60);
  EXPECT_EQ(info.Video().frameRate, "30/1");
}

// A Y4M file: every frame of it, at its own size and rate.
TEST(Orvencode, EncodesEveryFrameOfAY4mFile) {
  TempDir dir;
  MakeTestsrcY4m({.width = 176, .height = 144, .rateNum = 25, .rateDen = 1, .frames = 12}, dir / "in.y4m");
  Encode({"-i", dir / "in.y4m", dir / "y4m.m2v"});
  const ProbeInfo info = Probe(dir / "y4m.m2v");
  EXPECT_EQ(info.Video().width, 176);
  EXPECT_EQ(info.Video().height, 144);
  EXPECT_EQ(info.Video().frames, 12);
  EXPECT_EQ(info.Video().frameRate, "25/1");
  DecodeToYuv(dir / "y4m.m2v", dir / "dec.yuv");
  const Yuv420Video source = ReadY4m(dir / "in.y4m");
  const std::vector<uint8_t> decoded = ReadFile(dir / "dec.yuv");
  EXPECT_GT(CompareYuv420(decoded, source.data, 176, 144).mean.all.psnr, 35.0);
}

// The encoder's threads (the motion estimation's rows, the rows decided
// ahead of the coding walk and rebuilt behind it) change nothing: one thread
// (ORV_THREADS=1) and 2, 3, 4 or 8 write the same stream and rebuild the same
// pictures, progressive and interlaced (field DCT decisions ahead, field
// prediction), intra only, with B pictures and without.
TEST(Orvencode, OneThreadAndSeveralWriteTheSameStream) {
  const struct {
    const char* name;
    Args args;
  } cases[] = {
      {"progressive, two B pictures", {"-s", "352x288", "-n", "18", "-g", "15"}},
      {"progressive, no B picture", {"-s", "176x144", "-f", "iyuv", "-n", "12", "-g", "2"}},
      {"intra only", {"-s", "176x144", "-n", "6", "-g", "1"}},
      {"interlaced, frame prediction, field DCT", {"-s", "352x288", "-n", "12", "-g", "6", "--interlaced"}},
      {"interlaced, field prediction", {"-s", "352x288", "-n", "12", "-g", "6", "--interlaced",
                                        "--field-prediction", "2"}},
  };
  const char* const threads[] = {"1", "2", "3", "4", "8"};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> streams[5], pictures[5];
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(std::string(threads[i]) + " threads");
      const fs::path out = dir / ("threads" + std::to_string(i) + ".m2v");
      const fs::path recon = dir / ("threads" + std::to_string(i) + ".yuv");
      Args argv{Orvencode().string(), "--direct", "--recon", recon.string()};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(out.string());
      RunOptions options;
      options.timeout = std::chrono::milliseconds(120000);
      options.env = {{"ORV_THREADS", threads[i]}};
      RunCommandOk(argv, options);
      streams[i] = ReadFile(out);
      pictures[i] = ReadFile(recon);
      ASSERT_FALSE(streams[i].empty());
      ASSERT_FALSE(pictures[i].empty());
      if (i == 0) continue;
      EXPECT_TRUE(streams[0] == streams[i]) << "1 thread: " << streams[0].size() << " bytes, " << threads[i]
                                            << " threads: " << streams[i].size() << " bytes";
      EXPECT_TRUE(pictures[0] == pictures[i]);
    }
  }
}

// Picture sizes that are not whole macroblocks, and the smallest picture
// (one macroblock: the first and the last of its slice at once).
TEST(Orvencode, SizesOfEveryShapeDecodeAsTheEncoderRebuiltThem) {
  const struct {
    int width, height;
    const char* format;
  } cases[] = {{16, 16, "rgb24"}, {33, 17, "rgb32"}, {33, 17, "iyuv"}, {720, 576, "iyuv"}};
  TempDir dir;
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size + " " + c.format);
    const fs::path out = dir / (size + c.format + ".m2v"), recon = dir / (size + c.format + ".yuv");
    // Intra only, so that every picture has a reconstruction to compare.
    Encode({"-s", size, "-f", c.format, "-n", "4", "-b", "2000000", "-g", "1", "--recon", recon, out});
    const ProbeInfo info = Probe(out);
    EXPECT_EQ(info.Video().width, c.width);
    EXPECT_EQ(info.Video().height, c.height);
    EXPECT_EQ(info.Video().frames, 4);
    DecodeToYuv(out, dir / "dec.yuv");
    const YuvComparison cmp = CompareYuv420Files(dir / "dec.yuv", recon, c.width, c.height);
    EXPECT_EQ(cmp.frames, 4u);
    EXPECT_LE(cmp.mean.all.maxAbsDiff, 2);
  }
}

// --- GOP segments ----------------------------------------------------------------

// GOPs of 15 with two B pictures: segments in coding order, temporal
// references, open GOPs after the first, and a flush that turns the last
// buffered B into a P.
TEST(GopStream, SegmentsDecodeInDisplayOrder) {
  TempDir dir;
  const fs::path out = dir / "gop.m2v";
  Encode({"-f", "iyuv", "-s", "352x240", "-n", "35", "-g", "15", "-b", "4000000", out});
  const RunResult strict = RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i",
                                       out.string(), "-f", "null", "-"});
  EXPECT_EQ(strict.exitCode, 0) << strict.Describe();
  EXPECT_EQ(strict.err, "");
  // 35 frames: the 35th, a B of the list, stays buffered until the flush,
  // which codes it as a P after the anchor before it.
  EXPECT_EQ(PictureTypes(out), "IBBPBBPBBPBBPBBIBBPBBPBBPBBPBBIBBPP");
  EXPECT_EQ(PictureTypesCodingOrder(out), "IPBBPBBPBBPBBIBBPBBPBBPBBPBBIBBPBBP");
  const HeaderTrace trace = TraceHeaders(out);
  EXPECT_EQ(trace.Units("Sequence Header").size(), 3u) << "one before every GOP";
  // The B pictures before a GOP's I belong to it: they count from 0, the I after them.
  const std::vector<int64_t> tr = trace.Values("temporal_reference");
  ASSERT_EQ(tr.size(), 35u);
  EXPECT_EQ(std::vector<int64_t>(tr.begin(), tr.begin() + 19),
            (std::vector<int64_t>{0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 2, 0, 1, 5, 3, 4}));
  const std::vector<int64_t> closed = trace.Values("closed_gop");
  EXPECT_EQ(closed, (std::vector<int64_t>{1, 0, 0}));
}

// --- bit rate and buffer over a long run ----------------------------------------

// 300 pictures (10 s at 30 pictures/s) of the encoder's own moving pattern
// (no source file to make). Intra-only coding at 2 Mbit/s cannot fit a
// 720x480 picture into 67 kbit (the DC terms and end-of-block codes alone
// take more), so that rate runs at 352x240.
struct RateCase {
  int bitRate;
  const char* size;
};

constexpr int kRateFrames = 300;

// Encodes kRateFrames pictures at the case's rate with GOP length gop and
// checks the size against rate x duration (within 2 %) and the VBV replay
// (no underflow, no overflow); returns the stream's facts.
StreamFacts CheckLongRun(const fs::path& out, const RateCase& c, int gop) {
  Encode({"-f", "iyuv", "-s", c.size, "-n", std::to_string(kRateFrames), "-b", std::to_string(c.bitRate),
          "-g", std::to_string(gop), out});
  const std::vector<uint8_t> stream = ReadFile(out);
  const double expected = c.bitRate / 8.0 * kRateFrames / 30.0;
  EXPECT_NEAR(double(stream.size()), expected, expected * 0.02) << c.bitRate;

  const StreamFacts facts = ReadStreamFacts(stream);
  EXPECT_EQ(facts.pictures.size(), size_t(kRateFrames)) << c.bitRate;
  const VbvResult vbv = SimulateVbv(facts, c.bitRate, 30.0);
  EXPECT_EQ(vbv.underflows, 0) << c.bitRate;
  EXPECT_EQ(vbv.overflows, 0) << c.bitRate;
  return facts;
}

TEST(IntraRate, LongRunsKeepTheirRateAndTheirBuffer) {
  const RateCase cases[] = {{2000000, "352x240"}, {4000000, "720x480"}, {8000000, "720x480"}};
  TempDir dir;
  for (const RateCase& c : cases) {
    const StreamFacts facts = CheckLongRun(dir / ("out" + std::to_string(c.bitRate) + ".m2v"), c, 1);
    EXPECT_EQ(facts.vbvBufferBits, 1835008) << c.bitRate;
  }
}

// The same long runs with P and B pictures (GOP 15, two B pictures):
// prediction makes 2 Mbit/s enough for 720x480.
TEST(IpbRate, LongRunsKeepTheirRateAndTheirBuffer) {
  const RateCase cases[] = {{2000000, "720x480"}, {6000000, "720x480"}};
  TempDir dir;
  for (const RateCase& c : cases) {
    const fs::path out = dir / ("ipb" + std::to_string(c.bitRate) + ".m2v");
    CheckLongRun(out, c, 15);
    EXPECT_EQ(PictureTypes(out).substr(0, 16), "IBBPBBPBBPBBPBBI") << c.bitRate;
  }
}

}  // namespace
}  // namespace orv::test
