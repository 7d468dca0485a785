// The host program reads MPEG-2 files made by ffmpeg without -maxrate
// (bit_rate_value 0x3FFFF, the rate not given) through the plug-in's
// readers, which read through KxDecode.dll: every picture, each showing
// its own number, as from the same pictures with a rate given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "pattern_frames.h"
#include "peers.h"

namespace {

namespace test = orv::test;
namespace fs = std::filesystem;

constexpr int kWidth = 240, kHeight = 176, kFrames = 50;

TEST(HostRead, FilesWithoutAGivenRateReadEveryPicture) {
  for (const char* name : {"rate_free.vob", "rate_free.m2v", "rate_given.vob"}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    test::RunOptions options;
    options.workDir = dir.path();
    options.env = {{"ORV_REGISTRY", (dir / "registry").string()}};
    const test::RunResult r = test::RunCommand(
        {test::RequireBuiltProgram("hoxhost").string(), "read", mdtest::Fixture(name).string(), "--y4m", "read.y4m",
         "--no-audio"},
        options);
    ASSERT_TRUE(r.ok()) << r.Describe();
    test::DecodeToYuv(dir / "read.y4m", dir / "read.yuv");
    const test::Yuv420Video frames = test::ReadYuv420(dir / "read.yuv", kWidth, kHeight);
    ASSERT_GE(frames.FrameCount(), size_t(kFrames));
    for (size_t i = 0; i < size_t(kFrames); ++i)
      EXPECT_EQ(test::ReadPatternNumber(frames.Frame(i).data(), kWidth, kWidth, kHeight), int(i)) << "frame " << i;
  }
}

}  // namespace
