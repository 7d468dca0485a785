// Default and maximum video rates: the library's answer (a stand-in whose
// default rate the test sets), the front end's estimate, and the preset
// shapes that override both.
#include <gtest/gtest.h>

#include <string>

#include "libraries/binding.h"
#include "cpu_features.h"
#include "library_folder.h"
#include "params/model.h"
#include "scoped_env.h"
#include "params/video_rates.h"

namespace encfront {
namespace {

using encfront_test::LibraryFolder;

BITMAPINFOHEADER Picture(LONG width, LONG height) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  return h;
}

// The defaults of a video library (the preset GOP shape at 30 pictures a
// second).
VideoParamBlock LibraryDefaults() {
  static constexpr DWORD kDefaults[32] = {30, 1000000, 16, 1, 5, 1, 22, 1, 31, 1, 2, 15, 1, 0, 0, 4,
                                          0,  0,       0,  0, 0, 0, 0,  0, 15000000, 0, 100, 0, 1};
  VideoParamBlock b{};
  for (int i = 0; i < 32; ++i) b.word[i] = kDefaults[i];
  return b;
}

class VideoRatesTest : public testing::Test {
 protected:
  VideoRatesTest() {
    folder_.PlaceAll();
    BuildLibraryPaths(folder_.Prefix().c_str(), COLUMN_SSE2);
    for (VideoParamBlock& d : Model().libraryDefaults) d = LibraryDefaults();
  }
  ~VideoRatesTest() override {
    EndEncoderLibraries();
    ForgetBoundLibraries();
  }

  orv::test::ScopedCpuFeatures cpu_{"mmx,sse,sse2"};
  LibraryFolder folder_;
};

TEST_F(VideoRatesTest, DefaultRateTable) {
  struct Case {
    const char* what;
    const char* libraryRate;  // the library's default, "0" for none
    LONG width, height;
    DWORD resize, pictureRate, aspect, maxGroup;
    DWORD mpegType;
    int limit;
    DWORD rate;
  } cases[] = {
      {"the library's default suppresses the estimate", "1234000", 720, 480, 0, 5, 1, 12, 2, 1, 1234000},
      {"without it, the estimate", "0", 720, 480, 0, 5, 1, 12, 2, 1, 4860000},
      {"the Video CD shape whatever the library says", "3000000", 352, 240, 0, 4, 12, 15, 1, 1, 1120000},
      {"the SIF shape", "3000000", 320, 240, 0, 4, 1, 15, 1, 1, 1016000},
      {"preset GOP at 76800 elements", "3000000", 384, 200, 0, 4, 1, 15, 1, 1, 1000000},
      {"preset GOP below 168960", "3000000", 704, 239, 0, 4, 1, 15, 1, 1, 1992000},
      {"preset GOP at 168960", "3000000", 704, 240, 0, 4, 1, 15, 1, 1, 2000000},
      {"preset GOP below 307200", "3000000", 640, 479, 0, 4, 1, 15, 1, 1, 3990000},
      {"preset GOP at 307200", "3000000", 640, 480, 0, 4, 1, 15, 1, 1, 4000000},
      {"MPEG-2 resized to 480 x 480 at 4:3", "3000000", 720, 480, 0x20008, 4, 1, 12, 2, 1, 2500000},
      {"MPEG-2 resized to 352 x 480 at 4:3", "3000000", 720, 480, 0x20007, 4, 1, 12, 2, 1, 2000000},
      {"a small estimate held at 800000", "0", 64, 64, 0, 5, 1, 12, 2, 1, 800000},
      {"the same without the limit", "0", 64, 64, 0, 5, 1, 12, 2, 0, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orv::test::ScopedEnv library("ENCFRONT_FAKE_DEFAULT_BITRATE", c.libraryRate);
    VideoParamBlock block = LibraryDefaults();
    block.word[VPB_RESIZE_FLAG] = c.resize;
    block.word[VPB_PICTURE_RATE] = c.pictureRate;
    block.word[VPB_PEL_ASPECT] = c.aspect;
    block.word[VPB_MAX_GROUP_INTERVAL] = c.maxGroup;
    EXPECT_EQ(DefaultVideoBitRateFor(Model(), Picture(c.width, c.height), block, c.mpegType, c.limit), c.rate);
  }
}

// The low-rate estimate of the Internet preset's GOP (24 pictures, two B
// pictures, 24 a second): small pictures give less, and below 19200
// picture elements nothing more is taken off; above 768000 elements the
// estimate stays that of 768000.
TEST_F(VideoRatesTest, LowRateEstimate) {
  struct Case {
    LONG width, height;
    DWORD rate;
  } cases[] = {{320, 240, 264000}, {176, 144, 110000}, {128, 96, 42000}, {1024, 768, 3976000}};
  for (const Case& c : cases) {
    VideoParamBlock block = LibraryDefaults();
    block.word[VPB_LOW_BITRATE] = 1;
    block.word[VPB_PICTURE_RATE] = 2;
    block.word[VPB_MAX_GROUP_INTERVAL] = 24;
    EXPECT_EQ(EstimateVideoBitRate(Picture(c.width, c.height), block), c.rate) << c.width << "x" << c.height;
  }
}

TEST_F(VideoRatesTest, MaximumRates) {
  VideoParamBlock block = LibraryDefaults();
  block.word[VPB_BITRATE] = 4000000;
  Model().libraryDefaults[ROW_MPEG1].word[VPB_MAX_BITRATE] = 6000000;
  // MPEG-2 asks the library (twice the rate here); MPEG-1 takes the default
  // the library gave at open; no picture size gives the rate itself.
  EXPECT_EQ(VideoMaxBitRateFor(Model(), Picture(720, 480), block, MPEG_TYPE_2), 8000000u);
  EXPECT_EQ(VideoMaxBitRateFor(Model(), Picture(720, 480), block, MPEG_TYPE_1), 6000000u);
  EXPECT_EQ(VideoMaxBitRateFor(Model(), Picture(0, 480), block, MPEG_TYPE_2), 4000000u);
}

}  // namespace
}  // namespace encfront
