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

// Aims the slices' reconstruction row at the first conversion buffer.
void SetWorkFramePointer();

// Plane sets of a picture (geometry set beforehand): one moveable block
// for the three planes; false on failure. Freeing a set never allocated
// does nothing.
bool AllocPlaneSet(PlaneSet& set);
void FreePlaneSet(PlaneSet& set);
// The sixteen zero-filled motion arrays of each frame-store entry.
bool AllocMotionArrays();
void FreeMotionArrays();

// The picture-type list of one GOP of `gopLength` pictures with `bCount` B
// pictures between anchors and, when the GOP is long enough, the scene-cut
// list.
void BuildPictureTypeLists(DWORD bCount, DWORD gopLength);

// A quantiser matrix in raster order, read through the scan in effect from
// the copy held in that scan; 3 when the handle cannot be locked.
DWORD FetchScanOrderMatrix(HANDLE handle, WORD* matrix, DWORD intra);
// Current scan (alternate or zigzag).
const uint8_t* ScanInEffect();

// The first steps of Begin the libraries of the 32-word block take: state and pointer checks,
// the callback, a fresh sequence, and the defaults applied when no SetParam
// came (VENC_NO_PARAMS when the last one was refused).
DWORD PrepareBegin(HANDLE handle, BITMAPINFOHEADER** formats, VideoBeginRecord* record);
// The first steps of End: waits for a busy worker when `wait` is 1 (else
// VENC_BUSY), stops it and ends the sequence's begun state.
DWORD StopSequence(DWORD wait, bool* waited);
// What every library's entry routine does at unload: closes an instance
// still open (its worker must not outlive the code it runs) and the
// worker's thread handle.
void CloseAtUnload();

}  // namespace venc
