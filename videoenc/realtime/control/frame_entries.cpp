// The frame entry points of the real-time libraries that take packed YUV
// frames: the conversion of a captured frame on the caller's thread, the
// frame commands posted to the control code's worker, and the pause of
// that worker.
#include <cstring>

#include "encoder/control_session.h"
#include "encoder/worker.h"
#include "realtime/control/packed_input.h"

using namespace venc;
using rtvenc::g_packedInput;

ORV_API DWORD WINAPI QzVideoPreEncode(HANDLE /*handle*/, VideoPreEncodeRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.begun) return VENC_WRONG_STATE;
  if (!record) return VENC_NULL_POINTER;
  if (!record->format || !record->source || !record->destination) return VENC_WRONG_STATE;
  std::memcpy(&g.keptInput, record->format, sizeof g.keptInput);
  g_packedInput.convert(static_cast<const uint8_t*>(record->source), static_cast<uint8_t*>(record->destination),
                        g_packedInput.geometry);
  return VENC_OK;
}

// The frame commands: frames arrive converted, so the format word is the
// library's own copy of the last pre-encoded frame's header.
ORV_API DWORD WINAPI QzVideoEncode(HANDLE /*handle*/, VideoEncodeRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.begun) return VENC_WRONG_STATE;
  if (g_busy) return VENC_BUSY;
  if (!record) return VENC_NULL_POINTER;
  record->format = &g.keptInput;
  return PostEncodeCommand(g.handle, record, 0);
}

ORV_API DWORD WINAPI QzVideoEncodeFlush(HANDLE /*handle*/, VideoEncodeRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.begun) return VENC_WRONG_STATE;
  if (!record) return VENC_NULL_POINTER;
  record->format = &g.keptInput;
  return PostEncodeCommand(g.handle, record, 1);
}

// The pause of the worker: no state is checked; without a run there is no
// thread, and the system call's failure answers 8. The platform counts the
// suspensions: the worker codes again at the resume that matches the first.
ORV_API DWORD WINAPI QzVideoEncodeSuspend(HANDLE /*handle*/) {
  if (!g_workerThread) return VENC_WRONG_STATE;
  return SuspendThread(g_workerThread) == DWORD(-1) ? VENC_WRONG_STATE : VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeResume(HANDLE /*handle*/) {
  if (!g_workerThread) return VENC_WRONG_STATE;
  return ResumeThread(g_workerThread) == DWORD(-1) ? VENC_WRONG_STATE : VENC_OK;
}
