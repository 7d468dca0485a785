/*
 * Decides which encoder options are valid, which fit a given host picture and sound, and how to
 * repair those that do not. CheckOptionsForHost stores the host's picture as the geometry, tests
 * the record alone and then tests it against the host; its answer tells the caller whether to
 * keep, adjust or rebuild. Options can also be derived from a described file, which goes through
 * the same check. Video rates are kbit/s in an options record but bits per second in file
 * descriptions and in DefaultVideoBitRate, hence the divisions by 1000.
 */
#include "hostplugin/src/option_rules.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/mpeg_audio_header.h"
#include "common/mpeg_system.h"
#include "hostplugin/src/plugin_state.h"

namespace hox {

// The first group holds the sizes at 29.97 Hz, the second those at 25 Hz, smallest picture first.
// Entry 0 of each group carries only the frame rate.
const HoxTvSizeRow kTvSizeRows[2][6] = {
    {{29970, 0, 0, 0, 0},
     {29970, 352, 240, 12, 3},
     {29970, 352, 480, 2, HOX_SIZE_CODE_352x480},
     {29970, 480, 480, 2, 0x20008},
     {29970, 704, 480, 2, 0x20009},
     {29970, 720, 480, 2, HOX_SIZE_CODE_720x480}},
    {{25000, 0, 0, 0, 0},
     {25000, 352, 288, 8, 12},
     {25000, 352, 576, 2, HOX_SIZE_CODE_352x576},
     {25000, 480, 576, 2, 0x20011},
     {25000, 704, 576, 2, 0x20012},
     {25000, 720, 576, 2, HOX_SIZE_CODE_720x576}},
};

namespace {

// The defaults of a record.
constexpr DWORD kDefaultVideoKbps = 5994;
constexpr DWORD kDefaultSearchRange = 31;
constexpr DWORD kMpeg1SearchRange = 15;
constexpr DWORD kPresetWords[3] = {2, 15, 4};
constexpr DWORD kStereoDefaultKbps = 224;
constexpr DWORD kMonoDefaultKbps = 192;
constexpr DWORD kDefaultSamplingRate = 44100;
constexpr DWORD kDvdSamplingRate = 48000;
constexpr DWORD kMinVideoKbps = 1000;
constexpr DWORD kMaxMpeg1VideoKbps = 4094;
constexpr DWORD kMaxMpeg2VideoKbps = 10006;
constexpr DWORD kMaxMpeg1SearchRange = 31;
constexpr DWORD kMaxMpeg2SearchRange = 63;
constexpr DWORD kMaxStandard = 15;
// The floor of the rebuilt and adjusted video rates.
constexpr DWORD kMpeg1FloorKbps = 1016;
constexpr DWORD kMpeg2FloorKbps = 5994;
constexpr DWORD kHalfD1FloorKbps = 2000;
// Pictures: the largest MPEG-1 picture, the smallest MPEG-2 one.
constexpr DWORD kMpeg1MaxWidth = 352, kMpeg1MaxHeight = 288;
constexpr DWORD kMpeg2MinWidth = 320, kMpeg2MinHeight = 240;
constexpr DWORD kAspectCode4x3 = 2;

// Numbers 9 to 15 count as MPEG-2 kinds beside the named one. The MPEG-1 test below takes 0 and 2
// to 8 without the refused number, and OptionsFitHost turns away a standard from the wrong family.
bool IsMpeg2Standard(DWORD s) { return s == HOX_STANDARD_MPEG2 || (s >= 9 && s <= kMaxStandard); }
bool IsMpeg1Standard(DWORD s) { return s == 0 || (s >= 2 && s <= 8 && s != HOX_STANDARD_REFUSED); }
bool IsVideoCd(const HoxOptions* o) { return o->dwMpegType == HOX_MPEG1 && o->dwStandard == HOX_STANDARD_VIDEO_CD; }
bool IsSmallPicture(const HoxHostInfo* h) {  // below 353 x 289, both ways
  return h->dwWidth <= kMpeg1MaxWidth && h->dwHeight <= kMpeg1MaxHeight;
}
bool IsMpeg2Picture(const HoxHostInfo* h) { return h->dwWidth >= kMpeg2MinWidth && h->dwHeight >= kMpeg2MinHeight; }
bool Listed(DWORD value, const DWORD* begin, const DWORD* end) { return std::find(begin, end, value) != end; }
bool VideoCdAudio(const HoxOptions* o) {
  return o->dwAudioMode == HOX_AUDIO_STEREO && o->dwAudioBitRate == kStereoDefaultKbps &&
         o->dwSamplingRate == kDefaultSamplingRate;
}
// The two limits are kept in bits per second, the record in kbit/s.
bool VideoCdVideoRate(DWORD kbps) { return kbps >= kVideoCdMinRate / 1000 && kbps <= kVideoCdMaxRate / 1000; }
DWORD RowFallbackKbps(DWORD mode) { return mode == HOX_AUDIO_MONO ? kMonoDefaultKbps : kStereoDefaultKbps; }

// The settings every preset and rebuild writes.
void SetPresetVideoWords(HoxOptions* o) {
  o->dwSpeed = HOX_SPEED_FIRST;
  // Also clears the variable rate here and the size code below, so a caller that wants either must
  // set it after this call.
  o->bVariableBitRate = 0;
  o->dwPreset20 = kPresetWords[0];
  o->dwPreset24 = kPresetWords[1];
  o->dwPreset28 = kPresetWords[2];
  o->dwFrameSizeCode = 0;
  o->bSceneChangeI = 0;
}

void SetKind(HoxOptions* o, DWORD type, DWORD standard) {
  o->dwMpegType = type;
  o->dwStandard = standard;
}

// The default for the picture, but at least 1016: 352 x 240 at 29.97 Hz gives 1100, while 320 x
// 240 gives 1000 and is raised to 1016.
DWORD Mpeg1FloorRate(const PictureGeometry& g) {
  return std::max(DefaultVideoBitRate(HOX_MPEG1, g) / 1000, kMpeg1FloorKbps);
}
// The MPEG-2 default does not go above 4000 kbit/s, so the floor of 5994 decides for every
// picture.
DWORD Mpeg2FloorRate(const PictureGeometry& g) {
  return std::max(DefaultVideoBitRate(HOX_MPEG2, g) / 1000, kMpeg2FloorKbps);
}

// A picture rate of the sizes of 480 lines at 29.97 Hz or 576 at 25 Hz.
bool TvLines(DWORD height, DWORD frameRate) {
  return (height == 480 && frameRate == kNtscFrameRate) || (height == 576 && frameRate == kPalFrameRate);
}
// Wider than the options allow: a file may use any mode numbered up to dual channel, while
// ValidateOptions accepts only stereo and mono.
bool FileModeStereoFamily(DWORD mode) { return mode <= HOX_AUDIO_DUAL_CHANNEL; }

// Exact host formats and the record each one gets.
struct ExactFormat {
  // The first three values are the key and must match the host exactly; the others go into the
  // record.
  DWORD width, height, frameRate;
  DWORD videoKbps, searchRange, sizeCode, samplingRate;
  DWORD mpegType, standard;
  WORD tvSystem, sizeIndex;
};
constexpr ExactFormat kExactFormats[] = {
    {352, 240, 29970, 1120, 15, 0, 44100, HOX_MPEG1, HOX_STANDARD_VIDEO_CD, HOX_TV_NTSC, HOX_SIZE_HOST},
    {352, 288, 25000, 1120, 15, 0, 44100, HOX_MPEG1, HOX_STANDARD_VIDEO_CD, HOX_TV_PAL, HOX_SIZE_HOST},
    {480, 480, 29970, 2500, 31, 0, 44100, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_NTSC, HOX_SIZE_SVCD},
    {480, 576, 25000, 2500, 31, 0, 44100, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_PAL, HOX_SIZE_SVCD},
    {352, 480, 29970, 5994, 31, HOX_SIZE_CODE_352x480, 48000, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_NTSC, HOX_SIZE_DVD},
    {352, 576, 25000, 5994, 31, HOX_SIZE_CODE_352x576, 48000, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_PAL, HOX_SIZE_DVD},
    {720, 480, 29970, 5994, 31, 0, 48000, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_NTSC, HOX_SIZE_DVD},
    {720, 576, 25000, 5994, 31, 0, 48000, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_PAL, HOX_SIZE_DVD},
};

}  // namespace

// Needs an exact match, so 29970 is found and 29971 is not. Callers use the 0 for a missing rate
// as false.
DWORD EncoderRateCode(DWORD frameRate) {
  for (DWORD code = orv::mpeg::kFirstFrameRateCode; code <= kLastEncoderRateCode; ++code)
    if (orv::mpeg::FrameRateOfCode(code).x1000 == frameRate) return code;
  return 0;
}

DWORD AudioRateKbps(DWORD index) { return orv::MpegAudioBitRateKbps(orv::kLayerBitsII, index); }

// An unlisted rate, 0 included, is replaced by the highest code's rate, so a rate that was never
// set does not bring the computed bit rate to nothing.
DWORD ListedFrameRate(DWORD frameRate) {
  return EncoderRateCode(frameRate) ? frameRate : orv::mpeg::FrameRateOfCode(kLastEncoderRateCode).x1000;
}

bool AudioRateInRow(DWORD mode, DWORD kbps) {
  // The rows hold indexes into the Layer II rate table, not rates. Ten entries are read from
  // either, so a shorter row would be read past its end. Modes other than mono use the stereo row.
  const DWORD* row = mode == HOX_AUDIO_MONO ? kMonoRateRow : kStereoRateRow;
  for (int i = 0; i < 10; ++i)
    if (AudioRateKbps(row[i]) == kbps) return true;
  return false;
}

bool IsHalfD1SizeCode(DWORD sizeCode) {
  return sizeCode == HOX_SIZE_CODE_352x480 || sizeCode == HOX_SIZE_CODE_352x576;
}

// The result has to pass ValidateOptions: the entry points put it in place of a refused record and
// do not test again.
void ResetOptions(HoxOptions* o) {
  std::memset(o, 0, sizeof *o);
  o->dwVideoBitRate = kDefaultVideoKbps;
  o->dwFrameRate = kNtscFrameRate;
  SetPresetVideoWords(o);
  o->dwSearchRange = kDefaultSearchRange;
  o->dwAudioLayer = kAudioLayer;
  o->dwAudioMode = HOX_AUDIO_STEREO;
  o->dwAudioBitRate = kStereoDefaultKbps;
  o->dwSamplingRate = kDefaultSamplingRate;
  SetKind(o, HOX_MPEG2, HOX_STANDARD_MPEG2);
  o->wTvSystem = HOX_TV_NTSC;
  o->wSizeIndex = HOX_SIZE_HOST;
}

// Looks at the record alone, without a host. Some records that pass still fail OptionsFitHost, for
// example one with an odd video rate when there is video.
int ValidateOptions(const HoxOptions* o) {
  const bool mpeg1 = o->dwMpegType == HOX_MPEG1;
  if (!mpeg1 && o->dwMpegType != HOX_MPEG2) return 0;
  if (o->dwStandard > kMaxStandard || o->dwStandard == HOX_STANDARD_REFUSED) return 0;
  if (o->wTvSystem > HOX_TV_PAL || o->wSizeIndex > HOX_SIZE_DVD) return 0;
  // The upper limit depends on the MPEG type, which is why the type is tested first: 5994 passes
  // for MPEG-2 but exceeds the 4094 of MPEG-1.
  if (o->dwVideoBitRate < kMinVideoKbps || o->dwVideoBitRate > (mpeg1 ? kMaxMpeg1VideoKbps : kMaxMpeg2VideoKbps))
    return 0;
  if (o->dwSpeed != HOX_SPEED_FIRST && o->dwSpeed != HOX_QUALITY_FIRST) return 0;
  if (!EncoderRateCode(o->dwFrameRate)) return 0;
  if (o->dwSearchRange > (mpeg1 ? kMaxMpeg1SearchRange : kMaxMpeg2SearchRange)) return 0;
  if (o->dwAudioLayer != kAudioLayer) return 0;
  if (o->dwAudioMode != HOX_AUDIO_STEREO && o->dwAudioMode != HOX_AUDIO_MONO) return 0;
  if (!AudioRateInRow(o->dwAudioMode, o->dwAudioBitRate)) return 0;
  if (!Listed(o->dwSamplingRate, std::begin(kSamplingRates), std::end(kSamplingRates))) return 0;
  return 1;
}

// Answers in bits per second, and 0 for an unknown type. The pixel count is scaled by the frame
// rate relative to 29.97 Hz, so a slower picture counts as a smaller one.
DWORD DefaultVideoBitRate(DWORD mpegType, const PictureGeometry& g) {
  const double p = double(g.width) * double(g.height) * double(ListedFrameRate(g.frameRate)) / 29970.0;
  // The truncated terms are 32-bit integers and the sums wrap as such.
  auto term = [](double v) { return static_cast<uint32_t>(static_cast<int64_t>(v)); };
  uint32_t r;
  uint32_t highest;
  if (mpegType == HOX_MPEG1) {
    // Proportional to the scaled pixel count, with 320 x 240 at 29.97 Hz (76800) giving 1000000.
    r = term(p / 76800 * 1000000) / 1000 * 1000;
    highest = kMaxMpeg1VideoKbps * 1000;
  } else if (mpegType == HOX_MPEG2) {
    // Straight lines between three points: 76800 pixels give 1, 168960 give 2 and 307200 give 4
    // Mbit/s. 480 x 480 at 29.97 Hz has 230400, so the second line gives 2888888, cut to 2888000.
    // Below 76800 the term is negative and the unsigned sum wraps back to the right value: 176 x
    // 144 gives -558333 + 1000000 = 441667, which the clamp raises to 1000000.
    if (p < 168960)
      r = std::min<uint32_t>((term((p - 76800) * 1000000 / (168960 - 76800)) + 1000000u) / 1000 * 1000, 2000000);
    else if (p < 307200)
      r = std::min<uint32_t>((term((p - 168960) * 2000000 / (307200 - 168960)) + 2000000u) / 1000 * 1000, 4000000);
    else
      r = 4000000;
    highest = kMaxMpeg2VideoKbps * 1000;
  } else {
    return 0;
  }
  r = std::clamp<uint32_t>(r, kMinVideoKbps * 1000, highest);
  // Rounds down to an even number of kbit/s, since OptionsFitHost refuses odd rates when there is
  // video. The clamp's limits are multiples of 2000 themselves, so this step cannot leave the
  // range.
  return r / 2000 * 2000;
}

// The geometry must describe the same picture as the host record, because the lowest rates are
// computed from it. CheckOptionsForHost sees to that.
int OptionsFitHost(const HoxOptions* o, const HoxHostInfo* h, const PictureGeometry& g) {
  const bool mpeg2 = o->dwMpegType == HOX_MPEG2;
  const bool mpeg1 = o->dwMpegType == HOX_MPEG1;
  const DWORD rate = o->dwVideoBitRate;
  const bool halfD1 = IsHalfD1SizeCode(o->dwFrameSizeCode);
  // The kind: standard and picture size of the MPEG type.
  if (mpeg2 && !IsMpeg2Standard(o->dwStandard)) return 0;
  // A variable rate is accepted for MPEG-2 only.
  if (mpeg1 && (!IsMpeg1Standard(o->dwStandard) || o->bVariableBitRate)) return 0;
  if (mpeg2 && !(o->wSizeIndex == HOX_SIZE_HOST || (o->wSizeIndex >= HOX_SIZE_352 && o->wSizeIndex <= HOX_SIZE_DVD)))
    return 0;
  if (mpeg1 && o->wSizeIndex > HOX_SIZE_VIDEO_CD) return 0;
  // The presets' own rates.
  if (IsVideoCd(o) && !VideoCdAudio(o) && !VideoCdVideoRate(rate)) return 0;
  // This size takes just two rates: 2500 constant or 5000 variable, both at 44100 Hz.
  if (mpeg2 && o->wSizeIndex == HOX_SIZE_SVCD &&
      (o->dwSamplingRate != kDefaultSamplingRate || rate != (o->bVariableBitRate ? 5000u : 2500u)))
    return 0;
  if (mpeg2 && o->wSizeIndex == HOX_SIZE_DVD) {
    if (!IsMpeg2Standard(o->dwStandard) || o->dwAudioMode != HOX_AUDIO_STEREO || o->dwSamplingRate != kDvdSamplingRate)
      return 0;
    // 3000 kbit/s passes with one of the two 352-wide size codes and fails without.
    if (rate < (halfD1 ? 2000u : 4000u) || rate > 8000) return 0;
  }
  if (h->bVideo) {
    // The Video CD preset is left out here; its rate and audio were tested above.
    if (mpeg1 && !IsVideoCd(o)) {
      if (rate < DefaultVideoBitRate(HOX_MPEG1, g) / 1000 || rate > kMaxMpeg1VideoKbps) return 0;
      if (!IsSmallPicture(h)) return 0;
    }
    // The SVCD and DVD sizes are left out because their own rate ranges were tested above.
    if (mpeg2 && (o->wSizeIndex == HOX_SIZE_HOST || o->wSizeIndex == HOX_SIZE_352 || o->wSizeIndex == HOX_SIZE_704)) {
      const DWORD lowest = halfD1 ? kHalfD1FloorKbps : DefaultVideoBitRate(HOX_MPEG2, g) / 1000;
      if (rate < lowest || rate > kMaxMpeg2VideoKbps) return 0;
      if (!IsMpeg2Picture(h)) return 0;
    }
    // AdjustOptionsToHost raises an odd rate by one to satisfy this.
    if (rate % 2 != 0) return 0;
    if (o->dwSpeed != HOX_SPEED_FIRST && o->dwSpeed != HOX_QUALITY_FIRST) return 0;
    // Variable rate goes together with the quality setting, so code that turns on one has to set
    // the other, as OptionsFromFileInfo does.
    if (mpeg2 && o->bVariableBitRate && o->dwSpeed != HOX_QUALITY_FIRST) return 0;
  }
  if (h->bAudio) {
    if (o->dwAudioMode != HOX_AUDIO_STEREO && o->dwAudioMode != HOX_AUDIO_MONO) return 0;
    if (!AudioRateInRow(o->dwAudioMode, o->dwAudioBitRate)) return 0;
  }
  return 1;
}

// The geometry is written before any test and so holds the host's picture even when the options
// are invalid; the repair functions get it from the caller afterwards.
int CheckOptionsForHost(const HoxOptions* o, const HoxHostInfo* h, PictureGeometry* geometry) {
  *geometry = {h->dwWidth, h->dwHeight, h->dwFrameRate};
  if (!ValidateOptions(o)) return OPTIONS_INVALID;
  return OptionsFitHost(o, h, *geometry) ? OPTIONS_FIT : OPTIONS_NOT_FITTING;
}

void InitOptionsFromHost(HoxOptions* o, const HoxHostInfo* h, const PictureGeometry& g) {
  // Everything not written below is 0. For a host with sound only that includes the video rate,
  // which the caller has to supply.
  std::memset(o, 0, sizeof *o);
  o->dwFrameRate = kNtscFrameRate;
  o->dwAudioLayer = kAudioLayer;
  o->dwSamplingRate = kDefaultSamplingRate;
  SetPresetVideoWords(o);
  o->wSizeIndex = HOX_SIZE_HOST;
  o->wTvSystem = HOX_TV_NTSC;
  o->dwSearchRange = kMpeg1SearchRange;
  // The two presets need video and audio together; the same picture without sound gets the general
  // settings further down.
  const bool both = h->bVideo && h->bAudio;
  if (both && h->dwWidth == 352 && h->dwHeight == 240 && h->dwFrameRate == kNtscFrameRate) {
    SetKind(o, HOX_MPEG1, HOX_STANDARD_VIDEO_CD);
    o->dwAudioMode = HOX_AUDIO_STEREO;
    o->dwAudioBitRate = kStereoDefaultKbps;
    o->dwVideoBitRate = kVideoCdMinRate / 1000;
    return;
  }
  if (both && h->dwWidth == 480 && h->dwHeight == 480 && h->dwFrameRate == kNtscFrameRate) {
    SetKind(o, HOX_MPEG2, HOX_STANDARD_MPEG2);
    o->wSizeIndex = HOX_SIZE_SVCD;
    o->dwAudioMode = HOX_AUDIO_STEREO;
    o->dwAudioBitRate = kStereoDefaultKbps;
    o->dwVideoBitRate = 2500;
    return;
  }
  if (h->bAudio && !h->bVideo) {
    SetKind(o, HOX_MPEG1, HOX_STANDARD_MPEG1);
  } else if (h->dwWidth < 353 || h->dwHeight < 289) {
    SetKind(o, HOX_MPEG1, HOX_STANDARD_MPEG1);
    o->dwVideoBitRate = Mpeg1FloorRate(g);
  } else {
    SetKind(o, HOX_MPEG2, HOX_STANDARD_MPEG2);
    o->dwVideoBitRate = Mpeg2FloorRate(g);
  }
  // Any channel count other than two becomes mono. Both modes start at 192 kbit/s here, not at the
  // 224 of the stereo presets.
  o->dwAudioMode = h->audio.wf.nChannels == 2 ? HOX_AUDIO_STEREO : HOX_AUDIO_MONO;
  o->dwAudioBitRate = kMonoDefaultKbps;
}

// Unlike AdjustOptionsToHost this drops the video settings: the picture alone decides type and
// rate, and an exact format replaces the whole record. Sound mode and rate survive outside the
// exact formats if they are acceptable.
void RebuildOptionsFromHost(HoxOptions* o, const HoxHostInfo* h) {
  o->bFromFile = 0;
  if (h->bAudio) {
    o->dwAudioLayer = kAudioLayer;
    o->dwSamplingRate = kDefaultSamplingRate;
    // The mode is repaired before the rate is tested, because the mode selects the row of allowed
    // rates.
    if (o->dwAudioMode != HOX_AUDIO_STEREO && o->dwAudioMode != HOX_AUDIO_MONO) o->dwAudioMode = HOX_AUDIO_STEREO;
    if (!AudioRateInRow(o->dwAudioMode, o->dwAudioBitRate)) o->dwAudioBitRate = RowFallbackKbps(o->dwAudioMode);
  }
  // Sound alone becomes MPEG-1, and the video fields keep what they held.
  if (h->bAudio && !h->bVideo) {
    SetKind(o, HOX_MPEG1, HOX_STANDARD_MPEG1);
    return;
  }
  if (h->bVideo && h->bAudio) {
    // Width, height and frame rate are unique in the table, so the order of its rows does not
    // matter.
    for (const ExactFormat& f : kExactFormats) {
      if (f.width != h->dwWidth || f.height != h->dwHeight || f.frameRate != h->dwFrameRate) continue;
      std::memset(o, 0, sizeof *o);
      SetPresetVideoWords(o);
      o->dwVideoBitRate = f.videoKbps;
      o->dwFrameRate = f.frameRate;
      o->dwSearchRange = f.searchRange;
      o->dwFrameSizeCode = f.sizeCode;
      o->dwAudioLayer = kAudioLayer;
      o->dwAudioMode = HOX_AUDIO_STEREO;
      o->dwAudioBitRate = kStereoDefaultKbps;
      o->dwSamplingRate = f.samplingRate;
      SetKind(o, f.mpegType, f.standard);
      o->wTvSystem = f.tvSystem;
      o->wSizeIndex = f.sizeIndex;
      return;
    }
  }
  // Every rate other than 25000 is encoded as 29.97 Hz, so a host at 24000 gets 29970.
  const bool pal = h->dwFrameRate == kPalFrameRate;
  o->dwFrameRate = pal ? kPalFrameRate : kNtscFrameRate;
  o->wTvSystem = pal ? HOX_TV_PAL : HOX_TV_NTSC;
  o->wSizeIndex = HOX_SIZE_HOST;
  // Both sides must be small: 352 x 288 becomes MPEG-1, 352 x 480 becomes MPEG-2.
  if (h->dwWidth < 353 && h->dwHeight < 289) {
    SetKind(o, HOX_MPEG1, HOX_STANDARD_MPEG1);
    o->dwVideoBitRate = kMpeg1FloorKbps;
    o->dwSearchRange = kMpeg1SearchRange;
  } else {
    SetKind(o, HOX_MPEG2, HOX_STANDARD_MPEG2);
    o->dwVideoBitRate = kMpeg2FloorKbps;
    o->dwSearchRange = kDefaultSearchRange;
  }
  // Removes a variable rate and a size code left from the old record; the video rate and search
  // range set above are not touched.
  SetPresetVideoWords(o);
}

// Keeps what the user chose as far as it fits: a preset that does not fit falls back to the plain
// kind of its type, the rate is moved into range, and the MPEG type changes only when the picture
// rules it out.
void AdjustOptionsToHost(HoxOptions* o, const HoxHostInfo* h, const PictureGeometry& g) {
  o->bFromFile = 0;
  if (h->bAudio) {
    o->dwAudioLayer = kAudioLayer;
    if (o->dwSamplingRate != 32000 && o->dwSamplingRate != 44100 && o->dwSamplingRate != 48000)
      o->dwSamplingRate = kDefaultSamplingRate;
    if (!AudioRateInRow(o->dwAudioMode, o->dwAudioBitRate)) o->dwAudioBitRate = RowFallbackKbps(o->dwAudioMode);
  }
  if (h->bAudio && !h->bVideo) {
    SetKind(o, HOX_MPEG1, HOX_STANDARD_MPEG1);
    return;
  }
  // Done before the presets are looked at, since a preset that stays returns early. 5001 becomes
  // 5002.
  if (h->bVideo && o->dwVideoBitRate % 2 != 0) ++o->dwVideoBitRate;
  // The presets stay only where they fit as they are.
  const bool both = h->bVideo && h->bAudio;
  const bool stereo = o->dwAudioMode == HOX_AUDIO_STEREO;
  if (IsVideoCd(o)) {
    // Stays a Video CD only with both streams, the preset's sound and a rate in its range;
    // otherwise it goes on as plain MPEG-1 into the range test below.
    if (both && VideoCdAudio(o) && VideoCdVideoRate(o->dwVideoBitRate)) return;
    o->dwStandard = HOX_STANDARD_MPEG1;
  } else if (o->dwMpegType == HOX_MPEG2 && (o->wSizeIndex == HOX_SIZE_DVD || o->wSizeIndex == HOX_SIZE_SVCD)) {
    // DVD needs 48000 Hz and SVCD 44100 Hz, both with stereo sound and both streams present.
    // Failing that, the record continues with the host's own size.
    const DWORD hz = o->wSizeIndex == HOX_SIZE_DVD ? kDvdSamplingRate : kDefaultSamplingRate;
    if (both && stereo && o->dwSamplingRate == hz) return;
    o->wSizeIndex = HOX_SIZE_HOST;
    o->dwStandard = HOX_STANDARD_MPEG2;
  }
  if (o->dwMpegType == HOX_MPEG2) {
    // The variable rate has to go before the type changes, because a picture this small becomes
    // MPEG-1 below, where OptionsFitHost refuses it.
    if (o->bVariableBitRate && !IsMpeg2Picture(h)) o->bVariableBitRate = 0;
    if (IsMpeg2Picture(h)) {
      const DWORD lowest =
          IsHalfD1SizeCode(o->dwFrameSizeCode) ? kHalfD1FloorKbps : DefaultVideoBitRate(HOX_MPEG2, g) / 1000;
      // An SVCD record of 2500 kbit/s that lost its preset is raised to 2888 for 480 x 480 at
      // 29.97 Hz, the default for that picture.
      o->dwVideoBitRate = std::min(std::max(o->dwVideoBitRate, lowest), kMaxMpeg2VideoKbps);
    } else {
      SetKind(o, HOX_MPEG1, HOX_STANDARD_MPEG1);
      o->dwVideoBitRate = Mpeg1FloorRate(g);
    }
  } else if (o->dwMpegType == HOX_MPEG1) {
    if (h->dwWidth < 353 && h->dwHeight < 289) {
      o->dwVideoBitRate =
          std::min(std::max(o->dwVideoBitRate, DefaultVideoBitRate(HOX_MPEG1, g) / 1000), kMaxMpeg1VideoKbps);
    } else {
      // Too large for MPEG-1, so the type changes and the old rate gives way to the MPEG-2 floor.
      SetKind(o, HOX_MPEG2, HOX_STANDARD_MPEG2);
      o->dwVideoBitRate = Mpeg2FloorRate(g);
    }
  }
}

// Tests only the streams the file has; a count of 0 skips that stream's rules. The rates here are
// in bits per second.
bool IsUsableSourceFile(const HoxMpegFileInfo* f) {
  if (f->dwFrameCount != 0) {
    if (f->dwPictureStructure == 1 || f->dwPictureStructure == 2) return false;
    if (f->dwFrameRate > 30000) return false;
    const DWORD w = f->dwWidth, h = f->dwHeight, rate = f->dwVideoBitRate;
    if (f->dwMpegType == HOX_MPEG1) {
      if (w < 176 || w > 352 || h < 144 || h > 288) return false;
      if (rate < 1000000 || rate > 4094000) return false;
    } else {
      // A rate above 25 Hz allows 480 lines, a lower one 576, as in HOXDRIVER_CheckFrameSize.
      if (w < 320 || w > 720 || h < 240 || h > (f->dwFrameRate > kPalFrameRate ? 480u : 576u)) return false;
      // 12000000 passes only for a file with a variable rate.
      if (rate < 1000000 || rate > (f->bVariableBitRate ? 15000000u : 10006000u)) return false;
    }
    // Both sides must be whole macroblocks of 16 pixels: 720 x 480 is 45 by 30 of them.
    if (w % 16 != 0 || h % 16 != 0) return false;
  }
  if (f->dwSampleCount != 0) {
    if (f->dwAudioLayer != kAudioLayer) return false;
    if (f->dwAudioMode != HOX_AUDIO_STEREO && f->dwAudioMode != HOX_AUDIO_MONO) return false;
  }
  return true;
}

bool IsSuperVideoCdFile(const HoxMpegFileInfo* f) {
  // Either rate may meet the limit, so a variable file whose stated rate is higher still qualifies
  // by its average.
  return f->dwMuxRate == 2788800 && (f->dwVideoBitRate <= 2519200 || f->dwAverageBitRate <= 2519200) &&
         f->dwWidth == 480 && TvLines(f->dwHeight, f->dwFrameRate) && f->dwAspectRatio == kAspectCode4x3 &&
         f->dwAudioLayer == kAudioLayer && f->dwAudioBitRate == 224000 && f->dwSamplingRate == 44100 &&
         FileModeStereoFamily(f->dwAudioMode);
}

bool IsDvdFile(const HoxMpegFileInfo* f) {
  return f->dwVideoBitRate >= 4000000 && f->dwVideoBitRate <= 8000000 && (f->dwWidth == 720 || f->dwWidth == 352) &&
         TvLines(f->dwHeight, f->dwFrameRate) && f->dwSamplingRate == kDvdSamplingRate &&
         f->dwAudioLayer == kAudioLayer && f->dwAspectRatio == kAspectCode4x3 && FileModeStereoFamily(f->dwAudioMode);
}

// Builds options and host record in copies and hands them out only when they fit or when forced.
// The answer is 1 only for a fit, even if forced, and the geometry is replaced in either case.
int OptionsFromFileInfo(HoxOptions* options, HoxHostInfo* host, const HoxMpegFileInfo* f, bool force,
                        PictureGeometry* geometry, DWORD twoPassVbr) {
  HoxHostInfo h = *host;
  HoxOptions o;
  // Works with the geometry of an earlier check, but the video rate it yields does not last: both
  // cases of dwFrameCount below write their own.
  InitOptionsFromHost(&o, &h, *geometry);
  if (f->dwFrameCount != 0) {
    h.dwFrameRate = f->dwFrameRate;
    h.dwWidth = f->dwWidth;
    h.dwHeight = f->dwHeight;
    o.dwVideoBitRate = f->dwVideoBitRate / 1000;
    o.dwFrameRate = f->dwFrameRate;
    o.dwSearchRange = f->dwMpegType == HOX_MPEG1 ? kMpeg1SearchRange : kDefaultSearchRange;
    // Must come before the variable rate is handled, because it clears that flag and the speed
    // setting.
    SetPresetVideoWords(&o);
    if (f->bVariableBitRate) {
      // With two passes allowed the file's stated rate is kept and the quality setting added,
      // which OptionsFitHost requires. Otherwise the options take a constant rate equal to the
      // file's average.
      if (twoPassVbr) {
        o.dwSpeed = HOX_QUALITY_FIRST;
        o.bVariableBitRate = 1;
      } else {
        o.dwVideoBitRate = f->dwAverageBitRate / 1000;
      }
    }
  }
  if (f->dwSampleCount != 0) {
    o.dwAudioLayer = kAudioLayer;
    o.dwAudioMode = f->dwAudioMode;
    o.dwAudioBitRate = f->dwAudioBitRate / 1000;
    o.dwSamplingRate = f->dwSamplingRate;
  }
  if (f->dwFrameCount == 0) {
    h.dwWidth = 320;
    h.dwHeight = 240;
    h.dwFrameRate = kNtscFrameRate;
    o.dwVideoBitRate = kMpeg1FloorKbps;
    o.dwSpeed = HOX_SPEED_FIRST;
    o.dwFrameRate = kNtscFrameRate;
  }
  switch (f->dwFormatCode) {
    case HOX_FORMAT_MPEG1:
    case HOX_FORMAT_VIDEO_CD_NTSC:
    case HOX_FORMAT_VIDEO_CD_PAL:
      ApplyFormatCode(&o, f->dwFormatCode);
      break;
    default: {
      // Resets the TV system and size index to their plain values, so the refinements below have
      // to follow it.
      ApplyFormatCode(&o, HOX_FORMAT_MPEG2);
      const bool palRate = h.dwFrameRate <= kPalFrameRate;
      // Tested ahead of the DVD case, since IsDvdFile also accepts a width of 352. The size code
      // set here lowers the smallest DVD rate from 4000 to 2000 kbit/s.
      const bool halfD1 = f->dwWidth == 352 && TvLines(f->dwHeight, f->dwFrameRate) &&
                          f->dwVideoBitRate <= kMaxMpeg2VideoKbps * 1000 && f->dwAspectRatio == kAspectCode4x3;
      if (halfD1) {
        o.dwFrameSizeCode = palRate ? HOX_SIZE_CODE_352x576 : HOX_SIZE_CODE_352x480;
        if (IsDvdFile(f)) o.wSizeIndex = HOX_SIZE_DVD;
      } else if (IsSuperVideoCdFile(f) || IsDvdFile(f)) {
        o.wSizeIndex = IsSuperVideoCdFile(f) ? HOX_SIZE_SVCD : HOX_SIZE_DVD;
        if (palRate) o.wTvSystem = HOX_TV_PAL;
      }
      break;
    }
  }
  const int fit = CheckOptionsForHost(&o, &h, geometry);
  if (fit == OPTIONS_FIT || force) {
    *options = o;
    *host = h;
  }
  return fit == OPTIONS_FIT ? 1 : 0;
}

// For MPEG-1 the standard decides, for MPEG-2 the size index. The TV system matters only for Video
// CD, DVD and SVCD.
DWORD OptionsFormatCode(const HoxOptions* o) {
  const bool pal = o->wTvSystem == HOX_TV_PAL;
  if (o->dwMpegType == HOX_MPEG1)
    return o->dwStandard == HOX_STANDARD_VIDEO_CD ? (pal ? HOX_FORMAT_VIDEO_CD_PAL : HOX_FORMAT_VIDEO_CD_NTSC)
                                                   : HOX_FORMAT_MPEG1;
  if (o->wSizeIndex == HOX_SIZE_DVD) return pal ? HOX_FORMAT_DVD_PAL : HOX_FORMAT_DVD_NTSC;
  if (o->wSizeIndex == HOX_SIZE_SVCD) return pal ? HOX_FORMAT_SVCD_PAL : HOX_FORMAT_SVCD_NTSC;
  return HOX_FORMAT_MPEG2;
}

// Sets only type, standard, TV system and size index. Rates, sound and size code stay, so the
// result may need a check against the host.
void ApplyFormatCode(HoxOptions* o, DWORD formatCode) {
  struct Kind {
    DWORD code, mpegType, standard;
    WORD tvSystem, sizeIndex;
  };
  static constexpr Kind kKinds[] = {
      {HOX_FORMAT_MPEG1, HOX_MPEG1, HOX_STANDARD_MPEG1, HOX_TV_NTSC, HOX_SIZE_HOST},
      {HOX_FORMAT_VIDEO_CD_NTSC, HOX_MPEG1, HOX_STANDARD_VIDEO_CD, HOX_TV_NTSC, HOX_SIZE_HOST},
      {HOX_FORMAT_VIDEO_CD_PAL, HOX_MPEG1, HOX_STANDARD_VIDEO_CD, HOX_TV_PAL, HOX_SIZE_HOST},
      {HOX_FORMAT_DVD_NTSC, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_NTSC, HOX_SIZE_DVD},
      {HOX_FORMAT_DVD_PAL, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_PAL, HOX_SIZE_DVD},
      {HOX_FORMAT_SVCD_NTSC, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_NTSC, HOX_SIZE_SVCD},
      {HOX_FORMAT_SVCD_PAL, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_PAL, HOX_SIZE_SVCD},
  };
  // The answer for a code not in the table, which includes HOX_FORMAT_MPEG2 itself.
  Kind kind = {HOX_FORMAT_MPEG2, HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_TV_NTSC, HOX_SIZE_HOST};
  for (const Kind& k : kKinds)
    if (k.code == formatCode) kind = k;
  SetKind(o, kind.mpegType, kind.standard);
  o->wTvSystem = kind.tvSystem;
  o->wSizeIndex = kind.sizeIndex;
}

}  // namespace hox
