// The encode command end to end: hoxhost, the plug-in and the real front
// end of build/bin write program streams that ffmpeg and ffprobe read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/registry_dword.h"
#include "hosts/pattern/media.h"
#include "hosts/pattern/pattern.h"
#include "peers.h"
#include "scoped_env.h"

namespace orv::test {
namespace {

// Runs the built hoxhost as a separate program and judges it by its exit code, its printed text
// and the files it leaves. The fixture's Encode starts it in a temporary folder with a registry of
// its own; the results are then probed, decoded and compared with their source by outside tools.
// The tests go from default jobs over each standard and input size to refused input, interrupts
// and pictures from a pipe. Refused and interrupted jobs must leave no output behind. One job may
// take up to three minutes.
constexpr std::chrono::milliseconds kJobTimeout{180000};

// Each test has its own temporary folder for inputs, outputs and the registry, so option values
// written by one test do not reach another.
class HoxHostEncode : public ::testing::Test {
 protected:
  // Puts the program and "encode" in front of `args` and runs them in the test's folder, so
  // relative names resolve there. The exit code is left to the caller, since many tests expect a
  // failure.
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
    // ffmpeg prints the filter's summary on its error stream; the number starts right after the 7
    // characters of the label. Identical pictures give "inf", which strtod reads as infinity.
    const size_t at = r.err.find("PSNR y:");
    if (at == std::string::npos) throw PeerError("no PSNR in: " + r.err);
    return std::strtod(r.err.c_str() + at + 7, nullptr);
  }
  void ExpectSilentDecode(const fs::path& file) {
    const RunResult r =
        RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-i", file.string(), "-f", "null", "-"});
    // Both checks are needed: ffmpeg can report damaged data, conceal it and still exit with 0,
    // but at this log level a clean decode prints nothing.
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

// The sound is at 48000 Hz, unlike the default tone's 44100, so a pass shows that the input's own
// rate was kept.
TEST_F(HoxHostEncode, AY4mAndAWavKeepTheirSizeRateAndLength) {
  const fs::path y4m = dir_ / "clip.y4m", wav = dir_ / "clip.wav";
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001", "-frames:v", "30", "-pix_fmt", "yuv420p",
          y4m.string()});
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1", "-ac", "2", "-c:a", "pcm_s16le",
          wav.string()});
  // Without --quiet here, because the progress lines are checked at the end.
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
  // The noise makes the pictures harder to code, and the clipping comes after it, so that no
  // sample leaves 16 to 235 in luma or 16 to 240 in chroma.
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001,noise=alls=6:allf=t,"
          "lutyuv=y='clip(val,16,235)':u='clip(val,16,240)':v='clip(val,16,240)'",
          "-frames:v", "30",
          "-pix_fmt", "yuv420p", y4m.string()});
  // 1.1 seconds of sound outlast the 30 pictures, which take 1.001 seconds.
  MakeSineWav({.sampleRate = 48000, .seconds = 1.1}, wav);
  RunOptions direct;
  direct.workDir = dir_.path();
  direct.timeout = kJobTimeout;
  // The reference is coded at 5994000 bit/s, the video rate that the dvd standard below gives, so
  // both roads have the same bits to spend.
  RunCommandOk({RequireBuiltProgram("orvencode").string(), "--direct", "-i", y4m.string(), "-b", "5994000",
                (dir_ / "direct.m2v").string()},
               direct);
  DecodeToYuv(dir_ / "direct.m2v", dir_ / "direct.yuv");
  DecodeToYuv(y4m, dir_ / "src.yuv");
  // Measured once and used as the mark for both modes.
  const double directPsnr = CompareYuv420Files(dir_ / "direct.yuv", dir_ / "src.yuv", kWidth, kHeight).mean.y.psnr;
  for (const DWORD yuvMode : {0u, 1u}) {
    SCOPED_TRACE("dwYuvMode " + std::to_string(yuvMode));
    {
      // The plug-in's option key, where its write jobs find the mode.
      ScopedEnv registry("ORV_REGISTRY", (dir_ / "registry").c_str());
      // Written under the same registry path that Encode hands to the program, so the job started
      // next reads this mode.
      ASSERT_TRUE(WriteRegistryDword("Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Option", "dwYuvMode", yuvMode));
    }
    const RunResult run = Encode({"--quiet", "-i", "src.y4m", "-a", "src.wav", "--standard", "dvd", "dvd.mpg"});
    ASSERT_TRUE(run.ok()) << run.Describe();
    DecodeToYuv(dir_ / "dvd.mpg", dir_ / "dvd.yuv");
    const YuvComparison host = CompareYuv420Files(dir_ / "dvd.yuv", dir_ / "src.yuv", kWidth, kHeight);
    ASSERT_EQ(host.frames, 30u);
    // Luma may fall at most 0.2 dB behind the direct road: if that reaches 40.0, the host's must
    // be above 39.8. Chroma is held to a fixed floor instead.
    EXPECT_GT(host.mean.y.psnr, directPsnr - 0.2) << "direct " << directPsnr;
    EXPECT_GT(host.mean.u.psnr, 35.0);
    EXPECT_GT(host.mean.v.psnr, 35.0);
  }
}

