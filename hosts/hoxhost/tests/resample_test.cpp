// The host's audio conversion to the rate and channels a standard carries,
// through libswresample: the length in time kept, the tone kept, one
// channel to both at full level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hosts/hoxhost/resample.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// `frames` frames of a 1 kHz tone at `rate`, `channels` copies, at `bits`.
std::vector<uint8_t> Tone(int rate, int channels, int bits, int frames, double amplitude) {
  std::vector<uint8_t> pcm;
  for (int i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * kPi * 1000.0 * i / rate);
    for (int c = 0; c < channels; ++c) {
      if (bits == 8) {
        pcm.push_back(uint8_t(std::lround(128 + 127 * v)));
      } else {
        const int16_t s = int16_t(std::lround(32767 * v));
        pcm.push_back(uint8_t(s & 0xff));
        pcm.push_back(uint8_t(uint16_t(s) >> 8));
      }
    }
  }
  return pcm;
}

int16_t Sample(const std::vector<uint8_t>& pcm, size_t index) {
  int16_t s;
  std::memcpy(&s, pcm.data() + 2 * index, 2);
  return s;
}

TEST(HostResample, TheToneKeepsItsLengthAndShapeAtTheNewRate) {
  struct Case {
    int rate, channels, bits, outRate, outChannels;
  };
  const Case cases[] = {{48000, 2, 16, 44100, 2}, {44100, 2, 16, 48000, 2}, {22050, 1, 8, 44100, 2},
                        {32000, 1, 16, 48000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz to " + std::to_string(c.outRate));
    const int frames = c.rate / 10;  // 0.1 s
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(hoxhost::ResamplePcm(Tone(c.rate, c.channels, c.bits, frames, 0.5), c.bits, c.channels, c.rate,
                                     c.outChannels, c.outRate, &out, &error))
        << error;
    const size_t outFrames = size_t(c.outRate) / 10;
    ASSERT_EQ(out.size(), outFrames * 2 * c.outChannels);
    // Away from the filter's edges, every channel is the tone at the new
    // rate (at most the resampler's delay of a few samples late) at the
    // level it had.
    double best = 0;
    for (int lag = 0; lag < 64; ++lag) {
      double signal = 0, noise = 0;
      for (size_t i = 200; i + 200 < outFrames; ++i) {
        const double ideal = 0.5 * 32767 * std::sin(2 * kPi * 1000.0 * double(i - size_t(lag)) / c.outRate);
        for (int ch = 0; ch < c.outChannels; ++ch) {
          const double d = Sample(out, i * c.outChannels + ch) - ideal;
          signal += ideal * ideal;
          noise += d * d;
        }
      }
      best = std::max(best, 10 * std::log10(signal / std::max(noise, 1.0)));
    }
    EXPECT_GT(best, c.bits == 8 ? 30.0 : 50.0);
  }
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(hoxhost::ResamplePcm(Tone(48000, 2, 16, 100, 0.5), 24, 2, 48000, 2, 44100, &out, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
