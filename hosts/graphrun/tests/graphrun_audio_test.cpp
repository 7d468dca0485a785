// graphrun audio end to end, as a child process run from a folder of its
// own (the program, OrvKxAudio.ax, OrvSplitter.ax, KxAudio.dll and the
// platform libraries, so that its library copies are its own): ffmpeg's
// Layer II, alone or in a system or program stream, decodes into a WAV file
// as long as ffmpeg's own decode and within 60 dB of it; input it cannot
// take, or cannot decode whole, fails with no WAV left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers.h"

namespace {

namespace test = orv::test;

constexpr double kSnrFloorDb = 60;

class GraphrunAudio : public ::testing::Test {
 protected:
  GraphrunAudio() {
    const test::fs::path bin = test::RequireBuiltProgram("graphrun").parent_path();
    test::CopyPlatformLibraries(bin, dir_.path());
    for (const char* file : {"graphrun", "OrvKxAudio.ax", "OrvSplitter.ax", "KxAudio.dll"})
      test::fs::copy_file(bin / file, dir_ / file);
  }

  // Runs the copy with the given registry ("" removes ORV_REGISTRY).
  test::RunResult Run(const std::vector<std::string>& args, const std::string& registry = "") {
    test::RunOptions options;
    options.workDir = dir_.path();
    options.env = {{"ORV_REGISTRY", registry}};
    std::vector<std::string> argv{(dir_ / "graphrun").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunCommand(argv, options);
  }

  // Layer II of a tone made by ffmpeg, and ffmpeg's decode of it.
  std::string MakeMp2(const char* name, int rate, int channels, const char* bitRate) {
    const test::fs::path wav = dir_ / (std::string(name) + ".src.wav"), mp2 = dir_ / (std::string(name) + ".mp2");
    test::MakeSineWav({.frequency = 440, .sampleRate = rate, .channels = channels, .seconds = 3.0}, wav);
    test::Ffmpeg({"-i", wav, "-c:a", "mp2", "-b:a", bitRate, "-f", "mp2", mp2});
    test::DecodeToWav(mp2, dir_ / (std::string(name) + ".ref.wav"), {.inputFormat = "mp3"});
    return mp2.string();
  }

  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& e : test::fs::directory_iterator(dir_.path())) {
      const std::string n = e.path().filename().string();
      if (n.rfind("KxAudio-DS-", 0) == 0 || n.find(".part") != std::string::npos) names.push_back(n);
    }
    return names;
  }

  test::TempDir dir_{"graphrunaudio"};
};

TEST_F(GraphrunAudio, DecodesLayerIIIntoTheWavFfmpegDecodesTo) {
  struct Case {
    const char* name;
    int rate, channels;
    const char* bitRate;
    bool ownRegistry;
  } cases[] = {
      {"stereo48", 48000, 2, "192k", false},
      {"mono44", 44100, 1, "96k", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = MakeMp2(c.name, c.rate, c.channels, c.bitRate);
    const std::string out = (dir_ / (std::string(c.name) + ".wav")).string();
    const std::string registry = c.ownRegistry ? (dir_ / "registry").string() : "";
    const test::RunResult r = Run({"audio", in, out}, registry);
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.err, "");
    const test::Pcm16 ref = test::ReadWav(dir_ / (std::string(c.name) + ".ref.wav"));
    const test::Pcm16 ours = test::ReadWav(out);
    EXPECT_EQ(ours.sampleRate, c.rate);
    EXPECT_EQ(ours.channels, c.channels);
    EXPECT_EQ(ours.samples.size(), ref.samples.size()) << "as long as ffmpeg's decode";
    const test::SnrResult snr = test::PcmSnr(ref.samples, ours.samples, c.channels, 1200);
    EXPECT_GT(snr.snrDb, kSnrFloorDb);
    EXPECT_EQ(snr.lag, 0);
    const std::string summary = "decoded " + in + ": " + std::to_string(ours.samples.size() * 2) + " bytes of PCM";
    EXPECT_EQ(r.out.rfind("event EC_COMPLETE (0x00000000, 0x0)\n" + summary, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" -> " + out + "\n"), std::string::npos) << r.out;
    // A registry the user names keeps the registration; no other is left.
    EXPECT_EQ(test::fs::exists(registry), c.ownRegistry);
    EXPECT_TRUE(Leftovers().empty());
  }
}

