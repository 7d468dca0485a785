// The probe over every fixture: what ffprobe calls a program stream is one,
// with the pack kind of the muxer that made it; what a slot cannot read is
// refused.
#include <gtest/gtest.h>

#include <random>

#include "mdaccess/src/probe.h"
#include "mdaccess/src/stream_syntax.h"
#include "slot_fixture.h"

namespace {

namespace test = orv::test;

struct ProbeCase {
  const char* file;
  bool video, audio;  // the slots that can read it
  uint32_t packKind;  // of the muxer that made it (program streams)
};

TEST(Probe, EveryFixtureAsFfprobeSeesIt) {
  mdtest::ProbeSlots slots;
  ASSERT_TRUE(slots.ready());
  const ProbeCase cases[] = {
      {"vcd.mpg", true, true, md::kPackMpeg1},     {"mpeg.mpg", true, true, md::kPackMpeg1},
      {"vcd.dat", true, true, md::kPackMpeg1},     {"dvd.mpg", true, true, md::kPackMpeg2},
      {"vob.vob", true, true, md::kPackMpeg2},     {"svcd.mpg", true, true, md::kPackMpeg2},
      {"wrapped.vob", true, true, md::kPackMpeg2}, {"audio_only.mpg", false, true, 0},
      {"es.m1v", true, false, 0},                  {"es.m2v", true, false, 0},
      {"es.mp2", false, true, 0},                  {"layer3.mp3", false, false, 0},
  };
  for (const ProbeCase& c : cases) {
    const auto path = mdtest::Fixture(c.file);
    const test::ProbeInfo info = test::Probe(path, {.inputFormat = "", .countFrames = false});
    const bool program = info.formatName == "mpeg";
    EXPECT_EQ(slots.Probe(false, path) != 0, c.video) << c.file;
    EXPECT_EQ(slots.video().programStream, program ? md::kProgramStream : md::kElementaryStream) << c.file;
    if (c.video && program) {
      EXPECT_EQ(slots.video().packKind, c.packKind) << c.file;
    }
    if (c.video && !program) {
      EXPECT_EQ(slots.video().sequence.horizontalSize, info.Video().width) << c.file;
      EXPECT_EQ(slots.video().context.readOffset, 0) << c.file;
    }
    EXPECT_EQ(slots.Probe(true, path) != 0, c.audio) << c.file;
    EXPECT_EQ(slots.audio().programStream, program ? md::kProgramStream : md::kElementaryStream) << c.file;
  }
}

// Bytes that are no MPEG stream: neither slot takes them.
TEST(Probe, RandomBytesTextAndEmptyFilesAreRefused) {
  mdtest::ProbeSlots slots;
  ASSERT_TRUE(slots.ready());
  test::TempDir dir;
  std::mt19937 random(26);
  std::vector<uint8_t> noise(300000);
  for (uint8_t& b : noise) b = uint8_t(random());
  std::string text;
  while (text.size() < 50000) text += "The quick brown fox jumps over the lazy dog. 0123456789\n";
  test::WriteFile(dir / "noise.bin", noise);
  test::WriteFile(dir / "short.bin", std::vector<uint8_t>(noise.begin(), noise.begin() + 5000));
  test::WriteFile(dir / "text.txt", std::vector<uint8_t>(text.begin(), text.end()));
  test::WriteFile(dir / "empty.mpg", {});
  for (const char* name : {"noise.bin", "short.bin", "text.txt", "empty.mpg"}) {
    EXPECT_EQ(slots.Probe(false, dir / name), 0) << name;
    EXPECT_EQ(slots.Probe(true, dir / name), 0) << name;
  }
}

// Layer II frames at 48 kHz and 192 kbit/s: 576 bytes each.
std::vector<uint8_t> Frames(int count, uint8_t byte2 = 0xA4) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const size_t at = out.size();
    out.resize(at + 576, 0x55);
    out[at] = 0xFF;
    out[at + 1] = 0xFD;
    out[at + 2] = byte2;
    out[at + 3] = 0x44;
  }
  return out;
}

struct RunCase {
  const char* what;
  std::vector<uint8_t> bytes;
  bool wholeFile;
  bool audio;
};

// A run of consistent headers at the frames' own distances: four of them,
// or every frame of a shorter file; a free-format header, a change of
// sampling rate or a last frame that runs past the end is no run.
TEST(Probe, AudioNeedsARunOfConsistentHeaders) {
  std::vector<uint8_t> changed = Frames(4);
  changed[576 * 2 + 2] = 0xA0;  // 44.1 kHz in the third header
  std::vector<uint8_t> freeFormat = Frames(4, 0x04);
  std::vector<uint8_t> behindJunk = {0x01, 0xFF, 0x02};
  const auto four = Frames(4);
  behindJunk.insert(behindJunk.end(), four.begin(), four.end());
  std::vector<uint8_t> cut = Frames(2);
  cut.resize(cut.size() - 10);
  std::vector<uint8_t> tail = Frames(2);
  tail.insert(tail.end(), {0, 0, 0});
  const RunCase cases[] = {
      {"four frames", Frames(4), false, true},
      {"behind junk", behindJunk, false, true},
      {"three frames of a part", Frames(3), false, false},
      {"three frames, the whole file", Frames(3), true, true},
      {"one frame, the whole file", Frames(1), true, true},
      {"frames and 3 bytes, the whole file", tail, true, true},
      {"a last frame cut short", cut, true, false},
      {"sampling rate changes", changed, false, false},
      {"free format", freeFormat, true, false},
  };
  for (const RunCase& c : cases)
    EXPECT_EQ(md::HoldsAudioFrames(c.bytes.data(), uint32_t(c.bytes.size()), c.wholeFile), c.audio) << c.what;
}

}  // namespace
