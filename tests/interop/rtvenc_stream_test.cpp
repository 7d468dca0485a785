// The real-time encoder's streams checked by the real peers: orvencode --rt
// packs frames into YUY2, UYVY or Y41P and drives RTQz3Video2U.dll as a
// capture program does; ffmpeg and mpeg2dec decode what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "peers.h"

namespace orv::test {
namespace {

fs::path Orvencode() { return RequireBuiltProgram("orvencode"); }

RunResult EncodeRt(const Args& args) {
  Args argv{Orvencode().string(), "--rt"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.timeout = std::chrono::milliseconds(180000);
  return RunCommandOk(argv, options);
}

void ExpectStrictDecode(const fs::path& file) {
  const RunResult strict =
      RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
  EXPECT_EQ(strict.exitCode, 0) << strict.Describe();
  EXPECT_EQ(strict.err, "") << file;
  const RunResult other = RunCommand({RequirePeer("mpeg2dec").string(), "-o", "null", file.string()});
  EXPECT_EQ(other.exitCode, 0) << other.Describe();
}

// --- every size relation, both GOP shapes ------------------------------------------

struct SizeCase {
  const char* name;
  const char* capture;   // -s
  int width, height;     // the coded picture
  Args extra;
};

const SizeCase kSizes[] = {
    {"w720x480", "720x480", 720, 480, {}},
    {"w720x576", "720x576", 720, 576, {}},
    {"w704x480", "704x480", 704, 480, {}},
    {"w640x480", "640x480", 640, 480, {}},
    {"w480x480", "480x480", 480, 480, {}},
    {"w352x480", "352x480", 352, 480, {}},
    {"w320x480_doubled", "320x240", 320, 480, {"--coded", "320x480"}},
    {"w288x480_kernel_option", "288x480", 288, 480, {"--kernel-option"}},
    {"w352x480_kernel_option", "352x480", 352, 480, {"--kernel-option"}},
    {"w640x480_kernel_option", "640x480", 640, 480, {"--kernel-option"}},
    {"w320x480_halved", "640x480", 320, 480, {"--coded", "320x480"}},
    {"w720x480_uyvy", "720x480", 720, 480, {"--fourcc", "UYVY"}},
    {"w720x480_y41p", "720x480", 720, 480, {"--fourcc", "Y41P"}},
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RtSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RtSizes, DecodeCleanlyWithEveryFrameInCodingOrder) {
  const SizeCase& c = GetParam();
  constexpr int kFrames = 12;
  TempDir dir;
  for (const char* gop : {"1", "3"}) {
    const fs::path out = dir / (std::string("gop") + gop + ".m2v");
    Args args{"-s", c.capture, "-n", std::to_string(kFrames), "-g", gop};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(out);
    EncodeRt(args);
    ExpectStrictDecode(out);
    const ProbeInfo info = Probe(out);
    const StreamInfo& v = info.Video();
    EXPECT_EQ(v.codecName, "mpeg2video");
    EXPECT_EQ(v.profile, "Main");
    EXPECT_EQ(v.level, 8) << "Main Level";
    EXPECT_EQ(v.pixFmt, "yuv420p");
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    EXPECT_EQ(v.frames, kFrames) << gop;
    // GOP 3: the first segment codes frames 0 and 3 as I, then 1 and 2 as
    // B; each later segment its anchor, then its two B pictures; the flush
    // closes with frame 11 as an I and 10 as a B.
    EXPECT_EQ(PictureTypesCodingOrder(out), std::string(gop) == "1" ? "IIIIIIIIIIII" : "IIBBIBBIBBIB") << gop;
    EXPECT_EQ(PictureTypes(out), std::string(gop) == "1" ? "IIIIIIIIIIII" : "IBBIBBIBBIBI") << gop;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RtSizes, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

// --- one-way B pictures ------------------------------------------------------------

// The macroblock kinds of each B picture in coding order as ffmpeg's
// decoder reports them ('>' forward only, '<' backward only, 'X' both, 'S'
// skipped, 'i' or 'I' intra).
std::vector<std::string> BMacroblockKinds(const fs::path& file) {
  const RunResult r = RunCommandOk(
      {RequirePeer("ffmpeg").string(), "-hide_banner", "-nostats", "-debug", "mb_type", "-i", file.string(), "-f", "null", "-"});
  std::vector<std::string> pictures;
  bool inB = false;
  size_t at = 0;
  while (at < r.err.size()) {
    const size_t end = std::min(r.err.find('\n', at), r.err.size());
    const std::string line = r.err.substr(at, end - at);
    at = end + 1;
    const size_t frame = line.find("New frame, type: ");
    if (frame != std::string::npos) {
      inB = line[frame + 17] == 'B';
      if (inB) pictures.emplace_back();
      continue;
    }
    if (!inB || line.rfind("[mpeg2video @", 0) != 0) continue;
    const size_t body = line.find("] ");
    if (body == std::string::npos) continue;
    for (char c : line.substr(body + 2))
      if (c != ' ' && c != '=' && c != '|' && c != '-' && c != '+') pictures.back() += c;
  }
  return pictures;
}

// A still picture with detail at every scale, blurred as a camera would,
// panned by 3 samples right and 1 down per frame: every vector has an odd
// whole-sample component, so the chroma predictions need half samples.
void MakePan(const fs::path& dir, int width, int height, int frames, const fs::path& out) {
  Ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=1000x640:rate=1", "-frames:v", "1", (dir / "still.png").string()});
  Ffmpeg({"-framerate", "30000/1001", "-loop", "1", "-i", (dir / "still.png").string(), "-vf",
          "gblur=sigma=1.5,crop=" + std::to_string(width) + ":" + std::to_string(height) + ":x='3*n':y='n',format=yuv420p",
          "-frames:v", std::to_string(frames), out.string()});
}

struct OneWayCase {
  const char* name;
  int width, height, gop;  // gop - 1 B pictures
  bool pan;                // the panning source, else the built-in pattern
  int frames;
};

void PrintTo(const OneWayCase& c, std::ostream* os) { *os << c.name; }

class RtOneWayB : public ::testing::TestWithParam<OneWayCase> {};

// Every B picture is predicted from one side only, forward and backward in
// turn across the run, whatever the number of B pictures between anchors,
// and each is searched against its own anchor: on the pan most of its
// macroblocks find a vector even three and four pictures away (where the
// pan outruns the search pattern and only the vector above leads there);
// a picture left without a search would be intra nearly everywhere. The
// last macroblock of every slice is coded even where it could be skipped.
TEST_P(RtOneWayB, AlternateForwardOnlyAndBackwardOnly) {
  const OneWayCase& c = GetParam();
  TempDir dir;
  Args args{"-n", std::to_string(c.frames), "-g", std::to_string(c.gop), "--prefilter", "0"};
  if (c.pan) {
    MakePan(dir.path(), c.width, c.height, c.frames, dir / "pan.y4m");
    args.insert(args.end(), {"-i", dir / "pan.y4m"});
  } else {
    args.insert(args.end(), {"-s", std::to_string(c.width) + "x" + std::to_string(c.height)});
  }
  args.push_back(dir / "b.m2v");
  EncodeRt(args);
  ExpectStrictDecode(dir / "b.m2v");
  const std::vector<std::string> kinds = BMacroblockKinds(dir / "b.m2v");
  const int mbw = c.width / 16, mbs = mbw * c.height / 16;
  // Every frame but the anchors (one every gop frames, and the last).
  ASSERT_EQ(kinds.size(), size_t(c.frames - 1 - (c.frames - 1) / c.gop - ((c.frames - 1) % c.gop != 0)));
  for (size_t i = 0; i < kinds.size(); ++i) {
    const char own = i % 2 == 0 ? '>' : '<';
    const std::string& k = kinds[i];
    ASSERT_EQ(k.size(), size_t(mbs)) << i;
    EXPECT_NE(k.find(own), std::string::npos) << i << ": " << k;
    EXPECT_EQ(k.find_first_not_of(std::string(1, own) + "SiI"), std::string::npos) << i << ": " << k;
    if (c.pan) {
      const size_t intra = size_t(std::count(k.begin(), k.end(), 'i') + std::count(k.begin(), k.end(), 'I'));
      EXPECT_LE(intra * 3, k.size()) << i;
    }
    for (size_t row = 0; row < size_t(c.height / 16); ++row)
      EXPECT_NE(k[row * size_t(mbw) + size_t(mbw) - 1], 'S') << i << " row " << row;
  }
}

const OneWayCase kOneWay[] = {
    {"default_run_w640", 640, 480, 3, false, 13},
    {"one_b_pan", 720, 480, 2, true, 13},
    {"three_b_pan", 720, 480, 4, true, 13},
    {"four_b_pan", 720, 480, 5, true, 16},
};

INSTANTIATE_TEST_SUITE_P(Runs, RtOneWayB, ::testing::ValuesIn(kOneWay),
                         [](const auto& info) { return std::string(info.param.name); });

// --- quality on a panning source -----------------------------------------------------

struct TypeMeans {
  double iLuma = 0, bLuma = 0, iChroma = 0, bChroma = 0;
};

// Mean PSNR of the I and the B pictures (display order I B B I ...).
TypeMeans MeansByType(const YuvComparison& c) {
  TypeMeans m;
  int is = 0, bs = 0;
  for (size_t i = 0; i < c.perFrame.size(); ++i) {
    const FrameStats& f = c.perFrame[i];
    const double chroma = (f.u.psnr + f.v.psnr) / 2;
    if (i % 3 == 0) {
      m.iLuma += f.y.psnr, m.iChroma += chroma, ++is;
    } else {
      m.bLuma += f.y.psnr, m.bChroma += chroma, ++bs;
    }
  }
  m.iLuma /= is, m.iChroma /= is, m.bLuma /= bs, m.bChroma /= bs;
  return m;
}

// A coded picture size, for the suites that run one source at several.
struct PictureSize {
  const char* name;
  int width, height;
};

void PrintTo(const PictureSize& c, std::ostream* os) { *os << c.name; }

class RtPan : public ::testing::TestWithParam<PictureSize> {};

// The floor: ffmpeg's own MPEG-2 encoder at the same rate, GOP 3 with two
// B pictures, on the same source. The real-time coder keeps 48 of the 64
// coefficients, searches a few points around the vector above on one
// field, and spends little on its B pictures (most of their macroblocks
// are skipped on this pan): it may fall 4.5 dB below on average (4.25 dB
// here). Its B pictures' chroma may fall below its I pictures' by
// ffmpeg's own gap plus 1.85 dB: ffmpeg's B pictures are about 0.9 dB
// above its I pictures here and the real-time B pictures 0.83 dB below
// theirs; chroma vectors cut to whole samples put them 1.12 dB below.
TEST_P(RtPan, StaysNearFfmpegAndPredictsChromaInHalfSamples) {
  const PictureSize& c = GetParam();
  constexpr int kFrames = 30;
  TempDir dir;
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  MakePan(dir.path(), c.width, c.height, kFrames, dir / "pan.y4m");
  EncodeRt({"-i", dir / "pan.y4m", "--prefilter", "0", "-g", "3", "-b", "6800000", dir / "rt.m2v"});
  ExpectStrictDecode(dir / "rt.m2v");
  Ffmpeg({"-i", (dir / "pan.y4m").string(), "-c:v", "mpeg2video", "-b:v", "6800000", "-g", "3", "-bf", "2",
          (dir / "ff.m2v").string()});
  DecodeToYuv(dir / "rt.m2v", dir / "rt.yuv");
  DecodeToYuv(dir / "ff.m2v", dir / "ff.yuv");
  const Yuv420Video source = ReadY4m(dir / "pan.y4m");
  const YuvComparison rt = CompareYuv420(ReadFile(dir / "rt.yuv"), source.data, c.width, c.height);
  const YuvComparison ff = CompareYuv420(ReadFile(dir / "ff.yuv"), source.data, c.width, c.height);
  ASSERT_EQ(rt.frames, size_t(kFrames));
  ASSERT_EQ(ff.frames, size_t(kFrames));
  EXPECT_GT(rt.mean.y.psnr, ff.mean.y.psnr - 4.5) << c.name;
  const TypeMeans r = MeansByType(rt), f = MeansByType(ff);
  EXPECT_LT(r.iChroma - r.bChroma, f.iChroma - f.bChroma + 1.85)
      << c.name << ": I " << r.iChroma << " B " << r.bChroma << " (ffmpeg I " << f.iChroma << " B " << f.bChroma << ")";
  EXPECT_GT(rt.MinFramePsnr(), 38.0) << c.name;
}

// 704 lines of the 720 group's code: the B pictures reach the floor of the
// 720 case, so the reference they predict from lies where it should.
const PictureSize kPans[] = {{"w720x480", 720, 480}, {"w704x480", 704, 480}};

INSTANTIATE_TEST_SUITE_P(Widths, RtPan, ::testing::ValuesIn(kPans),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the encoder's reference pictures ------------------------------------------

class RtReconstruction : public ::testing::TestWithParam<PictureSize> {};

// The I pictures the encoder rebuilds for its B pictures to predict from
// (the luma planes it hands to its callback, which orvencode --recon
// writes) against ffmpeg's decode of the same stream: the same pictures up
// to the inverse transform's rounding.
TEST_P(RtReconstruction, ReferencePicturesMatchAnotherDecoder) {
  const PictureSize& c = GetParam();
  constexpr int kFrames = 13;
  TempDir dir;
  MakePan(dir.path(), c.width, c.height, kFrames, dir / "pan.y4m");
  EncodeRt({"-i", dir / "pan.y4m", "-g", "3", "--recon", dir / "recon.y", dir / "rt.m2v"});
  DecodeToYuv(dir / "rt.m2v", dir / "rt.yuv");
  const std::vector<uint8_t> recon = ReadFile(dir / "recon.y"), decoded = ReadFile(dir / "rt.yuv");
  const std::string types = PictureTypes(dir / "rt.m2v");
  const size_t luma = size_t(c.width) * size_t(c.height), frame = luma * 3 / 2;
  ASSERT_EQ(decoded.size(), frame * kFrames);
  ASSERT_EQ(types.size(), size_t(kFrames));
  // The references come in display order among themselves.
  size_t k = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] != 'I') continue;
    ASSERT_LE((k + 1) * luma, recon.size()) << "reference " << k;
    double squared = 0;
    for (size_t j = 0; j < luma; ++j) {
      const double d = double(recon[k * luma + j]) - double(decoded[i * frame + j]);
      squared += d * d;
    }
    EXPECT_GE(PsnrFromMse(squared / double(luma)), 45.0) << c.name << " frame " << i;
    ++k;
  }
  EXPECT_EQ(k * luma, recon.size());
  EXPECT_EQ(k, size_t(5));
}

const PictureSize kRecons[] = {{"w720x480", 720, 480}, {"w480x480", 480, 480}};

INSTANTIATE_TEST_SUITE_P(Widths, RtReconstruction, ::testing::ValuesIn(kRecons),
                         [](const auto& info) { return std::string(info.param.name); });

// --- runs ----------------------------------------------------------------------

TEST(RtRuns, TwoFreshProcessesWriteIdenticalFiles) {
  TempDir dir;
  for (const char* name : {"a.m2v", "b.m2v"}) EncodeRt({"-n", "12", "-g", "3", dir / name});
  EXPECT_EQ(ReadFile(dir / "a.m2v"), ReadFile(dir / "b.m2v"));
}

// An output buffer far too small: the pictures stop at whole slices inside
// it, nothing lands past it (the program's buffer is exactly that size,
// which the address sanitizer watches), the stream still ends with its end
// code and every picture in it decodes.
TEST(RtRuns, ATinyOutputBufferCutsPicturesAtWholeSlices) {
  TempDir dir;
  EncodeRt({"-n", "12", "-g", "3", "--capacity", "12000", dir / "tiny.m2v"});
  const std::vector<uint8_t> s = ReadFile(dir / "tiny.m2v");
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(s.end() - 4, s.end()), (std::vector<uint8_t>{0, 0, 1, 0xB7}));
  size_t pictures = 0;
  for (size_t i = 0; i + 3 < s.size(); ++i) pictures += s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0;
  const RunResult decode =
      RunCommand({RequirePeer("ffmpeg").string(), "-v", "quiet", "-i", (dir / "tiny.m2v").string(), "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0) << decode.Describe();
  EXPECT_GT(pictures, 0u);
  EXPECT_EQ(Probe(dir / "tiny.m2v").Video().frames, int64_t(pictures));
}

}  // namespace
}  // namespace orv::test
