// Encoder instance and the working memory of a sequence: the handle token,
// picture geometry, plane sets, frame store and work buffers.
#pragma once

#include "encoder/encoder_state.h"

namespace venc {

void ResetEncoderGlobals();
HANDLE OpenEncoderInstance();
DWORD CloseEncoderInstance(HANDLE handle);

// Clears what a sequence counts and buffers, so that each Begin starts a
// sequence afresh.
void ResetSequenceState();

DWORD PrepareEncodeSession(HANDLE handle, BITMAPINFOHEADER* const* formats);
DWORD ReleaseEncodeSession(HANDLE handle);

// Block size of a FrameStore entry for a luma width and height H32.
SIZE_T FrameStoreBlockSize(DWORD lumaWidth, DWORD lumaHeight32);

// Geometry of the three planes of a set from the sequence's macroblock
// columns and rows (no memory).
void SetPlaneGeometry(PlaneSet& set);
void SetWorkFramePointer();
// Copies the whole picture (the three planes, nothing more) of one
// FrameStore entry into another.
void CopyFrameStorePicture(DWORD destination, DWORD source);

}  // namespace venc
