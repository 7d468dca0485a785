// The play command with the decoder filters registered: "Orv Splitter",
// OrvKxVideo and OrvKxAudio registered by graphrun from a folder of the
// test's own (where their library copies go) into a registry of its own,
// the plug-in and its player from build/bin. An ffmpeg-made program stream
// plays in time through the graph: one completion after the file's length,
// and the player window's last picture is ffmpeg's decode of the last frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "peers.h"
#include "slowdown.h"

namespace orv::test {
namespace {

constexpr int kWidth = 352, kHeight = 240;
constexpr int kFrames = 60;  // two seconds at 29.97 Hz
constexpr double kSeconds = kFrames * 1001.0 / 30000.0;

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
  const double mse = sum / double(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class HoxHostPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = RequireBuiltProgram("hoxhost").parent_path();
    CopyPlatformLibraries(bin, dir_.path());
    for (const char* file : {"graphrun", "OrvSplitter.ax", "OrvKxVideo.ax", "OrvKxVideo.dll", "OrvKxDisp.dll",
                             "OrvKxAudio.ax", "KxAudio.dll"})
      fs::copy_file(bin / file, dir_ / file);
    for (const char* module : {"OrvSplitter.ax", "OrvKxVideo.ax", "OrvKxAudio.ax"}) {
      const RunResult r = Run({(dir_ / "graphrun").string(), "register", (dir_ / module).string()});
      ASSERT_TRUE(r.ok()) << r.Describe();
    }
  }
  RunResult Run(const std::vector<std::string>& argv) {
    RunOptions options;
    options.workDir = dir_.path();
    options.env = {{"ORV_REGISTRY", (dir_ / "registry").string()}};
    return RunCommand(argv, options);
  }
  TempDir dir_{"hoxplay"};
};

TEST_F(HoxHostPlay, AProgramStreamPlaysInTimeAndLeavesItsLastPictureInTheWindow) {
  const fs::path file = dir_ / "program.mpg";
  // Colours turning fast enough that no two frames look alike.
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=352x240:rate=30000/1001", "-f", "lavfi", "-i",
          "sine=sample_rate=44100:frequency=440", "-vf", "hue=h=t*720", "-frames:v", std::to_string(kFrames), "-t",
          std::to_string(kSeconds), "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "3M", "-c:a", "mp2", "-b:a",
          "192k", "-f", "vob", file.string()});
  const auto began = std::chrono::steady_clock::now();
  const RunResult r = Run({RequireBuiltProgram("hoxhost").string(), "play", file.string(), "--length",
                           std::to_string(kFrames), "--wait", std::to_string(30000 * kSlowdown), "--picture",
                           (dir_ / "last.bmp").string()});
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_NE(r.out.find("play 60: 1\n"), std::string::npos) << r.out;
  const std::string complete = "notification 0x31319797 PLAYNOTIFY_COMPLETE\n";
  const size_t at = r.out.find(complete);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("notification", at + complete.size()), std::string::npos) << "one notification: " << r.out;
  // Stopped after the end, the player stands at the end of the range.
  EXPECT_NE(r.out.find("stop: 60\nposition 60\n"), std::string::npos) << r.out;
  // The completion came once the file had played, not at once.
  EXPECT_GE(took, kSeconds - 0.3);

  // The window's picture against ffmpeg's decode of the last frame, both as RGB.
  Ffmpeg({"-i", (dir_ / "last.bmp").string(), "-pix_fmt", "rgb24", "-f", "rawvideo", (dir_ / "shown.rgb").string()});
  Ffmpeg({"-i", file.string(), "-vf", "select=eq(n\\," + std::to_string(kFrames - 1) + ")", "-fps_mode", "passthrough",
          "-pix_fmt", "rgb24", "-f", "rawvideo", (dir_ / "last.rgb").string()});
  const std::vector<uint8_t> shown = ReadFile(dir_ / "shown.rgb");
  const std::vector<uint8_t> reference = ReadFile(dir_ / "last.rgb");
  ASSERT_EQ(shown.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(reference.size(), shown.size());
  EXPECT_GT(Psnr(shown, reference), 40.0);
}

}  // namespace
}  // namespace orv::test
