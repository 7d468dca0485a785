#include "params/video_rates.h"

#include <cmath>

#include "libraries/binding.h"
#include "common/mpeg_system.h"
#include "base/build.h"
#include "params/rates.h"

namespace encfront {
namespace {

constexpr DWORD kMpegCompression = MAKEFOURCC('m', 'p', 'e', 'g');

// 29.97 divided by the picture rate, by picture-rate code 1 to 8.
constexpr long double kRateFactors[9] = {1.0L, 1.25L, 1.24875L, 1.1988L, 1.0L, 0.999L,
                                         0.5994L, 0.5L, 0.4995L};

// Whole pictures per second of a picture-rate code, rounded up (30 at
// 29.97 Hz); 0 for a code without a rate.
DWORD IntegerRate(DWORD code) {
  const orv::mpeg::FrameRate rate = orv::mpeg::FrameRateOfCode(code);
  return (rate.num + rate.den - 1) / rate.den;
}
long double RateFactor(DWORD code) { return code < 9 ? kRateFactors[code] : 1.0L; }

// Divides the low-rate estimate by the non-B pictures per second.
DWORD NonBRateDivisor(DWORD r) { return 22 - r; }

DWORD RoundDownTo1000(long double x) { return DWORD(int64_t(std::trunc(x)) / 1000 * 1000); }

DWORD Clamp(DWORD v, DWORD low, DWORD high) { return v < low ? low : v > high ? high : v; }

constexpr DWORD kVideoCdRate = 1120000;
constexpr DWORD kMpeg2ResizedRate = 2000000, kMpeg2ResizedWideRate = 2500000;
constexpr DWORD kLowestRate = 800000, kHighestRate = 15000000;
constexpr DWORD kLowestLowRate = 144000, kHighestLowRate = 2226000;

const VideoSet& MpegDefaults(const ParamModel& m, DWORD row) { return m.libraryDefaults[row]; }

// The seven words the Video CD and SIF shapes share.
bool PresetGopWords(const VideoSet& b) {
  const DWORD* w = b.word;
  return w[VPB_HALF_PEL] == 1 && w[VPB_MAX_FRAME_INTERVAL] == 2 && w[VPB_MAX_GROUP_INTERVAL] == 15 &&
         w[VPB_TIME_CODE] == 1 && w[VPB_INTRA_SETUP] == 0 && w[VPB_PRE_FILTER] != 0 &&
         w[VPB_RATE_CONTROL] == 1;
}

// The library row of an MPEG type.
DWORD RowOf(DWORD mpegType) { return mpegType == MPEG_TYPE_1 ? ROW_MPEG1 : ROW_MPEG2; }

// Calls a bit-rate entry point of the row's library with the filled
// headers; 0 when the row cannot be bound (result 6).
DWORD AskLibraryRate(ParamModel& m, int slot, DWORD row, const BITMAPINFOHEADER& input, VideoSet block) {
  if (SelectEncoderSet(row) != 0) {
    m.lastBitRateResult = ENC_INTERNAL;
    return 0;
  }
  BITMAPINFOHEADER in = input, out{};
  in.biCompression = BI_RGB;
  FillVideoLibParam(&out, block, input);
  VideoSetRecord record{&in, &out, &block};
  DWORD rate = 0;
  auto call = Binding().video.Entry<PFN_VideoSetBitRate>(slot);
  m.lastBitRateResult = call ? call(&record, &rate) : ENC_INTERNAL;
  SelectEncoderSetForParams(m);
  return rate;
}

}  // namespace

void FillVideoLibParam(BITMAPINFOHEADER* output, const VideoSet& block,
                       const BITMAPINFOHEADER& input) {
  *output = input;
  LookupFrameSize(block.word[VPB_RESIZE_FLAG], &output->biWidth, &output->biHeight);
  output->biCompression = kMpegCompression;
  output->biBitCount = 24;
  output->biSizeImage = 0;
}

DWORD EstimateVideoBitRate(const BITMAPINFOHEADER& output, const VideoSet& block) {
  const DWORD* w = block.word;
  const DWORD area = DWORD(output.biWidth) * DWORD(output.biHeight);
  const DWORD rate = IntegerRate(w[VPB_PICTURE_RATE]);
  DWORD e = DWORD(int64_t(std::trunc(static_cast<long double>(rate) * area * 800.0L / (1706 * 1000.0L))));
  e = (e + 5) / 10 * 10;  // kbit/s
  const bool low = w[VPB_LOW_BITRATE] == 1;
  if (low) {
    DWORD q = area < 12800 ? 60 : 768000 / area;
    if (q == 0) q = 1;  // pictures above 768000 samples
    e = (700 - 4 * q) * 8 / q;
    if (w[VPB_PICTURE_FLAG]) e = e * 12 / 10;
    // Small pictures are reduced by the twentieths of 19200 samples they
    // exceed; below 19200 samples nothing is taken off.
    if (output.biWidth <= 320 && output.biHeight <= 240 && area >= 19200) e = e - e * (area / 19200 - 1) / 10;
  }
  DWORD r = e * 1000;
  if (!low) return r;
  const DWORD n = w[VPB_MAX_GROUP_INTERVAL], m = w[VPB_MAX_FRAME_INTERVAL] + 1;
  const DWORD b = n ? n - n / m : 0;
  DWORD nonB = n ? rate - rate * b / n : rate;
  nonB = Clamp(nonB, 2, 15);
  r = r * 10 / NonBRateDivisor(nonB);
  if (w[VPB_PRE_FILTER] == 0) r += r / 10;
  return r / 2000 * 2000;
}

DWORD VideoGetDefaultBitRateTemp(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                                 DWORD mpegType) {
  return AskLibraryRate(m, VIDEO_GET_DEFAULT_BIT_RATE, RowOf(mpegType), input, block);
}

DWORD DefaultVideoBitRateFor(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                             DWORD mpegType, int limitFlag) {
  BITMAPINFOHEADER output{};
  FillVideoLibParam(&output, block, input);
  DWORD r = VideoGetDefaultBitRateTemp(m, input, block, mpegType);
  if (r == 0) r = EstimateVideoBitRate(output, block);
  const DWORD* w = block.word;
  if (w[VPB_LOW_BITRATE] != 1) {
    const long double f = RateFactor(w[VPB_PICTURE_RATE]);
    const long double area = static_cast<long double>(DWORD(output.biWidth) * DWORD(output.biHeight));
    if (IsVideoCDShape(output, block)) {
      r = kVideoCdRate;
    } else if (IsSifShape(output, block)) {
      r = (output.biWidth <= 320 || output.biHeight <= 240)
              ? RoundDownTo1000(area / 76800 * 1.016e6L / f)
              : kVideoCdRate;
      if (r > kVideoCdRate) r = kVideoCdRate;
    } else if (IsPresetVideoGop(m, block)) {
      // Slopes through 1, 2 and 4 Mbit/s at 76800, 168960 and 307200
      // picture elements per 29.97 Hz frame.
      const long double x = area / f;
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
    if (mpegType == MPEG_TYPE_2) {
      const DWORD resize = w[VPB_RESIZE_FLAG];
      const int size = FrameSizeCode(resize);
      if (ResizeAspect(resize) == 2 && (size == 7 || size == 6 || size == 16 || size == 15)) {
        r = kMpeg2ResizedRate;
      } else if (ResizeAspect(resize) == 2 && (size == 8 || size == 17)) {
        r = kMpeg2ResizedWideRate;
      } else if (IsPresetVideoLowRate(m, output, block)) {
        r = area <= 168960 ? RoundDownTo1000(area / 168960 * 2e6L / f) : kMpeg2ResizedRate;
      }
    }
    if (limitFlag == 1) r = Clamp(r, kLowestRate, kHighestRate);
  } else if (limitFlag == 1) {
    r = Clamp(r, kLowestLowRate, kHighestLowRate);
  }
  return r;
}

DWORD VideoMaxBitRateFor(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                         DWORD mpegType) {
  if (input.biWidth == 0 || input.biHeight == 0) return block.word[VPB_BITRATE];
  if (mpegType == MPEG_TYPE_1) {
    m.lastBitRateResult = ENC_OK;
    return MpegDefaults(m, ROW_MPEG1).word[VPB_MAX_BITRATE];
  }
  VideoSet copy = block;
  if (copy.word[VPB_BITRATE_MODE] == 0) copy.word[VPB_BITRATE_MODE] = 3;
  copy.word[VPB_MAX_BITRATE] = kHighestRate;
  return AskLibraryRate(m, VIDEO_GET_MAX_BIT_RATE, ROW_MPEG2, input, copy);
}

bool IsPresetVideoGop(const ParamModel& m, const VideoSet& b) {
  const DWORD* w = b.word;
  return w[VPB_MC_MODE] != 0 && w[VPB_MC_SEARCH_AREA] >= MpegDefaults(m, ROW_MPEG1).word[VPB_MC_SEARCH_AREA] &&
         PresetGopWords(b) && w[VPB_PEL_ASPECT] == 1 && w[VPB_PICTURE_RATE] < 6;
}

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

bool IsInternetVideoParams(const ParamModel& m, const BITMAPINFOHEADER& output, const VideoSet& b) {
  const DWORD* w = b.word;
  return w[VPB_MC_MODE] != 0 && w[VPB_MC_SEARCH_AREA] >= MpegDefaults(m, ROW_MPEG1).word[VPB_MC_SEARCH_AREA] &&
         w[VPB_MAX_FRAME_INTERVAL] == 2 && w[VPB_MAX_GROUP_INTERVAL] == 24 && w[VPB_PRE_FILTER] != 0 &&
         w[VPB_SCENE_CHANGE] == 0 && output.biWidth <= 320 && output.biHeight <= 240 &&
         w[VPB_PICTURE_RATE] == 2;
}

bool IsPresetVideoLowRate(const ParamModel& m, const BITMAPINFOHEADER& output, const VideoSet& b) {
  const DWORD* w = b.word;
  const DWORD filter = w[VPB_PRE_FILTER];
  if (w[VPB_MAX_FRAME_INTERVAL] != 2 || w[VPB_MAX_GROUP_INTERVAL] != 15 ||
      !((filter >= 1 && filter <= 3) || filter >= 7) || w[VPB_BITRATE_MODE] != 0 ||
      output.biWidth < 320 || output.biHeight < 240)
    return false;
  if (m.currentStandard == STANDARD_MPEG2_LOW_RATE && m.typeFlags != ENCODE_TYPE_VIDEO) return true;
  return w[VPB_MC_MODE] != 0 && w[VPB_MC_SEARCH_AREA] >= MpegDefaults(m, ROW_MPEG2).word[VPB_MC_SEARCH_AREA];
}

}  // namespace encfront