// Three ways to fail: pictures in 4:2:2, a missing picture file and a missing sound file. All use
// the same output name, so a file left by one would also show in the next.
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
  // One standard in one television system, with the pattern size to feed it and the values ffprobe
  // must report.
  struct Case {
    const char* name;
    const char* tv;
    const char* picture;
    const char* codec;
    int width, height;
    const char* frameRate;
    int64_t videoBitRate;
  };
  // The pattern already has the size the standard writes, so no row depends on scaling. Each
  // standard has the same video rate in both systems; only height and frame rate change.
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
    // Twelve frames are enough for the stream's properties, and the frames are not counted, as no
    // check here uses their number.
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

// With a single stream there is nothing to multiplex: the file is bare MPEG video or bare MP2,
// which the probed format and the stream count show.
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
  // One 4:2:0 frame is 720 * 480 * 3 / 2 = 518400 bytes. The size check below proves that exactly
  // 45 frames were decoded, so the loop stays inside the buffer.
  const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
  ASSERT_EQ(yuv.size(), frameBytes * kFrames);
  for (int f = 0; f < kFrames; ++f) {
    const uint8_t* luma = yuv.data() + frameBytes * size_t(f);
    int number = 0;
    // Samples are taken at the centre of each block, where coding errors along the block's edges
    // matter least; the blocks lie along the bottom of the picture.
    const int row = kHeight - pattern::kNumberBlockSize / 2;
    for (int bit = 0; bit < pattern::kNumberBits; ++bit) {
      const int x = bit * pattern::kNumberBlockSize + pattern::kNumberBlockSize / 2;
      // The threshold is halfway between the two luma levels, and bit 0 is the leftmost block:
      // frame 5 lights blocks 0 and 2. A dropped, repeated or reordered frame gives the wrong
      // number.
      if (luma[size_t(row) * kWidth + x] > (pattern::kNumberOn + pattern::kNumberOff) / 2) number |= 1 << bit;
    }
    EXPECT_EQ(number, f);
    // The source picture is generated again from its number, so no copy of the input has to be
    // kept.
    const std::vector<uint8_t> source = pattern::Yuv420Frame(f, kWidth, kHeight);
    double squares = 0;
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
      const double d = double(luma[i]) - double(source[i]);
      squares += d * d;
    }
    // The lower bound of 1e-9 avoids a division by zero for identical pictures. The limit of 28 dB
    // corresponds to a mean squared error of about 103.
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squares / (kWidth * kHeight), 1e-9));
    EXPECT_GT(psnr, 28.0) << "frame " << f;
  }

  // Copies the MP2 frames out without coding them again, so what mpg123 decodes is the host's own
  // audio.
  Ffmpeg({"-i", (dir_ / "p.m2p").string(), "-c:a", "copy", "-vn", "-f", "mp2", (dir_ / "p.mp2").string()});
  RunCommandOk({RequirePeer("mpg123").string(), "-q", "-s", "-w", (dir_ / "p.wav").string(), (dir_ / "p.mp2").string()});
  const std::vector<uint8_t> wav = ReadFile(dir_ / "p.wav");
  ASSERT_GT(wav.size(), 44u);
  // After the 44-byte header each sample frame takes 4 bytes, two channels of 16 bits.
  const size_t samples = (wav.size() - 44) / 4;
  std::vector<int16_t> left(samples);
  // Takes the first two bytes of each frame, the left channel.
  for (size_t i = 0; i < samples; ++i) std::memcpy(&left[i], wav.data() + 44 + 4 * i, 2);
  // The best alignment of the decoded tone with the source (the coding
  // delay), then its signal-to-noise ratio over the middle of the job.
  double best = -1e9;
  for (size_t lag = 0; lag < 2000; ++lag) {
    double signal = 0, noise = 0;
    // Skips the first 4000 samples and compares up to 26000, about 0.6 seconds. The job holds
    // about 66200 samples, so even the largest lag stays inside it.
    for (size_t i = 4000; i < 30000 && i + lag < samples; ++i) {
      const double s = media::ToneSample(i, media::kToneRate);
      const double d = left[i + lag] - s;
      signal += s * s;
      noise += d * d;
    }
    // A noise sum below 1 counts as 1, which keeps the division defined if the tone were to match
    // exactly.
    best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
  }
  EXPECT_GT(best, 25.0);
}

