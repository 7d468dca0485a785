// Encoder instance and the working memory of a sequence: the handle token,
// picture geometry, plane sets, frame store and work buffers.
#pragma once

#include "encoder/control_session.h"

namespace venc {


DWORD PrepareEncodeSession(HANDLE handle, BITMAPINFOHEADER* const* formats);
DWORD ReleaseEncodeSession(HANDLE handle);

// Geometry of the three planes of a set from the sequence's macroblock
// columns and rows (no memory).
void SetPlaneGeometry(PlaneSet& set);
// Exchanges two FrameStore entries (their blocks, with every picture in
// them): no picture is copied.
void SwapFrameStoreEntries(DWORD a, DWORD b);

}  // namespace venc
