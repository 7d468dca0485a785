// The parameter block: defaults, checks, recommended and peak bit rates,
// applying a block to the working state and reading it back, and the
// quantiser matrices the caller may set.
#pragma once

#include "encoder/encoder_state.h"
#include "encoder/coding_stage.h"
#include "transform/scan.h"

namespace venc {

// Pictures per second of a picture-rate code (index 0 holds 0).
DWORD PicturesPerSecond(DWORD pictureRateCode);
DWORD DefaultBitRate(LONG width, LONG height);

DWORD FillDefaultVideoParams(HANDLE handle, WorkingRecord* record);
DWORD CheckVideoParams(const WorkingRecord* record);
DWORD CheckVideoFormats(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
DWORD CheckVideoBitRate(WorkingRecord* record);
bool IsVideoCdSetting(const BITMAPINFOHEADER* output, const WorkingRecord* record);
DWORD QueryVideoParams(HANDLE handle, WorkingRecord* record);
DWORD ApplyVideoParams(HANDLE handle, WorkingRecord* record);
DWORD ReadVideoParams(HANDLE handle, WorkingRecord* record);
DWORD ComputeMaxBitRate(WorkingRecord* record);

// A caller's matrix must fit the 8-bit matrix fields, never divide by zero,
// and keep the intra DC weight at 8.
bool IsAcceptableQuantMatrix(const WORD* matrix, DWORD intra);

}  // namespace venc
