// The numbered standards: the default builders, the presets, applying a
// standard and identifying the standard a model matches.
#pragma once

#include "params/model.h"

namespace encfront {

// The default builders: 0, or 4 when a library could not give defaults
// (the fallback values are then in place).
DWORD ApplyMpeg1Defaults(ParamModel& m, ParamSets& sets);
DWORD ApplyMpeg2Defaults(ParamModel& m, ParamSets& sets);
// The video rate a fixed MPEG-2 system rate leaves with the audio, and the
// maximum rate for the model's input.
void SetMpeg2VideoRates(ParamModel& m, ParamSets& sets);
// Builds the MPEG-1 and MPEG-2 default copies.
void BuildDefaultParamSets(ParamModel& m);

// The presets, on sets built by the default builders.
void ApplyVideoCdStandard(ParamModel& m, ParamSets& sets);
DWORD ApplyActiveMovieStandard(ParamModel& m, ParamSets& sets);  // 4 when the input exceeds 352 x 288
void ApplyInternetStandard(ParamModel& m, ParamSets& sets);
void ApplyVbrStandard(ParamModel& m, ParamSets& sets);
void ApplyLowRateStandard(ParamModel& m, ParamSets& sets);

// Rebuilds the working sets for an internal standard number: 0, or 4 when
// the standard cannot carry the input or is unknown.
DWORD ApplyStandard(ParamModel& m, DWORD standard);
// The standard the working sets match (1000 or 1001 when none); the model
// is left as it was.
DWORD IdentifyStandard(const ParamModel& m);

// Matchers (a null system set is not looked at).
bool IsVideoCdParams(const VideoSet& video, const AudioParamSet& audio,
                     const SystemParamSet* system, const BITMAPINFOHEADER& output);
bool IsActiveMovieParams(const VideoSet& video, const AudioParamSet& audio,
                         const SystemParamSet* system, const BITMAPINFOHEADER& output);
bool MatchesInternetParams(const ParamModel& m, const VideoSet& video, const AudioParamSet& audio,
                           const SystemParamSet* system, const BITMAPINFOHEADER& output);
bool SameVideoParams(const VideoSet& a, const VideoSet& b);
bool SameAudioParams(const AudioParamSet& a, const AudioParamSet& b);

}  // namespace encfront
