// The main job: orvencode drives the encoder front end to a program stream
// that the real peers read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <utility>

#include "peers.h"
#include "slowdown.h"

namespace orv::test {
namespace {

fs::path Orvencode() { return RequireBuiltProgram("orvencode"); }

TEST(MainJob, SixtyPicturesWithTheirToneMakeAProgramStream) {
  TempDir dir("orvmainjob");
  RunOptions options;
  options.workDir = dir.path();
  options.timeout = std::chrono::milliseconds(120000);
  const RunResult run = RunCommandOk({Orvencode().string(), "-n", "60", "out.mpg"}, options);
  EXPECT_NE(run.err.find("60/60 pictures (100%)"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("out.mpg: 60 frames 720x480"), std::string::npos) << run.out;

  const ProbeInfo info = Probe(dir / "out.mpg");
  EXPECT_EQ(info.formatName, "mpeg");
  EXPECT_EQ(info.Video().codecName, "mpeg2video");
  EXPECT_EQ(info.Video().frames, 60);
  EXPECT_EQ(info.Audio().codecName, "mp2");
  EXPECT_EQ(info.Audio().sampleRate, 44100);
  const RunResult strict = RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i",
                                       (dir / "out.mpg").string(), "-f", "null", "-"});
  EXPECT_EQ(strict.exitCode, 0) << strict.Describe();
  EXPECT_EQ(strict.err, "");
}

// A Y4M file is read a frame at a time, its frames counted from their
// headers, and the tone made as it is fed: the program's peak memory is the
// same for 300 frames as for 1200 on both roads (keeping the frames would
// add 40 KB each here, 36 MB over the 900; the whole tone 6 MB).
TEST(MainJob, MemoryStaysFlatFromThreeHundredToTwelveHundredY4mFrames) {
  const struct {
    const char* name;
    Args args;
    const char* output;
  } roads[] = {
      {"direct", {"--direct", "-b", "1000000"}, "out.m2v"},
      {"front end with the tone", {}, "out.mpg"},
  };
  TempDir dir("orvmainjob");
  const int frames[2] = {300, 1200};
  for (int f : frames)
    MakeTestsrcY4m({.width = 176, .height = 144, .rateNum = 30000, .rateDen = 1001, .frames = f},
                   dir / (std::to_string(f) + ".y4m"));
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    long peak[2] = {};
    for (int i = 0; i < 2; ++i) {
      Args argv{Orvencode().string(), "-i", (dir / (std::to_string(frames[i]) + ".y4m")).string()};
      argv.insert(argv.end(), road.args.begin(), road.args.end());
      argv.push_back((dir / road.output).string());
      RunOptions options;
      options.timeout = std::chrono::milliseconds(120000);
      // AddressSanitizer's allocator keeps freed blocks aside (up to 256 MB)
      // before it reuses them: none kept here, so that the peak counts what
      // the program holds. A plain build ignores the variable.
      const char* asan = std::getenv("ASAN_OPTIONS");
      options.env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"}};
      const RunResult run = RunCommandOk(argv, options);
      EXPECT_NE(run.out.find(std::to_string(frames[i]) + " frames 176x144"), std::string::npos) << run.out;
      peak[i] = run.peakKib;
    }
    RecordProperty(std::string(road.name) + " peak KiB at 300 frames", std::to_string(peak[0]));
    RecordProperty(std::string(road.name) + " peak KiB at 1200 frames", std::to_string(peak[1]));
    EXPECT_GT(peak[0], 0);
    // A sanitized program's memory is several times the plain one's (the
    // thread sanitizer's shadow alone four times what the program touches):
    // the margin grows by the build's factor, far below what kept frames add.
    EXPECT_LT(peak[1], peak[0] + 4096 * kSlowdown)
        << "300 frames: " << peak[0] << " KiB, 1200 frames: " << peak[1] << " KiB";
  }
}

