// The renderer-path arithmetic of the video decoder filter's output pin:
// which code each subtype draws with, the line pitch of each depth, and the
// DownScale shifts.
#include <gtest/gtest.h>

#include "dshow/formats.h"
#include "filters/decoder/video/engine.h"
#include "filters/decoder/video_filter/video_formats.h"

namespace {

using namespace orv::videofilter;

TEST(VideoOutputFormats, EachRendererSubtypeHasItsDrawingCodeAndNoOtherIsTaken) {
  const struct {
    // The label goes only into the failure message, so a failing row names its subtype instead of
    // a loop position.
    const char* what;
    GUID subtype;
    // The expected code; -1 stands for a subtype without a drawing code.
    int code;
  } cases[] = {
      {"YUY2", MEDIASUBTYPE_YUY2, 0},
      {"UYVY", MEDIASUBTYPE_UYVY, 1},
      {"RGB32", MEDIASUBTYPE_RGB32, 2},
      {"RGB24", MEDIASUBTYPE_RGB24, 3},
      {"RGB565", MEDIASUBTYPE_RGB565, 4},
      {"RGB555", MEDIASUBTYPE_RGB555, 5},
      {"RGB8", MEDIASUBTYPE_RGB8, 6},
      {"YV12", MEDIASUBTYPE_YV12, -1},
      {"a motion-compensation surface", {0x7CBF9CE0, 0xFAD7, 0x11D1, {0x98, 0xA2, 0x00, 0x60, 0x08, 0xE3, 0xB6, 0x2D}}, -1},
      {"MC12", {MAKEFOURCC('M', 'C', '1', '2'), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}, -1},
      {"MPEG-2 video", MEDIASUBTYPE_MPEG2_VIDEO, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(OutputCodeOf(c.subtype), c.code) << c.what;
}

// A line takes width times bits divided by eight, rounded up to a multiple of four: 353 pixels of
// 8 bits give 356 bytes, a single 16-bit pixel gives 4 rather than 2, and a width of zero stays
// zero.
TEST(VideoOutputFormats, LinesAreWholeBytesRoundedUpToFour) {
  const struct {
    int bits, width, pitch;
  } cases[] = {
      {16, 720, 1440}, {32, 720, 2880}, {24, 720, 2160}, {8, 720, 720},
      {24, 351, 1056},  // 1053 bytes
      {8, 353, 356},    {16, 1, 4}, {32, 1, 4}, {8, 0, 0}, {16, 352, 704},
  };
  for (const auto& c : cases) EXPECT_EQ(LinePitch(c.bits, c.width), c.pitch) << c.bits << " bits x " << c.width;
}

// The results are right shifts, so 1 halves and 2 quarters. DownScale 4 gives width 2 and height
// 0: a 720x480 picture becomes 180x480. Values outside 1 to 5, the negative one included, leave
// the size alone.
TEST(VideoOutputFormats, DownScaleHalvesOrQuartersTheSize) {
  const struct {
    int downScale, width, height;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 1, 1}, {4, 2, 0}, {5, 2, 1}, {6, 0, 0}, {-1, 0, 0}};
  for (const auto& c : cases) {
    const DownScaleShifts s = ShiftsOfDownScale(c.downScale);
    EXPECT_EQ(s.width, c.width) << "DownScale " << c.downScale;
    EXPECT_EQ(s.height, c.height) << "DownScale " << c.downScale;
  }
}

}  // namespace
