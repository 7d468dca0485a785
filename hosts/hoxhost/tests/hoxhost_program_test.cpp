// The hoxhost program with the plug-in and the real front end of build/bin.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "peers.h"

namespace {

using orv::test::RunCommand;
using orv::test::RunResult;

// GoogleTest builds a fresh fixture for each test, so the folder, the registry in it and the files
// a test writes are not carried over to the next test. Runs within one test do share them.
class HoxHostProgram : public ::testing::Test {
 protected:
  RunResult Run(std::vector<std::string> args) {
    // The program's path goes in front of the caller's arguments, so tests pass only what follows
    // it, starting with the command.
    args.insert(args.begin(), orv::test::RequireBuiltProgram("hoxhost").string());
    orv::test::RunOptions options;
    options.env = {{"ORV_REGISTRY", (dir_ / "registry").string()}};
    return RunCommand(args, options);
  }
  orv::test::TempDir dir_{"hoxhost"};
};

TEST_F(HoxHostProgram, HelpListsTheCommands) {
  const RunResult r = Run({"--help"});
  EXPECT_TRUE(r.ok()) << r.Describe();
  EXPECT_NE(r.out.find("options"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--standard NAME"), std::string::npos) << r.out;
}

TEST_F(HoxHostProgram, OptionsPrintsTheDefaults) {
  const RunResult r = Run({"options"});
  ASSERT_TRUE(r.ok()) << r.Describe();
  // The line end in each pattern closes the value: without it "dwVideoBitRate 1000" would also
  // match 10000.
  for (const char* line : {"dwVideoBitRate 1000\n", "dwSpeed 1\n", "dwFrameRate 29970\n", "dwSearchRange 31\n",
                           "dwAudioLayer 2\n", "dwAudioMode 0\n", "dwAudioBitRate 224\n", "dwSamplingRate 44100\n",
                           "dwMpegType 2\n", "dwStandard 1\n", "wTvSystem 0\n", "wSizeIndex 0\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

TEST_F(HoxHostProgram, AStandardByNameGivesThePublicOptionsOfItsFormatCode) {
  const std::pair<const char*, int> standards[] = {{"mpeg1", 0},   {"mpeg2", 2},    {"vcd-ntsc", 5},
                                                   {"vcd-pal", 6}, {"dvd-ntsc", 8}, {"dvd-pal", 9},
                                                   {"svcd-ntsc", 12}, {"svcd-pal", 13}};
  for (const auto& [name, code] : standards) {
    const RunResult r = Run({"options", "--standard", name, "--public"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_NE(r.out.find("dwFormatCode " + std::to_string(code) + "\n"), std::string::npos) << name << r.out;
  }
  // A name that is not known must end the run with exit code 1 rather than fall back to a default
  // standard.
  const RunResult bad = Run({"options", "--standard", "laserdisc"});
  EXPECT_EQ(bad.exitCode, 1);
}

TEST_F(HoxHostProgram, TheOptionsBlockIsKeptInItsFile) {
  const std::string store = (dir_ / "options.bin").string();
  ASSERT_TRUE(Run({"options", "--standard", "svcd-pal", "--store", store}).ok());
  // Opened at its end, the stream's position is the file's size; a file that did not open gives -1
  // and fails the check as well.
  std::ifstream in(store, std::ios::binary | std::ios::ate);
  EXPECT_EQ(int(in.tellg()), 260);
  // This run names no standard, so format code 13, that of svcd-pal, has to come from the stored
  // block.
  const RunResult r = Run({"options", "--store", store, "--public"});
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_NE(r.out.find("dwFormatCode 13\n"), std::string::npos) << r.out;
}

TEST_F(HoxHostProgram, TheSecondHostModeRebuildsTheOptionsForItsPicture) {
  struct Case {
    const char* pattern;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {"720x480", {"dwMpegType 2\n", "wSizeIndex 5\n", "dwSamplingRate 48000\n", "dwVideoBitRate 5994\n"}},
      {"352x240", {"dwMpegType 1\n", "dwStandard 6\n", "dwSamplingRate 44100\n", "dwVideoBitRate 1120\n"}},
  };
  for (const Case& c : cases) {
    const RunResult r = Run({"options", "--extra", "--pattern", c.pattern});
    ASSERT_TRUE(r.ok()) << r.Describe();
    // Each line is looked for on its own, so the order in which the options are printed does not
    // matter.
    for (const char* line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << c.pattern << ": " << line << r.out;
  }
}

TEST_F(HoxHostProgram, A422InputIsRefused) {
  const std::string path = (dir_ / "in.y4m").string();
  {
    // The inner scope closes the stream, so the whole file is written out before the program reads
    // it.
    std::ofstream out(path, std::ios::binary);
    // A complete 4:2:2 frame: 16 x 16 = 256 luma bytes and two chroma planes of 8 x 16 = 128, 512
    // in all, so the refusal is not due to missing data.
    out << "YUV4MPEG2 W16 H16 F25:1 C422\nFRAME\n" << std::string(512, '\x80');
  }
  const RunResult r = Run({"options", "--video", path});
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_NE(r.err.find("only 4:2:0 samples of 8 bits are read, not 422"), std::string::npos) << r.err;
}

TEST_F(HoxHostProgram, FrameRatesTheEncoderDoesNotCodeAreRefused) {
  // The rates of picture-rate codes 6 to 8 and one no code has.
  for (const char* rate : {"50:1", "60000:1001", "60:1", "15:1"}) {
    const std::string path = (dir_ / "in.y4m").string();
    {
      // Each rate reuses the same path, so the previous file is truncated first.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      // One whole 4:2:0 frame, 84480 luma and 42240 chroma bytes, which leaves the rate as the
      // reason to refuse.
      out << "YUV4MPEG2 W352 H240 F" << rate << " C420\nFRAME\n" << std::string(352 * 240 * 3 / 2, '\x80');
    }
    const RunResult r = Run({"encode", "--quiet", "-i", path, (dir_ / "out.m2p").string()});
    EXPECT_EQ(r.exitCode, 1) << rate << " " << r.Describe();
    EXPECT_NE(r.err.find("the encoder takes 23.976, 24, 25, 29.97 or 30 frames/s"), std::string::npos)
        << rate << " " << r.err;
  }
}

}  // namespace
