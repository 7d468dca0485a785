// Streams made through the streaming entry points of every build, checked by
// the real peers: ffprobe's duration and rate, ffmpeg's CRC check, mpg123's
// decode and its SNR against the source.
#include <gtest/gtest.h>

#include <cmath>

#include "peers.h"
#include "stream_util.h"
#include "test_util.h"

using namespace audiotest;
namespace peer = orv::test;

namespace {

struct Case {
  const char* name;
  WORD channels;
  DWORD rate;
  WORD bits;
  LONG sf;           // sampling-frequency index of the coded stream
  int codedRate;
  size_t chunk;      // bytes per job
  double snrFloor;   // dB against the source; 0 when the rate changes
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StreamInterop : public testing::TestWithParam<std::tuple<const char*, Case>> {};

// 2 s of ffmpeg's 1 kHz sine in the case's format.
std::vector<uint8_t> Source(const Case& c, const peer::fs::path& dir, std::vector<int16_t>* wide) {
  auto wav = dir / "src.wav";
  peer::MakeSineWav({.frequency = 1000, .sampleRate = static_cast<int>(c.rate), .channels = c.channels, .seconds = 2.0},
                    wav);
  *wide = peer::ReadWav(wav).samples;
  std::vector<uint8_t> bytes;
  if (c.bits == 8) {
    for (int16_t v : *wide) bytes.push_back(static_cast<uint8_t>((v + 32768) >> 8));
    for (auto& v : *wide) v = static_cast<int16_t>((((v + 32768) >> 8) - 128) * 256);
  } else {
    bytes.resize(wide->size() * 2);
    std::memcpy(bytes.data(), wide->data(), bytes.size());
  }
  return bytes;
}

TEST_P(StreamInterop, PeersDecodeTheStreamCleanly) {
  const auto& [file, c] = GetParam();
  StreamLibrary lib(file);
  peer::TempDir dir{"audiostream"};
  std::vector<int16_t> wide;
  auto pcm = Source(c, dir.path(), &wide);
  StreamSession s(lib, Pcm(c.channels, c.rate, c.bits), [&](MPAudioParam& p, PCMWAVEFORMAT& out) {
    p.samplingFrequency = c.sf;
    p.errorProtection = 1;
    out.wf.nSamplesPerSec = static_cast<DWORD>(c.codedRate);
  });
  ASSERT_EQ(s.beginResult, 0);
  EXPECT_EQ(s.out.wf.nSamplesPerSec, static_cast<DWORD>(c.codedRate));
  auto stream = s.EncodeAll(pcm, c.chunk);
  auto mp2 = dir.path() / "out.mp2";
  peer::WriteFile(mp2, stream);

  const auto probe = peer::Probe(mp2);
  const auto& audio = probe.Audio();
  EXPECT_EQ(audio.codecName, "mp2");
  EXPECT_EQ(audio.sampleRate, c.codedRate);
  EXPECT_EQ(audio.channels, c.channels);
  const double input = static_cast<double>(wide.size() / c.channels) / c.rate;
  const double frame = 1152.0 / c.codedRate;
  EXPECT_NEAR(probe.duration, input, frame) << "input " << input << " s";
  EXPECT_EQ(ParseFrames(stream).size(), static_cast<size_t>(std::ceil(input * c.codedRate / 1152.0 - 1e-9)));

  peer::Ffmpeg({"-err_detect", "crccheck+explode", "-i", mp2.string(), "-f", "null", "-"});
  auto r = peer::RunCommandOk({peer::RequirePeer("mpg123").string(), "-q", "-e", "s16", "-s", mp2.string()});
  std::vector<int16_t> decoded(r.out.size() / 2);
  std::memcpy(decoded.data(), r.out.data(), decoded.size() * 2);
  EXPECT_GE(decoded.size(), wide.size() * c.codedRate / c.rate);
  if (c.snrFloor > 0) {
    auto snr = peer::PcmSnr(std::span(wide).subspan(2304 * c.channels), decoded, c.channels, 3000);
    EXPECT_GT(snr.snrDb, c.snrFloor) << "lag " << snr.lag;
  }
}

// The floors: the fixed-point filter bank bounds a tone's SNR near 46 dB
// (both builds measure 45 to 46 dB on the 16-bit stereo tone); the 8-bit
// mono tone at 48 kHz measures 37 to 39 dB. Floors of 40 and 32 dB leave a
// margin for the decoder, and sit far above what a wrong polarity, a lost
// or doubled chunk or a broken frame would give. Rate-changed streams are
// checked for duration and clean decoding only (the repeated and dropped
// frames are checked sample-exact by the rate-change tests).
const Case kCases[] = {
    {"Mono22050x8Chunks1000", 1, 22050, 8, 0, 44100, 1000, 0},
    {"Stereo48000To44100", 2, 48000, 16, 0, 44100, 4000, 0},
    {"Mono32000To44100", 1, 32000, 16, 0, 44100, 3000, 0},
    {"Stereo44100Native", 2, 44100, 16, 0, 44100, 7000, 40},
    {"Mono48000x8Native", 1, 48000, 8, 1, 48000, 1920, 32},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Builds, StreamInterop,
                         testing::Combine(testing::Values("Qz2Audio.dll", "RTQz2Audio.dll", "RTQz3Audio.dll"), testing::ValuesIn(kCases)),
                         [](const auto& i) {
                           std::string n = std::get<0>(i.param);
                           return n.substr(0, n.find('.')) + "_" + std::get<1>(i.param).name;
                         });
