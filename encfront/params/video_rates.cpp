/*
 * Works out video bit rates for a set and recognises sets of certain preset shapes. Library
 * questions go through one helper, which binds the row for the MPEG type, builds the headers,
 * calls the entry point and leaves its result in lastBitRateResult. The estimate needs no library,
 * only the output picture and the set's words. Several matchers take their search-area floor from
 * the defaults held in the model, so those must be filled beforehand.
 */
#include "params/video_rates.h"

#include <cmath>

#include "libraries/binding.h"
#include "common/mpeg_system.h"
#include "base/build.h"
#include "params/rates.h"

namespace encfront {
namespace {

constexpr DWORD kMpegCompression = MAKEFOURCC('m', 'p', 'e', 'g');

// Whole pictures per second of a picture-rate code, rounded up (30 at
// 29.97 Hz); 0 for a code without a rate.
DWORD IntegerRate(DWORD code) {
  const orv::mpeg::FrameRate rate = orv::mpeg::FrameRateOfCode(code);
  return (rate.num + rate.den - 1) / rate.den;
}

// Divides the low-rate estimate by the non-B pictures per second.
DWORD NonBRateDivisor(DWORD r) { return 22 - r; }

DWORD Clamp(DWORD v, DWORD low, DWORD high) { return v < low ? low : v > high ? high : v; }

constexpr DWORD kHighestRate = 15000000;


const VideoSet& MpegDefaults(const ParamModel& m, DWORD row) { return m.libraryDefaults[row]; }


// The library row of an MPEG type.
DWORD RowOf(DWORD mpegType) { return mpegType == MPEG_TYPE_1 ? ROW_MPEG1 : ROW_MPEG2; }

// Calls a bit-rate entry point of the row's library with the filled
// headers; 0 when the row cannot be bound (result 6).
DWORD AskLibraryRate(ParamModel& m, int slot, DWORD row, const BITMAPINFOHEADER& input, VideoSet block) {
  // The row must be selected before Binding() is asked for the entry; SelectEncoderSetForParams
  // afterwards selects again by the model.
  if (SelectEncoderSet(row) != 0) {
    m.lastBitRateResult = ENC_INTERNAL;
    return 0;
  }
  BITMAPINFOHEADER in = input, out{};
  in.biCompression = BI_RGB;
  FillVideoLibParam(&out, block, input);
  // The record points at locals, block being passed by value, so what the library writes there
  // never reaches the caller; only rate is returned.
  VideoSetRecord record{&in, &out, &block};
  DWORD rate = 0;
  auto call = Binding().video.Entry<PFN_VideoSetBitRate>(slot);
  m.lastBitRateResult = call ? call(&record, &rate) : ENC_INTERNAL;
  SelectEncoderSetForParams(m);
  return rate;
}

}  // namespace

bool PresetGopWords(const VideoSet& b) {
  const DWORD* w = b.word;
  return w[VPB_HALF_PEL] == 1 && w[VPB_MAX_FRAME_INTERVAL] == 2 && w[VPB_MAX_GROUP_INTERVAL] == 15 &&
         w[VPB_TIME_CODE] == 1 && w[VPB_INTRA_SETUP] == 0 && w[VPB_PRE_FILTER] != 0 &&
         w[VPB_RATE_CONTROL] == 1;
}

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
  // Floating point keeps the product from wrapping at 32 bits. 352 x 240 at 30 pictures gives
  // 84480 * 30 * 800 / 1706000 = 1188, then rounded to 1190.
  DWORD e = DWORD(int64_t(std::trunc(static_cast<long double>(rate) * area * 800.0L / (1706 * 1000.0L))));
  e = (e + 5) / 10 * 10;  // kbit/s
  const bool low = w[VPB_LOW_BITRATE] == 1;
  if (low) {
    // q stays within 1 to 60, so 700 - 4 * q cannot fall below 460. For 320 x 240 with the picture
    // flag 0, q is 10 and e is 660 * 8 / 10 = 528; the small-picture step takes off 158, leaving
    // 370.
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
  // b is the number of B pictures in a group: 15 - 15 / 3 = 10, which at 30 pictures per second
  // leaves 10 non-B. A group of 0 counts them all as non-B.
  const DWORD b = n ? n - n / m : 0;
  DWORD nonB = n ? rate - rate * b / n : rate;
  // Holds the divisor 22 - r within 7 to 20; a value of 22 would divide by zero. With 10, 590000
  // becomes 5900000 / 12 = 491666, then 490000 if a pre-filter is set.
  nonB = Clamp(nonB, 2, 15);
  r = r * 10 / NonBRateDivisor(nonB);
  if (w[VPB_PRE_FILTER] == 0) r += r / 10;
  return r / 2000 * 2000;
}

DWORD VideoGetDefaultBitRateTemp(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                                 DWORD mpegType) {
  return AskLibraryRate(m, VIDEO_GET_DEFAULT_BIT_RATE, RowOf(mpegType), input, block);
}

DWORD VideoMaxBitRateFor(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                         DWORD mpegType) {
  // An empty input gets the set's own rate, with no library call and lastBitRateResult unchanged.
  if (input.biWidth == 0 || input.biHeight == 0) return block.word[VPB_BITRATE];
  if (mpegType == MPEG_TYPE_1) {
    m.lastBitRateResult = ENC_OK;
    return MpegDefaults(m, ROW_MPEG1).word[VPB_MAX_BITRATE];
  }
  // The mode and maximum are changed in a copy, so the caller's set keeps its own.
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
  // Under this standard, unless typeFlags is exactly ENCODE_TYPE_VIDEO, the motion words are not
  // looked at.
  if (m.currentStandard == STANDARD_MPEG2_LOW_RATE && m.typeFlags != ENCODE_TYPE_VIDEO) return true;
  return w[VPB_MC_MODE] != 0 && w[VPB_MC_SEARCH_AREA] >= MpegDefaults(m, ROW_MPEG2).word[VPB_MC_SEARCH_AREA];
}

}  // namespace encfront
