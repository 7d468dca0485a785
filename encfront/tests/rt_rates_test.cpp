// The real-time build's default video bit rate and the sets it derives
// from descriptions of coded data, on its own objects. No video library is
// bound, so the library's answer is 0 and the front end's estimate stands
// where no shape overrides it.
#include <gtest/gtest.h>

#include "base/build.h"
#include "params/model.h"
#include "params/video_rates.h"
#include "session/intake.h"

namespace encfront {
namespace {

BITMAPINFOHEADER Picture(LONG width, LONG height) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 16;
  return h;
}

// The Video CD parameter shape at a picture rate and aspect.
VideoSet VideoCdShape(DWORD pictureRate, DWORD aspect) {
  VideoSet v{};
  DWORD* w = v.word;
  w[VPB_MC_MODE] = 1;
  w[VPB_MC_SEARCH_AREA] = 15;
  w[VPB_HALF_PEL] = 1;
  w[VPB_MAX_FRAME_INTERVAL] = 2;
  w[VPB_MAX_GROUP_INTERVAL] = 15;
  w[VPB_TIME_CODE] = 1;
  w[VPB_INTRA_SETUP] = 0;
  w[VPB_RATE_CONTROL] = 1;
  w[VPB_PRE_FILTER] = 4;
  w[VPB_PICTURE_RATE] = pictureRate;
  w[VPB_PEL_ASPECT] = aspect;
  return v;
}

TEST(RtDefaultVideoRate, ShapesAndSizes) {
  struct Case {
    const char* what;
    LONG width, height;
    VideoSet video;
    DWORD mpegType, expected;
  } cases[] = {
      {"Video CD, MPEG-1", 352, 240, VideoCdShape(4, 12), 1, 1120000},
      {"Video CD, MPEG-2", 352, 240, VideoCdShape(4, 12), 2, 1120000},
      {"Video CD at 25 Hz", 352, 288, VideoCdShape(3, 8), 1, 1120000},
      // trunc(76800 / 76800 x 1016000 / (30 / 29.97)) = 1014983, rounded
      {"320 x 240 of the Video CD shape", 320, 240, VideoCdShape(4, 1), 1, 1015000},
      // 352 x 240 of aspect 1: the loose shape, rounded and below 1120000
      {"352 x 240 at aspect 1", 352, 240, VideoCdShape(4, 1), 1, 1116000},
      // the preset's GOP shape at 640 x 480 and 25 Hz:
      // round(trunc(4 x 1016000 / 1.2)) for MPEG-1 ...
      {"GOP shape 640 x 480 MPEG-1", 640, 480, VideoCdShape(3, 1), 1, 3387000},
      // ... and for MPEG-2 the rate above 640 x 480, from 4050000
      {"GOP shape 640 x 480 MPEG-2", 640, 480, VideoCdShape(3, 1), 2, 4050000},
      {"GOP shape 720 x 576 MPEG-2", 720, 576, VideoCdShape(3, 1), 2, 4097000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamModel m;
    EXPECT_EQ(DefaultVideoBitRateFor(m, Picture(c.width, c.height), c.video, c.mpegType, 0), c.expected);
  }
}

// MPEG-2's own sizes take their rate whatever the library or the shapes
// gave; the low-rate shape follows the picture rate, 30/60 at code 8.
TEST(RtDefaultVideoRate, Mpeg2SizesAndTheLowRateShape) {
  for (DWORD code : {0x20008u, 0x20011u}) {
    VideoSet v = VideoCdShape(4, 12);
    v.word[VPB_RESIZE_FLAG] = code;
    ParamModel m;
    EXPECT_EQ(DefaultVideoBitRateFor(m, Picture(720, 480), v, MPEG_TYPE_2, 0), 2500000u) << code;
  }
  for (DWORD code : {0x20006u, 0x20007u, 0x2000Fu, 0x20010u}) {
    VideoSet v = VideoCdShape(4, 12);
    v.word[VPB_RESIZE_FLAG] = code;
    ParamModel m;
    EXPECT_EQ(DefaultVideoBitRateFor(m, Picture(720, 480), v, MPEG_TYPE_2, 0), 2000000u) << code;
  }
  struct Case {
    DWORD pictureRate, expected;
  } lowRate[] = {
      {8, 1818000},  // trunc(76800 / 168960 x 2000000 / 0.5), rounded
      {5, 909000},
      {6, 1515000},  // 30/50
  };
  for (const Case& c : lowRate) {
    VideoSet v = VideoCdShape(c.pictureRate, 1);
    v.word[VPB_PRE_FILTER] = 1;
    ParamModel m;
    EXPECT_EQ(DefaultVideoBitRateFor(m, Picture(320, 240), v, MPEG_TYPE_2, 0), c.expected) << c.pictureRate;
  }
}

// Picture-rate codes without a rate (0 and the reserved 9 to 15) divide
// by nothing: the estimate stands, and the clamp holds it.
TEST(RtDefaultVideoRate, CodesWithoutARate) {
  for (DWORD code : {0u, 9u, 15u, 0xFFFFFFFFu}) {
    VideoSet v = VideoCdShape(code, 1);
    v.word[VPB_PRE_FILTER] = 1;
    ParamModel m;
    const BITMAPINFOHEADER input = Picture(320, 240);
    BITMAPINFOHEADER output{};
    FillVideoLibParam(&output, v, input);
    EXPECT_EQ(DefaultVideoBitRateFor(m, input, v, MPEG_TYPE_2, 0), EstimateVideoBitRate(output, v)) << code;
    const DWORD clamped = DefaultVideoBitRateFor(m, input, v, MPEG_TYPE_2, 1);
    EXPECT_GE(clamped, 800000u) << code;
    EXPECT_LE(clamped, 15000000u) << code;
  }
}

MpegVideoTransInfo VideoInfo(DWORD width, DWORD height, DWORD aspect, DWORD rateCode, DWORD rate, DWORD mpeg2,
                             DWORD average) {
  MpegVideoTransInfo v{};
  v.width = width;
  v.height = height;
  v.aspectRatio = aspect;
  v.frameRateCode = rateCode;
  v.bitRate = rate;
  v.mpeg2 = mpeg2;
  v.userDataBitRate = average;
  return v;
}

MpegAudioTransInfo AudioInfo(DWORD bitRateIndex, DWORD channels) {
  MpegAudioTransInfo a{};
  a.layer = 2;
  a.bitRateIndex = bitRateIndex;
  a.channels = channels;
  a.samplingFrequency = 0;
  return a;
}

TEST(RtCodedDataSets, SystemSetsOfTheDescriptions) {
  struct Case {
    const char* what;
    MpegVideoTransInfo video;
    MpegAudioTransInfo audio;
    int result;
    DWORD bitRate, packSize, variable, header;
  } cases[] = {
      {"MPEG-1 average below the rate", VideoInfo(352, 240, 12, 4, 4000000, 0, 2000000), AudioInfo(11, 2), 0, 0,
       0, 0, 0},
      {"Video CD", VideoInfo(352, 240, 12, 4, 1120000, 0, 0), AudioInfo(11, 2), 1, 1394400, 2324, 0, 1394400},
      // 1130000 is no Video CD rate here: the mux rate of its total,
      // (1130000 + 224000) x 1.0158731 = 1375492, plus 1% rounded up to 400
      {"near the Video CD rate", VideoInfo(352, 240, 12, 4, 1130000, 0, 0), AudioInfo(11, 2), 1, 1389600, 2048, 0,
       1389600},
      {"the 2788800 rate of MPEG-2", VideoInfo(480, 480, 3, 4, 2500000, 1, 0), AudioInfo(11, 2), 1, 2788800, 2048,
       0, 2788800},
      {"the 2788800 rate of variable MPEG-2", VideoInfo(480, 576, 3, 3, 2519200, 1, 2000000), AudioInfo(9, 2), 1,
       2788800, 2048, 0, 2788800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamModel m;
    SetVideoTransInfo(m, c.video);
    ASSERT_EQ(SetTransParamSets(m, c.video, c.audio), c.result);
    if (!c.result) continue;
    const SystemParamSet& s = m.sets.system;
    EXPECT_EQ(s.bitRate, c.bitRate);
    EXPECT_EQ(s.packSize, c.packSize);
    EXPECT_EQ(s.variableRate, c.variable);
    EXPECT_EQ(s.headerBitRate, c.header);
  }
}

// A coded-video description: the average rate is the video rate and the
// description's rate the largest; without an average the rate stands.
TEST(RtCodedDataSets, VideoSetOfADescription) {
  ParamModel m;
  m.sets.video.word[RTVPB_KERNEL_OPTION] = 1;
  SetVideoTransInfo(m, VideoInfo(352, 288, 8, 3, 1500000, 0, 1200000));
  const DWORD* w = m.sets.video.word;
  EXPECT_EQ(w[VPB_BITRATE], 1200000u);
  EXPECT_EQ(w[VPB_MAX_BITRATE], 1500000u);
  EXPECT_EQ(w[VPB_PICTURE_RATE], 3u);
  EXPECT_EQ(w[VPB_PEL_ASPECT], 8u);
  EXPECT_EQ(w[VPB_PRE_FILTER], 4u);
  EXPECT_EQ(w[RTVPB_KERNEL_OPTION], 0u);
  EXPECT_EQ(m.mpegType, MPEG_TYPE_1);
  EXPECT_EQ(m.output.header.biWidth, 352);
  SetVideoTransInfo(m, VideoInfo(720, 480, 2, 4, 6000000, 1, 0));
  EXPECT_EQ(w[VPB_BITRATE], 6000000u);
  EXPECT_EQ(m.mpegType, MPEG_TYPE_2);
}

}  // namespace
}  // namespace encfront
