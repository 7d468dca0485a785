// The intake of a client's EncodeParamSet: its formats and encode type
// into the parameter model, and the sets derived for them; and the sets of
// a re-multiplexing session derived from the descriptions of coded input.
#pragma once

#include "base/build.h"
#include "params/model.h"
#include "params/param_entries.h"

namespace encfront {

// The one encode type with coded input that is accepted: video and audio
// from coded data, multiplexed.
constexpr DWORD kRemultiplexType = ENCODE_TYPE_SYSTEM | ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED;

// The intake of Configure's modes 3 and 4: 0 or an EncodeErrorCode.
DWORD ApplyParamSet(ParamModel& m, EncodeParamSet& set, DWORD mode);

// The descriptions of coded input; each returns 1.
int SetVideoTransInfo(ParamModel& m, const MpegVideoTransInfo& info);
int SetAudioTransInfo(ParamModel& m, const MpegAudioTransInfo& info);
// The system set for re-multiplexing both: 1, or 0 for variable-rate MPEG-1.
int SetTransParamSets(ParamModel& m, const MpegVideoTransInfo& video, const MpegAudioTransInfo& audio);

}  // namespace encfront
