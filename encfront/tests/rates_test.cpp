// The rate rules of the parameter model: system multiplex rates, the video
// rate a system rate leaves, the derived system set and the estimates.
#include <gtest/gtest.h>

#include "encfront/encfront.h"
#include "params/rates.h"

namespace encfront {
namespace {

// Only the layer and the rate index are filled in and the rest stays zero, so a test varies the
// audio rate alone.
AudioParamSet AudioAt(LONG index) {
  AudioParamSet a{};
  a.param.layer = 2;
  a.param.bitRateIndex = index;
  return a;
}

// Video, audio and their system stream.
constexpr DWORD kMultiplexed = ENCODE_TYPE_VIDEO | ENCODE_TYPE_AUDIO | ENCODE_TYPE_SYSTEM;

SystemParamSet SystemAt(DWORD rate) {
  SystemParamSet s{};
  s.bitRate = rate;
  return s;
}

TEST(Rates, SystemMuxRate) {
  // A hundredth more is 1010000, already 2525 x 400, so an exact multiple is not raised by a
  // further step.
  EXPECT_EQ(SystemMuxRate(1000000), 1010000u);
  EXPECT_EQ(SystemMuxRate(1209600), 1222000u);  // 1221696 rounded up to a multiple of 400
}

// The expected rate is the total the system rate carries less the audio rate: 1208000 - 192000 =
// 1016000 for index 10, and 4318000 - 224000 = 4094000 for index 11.
TEST(Rates, MaxVideoBitRateForAudioTable) {
  struct Case {
    DWORD systemRate;
    LONG audioIndex;
    // Unsigned, so a difference below zero must be answered with 0 instead of wrapping to a huge
    // rate. For 1261568 the remainder 1016624 goes down to a multiple of 2000, 1016000.
    DWORD video;
  } cases[] = {
      {1228800, 10, 1016000},
      {196608, 14, 0},              // 176000 - 384000 is below 0
      {4390912, 11, 4094000},
      {SYSTEM_RATE_VARIABLE, 11, 4094000},
      {2788800, 11, 2724000 - 224000},  // not in the table: the named rows' total
      {1261568, 11, (1240624 - 224000) / 2000 * 2000},  // nor there: the rate's capacity
      {1228800, 15, 1208000},       // index 15 has no rate
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaxVideoBitRateForAudio(AudioAt(c.audioIndex), SystemAt(c.systemRate)), c.video)
        << c.systemRate << " with audio index " << c.audioIndex;
}

TEST(Rates, DeriveSystemParamsTable) {
  struct Case {
    const char* what;
    DWORD mpegType, videoRate;
    LONG audioIndex;
    // The mask decides what counts towards the total: 1016000 with index 10 gives 1208000 under
    // kMultiplexed, while a video-only row totals its video rate.
    DWORD typeMask;
    DWORD systemRate, packSize;
  } cases[] = {
      {"MPEG-1 total 1300000", MPEG_TYPE_1, 1300000, 0, ENCODE_TYPE_VIDEO, 1394400, 2324},
      {"MPEG-1 total 1208000", MPEG_TYPE_1, 1016000, 10, kMultiplexed, 1228800, 2048},
      {"MPEG-1 above every row", MPEG_TYPE_1, 6000000, 10, kMultiplexed, 4915200, 2048},
      {"MPEG-2 total 4318000 (4390895 after the factor)", MPEG_TYPE_2, 4094000, 11, kMultiplexed, 4390912, 2048},
      {"MPEG-2 total 4318001", MPEG_TYPE_2, 4318001, 0, ENCODE_TYPE_VIDEO, 4390912, 2048},
      {"MPEG-2 above every rate", MPEG_TYPE_2, 15224000, 11, kMultiplexed, 15482880, 2048},
      {"MPEG-2 small total", MPEG_TYPE_2, 1000000, 0, ENCODE_TYPE_VIDEO, 1261568, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoParamBlock video{};
    video.word[VPB_BITRATE] = c.videoRate;
    // The rate of 1 and the variable flag are values the call must replace, so a field left
    // untouched fails the checks below.
    SystemParamSet system = SystemAt(1);
    system.variableRate = 1;
    BITMAPINFOHEADER picture{};
    EXPECT_EQ(DeriveSystemParams(Model(), video, AudioAt(c.audioIndex), system, picture, c.typeMask, c.mpegType), 1);
    EXPECT_EQ(system.bitRate, c.systemRate);
    EXPECT_EQ(system.packSize, c.packSize);
    EXPECT_EQ(system.headerBitRate, c.systemRate);
    EXPECT_EQ(system.variableRate, 0u);
  }
}

TEST(Rates, TotalStreamBitRateTable) {
  EXPECT_EQ(TotalStreamBitRate(4094000, 11, kMultiplexed, MPEG_TYPE_2), 4390895u);
  // The coded flags count like the raw ones, and the factor applies without the system flag.
  EXPECT_EQ(TotalStreamBitRate(4094000, 11, ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED, MPEG_TYPE_2), 4390895u);
  EXPECT_EQ(TotalStreamBitRate(4094000, 11, ENCODE_TYPE_AUDIO, MPEG_TYPE_2), 227781u);  // audio alone
  EXPECT_EQ(TotalStreamBitRate(1016000, 10, kMultiplexed, MPEG_TYPE_1), 1227174u);
}

TEST(Rates, FrameSizes) {
  EXPECT_EQ(FindFrameSizeCode(nullptr, 176, 144), 1);
  EXPECT_EQ(FindFrameSizeCode(nullptr, 400, 300), -1);
  BITMAPINFOHEADER own{};
  own.biWidth = 352;
  own.biHeight = 288;
  EXPECT_EQ(FindFrameSizeCode(&own, 352, 288), 0);
  // Start values that a refused code must not overwrite; w is checked after two refusals.
  LONG w = 1, h = 2;
  EXPECT_FALSE(LookupFrameSize(0x20000, &w, &h));
  EXPECT_FALSE(LookupFrameSize(19, &w, &h));
  EXPECT_EQ(w, 1);
  // 19 is refused but 0x20007 is found, so the limit cannot apply to the whole value with its high
  // bits.
  EXPECT_TRUE(LookupFrameSize(0x20007, &w, &h));
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 480);
}

TEST(Rates, EstimateStreamBitRate) {
  BITMAPINFOHEADER sif{};
  sif.biWidth = 352;
  sif.biHeight = 240;
  PCMWAVEFORMAT stereo{}, mono{};
  stereo.wf.nChannels = 2;
  mono.wf.nChannels = 1;
  EXPECT_EQ(EstimateStreamBitRate(&sif, &stereo), 1310000u);
  // Mono takes 1310000 - 1246000 = 64000 off the estimate for the same picture.
  EXPECT_EQ(EstimateStreamBitRate(&sif, &mono), 1246000u);
  EXPECT_EQ(EstimateStreamBitRate(nullptr, nullptr), 1208000u);  // 320 x 240 and stereo
}

}  // namespace
}  // namespace encfront
