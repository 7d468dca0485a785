// The multiplexers' stream readers on hostile input: short streams made by
// ffmpeg and by the test-side header writer, cut, with bytes flipped, start
// codes planted, spans dropped or repeated, fed through the fuzz targets'
// routine (which checks every answer and output length). Run in the
// sanitizer build, this is the fuzz targets' fixed check.
#include <gtest/gtest.h>

#include <random>

#include "es_make.h"
#include "mux_fuzz.h"

namespace muxtest {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Mutate(const Bytes& in, std::mt19937& rng) {
  Bytes s = in;
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  const int kinds = 6;
  for (int round = 1 + int(pick(3)); round > 0 && !s.empty(); --round) {
    const size_t at = 3 + pick(s.size() > 3 ? s.size() - 3 : 1);
    if (at >= s.size()) continue;
    switch (pick(kinds)) {
      case 0:  // cut
        s.resize(at);
        break;
      case 1:  // flip bytes
        for (size_t k = 0, n = 1 + pick(8); k < n; ++k) s[3 + pick(s.size() - 3)] ^= uint8_t(1 + pick(255));
        break;
      case 2: {  // plant a start code
        const uint8_t codes[] = {0x00, 0x01, 0xAF, 0xB0, 0xB2, 0xB3, 0xB5, 0xB7, 0xB8, 0xB9, 0xBA, 0xE0, 0xFF};
        s.insert(s.begin() + ptrdiff_t(at), {0x00, 0x00, 0x01, codes[pick(sizeof codes)]});
        break;
      }
      case 3:  // drop a span
        s.erase(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(std::min(s.size(), at + 1 + pick(600))));
        break;
      case 4: {  // repeat a span
        const size_t n = std::min(s.size() - at, 1 + pick(600));
        Bytes span(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(at + n));
        s.insert(s.begin() + ptrdiff_t(at), span.begin(), span.end());
        break;
      }
      default:  // a run of zeros or ones
        std::fill(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(std::min(s.size(), at + 1 + pick(64))),
                  pick(2) ? 0x00 : 0xFF);
        break;
    }
  }
  // The first bytes choose the flavour, the runs and the room.
  if (s.size() >= 3) s[0] = uint8_t(pick(256)), s[1] = uint8_t(pick(256));
  return s;
}

Bytes WithPrefix(uint8_t flags, const Bytes& stream) {
  Bytes s(3 + stream.size());
  s[0] = flags;
  s[1] = 7;
  std::copy(stream.begin(), stream.end(), s.begin() + 3);
  return s;
}

TEST(HostileInput, MutatedStreamsBreakNoPromise) {
  orv::test::TempDir dir("qzsystem");
  VideoShape small{"small", "mpeg2video", 64, 48, 30000, 1001, 4, 400000, 0, 0, 2, 4};
  const Bytes mpeg2 = MakeVideo(dir, small, 8);
  small.name = "small1";
  small.codec = "mpeg1video";
  const Bytes mpeg1 = MakeVideo(dir, small, 8);
  const Bytes mp2 = MakeAudio(dir, 48000, 128, 0.2);
  // Layer II at 48 kHz: flags bit 4 (layer II) and bit 6 (frequency index 1).
  const uint8_t audioFlags = 0x10 | 0x40;
  const std::vector<std::pair<int, Bytes>> seeds = {
      {qzs::kVideo, WithPrefix(0x00, mpeg1)}, {qzs::kVideo, WithPrefix(0x0F, mpeg2)},
      {qzs::kAudio, WithPrefix(audioFlags, mp2)}, {qzs::kAudio, WithPrefix(audioFlags | 0x0F, mp2)},
      {qzs::kVideo, WithPrefix(0x01, mp2)},  // the wrong kind of stream
      {qzs::kAudio, WithPrefix(audioFlags, mpeg2)},
  };
  std::mt19937 rng(20261217);
  for (const auto& [stream, seed] : seeds) {
    qzs::fuzz::FeedStream(stream, seed.data(), seed.size());
    for (int k = 0; k < 400; ++k) {
      const Bytes input = Mutate(seed, rng);
      qzs::fuzz::FeedStream(stream, input.data(), input.size());
    }
  }
}

}  // namespace
}  // namespace muxtest
