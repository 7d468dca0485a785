// mjpegtools' mplex and our multiplexers on the same elementary streams:
// the same pack size, and both files decode to the same pictures and
// samples.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>

#include "es_make.h"
#include "mux_driver.h"

namespace muxtest {
namespace {

using orv::test::TempDir;

struct MplexCase {
  const char* name;
  const char* format;  // mplex -f
  const VideoShape* video;
  int sampleRate;
  const char* library;
  SystemParamSet set;
};

const MplexCase kCases[] = {
    {"VideoCd", "1", &kVcdVideo, 44100, "QzSystem.dll", {1394400, 2324, 0, 0, 0, 1394400, {}}},
    {"SuperVideoCd", "4", &kSvcdVideo, 44100, "QzSystem2.dll", {2788800, 2324, 0, 0, 1, 2788800, {}}},
    {"Dvd", "8", &kDvdVideo, 48000, "QzSystem2.dll", {6324224, 2048, 0, 0, 1, 10080000, {}}},
};

// The distance between the first two pack start codes, and whether every
// pack of the file starts that far after the one before.
size_t PackSize(const std::vector<uint8_t>& f, bool& uniform) {
  auto isPack = [&](size_t at) { return at + 4 <= f.size() && f[at] == 0 && f[at + 1] == 0 && f[at + 2] == 1 && f[at + 3] == 0xBA; };
  size_t second = 4;
  while (second < f.size() && !isPack(second)) ++second;
  uniform = isPack(0) && second < f.size() && f.size() % second == 0;
  for (size_t at = 0; uniform && at < f.size(); at += second) uniform = isPack(at);
  return second;
}

void PrintTo(const MplexCase& c, std::ostream* os) { *os << c.name; }

class MplexTest : public ::testing::TestWithParam<MplexCase> {};

TEST_P(MplexTest, SamePackSizeAndTheSameDecodedPicturesAndSamples) {
  const MplexCase& c = GetParam();
  const VideoShape& shape = *c.video;
  TempDir dir("qzsystem");
  const auto video = MakeVideo(dir, shape, 45);
  const auto audio = MakeAudio(dir, c.sampleRate, 224, 1.5);
  const fs::path videoFile = Save(dir, "v.mpv", video), audioFile = Save(dir, "a.mp2", audio);
  const fs::path theirs = dir / "mplex.mpg";
  orv::test::Mplex({"-f", c.format, "-o", theirs.string(), videoFile.string(), audioFile.string()});

  MuxSettings s;
  s.library = c.library;
  s.set = c.set;
  s.videoFormat = SystemVideoFormat{DWORD(shape.width), DWORD(shape.height), DWORD(shape.rateCode), DWORD(shape.bitRate)};
  s.audioFormat = SystemAudioFormat{2, DWORD(c.sampleRate == 44100 ? 0 : 1), 224000, 0};
  s.capacity = 2 * (std::max(c.set.bitRate, c.set.headerBitRate) / 8);
  const fs::path ours = Save(dir, "ours.mpg", RunMux(s, video, audio, {Chunking::kRandom, 8000, 11, 0}).output);

  bool uniformTheirs = false, uniformOurs = false;
  EXPECT_EQ(PackSize(orv::test::ReadFile(ours), uniformOurs), PackSize(orv::test::ReadFile(theirs), uniformTheirs));
  EXPECT_TRUE(uniformOurs);
  EXPECT_TRUE(uniformTheirs);

  for (const fs::path& f : {ours, theirs}) {
    orv::test::DecodeToYuv(f, f.string() + ".yuv");
    orv::test::DecodeToRawS16(f, f.string() + ".pcm");
  }
  // mplex leaves out the last coded picture of a stream (the one no further
  // start code follows); every picture it keeps must be ours, in order.
  const size_t picture = size_t(shape.width * shape.height * 3 / 2);
  const auto pictures = orv::test::ReadFile(ours.string() + ".yuv");
  const auto theirPictures = orv::test::ReadFile(theirs.string() + ".yuv");
  EXPECT_EQ(pictures.size(), picture * 45);
  EXPECT_GE(theirPictures.size(), picture * 44);
  size_t matched = 0;
  for (size_t k = 0; k < pictures.size() / picture && matched < theirPictures.size() / picture; ++k) {
    if (std::equal(pictures.begin() + k * picture, pictures.begin() + (k + 1) * picture,
                   theirPictures.begin() + matched * picture))
      ++matched;
  }
  EXPECT_EQ(matched * picture, theirPictures.size());
  EXPECT_TRUE(orv::test::ReadFile(ours.string() + ".pcm") == orv::test::ReadFile(theirs.string() + ".pcm"));
}

INSTANTIATE_TEST_SUITE_P(Formats, MplexTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace muxtest
