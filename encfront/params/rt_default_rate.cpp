// The default video bit rate of the real-time build: the library's answer
// (or the front end's estimate), overridden for the Video CD shapes, the
// preset's GOP shape and the MPEG-2 sizes, at 30 pictures per second.
#include <cmath>
#include <iterator>

#include "params/video_rates.h"

namespace encfront {
namespace {

// 30 divided by the picture rate, by picture-rate code. Code 0 and the
// reserved codes 9 to 15 have no rate: 0, and the estimates that divide by
// it are not made.
constexpr double kRateFactors[] = {0.0, 30.0 / 23.976, 1.25, 1.2, 30.0 / 29.97, 1.0, 30.0 / 50.0, 30.0 / 59.94, 0.5};
double RateFactor(DWORD code) { return code < std::size(kRateFactors) ? kRateFactors[code] : 0.0; }

DWORD Round1000(DWORD x) { return (x + 500) / 1000 * 1000; }
DWORD Trunc(double x) { return x <= 0 ? 0 : x >= 4294967295.0 ? 0xFFFFFFFFu : DWORD(x); }
DWORD Clamp(DWORD v, DWORD low, DWORD high) { return v < low ? low : v > high ? high : v; }

constexpr DWORD kVideoCdRate = 1120000;
constexpr DWORD kSifArea = 76800, kSifRate = 1016000;
constexpr DWORD kMpeg2GopLimit = 4050000, kVgaArea = 307200;
constexpr double kRateAboveVga = 0.5208333333;  // 25 / 48 bit per picture element
constexpr DWORD kLowRateArea = 168960, kMpeg2ResizedRate = 2000000, kMpeg2ResizedWideRate = 2500000;
constexpr DWORD kLowestRate = 800000, kHighestRate = 15000000;
constexpr DWORD kLowestLowRate = 144000, kHighestLowRate = 2226000;

// The MPEG-2 sizes with a rate of their own, by the whole word 16.
constexpr DWORD kResized2000k[] = {0x20006, 0x20007, 0x2000F, 0x20010};
constexpr DWORD kResized2500k[] = {0x20008, 0x20011};
template <size_t N>
bool OneOf(DWORD v, const DWORD (&codes)[N]) {
  for (DWORD c : codes)
    if (c == v) return true;
  return false;
}

// The parameter shape both Video CD checks ask for (no pre-filter word,
// a search range of at least 4).
bool VideoCdShape(const VideoSet& b) {
  const DWORD* w = b.word;
  return w[VPB_MC_MODE] != 0 && w[VPB_MC_SEARCH_AREA] >= 4 && w[VPB_HALF_PEL] == 1 &&
         w[VPB_MAX_FRAME_INTERVAL] == 2 && w[VPB_MAX_GROUP_INTERVAL] == 15 && w[VPB_TIME_CODE] == 1 &&
         w[VPB_INTRA_SETUP] == 0 && w[VPB_RATE_CONTROL] == 1;
}

}  // namespace

bool IsVideoCDShape(const BITMAPINFOHEADER& output, const VideoSet& b) {
  const DWORD* w = b.word;
  if (!VideoCdShape(b) || output.biWidth != 352) return false;
  return (output.biHeight == 240 && w[VPB_PEL_ASPECT] == 12 && w[VPB_PICTURE_RATE] == 4) ||
         (output.biHeight == 288 && w[VPB_PEL_ASPECT] == 8 && w[VPB_PICTURE_RATE] == 3);
}

bool IsSifShape(const BITMAPINFOHEADER& output, const VideoSet& b) {
  const DWORD* w = b.word;
  if (!VideoCdShape(b) || output.biWidth > 352) return false;
  return (output.biHeight <= 240 && w[VPB_PICTURE_RATE] == 4) ||
         (output.biHeight <= 288 && w[VPB_PICTURE_RATE] == 3);
}

DWORD DefaultVideoBitRateFor(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                             DWORD mpegType, int limitFlag) {
  BITMAPINFOHEADER output{};
  FillVideoLibParam(&output, block, input);
  DWORD r = VideoGetDefaultBitRateTemp(m, input, block, mpegType);
  if (r == 0) r = EstimateVideoBitRate(output, block);
  const DWORD* w = block.word;
  if (w[VPB_LOW_BITRATE]) return limitFlag == 1 ? Clamp(r, kLowestLowRate, kHighestLowRate) : r;

  const double f = RateFactor(w[VPB_PICTURE_RATE]);
  const bool rated = f > 0;
  const DWORD width = DWORD(output.biWidth), height = DWORD(output.biHeight);
  const double area = double(width) * double(height);
  if (IsVideoCDShape(output, block)) {
    r = kVideoCdRate;
  } else if (IsSifShape(output, block)) {
    if (rated) {
      const DWORD sif = Trunc(area / kSifArea * kSifRate / f);
      r = (width <= 320 || height <= 240) ? Round1000(sif) : kVideoCdRate;
    }
    if (r > kVideoCdRate) r = kVideoCdRate;
  } else if (IsPresetVideoGop(m, block) && rated) {
    r = Round1000(Trunc(area / kSifArea * kSifRate / f));
    if (mpegType == MPEG_TYPE_2) {
      if (r > kMpeg2GopLimit) r = kMpeg2GopLimit;
      if (width >= 640 && height >= 480)
        r = Round1000(Trunc((area - kVgaArea) * kRateAboveVga / f) + kMpeg2GopLimit);
    }
  }
  if (mpegType == MPEG_TYPE_2) {
    const DWORD code = w[VPB_RESIZE_FLAG];
    if (OneOf(code, kResized2000k)) {
      r = kMpeg2ResizedRate;
    } else if (OneOf(code, kResized2500k)) {
      r = kMpeg2ResizedWideRate;
    } else if (IsPresetVideoLowRate(m, output, block)) {
      if (area > kLowRateArea) r = kMpeg2ResizedRate;
      else if (rated) r = Round1000(Trunc(area / kLowRateArea * kMpeg2ResizedRate / f));
    }
  }
  if (limitFlag == 1) r = Clamp(r, kLowestRate, kHighestRate);
  return r;
}

}  // namespace encfront
