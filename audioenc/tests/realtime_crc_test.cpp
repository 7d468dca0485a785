// The real-time builds with the CRC word on: every mode, bit rate and
// sampling frequency on a noisy, music-like input through the frame entry
// points. Each frame must be exactly as long as its header says (a longer
// one shifts every later frame for a decoder), and mpg123 must decode the
// whole stream without complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "peers.h"
#include "test_util.h"

using namespace audiotest;
namespace peer = orv::test;

namespace {

constexpr int kKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int kHz[3] = {44100, 48000, 32000};

// Gliding partials up to 13 kHz over loud, level-varying white noise, so
// that the bisection meets frames whose allocation ends close to the budget.
std::vector<int16_t> NoisyMusic(int rate, int channels, double seconds, unsigned seed) {
  const int n = static_cast<int>(rate * seconds);
  std::vector<int16_t> pcm(static_cast<size_t>(n) * channels);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double partials[] = {220.0, 330.0, 440.0, 660.0, 1320.0, 2640.0, 5280.0, 9000.0, 13000.0};
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double noiseLevel = 2000.0 * (1.2 + std::sin(2 * M_PI * 1.7 * t));
    for (int c = 0; c < channels; ++c) {
      double v = noiseLevel * noise(rng);
      for (int k = 0; k < 9; ++k) {
        const double f = partials[k] * (1.0 + 0.01 * std::sin(2 * M_PI * 0.3 * t + k));
        const double a = 3000.0 / (k + 1) * (1.0 + 0.5 * std::sin(2 * M_PI * 0.5 * t * (k + 1)));
        v += a * std::sin(2 * M_PI * f * t + 0.3 * k * c);
      }
      pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return pcm;
}

// Walks a stream by the lengths the library reported: every frame carries
// the CRC word and is exactly as long as its header's bit rate and padding
// make it.
void ExpectEveryFrameFillsItsSlot(const std::vector<uint8_t>& stream, const std::vector<uint32_t>& lengths) {
  size_t at = 0;
  for (size_t f = 0; f < lengths.size(); ++f) {
    ASSERT_LE(at + 4, stream.size()) << "frame " << f;
    const auto header = ParseFrames(std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + 4));
    ASSERT_EQ(header.size(), 1u) << "no header at frame " << f;
    const uint32_t slot = 144u * kKbps[header[0].bitRateIndex] * 1000u / kHz[header[0].sf] + header[0].padding;
    ASSERT_EQ(lengths[f], slot) << "frame " << f;
    EXPECT_EQ(header[0].protection, 1) << "frame " << f;
    at += lengths[f];
  }
  EXPECT_EQ(ParseFrames(stream).size(), lengths.size());
}

// mpg123 decodes every frame without skipping or complaining.
void ExpectMpg123DecodesCleanly(const std::vector<uint8_t>& stream, size_t frames, int channels) {
  peer::TempDir dir{"rtcrc"};
  const auto path = dir / "out.mp2";
  peer::WriteFile(path, stream);
  const auto r = peer::RunCommand({peer::RequirePeer("mpg123").string(), "-e", "s16", "-s", path.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.size(), frames * 1152 * channels * 2);
  for (const char* complaint : {"Skipped", "rror", "arning", "llegal", "sync"})
    EXPECT_EQ(r.err.find(complaint), std::string::npos) << r.err;
}

class RealTimeCrc : public testing::TestWithParam<const char*> {};

// Each run is preceded by a short run without the CRC word in the same
// process: nothing of the earlier run may carry over into the budget.
TEST_P(RealTimeCrc, EveryModeAndRateFillsItsSlotsAndDecodesCleanly) {
  Library lib(GetParam());
  for (LONG sf = 0; sf < 3; ++sf)
    for (LONG mode = 0; mode < 4; ++mode)
      for (LONG index = 1; index <= 14; ++index) {
        // The rates the parameter check accepts for the mode.
        if (mode < 3 && (index == 1 || index == 2 || index == 3 || index == 5)) continue;
        if (mode == 3 && index >= 11) continue;
        const int channels = mode == 3 ? 1 : 2;
        std::ostringstream name;
        name << kKbps[index] << " kbit/s " << kHz[sf] << " Hz mode " << mode;
        SCOPED_TRACE(name.str());
        EncodeAll(lib, Param(index, sf, mode, 0, 1), NoisyMusic(kHz[sf], channels, 0.1, 7), channels);
        const auto pcm = NoisyMusic(kHz[sf], channels, 0.75, static_cast<unsigned>(100 * sf + 16 * mode + index));
        std::vector<uint32_t> lengths;
        const auto stream = EncodeAll(lib, Param(index, sf, mode, 1, 1), pcm, channels, &lengths);
        ExpectEveryFrameFillsItsSlot(stream, lengths);
        if (HasFatalFailure()) return;
        ExpectMpg123DecodesCleanly(stream, lengths.size(), channels);
      }
}

// The CRC word switched on between two frames of one run is counted from
// the first frame that carries it.
TEST_P(RealTimeCrc, CrcSwitchedOnWithinARunIsCounted) {
  Library lib(GetParam());
  const int rate = 48000, channels = 2;
  const auto pcm = NoisyMusic(rate, channels, 1.0, 11);
  HMPAUDIO h = lib.Open();
  ASSERT_NE(h, nullptr);
  MPAudioParam p = Param(8, 1, 0, 0);
  ASSERT_EQ(lib.SetParam(h, &p), 0);
  ASSERT_EQ(lib.Begin(h), 0);
  std::vector<uint8_t> stream, buf(2000);
  std::vector<uint32_t> lengths;
  std::vector<int16_t> frame(1152 * channels);
  for (size_t f = 0; (f + 1) * frame.size() <= pcm.size(); ++f) {
    if (f == 2) {
      p.errorProtection = 1;
      ASSERT_EQ(lib.SetParam(h, &p), 0);
    }
    std::copy_n(pcm.begin() + f * frame.size(), frame.size(), frame.begin());
    MPAudioFrameIO io{frame.data(), static_cast<DWORD>(frame.size() * 2), buf.data(), static_cast<DWORD>(buf.size())};
    ASSERT_EQ(lib.Encode(h, &io), 0);
    if (f >= 2) {
      stream.insert(stream.end(), buf.begin(), buf.begin() + io.outputBytes);
      lengths.push_back(io.outputBytes);
    }
  }
  lib.End(h);
  lib.Close(h);
  ExpectEveryFrameFillsItsSlot(stream, lengths);
  if (HasFatalFailure()) return;
  ExpectMpg123DecodesCleanly(stream, lengths.size(), channels);
}

INSTANTIATE_TEST_SUITE_P(Builds, RealTimeCrc, testing::Values("RTQz2Audio.dll", "RTQz3Audio.dll"),
                         [](const auto& i) {
                           std::string n = i.param;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
