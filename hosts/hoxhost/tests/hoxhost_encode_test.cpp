// The encode command end to end: hoxhost, the plug-in and the real front
// end of build/bin write program streams that ffmpeg and ffprobe read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/pattern/media.h"
#include "hosts/pattern/pattern.h"
#include "common/registry_dword.h"
#include "peers.h"
#include "scoped_env.h"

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

// A Y4M's levels reach the encoder as they are: through the plug-in the
// pictures come out as close to the source as the encoder's own road
// without a host gives them, in either of the encoder's YUV modes (on
// samples of the studio range, which both modes carry).
TEST_F(HoxHostEncode, TheSourcesLevelsSurviveAsWellAsOnTheEncodersDirectRoad) {
  constexpr int kWidth = 720, kHeight = 480;
  const fs::path y4m = dir_ / "src.y4m", wav = dir_ / "src.wav";
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001,noise=alls=6:allf=t,"
          "lutyuv=y='clip(val,16,235)':u='clip(val,16,240)':v='clip(val,16,240)'",
          "-frames:v", "30",
          "-pix_fmt", "yuv420p", y4m.string()});
  MakeSineWav({.sampleRate = 48000, .seconds = 1.1}, wav);
  RunOptions direct;
  direct.workDir = dir_.path();
  direct.timeout = kJobTimeout;
  RunCommandOk({RequireBuiltProgram("orvencode").string(), "--direct", "-i", y4m.string(), "-b", "5994000",
                (dir_ / "direct.m2v").string()},
               direct);
  DecodeToYuv(dir_ / "direct.m2v", dir_ / "direct.yuv");
  DecodeToYuv(y4m, dir_ / "src.yuv");
  const double directPsnr = CompareYuv420Files(dir_ / "direct.yuv", dir_ / "src.yuv", kWidth, kHeight).mean.y.psnr;
  for (const DWORD yuvMode : {0u, 1u}) {
    SCOPED_TRACE("dwYuvMode " + std::to_string(yuvMode));
    {
      // The plug-in's option key, where its write jobs find the mode.
      ScopedEnv registry("ORV_REGISTRY", (dir_ / "registry").c_str());
      ASSERT_TRUE(WriteRegistryDword("Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Option", "dwYuvMode", yuvMode));
    }
    const RunResult run = Encode({"--quiet", "-i", "src.y4m", "-a", "src.wav", "--standard", "dvd", "dvd.mpg"});
    ASSERT_TRUE(run.ok()) << run.Describe();
    DecodeToYuv(dir_ / "dvd.mpg", dir_ / "dvd.yuv");
    const YuvComparison host = CompareYuv420Files(dir_ / "dvd.yuv", dir_ / "src.yuv", kWidth, kHeight);
    ASSERT_EQ(host.frames, 30u);
    EXPECT_GT(host.mean.y.psnr, directPsnr - 0.2) << "direct " << directPsnr;
    EXPECT_GT(host.mean.u.psnr, 35.0);
    EXPECT_GT(host.mean.v.psnr, 35.0);
  }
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

// Each standard by name, in both television systems, on a short input.
TEST_F(HoxHostEncode, EachStandardByNameGivesItsCodecSizeRateAndBitRates) {
  struct Case {
    const char* name;
    const char* tv;
    const char* picture;
    const char* codec;
    int width, height;
    const char* frameRate;
    int64_t videoBitRate;
  };
  const Case cases[] = {
      {"mpeg1", "ntsc", "352x240", "mpeg1video", 352, 240, "30000/1001", 1100000},
      {"vcd", "ntsc", "352x240", "mpeg1video", 352, 240, "30000/1001", 1120000},
      {"mpeg2", "ntsc", "720x480", "mpeg2video", 720, 480, "30000/1001", 4000000},
      {"svcd", "ntsc", "480x480", "mpeg2video", 480, 480, "30000/1001", 2500000},
      {"dvd", "ntsc", "720x480", "mpeg2video", 720, 480, "30000/1001", 5994000},
      {"mpeg1", "pal", "352x288", "mpeg1video", 352, 288, "25/1", 1100000},
      {"vcd", "pal", "352x288", "mpeg1video", 352, 288, "25/1", 1120000},
      {"mpeg2", "pal", "720x576", "mpeg2video", 720, 576, "25/1", 4000000},
      {"svcd", "pal", "480x576", "mpeg2video", 480, 576, "25/1", 2500000},
      {"dvd", "pal", "720x576", "mpeg2video", 720, 576, "25/1", 5994000},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + " " + c.tv;
    const std::string out = std::string(c.name) + "-" + c.tv + ".mpg";
    const RunResult run = Encode({"--quiet", "--standard", c.name, "--tv", c.tv, "--pattern", c.picture, "--frames",
                                  "12", out});
    ASSERT_TRUE(run.ok()) << what << ": " << run.Describe();
    const ProbeInfo info = Probe(dir_ / out, {.countFrames = false});
    EXPECT_EQ(info.formatName, "mpeg") << what;
    EXPECT_EQ(info.Video().codecName, c.codec) << what;
    EXPECT_EQ(info.Video().width, c.width) << what;
    EXPECT_EQ(info.Video().height, c.height) << what;
    EXPECT_EQ(info.Video().frameRate, c.frameRate) << what;
    EXPECT_EQ(info.Video().bitRate, c.videoBitRate) << what;
    EXPECT_EQ(info.Audio().codecName, "mp2") << what;
    EXPECT_EQ(info.Audio().bitRate, 224000) << what;
  }
}

