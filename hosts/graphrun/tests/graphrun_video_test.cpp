// graphrun video end to end, as a child process run from a folder of its
// own (the program, OrvKxVideo.ax, OrvSplitter.ax, the decoder and display
// libraries and the platform libraries, so that its library copies are its
// own), with a registry of the test's own that turns the de-interlacing
// filter off: ffmpeg-made MPEG-2 and MPEG-1 elementary streams and an
// MPEG-2 program stream in 2048-byte pack samples, and program and system
// streams through the splitter, decode into every picture once, a frame
// period apart, matching ffmpeg's decode converted to YUY2 by
// ffmpeg; usage it cannot take fails with no output left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "filters/decoder/decfilters.h"
#include "peers.h"
#include "scoped_env.h"

namespace {

namespace test = orv::test;

struct Picture {
  size_t bytes = 0;
  long long start = -1, stop = -1;
};

// The "picture N: B bytes start S stop E ..." lines of the output.
std::vector<Picture> PicturesOf(const std::string& out) {
  std::vector<Picture> pictures;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    Picture p;
    unsigned long index = 0;
    if (std::sscanf(line.c_str(), "picture %lu: %zu bytes start %lld stop %lld", &index, &p.bytes, &p.start,
                    &p.stop) >= 2)
      pictures.push_back(p);
  }
  return pictures;
}

// The PSNR of every `step`-th byte from `from` on.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from, size_t step) {
  double sumSq = 0;
  size_t n = 0;
  for (size_t i = from; i < a.size() && i < b.size(); i += step, ++n) {
    const double d = double(a[i]) - double(b[i]);
    sumSq += d * d;
  }
  const double mse = n ? sumSq / double(n) : 0;
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class GraphrunVideo : public ::testing::Test {
 protected:
  GraphrunVideo() {
    const test::fs::path bin = test::RequireBuiltProgram("graphrun").parent_path();
    test::CopyPlatformLibraries(bin, dir_.path());
    for (const char* file : {"graphrun", "OrvKxVideo.ax", "OrvSplitter.ax", "OrvKxVideo.dll", "OrvKxDisp.dll"})
      test::fs::copy_file(bin / file, dir_ / file);
    // Pictures as the decoder makes them.
    RegWriteDword("VFilter", 0);
  }

  test::RunResult Run(const std::vector<std::string>& args) {
    test::RunOptions options;
    options.workDir = dir_.path();
    options.env = {{"ORV_REGISTRY", registry_.string()}};
    std::vector<std::string> argv{(dir_ / "graphrun").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunCommand(argv, options);
  }

  // ffmpeg's test pattern encoded with B-pictures.
  std::string Make(const char* name, const char* size, const char* rate, int frames, const char* codec,
                   const char* format) {
    const test::fs::path out = dir_ / name;
    test::Ffmpeg({"-f", "lavfi", "-i", std::string("testsrc=size=") + size + ":rate=" + rate, "-frames:v",
                  std::to_string(frames), "-c:v", codec, "-g", "12", "-bf", "2", "-b:v", "4M", "-f", format,
                  out.string()});
    return out.string();
  }

  // ffmpeg's decode of a stream converted by ffmpeg to YUY2.
  std::vector<uint8_t> Reference(const std::string& in) {
    const test::fs::path raw = dir_ / "reference.yuyv";
    // One filter thread: ffmpeg's threaded scaling cuts the picture into
    // slices, and a slice that starts on an odd chroma row (240 lines in 8
    // slices) takes its chroma from the row above.
    test::Ffmpeg({"-filter_threads", "1", "-flags", "+bitexact", "-idct", "simple", "-i", in, "-fps_mode",
                  "passthrough", "-sws_flags", "neighbor", "-pix_fmt", "yuyv422", "-f", "rawvideo", raw.string()});
    return test::ReadFile(raw);
  }

  test::TempDir dir_{"graphrunvideo"};
  test::fs::path registry_ = dir_ / "registry";
  test::ScopedEnv env_{"ORV_REGISTRY", registry_.c_str()};
};

TEST_F(GraphrunVideo, DecodesEveryPictureOnceAFramePeriodApartAsFfmpegDoes) {
  struct Case {
    const char* name;
    const char* size;
    const char* rate;
    const char* codec;
    const char* format;
    std::vector<std::string> options;
    int width, height, frames;
    long long period;
  } cases[] = {
      {"mpeg2.m2v", "720x480", "30000/1001", "mpeg2video", "mpeg2video", {}, 720, 480, 36, 333667},
      {"mpeg1.m1v", "352x240", "30000/1001", "mpeg1video", "mpeg1video", {}, 352, 240, 36, 333667},
      {"program.vob", "720x576", "25", "mpeg2video", "vob", {}, 720, 576, 30, 400000},
      {"split.vob", "720x576", "25", "mpeg2video", "vob", {"--splitter"}, 720, 576, 30, 400000},
      {"split.mpg", "352x240", "30000/1001", "mpeg1video", "mpeg", {"--splitter"}, 352, 240, 36, 333667},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Make(c.name, c.size, c.rate, c.frames, c.codec, c.format);
    const std::vector<uint8_t> reference = Reference(in);
    const size_t frameBytes = size_t(c.width) * size_t(c.height) * 2;
    ASSERT_EQ(reference.size(), frameBytes * size_t(c.frames));
    const std::string out = (dir_ / (std::string(c.name) + ".yuy2")).string();
    std::vector<std::string> args{"video", in, out, "--format", "yuy2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::RunResult r = Run(args);
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.err, "");
    const std::vector<Picture> pictures = PicturesOf(r.out);
    ASSERT_EQ(pictures.size(), size_t(c.frames)) << r.out;
    for (size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pictures[i].bytes, frameBytes);
      // The source stamps the first sample at 0: the first picture shown
      // is presented then.
      if (i == 0) EXPECT_EQ(pictures[i].start, 0);
      if (i > 0) EXPECT_EQ(pictures[i].start - pictures[i - 1].start, c.period);
      EXPECT_EQ(pictures[i].stop - pictures[i].start, c.period);
    }
    const std::vector<uint8_t> ours = test::ReadFile(out);
    ASSERT_EQ(ours.size(), frameBytes * pictures.size());
    double sumAbs = 0;
    for (size_t i = 0; i < ours.size(); ++i) sumAbs += std::fabs(double(ours[i]) - double(reference[i]));
    EXPECT_LT(sumAbs / double(ours.size()), 1.0);
    // Luma and chroma alike, MPEG-1 as MPEG-2: each chroma row serves the
    // two lines it belongs to.
    EXPECT_GT(Psnr(ours, reference, 0, 2), 45.0);
    EXPECT_GT(Psnr(ours, reference, 1, 2), 45.0);
  }
}

