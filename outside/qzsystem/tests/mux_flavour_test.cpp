// Every flavour of the multiplexers on elementary streams made at test
// time, fed in blocks, in random runs with empty calls, and byte by byte:
// the packs, the STD schedule, the time stamps and what ffmpeg reads back.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <map>

#include "es_make.h"
#include "mux_driver.h"
#include "pack_reader.h"

namespace muxtest {
namespace {

using orv::test::TempDir;

struct Flavour {
  const char* name;
  const char* library;
  // Rates are in bits per second. With variableRate set, the packs are checked against headerRate,
  // otherwise against bitRate.
  DWORD packSize, bitRate, variableRate, headerRate;
  const VideoShape* video;
  int sampleRate;
  int frames;
  const char* videoCodec;
  bool ownEncoders = false;  // Qz3Video2.dll and Qz2Audio.dll instead of ffmpeg
  int64_t sectorStep90 = 0;  // the SCR step of a sector flavour, 90 kHz ticks
};

// The start delay given to every flavour: above each one's start-up lead.
constexpr DWORD kStartMs = 1000;

// The sector steps agree with the rates: 2324 bytes are 18592 bits, which at 1394400 bit/s last
// 1/75 s, or 1200 ticks of 90 kHz; twice the rate gives 600.
const Flavour kFlavours[] = {
    {"VideoCdLike", "QzSystem.dll", 2324, 1394400, 0, 1394400, &kVcdVideo, 44100, 45, "mpeg1video", false, 1200},
    {"Mpeg1Constant", "QzSystem.dll", 2048, 2457600, 0, 2457600, &kMpeg1Video, 48000, 40, "mpeg1video"},
    {"Mpeg1Variable", "QzSystem.dll", 2048, 1900000, 1, 2457600, &kMpeg1Video, 44100, 40, "mpeg1video"},
    {"SuperVideoCdLike", "QzSystem2.dll", 2324, 2788800, 1, 2788800, &kSvcdVideo, 44100, 45, "mpeg2video", false, 600},
    {"DvdLikeConstant", "QzSystem2.dll", 2048, 9388032, 0, 9388032, &kDvdVideo, 48000, 30, "mpeg2video"},
    {"DvdLikeVariable", "QzSystem2.dll", 2048, 6324224, 1, 10080000, &kDvdVideo, 48000, 30, "mpeg2video"},
    {"OwnEncodersDvdLike", "QzSystem2.dll", 2048, 9388032, 0, 9388032, &kOwnVideo, 48000, 30, "mpeg2video", true},
};

// 27 MHz ticks between packs sent at `rate` (MPEG-1 counts whole 90 kHz ticks).
int64_t PackTicks(bool mpeg2, DWORD packSize, DWORD rate) {
  // Widened before multiplying, because 16384 bits times 27000000 does not fit in 32 bits.
  const int64_t bits = int64_t(packSize) * 8;
  // Rounded up, so packs are never expected closer than the rate allows: 2048 bytes at 9388032
  // bit/s take 47120.4 ticks, giving 47121.
  if (mpeg2) return (bits * 27000000 + rate - 1) / rate;
  // Rounding comes before the factor 300, which keeps the result on a whole 90 kHz tick: 2048
  // bytes at 2457600 bit/s give 600, then 180000.
  return (bits * 90000 + rate - 1) / rate * 300;
}

// PTS and DTS of every unit that begins in a stamped packet, by stream and
// unit start.
std::map<std::pair<int, size_t>, std::pair<int64_t, int64_t>> Stamps(const ReadStream& rs) {
  std::map<std::pair<int, size_t>, std::pair<int64_t, int64_t>> out;
  for (int id : {0xE0, 0xC0}) {
    const auto units = id == 0xE0 ? SplitVideo(rs.video) : SplitAudio(rs.audio);
    // Moves forward only, so the packets must come in order of their stream offset.
    size_t u = 0;
    for (const ReadPacket* pk : rs.Packets(uint8_t(id))) {
      while (u < units.size() && units[u].stampAt < pk->esOffset) ++u;
      // The stamp belongs to the first unit starting at or after the packet's first byte. With
      // units at 0, 900 and 2500, a packet from 2000 stamps the one at 2500. A packet without a
      // DTS decodes at its PTS.
      if (pk->hasPts && u < units.size()) out[{id, units[u].stampAt}] = {pk->pts, pk->hasDts ? pk->dts : pk->pts};
    }
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Flavour's namespace;
// without it, failures would print the row as raw bytes.
void PrintTo(const Flavour& c, std::ostream* os) { *os << c.name; }

class FlavourTest : public ::testing::TestWithParam<Flavour> {};

// Multiplexes the same two streams once per chunking. The first run supplies the reference stamps
// and frame times, and each run is also checked by itself for pack spacing, header fields, first
// payload and buffer schedule. ffmpeg then reads one saved output back.
TEST_P(FlavourTest, PacksScheduleAndTimeStampsHoldForEveryChunking) {
  const Flavour& f = GetParam();
  const VideoShape& shape = *f.video;
  const bool mpeg2 = std::string(f.library) == "QzSystem2.dll";
  TempDir dir("qzsystem");
  const double seconds = double(f.frames) * shape.rateDen / shape.rateNum;
  // Our encoder writes the user data block itself; ffmpeg's streams get it.
  const auto video = f.ownEncoders ? MakeOwnVideo(dir, f.frames, shape.bitRate)
                                   : WithUserData(MakeVideo(dir, shape, f.frames), UserDataBlock(shape.bitRate, f.frames));
  // Rounded up so that the audio covers the last picture: 1.001 s at 48000 Hz is 48048 samples, or
  // 41.7 frames of 1152, so 42 are made.
  const auto audio = f.ownEncoders ? MakeOwnAudio(f.sampleRate, int(std::ceil(seconds * f.sampleRate / 1152)))
                                   : MakeAudio(dir, f.sampleRate, 224, seconds);
  // Counted on the input, so the decoded length checked at the end does not rest on the
  // multiplexer's own output.
  const size_t audioFrames = SplitAudio(audio).size();

  MuxSettings s;
  s.library = f.library;
  s.set = SystemParamSet{f.bitRate, f.packSize, 0, 0, f.variableRate, f.headerRate, {}};
  s.beginWord = kStartMs;
  s.videoFormat = SystemVideoFormat{DWORD(shape.width), DWORD(shape.height), DWORD(shape.rateCode), DWORD(shape.bitRate)};
  s.audioFormat = SystemAudioFormat{2, DWORD(f.sampleRate == 44100 ? 0 : 1), 224000, 0};
  // Two seconds at the higher rate, in bytes: 10080000 bit/s gives 2520000.
  s.capacity = 2 * (std::max(f.bitRate, f.headerRate) / 8);

  // The order stays at the default kLevel, under which the cutting must not change the stamps.
  // Each kind appears once, because it names the output file.
  const Chunking chunkings[] = {
      {Chunking::kBlocks, 32768, 1, 0},
      {Chunking::kRandom, 5000, 7, 0.1},
      {Chunking::kOneByte, 1, 3, 0.01},
  };
  // At 30000/1001 pictures per second this is 3003 ticks.
  const double period90 = 90000.0 * shape.rateDen / shape.rateNum;
  std::map<std::pair<int, size_t>, std::pair<int64_t, int64_t>> firstStamps;
  std::vector<orv::test::FrameInfo> firstFrames;
  for (const Chunking& c : chunkings) {
    SCOPED_TRACE("chunking " + std::to_string(int(c.kind)));
    const MuxRun run = RunMux(s, video, audio, c);
    // Every byte offered is written once.
    const ReadStream rs = ReadWhole(run.output, f.packSize, video, audio);
    ASSERT_TRUE(rs.problems.empty());
    const auto stamps = Stamps(rs);
    const fs::path out = Save(dir, "out" + std::to_string(int(c.kind)) + ".mpg", run.output);
    const auto frames = orv::test::ProbeFrames(out);
    if (firstStamps.empty()) {
      firstStamps = stamps;
      firstFrames = frames;
    } else {
      // The same time stamps whatever the chunking.
      size_t common = 0;
      // Only units stamped in both runs are compared. The count below then demands that these
      // exceed half, or two runs with no unit in common would pass.
      for (const auto& [key, value] : stamps) {
        auto it = firstStamps.find(key);
        if (it == firstStamps.end()) continue;
        ++common;
        EXPECT_EQ(it->second, value) << "unit at " << key.second << " of stream " << key.first;
      }
      EXPECT_GT(common, stamps.size() / 2);
      // Fatal on a mismatch, since the loop indexes both lists by k.
      ASSERT_EQ(frames.size(), firstFrames.size());
      for (size_t k = 0; k < frames.size(); ++k) EXPECT_DOUBLE_EQ(frames[k].time, firstFrames[k].time) << k;
    }

    // The packs.
    const uint32_t rateField = (std::max(f.variableRate ? f.headerRate : f.bitRate, 1u) + 399) / 400;
    // Packs of 2324 bytes must be evenly spaced even where variableRate is set, as in
    // SuperVideoCdLike.
    const bool constant = f.variableRate == 0 || f.packSize == 2324;
    const int64_t step = f.sectorStep90 ? f.sectorStep90 * 300
                                        : PackTicks(mpeg2, f.packSize, f.variableRate ? f.headerRate : f.bitRate);
    for (size_t k = 0; k < rs.packs.size(); ++k) {
      const ReadPack& p = rs.packs[k];
      EXPECT_EQ(p.mpeg2, mpeg2);
      // The field counts units of 400 bit/s, rounded up: 9388032 gives 23471 and 10080000 gives
      // 25200.
      EXPECT_EQ(p.muxRate, rateField);
      EXPECT_LE(p.packets.size(), 1u);
      EXPECT_GE(p.scr27, 0);
      if (k == 0) continue;
      const int64_t d = p.scr27 - rs.packs[k - 1].scr27;
      // A constant flavour may leave no gap between packs; a variable one may pause, but not send
      // faster than its header rate.
      if (constant) {
        ASSERT_EQ(d, step) << "pack " << k;
      } else {
        ASSERT_GE(d, step) << "pack " << k;
      }
    }
    EXPECT_TRUE(rs.packs.front().systemHeader);
    EXPECT_EQ(rs.system.rateBound, rateField);
    EXPECT_EQ(rs.system.fixed, constant);
    EXPECT_EQ(rs.system.videoBound, 1);
    EXPECT_EQ(rs.system.audioBound, 1);
    if (!mpeg2 && f.packSize == 2324) {
      EXPECT_TRUE(rs.system.csps);
      EXPECT_LE(rs.system.bufferBound.at(0xE0), 46u * 1024);
      EXPECT_LE(rs.system.bufferBound.at(0xC0), 4u * 1024);
    }

    // The first video packet starts with the sequence header and holds the
    // whole user data block.
    const ReadPacket* first = rs.Packets(0xE0).front();
    const std::vector<uint8_t> payload(run.output.begin() + first->payloadOffset,
                                       run.output.begin() + first->payloadOffset + first->payloadSize);
    ASSERT_GE(payload.size(), 4u);
    EXPECT_EQ(payload[3], 0xB3);
    // The block: its start code and text, 10 bytes, then the GOP start code.
    const std::string signature = "Orv Video Encoder Ver 2.0";
    std::vector<uint8_t> text = {0x00, 0x00, 0x01, 0xB2};
    text.insert(text.end(), signature.begin(), signature.end());
    const auto at = std::search(payload.begin(), payload.end(), text.begin(), text.end());
    ASSERT_NE(at, payload.end());
    // The start code and text are 29 bytes, so with the 10 that follow, a match at offset 140 puts
    // the GOP code at 179. The assertion after this keeps the four-byte read inside the payload.
    const size_t gop = size_t(at - payload.begin()) + text.size() + 10;
    ASSERT_LE(gop + 4, payload.size());
    EXPECT_EQ(std::vector<uint8_t>(payload.begin() + gop, payload.begin() + gop + 4),
              (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB8}));

    // The STD model and the time stamps.
    for (int id : {0xE0, 0xC0}) {
      SCOPED_TRACE(id == 0xE0 ? "video" : "audio");
      const auto units = id == 0xE0 ? SplitVideo(rs.video) : SplitAudio(rs.audio);
      std::vector<std::string> problems;
      // The audio period is fractional at 44100 Hz, about 2351.02 ticks, so it is passed as a
      // double; a rounded one would drift over the frames.
      const auto dts = UnitDts(rs, uint8_t(id), units, id == 0xE0 ? period90 : 1152 * 90000.0 / f.sampleRate, problems);
      // GoogleTest evaluates the streamed text only on failure, so front() is not called on an
      // empty list.
      EXPECT_TRUE(problems.empty()) << problems.front();
      const StdReport std = CheckStd(rs, uint8_t(id), units, dts);
      EXPECT_TRUE(std.problems.empty()) << std.problems.front();
      // Starts below zero so that a first decoding time of 0 passes.
      int64_t previous = -1;
      for (const ReadPacket* pk : rs.Packets(uint8_t(id))) {
        if (!pk->hasPts) continue;
        const int64_t d = pk->hasDts ? pk->dts : pk->pts;
        EXPECT_GT(d, previous);
        EXPECT_LE(d, pk->pts);
        // A DTS is expected only where it differs from the PTS.
        if (pk->hasDts) {
          EXPECT_NE(pk->dts, pk->pts);
        }
        previous = d;
      }
    }
  }

  // What ffmpeg reads back (from the last output).
  const fs::path out = dir / "out0.mpg";
  // out0.mpg holds the run fed in fixed blocks, as kBlocks has the value 0.
  const auto info = orv::test::Probe(out);
  ASSERT_EQ(info.streams.size(), 2u);
  EXPECT_EQ(info.Video().codecName, f.videoCodec);
  EXPECT_EQ(info.Video().width, shape.width);
  EXPECT_EQ(info.Video().height, shape.height);
  EXPECT_EQ(info.Video().frameRate, std::to_string(shape.rateNum) + "/" + std::to_string(shape.rateDen));
  EXPECT_EQ(info.Video().frames, f.frames);
  EXPECT_EQ(info.Audio().codecName, "mp2");
  EXPECT_EQ(info.Audio().sampleRate, f.sampleRate);
  EXPECT_EQ(info.Audio().channels, 2);
  orv::test::DecodeToRawS16(out, dir / "audio.raw");
  // Each frame decodes to 1152 samples of 2 channels and 2 bytes, 4608 bytes in all, so a lost or
  // doubled frame changes the size.
  EXPECT_EQ(fs::file_size(dir / "audio.raw"), audioFrames * 1152 * 2 * 2);
  ASSERT_EQ(firstFrames.size(), size_t(f.frames));
  for (size_t k = 0; k < firstFrames.size(); ++k) {
    // Picture 10 at 3003 ticks each is due at 1 + 30030/90000 s, within one 90 kHz tick.
    EXPECT_NEAR(firstFrames[k].time, kStartMs / 1000.0 + double(k) * period90 / 90000, 1.0 / 90000) << k;
  }
  const auto quiet = orv::test::RunCommand({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "null", "-"});
  EXPECT_TRUE(quiet.ok());
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
}

// Pictures shown for three or four fields: each decoded picture's time is
// the one before plus the fields the one before is shown for.
TEST(RepeatFirstField, EachPictureFollowsTheFieldsOfTheOneBefore) {
  TempDir dir("qzsystem");
  VideoShape shape = kDvdVideo;
  // Rate and code must change together: code 1 stands for 24000/1001, and the same code goes into
  // the video format below.
  shape.rateNum = 24000;
  shape.rateCode = 1;
  const int frames = 24;
  const auto video = WithRepeatFirstField(MakeVideo(dir, shape, frames), 2);
  const auto audio = MakeAudio(dir, 48000, 224, 2.0);
  // The library and audio format keep their defaults, QzSystem2.dll and the 48000 Hz code that
  // matches the audio made above.
  MuxSettings s;
  s.set = SystemParamSet{9388032, 2048, 0, 0, 0, 9388032, {}};
  s.beginWord = kStartMs;
  s.videoFormat = SystemVideoFormat{720, 480, 1, 6000000};
  const MuxRun run = RunMux(s, video, audio, {Chunking::kRandom, 6000, 5, 0.05});
  ReadWhole(run.output, 2048, video, audio);
  const fs::path out = Save(dir, "out.mpg", run.output);
  const auto shown = orv::test::ProbeFrames(out);
  ASSERT_EQ(shown.size(), size_t(frames));
  // Half a picture period at 24000/1001, about 20.85 ms.
  const double field = 1001.0 / 48000;
  double expected = kStartMs / 1000.0;
  int repeated = 0;
  for (const auto& frame : shown) {
    EXPECT_NEAR(frame.time, expected, 1.0 / 90000);
    // Added after the check, because a picture's repeat delays the next one and not itself: three
    // fields move the next time on by about 62.56 ms, two by 41.71 ms.
    expected += (2 + frame.repeatPict) * field;
    repeated += frame.repeatPict > 0;
  }
  // Half of the 24 pictures must show a repeat; without this, a stream that lost its flags would
  // still match the times above.
  EXPECT_EQ(repeated, frames / 2);
  const auto quiet = orv::test::RunCommand({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "null", "-"});
  EXPECT_EQ(quiet.err, "");
}

// Row names become test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Flavours, FlavourTest, ::testing::ValuesIn(kFlavours),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace muxtest
