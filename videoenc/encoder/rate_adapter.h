// Rate control over the encoder's state (ratecontrol/): the steps that
// Begin, picture and slice coding run, over the process's one
// RateControlState, with the parameters and geometry in effect.
#pragma once

#include <cstdint>

#include "ratecontrol/ratecontrol.h"
#include "win32/win32.h"

namespace venc {

// The encoder's one state, behind the steps below.
extern RateControlState g_rateControl;

// Begin: start values (completed before the sequence's first picture, once
// the picture geometry is known) and the VBV size.
void InitRateControl();
void ComputeVbvSize();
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
// A slice's macroblocks coded apart (SliceRateHooks::codedMacroblocks).
bool TakeCodedMacroblocks(int32_t pictureCodingType, int32_t quantiserCode, const int32_t* bits, int32_t count);
// After every slice: the coefficients kept per block when truncating.
void UpdateKeepCount();
int32_t CurrentKeepCount();
// After every picture: 33, or 13 when the next picture may not fit the output.
DWORD UpdatePictureRateControl();
// After every segment.
void RebaseBitCounters(DWORD segmentBytes);

}  // namespace venc
