// The entry points the libraries built on the control code share:
// instance, matrices, the worker's commands and the sequence-header reader
// (the parameter calls belong to each parameter block).
#include "encoder/coding_stage.h"
#include "encoder/params.h"
#include "encoder/session.h"
#include "encoder/worker.h"

namespace venc {

EncoderState g;

DWORD StopSequence(DWORD wait, bool* waited) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!g.begun) return VENC_WRONG_STATE;
  *waited = false;
  if (g_busy) {
    if (wait != 1) return VENC_BUSY;
    if (WaitEncodeThread() != VENC_OK) return VENC_WRONG_STATE;
    *waited = true;
  }
  const DWORD r = StopEncodeThread();
  if (r != VENC_OK) return r;
  g.begun = 0;
  return VENC_OK;
}

void CloseAtUnload() {
  if (g.open) QzVideoEncodeClose(g.handle);
  if (g_workerThread) {
    CloseHandle(g_workerThread);
    g_workerThread = nullptr;
  }
}

}  // namespace venc

using namespace venc;

ORV_API HANDLE WINAPI QzVideoEncodeOpen(void) {
  if (g.open) return nullptr;
  HANDLE h = OpenEncoderInstance();
  if (!h) return nullptr;
  g.handle = h;
  g.open = 1;
  g.begun = 0;
  // Open resets the working parameters: a Begin without a new SetParam
  // applies the defaults instead of the zeroed values.
  g.paramsSet = 0;
  g.paramsValid = 0;
  return h;
}

ORV_API DWORD WINAPI QzVideoEncodeClose(HANDLE handle) {
  if (!g.open) return VENC_NOT_OPEN;
  // A begun sequence ends first: the worker never runs on freed state.
  if (g.begun && QzVideoEncodeEnd(handle, 1) == VENC_NOT_OPEN) return VENC_NOT_OPEN;
  if (CloseEncoderInstance(handle) != VENC_OK) return VENC_NOT_OPEN;
  g.open = 0;
  g.begun = 0;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeSetQtable(HANDLE handle, WORD* matrix, DWORD intra) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!matrix) return VENC_NULL_POINTER;
  if (!IsAcceptableQuantMatrix(matrix, intra)) return VENC_BAD_PARAM;
  return StoreQuantMatrix(handle, matrix, intra);
}

ORV_API DWORD WINAPI QzVideoEncodeGetQtable(HANDLE handle, WORD* matrix, DWORD intra) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!matrix) return VENC_NULL_POINTER;
  return FetchQuantMatrix(handle, matrix, intra);
}

ORV_API DWORD WINAPI QzVideoEncodeStatus(HANDLE /*handle*/) {
  return g.open && g.begun && g_busy ? 1 : 0;
}

ORV_API DWORD WINAPI QzVideoDecodeGetHeaderInfo(const BYTE* data, DWORD length,
                                                VideoHeaderInfo* info) {
  if (!data || !info) return VENC_NULL_POINTER;
  return ReadHeaderInfo(data, length, info);
}