TEST_F(GraphrunVideo, EachFormatGivesPicturesOfItsSize) {
  const std::string in = Make("small.m2v", "352x240", "30000/1001", 24, "mpeg2video", "mpeg2video");
  const struct {
    const char* format;
    size_t bytes;
  } cases[] = {{"yuy2", 352 * 240 * 2}, {"uyvy", 352 * 240 * 2}, {"rgb32", 352 * 240 * 4}, {"rgb24", 352 * 240 * 3},
               {"rgb565", 352 * 240 * 2}, {"rgb555", 352 * 240 * 2}, {"rgb8", 352 * 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string out = (dir_ / (std::string(c.format) + ".raw")).string();
    const test::RunResult r = Run({"video", in, out, "--format", c.format});
    ASSERT_TRUE(r.ok()) << r.Describe();
    const std::vector<Picture> pictures = PicturesOf(r.out);
    ASSERT_EQ(pictures.size(), 24u);
    for (const Picture& p : pictures) EXPECT_EQ(p.bytes, c.bytes);
    EXPECT_EQ(test::ReadFile(out).size(), c.bytes * pictures.size());
  }
}

TEST_F(GraphrunVideo, UsageItCannotTakeFailsWithNothingWritten) {
  const std::string in = Make("usage.m2v", "352x240", "30000/1001", 6, "mpeg2video", "mpeg2video");
  const std::string out = (dir_ / "never.raw").string();
  const std::vector<std::vector<std::string>> cases = {
      {"video", in, out},
      {"video", in, out, "--format", "yv12"},
      {"video", in, out, "--format", "yuy2", "--rate", "0"},
      {"video", in, out, "--format", "yuy2", "--late", "soon"},
      {"video", in, out, "--format", "yuy2", "--splitter"},
      {"video", (dir_ / "missing.m2v").string(), out, "--format", "yuy2"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const test::RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("graphrun: "), std::string::npos);
    EXPECT_FALSE(test::fs::exists(out));
  }
}

}  // namespace
