// Keepcut jobs over damaged sources and awkward timelines, through hoxhost
// keepcut and the real front end: every job ends within its bound; a job
// that succeeds wrote the frames and samples it reports (as ffprobe counts
// them); a job that fails leaves neither an output nor a temporary file.
// The source is a 2 s Video CD-like NTSC program stream that ffmpeg makes;
// the damage is done here, on its packs and packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/mpeg_system.h"
#include "common/start_codes.h"
#include "hosts/hoxhost/tests/keepcut_expect.h"
#include "peers.h"

namespace orv::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAudioStream = mpeg::kFirstAudioStreamCode, kVideoStream = mpeg::kFirstVideoStreamCode;
constexpr int kSamplesPerFrame = 1152;

bool StartCodeAt(const Bytes& b, size_t at, uint8_t code) { return orv::StartCodeAt(b.data(), at, b.size(), code); }

// Where each pack starts.
std::vector<size_t> PackStarts(const Bytes& b) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (StartCodeAt(b, i, mpeg::kPackStartCode)) starts.push_back(i);
  return starts;
}

// The packs, each with its bytes, the stream's end code left with the last.
std::vector<Bytes> Packs(const Bytes& b) {
  const std::vector<size_t> starts = PackStarts(b);
  std::vector<Bytes> packs;
  for (size_t k = 0; k < starts.size(); ++k)
    packs.emplace_back(b.begin() + long(starts[k]), k + 1 < starts.size() ? b.begin() + long(starts[k + 1]) : b.end());
  return packs;
}

Bytes Joined(const std::vector<Bytes>& packs) {
  Bytes out;
  for (const Bytes& p : packs) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The audio and video packets of an MPEG-1 system stream: where each starts.
std::vector<size_t> MediaPackets(const Bytes& b) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 6 <= b.size(); ++i)
    if (StartCodeAt(b, i, kAudioStream) || StartCodeAt(b, i, kVideoStream)) at.push_back(i);
  return at;
}

// The offset of a packet's presentation time stamp (after its stuffing and
// buffer size), 0 when it has none.
size_t StampOffset(const Bytes& b, size_t packet) {
  size_t i = packet + 6;
  while (i < b.size() && b[i] == 0xFF) ++i;
  if (i < b.size() && (b[i] & 0xC0) == 0x40) i += 2;
  return i + 5 <= b.size() && ((b[i] & 0xF0) == 0x20 || (b[i] & 0xF0) == 0x30) ? i : 0;
}

void WriteStamp(Bytes& b, size_t at, uint64_t stamp) {
  b[at] = uint8_t((b[at] & 0xF0) | ((stamp >> 29) & 0x0E) | 1);
  b[at + 1] = uint8_t(stamp >> 22);
  b[at + 2] = uint8_t(((stamp >> 14) & 0xFE) | 1);
  b[at + 3] = uint8_t(stamp >> 7);
  b[at + 4] = uint8_t(((stamp << 1) & 0xFE) | 1);
}

enum class Damage {
  kNone,
  kRandomStamps,         // the first audio packet's stamp and every fourth packet's
  kFrameRateZero,        // every sequence header's frame_rate_code
  kPacksReversed,        // all packs after the first, in reverse order
  kPacksShuffled,        // all packs after the first, shuffled
  kPesLengthsJittered,   // every packet length moved by up to 40 bytes
  kMiddleZeroed,         // the middle third of the bytes
  kMiddlePacksDropped,   // packs 1 to n/2 - 1 removed
};

Bytes Damaged(const Bytes& source, Damage damage) {
  Bytes b = source;
  std::mt19937 random(7);
  switch (damage) {
    case Damage::kNone:
      break;
    case Damage::kRandomStamps: {
      bool firstAudio = true;
      size_t n = 0;
      for (size_t packet : MediaPackets(b)) {
        const size_t stamp = StampOffset(b, packet);
        if (!stamp) continue;
        const bool audio = b[packet + 3] == kAudioStream;
        if ((audio && firstAudio) || ++n % 4 == 0) WriteStamp(b, stamp, random() | uint64_t(random() & 1) << 32);
        if (audio) firstAudio = false;
      }
      break;
    }
    case Damage::kFrameRateZero:
      for (size_t i = 0; i + 8 <= b.size(); ++i)
        if (StartCodeAt(b, i, mpeg::kSequenceHeaderCode)) b[i + 7] &= 0xF0;
      break;
    case Damage::kPacksReversed: {
      std::vector<Bytes> packs = Packs(b);
      std::reverse(packs.begin() + 1, packs.end());
      b = Joined(packs);
      break;
    }
    case Damage::kPacksShuffled: {
      std::vector<Bytes> packs = Packs(b);
      std::shuffle(packs.begin() + 1, packs.end(), random);
      b = Joined(packs);
      break;
    }
    case Damage::kPesLengthsJittered:
      for (size_t packet : MediaPackets(b)) {
        const int length = b[packet + 4] << 8 | b[packet + 5];
        const int moved = std::clamp(length + int(random() % 81) - 40, 0, 0xFFFF);
        b[packet + 4] = uint8_t(moved >> 8);
        b[packet + 5] = uint8_t(moved);
      }
      break;
    case Damage::kMiddleZeroed:
      std::fill(b.begin() + long(b.size() / 3), b.begin() + long(2 * b.size() / 3), uint8_t(0));
      break;
    case Damage::kMiddlePacksDropped: {
      std::vector<Bytes> packs = Packs(b);
      packs.erase(packs.begin() + 1, packs.begin() + long(packs.size() / 2));
      b = Joined(packs);
      break;
    }
  }
  return b;
}

