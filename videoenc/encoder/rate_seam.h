// The steps of rate control that the picture states, the picture encoder
// and the slice loop run, without arguments: the one rate-control state of
// the process sits behind them.
#pragma once

#include <cstdint>

#include "win32/win32.h"

namespace venc {

struct SliceCoder;

// Begin, once the geometry is known: buffer size, drains, bounds, start values.
void StartRateControl();
// Every encode or flush command: nothing written in this call yet.
void ResetRateCommandBytes();
// Decoder-buffer start and bits per macroblock, before the first sequence header.
void SetMacroblockBitTarget();
// Before the picture header: base quantiser, targets, vbv_delay and the
// slice-start stuffing of this picture.
void PlanPictureRate();
int32_t PictureVbvDelay();
// The slice quantiser, macroblock quantiser and macroblock bits hooks, and
// the stuffing record, for the slice encoders.
void BindSliceRateControl(SliceCoder& coder);
// After every slice: the coefficients kept per block when truncating.
void UpdateKeepCount();
// After every picture: 33, or 13 when the next picture may not fit the
// output; *underflow is the picture's decoder-buffer underflow flag.
DWORD UpdatePictureRateControl(bool* underflow);
// After every segment, once the stream base has gained the segment's bytes.
void RebaseBitCounters();

}  // namespace venc
