// The default video bit rate of the offline build: the library's answer
// (or the front end's estimate), overridden for the preset shapes; and
// its Video CD and SIF shapes.
#include <cmath>

#include "params/rates.h"
#include "params/video_rates.h"

namespace encfront {
namespace {

// 29.97 divided by the picture rate, by picture-rate code 1 to 8.
constexpr long double kRateFactors[9] = {1.0L, 1.25L, 1.24875L, 1.1988L, 1.0L, 0.999L,
                                         0.5994L, 0.5L, 0.4995L};
// Code 3 (25 pictures per second) gives 29.97 / 25 = 1.1988; a code above 8 gives 1.0, which
// leaves the rate unscaled.
long double RateFactor(DWORD code) { return code < 9 ? kRateFactors[code] : 1.0L; }

DWORD RoundDownTo1000(long double x) { return DWORD(int64_t(std::trunc(x)) / 1000 * 1000); }

DWORD Clamp(DWORD v, DWORD low, DWORD high) { return v < low ? low : v > high ? high : v; }

constexpr DWORD kVideoCdRate = 1120000;
constexpr DWORD kMpeg2ResizedRate = 2000000, kMpeg2ResizedWideRate = 2500000;
constexpr DWORD kLowestRate = 800000, kHighestRate = 15000000;
constexpr DWORD kLowestLowRate = 144000, kHighestLowRate = 2226000;

}  // namespace

// Each such shape also satisfies IsSifShape, so this test has to come first. 352 x 240 at rate
// code 4 passes with aspect 12; with aspect 8 it is only a SIF shape.
bool IsVideoCDShape(const BITMAPINFOHEADER& output, const VideoSet& b) {
  const DWORD* w = b.word;
  if (!PresetGopWords(b) || output.biWidth != 352) return false;
  return (output.biHeight == 240 && w[VPB_PEL_ASPECT] == 12 && w[VPB_PICTURE_RATE] == 4) ||
         (output.biHeight == 288 && w[VPB_PEL_ASPECT] == 8 && w[VPB_PICTURE_RATE] == 3);
}

bool IsSifShape(const BITMAPINFOHEADER& output, const VideoSet& b) {
  const DWORD* w = b.word;
  if (!PresetGopWords(b) || output.biWidth > 352) return false;
  return (output.biHeight <= 240 && w[VPB_PICTURE_RATE] == 4) ||
         (output.biHeight <= 288 && w[VPB_PICTURE_RATE] == 3);
}


// Works in stages, each overriding the one before: the library's answer or the estimate, the
// preset shapes, the MPEG-2 resize rules, then the limits. A low-rate block skips the two middle
// stages.
DWORD DefaultVideoBitRateFor(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                             DWORD mpegType, int limitFlag) {
  BITMAPINFOHEADER output{};
  FillVideoLibParam(&output, block, input);
  DWORD r = VideoGetDefaultBitRateTemp(m, input, block, mpegType);
  // A rate of 0 counts as no answer.
  if (r == 0) r = EstimateVideoBitRate(output, block);
  const DWORD* w = block.word;
  if (w[VPB_LOW_BITRATE] != 1) {
    const long double f = RateFactor(w[VPB_PICTURE_RATE]);
    const long double area = static_cast<long double>(DWORD(output.biWidth) * DWORD(output.biHeight));
    if (IsVideoCDShape(output, block)) {
      r = kVideoCdRate;
    } else if (IsSifShape(output, block)) {
      // At rate code 4, 320 x 240 gives 1016000, and 352 x 240 gives 1.1 * 1016000 = 1117600,
      // rounded down to 1117000. 352 x 288 fails both size tests and takes the Video CD rate.
      r = (output.biWidth <= 320 || output.biHeight <= 240)
              ? RoundDownTo1000(area / 76800 * 1.016e6L / f)
              : kVideoCdRate;
      if (r > kVideoCdRate) r = kVideoCdRate;
    } else if (IsPresetVideoGop(m, block)) {
      // Slopes through 1, 2 and 4 Mbit/s at 76800, 168960 and 307200
      // picture elements per 29.97 Hz frame.
      const long double x = area / f;
      // Dividing by f lets slower pictures count for less: 352 x 576 at code 3 is 202752 / 1.1988,
      // about 169129, which lands just inside the second slope and gives 2002000. On the first
      // slope even x = 0 leaves 1000000 - 833333, so the value cannot go negative before the
      // unsigned conversion.
      if (x < 168960) {
        r = RoundDownTo1000(std::trunc((x - 76800) * 10.850694444444445L) + 1000000);
        if (r > 2000000) r = 2000000;
      } else if (x < 307200) {
        r = RoundDownTo1000(std::trunc((x - 168960) * 14.467592592592593L) + 2000000);
        if (r > 4000000) r = 4000000;
      } else {
        r = 4000000;
      }
    }
    // Comes after the shape rules, so a match here replaces their rate.
    if (mpegType == MPEG_TYPE_2) {
      const DWORD resize = w[VPB_RESIZE_FLAG];
      const int size = FrameSizeCode(resize);
      if (ResizeAspect(resize) == 2 && (size == 7 || size == 6 || size == 16 || size == 15)) {
        r = kMpeg2ResizedRate;
      } else if (ResizeAspect(resize) == 2 && (size == 8 || size == 17)) {
        r = kMpeg2ResizedWideRate;
      } else if (IsPresetVideoLowRate(m, output, block)) {
        // An area of 168960 gives 2000000 at code 4 and 1668000 at code 3; a larger area takes the
        // fixed rate, not scaled by the picture rate.
        r = area <= 168960 ? RoundDownTo1000(area / 168960 * 2e6L / f) : kMpeg2ResizedRate;
      }
    }
    // Only a limitFlag of 1 applies bounds: 176 x 120 as a SIF shape at code 4 gives 279000,
    // raised here to 800000. Other callers must set their own floor.
    if (limitFlag == 1) r = Clamp(r, kLowestRate, kHighestRate);
  } else if (limitFlag == 1) {
    r = Clamp(r, kLowestLowRate, kHighestLowRate);
  }
  return r;
}

}  // namespace encfront
