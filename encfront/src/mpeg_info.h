// Questions about MPEG parameters and data.
#pragma once

#include "model.h"

namespace encfront {

// Whether the sets can be coded as MPEG-1: for an encode type with video
// (from pictures or from coded data), only a video rate of at most 6000000
// in an MPEG-1 model; any other type can.
bool IsMpeg1Compatible(const VideoParamBlock& video, const AudioParamSet& audio,
                       const SystemParamSet& system, DWORD encodeType, DWORD mpegType);

}  // namespace encfront
