// Linear PCM conversion and the gain and channel step, against a model of
// the DVD sample layout: pairs of time slots carry each sample's upper 16
// bits, then the extension bytes of the pair.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/decoder/audio/pcm.h"

namespace {

using namespace orv::audiodec;

// The 24-bit value of a sample: distinct per slot and channel, signs mixed.
int32_t SampleValue(uint32_t slot, uint32_t channel) {
  return int32_t((slot * 7919u + channel * 104729u) % 0xFFFFFFu) - 0x800000;
}

// DVD linear PCM of `slots` time slots (a whole number of pairs).
std::vector<uint8_t> DvdLpcm(uint32_t slots, uint32_t channels, uint32_t bits) {
  std::vector<uint8_t> out;
  for (uint32_t pair = 0; pair < slots; pair += 2) {
    for (uint32_t slot = pair; slot < pair + 2; ++slot)
      for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t v = uint32_t(SampleValue(slot, c));
        out.push_back(uint8_t(v >> 16));
        out.push_back(uint8_t(v >> 8));
      }
    // Extension bytes (the samples' low bits), passed over.
    out.resize(out.size() + (bits - 16) * channels * 2 / 8, 0x5A);
  }
  return out;
}

// The expected 16-bit little-endian output: every slot at 48 kHz, every
// other slot at 96 kHz, the first one or two channels.
std::vector<uint8_t> Expected(uint32_t slots, uint32_t channels, uint32_t rate) {
  const uint32_t out = channels == 1 ? 1 : 2;
  std::vector<uint8_t> bytes;
  for (uint32_t slot = 0; slot < slots; slot += rate / 48000)
    for (uint32_t c = 0; c < out; ++c) {
      const uint32_t v = uint32_t(SampleValue(slot, c));
      bytes.push_back(uint8_t(v >> 8));
      bytes.push_back(uint8_t(v >> 16));
    }
  return bytes;
}

TEST(LpcmConversion, GivesTheUpperSixteenBitsOfTheFirstChannels) {
  struct Case {
    uint32_t bits, rate, channels;
  } cases[] = {
      {16, 48000, 2}, {20, 48000, 2}, {24, 48000, 2}, {16, 96000, 2}, {20, 96000, 2}, {24, 96000, 2},
      {16, 48000, 6}, {20, 48000, 6}, {24, 48000, 6}, {16, 96000, 6}, {24, 96000, 6}, {16, 48000, 1},
      {24, 48000, 1}, {20, 96000, 1}, {16, 48000, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bit, " << c.rate << " Hz, " << c.channels << " channels");
    const LpcmForm form{c.channels, c.channels == 1 ? 1u : 2u, c.bits, c.rate};
    const uint32_t slotsPerFrame = c.rate == 48000 ? 80 : 160;
    const uint32_t frames = 3;
    const std::vector<uint8_t> in = DvdLpcm(slotsPerFrame * frames, c.channels, c.bits);
    const std::vector<uint8_t> expected = Expected(slotsPerFrame * frames, c.channels, c.rate);
    const uint32_t n = form.outputChannels * 160;  // one frame of output
    ASSERT_EQ(in.size(), size_t(LpcmInputBytes(n, form)) * frames) << "a frame's input bytes";
    std::vector<uint8_t> out(n * frames, 0xEE);
    size_t read = 0;
    for (uint32_t f = 0; f < frames; ++f) {
      ConvertLpcm(in.data() + read, out.data() + f * n, n, form);
      read += LpcmInputBytes(n, form);
    }
    EXPECT_EQ(out, expected);
  }
}

int16_t Sample(const std::vector<uint8_t>& b, size_t i) {
  int16_t v;
  std::memcpy(&v, b.data() + 2 * i, 2);
  return v;
}

std::vector<uint8_t> Pairs(std::initializer_list<int16_t> samples) {
  std::vector<uint8_t> b(samples.size() * 2);
  std::memcpy(b.data(), samples.begin(), b.size());
  return b;
}

TEST(GainAndChannel, RoundsToTheNearestAndSaturates) {
  struct Case {
    const char* what;
    int gain;
    uint32_t choice;
    std::vector<int16_t> expected;  // of the pairs (20000, -3), (101, -32768)
  } cases[] = {
      {"unity, both", 100, kBothChannels, {20000, -3, 101, -32768}},
      {"silence", 0, kLeftToBoth, {0, 0, 0, 0}},
      {"half: halves away from zero", 50, kBothChannels, {10000, -2, 51, -16384}},
      {"300 % saturates instead of wrapping", 300, kBothChannels, {32767, -9, 303, -32768}},
      {"left to both at unity", 100, kLeftToBoth, {20000, 20000, 101, 101}},
      {"right to both at unity", 100, kRightToBoth, {-3, -3, -32768, -32768}},
      {"left to both at 150 %", 150, kLeftToBoth, {30000, 30000, 152, 152}},
      {"right to both at 300 %", 300, kRightToBoth, {-9, -9, -32768, -32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> pcm = Pairs({20000, -3, 101, -32768});
    ApplyGainAndChannel(pcm.data(), uint32_t(pcm.size()), c.gain, c.choice);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(Sample(pcm, i), c.expected[i]) << i;
  }
}

}  // namespace
