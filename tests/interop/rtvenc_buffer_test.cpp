// A minute of capture through the real-time encoder checked against the
// decoder's buffer (the model of "decoder_buffer.h").
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "decoder_buffer.h"
#include "peers.h"

namespace orv::test {
namespace {

// A busy capture: a detailed still, softened once, panned on a wandering
// path, with grain that changes every frame. The still is blurred once into
// a raw 4:2:0 picture and looped from there, so ffmpeg works on each frame
// only for the pan and the grain; the frames are those of blurring the
// looped still at every frame.
constexpr int kStillWidth = 1100, kStillHeight = 640;
constexpr char kStillFilter[] = "format=yuv420p,gblur=sigma=1.2";
constexpr char kBusyFilter[] =
    "crop=720:480:x='190+180*sin(n/37)':y='80+75*cos(n/29)',noise=alls=10:allf=t,format=yuv420p";

TEST(RtBuffer, AMinuteOfBusyCaptureKeepsTheDecodersBufferInBounds) {
  constexpr int kFrames = 1800;  // one minute at 29.97 Hz
  TempDir dir;
  const fs::path png = dir / "still.png", still = dir / "still.yuv", pipe = dir / "frames.yuv",
                 out = dir / "minute.m2v";
  const std::string stillSize = std::to_string(kStillWidth) + "x" + std::to_string(kStillHeight);
  Ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=" + stillSize + ":rate=1", "-frames:v", "1", png.string()});
  Ffmpeg({"-i", png.string(), "-vf", kStillFilter, "-f", "rawvideo", "-pix_fmt", "yuv420p", still.string()});
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // ffmpeg feeds the frames through the pipe while orvencode codes them.
  RunOptions slow;
  slow.timeout = std::chrono::milliseconds(600000);
  auto feeder = std::async(std::launch::async, [&] {
    return RunCommand({RequirePeer("ffmpeg").string(), "-hide_banner", "-nostdin", "-y", "-loglevel", "error",
                       "-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", stillSize, "-framerate",
                       "30000/1001", "-stream_loop", "-1", "-i", still.string(), "-vf", kBusyFilter,
                       "-frames:v", std::to_string(kFrames), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                       pipe.string()},
                      slow);
  });
  const RunResult encode = RunCommand({RequireBuiltProgram("orvencode").string(), "--rt", "-i", pipe.string(), "-s",
                                       "720x480", "-n", std::to_string(kFrames), out.string()},
                                      slow);
  const RunResult fed = feeder.get();
  ASSERT_TRUE(fed.ok()) << fed.Describe();
  // Never 12: orvencode stops and fails on any result but 0.
  ASSERT_TRUE(encode.ok()) << encode.Describe();

  const BufferFacts f = ReadBufferFacts(ReadFile(out));
  ASSERT_EQ(f.pictures.size(), size_t(kFrames));
  EXPECT_EQ(f.bitRate, 6800000);
  EXPECT_EQ(f.bufferBits, 1835008);
  ASSERT_EQ(f.frameRateCode, 4);
  constexpr double kPeriod = 1001.0 / 30000.0;
  const std::vector<double> own = OwnDecodingTimes(f), regular = RegularDecodingTimes(f, kPeriod);
  for (const auto& [name, times] : {std::pair{"own vbv_delay", own}, std::pair{"regular", regular}}) {
    const BufferRun run = RunBufferModel(f, times);
    EXPECT_EQ(run.firstUnderflow, -1) << name << ": lowest " << run.lowest;
    EXPECT_EQ(run.firstOverflow, -1) << name << ": highest " << run.highest;
    EXPECT_GE(run.lowest, 0) << name;
    EXPECT_LE(run.highest, double(f.bufferBits)) << name;
  }
  // Every picture, the first included, drains one picture's share of the
  // rate from the encoder's model, so every vbv_delay names the regular
  // decoding time.
  int firstStray = -1;
  for (size_t n = 0; n < own.size() && firstStray < 0; ++n)
    if (std::abs(own[n] - regular[n]) >= 0.0005) firstStray = int(n);
  EXPECT_EQ(firstStray, -1);
}

}  // namespace
}  // namespace orv::test