TEST_F(HoxHostEncode, OneStreamGivesAnElementaryStream) {
  ASSERT_TRUE(Encode({"--quiet", "--no-audio", "--pattern", "352x240", "--frames", "10", "v.m2v"}).ok());
  const ProbeInfo video = Probe(dir_ / "v.m2v");
  EXPECT_EQ(video.formatName, "mpegvideo");
  EXPECT_EQ(video.Video().frames, 10);
  ASSERT_TRUE(Encode({"--quiet", "--no-video", "--frames", "10", "a.mp2"}).ok());
  const ProbeInfo audio = Probe(dir_ / "a.mp2");
  EXPECT_EQ(audio.streams.size(), 1u);
  EXPECT_EQ(audio.Audio().codecName, "mp2");
  EXPECT_EQ(audio.Audio().sampleRate, 44100);
}

// The pattern's pictures decode to their own frame numbers close to the
// source, and the tone comes back through libmpg123.
TEST_F(HoxHostEncode, DecodedPicturesShowTheirFrameNumbersAndTheToneSurvives) {
  constexpr int kWidth = 720, kHeight = 480, kFrames = 45;
  ASSERT_TRUE(Encode({"--quiet", "--frames", std::to_string(kFrames), "p.m2p"}).ok());
  DecodeToYuv(dir_ / "p.m2p", dir_ / "p.yuv", {.bitexact = true});
  const std::vector<uint8_t> yuv = ReadFile(dir_ / "p.yuv");
  const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
  ASSERT_EQ(yuv.size(), frameBytes * kFrames);
  for (int f = 0; f < kFrames; ++f) {
    const uint8_t* luma = yuv.data() + frameBytes * size_t(f);
    int number = 0;
    const int row = kHeight - pattern::kNumberBlockSize / 2;
    for (int bit = 0; bit < pattern::kNumberBits; ++bit) {
      const int x = bit * pattern::kNumberBlockSize + pattern::kNumberBlockSize / 2;
      if (luma[size_t(row) * kWidth + x] > (pattern::kNumberOn + pattern::kNumberOff) / 2) number |= 1 << bit;
    }
    EXPECT_EQ(number, f);
    const std::vector<uint8_t> source = pattern::Yuv420Frame(f, kWidth, kHeight);
    double squares = 0;
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
      const double d = double(luma[i]) - double(source[i]);
      squares += d * d;
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squares / (kWidth * kHeight), 1e-9));
    EXPECT_GT(psnr, 28.0) << "frame " << f;
  }

  Ffmpeg({"-i", (dir_ / "p.m2p").string(), "-c:a", "copy", "-vn", "-f", "mp2", (dir_ / "p.mp2").string()});
  RunCommandOk({RequirePeer("mpg123").string(), "-q", "-s", "-w", (dir_ / "p.wav").string(), (dir_ / "p.mp2").string()});
  const std::vector<uint8_t> wav = ReadFile(dir_ / "p.wav");
  ASSERT_GT(wav.size(), 44u);
  const size_t samples = (wav.size() - 44) / 4;
  std::vector<int16_t> left(samples);
  for (size_t i = 0; i < samples; ++i) std::memcpy(&left[i], wav.data() + 44 + 4 * i, 2);
  // The best alignment of the decoded tone with the source (the coding
  // delay), then its signal-to-noise ratio over the middle of the job.
  double best = -1e9;
  for (size_t lag = 0; lag < 2000; ++lag) {
    double signal = 0, noise = 0;
    for (size_t i = 4000; i < 30000 && i + lag < samples; ++i) {
      const double s = media::ToneSample(i, media::kToneRate);
      const double d = left[i + lag] - s;
      signal += s * s;
      noise += d * d;
    }
    best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
  }
  EXPECT_GT(best, 25.0);
}

}  // namespace
}  // namespace orv::test
