// Picture sizes, the rate tables and the rules that derive one rate from
// another: the system multiplex rate from the stream rates, the largest
// video rate that fits a system rate, and the aspect code.
#pragma once

#include "params/model.h"

namespace encfront {

// Frame-size codes 1 to 18 of resize codes (0: no resizing).
constexpr int kFrameSizeCodes = 18;
struct FrameSize {
  LONG width, height;
};
// The size of a frame-size code 1 to 18.
FrameSize FrameSizeOf(int code);
// The frame-size code of a resize code (its low 12 bits) and its aspect
// code (the high 16 bits).
inline int FrameSizeCode(DWORD resizeCode) { return int(resizeCode & 0xFFF); }
inline DWORD ResizeAspect(DWORD resizeCode) { return resizeCode >> 16; }
// Writes the size of a resize code whose frame-size code is 1 to 18; other
// codes leave both outputs unchanged (false).
bool LookupFrameSize(DWORD resizeCode, LONG* width, LONG* height);
// As LookupFrameSize, but a code with aspect 2 yields 640 x 480.
void DisplaySizeForCode(DWORD resizeCode, LONG* width, LONG* height);
// 0 when the header is given and has this size; else the first frame-size
// code of the size; -1 when the size is not in the table.
int FindFrameSizeCode(const BITMAPINFOHEADER* header, LONG width, LONG height);
// A size is offered and accepted only up to 22 times the input's.
bool WithinEnlargementLimit(LONG width, LONG height, const BITMAPINFOHEADER& input);

// The Layer II rate of a bit-rate index 1 to 14 in bit/s; 0 for any other.
DWORD AudioBitRate(LONG index);

// The named system rates the custom dialog recognises; the list ends with
// a row whose system rate is 0xFFFFFFFF.
struct SystemRateRow {
  DWORD mpegType;
  const char* name;
  DWORD systemRate;
  DWORD total;  // video + audio
  DWORD packSize;
};
extern const SystemRateRow kSystemRateTable[];

// The system rate that carries the streams of the type mask (a stream mode
// or EncodeTypeFlags).
DWORD TotalStreamBitRate(DWORD videoRate, LONG audioIndex, DWORD typeMask, DWORD mpegType);
// The stream capacity of an MPEG-2 system rate (its inverse).
DWORD Mpeg2StreamCapacity(DWORD systemRate);
// rate + 1 %, rounded up to a multiple of 400.
DWORD SystemMuxRate(DWORD rate);
// The largest video rate that fits the system rate with the audio rate.
DWORD MaxVideoBitRateForAudio(const AudioParamSet& audio, const SystemParamSet& system);
// Rewrites the system set from the stream rates; always 1.
int DeriveSystemParams(const ParamModel& m, const VideoSet& video, const AudioParamSet& audio,
                       SystemParamSet& system, const BITMAPINFOHEADER& picture, DWORD typeMask,
                       DWORD mpegType);
// 1 when it changed the video set, 0 for a video transcode at a fixed rate.
int ApplySystemRateToVideo(VideoSet& video, const AudioParamSet& audio,
                           const SystemParamSet& system, DWORD typeMask);
// 1 when the rates were rederived, 0 when the video rate already met the
// library minimum.
int AdjustRatesToSystem(ParamModel& m, ParamSets& sets, const BITMAPINFOHEADER& input, DWORD typeMask,
                        DWORD mpegType);
// A first guess of video plus audio rate for an input.
DWORD EstimateStreamBitRate(const BITMAPINFOHEADER* input, const PCMWAVEFORMAT* audio);
// Sets word 5 of the video set.
void DeriveAspectCode(const ParamModel& m, DWORD mpegType, VideoSet& video, const AudioParamSet& audio,
                      const SystemParamSet& system, const BITMAPINFOHEADER& output);
// Rederives the model's audio output format from the audio set.
void SetAudioOutputFormat(ParamModel& m);
// Takes the default snapshot and returns the default standard.
DWORD SnapshotParamSets(ParamModel& m);

}  // namespace encfront
