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
// Copies the whole picture (the three planes, nothing more) of one
// FrameStore entry into another.
void CopyFrameStorePicture(DWORD destination, DWORD source);

}  // namespace venc