// The splitter takes the stream apart: its "Audio" pin feeds the decoder.
TEST_F(GraphrunAudio, DecodesTheLayerIIOfASystemOrProgramStream) {
  struct Case {
    const char* name;
    const char* muxer;
  } cases[] = {{"program", "vob"}, {"system", "mpeg"}};
  const test::fs::path wav = dir_ / "tone.src.wav";
  test::MakeSineWav({.frequency = 440, .sampleRate = 48000, .channels = 2, .seconds = 3.0}, wav);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = (dir_ / (std::string(c.name) + ".mpg")).string();
    test::Ffmpeg({"-i", wav, "-c:a", "mp2", "-b:a", "192k", "-f", c.muxer, in});
    const test::fs::path ref = dir_ / (std::string(c.name) + ".ref.wav");
    test::DecodeToWav(in, ref);
    const std::string out = (dir_ / (std::string(c.name) + ".wav")).string();
    const test::RunResult r = Run({"audio", in, out});
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("event EC_COMPLETE (0x00000000, 0x0)\ndecoded " + in + ": ", 0), 0u) << r.out;
    const test::Pcm16 theirs = test::ReadWav(ref);
    const test::Pcm16 ours = test::ReadWav(out);
    EXPECT_EQ(ours.sampleRate, 48000);
    EXPECT_EQ(ours.channels, 2);
    EXPECT_EQ(ours.samples.size(), theirs.samples.size()) << "as long as ffmpeg's decode";
    const test::SnrResult snr = test::PcmSnr(theirs.samples, ours.samples, 2, 1200);
    EXPECT_GT(snr.snrDb, kSnrFloorDb);
    EXPECT_EQ(snr.lag, 0);
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(GraphrunAudio, FailsWithoutAWavOnInputItCannotTakeOrDecodeWhole) {
  const std::vector<uint8_t> stream = test::ReadFile(MakeMp2("tone", 48000, 2, "192k"));
  // A long stretch of nothing in the middle: the filter reports input it
  // had to drop.
  std::vector<uint8_t> damaged(stream.begin(), stream.begin() + 20 * 576);
  damaged.resize(damaged.size() + 200000, 0);
  damaged.insert(damaged.end(), stream.begin() + 20 * 576, stream.end());
  test::WriteFile(dir_ / "damaged.mp2", damaged);
  std::vector<uint8_t> program = {0, 0, 1, 0xBA};
  program.insert(program.end(), stream.begin(), stream.end());
  test::WriteFile(dir_ / "program.mpg", program);
  test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v", "mpeg2video", "-f", "vob",
                dir_ / "video.vob"});
  test::WriteFile(dir_ / "silence.raw", std::vector<uint8_t>(50000, 0));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;   // the error line
    std::string events;  // what the standard output holds
  } cases[] = {
      {"no output named", {"audio", "damaged.mp2"}, "graphrun: usage: graphrun audio IN OUT.wav\n", ""},
      {"a missing input", {"audio", "missing.mp2", "out.wav"}, "graphrun: cannot read missing.mp2\n", ""},
      {"a pack header over an elementary stream",
       {"audio", "program.mpg", "out.wav"},
       "graphrun: the splitter cannot read program.mpg: 0x8004022F\n",
       ""},
      {"a program stream without audio",
       {"audio", "video.vob", "out.wav"},
       "graphrun: video.vob holds no audio stream the splitter delivers\n",
       ""},
      {"no audio frame", {"audio", "silence.raw", "out.wav"},
       "graphrun: silence.raw holds no MPEG audio frame of Layer I or II\n", ""},
      {"a damaged stream",
       {"audio", "damaged.mp2", "out.wav"},
       "graphrun: the filter could not decode all of damaged.mp2; no WAV written\n",
       "event EC_STREAM_ERROR_STILLPLAYING (0x80070057, 0x0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_EQ(r.err, c.error);
    if (c.events.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.rfind(c.events, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("event EC_COMPLETE"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(test::fs::exists(dir_ / "out.wav"));
    EXPECT_TRUE(Leftovers().empty());
  }
}

}  // namespace
