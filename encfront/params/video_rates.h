// Default and maximum video bit rates: asked of the video library of the
// proper row, else estimated, then overridden for the recognised preset
// shapes; and the shape matchers the presets and dialogs share.
#pragma once

#include "params/model.h"

namespace encfront {

// The library's output header: the input header with the resize size,
// compression "mpeg", 24 bits and image size 0.
void FillVideoLibParam(BITMAPINFOHEADER* output, const VideoSet& block,
                       const BITMAPINFOHEADER& input);
// The front end's own estimate for an output picture, bit/s.
DWORD EstimateVideoBitRate(const BITMAPINFOHEADER& output, const VideoSet& block);
// The library's default rate (0 when it gives none or the row cannot be
// bound); the call's result is kept in the model.
DWORD VideoGetDefaultBitRateTemp(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                                 DWORD mpegType);
// The default video rate of an input and set; with limitFlag 1 held within
// the library's limits.
DWORD DefaultVideoBitRateFor(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                             DWORD mpegType, int limitFlag);
// The maximum video rate for variable-rate coding.
DWORD VideoMaxBitRateFor(ParamModel& m, const BITMAPINFOHEADER& input, const VideoSet& block,
                         DWORD mpegType);

// Shape matchers.
// The seven words the offline Video CD and SIF shapes share with the
// preset's GOP shape: half-pel, GOP 2/15, time code, no intra set-up, a
// pre-filter and rate control.
bool PresetGopWords(const VideoSet& block);
bool IsPresetVideoGop(const ParamModel& m, const VideoSet& block);
// The Video CD shape (352 x 240 at aspect 12 and code 4, or 352 x 288 at
// aspect 8 and code 3) and the SIF shape (any picture up to those sizes at
// their picture rate) of the GOP words; each build has its own (with the
// default rate, default_rate.cpp and rt_default_rate.cpp).
bool IsVideoCDShape(const BITMAPINFOHEADER& output, const VideoSet& block);
bool IsSifShape(const BITMAPINFOHEADER& output, const VideoSet& block);
bool IsInternetVideoParams(const ParamModel& m, const BITMAPINFOHEADER& output, const VideoSet& block);
bool IsPresetVideoLowRate(const ParamModel& m, const BITMAPINFOHEADER& output, const VideoSet& block);

}  // namespace encfront
