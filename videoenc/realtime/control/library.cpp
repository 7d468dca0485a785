// Begin and End of RTQz3Video2U.dll, and its entry routine (the entry
// points it shares with the offline library are the control code's,
// encoder/control_entries.cpp; its frame entry points those of every
// real-time library, frame_entries.cpp).
#include "bitstream/vlc_tables.h"
#include "common/attach_counter.h"
#include "encoder/params.h"
#include "encoder/worker.h"
#include "realtime/control/rt_control.h"

namespace venc {

VlcTables g_vlcTables;
// Looked up by the platform's profile rules.
const char* g_debugProfileName = "Qz2Video2.ini";

}  // namespace venc

namespace rtvenc {

namespace {

using venc::g;

orv::AttachCounter g_attachCounter;  // "Qz1VideoMap"

// The run's first frame and first segment (the frame path's marks).
DWORD g_firstFrame = 0;
DWORD g_firstSegment = 0;

// The debug profile's two-pass settings; true when the run would take a
// pass whose statistics nothing in this library writes or reads.
bool NeedsStatistics(const VideoBeginRecord* record) {
  const char* file = venc::g_debugProfileName;
  g.twoPass2Only = static_cast<DWORD>(GetPrivateProfileIntA("DEBUG", "TwoPass2Only", 0, file));
  if (g.twoPass2Only)
    GetPrivateProfileStringA("DEBUG", "ReferName", "Refer.inf", g.referName, sizeof g.referName, file);
  if (g.params.bitRateMode != venc::kBitRateModeTwoPass) {
    g_rt.firstPass = 0;
    g_rt.secondPass = g.twoPass2Only ? 1 : 0;
  } else {
    g_rt.firstPass = record->pass == venc::kFirstPass ? 1 : 0;
    g_rt.secondPass = 1 - g_rt.firstPass;
  }
  return g_rt.firstPass || g_rt.secondPass;
}

}  // namespace

}  // namespace rtvenc

using namespace venc;
using rtvenc::g_rt;

ORV_API DWORD WINAPI QzVideoEncodeBegin(HANDLE handle, BITMAPINFOHEADER** formats,
                                        VideoBeginRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (g.begun) return VENC_WRONG_STATE;
  if (!formats || !formats[0] || !formats[1] || !record || !record->resultCell)
    return VENC_NULL_POINTER;
  g.callBack = record->callBack;
  ResetSequenceState();
  rtvenc::g_firstFrame = rtvenc::g_firstSegment = 1;
  if (!g.paramsSet) {
    VideoParamRecord defaults{formats[0], formats[1], reinterpret_cast<VideoParamBlock*>(&g_rt.kept)};
    DWORD r = QzVideoEncodeGetDefaultParam(handle, &defaults);
    if (r == VENC_OK) r = QzVideoEncodeSetParam(handle, &defaults);
    if (r != VENC_OK) return r;
  }
  BuildPictureTypeLists(g.params.bCount, g.params.gopLength);
  if (rtvenc::NeedsStatistics(record)) return VENC_BAD_PARAM;
  DWORD r = rtvenc::PrepareEncodeSession(handle, formats);
  if (r != VENC_OK) return r;
  r = StartEncodeThread(record);
  if (r != VENC_OK) {
    rtvenc::ReleaseEncodeSession(handle);
    return r;
  }
  g.begun = 1;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeEnd(HANDLE handle, DWORD wait) {
  bool waited = false;
  const DWORD stopped = StopSequence(wait, &waited);
  if (stopped != VENC_OK) return stopped;
  rtvenc::g_firstSegment = 0;
  if (!g_rt.firstPass) g.paramsSet = 0;
  const DWORD released = rtvenc::ReleaseEncodeSession(handle);
  if (released != VENC_OK) return released;
  return waited ? VENC_WAITED : VENC_OK;
}

// The library's entry routine: keeps the module for its "BIN" tables, and
// counts attached processes in a named four-byte mapping.
ORV_API BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetVencResourceModule(instance);
    if (!rtvenc::g_attachCounter.Attach("Qz1VideoMap")) return FALSE;
  } else if (reason == DLL_PROCESS_DETACH) {
    CloseAtUnload();
    rtvenc::g_attachCounter.Detach();
  }
  return TRUE;
}
