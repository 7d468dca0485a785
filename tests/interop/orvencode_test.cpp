// The main job: orvencode drives the encoder front end to a program stream
// that the real peers read.
#include <gtest/gtest.h>

#include "peers.h"

namespace orv::test {
namespace {

fs::path Orvencode() {
  const fs::path p = fs::read_symlink("/proc/self/exe").parent_path() / "orvencode";
  if (!fs::exists(p)) throw PeerError("orvencode is not built beside the tests: " + p.string());
  return p;
}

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

TEST(MainJob, AFailureGivesItsCodeAndANonZeroExit) {
  TempDir dir("orvmainjob");
  RunOptions options;
  options.workDir = dir.path();
  // A folder that does not exist: the temporary output cannot be made.
  const RunResult run = RunCommand({Orvencode().string(), "-n", "5", "missing/out.mpg"}, options);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("MPEGEncodeBegin failed: result 35"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace orv::test
