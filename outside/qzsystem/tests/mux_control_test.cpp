// The multiplexers driven directly: the begin word, the pause answers when
// one stream is offered far ahead, blocks not taken for lack of output room,
// and the real-time builds.
#include <gtest/gtest.h>

#include <sstream>

#include "es_make.h"
#include "mux_driver.h"
#include "pack_reader.h"

namespace muxtest {
namespace {

using orv::test::TempDir;

MuxSettings VcdSettings() {
  MuxSettings s;
  s.library = "QzSystem.dll";
  s.set = SystemParamSet{1394400, 2324, 0, 0, 0, 1394400, {}};
  s.videoFormat = SystemVideoFormat{352, 240, 4, 1150000};
  s.audioFormat = SystemAudioFormat{2, 0, 224000, 0};
  s.capacity = 2 * (1394400 / 8);
  return s;
}

MuxSettings DvdSettings() {
  MuxSettings s;
  s.library = "QzSystem2.dll";
  s.set = SystemParamSet{9388032, 2048, 0, 0, 0, 9388032, {}};
  s.videoFormat = SystemVideoFormat{720, 480, 4, 6000000};
  s.audioFormat = SystemAudioFormat{2, 1, 224000, 0};
  s.capacity = 2 * (9388032 / 8);
  return s;
}

// start_time of each stream as ffprobe reports it, video first.
std::vector<double> StartTimes(const fs::path& file) {
  auto r = orv::test::Ffprobe({"-show_entries", "stream=codec_type,start_time", "-of", "csv=p=0", file.string()});
  std::vector<double> times(2, -1);
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    times[line.substr(0, comma) == "video" ? 0 : 1] = std::stod(line.substr(comma + 1));
  }
  return times;
}

int64_t FirstPts(const ReadStream& rs, uint8_t id) {
  for (const ReadPacket* pk : rs.Packets(id))
    if (pk->hasPts) return pk->pts;
  return -1;
}

TEST(BeginWord, GivesTheStartTimeOfBothStreams) {
  struct Case {
    const char* name;
    bool programStream;
    DWORD word;
    int64_t start90;  // -1: raised to the start-up lead
  };
  const Case cases[] = {
      {"3000 ms", false, 3000, 270000},
      {"0: the default 500 ms", false, 0, 45000},
      {"above 10 s: 10 s", false, 60000, 900000},
      {"3000 ms in a program stream", true, 3000, 270000},
      {"1 ms: the start-up lead", true, 1, -1},
  };
  TempDir dir("qzsystem");
  const auto vcd = MakeVideo(dir, kVcdVideo, 30);
  const auto dvd = MakeVideo(dir, kDvdVideo, 30);
  const auto audio44 = MakeAudio(dir, 44100, 224, 1.0);
  const auto audio48 = MakeAudio(dir, 48000, 224, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MuxSettings s = c.programStream ? DvdSettings() : VcdSettings();
    s.beginWord = c.word;
    const MuxRun run = RunMux(s, c.programStream ? dvd : vcd, c.programStream ? audio48 : audio44, {});
    const ReadStream rs = ReadPacks(run.output, s.set.packSize);
    ASSERT_TRUE(rs.problems.empty()) << rs.problems.front();
    for (const auto& pack : rs.packs) ASSERT_GE(pack.scr27, 0);
    const int64_t video = FirstPts(rs, 0xE0), audio = FirstPts(rs, 0xC0);
    EXPECT_EQ(video, audio);
    if (c.start90 >= 0) {
      EXPECT_EQ(video, c.start90);
    } else {
      // The delay grew to the lead: the first pack is at (or just after) 0.
      EXPECT_GT(video, 90);
      EXPECT_LT(rs.packs.front().scr27, 300);
    }
    const auto times = StartTimes(Save(dir, "out.mpg", run.output));
    EXPECT_NEAR(times[0], double(video) / 90000, 1e-6);
    EXPECT_NEAR(times[1], double(video) / 90000, 1e-6);
  }
}

// One stream offered alone: once it covers more than a second beyond the
// other, every call answers the pause; the other stream's data clears it.
TEST(PauseAnswers, ComeWhenOneStreamIsOfferedMoreThanASecondAhead) {
  TempDir dir("qzsystem");
  const auto video = MakeVideo(dir, kVcdVideo, 60);
  const auto audio = MakeAudio(dir, 44100, 224, 2.0);
  const double videoRate = double(video.size()) / 2.0, audioRate = double(audio.size()) / 2.0;
  struct Case {
    const char* name;
    int lead;  // the stream offered first
    LONG pause;
  };
  for (const Case& c : {Case{"audio ahead", 1, QZS_PAUSE_AUDIO}, Case{"video ahead", 0, QZS_PAUSE_VIDEO}}) {
    SCOPED_TRACE(c.name);
    MuxLibrary lib("QzSystem.dll");
    MuxSession session(lib, VcdSettings());
    const std::vector<uint8_t>& first = c.lead == 1 ? audio : video;
    const double rate = c.lead == 1 ? audioRate : videoRate;
    const size_t step = 4096;
    double firstPause = -1;
    for (size_t at = 0; at < first.size(); at += step) {
      const size_t n = std::min(step, first.size() - at);
      const LONG r = session.Encode(c.lead, std::span(first).subspan(at, n), VcdSettings().capacity);
      ASSERT_TRUE(r == QZS_OK || r == c.pause) << r;
      if (r == c.pause && firstPause < 0) firstPause = double(at + n) / rate;
      if (firstPause >= 0) {
        EXPECT_EQ(r, c.pause);
      }
    }
    // Between one and a little more than one second offered (and a GOP's
    // worth of pictures the video waits on).
    EXPECT_GT(firstPause, 1.0);
    EXPECT_LT(firstPause, 1.3);
    // The other stream catches up: the answers return to 0.
    const std::vector<uint8_t>& other = c.lead == 1 ? video : audio;
    LONG last = -1;
    for (size_t at = 0; at < other.size(); at += step) {
      last = session.Encode(1 - c.lead, std::span(other).subspan(at, std::min(step, other.size() - at)),
                            VcdSettings().capacity);
      ASSERT_TRUE(last == QZS_OK || last == c.pause) << last;
    }
    EXPECT_EQ(last, QZS_OK);
    ASSERT_EQ(session.Flush(VcdSettings().capacity), QZS_OK);
    ReadWhole(session.output, 2324, video, audio);
  }
}

// A small output alone refuses nothing: what is kept back is measured
// against the largest output given. A call whose output cannot carry what
// taking its block would force out does not take it and writes what it can
// of the data held instead; the next call of the stream takes the block.
TEST(NotTaken, OnlyWhenTheOutputCannotCarryWhatMustGoAndTheNextCallTakesTheBlock) {
  TempDir dir("qzsystem");
  const auto video = MakeVideo(dir, kVcdVideo, 30);
  const auto audio = MakeAudio(dir, 44100, 224, 1.0);
  MuxLibrary lib("QzSystem.dll");
  MuxSession session(lib, VcdSettings());
  const DWORD pack = 2324, room = 20 * pack;
  size_t at = 0;
  auto offer = [&](int i, std::span<const uint8_t> block, DWORD capacity) {
    const LONG r = session.Encode(i, block, capacity);
    EXPECT_TRUE(r == QZS_OK || r == QZS_PAUSE_AUDIO || r == QZS_PAUSE_VIDEO) << r;
  };
  offer(0, std::span(video).first(1000), room);
  offer(0, std::span(video).subspan(1000, 3000), pack);
  for (at = 4000; at < video.size() / 2; at += 8192) offer(0, std::span(video).subspan(at, 8192), room);
  // The audio brings far more than a pack must carry.
  EXPECT_EQ(session.Encode(1, audio, pack), QZS_AUDIO_NOT_TAKEN);
  EXPECT_EQ(session.lastWritten, pack);
  offer(1, audio, pack);
  EXPECT_EQ(session.lastWritten, pack);
  // The rest, each block offered again at once when not taken: taken by the
  // next call, every call writing a full output until the data held fits.
  int refusals = 0;
  for (; at < video.size(); at += 8192) {
    const auto block = std::span(video).subspan(at, std::min<size_t>(8192, video.size() - at));
    LONG r = session.Encode(0, block, room);
    if (r == QZS_VIDEO_NOT_TAKEN) {
      ++refusals;
      EXPECT_EQ(session.lastWritten, room);
      r = session.Encode(0, block, room);
    }
    EXPECT_TRUE(r == QZS_OK || r == QZS_PAUSE_AUDIO || r == QZS_PAUSE_VIDEO) << r;
  }
  EXPECT_GT(refusals, 0);
  ASSERT_EQ(session.Flush(VcdSettings().capacity), QZS_OK);
  ReadWhole(session.output, pack, video, audio);
}

// The data kept back never needs more room than the capacity given, so the
// flush fits it: capacities of a third of a second and of a second of the
// multiplex rate (the front end gives at least a second).
TEST(NotTaken, TheFlushFitsTheCapacityGiven) {
  TempDir dir("qzsystem");
  const auto video = MakeVideo(dir, kDvdVideo, 60);
  const auto audio = MakeAudio(dir, 48000, 224, 2.0);
  MuxSettings s = DvdSettings();
  for (DWORD capacity : {DWORD(9388032 / 8 / 3), DWORD(9388032 / 8)}) {
    SCOPED_TRACE(capacity);
    s.capacity = capacity;
    const MuxRun run = RunMux(s, video, audio, {Chunking::kRandom, 20000, 5, 0});
    ReadWhole(run.output, 2048, video, audio);
  }
}

// Audio stops after half a second while video goes on for three: the video
// still goes out call by call (held back at most as long as the smallest
// capacity allows), in time for its decoding.
TEST(Stall, AStreamThatStopsNeverBlocksTheOther) {
  TempDir dir("qzsystem");
  const auto video = MakeVideo(dir, kDvdVideo, 90);
  const auto audio = MakeAudio(dir, 48000, 224, 0.5);
  MuxSettings s = DvdSettings();
  s.capacity = 9388032 / 8;
  const MuxRun run = RunMux(s, video, audio, {Chunking::kBlocks, 16384, 1, 0});
  EXPECT_GT(run.Count(QZS_PAUSE_VIDEO), 0);
  EXPECT_LE(run.flushBytes, s.capacity);
  EXPECT_GT(run.output.size() - run.flushBytes, run.output.size() / 2);
  const ReadStream rs = ReadWhole(run.output, 2048, video, audio);
  const auto units = SplitVideo(rs.video);
  std::vector<std::string> problems;
  const auto dts = UnitDts(rs, 0xE0, units, 3003, problems);
  const StdReport std = CheckStd(rs, 0xE0, units, dts);
  EXPECT_TRUE(std.problems.empty()) << std.problems.front();
}

// A Video CD stream whose pictures come faster than its 46 KiB buffer and
// the sector rate can take them (as a re-coded head spliced onto copied
// pictures may), fed picture by picture with the audio frames level, as
// the front end feeds: no start-up lead brings every picture in time, so
// the lead stops at what can help; the start stays at the begin word, and
// every block is taken by the first call or the one after.
TEST(TooDense, AStreamNoLeadBringsInTimeIsTakenAndStartsAtTheBeginWord) {
  TempDir dir("qzsystem");
  const VideoShape dense{"dense", "mpeg1video", 704, 480, 30000, 1001, 4, 6000000, 0, 0};
  const auto video = MakeVideo(dir, dense, 30);
  const auto audio = MakeAudio(dir, 44100, 224, 1.0);
  MuxSettings s = VcdSettings();
  s.videoFormat = SystemVideoFormat{704, 480, 4, 6000000};
  s.beginWord = 3000;
  MuxLibrary lib("QzSystem.dll");
  MuxSession session(lib, s);
  session.beginWord = 3000;
  auto offer = [&](int i, size_t from, size_t to) {
    const auto block = std::span(i == 0 ? video : audio).subspan(from, to - from);
    LONG r = session.Encode(i, block, s.capacity);
    if (r == (i == 0 ? QZS_VIDEO_NOT_TAKEN : QZS_AUDIO_NOT_TAKEN)) r = session.Encode(i, block, s.capacity);
    ASSERT_TRUE(r == QZS_OK || r == QZS_PAUSE_AUDIO || r == QZS_PAUSE_VIDEO) << r;
  };
  const auto pictures = SplitVideo(video);
  const auto frames = SplitAudio(audio);
  const double picture = 1001.0 / 30000, frame = 1152.0 / 44100;
  size_t f = 0;
  for (size_t p = 0; p < pictures.size(); ++p) {
    offer(0, p == 0 ? 0 : pictures[p].start, p + 1 < pictures.size() ? pictures[p + 1].start : video.size());
    for (; f < frames.size() && double(f) * frame <= double(p + 1) * picture; ++f) {
      offer(1, frames[f].start, frames[f].end);
    }
  }
  for (; f < frames.size(); ++f) offer(1, frames[f].start, frames[f].end);
  ASSERT_EQ(session.Flush(s.capacity), QZS_OK);
  const ReadStream rs = ReadWhole(session.output, 2324, video, audio);
  EXPECT_EQ(FirstPts(rs, 0xE0), 270000);
  EXPECT_EQ(FirstPts(rs, 0xC0), 270000);
  // Some units arrive late; no buffer overflows.
  for (int id : {0xE0, 0xC0}) {
    const auto units = id == 0xE0 ? pictures : frames;
    std::vector<std::string> problems;
    const auto dts = UnitDts(rs, uint8_t(id), units, id == 0xE0 ? 3003 : 1152 * 90000.0 / 44100, problems);
    EXPECT_TRUE(problems.empty());
    for (const auto& p : CheckStd(rs, uint8_t(id), units, dts).problems) {
      EXPECT_EQ(p.find("overflow"), std::string::npos) << p;
    }
  }
}

// The system set's words as the packs show them: the front end's
// "variable" rate word, and the PES header's Copyright and Original bits.
TEST(SystemSet, ReachesThePacks) {
  TempDir dir("qzsystem");
  const auto video = MakeVideo(dir, kDvdVideo, 15);
  const auto audio = MakeAudio(dir, 48000, 224, 0.5);
  struct Case {
    const char* name;
    SystemParamSet set;
    uint32_t rateField;
  };
  const Case cases[] = {
      {"variable word", {0x7FFFFFFF, 2048, 0, 0, 1, 0x7FFFFFFF, {}}, (15482880 + 399) / 400},
      {"copyright", {9388032, 2048, 1, 0, 0, 9388032, {}}, (9388032 + 399) / 400},
      {"original", {9388032, 2048, 0, 1, 0, 9388032, {}}, (9388032 + 399) / 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MuxSettings s = DvdSettings();
    s.set = c.set;
    const MuxRun run = RunMux(s, video, audio, {});
    const ReadStream rs = ReadPacks(run.output, 2048);
    ASSERT_TRUE(rs.problems.empty()) << rs.problems.front();
    EXPECT_EQ(rs.system.rateBound, c.rateField);
    for (const auto& pack : rs.packs) {
      EXPECT_EQ(pack.muxRate, c.rateField);
      for (const auto& pk : pack.packets) {
        EXPECT_EQ(pk.copyright, c.set.copyright != 0);
        EXPECT_EQ(pk.original, c.set.original != 0);
      }
    }
  }
}

TEST(RealTimeNames, WriteWhatTheOfflineLibrariesWrite) {
  TempDir dir("qzsystem");
  const auto video = MakeVideo(dir, kVcdVideo, 15);
  const auto audio = MakeAudio(dir, 44100, 224, 0.5);
  for (auto [offline, realTime] : {std::pair{"QzSystem.dll", "RTQzSystem.dll"}, std::pair{"QzSystem2.dll", "RTQzSystem2.dll"}}) {
    SCOPED_TRACE(realTime);
    MuxSettings s = VcdSettings();
    s.library = offline;
    const MuxRun a = RunMux(s, video, audio, {});
    s.library = realTime;
    const MuxRun b = RunMux(s, video, audio, {});
    EXPECT_TRUE(a.output == b.output);
  }
}

}  // namespace
}  // namespace muxtest
