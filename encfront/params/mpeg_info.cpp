/*
 * Judges whether a parameter set fits MPEG-1 and keeps one process-wide record describing the
 * encoded stream. FillEncodedInfo rebuilds that record from the sets and GetEncodedInfo copies it
 * out, so a fill has to come before a useful read.
 */
#include "params/mpeg_info.h"

#include "common/mpeg_system.h"
#include "base/build.h"
#include "params/rates.h"

namespace encfront {

namespace {
constexpr DWORD kLargestMpeg1VideoRate = 6000000;
}  // namespace

bool IsMpeg1Compatible(const VideoSet& video, const AudioParamSet&, const SystemParamSet&,
                       DWORD encodeType, DWORD mpegType) {
  if (!(encodeType & (ENCODE_TYPE_VIDEO | ENCODE_TYPE_VIDEO_CODED))) return true;
  return video.word[VPB_BITRATE] <= kLargestMpeg1VideoRate && mpegType == MPEG_TYPE_1;
}

namespace {
constexpr DWORD kSamplingRates[3] = {44100, 48000, 32000};
}  // namespace

DWORD FrameRate1000(DWORD code) { return orv::mpeg::FrameRateOfCode(code).x1000; }

MpegFileInfo& EncodedInfo() {
  static MpegFileInfo info;
  return info;
}

void FillEncodedInfo(DWORD mpegType, DWORD encodeType, const VideoSet& video,
                     const BITMAPINFOHEADER& output, const AudioParamSet& audio, const SystemParamSet& system) {
  MpegFileInfo& i = EncodedInfo();
  // Cleared first, so that a stream missing from encodeType does not keep the values of an earlier
  // fill.
  i = MpegFileInfo{};
  i.mpegVersion = mpegType == MPEG_TYPE_1 ? 1 : 2;
  if (HasVideo(encodeType)) {
    const DWORD* w = video.word;
    i.width = DWORD(output.biWidth);
    // A top-down picture has a negative height; -240 is recorded as 240.
    i.height = DWORD(output.biHeight < 0 ? -output.biHeight : output.biHeight);
    i.aspectRatio = w[VPB_PEL_ASPECT];
    i.frameRate1000 = FrameRate1000(w[VPB_PICTURE_RATE]);
    const bool variable = w[VPB_BITRATE_MODE] == 2 || w[VPB_BITRATE_MODE] == 3;
    // In rate modes 2 and 3 the reported rate is the maximum, while userDataBitRate takes the
    // plain bit-rate word in every mode.
    i.videoBitRate = variable ? w[VPB_MAX_BITRATE] : w[VPB_BITRATE];
    i.userDataBitRate = w[VPB_BITRATE];
  }
  if (HasAudio(encodeType)) {
    const MPAudioParam& a = audio.param;
    // The range test keeps a bad index from reading outside the table; index 1 gives 48000, index
    // 3 gives 0.
    i.audioSamplingRate = a.samplingFrequency >= 0 && a.samplingFrequency < 3 ? kSamplingRates[a.samplingFrequency] : 0;
    i.audioLayer = DWORD(a.layer);
    i.audioMode = DWORD(a.mode);
    i.channels = a.mode == AUDIO_SINGLE_CHANNEL ? 1 : 2;
    i.audioBitRate = AudioBitRate(a.bitRateIndex);
  }
  if (encodeType & ENCODE_TYPE_SYSTEM) i.muxRate = system.bitRate;
}

DWORD GetEncodedInfo(MpegFileInfo* info) {
  if (!info) return 0;
  *info = EncodedInfo();
  // Relies on the layout of MpegFileInfo: six DWORDs in a row starting at width. Moving members
  // changes what counts as a filled record.
  const DWORD* w = &info->width;
  for (int k = 0; k < 6; ++k)
    if (w[k]) return 1;
  return 0;
}

}  // namespace encfront
