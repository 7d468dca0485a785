/*
 * Translates a job's options and the host's description of its material into what the encoder
 * front end takes. BuildEncodeFormats yields the picture and sound formats and the stream flags;
 * ChangeEncodeParam later edits a parameter record that the front end has already filled. The
 * helpers above them turn a frame rate, a picture size or a kbit/s figure into the front end's
 * codes, with a fallback where nothing matches. No state is kept between calls.
 */
#include "hostplugin/encode/params.h"

#include <iterator>

#include "hostplugin/src/option_rules.h"

namespace hox {
namespace {

constexpr DWORD kRateScale = 1000;
constexpr DWORD kNoFilterMode = 0xFFFFFFFFu;
constexpr DWORD kSpeedFilter = 4, kQualityFilter = 1;
constexpr DWORD kMpeg1QualityMotion = 2;
constexpr DWORD kVideoCdAudioRateIndex = 11;  // 224 kbit/s
constexpr DWORD kFrequency48000 = 1;
constexpr DWORD kSvcdSystemRate = 2788800, kSvcdPackSize = 2324;
constexpr DWORD kVariableSystemRate = 0x7fffffff, kPackSize = 2048;
constexpr DWORD kAspectShift = 16;
// The MPEG-2 sizes that get a frame-size code of their own without one in
// the options.
constexpr DWORD kNtscSmallCodes[] = {4, 5}, kPalSmallCodes[] = {13, 14};  // 320, 352 wide
constexpr DWORD kSmallWidths[] = {320, 352};
constexpr DWORD kNtscHeight = 480, kPalHeight = 576, kVideoCdWidth = 352;

// A rate without a code of its own (0 from EncoderRateCode) falls back to the last code, so the
// record does not get 0 from a failed lookup.
DWORD PictureRateCode(DWORD frameRate) {
  const DWORD code = EncoderRateCode(frameRate);
  return code ? code : kLastEncoderRateCode;
}

// The order of the tests matters: the DVD and SVCD sizes win over Video CD, and the MPEG type
// counts only after these. `given` comes back unchanged where no rule applies.
DWORD FrameSizeWord(DWORD given, const HoxOptions& o, const HoxHostInfo& host, const HoxTvSizeRow* rows,
                    const JobValues& jv) {
  const DWORD jobKind = jv.jobKind;
  const bool videoCd = o.dwStandard == HOX_STANDARD_VIDEO_CD;
  // The aspect code sits in the upper 16 bits with a size code of 0 below it: code 3 gives
  // 0x30000.
  const DWORD referenceAspect = jv.keepcutAspectCode << kAspectShift;
  if (o.wSizeIndex == HOX_SIZE_DVD) {
    // A size code other than the 352 row's is replaced by the DVD row's code, so a DVD job ends
    // with one of these two.
    if (o.dwFrameSizeCode != 0)
      return o.dwFrameSizeCode == rows[HOX_SIZE_352].sizeCode ? rows[HOX_SIZE_352].sizeCode
                                                               : rows[HOX_SIZE_DVD].sizeCode;
    return host.dwWidth > kVideoCdWidth ? rows[HOX_SIZE_DVD].sizeCode : rows[HOX_SIZE_352].sizeCode;
  }
  if (o.wSizeIndex == HOX_SIZE_SVCD) return rows[HOX_SIZE_SVCD].sizeCode;
  if (videoCd) return rows[HOX_SIZE_VIDEO_CD].sizeCode;
  if (o.dwMpegType == HOX_MPEG1) {
    return o.dwFrameSizeCode == 0 && (jobKind & JOB_KIND_VIDEO_COPY) ? referenceAspect : given;
  }
  if (o.dwFrameSizeCode == 0) {
    if (jobKind & JOB_KIND_VIDEO_COPY) return referenceAspect;
    // Both rate and height must match. A 352 wide picture gets 5 at 480 lines NTSC and 14 at 576
    // lines PAL; other widths keep `given`.
    const DWORD* codes = nullptr;
    if (host.dwFrameRate == kNtscFrameRate && host.dwHeight == kNtscHeight) codes = kNtscSmallCodes;
    if (host.dwFrameRate == kPalFrameRate && host.dwHeight == kPalHeight) codes = kPalSmallCodes;
    if (codes)
      for (size_t i = 0; i < std::size(kSmallWidths); ++i)
        if (host.dwWidth == kSmallWidths[i]) return codes[i];
    return given;
  }
  if (IsHalfD1SizeCode(o.dwFrameSizeCode))
    return host.dwHeight > kNtscHeight ? HOX_SIZE_CODE_352x576 : HOX_SIZE_CODE_352x480;
  return given;
}

// Returns the row's entry, not its position. An unlisted kbit/s figure gets the last entry. Both
// rows are walked with the mono row's length, so the stereo row needs at least as many entries.
DWORD AudioRateIndex(DWORD kbps, DWORD channels) {
  const DWORD* row = channels == 1 ? kMonoRateRow : kStereoRateRow;
  for (size_t i = 0; i < std::size(kMonoRateRow); ++i)
    if (AudioRateKbps(row[i]) == kbps) return row[i];
  return row[std::size(kMonoRateRow) - 1];
}

}  // namespace

EncodeFormats BuildEncodeFormats(const HoxHostInfo& host, bool keepcut) {
  EncodeFormats f;
  if (host.bVideo) {
    f.outputKind |= OUTPUT_VIDEO;
    f.video.biSize = kDibHeaderBytes;
    f.video.biWidth = LONG(host.dwWidth);
    f.video.biHeight = LONG(host.dwHeight);
    f.video.biPlanes = 1;
    f.video.biBitCount = 24;
    f.video.biCompression = BI_RGB;
  }
  if (host.bAudio) {
    f.outputKind |= OUTPUT_AUDIO;
    f.audio = host.audio;
    // 16-bit stereo gives 2 x (16 / 8) = 4 bytes.
    f.blockAlign = DWORD(host.audio.wf.nChannels) * (host.audio.wBitsPerSample / 8);
  }
  // Two streams together also need the system flag, which neither branch above sets.
  if (f.outputKind == (OUTPUT_VIDEO | OUTPUT_AUDIO)) f.outputKind = OUTPUT_SYSTEM;
  f.typeBlock.rateScale = kRateScale;
  f.typeBlock.rate = host.dwFrameRate;  // already frames per 1000 s
  f.typeBlock.pictureCount = host.dwFrameCount;
  f.typeBlock.encodeType = f.outputKind | (keepcut ? DWORD(ENCODE_TYPE_KEEPCUT) : 0u);
  return f;
}

DWORD ChangeEncodeParam(EncodeParamRecord* record, const EncodeJob& job, DWORD frameType, const JobValues& jv) {
  const HoxOptions& o = job.options;
  const HoxHostInfo& host = job.hostInfo;
  const HoxTvSizeRow* rows = kTvSizeRows[o.wTvSystem == HOX_TV_PAL ? 1 : 0];
  const bool videoCd = o.dwStandard == HOX_STANDARD_VIDEO_CD;
  const bool mpeg2 = o.dwMpegType == HOX_MPEG2;
  EncodeVideoFields& v = record->video;

  record->version = o.dwMpegType;
  DWORD rate = host.dwFrameRate;
  // These sizes dictate their frame rate through the table of the chosen TV system; the host's
  // rate stands only for the remaining sizes outside Video CD.
  if (o.wSizeIndex >= HOX_SIZE_352 && o.wSizeIndex <= HOX_SIZE_DVD) rate = rows[o.wSizeIndex].frameRate;
  else if (videoCd) rate = rows[HOX_SIZE_VIDEO_CD].frameRate;
  v.pictureRate = PictureRateCode(rate);

  // The option is in kbit/s and the record in bit/s: 6000 becomes 6000000.
  if (videoCd) v.bitRate = (jv.jobKind & JOB_KIND_VIDEO_COPY) ? jv.keepcutVideoBitRate : kVideoCdMinRate;
  else v.bitRate = o.dwVideoBitRate * 1000;

  if (o.dwSpeed == HOX_SPEED_FIRST) {
    v.mcMode = 1;
    if (mpeg2) v.fieldPrediction = 0;
  } else if (mpeg2) {
    v.mcMode = 1;
    v.fieldPrediction = 1;
  } else {
    v.mcMode = kMpeg1QualityMotion;
  }
  if (jv.dwFilterMode != kNoFilterMode) v.preFilter = jv.dwFilterMode;
  else v.preFilter = o.dwSpeed == HOX_SPEED_FIRST ? kSpeedFilter : kQualityFilter;

  // The record's present code goes in as `given`, so it survives when no size rule applies.
  v.resizeCode = FrameSizeWord(v.resizeCode, o, host, rows, jv);
  v.bitRateMode = 0;
  v.searchRange = o.dwSearchRange;
  v.sceneChange = o.bSceneChangeI;
  v.progressiveSequence = frameType == HOX_FRAME_BOTTOM_FIRST || frameType == HOX_FRAME_TOP_FIRST ? 0 : 1;
  v.topFieldFirst = frameType == HOX_FRAME_TOP_FIRST ? 1 : 0;
  v.yuvMode = jv.dwYuvMode;

  // The channel count must be settled before the next statement, which picks the bit rate row by
  // it.
  if (o.wSizeIndex == HOX_SIZE_DVD) record->channels = 2;
  else record->channels = o.dwAudioMode == HOX_AUDIO_MONO && !videoCd ? 1 : 2;
  record->audioBitRateIndex = videoCd ? kVideoCdAudioRateIndex : AudioRateIndex(o.dwAudioBitRate, record->channels);
  if (o.wSizeIndex == HOX_SIZE_DVD) {
    record->frequency = kFrequency48000;
  } else if (!videoCd) {
    // Stays 0, the first table entry, when the option's sampling rate is not in the table.
    record->frequency = 0;
    for (size_t i = 0; i < std::size(kSamplingRates); ++i)
      if (kSamplingRates[i] == o.dwSamplingRate) record->frequency = DWORD(i);
  }
  // For Video CD the system rate and pack size stay as the front end filled them.
  if (!videoCd) {
    const bool svcd = o.wSizeIndex == HOX_SIZE_SVCD;
    record->systemRate = svcd ? kSvcdSystemRate : kVariableSystemRate;
    record->packSize = svcd ? kSvcdPackSize : kPackSize;
  }
  return 0;
}

}  // namespace hox