enum class Outcome { kRenders, kFails, kEither };

// ABS*.tmp and OUT*.tmp files left in a folder.
int TemporaryFiles(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if ((name.rfind("ABS", 0) == 0 || name.rfind("OUT", 0) == 0) && e.path().extension() == ".tmp") ++n;
  }
  return n;
}

// What the program reports of a rendered output: "OUT: F frames, S samples".
bool Reported(const std::string& out, const std::string& output, long* frames, long* samples) {
  const std::string text = LineAfter(out, output + ": ");
  return std::sscanf(text.c_str(), "%ld frames, %ld samples", frames, samples) == 2;
}

class KeepcutDamaged : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("hoxkeepdamaged");
    Ffmpeg({"-f", "lavfi", "-t", "2", "-i", "testsrc2=s=352x240:r=30000/1001", "-f", "lavfi", "-t", "2", "-i",
            "aevalsrc=0.4*sin(2*PI*440*t)+0.1*sin(2*PI*5000*t)|0.4*sin(2*PI*660*t):s=44100", "-target", "ntsc-vcd",
            "-threads", "1", "-aspect", "4:3", (*dir_ / "source.mpg").string()});
    source_ = ReadFile(*dir_ / "source.mpg");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::unique_ptr<TempDir> dir_;
  static Bytes source_;
};
std::unique_ptr<TempDir> KeepcutDamaged::dir_;
Bytes KeepcutDamaged::source_;

TEST_F(KeepcutDamaged, EveryJobEndsAndASuccessfulOneWroteWhatItReports) {
  struct Row {
    const char* name;
    Damage damage;
    const char* timeline;  // "S" stands for the source
    Outcome outcome;
  } rows[] = {
      {"undamaged", Damage::kNone, "video S 0 30\naudio S 0 44100\n", Outcome::kRenders},
      // A copy-only audio job: silence stands in for the frames a stamp
      // says are missing, as far as the range reaches.
      {"stamps partly random, audio alone", Damage::kRandomStamps, "audio S 0 44100\n", Outcome::kRenders},
      {"stamps partly random", Damage::kRandomStamps, "video S 0 30\naudio S 0 44100\n", Outcome::kEither},
      {"frame_rate_code 0", Damage::kFrameRateZero, "video S 0 30\naudio S 0 44100\n", Outcome::kFails},
      {"packs reversed", Damage::kPacksReversed, "video S 0 30\naudio S 0 44100\n", Outcome::kEither},
      {"packs shuffled", Damage::kPacksShuffled, "video S 0 30\naudio S 0 44100\n", Outcome::kEither},
      {"packet lengths jittered", Damage::kPesLengthsJittered, "video S 0 30\naudio S 0 44100\n", Outcome::kEither},
      {"middle zeroed", Damage::kMiddleZeroed, "video S 0 30\naudio S 0 44100\n", Outcome::kEither},
      // Pictures past the source's end repeat its last picture; audio past it is silence.
      {"a cut, a range past the end, more audio", Damage::kNone, "video S 13 17\nvideo S 40 200\naudio S 0 200000\n",
       Outcome::kRenders},
      // The pictures the source lacks become skipped pictures.
      {"middle packs dropped", Damage::kMiddlePacksDropped, "video S 0 30\naudio S 0 44100\n", Outcome::kRenders},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string stem = "row" + std::to_string(&r - rows);
    const std::string sourceName = stem + ".mpg", output = stem + "_out.mpg";
    WriteFile(*dir_ / sourceName, Damaged(source_, r.damage));
    std::string timeline = r.timeline;
    for (size_t at; (at = timeline.find(" S ")) != std::string::npos;) timeline.replace(at + 1, 1, sourceName);
    const RunResult run = RunKeepcut(dir_->path(), timeline, output);
    ASSERT_FALSE(run.timedOut) << run.Describe();
    ASSERT_EQ(run.signal, 0) << run.Describe();
    EXPECT_EQ(TemporaryFiles(dir_->path()), 0);
    if (run.exitCode != 0) {
      EXPECT_NE(r.outcome, Outcome::kRenders) << run.Describe();
      EXPECT_FALSE(fs::exists(*dir_ / output)) << "a failed job leaves nothing";
      continue;
    }
    EXPECT_NE(r.outcome, Outcome::kFails) << run.out;
    // Two seconds of a Video CD stream take some 370 KB; a few times that
    // is more than any of these timelines can hold.
    const uintmax_t bytes = fs::file_size(*dir_ / output);
    EXPECT_LE(bytes, 4 * source_.size());
    if (bytes > 4 * source_.size()) continue;
    long frames = -1, samples = -1;
    ASSERT_TRUE(Reported(run.out, output, &frames, &samples)) << run.out;
    const ProbeInfo info = Probe(*dir_ / output);
    if (frames > 0) {
      EXPECT_EQ(info.Video().frames, frames);
    }
    if (samples > 0) {
      // Whole frames: at most one frame more or less than the samples.
      EXPECT_NEAR(double(info.Audio().frames * kSamplesPerFrame), double(samples), kSamplesPerFrame - 1);
    }
  }
}

}  // namespace
}  // namespace orv::test