// Every standard on the inputs users have: 352, 480 and 720 wide, NTSC and
// PAL, audio at 44.1 and 48 kHz. Each job writes what ffprobe shows to be
// that standard, or is refused with exit 1 and no file.
TEST_F(HoxHostEncode, EachStandardIsWrittenAsAskedOrRefused) {
  // One source clip; its television system and width also make up its file name, such as
  // ntsc352.y4m.
  struct Input {
    const char* tv;
    int width, height;
    const char* rate;
  };
  const Input inputs[] = {{"ntsc", 352, 240, "30000/1001"}, {"ntsc", 480, 480, "30000/1001"},
                          {"ntsc", 720, 480, "30000/1001"}, {"pal", 352, 288, "25/1"},
                          {"pal", 480, 576, "25/1"},        {"pal", 720, 576, "25/1"}};
  // What a standard writes from an input: codec, size (0: the input's) and
  // audio rate (0: the input's); an empty codec is a refusal.
  struct Expect {
    const char* codec;
    int width, height, sampleRate;
  };
  // `expect` is a plain function pointer, so the lambdas in the table must not capture anything.
  struct Standard {
    const char* name;
    Expect (*expect)(const Input&);
  };
  // The height tells the systems apart: 288 and 576 divide by 288, while 240 and 480 do not. A
  // 480x480 input thus becomes 352x240 as vcd and 720x480 as dvd, and mpeg1 refuses it for being
  // wider than 352.
  const Standard standards[] = {
      {"mpeg1", [](const Input& i) { return i.width > 352 ? Expect{"", 0, 0, 0} : Expect{"mpeg1video", 0, 0, 0}; }},
      {"mpeg2", [](const Input&) { return Expect{"mpeg2video", 0, 0, 0}; }},
      {"vcd", [](const Input& i) { return Expect{"mpeg1video", 352, i.height % 288 ? 240 : 288, 44100}; }},
      {"svcd", [](const Input& i) { return Expect{"mpeg2video", 480, i.height % 288 ? 480 : 576, 44100}; }},
      {"dvd",
       [](const Input& i) { return Expect{"mpeg2video", i.width > 352 ? 720 : 352, i.height % 288 ? 480 : 576, 48000}; }},
  };
  // 0.3 seconds of sound outlast the 4 pictures, which take at most 0.16 seconds.
  for (const int sampleRate : {44100, 48000})
    MakeSineWav({.sampleRate = sampleRate, .seconds = 0.3}, dir_ / ("a" + std::to_string(sampleRate) + ".wav"));
  for (const Input& in : inputs)
    Ffmpeg({"-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(in.width) + "x" + std::to_string(in.height) + ":rate=" + in.rate,
            "-frames:v", "4", "-pix_fmt", "yuv420p",
            (dir_ / (std::string(in.tv) + std::to_string(in.width) + ".y4m")).string()});
  // Five standards, six inputs and two sample rates make 60 jobs, 8 of which are mpeg1 refusals.
  for (const Standard& st : standards)
    for (const Input& in : inputs)
      for (const int sampleRate : {44100, 48000}) {
        const std::string what = std::string(st.name) + " from " + std::to_string(in.width) + "x" +
                                 std::to_string(in.height) + " " + in.tv + " at " + std::to_string(sampleRate) + " Hz";
        SCOPED_TRACE(what);
        const Expect e = st.expect(in);
        const RunResult run =
            Encode({"--quiet", "--standard", st.name, "-i", std::string(in.tv) + std::to_string(in.width) + ".y4m", "-a",
                    "a" + std::to_string(sampleRate) + ".wav", "out.mpg"});
        // An empty codec marks a refusal; there is no file to probe then, so the rest of the loop
        // body is skipped.
        if (!*e.codec) {
          EXPECT_EQ(run.exitCode, 1) << run.Describe();
          EXPECT_NE(run.err.find("takes pictures up to 352x288"), std::string::npos) << run.err;
          EXPECT_FALSE(fs::exists(dir_ / "out.mpg"));
          continue;
        }
        ASSERT_TRUE(run.ok()) << run.Describe();
        // Nothing else on the terminal (the MPEG-1 stand-in's libavcodec
        // warnings included).
        EXPECT_EQ(run.err, "");
        const ProbeInfo info = Probe(dir_ / "out.mpg", {.countFrames = false});
        EXPECT_EQ(info.Video().codecName, e.codec);
        // A zero in the table means that the input's own value must come through unchanged.
        EXPECT_EQ(info.Video().width, e.width ? e.width : in.width);
        EXPECT_EQ(info.Video().height, e.height ? e.height : in.height);
        EXPECT_EQ(info.Video().frameRate, in.rate);
        EXPECT_EQ(info.Audio().sampleRate, e.sampleRate ? e.sampleRate : sampleRate);
        EXPECT_EQ(info.Audio().channels, 2);
        // The summary says when the audio was converted.
        EXPECT_EQ(run.out.find("audio converted from") != std::string::npos,
                  e.sampleRate != 0 && e.sampleRate != sampleRate)
            << run.out;
        // Removed so that a later refusal, which checks that out.mpg does not exist, is not misled
        // by this job's file.
        fs::remove(dir_ / "out.mpg");
      }
}

