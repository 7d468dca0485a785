// The encode command end to end: hoxhost, the plug-in and the real front
// end of build/bin write program streams that ffmpeg and ffprobe read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "peers.h"

namespace orv::test {
namespace {

constexpr std::chrono::milliseconds kJobTimeout{180000};

class HoxHostEncode : public ::testing::Test {
 protected:
  RunResult Encode(std::vector<std::string> args) {
    args.insert(args.begin(), {RequireBuiltProgram("hoxhost").string(), "encode"});
    RunOptions options;
    options.workDir = dir_.path();
    options.timeout = kJobTimeout;
    options.env = {{"ORV_REGISTRY", (dir_ / "registry").string()}};
    return RunCommand(args, options);
  }
  // The average luma PSNR of `coded` against `source`, as ffmpeg measures it.
  double Psnr(const fs::path& coded, const fs::path& source) {
    const RunResult r = RunCommandOk({RequirePeer("ffmpeg").string(), "-hide_banner", "-nostdin", "-i",
                                      coded.string(), "-i", source.string(), "-lavfi", "[0:v][1:v]psnr", "-f",
                                      "null", "-"});
    const size_t at = r.err.find("PSNR y:");
    if (at == std::string::npos) throw PeerError("no PSNR in: " + r.err);
    return std::strtod(r.err.c_str() + at + 7, nullptr);
  }
  void ExpectSilentDecode(const fs::path& file) {
    const RunResult r =
        RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(r.err, "");
  }
  TempDir dir_{"hoxencode"};
};

TEST_F(HoxHostEncode, WithoutArgumentsTenSecondsOfPatternAndToneBecomeOutM2p) {
  const RunResult run = Encode({"--quiet"});
  ASSERT_TRUE(run.ok()) << run.Describe();
  EXPECT_NE(run.out.find("out.m2p: 300 frames"), std::string::npos) << run.out;
  const ProbeInfo info = Probe(dir_ / "out.m2p");
  EXPECT_EQ(info.formatName, "mpeg");
  const StreamInfo& v = info.Video();
  EXPECT_EQ(v.codecName, "mpeg2video");
  EXPECT_EQ(v.width, 720);
  EXPECT_EQ(v.height, 480);
  EXPECT_EQ(v.frameRate, "30000/1001");
  EXPECT_EQ(v.bitRate, 4000000);
  EXPECT_EQ(v.frames, 300);
  const StreamInfo& a = info.Audio();
  EXPECT_EQ(a.codecName, "mp2");
  EXPECT_EQ(a.sampleRate, 44100);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.bitRate, 224000);
  // The audio, raised to the video's length, covers it.
  EXPECT_GE(a.duration, 300 * 1001 / 30000.0 - 0.03);
  ExpectSilentDecode(dir_ / "out.m2p");
}

TEST_F(HoxHostEncode, AY4mAndAWavKeepTheirSizeRateAndLength) {
  const fs::path y4m = dir_ / "clip.y4m", wav = dir_ / "clip.wav";
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001", "-frames:v", "30", "-pix_fmt", "yuv420p",
          y4m.string()});
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1", "-ac", "2", "-c:a", "pcm_s16le",
          wav.string()});
  const RunResult run = Encode({"-i", "clip.y4m", "-a", "clip.wav", "clip.m2p"});
  ASSERT_TRUE(run.ok()) << run.Describe();
  const ProbeInfo info = Probe(dir_ / "clip.m2p");
  EXPECT_EQ(info.Video().width, 720);
  EXPECT_EQ(info.Video().height, 480);
  EXPECT_EQ(info.Video().frameRate, "30000/1001");
  EXPECT_EQ(info.Video().frames, 30);
  EXPECT_EQ(info.Audio().sampleRate, 48000);
  EXPECT_EQ(info.Audio().channels, 2);
  ExpectSilentDecode(dir_ / "clip.m2p");
  EXPECT_GT(Psnr(dir_ / "clip.m2p", y4m), 30.0);
  // Not a terminal: the progress comes as plain lines.
  EXPECT_NE(run.err.find("frames 30/30 100.0%"), std::string::npos) << run.err;
}

TEST_F(HoxHostEncode, AnInputItCannotTakeEndsWithAMessageAndNoFile) {
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v", "2", "-pix_fmt", "yuv422p",
          (dir_ / "wide.y4m").string()});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-i", "wide.y4m", "a.m2p"}, std::vector<std::string>{"-i", "missing.y4m", "a.m2p"},
        std::vector<std::string>{"-a", "missing.wav", "a.m2p"}}) {
    const RunResult run = Encode(args);
    EXPECT_EQ(run.exitCode, 1) << args[1];
    EXPECT_NE(run.err.find("hoxhost: "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "a.m2p")) << args[1];
  }
}

}  // namespace
}  // namespace orv::test
