// Questions about MPEG parameters and data.
#pragma once

#include "base/build.h"
#include "params/model.h"

namespace encfront {

// Whether the sets can be coded as MPEG-1: for an encode type with video
// (from pictures or from coded data), only a video rate of at most 6000000
// in an MPEG-1 model; any other type can.
bool IsMpeg1Compatible(const VideoSet& video, const AudioParamSet& audio,
                       const SystemParamSet& system, DWORD encodeType, DWORD mpegType);

// The encoded-information record of the session, filled when it begins
// and updated when it ends.
MpegFileInfo& EncodedInfo();
void FillEncodedInfo(DWORD mpegType, DWORD encodeType, const VideoSet& video,
                     const BITMAPINFOHEADER& output, const AudioParamSet& audio, const SystemParamSet& system);
// Copies the record: 1 when any of its first six words is not 0.
DWORD GetEncodedInfo(MpegFileInfo* info);

// Pictures per second x 1000 of a picture-rate code 1 to 8 (0 for others).
DWORD FrameRate1000(DWORD code);

}  // namespace encfront
