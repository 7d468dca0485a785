// Frame-accurate reading through KxDecode.dll's video reader, against
// ffmpeg's decode of the same files (pictures of the moving pattern, each
// carrying its frame number).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "md_api.h"
#include "pattern_frames.h"

namespace {

namespace test = orv::test;
using mdtest::Picture;
namespace fs = std::filesystem;

// The decoder holds 40 dB against ffmpeg in YUV; the RGB conversion
// spreads a chroma error over three channels and amplifies it (by up to
// 2.03 for blue), which costs about 6 dB.
constexpr double kRgbFloorDb = 34.0;

struct Case {
  const char* name;
  const char* fixture;
};

class FrameAccurate : public ::testing::TestWithParam<Case> {};

// Reads frames in the given order; the pictures by frame number.
std::map<int, Picture> ReadFrames(mdtest::MdApi& api, int32_t slot, const std::vector<int>& order) {
  std::map<int, Picture> out;
  for (int n : order) {
    void* picture = nullptr;
    EXPECT_EQ(api.video(slot, n, &picture, 0), MD_READ_DONE) << "frame " << n;
    if (!picture) break;
    out[n] = mdtest::CopyPicture(picture);
  }
  return out;
}

TEST_P(FrameAccurate, EveryFrameInAnyOrderIsFfmpegsFrame) {
  test::TempDir dir;
  const fs::path file = mdtest::Fixture(GetParam().fixture);
  const mdtest::ReferenceFrames reference(file, dir / "ref.yuv");
  const int count = int(reference.count());
  ASSERT_GT(count, 100);
  mdtest::MdApi api;
  BITMAPINFOHEADER header{};
  const int32_t slot = api.videoBegin(file.c_str(), &header, 0);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(header.biBitCount, 32);

  std::vector<int> order(size_t(count), 0);
  for (int n = 0; n < count; ++n) order[size_t(n)] = n;
  const auto inOrder = ReadFrames(api, slot, order);
  ASSERT_EQ(int(inOrder.size()), count);
  for (int n = 0; n < count; ++n) {
    const Picture& p = inOrder.at(n);
    ASSERT_EQ(mdtest::PatternNumber(p), n) << "frame " << n;
    ASSERT_GE(mdtest::RgbPsnr(p, reference.Frame(size_t(n))), kRgbFloorDb) << "frame " << n;
  }
  // Past the last frame: the last picture again.
  void* picture = nullptr;
  EXPECT_EQ(api.video(slot, count, &picture, 0), MD_READ_END);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(mdtest::CopyPicture(picture).pixels, inOrder.at(count - 1).pixels);

  std::reverse(order.begin(), order.end());
  for (const auto& [n, p] : ReadFrames(api, slot, order)) ASSERT_EQ(p.pixels, inOrder.at(n).pixels) << "frame " << n;
  std::shuffle(order.begin(), order.end(), std::mt19937(27));
  for (const auto& [n, p] : ReadFrames(api, slot, order)) ASSERT_EQ(p.pixels, inOrder.at(n).pixels) << "frame " << n;
  api.videoEnd(slot);

  // The same file as a divided set cut at odd sizes.
  const uint64_t size = fs::file_size(file);
  mdtest::Split(file, dir / "set.mpg", {size / 3 + 1, size / 5 + 7, size / 4 + 3});
  const int32_t divided = api.videoBegin((dir / "set.mpg").c_str(), nullptr, 0);
  ASSERT_GE(divided, 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(28));
  for (const auto& [n, p] : ReadFrames(api, divided, order))
    ASSERT_EQ(p.pixels, inOrder.at(n).pixels) << "frame " << n << " of the divided set";
  api.videoEnd(divided);
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameAccurate,
                         ::testing::Values(Case{"Mpeg1OpenGop25", "long_mpeg.mpg"},
                                           Case{"VobClosedGop2997", "long_vob_cgop.vob"},
                                           Case{"DvdOpenGop23976", "long_dvd.mpg"},
                                           Case{"VobWithoutB25", "long_bf0.vob"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
