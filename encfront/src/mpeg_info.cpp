/*
 * Judges MPEG-1 compatibility from the encode type, video rate and MPEG type; the audio and system
 * sets play no part.
 */
#include "mpeg_info.h"

#include "encfront/encfront.h"

namespace encfront {

namespace {
constexpr DWORD kLargestMpeg1VideoRate = 6000000;
}  // namespace

bool IsMpeg1Compatible(const VideoParamBlock& video, const AudioParamSet&, const SystemParamSet&,
                       DWORD encodeType, DWORD mpegType) {
  if (!(encodeType & (ENCODE_TYPE_VIDEO | ENCODE_TYPE_VIDEO_CODED))) return true;
  // The limit is inclusive: 6000000 passes, 6000001 does not.
  return video.word[VPB_BITRATE] <= kLargestMpeg1VideoRate && mpegType == MPEG_TYPE_1;
}

}  // namespace encfront
