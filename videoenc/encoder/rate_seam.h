// The steps of rate control that picture and slice coding run, over the
// process's one rate-control state (ratecontrol/wiring.cpp).
#pragma once

#include <cstdint>

#include "win32/win32.h"

namespace venc {

// Decoder-buffer start and bits per macroblock, before the first sequence header.
void SetMacroblockBitTarget();
// Before the picture header: base quantiser, targets and the picture's vbv_delay.
void PlanPictureRate();
int32_t PictureVbvDelay();
// First macroblock of every slice: the slice quantiser (1..112).
int32_t ComputeSliceQuantiser(int32_t pictureCodingType, int32_t row);
// Every macroblock: its quantiser and whether its blocks are truncated.
int32_t ComputeMacroblockQuantiser(int32_t pictureCodingType, int32_t sliceQuantiser,
                                   int32_t mbIndex, bool* truncate);
void UpdateRunningFullness(int32_t macroblockBits);
// After every slice: the coefficients kept per block when truncating.
void UpdateKeepCount();
int32_t CurrentKeepCount();
// After every picture: 33, or 13 when the next picture may not fit the output.
DWORD UpdatePictureRateControl();
// After every segment.
void RebaseBitCounters(DWORD segmentBytes);

}  // namespace venc
