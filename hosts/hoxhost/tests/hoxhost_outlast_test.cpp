// One stream outlasting the other in a plain encode: once a stream has no
// more to give, the other one goes on at the speed of its coding, never at
// the pace of a time-out per block. The platform's waits are stretched
// fiftyfold in the encoding program, so a job that waited on time-outs
// would take minutes; one that waits on its streams ends in seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "peers.h"

namespace orv::test {
namespace {

constexpr int kPicturesPerSecond = 30;  // 30000/1001 pictures, near enough for the lengths here
constexpr const char* kStretchedWaits = "50";
// Far below what one stretched wait per coded block would add up to (16.5 s
// a block, over an hour for these jobs), and room for the few single waits
// a job may meet on a busy machine (a record wait that began just before its
// stream ran dry lasts its 16.5 s). RunCommand allows for a slower build.
constexpr std::chrono::milliseconds kJobTimeout{120000};

TEST(HoxHostOutlast, AStreamThatEndedNeverHoldsTheOtherBack) {
  struct Case {
    const char* name;
    int pictures;
    double audioSeconds;
  } cases[] = {
      {"audio three times longer", 3 * kPicturesPerSecond, 9.0},
      {"video three times longer", 9 * kPicturesPerSecond, 3.0},
  };
  TempDir dir("hoxoutlast");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = std::to_string(&c - cases);
    const fs::path y4m = dir / (stem + ".y4m"), wav = dir / (stem + ".wav"), out = dir / (stem + ".m2p");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=352x240:rate=30000/1001", "-frames:v", std::to_string(c.pictures),
            "-pix_fmt", "yuv420p", y4m.string()});
    Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", std::to_string(c.audioSeconds), "-ac",
            "2", "-c:a", "pcm_s16le", wav.string()});
    RunOptions options;
    options.workDir = dir.path();
    options.timeout = kJobTimeout;
    options.env = {{"ORV_REGISTRY", (dir / "registry").string()}, {"ORV_TIME_SCALE", kStretchedWaits}};
    const RunResult run = RunCommand({RequireBuiltProgram("hoxhost").string(), "encode", "-i", y4m.string(), "-a",
                                      wav.string(), "--quiet", out.string()},
                                     options);
    ASSERT_TRUE(run.ok()) << run.Describe();
    // Every picture and all of the audio arrived.
    const ProbeInfo info = Probe(out);
    EXPECT_EQ(info.Video().frames, c.pictures);
    const double videoSeconds = c.pictures * 1001.0 / 30000;
    // Audio shorter than the video is raised to the video's length.
    EXPECT_GE(info.Audio().duration, std::max(c.audioSeconds, videoSeconds) - 1152 / 44100.0);
    EXPECT_LE(info.Audio().duration, std::max(c.audioSeconds, videoSeconds) + 2 * 1152 / 44100.0);
  }
}

}  // namespace
}  // namespace orv::test
