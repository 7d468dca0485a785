// Reading audio by sample number through KxDecode.dll's audio reader:
// random ranges against the sequential decode, the alignment with the
// video, gaps in the stamps, the end of the stream and damaged frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "md_api.h"

namespace {

namespace test = orv::test;
namespace fs = std::filesystem;

// Samples of every channel, interleaved.
using Pcm = std::vector<int16_t>;

struct AudioReader {
  AudioReader(mdtest::MdApi& api, const fs::path& file) : api(api) {
    slot = api.audioBegin(file.c_str(), &format, 0);
  }
  ~AudioReader() {
    if (slot >= 0) api.audioEnd(slot);
  }
  // `count` samples from `first`: the result and the samples.
  int32_t Read(uint32_t first, uint32_t count, Pcm* out) {
    void* pcm = nullptr;
    const int32_t r = api.audio(slot, first, count, &pcm, 0);
    if (r != MD_READ_FAILED && pcm) {
      const auto* s = static_cast<const int16_t*>(pcm);
      out->assign(s, s + size_t(count) * format.nChannels);
    }
    return r;
  }
  // Every sample, read on in requests of `chunk` from sample 0.
  Pcm ReadAll(uint32_t chunk) {
    Pcm all, part;
    for (uint32_t first = 0;; first += chunk) {
      const int32_t r = Read(first, chunk, &part);
      EXPECT_NE(r, MD_READ_FAILED);
      all.insert(all.end(), part.begin(), part.end());
      if (r != MD_READ_DONE) break;
    }
    return all;
  }
  mdtest::MdApi& api;
  WAVEFORMATEX format{};
  int32_t slot = -1;
};

struct Case {
  const char* name;
  const char* fixture;
  int rate;
};

class AudioRanges : public ::testing::TestWithParam<Case> {};

// A range read after a jump equals the sequential decode from the second
// frame after the jump on (the first frame after a decoder restart lacks
// the filter-bank history of a continuous decode).
TEST_P(AudioRanges, RandomRangesEqualTheSequentialDecode) {
  mdtest::MdApi api;
  AudioReader reader(api, mdtest::Fixture(GetParam().fixture));
  ASSERT_GE(reader.slot, 0);
  EXPECT_EQ(reader.format.wFormatTag, 1);
  EXPECT_EQ(int(reader.format.nSamplesPerSec), GetParam().rate);
  EXPECT_EQ(reader.format.wBitsPerSample, 16);
  const int ch = reader.format.nChannels;
  // A first request that starts at the second frame.
  Pcm part;
  ASSERT_EQ(reader.Read(1152, 9000, &part), MD_READ_DONE);
  const Pcm second = part;
  const Pcm all = reader.ReadAll(1000);
  const uint32_t total = uint32_t(all.size() / size_t(ch));
  ASSERT_GT(total, 3u * uint32_t(GetParam().rate));
  constexpr uint32_t kFrame = 1152;
  EXPECT_TRUE(std::equal(second.begin() + kFrame * ch, second.end(), all.begin() + 2 * kFrame * ch));
  std::mt19937 random(27);
  for (int i = 0; i < 30; ++i) {
    const uint32_t first = random() % (total - 20000);
    const uint32_t count = 1 + random() % 8000;
    ASSERT_EQ(reader.Read(first, count, &part), MD_READ_DONE) << first;
    const uint32_t compared = (first / kFrame + 1) * kFrame;
    for (uint32_t n = std::max(first, compared); n < first + count; ++n)
      for (int c = 0; c < ch; ++c)
        ASSERT_EQ(part[size_t(n - first) * ch + c], all[size_t(n) * ch + c]) << "sample " << n << " of " << first;
    // The next request goes on sequentially.
    ASSERT_EQ(reader.Read(first + count, 500, &part), MD_READ_DONE);
    for (uint32_t n = 0; n < 500 && first + count >= compared; ++n)
      ASSERT_EQ(part[size_t(n) * ch], all[size_t(first + count + n) * ch]) << "sequential sample " << n;
  }
  // Sample 1151 and the one after it, from two frames.
  ASSERT_EQ(reader.Read(kFrame - 1, 2, &part), MD_READ_DONE);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + (kFrame - 1) * ch));
  // Past the end: zeros, and 2.
  ASSERT_EQ(reader.Read(total + 5000, 1000, &part), MD_READ_END);
  EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](int16_t v) { return v == 0; }));
  ASSERT_EQ(reader.Read(total - 500, 1000, &part), MD_READ_END);
  EXPECT_TRUE(std::all_of(part.begin() + 600 * ch, part.end(), [](int16_t v) { return v == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Streams, AudioRanges,
                         ::testing::Values(Case{"Mpeg1Program44100", "mpeg.mpg", 44100},
                                           Case{"Mpeg2Program48000", "vob.vob", 48000},
                                           Case{"Elementary48000", "es.mp2", 48000},
                                           Case{"ElementaryWithCrc", "crc.mp2", 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first stamp of a stream of the file (its decoding stamp when it has
// one), in 90 kHz ticks.
int64_t FirstStamp(const fs::path& file, const char* stream) {
  const auto r = test::Ffprobe({"-select_streams", stream, "-show_entries", "packet=pts,dts", "-of", "csv=p=0",
                                "-read_intervals", "%+#1", file.string()});
  const std::string line = r.out.substr(0, r.out.find('\n'));
  const std::string pts = line.substr(0, line.find(',')), dts = line.substr(line.find(',') + 1);
  return std::stoll(dts.empty() || dts == "N/A" ? pts : dts);
}

// The first sample of each click (at least 2000 samples after the one before).
std::vector<size_t> Clicks(const Pcm& pcm, int ch) {
  std::vector<size_t> out;
  for (size_t n = 0; n * ch < pcm.size(); ++n)
    if (std::abs(int(pcm[n * ch])) > 4000 && (out.empty() || n - out.back() > 2000)) out.push_back(n);
  return out;
}

// The stereo samples mpg123 decodes from the file's first audio stream.
Pcm Mpg123Decode(const fs::path& file, const test::TempDir& dir) {
  const fs::path audio = dir / "audio.mp2";
  test::Ffmpeg({"-i", file.string(), "-map", "0:a:0", "-c:a", "copy", "-f", "mp2", audio.string()});
  const test::RunResult r = test::RunCommandOk({test::RequirePeer("mpg123").string(), "-q", "-s", audio.string()});
  Pcm pcm(r.out.size() / 2);
  std::memcpy(pcm.data(), r.out.data(), pcm.size() * 2);
  return pcm;
}

// Sample 0 is the video's first random-access point: audio that starts
// later is preceded by silence, as many samples as the distance between the
// audio's first stamp and the video's first decoding stamp, taken in whole
// milliseconds and rounded to the nearest sample; then comes the audio as
// mpg123 decodes it. ffmpeg put the audio of -itsoffset 0.2 at 230 ms from
// the video here; its MPEG-1 system stream puts the audio 29 ms after the
// video, 1278.9 samples at 44.1 kHz.
TEST(AudioAlignment, AudioStartingAfterTheVideoBeginsWithSilence) {
  struct Case {
    const char* fixture;
    int64_t rate, leastMs;
  };
  for (const Case& c : {Case{"late_audio.vob", 48000, 200}, Case{"mpeg.mpg", 44100, 20}}) {
    SCOPED_TRACE(c.fixture);
    test::TempDir dir;
    const fs::path file = mdtest::Fixture(c.fixture);
    const int64_t ms = (FirstStamp(file, "a:0") - FirstStamp(file, "v:0")) / 90;
    ASSERT_GE(ms, c.leastMs);
    const size_t silence = size_t((c.rate * ms * 2 + 1000) / 2000);
    const Pcm reference = Mpg123Decode(file, dir);
    constexpr uint32_t kCount = 20000;
    ASSERT_GE(reference.size(), size_t(kCount) * 2);
    mdtest::MdApi api;
    AudioReader reader(api, file);
    ASSERT_GE(reader.slot, 0);
    ASSERT_EQ(int64_t(reader.format.nSamplesPerSec), c.rate);
    ASSERT_EQ(reader.format.nChannels, 2);
    // From sample 0, from within the silence and from its end.
    for (size_t first : {size_t(0), silence / 2, silence}) {
      SCOPED_TRACE(first);
      Pcm part;
      ASSERT_EQ(reader.Read(uint32_t(first), kCount, &part), MD_READ_DONE);
      const size_t zeros = (silence - first) * 2;
      EXPECT_TRUE(std::all_of(part.begin(), part.begin() + long(zeros), [](int16_t v) { return v == 0; }));
      EXPECT_TRUE(std::equal(part.begin() + long(zeros), part.end(), reference.begin()));
    }
  }
}

// The audio packets of 2 s to 3 s are gone from one copy of a stream of
// clicks (one every 0.1 s): the clicks after the gap stay in their places.
TEST(AudioAlignment, MissingAudioPacketsBecomeSilence) {
  mdtest::MdApi api;
  AudioReader gap(api, mdtest::Fixture("gap_audio.vob"));
  AudioReader whole(api, mdtest::Fixture("whole_audio.vob"));
  ASSERT_GE(gap.slot, 0);
  ASSERT_GE(whole.slot, 0);
  const std::vector<size_t> expected = Clicks(whole.ReadAll(1152), 2), found = Clicks(gap.ReadAll(1152), 2);
  ASSERT_GE(expected.size(), 55u);
  ASSERT_GE(found.size(), 45u);
  const size_t missing = expected.size() - found.size();
  EXPECT_NEAR(double(missing), 10, 1);
  for (size_t i = 0; i < found.size(); ++i) {
    const size_t want = found[i] < 48000 * 5 / 2 ? expected[i] : expected[i + missing];
    EXPECT_NEAR(double(found[i]), double(want), 2 * 1152) << "click " << i;
  }
}

TEST(AudioLimits, TheOutputBufferHoldsAtMost262144StereoSamples) {
  mdtest::MdApi api;
  AudioReader reader(api, mdtest::Fixture("whole_audio.vob"));
  ASSERT_GE(reader.slot, 0);
  const Pcm all = reader.ReadAll(4000);
  Pcm part;
  ASSERT_EQ(reader.Read(3000, 262144, &part), MD_READ_DONE);
  ASSERT_EQ(part.size(), 262144u * 2);
  EXPECT_TRUE(std::equal(part.begin() + 2000 * 2, part.end(), all.begin() + 5000 * 2));
  const Pcm kept = part;
  EXPECT_EQ(reader.Read(3000, 262145, &part), MD_READ_FAILED);
  // Nothing changed: the next sequential request goes on after the first.
  ASSERT_EQ(reader.Read(3000 + 262144, 1000, &part), MD_READ_DONE);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + (3000 + 262144) * 2));
}

TEST(AudioDamage, ACrcProtectedStreamResynchronisesAfterADamagedFrame) {
  test::TempDir dir;
  std::vector<uint8_t> bytes = test::ReadFile(mdtest::Fixture("crc.mp2"));
  // 192 kbit/s at 48 kHz: 576-byte frames. The sync of frame 50 is broken.
  constexpr size_t kFrameBytes = 576;
  ASSERT_EQ(bytes[50 * kFrameBytes], 0xFF);
  bytes[50 * kFrameBytes] = 0x00;
  bytes[50 * kFrameBytes + 1] = 0x00;
  test::WriteFile(dir / "damaged.mp2", bytes);
  mdtest::MdApi api;
  AudioReader whole(api, mdtest::Fixture("crc.mp2"));
  AudioReader damaged(api, dir / "damaged.mp2");
  ASSERT_GE(whole.slot, 0);
  ASSERT_GE(damaged.slot, 0);
  const Pcm a = whole.ReadAll(1152), b = damaged.ReadAll(1152);
  ASSERT_EQ(a.size(), b.size());
  constexpr size_t kFrame = 1152 * 2;
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 50 * kFrame, b.begin()));
  EXPECT_TRUE(std::all_of(b.begin() + 50 * kFrame, b.begin() + 51 * kFrame, [](int16_t v) { return v == 0; }));
  EXPECT_TRUE(std::equal(a.begin() + 52 * kFrame, a.end(), b.begin() + 52 * kFrame));
}

// A request beyond the end of the audio gives 2 and zeros, as the first
// request of a reader and after others. The audio is a tone, so that
// samples of any frame show.
TEST(AudioEnd, RequestsBeyondTheEndGiveZerosWith2) {
  test::TempDir files;
  const std::string tone = "sine=frequency=440:sample_rate=48000:duration=4";
  test::Ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "mp2", "-b:a", "192k", "-f", "mp2", files / "tone.mp2"});
  test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i", tone, "-t", "4", "-ac", "2",
                "-c:v", "mpeg2video", "-q:v", "8", "-maxrate", "2M", "-bufsize", "1835k", "-c:a", "mp2", "-b:a",
                "192k", "-f", "vob", files / "tone.vob"});
  for (const fs::path& file : {files / "tone.mp2", files / "tone.vob"}) {
    SCOPED_TRACE(file.filename());
    test::TempDir dir;
    const uint32_t total = uint32_t(Mpg123Decode(file, dir).size() / 2);
    ASSERT_GT(total, 48000u);
    const auto zeros = [](const Pcm& pcm, size_t from) {
      return std::all_of(pcm.begin() + long(from), pcm.end(), [](int16_t v) { return v == 0; });
    };
    mdtest::MdApi api;
    for (const std::vector<uint32_t>& before : {std::vector<uint32_t>{}, {1000}, {total - 2000}}) {
      SCOPED_TRACE(before.size());
      AudioReader reader(api, file);
      ASSERT_GE(reader.slot, 0);
      ASSERT_EQ(reader.format.nChannels, 2);
      Pcm part;
      for (uint32_t first : before) ASSERT_EQ(reader.Read(first, 1000, &part), MD_READ_DONE);
      for (uint32_t first : {total + 8000, total + 100000, total + 8000}) {
        ASSERT_EQ(reader.Read(first, 3000, &part), MD_READ_END) << first;
        EXPECT_TRUE(zeros(part, 0)) << first;
      }
    }
  }
}

