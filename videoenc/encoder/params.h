// The parameter block: defaults, checks, recommended and peak bit rates,
// applying a block to the working state and reading it back, and the
// quantiser matrices the caller may set.
#pragma once

#include "encoder/encoder_state.h"
#include "encoder/coding_stage.h"
#include "transform/scan.h"

namespace venc {

// BitRateMode (word 23): 0 constant bit rate, 3 two-pass variable bit rate.
constexpr DWORD kBitRateModeTwoPass = 3;
// The highest peak rate any block may name.
constexpr DWORD kMaxPeakRate = 15000000;

// Shared by every library (shared_params.cpp, in venc_control).
// Pictures per second of a picture-rate code (index 0 holds 0).
DWORD PicturesPerSecond(DWORD pictureRateCode);
bool IsVideoCdSetting(const BITMAPINFOHEADER* output, const WorkingRecord* record);
// The build's parameter, format and bit-rate checks in turn, then word 20.
DWORD QueryVideoParams(HANDLE handle, WorkingRecord* record);
DWORD ComputeMaxBitRate(WorkingRecord* record);

// MCMode (word 7): the motion-estimation flags of each mode 0 to 3.
struct McModeFlags {
  DWORD motionEstimation, runningPredictor, previousPredictor, coarseGrid;
};
inline constexpr McModeFlags kMcModes[] = {{0, 0, 0, 0}, {1, 0, 1, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}};
inline constexpr DWORD kMcModeCount = sizeof kMcModes / sizeof kMcModes[0];
// Sets the four flags of a mode; another value leaves them.
void ApplyMcMode(WorkingParams& params, DWORD mode);

// Each build's own rules for its parameter block (params.cpp for the
// 32-word block of the offline libraries, in venc_params).
DWORD CheckVideoParams(const WorkingRecord* record);
DWORD CheckVideoFormats(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
DWORD CheckVideoBitRate(WorkingRecord* record);

// The 32-word block's own steps.
DWORD DefaultBitRate(LONG width, LONG height);
DWORD FillDefaultVideoParams(HANDLE handle, WorkingRecord* record);
DWORD ApplyVideoParams(HANDLE handle, WorkingRecord* record);
DWORD ReadVideoParams(HANDLE handle, WorkingRecord* record);

// A caller's matrix must fit the 8-bit matrix fields, never divide by zero,
// and keep the intra DC weight at 8.
bool IsAcceptableQuantMatrix(const WORD* matrix, DWORD intra);

}  // namespace venc
