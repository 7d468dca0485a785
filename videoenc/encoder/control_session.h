// The instance and the sequence buffers every library built on the control
// code keeps: the handle token, the per-sequence counters, the frame store
// the input stage fills and the work buffers of the conversion.
#pragma once

#include "encoder/encoder_state.h"

namespace venc {

constexpr DWORD kInitialVbvSize = 327680;

void ResetEncoderGlobals();
HANDLE OpenEncoderInstance();
DWORD CloseEncoderInstance(HANDLE handle);

// Clears what a sequence counts and buffers, so that each Begin starts a
// sequence afresh.
void ResetSequenceState();

DWORD RoundUp(DWORD v, DWORD m);
BYTE* Align8(BYTE* p);

// A moveable block, allocated and locked; false on failure.
bool AllocLocked(WorkBuffer& b, SIZE_T size, bool zero);
void FreeLocked(WorkBuffer& b);

// Block size of a FrameStore entry for a luma width and height H32.
SIZE_T FrameStoreBlockSize(DWORD lumaWidth, DWORD lumaHeight32);
// bCount + 2 FrameStore entries of the geometry in effect, luma grey.
bool AllocFrameStore();
void FreeFrameStore();
// The conversion, resize, filter and picture work buffers for a sequence
// from the input to the output format.
bool AllocConversionBuffers(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
void FreeConversionBuffers();

// The first steps of Begin every library takes: state and pointer checks,
// the callback, a fresh sequence, and the defaults applied when no SetParam
// came (VENC_NO_PARAMS when the last one was refused).
DWORD PrepareBegin(HANDLE handle, BITMAPINFOHEADER** formats, VideoBeginRecord* record);
// The first steps of End: waits for a busy worker when `wait` is 1 (else
// VENC_BUSY), stops it and ends the sequence's begun state.
DWORD StopSequence(DWORD wait, bool* waited);

}  // namespace venc