TEST(AudioBegin, StreamsThatCannotBeReadDoNotOpen) {
  mdtest::MdApi api;
  test::TempDir dir;
  // The audio packets of a program stream hold no frame at all, more than
  // the coded-audio buffer's 1 MiB of them.
  test::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=45", "-c:a", "mp2", "-b:a",
                "384k", "-f", "vob", dir / "tone.mpg"});
  std::vector<uint8_t> bytes = test::ReadFile(dir / "tone.mpg");
  ASSERT_GT(bytes.size(), size_t(2) << 20);
  for (size_t i = 0; i + 6 <= bytes.size(); ++i) {
    if (!(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xC0)) continue;
    const size_t end = std::min(bytes.size(), i + 6 + (size_t(bytes[i + 4]) << 8 | bytes[i + 5]));
    std::fill(bytes.begin() + long(i) + 9 + bytes[i + 8], bytes.begin() + long(end), 0);
    i = end - 1;
  }
  test::WriteFile(dir / "blank.vob", bytes);
  for (const fs::path& file : {mdtest::Fixture("layer3.mp3"), dir / "blank.vob", dir / "missing.mp2"}) {
    WAVEFORMATEX format{};
    EXPECT_EQ(api.audioBegin(file.c_str(), &format, 0), MD_BEGIN_FAILED) << file;
  }
}

}  // namespace
