// Streams of the encoder checked by real peers: ffprobe, ffmpeg with CRC
// checking, and mpg123 for the decoded signal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "peers.h"
#include "test_util.h"

#ifdef AUDIOENC_HAVE_LIBMPG123
#include <mpg123.h>
#endif

using namespace audiotest;
namespace peer = orv::test;

namespace {

struct Stream {
  peer::TempDir dir{"audioenc"};
  std::vector<int16_t> pcm;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> lengths;
  peer::fs::path path;
};

// 1 s of ffmpeg's 1 kHz sine, coded by the library.
std::unique_ptr<Stream> EncodeSine(int rate, int channels, MPAudioParam p) {
  auto s = std::make_unique<Stream>();
  auto wav = s->dir / "sine.wav";
  peer::MakeSineWav({.frequency = 1000, .sampleRate = rate, .channels = channels, .seconds = 1.0}, wav);
  s->pcm = peer::ReadWav(wav).samples;
  Library lib;
  s->bytes = EncodeAll(lib, p, s->pcm, channels, &s->lengths);
  s->path = s->dir / "out.mp2";
  peer::WriteFile(s->path, s->bytes);
  return s;
}

// mpg123's decode of a stream as interleaved 16-bit samples.
std::vector<int16_t> DecodeWithMpg123(const peer::fs::path& mp2) {
  auto r = peer::RunCommandOk({peer::RequirePeer("mpg123").string(), "-q", "-e", "s16", "-s", mp2.string()});
  std::vector<int16_t> pcm(r.out.size() / 2);
  std::memcpy(pcm.data(), r.out.data(), pcm.size() * 2);
  return pcm;
}

// Analysis and synthesis filter banks together delay the signal by 481
// sample frames; the decoded signal must line up there with the source's
// own polarity.
constexpr int kCodecDelay = 481;
double SnrAtCodecDelay(const std::vector<int16_t>& src, const std::vector<int16_t>& dec, int channels, size_t skipFrames) {
  const size_t skip = skipFrames * channels, shift = (skipFrames + kCodecDelay) * channels;
  if (dec.size() <= shift || src.size() <= skip) return -1000.0;
  return peer::PcmSnr(std::span(src).subspan(skip), std::span(dec).subspan(shift), channels, 0).snrDb;
}

// Mode and mode extension of every frame as libmpg123 decodes them.
std::vector<std::pair<int, int>> FrameModesFromLibmpg123(const std::vector<uint8_t>& stream) {
  std::vector<std::pair<int, int>> modes;
#ifdef AUDIOENC_HAVE_LIBMPG123
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) throw peer::PeerError("libmpg123: no decoder handle");
  mpg123_param2(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  if (mpg123_open_feed(mh) != MPG123_OK || mpg123_feed(mh, stream.data(), stream.size()) != MPG123_OK) {
    mpg123_delete(mh);
    throw peer::PeerError("libmpg123: feed failed");
  }
  for (;;) {
    int r = mpg123_framebyframe_next(mh);
    if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    mpg123_frameinfo2 info{};
    if (mpg123_info2(mh, &info) != MPG123_OK) break;
    modes.emplace_back(static_cast<int>(info.mode), info.mode_ext);
  }
  mpg123_delete(mh);
#else
  (void)stream;
  throw peer::PeerError("libmpg123 was not found when this test was built (install libmpg123-dev)");
#endif
  return modes;
}

// libmpg123's decode of a stream as interleaved 16-bit samples.
std::vector<int16_t> DecodeWithLibmpg123(const std::vector<uint8_t>& stream) {
  std::vector<int16_t> pcm;
#ifdef AUDIOENC_HAVE_LIBMPG123
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) throw peer::PeerError("libmpg123: no decoder handle");
  mpg123_param2(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_format_none(mh);
  for (long rate : {32000L, 44100L, 48000L}) mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(mh) != MPG123_OK || mpg123_feed(mh, stream.data(), stream.size()) != MPG123_OK) {
    mpg123_delete(mh);
    throw peer::PeerError("libmpg123: feed failed");
  }
  std::vector<unsigned char> out(1 << 16);
  for (;;) {
    size_t done = 0;
    const int r = mpg123_read(mh, out.data(), out.size(), &done);
    pcm.insert(pcm.end(), reinterpret_cast<const int16_t*>(out.data()),
               reinterpret_cast<const int16_t*>(out.data() + done));
    if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
  }
  mpg123_delete(mh);
#else
  (void)stream;
  throw peer::PeerError("libmpg123 was not found when this test was built (install libmpg123-dev)");
#endif
  return pcm;
}

// ffmpeg checks every frame's CRC and stops at the first error.
void CheckCrcWithFfmpeg(const peer::fs::path& mp2) {
  peer::Ffmpeg({"-err_detect", "crccheck+explode", "-i", mp2.string(), "-f", "null", "-"});
}

}  // namespace

