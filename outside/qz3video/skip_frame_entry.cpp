// QzVideoSkipFrameEncode of Qz3Video.dll (the real-time build has none).
#include "encoder/encoder_state.h"
#include "skip_picture.h"

using namespace venc;

// A return of 0 from WriteSkipPicture covers both a buffer too small for the unstuffed picture and
// a size of no macroblocks or more than 175 rows, so either gives VENC_OUTPUT_FULL with
// bytesWritten 0.
ORV_API DWORD WINAPI QzVideoSkipFrameEncode(HANDLE /*handle*/, VideoSkipFrameRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!record || !record->output) return VENC_NULL_POINTER;
  const qz3video::SkipPictureRequest request{record->width, record->height,
                                             record->temporalReference, record->vbvDelay,
                                             record->requestedSize};
  record->bytesWritten = DWORD(qz3video::WriteSkipPicture(request, record->output, record->capacity));
  return record->bytesWritten ? VENC_OK : VENC_OUTPUT_FULL;
}
