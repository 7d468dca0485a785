// The players' steps without windows or graphs: position conversions, the
// duration of divided sets, and the search for the last frame shown.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "hostplay/src/positions.h"
#include "peers.h"

namespace {

using namespace hostplay;

TEST(PlayPositions, ConversionsRoundTripInEveryFormat) {
  struct Case {
    const char* what;
    PlayTimeFormat format;
    PlayRates rates;
  };
  // A round trip needs at least one graph unit per position. In bytes, 48 kHz at 192000 bytes/s
  // gives 4 units per sample; at 24000 it would be half a unit, and neighbouring samples would
  // merge. That rate therefore stands only with media time, where a 48 kHz sample is about 208
  // units.
  const Case cases[] = {
      {"29.97 Hz frames in media time", kPlayFormatMediaTime, {true, 29970, 48000, 1250000}},
      {"25 Hz frames in media time", kPlayFormatMediaTime, {true, 25000, 44100, 176400}},
      {"44.1 kHz samples in media time", kPlayFormatMediaTime, {false, 0, 44100, 176400}},
      {"48 kHz samples in media time", kPlayFormatMediaTime, {false, 0, 48000, 24000}},
      {"29.97 Hz frames in bytes", kPlayFormatByte, {true, 29970, 48000, 1250000}},
      {"25 Hz frames in bytes", kPlayFormatByte, {true, 25000, 44100, 176400}},
      {"48 kHz samples in bytes", kPlayFormatByte, {false, 0, 48000, 192000}},
      {"frames as they are", kPlayFormatFrame, {true, 25000, 0, 0}},
  };
  // 107892 is one hour of frames at 29.97 Hz, and 44100 * 3600 one hour of samples. The list stops
  // one short of UINT32_MAX, which the next test expects as the answer for INT64_MAX units.
  const uint32_t positions[] = {0, 1, 2, 29, 30, 1001, 107892, 44100 * 3600, UINT32_MAX - 1};
  for (const Case& c : cases)
    for (uint32_t p : positions) {
      const int64_t units = ToGraphUnits(c.format, p, c.rates);
      EXPECT_GE(units, 0) << c.what << " " << p;
      // The way out rounds down and the way back rounds to nearest, which restores the position.
      // Sample 1 at 44.1 kHz is 226.76 units and becomes 226; that is 0.997 of a sample, so it
      // returns as 1.
      EXPECT_EQ(FromGraphUnits(c.format, units, c.rates), p) << c.what << " " << p;
    }
}

TEST(PlayPositions, ConversionsGiveTheUnitsOfTheirFormat) {
  const PlayRates ntsc{true, 29970, 48000, 1250000};
  const PlayRates sound{false, 0, 44100, 176400};
  struct Case {
    PlayTimeFormat format;
    uint32_t position;
    const PlayRates* rates;
    int64_t units;
  };
  // Units are rounded down: 30 frames at 1250000 bytes/s come to 1251251.25 bytes, giving 1251251,
  // and the UINT32_MAX row drops a fraction of about 0.85. In that row 4294967295 * 10,000,000 *
  // 1000 is about 4.3e19, more than 64 bits hold.
  const Case cases[] = {
      // 30 frames at 29.97 Hz: 1.001 s.
      {kPlayFormatMediaTime, 30, &ntsc, 10010010},
      {kPlayFormatByte, 30, &ntsc, 1251251},
      {kPlayFormatMediaTime, 44100, &sound, 10000000},
      {kPlayFormatByte, 44100, &sound, 176400},
      // Beyond 32 bits in the product: multiplied in 128 bits.
      {kPlayFormatMediaTime, UINT32_MAX, &ntsc, 1433088853853853},
      {kPlayFormatFrame, 77, &ntsc, 77},
  };
  for (const Case& c : cases) EXPECT_EQ(ToGraphUnits(c.format, c.position, *c.rates), c.units) << c.position;

  // The reverse rounds to nearest: half a frame's worth of media time
  // (166,833.5 units at 29.97 Hz) and one and a half.
  EXPECT_EQ(FromGraphUnits(kPlayFormatMediaTime, 166833, ntsc), 0u);
  EXPECT_EQ(FromGraphUnits(kPlayFormatMediaTime, 166834, ntsc), 1u);
  EXPECT_EQ(FromGraphUnits(kPlayFormatMediaTime, 500500, ntsc), 1u);
  EXPECT_EQ(FromGraphUnits(kPlayFormatMediaTime, 500501, ntsc), 2u);
  EXPECT_EQ(FromGraphUnits(kPlayFormatMediaTime, -5, ntsc), 0u);
  EXPECT_EQ(FromGraphUnits(kPlayFormatFrame, INT64_MAX, ntsc), UINT32_MAX);

  // Zero rates divide nothing.
  const PlayRates none{true, 0, 0, 0};
  EXPECT_EQ(ToGraphUnits(kPlayFormatMediaTime, 10, none), 0);
  EXPECT_EQ(ToGraphUnits(kPlayFormatByte, 10, none), 0);
  EXPECT_EQ(FromGraphUnits(kPlayFormatByte, 1000, none), 0u);
}

void WriteBytes(const std::filesystem::path& file, size_t n) {
  // The stream is a temporary, so the file is flushed and closed when the statement ends and its
  // full size is there to be measured. The bytes are no MPEG data: only sizes and the rates passed
  // in can decide the duration.
  std::ofstream(file, std::ios::binary) << std::string(n, 'x');
}

TEST(DividedDuration, APartBesideTheFirstFileMakesASetOfEveryPartInOrder) {
  orv::test::TempDir dir("playdur");
  WriteBytes(dir / "clip.mpg", 1000000);
  WriteBytes(dir / "clip.001.mpg", 500000);
  WriteBytes(dir / "clip.002.mpg", 250000);
  WriteBytes(dir / "clip.004.mpg", 999999);  // after a gap: not part of it
  WriteBytes(dir / "lone.mpg", 1000000);
  WriteBytes(dir / "odd.name.mpg", 100000);
  WriteBytes(dir / "odd.name.001.mpg", 100000);
  struct Case {
    const char* name;
    uint32_t frameRate, byteRate;
    int result;
    uint32_t frames;
  };
  // Frames are rounded down: 10 s at 29.97 Hz is 299.7, giving 299. The odd.name rows have a dot
  // inside the name, so the part number must go just before the extension; both files together
  // make 200,000 bytes, 10 s at 20,000 bytes/s.
  const Case cases[] = {
      // 1,750,000 bytes at 175,000 bytes/s: 10 s.
      {"clip.mpg", 25000, 175000, 1, 250},
      {"clip.mpg", 29970, 175000, 1, 299},
      {"clip.002.mpg", 25000, 175000, 0, 0},  // a part alone
      {"lone.mpg", 25000, 100000, 0, 0},
      {"clip.mpg", 25000, 0, 0, 0},  // no byte rate: no duration
      {"odd.name.mpg", 25000, 20000, 1, 250},
      {"missing.mpg", 25000, 20000, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at 0, so the rows with result 0 also check that no frame count is left behind.
    uint32_t frames = 0;
    EXPECT_EQ(DividedFileDuration((dir / c.name).c_str(), c.frameRate, c.byteRate, &frames), c.result) << c.name;
    EXPECT_EQ(frames, c.frames) << c.name << " at " << c.frameRate;
  }
}

TEST(LastShownFrame, AFrameBeyondTheEndFindsTheLastInAboutTwentySeeks) {
  struct Case {
    uint32_t asked;
    int64_t last;  // the last frame that can be shown; -1: none
    int64_t shown;
    int maxSeeks;
  };
  // The limits allow one seek for the frame asked, a bisection of the frames below it, and one
  // more to show the frame found. For 100 that is 1 + 7 + 1 = 9, and for 1000000 it is 1 + 20 + 1
  // = 22. With nothing to show the final seek falls away: 500 takes 1 + 9 = 10.
  const Case cases[] = {
      {40, 99, 40, 1},
      {99, 99, 99, 1},
      {100, 99, 99, 9},
      {1000000, 949, 949, 22},
      {1000000, 0, 0, 22},
      {UINT32_MAX, 123456, 123456, 34},
      {500, -1, -1, 10},
      {0, -1, -1, 1},
  };
  for (const Case& c : cases) {
    int seeks = 0;
    int64_t onScreen = -1;
    const int64_t shown = ShowLastAcceptedFrame(c.asked, [&](uint32_t f) {
      ++seeks;
      // Compared in 64 bits, so that -1 stays below frame 0 and UINT32_MAX stays positive.
      const bool ok = int64_t(f) <= c.last;
      onScreen = ok ? int64_t(f) : -1;  // a refused seek leaves nothing shown
      return ok;
    });
    EXPECT_EQ(shown, c.shown) << c.asked;
    // A bisection can finish on a refused seek, which blanks the screen here. The search must
    // therefore end with an accepted seek to the frame it returns.
    EXPECT_EQ(onScreen, c.shown) << c.asked << ": the frame answered is the one on screen";
    EXPECT_LE(seeks, c.maxSeeks) << c.asked;
  }
}

}  // namespace
