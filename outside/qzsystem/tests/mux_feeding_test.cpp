// The multiplexers fed by a client that offers the streams in any order and
// in runs of any length, re-offering a block that is not taken at once:
// every byte written once, no STD buffer overflowing, no unit arriving
// after its decoding time, a block taken by the next call at the latest,
// and, while the streams are fed level, the same packs however they are
// cut.
#include <gtest/gtest.h>

#include <ostream>

#include "es_make.h"
#include "mux_driver.h"
#include "pack_reader.h"

namespace muxtest {
namespace {

using orv::test::TempDir;

struct Row {
  const char* name;
  const char* library;
  DWORD packSize, bitRate, variableRate, headerRate;
  const VideoShape* video;
  int sampleRate;
  int frames;
};

const Row kRows[] = {
    {"DvdLike", "QzSystem2.dll", 2048, 9388032, 0, 9388032, &kDvdVideo, 48000, 45},
    {"SuperVideoCdLike", "QzSystem2.dll", 2324, 2788800, 1, 2788800, &kSvcdVideo, 44100, 45},
    {"Mpeg1", "QzSystem.dll", 2048, 2457600, 0, 2457600, &kMpeg1Video, 48000, 40},
    {"VideoCdLike", "QzSystem.dll", 2324, 1394400, 0, 1394400, &kVcdVideo, 44100, 45},
    {"VariableRate", "QzSystem2.dll", 2048, 6324224, 1, 10080000, &kDvdVideo, 48000, 45},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

struct Feeding {
  const char* name;
  Chunking chunking;
};

// Fed level (in proportion, following the pause answers), cut in any way:
// the packs are the same.
const Feeding kLevelFeedings[] = {
    {"level blocks", {Chunking::kBlocks, 32768, 1, 0, Chunking::kLevel}},
    {"level random", {Chunking::kRandom, 16000, 7, 0, Chunking::kLevel}},
    {"level small with empty calls", {Chunking::kRandom, 3000, 9, 0.1, Chunking::kLevel}},
    {"level single bytes", {Chunking::kOneByte, 1, 10, 0.01, Chunking::kLevel}},
};
// Fed in any order, pauses ignored: where the data kept back would outgrow
// the room the schedule changes, but it stays sound.
const Feeding kOtherFeedings[] = {
    {"audio first", {Chunking::kRandom, 20000, 2, 0, Chunking::kAudioFirst}},
    {"video first", {Chunking::kRandom, 20000, 3, 0, Chunking::kVideoFirst}},
    {"alternating with empty calls", {Chunking::kRandom, 5000, 4, 0.1, Chunking::kAlternating}},
    {"random runs of small blocks", {Chunking::kRandom, 3000, 5, 0.05, Chunking::kRandomRuns}},
    {"random runs of large blocks", {Chunking::kRandom, 60000, 6, 0.05, Chunking::kRandomRuns}},
    {"alternating single bytes", {Chunking::kOneByte, 1, 8, 0.01, Chunking::kAlternating}},
};

class FeedingTest : public ::testing::TestWithParam<Row> {};

TEST_P(FeedingTest, EveryOrderAndChunkingWritesASoundScheduleTheSameWhenFedLevel) {
  const Row& row = GetParam();
  const VideoShape& shape = *row.video;
  TempDir dir("qzsystem");
  const double seconds = double(row.frames) * shape.rateDen / shape.rateNum;
  const auto video = MakeVideo(dir, shape, row.frames);
  const auto audio = MakeAudio(dir, row.sampleRate, 224, seconds);
  const double period90[2] = {90000.0 * shape.rateDen / shape.rateNum, 1152 * 90000.0 / row.sampleRate};

  MuxSettings s;
  s.library = row.library;
  s.set = SystemParamSet{row.bitRate, row.packSize, 0, 0, row.variableRate, row.headerRate, {}};
  s.beginWord = 1000;
  s.videoFormat = SystemVideoFormat{DWORD(shape.width), DWORD(shape.height), DWORD(shape.rateCode), DWORD(shape.bitRate)};
  s.audioFormat = SystemAudioFormat{2, DWORD(row.sampleRate == 44100 ? 0 : 1), 224000, 0};
  // Two seconds of the multiplex, as the front end gives.
  s.capacity = 2 * (std::max(row.bitRate, row.headerRate) / 8);

  std::vector<uint8_t> first;
  std::vector<Feeding> feedings(std::begin(kLevelFeedings), std::end(kLevelFeedings));
  feedings.insert(feedings.end(), std::begin(kOtherFeedings), std::end(kOtherFeedings));
  for (const Feeding& feeding : feedings) {
    SCOPED_TRACE(feeding.name);
    const MuxRun run = RunMux(s, video, audio, feeding.chunking);
    // A block not taken is taken by the next call with the same room.
    EXPECT_LE(run.longestRefusal, 1);
    const ReadStream rs = ReadWhole(run.output, row.packSize, video, audio);
    ASSERT_TRUE(rs.problems.empty());
    for (int id : {0xE0, 0xC0}) {
      SCOPED_TRACE(id == 0xE0 ? "video" : "audio");
      const auto units = id == 0xE0 ? SplitVideo(rs.video) : SplitAudio(rs.audio);
      std::vector<std::string> problems;
      const auto dts = UnitDts(rs, uint8_t(id), units, period90[id == 0xE0 ? 0 : 1], problems);
      EXPECT_TRUE(problems.empty()) << problems.front();
      const StdReport std = CheckStd(rs, uint8_t(id), units, dts);
      EXPECT_TRUE(std.problems.empty()) << std.problems.front();
    }
    // Fed level, the packs depend on the streams alone.
    if (feeding.chunking.order != Chunking::kLevel) continue;
    if (first.empty()) {
      first = run.output;
    } else {
      EXPECT_TRUE(run.output == first) << run.output.size() << " bytes, the first feeding wrote " << first.size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FeedingTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace muxtest
