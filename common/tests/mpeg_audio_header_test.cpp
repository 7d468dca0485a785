#include "common/mpeg_audio_header.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using orv::MpegAudioHeader;

std::array<uint8_t, 4> Header(uint32_t id, uint32_t layerBits, uint32_t rate, uint32_t sampling, uint32_t padding) {
  return {0xFF, uint8_t(0xF0 | id << 3 | layerBits << 1 | 1), uint8_t(rate << 4 | sampling << 2 | padding << 1),
          0xC4};
}

struct FrameCase {
  uint32_t layerBits, rate, sampling, padding;
  uint32_t bytes;
};

// Frame lengths from the standard's formulas, by hand.
TEST(MpegAudioHeader, FrameBytesWithPaddingSlots) {
  const FrameCase cases[] = {
      {orv::kLayerBitsII, 10, 0, 0, 626},  // 192 kbit/s at 44.1 kHz
      {orv::kLayerBitsII, 10, 0, 1, 627},
      {orv::kLayerBitsII, 14, 1, 0, 1152},  // 384 kbit/s at 48 kHz
      {orv::kLayerBitsII, 1, 2, 1, 145},    // 32 kbit/s at 32 kHz
      {orv::kLayerBitsI, 14, 2, 0, 672},    // 448 kbit/s at 32 kHz: 4 x 168
      {orv::kLayerBitsI, 14, 2, 1, 676},    // a 4-byte slot
      {orv::kLayerBitsI, 1, 0, 0, 32},      // 32 kbit/s at 44.1 kHz: 4 x 8
      {orv::kLayerBitsIII, 9, 0, 0, 417},   // 128 kbit/s at 44.1 kHz
      {orv::kLayerBitsII, 0, 0, 0, 0},      // free format
      {orv::kLayerBitsII, 15, 0, 0, 0},     // forbidden
      {orv::kLayerBitsII, 5, 3, 0, 0},      // reserved frequency
  };
  for (const FrameCase& c : cases) {
    const auto bytes = Header(1, c.layerBits, c.rate, c.sampling, c.padding);
    MpegAudioHeader h{};
    ASSERT_TRUE(orv::ParseMpegAudioHeader(bytes.data(), &h));
    EXPECT_EQ(orv::MpegAudioFrameBytes(h), c.bytes) << c.layerBits << " " << c.rate << " " << c.sampling;
  }
}

TEST(MpegAudioHeader, FieldsAndWhatTheDecodersRead) {
  const uint8_t bytes[4] = {0xFF, 0xFD, 0xA7, 0x9E};  // ID 1, Layer II, no CRC, 192k, 32 kHz, pad, private
  MpegAudioHeader h{};
  ASSERT_TRUE(orv::ParseMpegAudioHeader(bytes, &h));
  EXPECT_EQ(h.id, 1u);
  EXPECT_EQ(h.layerBits, uint32_t(orv::kLayerBitsII));
  EXPECT_EQ(h.protection, 1u);
  EXPECT_EQ(h.bitRateIndex, 10u);
  EXPECT_EQ(h.samplingIndex, 1u);
  EXPECT_EQ(h.padding, 1u);
  EXPECT_EQ(h.privateBit, 1u);
  EXPECT_EQ(h.mode, 2u);
  EXPECT_EQ(h.modeExtension, 1u);
  EXPECT_EQ(h.copyright, 1u);
  EXPECT_EQ(h.original, 1u);
  EXPECT_EQ(h.emphasis, 2u);
  EXPECT_TRUE(orv::IsDecodableMpegAudioHeader(h));

  const uint8_t noSync[4] = {0xFF, 0xE0, 0, 0};
  EXPECT_FALSE(orv::ParseMpegAudioHeader(noSync, &h));
  struct Refused {
    uint32_t id, layerBits, rate, sampling;
  } refused[] = {{0, 2, 5, 0}, {1, 1, 5, 0}, {1, 0, 5, 0}, {1, 2, 0, 0}, {1, 2, 15, 0}, {1, 2, 5, 3}};
  for (const Refused& r : refused) {
    const auto b = Header(r.id, r.layerBits, r.rate, r.sampling, 0);
    ASSERT_TRUE(orv::ParseMpegAudioHeader(b.data(), &h));
    EXPECT_FALSE(orv::IsDecodableMpegAudioHeader(h)) << r.id << r.layerBits << r.rate << r.sampling;
  }
}

// Headers of ID 0 (ISO/IEC 13818-3 lower sampling frequencies) have rates
// and lengths of their own; ID 1 headers read the same as above.
TEST(MpegAudioHeader, EitherIdUsesTheTablesOfItsStandard) {
  struct Case {
    uint32_t id, layerBits, rate, sampling, padding;
    uint32_t kbps, hz, bytes;
    bool decodable;
  } cases[] = {
      {0, orv::kLayerBitsII, 8, 1, 0, 64, 24000, 384, true},    // 64 kbit/s at 24 kHz
      {0, orv::kLayerBitsII, 14, 0, 1, 160, 22050, 1045, true},  // 160 kbit/s at 22.05 kHz, padded
      {0, orv::kLayerBitsII, 1, 2, 0, 8, 16000, 72, true},       // 8 kbit/s at 16 kHz
      {0, orv::kLayerBitsI, 14, 1, 0, 256, 24000, 512, true},    // 4 x 128
      {0, orv::kLayerBitsI, 1, 2, 1, 32, 16000, 100, true},      // 4 x (24 + 1)
      {0, orv::kLayerBitsII, 15, 1, 0, 0, 24000, 0, false},      // forbidden
      {0, orv::kLayerBitsII, 0, 1, 0, 0, 24000, 0, false},       // free format
      {0, orv::kLayerBitsII, 5, 3, 0, 40, 0, 0, false},          // reserved frequency
      {0, orv::kLayerBitsIII, 5, 1, 0, 40, 24000, 240, false},   // Layer III is not decoded
      {1, orv::kLayerBitsII, 10, 1, 0, 192, 48000, 576, true},
      {1, orv::kLayerBitsI, 14, 2, 1, 448, 32000, 676, true},
  };
  for (const Case& c : cases) {
    const auto bytes = Header(c.id, c.layerBits, c.rate, c.sampling, c.padding);
    MpegAudioHeader h{};
    ASSERT_TRUE(orv::ParseMpegAudioHeader(bytes.data(), &h));
    SCOPED_TRACE(testing::Message() << "ID " << c.id << " layer bits " << c.layerBits << " index " << c.rate
                                    << " sampling " << c.sampling);
    EXPECT_EQ(orv::MpegAudioHeaderBitRateKbps(h), c.kbps);
    EXPECT_EQ(orv::MpegAudioHeaderSamplingRate(h), c.hz);
    if (c.layerBits != orv::kLayerBitsIII) {
      EXPECT_EQ(orv::MpegAudioHeaderFrameBytes(h), c.bytes);
    }
    EXPECT_EQ(orv::IsDecodableMpegAudioHeaderOfEitherId(h), c.decodable);
    // The ID-1-only reading keeps refusing ID 0.
    if (c.id == 0) {
      EXPECT_FALSE(orv::IsDecodableMpegAudioHeader(h));
    }
  }
}

}  // namespace
