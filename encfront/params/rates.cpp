/*
 * Keeps the three linked rates, video, audio and system, consistent with one another.
 * DeriveSystemParams goes from stream rates up to a system rate, MaxVideoBitRateForAudio goes from
 * a system rate down to the video rate that still fits, and AdjustRatesToSystem runs the two in
 * turn until the video rate meets the library's default. The tables work in stream totals (video
 * plus audio, without system overhead), while TotalStreamBitRate adds that overhead. The remaining
 * functions turn resize codes into picture sizes and derive the aspect code, the audio output
 * format and the default snapshot from the model.
 */
#include "params/rates.h"

#include <cmath>
#include <iterator>

#include "common/mpeg_audio_header.h"
#include "base/build.h"
#include "params/standards.h"
#include "params/video_rates.h"

namespace encfront {
namespace {

// A code's place is the code less one. Codes 10 to 18 repeat the widths of codes 1 to 9 with 288
// and 576 lines in place of 240 and 480; 176 x 144 stands in both halves, as codes 1 and 10.
constexpr FrameSize kFrameSizes[kFrameSizeCodes] = {
    {176, 144}, {320, 240}, {352, 240}, {640, 480}, {720, 480}, {320, 480},
    {352, 480}, {480, 480}, {704, 480}, {176, 144}, {320, 288}, {352, 288},
    {640, 576}, {720, 576}, {320, 576}, {352, 576}, {480, 576}, {704, 576},
};

// The single-precision factors of the system overhead: nearest 2048/2016
// for MPEG-1 and nearest 2048/2014 for MPEG-2.
constexpr float kMpeg1Factor = 2048.0f / 2016.0f;
constexpr float kMpeg2Factor = 2048.0f / 2014.0f;

// The stream total and the largest video rate each system rate carries.
struct MuxCapacity {
  DWORD systemRate, total, maxVideo;
};
// MaxVideoBitRateForAudio searches this table first and kSystemRateTable second. Two rates that
// DeriveSystemParams can choose, 1261568 and 2788800, have no row here.
constexpr MuxCapacity kMuxCapacities[] = {
    {196608, 176000, 6000000},     {376832, 354000, 6000000},    {1228800, 1208000, 6000000},
    {1394400, 1344000, 6000000},   {2457600, 2418000, 6000000},  {3686400, 3628000, 6000000},
    {4915200, 4838000, 6000000},   {2293760, 2255680, 15000000}, {3293184, 3238512, 15000000},
    {4390912, 4318000, 15000000},  {6324224, 6218000, 15000000}, {9388032, 9232000, 15000000},
    {12435456, 12228000, 15000000}, {15482880, 15224000, 15000000},
    {SYSTEM_RATE_VARIABLE, 4318000, 15000000},
};
constexpr DWORD kLargestVideoRate = 15000000;

// MPEG-2 system rates in rising order.
constexpr DWORD kMpeg2SystemRates[] = {1261568, 2293760, 2788800, 3293184, 4390912,
                                       6324224, 9388032, 12435456, 15482880};

// MPEG-1 system rates by the largest stream total each carries.
struct Mpeg1Step {
  DWORD total, systemRate, packSize;
};
// The totals must rise, because DeriveSystemParams takes the first row that is large enough. A
// total of 1344000 still fits the second row and gets 1394400 with the 2324-byte pack; 1344001
// moves on to 2457600.
constexpr Mpeg1Step kMpeg1Steps[] = {
    {1208000, 1228800, PACK_2048}, {1344000, 1394400, PACK_2324}, {2418000, 2457600, PACK_2048},
    {3628000, 3686400, PACK_2048}, {4838000, 4915200, PACK_2048},
};
constexpr DWORD kInternetTotal = 354000, kInternetLowTotal = 176000;
constexpr DWORD kInternetRate = 376832, kInternetLowRate = 196608;
constexpr DWORD kVideoCdSystemRate = 1394400;

bool VariableVideoMode(const VideoSet& video) {
  return video.word[VPB_BITRATE_MODE] == 2 || video.word[VPB_BITRATE_MODE] == 3;
}

}  // namespace

// Loops over this table have no count and stop at the 0xFFFFFFFF row, so that row must stay last.
const SystemRateRow kSystemRateTable[] = {
    {1, "MPEG1:192Kbps", 196608, 176000, PACK_2048},
    {1, "MPEG1:368Kbps", 376832, 354000, PACK_2048},
    {1, "MPEG1: 1.2Mbps", 1228800, 1208000, PACK_2048},
    {1, "MPEG1: 1.3Mbps", 1394400, 1344000, PACK_2324},
    {1, "MPEG1: 2.4Mbps", 2457600, 2418000, PACK_2048},
    {1, "MPEG1: 3.6Mbps", 3686400, 3628000, PACK_2048},
    {1, "MPEG1: 4.8Mbps", 4915200, 4838000, PACK_2048},
    {2, "MPEG2: 2.2Mbps", 2293760, 2254000, PACK_2048},
    {2, "MPEG2: 2.7Mbps", 2788800, 2724000, PACK_2048},
    {2, "MPEG2: 3.2Mbps", 3293184, 3238000, PACK_2048},
    {2, "MPEG2: 4.2Mbps", 4390912, 4318000, PACK_2048},
    {2, "MPEG2: 6.1Mbps", 6324224, 6218000, PACK_2048},
    {2, "MPEG2: 9.1Mbps", 9388032, 9232000, PACK_2048},
    {2, "MPEG2:12.1Mbps", 12435456, 12228000, PACK_2048},
    {2, "MPEG2:15.1Mbps", 15482880, 15224000, PACK_2048},
    {2, "MPEG2:VBR", SYSTEM_RATE_VARIABLE, 4318000, PACK_2048},
    {0, "", 0xFFFFFFFFu, 0, 0},
};

// The code is not checked: 0 or anything above 18 would read outside the table.
FrameSize FrameSizeOf(int code) { return kFrameSizes[code - 1]; }

bool LookupFrameSize(DWORD resizeCode, LONG* width, LONG* height) {
  const int code = FrameSizeCode(resizeCode);
  if (code < 1 || code > kFrameSizeCodes) return false;
  *width = kFrameSizes[code - 1].width;
  *height = kFrameSizes[code - 1].height;
  return true;
}

// Aspect 2 is tested before the frame-size code, so 0x20007 gives 640 x 480 here but 352 x 480
// from LookupFrameSize. For a code without a table size the outputs keep what the caller put in
// them.
void DisplaySizeForCode(DWORD resizeCode, LONG* width, LONG* height) {
  if (ResizeAspect(resizeCode) == 2) {
    *width = 640;
    *height = 480;
    return;
  }
  LookupFrameSize(resizeCode, width, height);
}

// The header's own size is tested first, so a size that is also in the table still gives 0,
// meaning no resizing. The search returns the lower code of a duplicate: 176 x 144 gives 1, not
// 10.
int FindFrameSizeCode(const BITMAPINFOHEADER* header, LONG width, LONG height) {
  if (header && header->biWidth == width && header->biHeight == height) return 0;
  for (int code = 1; code <= kFrameSizeCodes; ++code)
    if (kFrameSizes[code - 1].width == width && kFrameSizes[code - 1].height == height) return code;
  return -1;
}

// The products are formed in 64 bits so that a large input size cannot overflow them. An input 320
// wide allows up to 7040.
bool WithinEnlargementLimit(LONG width, LONG height, const BITMAPINFOHEADER& input) {
  return int64_t{width} <= 22 * int64_t{input.biWidth} && int64_t{height} <= 22 * int64_t{input.biHeight};
}

DWORD AudioBitRate(LONG index) {
  if (index < 1 || index >= LONG(orv::kForbiddenBitRateIndex)) return 0;
  return orv::MpegAudioBitRateKbps(orv::kLayerBitsII, DWORD(index)) * 1000;
}

// Streams missing from the type mask count as 0. With video at 5994000 and audio index 11 (224000)
// the total is 6218000, and the MPEG-2 factor raises it to about 6323000, just below the system
// rate 6324224. The fraction is cut off, not rounded.
DWORD TotalStreamBitRate(DWORD videoRate, LONG audioIndex, DWORD typeMask, DWORD mpegType) {
  const DWORD total = (HasVideo(typeMask) ? videoRate : 0) + (HasAudio(typeMask) ? AudioBitRate(audioIndex) : 0);
  const long double factor = mpegType == MPEG_TYPE_1 ? kMpeg1Factor : kMpeg2Factor;
  return static_cast<DWORD>(static_cast<uint64_t>(std::trunc(static_cast<long double>(uint64_t{total}) * factor)));
}

DWORD Mpeg2StreamCapacity(DWORD systemRate) {
  return static_cast<DWORD>(std::trunc(static_cast<long double>(systemRate) / static_cast<long double>(kMpeg2Factor)));
}

// The 1 % is itself cut to a whole number first. For 6218000 the sum is 6280180, which is 180 past
// a multiple of 400, so 220 is added to give 6280400.
DWORD SystemMuxRate(DWORD rate) {
  DWORD s = rate + rate / 100;
  if (s % 400) s += 400 - s % 400;
  return s;
}

// The audio rate is subtracted whatever streams are being encoded; only an index without a rate,
// such as 0, leaves the whole total to video. For 1394400 with index 11: 1344000 less 224000 gives
// 1120000.
DWORD MaxVideoBitRateForAudio(const AudioParamSet& audio, const SystemParamSet& system) {
  DWORD total = 0, maxVideo = kLargestVideoRate;
  bool found = false;
  for (const MuxCapacity& row : kMuxCapacities)
    if (row.systemRate == system.bitRate) {
      total = row.total;
      maxVideo = row.maxVideo;
      found = true;
      break;
    }
  // A rate the derivations choose but the table lacks: the named rows'
  // total, else the stream capacity of the rate.
  if (!found) {
    // 2788800 ends up with the 2724000 of its named row. 1261568 has no named row either and keeps
    // the computed capacity of about 1240600, which leaves 1016000 for video beside 224000 of
    // audio.
    total = Mpeg2StreamCapacity(system.bitRate);
    for (const SystemRateRow* row = kSystemRateTable; row->systemRate != 0xFFFFFFFFu; ++row)
      if (row->systemRate == system.bitRate) {
        total = row->total;
        break;
      }
  }
  // The unsigned difference is read as signed, so audio larger than the total (176000 less 192000)
  // becomes negative and then 0 rather than a huge rate. The final division rounds down to a
  // multiple of 2000, so the result never exceeds the total.
  int32_t v = int32_t(total - AudioBitRate(audio.param.bitRateIndex));
  if (v < 0) v = 0;
  if (v > int32_t(maxVideo)) v = int32_t(maxVideo);
  return DWORD(v / 2000 * 2000);
}

namespace {

// The variable-rate system set of an MPEG-2 variable-rate video set.
void DeriveVariableSystem(const VideoSet& video, const AudioParamSet& audio,
                          SystemParamSet& system, DWORD typeMask, DWORD mpegType) {
  // The system rate follows the average video rate and the header rate follows the peak one, so
  // the two differ here, unlike in the fixed-rate case.
  system.bitRate = TotalStreamBitRate(video.word[VPB_BITRATE], audio.param.bitRateIndex, typeMask, mpegType);
  system.variableRate = 1;
  system.headerBitRate =
      TotalStreamBitRate(video.word[VPB_MAX_BITRATE], audio.param.bitRateIndex, typeMask, mpegType);
  system.packSize = PACK_2048;
}

}  // namespace

int DeriveSystemParams(const ParamModel& m, const VideoSet& video, const AudioParamSet& audio,
                       SystemParamSet& system, const BITMAPINFOHEADER& picture, DWORD typeMask,
                       DWORD mpegType) {
  if (mpegType == MPEG_TYPE_2 && VariableVideoMode(video)) {
    DeriveVariableSystem(video, audio, system, typeMask, mpegType);
    return 1;
  }
  // This sum has no overhead added, because the MPEG-1 tables are keyed by stream totals. The
  // MPEG-2 branch compares system rates and so uses TotalStreamBitRate instead.
  const DWORD total = (HasVideo(typeMask) ? video.word[VPB_BITRATE] : 0) +
                      (HasAudio(typeMask) ? AudioBitRate(audio.param.bitRateIndex) : 0);
  if (mpegType == MPEG_TYPE_2) {
    const DWORD x = TotalStreamBitRate(video.word[VPB_BITRATE], audio.param.bitRateIndex, typeMask, mpegType);
    // Above every rate the largest is taken (the multiplexer check then
    // refuses what it cannot carry).
    system.bitRate = kMpeg2SystemRates[std::size(kMpeg2SystemRates) - 1];
    for (DWORD rate : kMpeg2SystemRates)
      if (rate >= x) {
        system.bitRate = rate;
        break;
      }
    system.packSize = PACK_2048;
  } else if (total <= kInternetTotal && MatchesInternetParams(m, video, audio, nullptr, picture)) {
    system.bitRate = total > kInternetLowTotal ? kInternetRate : kInternetLowRate;
    system.packSize = PACK_2048;
  } else {
    const Mpeg1Step* step = &kMpeg1Steps[std::size(kMpeg1Steps) - 1];
    for (const Mpeg1Step& s : kMpeg1Steps)
      if (total <= s.total) {
        step = &s;
        break;
      }
    system.bitRate = step->systemRate;
    system.packSize = step->packSize;
  }
  system.variableRate = 0;
  system.headerBitRate = system.bitRate;
  return 1;
}

// For the variable system rate only the mode and scene-change words are set and the video rate
// stays as it is. Otherwise the video rate is raised or lowered to fill the system rate, except
// for coded video, which keeps its own.
int ApplySystemRateToVideo(VideoSet& video, const AudioParamSet& audio,
                           const SystemParamSet& system, DWORD typeMask) {
  if (system.bitRate == SYSTEM_RATE_VARIABLE) {
    video.word[VPB_BITRATE_MODE] = 3;
    video.word[VPB_SCENE_CHANGE] = 1;
    return 1;
  }
  if (typeMask & ENCODE_TYPE_VIDEO_CODED) return 0;
  video.word[VPB_BITRATE] = MaxVideoBitRateForAudio(audio, system);
  return 1;
}

int AdjustRatesToSystem(ParamModel& m, ParamSets& sets, const BITMAPINFOHEADER& input, DWORD typeMask,
                        DWORD mpegType) {
  if (mpegType == MPEG_TYPE_2 && VariableVideoMode(sets.video)) {
    DeriveVariableSystem(sets.video, sets.audio, sets.system, typeMask, mpegType);
    return 1;
  }
  sets.system.variableRate = 0;
  ApplySystemRateToVideo(sets.video, sets.audio, sets.system, typeMask);
  // Example for MPEG-1 with 224000 of audio: the system rate 1228800 leaves 984000 for video. If
  // the default is 1120000, video is raised to it, the total of 1344000 selects 1394400, and the
  // second ApplySystemRateToVideo fills that rate, again giving 1120000.
  const DWORD least = DefaultVideoBitRateFor(m, input, sets.video, mpegType, 1);
  if (sets.video.word[VPB_BITRATE] >= least) return 0;
  sets.video.word[VPB_BITRATE] = least;
  DeriveSystemParams(m, sets.video, sets.audio, sets.system, input, typeMask, mpegType);
  ApplySystemRateToVideo(sets.video, sets.audio, sets.system, typeMask);
  return 1;
}

// Scales 1016000 bit/s for 320 x 240 by the picture area and rounds to the nearest 1000. A 352 x
// 240 stereo input gives 1118000 plus 192000, so 1310000. A null or empty input counts as 320 x
// 240, and null audio as stereo.
DWORD EstimateStreamBitRate(const BITMAPINFOHEADER* input, const PCMWAVEFORMAT* audio) {
  DWORD area = input ? DWORD(input->biWidth) * DWORD(input->biHeight) : 0;
  if (area == 0) area = 76800;
  DWORD v = static_cast<DWORD>(std::trunc(static_cast<long double>(area) / 76800.0f * 1016000.0f));
  v = (v + 500) / 1000 * 1000;
  return v + ((audio && audio->wf.nChannels == 1) ? 128000 : 192000);
}

void DeriveAspectCode(const ParamModel& m, DWORD mpegType, VideoSet& video, const AudioParamSet& audio,
                      const SystemParamSet& system, const BITMAPINFOHEADER& output) {
  const DWORD aspect = ResizeAspect(video.word[VPB_RESIZE_FLAG]);
  DWORD& code = video.word[VPB_PEL_ASPECT];
  if (mpegType == MPEG_TYPE_2) {
    code = (m.setStandard == STANDARD_MPEG2_LOW_RATE || aspect == 2) ? 2 : (aspect ? aspect : 1);
    return;
  }
  if (aspect) {
    code = aspect;
    return;
  }
  code = 1;
  // The ActiveMovie check is used because IsVideoCdParams already asks for aspect code 12 or 8,
  // the very value being derived here. The standard must be set in the model before this call.
  if (system.bitRate == kVideoCdSystemRate && system.packSize == PACK_2324 &&
      IsActiveMovieParams(video, audio, &system, output) && m.setStandard == STANDARD_VIDEO_CD) {
    if (output.biWidth == 352 && output.biHeight == 240) code = 12;
    if (output.biWidth == 352 && output.biHeight == 288) code = 8;
  }
}

// A frequency index outside 0 to 2 leaves the sample rate as it was. Any mode other than single
// channel gives two channels.
void SetAudioOutputFormat(ParamModel& m) {
  static constexpr DWORD kRates[3] = {44100, 48000, 32000};
  const LONG index = m.sets.audio.param.samplingFrequency;
  if (index >= 0 && index < 3) m.audioOutput.wf.nSamplesPerSec = kRates[index];
  m.audioOutput.wf.nChannels = m.sets.audio.param.mode == AUDIO_SINGLE_CHANNEL ? 1 : 2;
  m.audioOutput.wBitsPerSample = 16;
}

DWORD SnapshotParamSets(ParamModel& m) {
  m.snapshot.sets = m.sets;
  m.snapshot.mpegType = m.mpegType;
  m.snapshot.streamMode = m.streamMode;
  // A missing recommended rate is filled in for the snapshot only; the working set keeps its 0.
  // ApplyStandard later reads the stream mode and the audio set from this snapshot.
  if (m.sets.video.word[VPB_RECOMMENDED_RATE] == 0)
    m.snapshot.sets.video.word[VPB_RECOMMENDED_RATE] = m.sets.video.word[VPB_BITRATE];
  m.defaultStandard = IdentifyStandard(m);
  return m.defaultStandard;
}

}  // namespace encfront