// Asked for more pictures than the Y4M file holds, the program plans the
// file's own count: a plan the input cannot fill would leave the front end
// holding the audio back for pictures that never come.
TEST(MainJob, AFrameCountBeyondTheFileCodesTheFilesFrames) {
  TempDir dir("orvmainjob");
  MakeTestsrcY4m({.width = 176, .height = 144, .rateNum = 30000, .rateDen = 1001, .frames = 30}, dir / "30.y4m");
  RunOptions options;
  options.workDir = dir.path();
  options.timeout = std::chrono::milliseconds(60000);
  const RunResult run = RunCommandOk({Orvencode().string(), "-i", (dir / "30.y4m").string(), "-n", "90", "out.mpg"},
                                     options);
  EXPECT_NE(run.err.find("30/30 pictures (100%)"), std::string::npos) << run.err;
  const ProbeInfo info = Probe(dir / "out.mpg");
  EXPECT_EQ(info.Video().frames, 30);
  EXPECT_EQ(info.Audio().codecName, "mp2");
}

TEST(MainJob, AFailureGivesItsCodeAndANonZeroExit) {
  TempDir dir("orvmainjob");
  RunOptions options;
  options.workDir = dir.path();
  // A folder that does not exist: the temporary output cannot be made.
  const RunResult run = RunCommand({Orvencode().string(), "-n", "5", "missing/out.mpg"}, options);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("MPEGEncodeBegin failed: result 35"), std::string::npos) << run.err;
}

// -S takes the names hoxhost uses for the front end's standards, or their
// numbers; anything else is refused before any work, as are numbers that
// are not numbers and inputs without pictures or samples.
TEST(MainJob, OptionsItCannotTakeAreRefusedInOneLine) {
  TempDir dir("orvmainjob");
  RunOptions options;
  options.workDir = dir.path();
  {
    std::ofstream(dir / "none.y4m") << "YUV4MPEG2 W176 H144 F25:1 C420\n";
    std::ofstream wav(dir / "empty.wav", std::ios::binary);
    const char header[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
                             2, 0, 0x44, char(0xAC), 0, 0, 0x10, char(0xB1), 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    wav.write(header, sizeof header);
  }
  const struct {
    Args args;
    int exitCode;
    const char* words;
  } cases[] = {
      {{"-S", "dvd"}, 2, "-S dvd: the front end has no such standard; hoxhost encode --standard dvd"},
      {{"-S", "svcd"}, 2, "hoxhost encode --standard svcd"},
      {{"-S", "5"}, 2, "-S takes mpeg1, mpeg2, vcd or a number from 0 to 15 other than 5, not 5"},
      {{"-S", "16"}, 2, "not 16"},
      {{"-S", "abc"}, 2, "not abc"},
      {{"-n", "abc"}, 2, "-n takes a whole number from 1 to 10000000, not abc"},
      {{"-b", "4M"}, 2, "-b takes a whole number"},
      {{"-s", "720by480"}, 2, "-s takes WxH, not 720by480"},
      {{"--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"-i", "none.y4m"}, 1, "none.y4m holds no frame"},
      {{"-a", "empty.wav"}, 1, "empty.wav: no audio samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Args argv{Orvencode().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("out.mpg");
    const RunResult run = RunCommand(argv, options);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.mpg"));
  }
  // The names pick their standards: MPEG-1 video from mpeg1 and vcd.
  MakeTestsrcY4m({.width = 352, .height = 240, .rateNum = 30000, .rateDen = 1001, .frames = 30}, dir / "in.y4m");
  for (const auto& [name, codec] : {std::pair<const char*, const char*>{"mpeg1", "mpeg1video"},
                                    std::pair<const char*, const char*>{"vcd", "mpeg1video"},
                                    std::pair<const char*, const char*>{"1", "mpeg2video"}}) {
    SCOPED_TRACE(name);
    RunCommandOk({Orvencode().string(), "-S", name, "-i", "in.y4m", "out.mpg"}, options);
    EXPECT_EQ(Probe(dir / "out.mpg", {.countFrames = false}).Video().codecName, codec);
  }
  const RunResult help = RunCommandOk({Orvencode().string(), "--help"}, options);
  EXPECT_NE(help.out.find("-S STANDARD    the front end's standard: mpeg1 (0), mpeg2 (1), vcd (6)"), std::string::npos)
      << help.out;
}

}  // namespace
}  // namespace orv::test
