// What a library built on the shared control code (parameters, worker,
// input, header reader) supplies of its own: the coding of the frames the
// worker hands it, the quantiser matrices of its coder (and those an
// instance opens with), the parameter values its coder refuses, and the
// reader of its own sequence header. Qz3Video2.dll supplies them from the
// MPEG-2 engine; Qz3Video.dll from its MPEG-1 coder (both take the matrices
// an instance opens with and the header reader from encoder/offline_build.cpp);
// RTQz3Video2U.dll from its real-time coder.
#pragma once

#include "encoder/encoder_state.h"

namespace venc {

// Worker commands: one frame in (coded when a segment is complete), and the
// flush of what is buffered (or the sequence end code when nothing is).
DWORD EncodeFrameCommand(HANDLE handle, VideoEncodeRecord* record);
DWORD FlushCommand(HANDLE handle, VideoEncodeRecord* record);

// The coder's own refusals, after the shared checks of a parameter block.
DWORD CheckCoderParams(const WorkingRecord* record);

// Quantiser matrices (raster order at the interface).
DWORD StoreQuantMatrix(HANDLE handle, const WORD* matrix, DWORD intra);
DWORD FetchQuantMatrix(HANDLE handle, WORD* matrix, DWORD intra);
// An apply changed the scan order: the matrices held in scan order follow.
void FollowScanChange();
// The matrices an instance holds from Open (raster order).
const WORD* OpenMatrix(DWORD intra);

// The body of QzVideoDecodeGetHeaderInfo (after its null check): the
// library's reader of its own sequence header and user data.
DWORD ReadHeaderInfo(const BYTE* data, DWORD length, VideoHeaderInfo* info);

}  // namespace venc
