// The payload of the audio filter's input samples: which packets carry
// audio, and that every length stays within its packet and its sample.
#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"
#include "filters/decoder/audio/pes_payload.h"

namespace {

using namespace orv::audiodec;
using audiotest::InPack;
using audiotest::LpcmPacket;
using audiotest::PesPacket;

const std::vector<uint8_t> kAudio = {0xFF, 0xFD, 0x94, 0x00, 1, 2, 3, 4, 5, 6};

TEST(AudioPesPayload, PacketsAndTheirPayloads) {
  const std::vector<uint8_t> lpcm = LpcmPacket({2, 1, 6}, {9, 8, 7, 6});
  std::vector<uint8_t> ac3 = PesPacket(0xBD, {0x80, 1, 0, 1, 0x0B, 0x77});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    PayloadKind kind;
    size_t offset, length;
    uint8_t streamId;
  } cases[] = {
      {"MPEG audio", PesPacket(0xC0, kAudio), PayloadKind::kMpegAudio, 9, kAudio.size(), 0xC0},
      {"MPEG audio with a stamp", PesPacket(0xC3, kAudio, true, 90000), PayloadKind::kMpegAudio, 14, kAudio.size(),
       0xC3},
      {"in a pack", InPack(PesPacket(0xC0, kAudio)), PayloadKind::kMpegAudio, 23, kAudio.size(), 0xC0},
      {"linear PCM", lpcm, PayloadKind::kLpcm, 16, 4, 0xA0},
      {"linear PCM in a pack", InPack(lpcm), PayloadKind::kLpcm, 30, 4, 0xA0},
      {"AC-3", ac3, PayloadKind::kNone, 0, 0, 0},
      {"a video packet in a pack", InPack(PesPacket(0xE0, {0xA0, 1, 2, 3, 4, 5, 6, 7})), PayloadKind::kNone, 0, 0, 0},
      {"an elementary stream", kAudio, PayloadKind::kElementary, 0, kAudio.size(), 0},
      {"stream 0xC8 reads as elementary", PesPacket(0xC8, kAudio), PayloadKind::kElementary, 0, kAudio.size() + 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AudioPayload p = FindAudioPayload(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(p.kind, c.kind);
    if (c.kind == PayloadKind::kNone) continue;
    EXPECT_EQ(p.data, c.bytes.data() + c.offset);
    EXPECT_EQ(p.length, c.length);
    if (c.kind != PayloadKind::kElementary) {
      EXPECT_EQ(p.streamId, c.streamId);
    }
  }
  const AudioPayload p = FindAudioPayload(lpcm.data(), lpcm.size());
  EXPECT_EQ(p.lpcm.quantisation, 2u);
  EXPECT_EQ(p.lpcm.sampling, 1u);
  EXPECT_EQ(p.lpcm.channelsMinus1, 5u);
  EXPECT_EQ(p.lpcm.frames, 1u);
  EXPECT_EQ(p.lpcm.frameNumber, 4u);
  EXPECT_EQ(p.lpcm.firstAccessUnit, 4u);
  EXPECT_EQ(p.lpcm.dynamicRange, 0x80u);
}

// A length field that the sample does not hold, or that is shorter than
// the packet's own header, never reaches past the sample.
TEST(AudioPesPayload, LengthsAreBoundedByThePacketAndTheSample) {
  std::vector<uint8_t> longer = PesPacket(0xC0, kAudio);
  longer[4] = 0x10;  // 4096 bytes announced, 19 there
  AudioPayload p = FindAudioPayload(longer.data(), longer.size());
  EXPECT_EQ(p.kind, PayloadKind::kMpegAudio);
  EXPECT_EQ(p.length, kAudio.size()) << "the sample's end bounds the payload";

  std::vector<uint8_t> shorter = PesPacket(0xC0, kAudio, true, 0);
  shorter[4] = 0, shorter[5] = 4;  // fewer than 3 + header data length
  EXPECT_EQ(FindAudioPayload(shorter.data(), shorter.size()).kind, PayloadKind::kNone);

  std::vector<uint8_t> lpcm = LpcmPacket({0, 0, 2}, {1, 2, 3, 4});
  lpcm[4] = 0, lpcm[5] = 9;  // room for the substream but not the LPCM header: L - H - 10 < 0
  EXPECT_EQ(FindAudioPayload(lpcm.data(), lpcm.size()).kind, PayloadKind::kNone);
  lpcm[5] = 10;  // exactly the headers: an empty payload
  p = FindAudioPayload(lpcm.data(), lpcm.size());
  EXPECT_EQ(p.kind, PayloadKind::kLpcm);
  EXPECT_EQ(p.length, 0u);

  const std::vector<uint8_t> whole = InPack(PesPacket(0xC0, kAudio));
  for (size_t n = 1; n < whole.size(); ++n) {
    const AudioPayload cut = FindAudioPayload(whole.data(), n);
    if (cut.kind == PayloadKind::kNone || cut.kind == PayloadKind::kElementary) continue;
    EXPECT_LE(cut.data + cut.length, whole.data() + n) << n;
  }
}

}  // namespace
