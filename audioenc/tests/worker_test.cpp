// The worker's start, stop, abort and time-out paths. Every finite wait of
// the platform is shortened by ORV_TIME_SCALE in this program: the 3000 ms
// busy wait of a post takes 30 ms, the 180000 ms handshakes 1.8 s (times
// the build's slowdown: a sanitized worker may take longer to stop). The
// handshakes keep room for a loaded machine, where a worker thread can wait
// a few hundred milliseconds for a processor; the busy test's job (a minute
// of sound) outlasts its three busy waits many times over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stream_util.h"
#include "test_util.h"
#include "slowdown.h"

using namespace audiotest;

namespace {

const bool g_scaled = [] {
  return setenv("ORV_TIME_SCALE", std::to_string(0.01 * orv::test::kSlowdown).c_str(), 1) == 0;
}();

class Worker : public testing::TestWithParam<const char*> {
 protected:
  StreamLibrary lib{GetParam()};
};

TEST_P(Worker, StartsAndStopsWithoutJobs) {
  ASSERT_TRUE(g_scaled);
  HANDLE h = lib.Open();
  ASSERT_NE(h, nullptr);
  PCMWAVEFORMAT in = Pcm(2, 44100, 16), out{};
  unsigned char block[64] = {};
  AudioEncodeParamSet set{&in, &out, reinterpret_cast<MPAudioParam*>(block)};
  for (int k = 0; k < 5; ++k) {
    LONG result = -1;
    AudioEncodeJob job{nullptr, &result};
    ASSERT_EQ(lib.Begin(h, &set, &job), MPA_OK) << k;
    EXPECT_NE(job.doneEvent, nullptr);
    EXPECT_EQ(lib.Status(h), 0);
    EXPECT_EQ(lib.End(h, k % 2), MPA_OK) << k;
  }
  EXPECT_EQ(lib.Close(h), MPA_OK);
}

// A long job: the busy paths, then End with wait stops it after its
// current frame with 2, and the encoder begins again afterwards.
TEST_P(Worker, BusyPostsTimeOutAndEndStopsARunningJob) {
  HANDLE h = lib.Open();
  ASSERT_NE(h, nullptr);
  PCMWAVEFORMAT in = Pcm(2, 48000, 16), out{};
  unsigned char block[64] = {};
  AudioEncodeParamSet set{&in, &out, reinterpret_cast<MPAudioParam*>(block)};
  LONG result = -1;
  AudioEncodeJob job{nullptr, &result};
  ASSERT_EQ(lib.Begin(h, &set, &job), MPA_OK);
  auto pcm = Sine(48000, 2, 60.0, {440.0, 660.0});
  const size_t frames = pcm.size() / 2304;
  std::vector<uint8_t> dst(frames * 800);
  AudioEncodeChunk chunk{pcm.data(), static_cast<DWORD>(pcm.size() * 2), dst.data(), static_cast<DWORD>(dst.size())};
  ASSERT_EQ(lib.Encode(h, &chunk), MPA_OK);
  EXPECT_EQ(lib.Status(h), 1);
  std::vector<uint8_t> small(2000);
  AudioEncodeChunk other{pcm.data(), 4608, small.data(), 2000};
  EXPECT_EQ(lib.Encode(h, &other), MPA_BUSY);
  EXPECT_EQ(lib.Flush(h, &other), MPA_BUSY);
  EXPECT_EQ(lib.End(h, 0), MPA_BUSY);
  EXPECT_EQ(lib.End(h, 1), MPA_STOPPED);
  EXPECT_EQ(result, MPA_STOPPED);
  const auto coded = ParseFrames(std::vector<uint8_t>(dst.begin(), dst.begin() + chunk.destinationBytes));
  EXPECT_GT(coded.size(), 0u);
  EXPECT_LT(coded.size(), frames);
  EXPECT_EQ(lib.Status(h), 0);
  EXPECT_EQ(lib.End(h, 1), MPA_UNSUPPORTED);

  // A new run starts with an empty residual.
  result = -1;
  ASSERT_EQ(lib.Begin(h, &set, &job), MPA_OK);
  AudioEncodeChunk one{pcm.data(), 4608, small.data(), 2000};
  ASSERT_EQ(lib.Encode(h, &one), MPA_OK);
  ASSERT_EQ(WaitForSingleObject(job.doneEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(result, MPA_OK);
  EXPECT_EQ(ParseFrames(std::vector<uint8_t>(small.begin(), small.begin() + one.destinationBytes)).size(), 1u);
  EXPECT_EQ(lib.End(h, 1), MPA_OK);
  EXPECT_EQ(lib.Close(h), MPA_OK);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Builds, Worker, testing::Values("Qz2Audio.dll", "RTQz2Audio.dll", "RTQz3Audio.dll"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           return n.substr(0, n.find('.'));
                         });