// What a user gets wrong, each refused in one line with what to act on,
// exit 1 and nothing left in the output folder.
TEST_F(HoxHostEncode, EachMistakeIsRefusedInOneLineAndLeavesNothing) {
  // Writes the header as given and then frames of 384 bytes, the size of a 16x16 picture, whatever
  // the header says. For the larger sizes the frames are therefore short, and the expected message
  // is about the header.
  auto y4m = [&](const char* name, const std::string& header, int frames) {
    std::ofstream out(dir_ / "in" / name, std::ios::binary);
    out << header << "\n";
    for (int i = 0; i < frames; ++i) out << "FRAME\n" << std::string(16 * 16 * 3 / 2, '\x80');
  };
  fs::create_directories(dir_ / "in");
  fs::create_directories(dir_ / "out");
  y4m("p10.y4m", "YUV4MPEG2 W16 H16 F25:1 C420p10", 1);
  y4m("none.y4m", "YUV4MPEG2 W176 H144 F25:1 C420", 0);
  // The width is the largest 32-bit signed integer and the file has no frame, so the size must be
  // refused from the header alone.
  y4m("wide.y4m", "YUV4MPEG2 W2147483647 H1 F25:1 C420", 0);
  y4m("f00.y4m", "YUV4MPEG2 W176 H144 F0:0 C420", 1);
  y4m("fneg.y4m", "YUV4MPEG2 W176 H144 F-25:1 C420", 1);
  y4m("fslow.y4m", "YUV4MPEG2 W176 H144 F1:1000000 C420", 1);
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=352x240:rate=15", "-frames:v", "2", "-pix_fmt", "yuv420p",
          (dir_ / "in" / "fifteen.y4m").string()});
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-frames:v", "2", "-pix_fmt", "yuv420p",
          (dir_ / "in" / "pal.y4m").string()});
  {
    std::ofstream wav(dir_ / "in" / "empty.wav", std::ios::binary);
    // A complete header for 44100 Hz (0xAC44), stereo, 16 bits, 176400 bytes per second, followed
    // by a data chunk of length 0.
    const char header[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
                             2,   0,   0x44, char(0xAC), 0, 0, 0x10, char(0xB1), 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    wav.write(header, sizeof header);
  }
  // An ordinary file that the last cases use where the output folder should be.
  std::ofstream(dir_ / "in" / "file") << "not a folder";
  // The arguments that hold the mistake, and a part of the message that must answer them.
  struct Case {
    std::vector<std::string> args;
    const char* words;
  };
  const Case cases[] = {
      {{"-i", "in/p10.y4m"}, "only 4:2:0 samples of 8 bits are read, not 420p10"},
      {{"-i", "in/none.y4m"}, "in/none.y4m: no frame"},
      {{"-i", "in/wide.y4m"}, "width 2147483647 is not from 1 to 16384"},
      {{"-i", "in/f00.y4m"}, "frame rate 0:0"},
      {{"-i", "in/fneg.y4m"}, "frame rate -25:1"},
      {{"-i", "in/fslow.y4m"}, "frame rate 1:1000000"},
      {{"-i", "in/fifteen.y4m"}, "23.976, 24, 25, 29.97 or 30 frames/s; the input is at 15/s"},
      {{"-a", "in/empty.wav"}, "no audio samples"},
      {{"-a", "in/missing.wav"}, "cannot open in/missing.wav: No such file or directory"},
      {{"--video-kbps", "abc"}, "--video-kbps takes a whole number of kbit/s, not abc"},
      {{"--frames", "-3"}, "--frames takes a whole number above 0, not -3"},
      {{"--standard", "vcd", "--video-kbps", "9000"}, "vcd has its own video rate"},
      {{"--standard", "dvd", "--video-kbps", "9000"}, "dvd takes 4000 to 8000 kbit/s of video"},
      {{"--standard", "mpeg1", "--video-kbps", "1000", "--pattern", "352x240"},
       "mpeg1 takes 1100 kbit/s of video for this input, not 1000 kbit/s"},
      {{"--standard", "mpeg1"}, "mpeg1 takes pictures up to 352x288; the input is 720x480"},
      {{"--standard", "dvd", "--tv", "ntsc", "-i", "in/pal.y4m"}, "dvd-ntsc takes pictures at 29.97/s; the input is at 25/s"},
      {{"--standard", "laserdisc"}, "unknown standard laserdisc"},
      {{"--no-video", "-i", "in/pal.y4m"}, "--no-video and -i contradict each other"},
      {{"--no-audio", "-a", "in/empty.wav"}, "--no-audio and -a contradict each other"},
      {{"--pattern", "100x100"}, "the input is 100x100"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Three frames keep a job short should a mistake go unnoticed.
    args.insert(args.begin(), {"--quiet", "--frames", "3"});
    // The --frames case brings its own bad value, so the default pair is taken out again, leaving
    // --quiet, --frames, -3 and the output.
    if (c.args[0] == "--frames") args.erase(args.begin() + 1, args.begin() + 3);
    args.push_back("out/a.mpg");
    // Behind the three default arguments this is the case's first option; for the --frames case it
    // is the output name.
    SCOPED_TRACE(args[3]);
    const RunResult run = Encode(args);
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    // Exactly one line end: a second message or a usage text would fail here.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
  // The folder of the output: missing, or not a folder.
  for (const auto& [output, words] :
       {std::pair<std::string, std::string>{"missing/a.mpg", "cannot write in missing: No such file or directory"},
        std::pair<std::string, std::string>{"in/file/a.mpg", "cannot write in in/file: Not a directory"}}) {
    const RunResult run = Encode({"--quiet", "--frames", "3", "--pattern", "352x240", output});
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// Ctrl-C (and SIGTERM) stop the job through the plug-in's own stop path:
// the temporary output goes, the host says where it stopped, exit 130. A
// second one ends the program at once, and the temporary output goes too.
TEST_F(HoxHostEncode, AnInterruptStopsTheJobAndLeavesNothing) {
  fs::create_directories(dir_ / "out");
  // The signal to send, and whether it is sent a second time right after the first.
  struct Case {
    int sig;
    bool twice;
  };
  for (const auto [sig, twice] : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(std::to_string(sig) + (twice ? " twice" : ""));
    // Carries the program's error stream to the test, which has to read it while the job is still
    // running.
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const std::string program = RequireBuiltProgram("hoxhost").string();
    const std::string registry = (dir_ / "registry").string();
    const std::string output = (dir_ / "out" / "long.mpg").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child's error stream becomes the pipe. If the program cannot be started, _exit ends
      // the child without running the test program's own cleanup a second time.
      dup2(errPipe[1], 2);
      close(errPipe[0]);
      setenv("ORV_REGISTRY", registry.c_str(), 1);
      execl(program.c_str(), program.c_str(), "encode", "--pattern", "352x240", "--frames", "100000",
            output.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent's copy of the writing end must be closed, or the reads below would never see the
    // end of the stream.
    close(errPipe[1]);
    // The progress lines say the job runs; then the signal.
    std::string err;
    char buffer[256];
    // Stops at the first progress text, or when the stream ends because the program quit early;
    // the exit code checks below then report that.
    while (err.find("frames ") == std::string::npos) {
      const ssize_t n = read(errPipe[0], buffer, sizeof buffer);
      if (n <= 0) break;
      err.append(buffer, size_t(n));
    }
    kill(child, sig);
    if (twice) kill(child, sig);
    // Reads to the end before waiting, which collects the final message and keeps the child from
    // blocking on a full pipe.
    for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, size_t(n));
    close(errPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The program must exit by itself, not be killed by the signal; 130 is expected for SIGTERM as
    // well as for SIGINT.
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 130) << err;
    // The second interrupt may find the job already stopping.
    const bool stopped = err.find("hoxhost: stopped at frame ") != std::string::npos &&
                         err.find("of 100000; nothing written") != std::string::npos;
    EXPECT_TRUE(stopped || (twice && err.find("hoxhost: stopped at once; nothing written") != std::string::npos))
        << err;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

// Y4M from a pipe, as ffmpeg's yuv4mpegpipe gives it: all of it, or the
// frames asked for; the copy the host keeps for the job never stays.
TEST_F(HoxHostEncode, PicturesComeFromTheStandardInput) {
  const fs::path y4m = dir_ / "pipe.y4m";
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001", "-frames:v", "30", "-pix_fmt", "yuv420p",
          "-f", "yuv4mpegpipe", y4m.string()});
  const std::vector<uint8_t> bytes = ReadFile(y4m);
  fs::create_directories(dir_ / "out");
  // Extra arguments and the number of frames that must come out: all 30, or the 10 asked for
  // although the pipe holds more.
  struct Case {
    std::vector<std::string> frames;
    int expected;
  };
  for (const Case& c : {Case{{}, 30}, Case{{"--frames", "10"}, 10}}) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> args = {RequireBuiltProgram("hoxhost").string(), "encode", "--quiet", "-i", "-"};
    args.insert(args.end(), c.frames.begin(), c.frames.end());
    args.push_back("out/pipe.mpg");
    // Built by hand because Encode has no way to pass standard input.
    RunOptions options;
    options.workDir = dir_.path();
    options.timeout = kJobTimeout;
    options.env = {{"ORV_REGISTRY", (dir_ / "registry").string()}};
    options.input.assign(bytes.begin(), bytes.end());
    const RunResult run = RunCommand(args, options);
    ASSERT_TRUE(run.ok()) << run.Describe();
    EXPECT_EQ(Probe(dir_ / "out" / "pipe.mpg").Video().frames, c.expected);
    // The output must be the folder's only entry, so a copy of the pictures left beside it would
    // show.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
    // Emptied for the next round's count and for the final check that the folder is empty.
    fs::remove(dir_ / "out" / "pipe.mpg");
  }
  RunOptions options;
  options.workDir = dir_.path();
  options.env = {{"ORV_REGISTRY", (dir_ / "registry").string()}};
  // Bytes without a Y4M signature: the message must name the standard input, as there is no file
  // name to show.
  options.input = "not pictures\n";
  const RunResult run =
      RunCommand({RequireBuiltProgram("hoxhost").string(), "encode", "--quiet", "-i", "-", "out/pipe.mpg"}, options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("standard input: not a YUV4MPEG2 file"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

}  // namespace
}  // namespace orv::test