// The SNR floor of the tone. A Layer II coder whose quantiser is the only
// limit codes a lone tone at these rates far above 40 dB (twolame reaches
// about 65 dB). This encoder's analysis filter bank is fixed point by design
// (12-bit input, 9-bit window coefficients, 8-bit cosines): on a tone its
// subband samples carry about 46 dB SNR before any quantisation, which
// bounds every rate; the floor sits under that bound with a margin for the
// decoder's synthesis.
struct SineCase {
  const char* name;
  int rate, channels;
  LONG bitRateIndex, sf, mode;
  int kbps;
  double snrFloor;
};

void PrintTo(const SineCase& c, std::ostream* os) { *os << c.name; }

class SineInterop : public ::testing::TestWithParam<SineCase> {};

TEST_P(SineInterop, PeersAcceptAndDecodeTheStream) {
  const SineCase& c = GetParam();
  auto stream = EncodeSine(c.rate, c.channels, Param(c.bitRateIndex, c.sf, c.mode, 1));
  Stream& s = *stream;
  // ffprobe: the stream's kind, rate, channels and bit rate.
  const auto probe = peer::Probe(s.path);
  const auto& audio = probe.Audio();
  EXPECT_EQ(audio.codecName, "mp2");
  EXPECT_EQ(audio.sampleRate, c.rate);
  EXPECT_EQ(audio.channels, c.channels);
  EXPECT_EQ(audio.bitRate, c.kbps * 1000);
  CheckCrcWithFfmpeg(s.path);
  // Frame lengths follow the padding rule; headers agree with them.
  auto frames = ParseFrames(s.bytes);
  ASSERT_EQ(frames.size(), s.lengths.size());
  const double avg = c.kbps / 8.0 * 1152.0 * 1000.0 / c.rate;
  double total = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].protection, 1);
    EXPECT_EQ(s.lengths[i], static_cast<uint32_t>(avg) + frames[i].padding) << i;
    total += s.lengths[i];
    EXPECT_LT(std::fabs(total - avg * (i + 1)), 1.0) << "frame " << i;
  }
  // mpg123 decodes the whole stream; the tone comes back above the floor.
  auto dec = DecodeWithMpg123(s.path);
  EXPECT_EQ(dec.size(), frames.size() * 1152 * c.channels);
  // Past the first two frames, which start from the filter bank's zero history.
  EXPECT_GT(SnrAtCodecDelay(s.pcm, dec, c.channels, 2304), c.snrFloor) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sines, SineInterop,
    ::testing::Values(SineCase{"stereo44k128", 44100, 2, 8, 0, 0, 128, 38.0},
                      SineCase{"mono48k64", 48000, 1, 4, 1, 3, 64, 38.0},
                      // At 32 kHz 1 kHz lies on the edge of subbands 1 and 2.
                      SineCase{"joint32k192", 32000, 2, 10, 2, 1, 192, 35.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Tones near the top of the band in mono, decoded by libmpg123: the
// threshold in quiet stops rising at 68 dB there, so the tones are coded
// rather than masked away (with thresholds that kept rising, 19 kHz came
// back as silence at every rate). At 160 kbit/s each reaches 25 dB. At 96
// kbit/s the low subbands, where the fixed-point filter bank's leakage
// stands above a threshold in quiet near 0 dB, take the bits first, and the
// 2-bit allocation fields of the top subbands jump from 5 steps to 16 bits:
// 17 and 19 kHz come back at 13 to 17 dB there.
TEST(Interop, HighTonesAreCodedNotMaskedAway) {
  struct Case {
    int frequency, rate;
    LONG sf, bitRateIndex;  // 9: 160 kbit/s, 6: 96 kbit/s
    double floor;
  };
  const Case cases[] = {
      {15000, 44100, 0, 9, 25.0}, {17000, 44100, 0, 9, 25.0}, {19000, 44100, 0, 9, 25.0},
      {15000, 48000, 1, 9, 25.0}, {17000, 48000, 1, 9, 25.0}, {19000, 48000, 1, 9, 25.0},
      {15000, 44100, 0, 6, 25.0}, {19000, 44100, 0, 6, 10.0}, {19000, 48000, 1, 6, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.rate << " Hz, bit-rate index " << c.bitRateIndex);
    peer::TempDir dir{"audioenc"};
    auto wav = dir / "tone.wav";
    peer::MakeSineWav({.frequency = c.frequency, .sampleRate = c.rate, .channels = 1, .seconds = 1.0}, wav);
    const std::vector<int16_t> pcm = peer::ReadWav(wav).samples;
    Library lib;
    const auto bytes = EncodeAll(lib, Param(c.bitRateIndex, c.sf, 3), pcm, 1);
    const auto dec = DecodeWithLibmpg123(bytes);
    EXPECT_EQ(dec.size(), ParseFrames(bytes).size() * 1152);
    EXPECT_GT(SnrAtCodecDelay(pcm, dec, 1, 2304), c.floor);
  }
}

TEST(Interop, PaddingOrderAt44k) {
  auto s44 = EncodeSine(44100, 2, Param(8, 0, 0));
  const Stream& s = *s44;
  ASSERT_GE(s.lengths.size(), 25u);
  // The first frame carries the padding slot, so do the next 22; then one has none.
  for (int i = 0; i < 23; ++i) EXPECT_EQ(s.lengths[i], 418u) << i;
  EXPECT_EQ(s.lengths[23], 417u);
  EXPECT_EQ(s.lengths[24], 418u);
  auto s48 = EncodeSine(48000, 2, Param(8, 1, 0));
  const Stream& t = *s48;
  for (size_t i = 0; i < t.lengths.size(); ++i) EXPECT_EQ(t.lengths[i], 384u) << i;
  for (const auto& f : ParseFrames(t.bytes)) EXPECT_EQ(f.padding, 0);
}

TEST(Interop, JointStereoChangesModeExtensionPerFrame) {
  // A tone common to both channels with sections of independent noise of
  // rising level: quiet sections fit as plain stereo, louder ones need
  // lower and lower intensity bounds.
  const int rate = 44100, n = rate * 2;
  std::vector<int16_t> pcm(2 * n);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int i = 0; i < n; ++i) {
    int section = i / 4410;
    static const double kLevels[] = {0.0, 3.0, 8.0, 20.0, 60.0, 200.0};
    double level = kLevels[section % 6];
    double tone = 2000 * std::sin(2 * M_PI * 440 * i / rate);
    pcm[2 * i] = static_cast<int16_t>(std::clamp(tone + level * noise(rng), -32768.0, 32767.0));
    pcm[2 * i + 1] = static_cast<int16_t>(std::clamp(tone + level * noise(rng), -32768.0, 32767.0));
  }
  Library lib;
  auto bytes = EncodeAll(lib, Param(12, 0, 1, 1), pcm, 2);  // 256 kbit/s joint stereo with CRC
  peer::TempDir dir{"audioenc"};
  auto path = dir / "joint.mp2";
  peer::WriteFile(path, bytes);
  auto frames = ParseFrames(bytes);
  auto modes = FrameModesFromLibmpg123(bytes);
  ASSERT_EQ(modes.size(), frames.size()) << "libmpg123 decodes every frame";
  std::set<std::pair<int, int>> seen;
  int changes = 0;
  for (size_t i = 0; i < modes.size(); ++i) {
    EXPECT_EQ(modes[i], std::make_pair(frames[i].mode, frames[i].modeExtension)) << "frame " << i;
    seen.insert(modes[i]);
    if (i && modes[i] != modes[i - 1]) ++changes;
  }
  EXPECT_TRUE(seen.count({0, 0})) << "quiet frames as plain stereo";
  EXPECT_GE(seen.size(), 3u) << "plain stereo and at least two bounds";
  EXPECT_GE(changes, 4);
  CheckCrcWithFfmpeg(path);
  auto dec = DecodeWithMpg123(path);
  EXPECT_EQ(dec.size(), frames.size() * 1152 * 2);
}

// A music-like input (gliding partials over quiet noise): no period lets a
// shifted or inverted decode pass for a good one. Good Layer II coders
// (twolame, ffmpeg's mp2 encoder) reach 22 to 24 dB on it at 224 kbit/s.
TEST(Interop, MusicLikeSignalAt224k) {
  const int rate = 48000, n = rate * 2;
  std::vector<int16_t> pcm(2 * n);
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 300.0);
  const double partials[] = {220.0, 330.0, 440.0, 660.0, 1320.0, 2640.0, 5280.0};
  for (int i = 0; i < n; ++i) {
    double t = double(i) / rate, l = 0, r = 0;
    for (int k = 0; k < 7; ++k) {
      double f = partials[k] * (1.0 + 0.01 * std::sin(2 * M_PI * 0.3 * t + k));
      double a = 3000.0 / (k + 1) * (1.0 + 0.5 * std::sin(2 * M_PI * 0.5 * t * (k + 1)));
      l += a * std::sin(2 * M_PI * f * t);
      r += a * std::sin(2 * M_PI * f * t + 0.3 * k);
    }
    pcm[2 * i] = static_cast<int16_t>(std::lround(std::clamp(l + noise(rng), -32768.0, 32767.0)));
    pcm[2 * i + 1] = static_cast<int16_t>(std::lround(std::clamp(r + noise(rng), -32768.0, 32767.0)));
  }
  Library lib;
  auto bytes = EncodeAll(lib, Param(11, 1, 0), pcm, 2);
  peer::TempDir dir{"audioenc"};
  auto path = dir / "music.mp2";
  peer::WriteFile(path, bytes);
  auto dec = DecodeWithMpg123(path);
  EXPECT_GT(SnrAtCodecDelay(pcm, dec, 2, 2304), 20.0);
  // And nowhere else: the best lag is the codec's delay.
  std::span<const int16_t> src(pcm), out(dec);
  auto best = peer::PcmSnr(src.subspan(2 * 4608, 2 * 9600), out.subspan(2 * (4608 + kCodecDelay - 600), 2 * 10800), 2, 600);
  EXPECT_EQ(best.lag, 600);
}
