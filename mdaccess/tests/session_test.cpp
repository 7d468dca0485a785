// The stream description of the playback session from a sequence header
// and an audio frame header.
#include <gtest/gtest.h>

#include <memory>

#include "mdaccess/src/session.h"

namespace {

TEST(SessionDescription, VideoFieldsFollowTheSequenceHeader) {
  struct Case {
    int32_t aspect, rateCode;
    uint32_t pelAspect, frameRate;
  };
  const Case cases[] = {{1, 3, 10000, 25000}, {2, 1, 6735, 23976}, {3, 4, 7031, 29970}, {8, 7, 9157, 59940},
                        {14, 8, 12015, 60000}, {15, 9, 10000, 30000}, {16, 15, 0, 30000}, {0, 16, 10000, 29970}};
  for (const Case& c : cases) {
    VideoSequenceInfo sequence{1, 352, 288, c.aspect, c.rateCode, 7500, 112, 1};
    MdOpenInfo info{};
    info.streamFlags = MD_STREAM_TIMING;
    md::DescribeVideo(sequence, &info);
    EXPECT_EQ(info.streamFlags, uint32_t(MD_STREAM_TIMING | MD_STREAM_VIDEO));
    EXPECT_EQ(info.pelAspect, c.pelAspect) << c.aspect;
    EXPECT_EQ(info.frameRate, c.frameRate) << c.rateCode;
    EXPECT_EQ(info.width, 352u);
    EXPECT_EQ(info.height, 288u);
    EXPECT_EQ(info.constrainedParameters, 1u);
    EXPECT_EQ(info.videoBytesPerSecond, 375000u);  // 3 Mbit/s
    EXPECT_EQ(info.vbvBytes, 112u * 2048);
  }
}

TEST(SessionDescription, AudioFieldsFollowTheFrameHeader) {
  struct Case {
    uint32_t layerBits, bitRateIndex, samplingIndex, mode, modeExtension;
    uint32_t layer, bytesPerSecond, rate;
    int32_t bound;
  };
  const Case cases[] = {
      {2, 11, 0, 0, 0, 2, 28000, 44100, 0},   // Layer II 224 kbit/s stereo
      {2, 3, 1, 1, 0, 2, 7000, 48000, 4},     // 56 kbit/s cut to 7 kB/s; joint stereo
      {2, 14, 2, 1, 3, 2, 48000, 32000, 16},  //
      {3, 14, 1, 1, 2, 1, 56000, 48000, 12},  // Layer I 448 kbit/s
      {3, 0, 0, 2, 0, 1, 1000, 44100, 0},     // free format
      {1, 9, 0, 3, 0, 3, 0, 44100, 0},        // Layer III
      {0, 9, 3, 1, 4, 0, 0, 0, -1},           // reserved layer and rate, extension beyond the table
  };
  for (const Case& c : cases) {
    KxAudioHeader header{};
    header.layerBits = c.layerBits;
    header.bitRateIndex = c.bitRateIndex;
    header.samplingIndex = c.samplingIndex;
    header.mode = c.mode;
    header.modeExtension = c.modeExtension;
    header.emphasis = 1;
    MdOpenInfo info{};
    info.reserved2 = 77;
    md::DescribeAudio(header, &info);
    EXPECT_EQ(info.streamFlags, uint32_t(MD_STREAM_AUDIO));
    EXPECT_EQ(info.layer, c.layer) << c.layerBits;
    EXPECT_EQ(info.audioBytesPerSecond, c.bytesPerSecond) << c.layerBits << " " << c.bitRateIndex;
    EXPECT_EQ(info.samplingRate, c.rate);
    EXPECT_EQ(info.mode, c.mode);
    EXPECT_EQ(info.bound, c.bound) << c.mode << " " << c.modeExtension;
    EXPECT_EQ(info.emphasis, 1u);
    EXPECT_EQ(info.reserved2, 0u);
  }
}

// The byte rate divides by the stamps' distance: 0 when the stamps were
// never measured or are equal, instead of a division by zero.
TEST(SessionDescription, BytesPerSecondNeedsTwoDifferentStamps) {
  auto reader = std::make_unique<md::SegmentReader>();
  *reader = md::SegmentReader{};
  EXPECT_EQ(md::SessionBytesPerSecond(*reader), 0u);
  reader->totalSize = 4500000;
  reader->startStamp = reader->endStamp = 123456;
  EXPECT_EQ(md::SessionBytesPerSecond(*reader), 0u);
  reader->endStamp = 123456 + 10 * 90000;  // 10 s
  EXPECT_EQ(md::SessionBytesPerSecond(*reader), 450000u);
  reader->startStamp = 0x1FFFFFFFF - 90000;  // across the clock's wrap (bit 33 marks it)
  reader->endStamp = (uint64_t{1} << 33) + 90000 * 2 - 1;
  EXPECT_EQ(md::SessionBytesPerSecond(*reader), 1500000u);
}

}  // namespace
