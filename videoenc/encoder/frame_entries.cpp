// The frame commands of the offline libraries: a frame's format must be the
// run's. The real-time library has its own (its frames arrive converted).
#include "encoder/params.h"
#include "encoder/session.h"
#include "encoder/worker.h"

using namespace venc;

ORV_API DWORD WINAPI QzVideoEncode(HANDLE handle, VideoEncodeRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.begun) return VENC_WRONG_STATE;
  if (g_busy) return VENC_BUSY;
  if (!record || !record->format) return VENC_NULL_POINTER;
  // The input conversion sizes every frame by the run's format: a frame of
  // another size or pixel format is refused here, before anything of it is
  // buffered, and the run goes on with the next frame.
  const BITMAPINFOHEADER& f = *record->format;
  const BITMAPINFOHEADER& run = g.params.inputFormat;
  if (f.biWidth != run.biWidth || f.biHeight != run.biHeight || f.biBitCount != run.biBitCount ||
      f.biCompression != run.biCompression)
    return VENC_BAD_PARAM;
  return PostEncodeCommand(handle, record, 0);
}

ORV_API DWORD WINAPI QzVideoEncodeFlush(HANDLE handle, VideoEncodeRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.begun) return VENC_WRONG_STATE;
  if (!record) return VENC_NULL_POINTER;
  return PostEncodeCommand(handle, record, 1);
}
