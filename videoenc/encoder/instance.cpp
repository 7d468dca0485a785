// Begin, End and the skipped picture of Qz3Video2.dll, and the library's
// entry routine (the shared entry points are in control_entries.cpp).
#include <cstdio>
#include <cstring>

#include "bitstream/headerparse.h"
#include "common/attach_counter.h"
#include "encoder/params.h"
#include "encoder/session.h"
#include "encoder/worker.h"

namespace venc {

// Runs a sequence of this library from Begin to End, writes single skipped pictures, and handles
// loading and unloading. Begin applies the parameters, picks the coding pass, prepares the
// session's buffers and starts the worker last; End stops the worker before it releases what the
// worker uses. All of them work on the shared state g, whose begun flag is set only once the
// worker has started.
VlcTables g_vlcTables;
const char* g_debugProfileName = "Qz2Video2.ini";

namespace {

HMODULE g_module = nullptr;
char g_folder[MAX_PATH] = {};
orv::AttachCounter g_attachCounter;  // "Qz1VideoMap"

// Must run before ChooseTwoPassMode, which reads both values. Without the profile entry the flag
// is 0, and the name is then left unread.
void ReadDebugSettings() {
  const char* file = g_debugProfileName;
  g.twoPass2Only = static_cast<DWORD>(GetPrivateProfileIntA("DEBUG", "TwoPass2Only", 0, file));
  if (g.twoPass2Only)
    GetPrivateProfileStringA("DEBUG", "ReferName", "Refer.inf", g.referName,
                             sizeof g.referName, file);
}

// Bit rate mode 3 takes the pass and the statistics name from the record. In other modes the debug
// flag alone decides between a second pass over the named file and plain one-pass coding.
void ChooseTwoPassMode(const VideoBeginRecord* record) {
  if (g.params.bitRateMode != 3) {
    if (g.twoPass2Only) {
      g.twoPassMode = kSecondPass;
      std::snprintf(g.statsName, sizeof g.statsName, "%s", g.referName);
    } else {
      g.twoPassMode = kOnePass;
    }
    g.storedMotion = 0;
    return;
  }
  g.twoPassMode = record->pass == kFirstPass ? kFirstPass : kSecondPass;
  // A second pass keeps storedMotion as it stands; every other path clears it.
  if (g.twoPassMode == kFirstPass) g.storedMotion = 0;
  // A null name becomes an empty one, and a longer name than the buffer holds is cut but still
  // terminated.
  std::snprintf(g.statsName, sizeof g.statsName, "%s",
                record->statsName ? record->statsName : "");
}

}  // namespace

}  // namespace venc

using namespace venc;

ORV_API DWORD WINAPI QzVideoEncodeBegin(HANDLE handle, BITMAPINFOHEADER** formats,
                                        VideoBeginRecord* record) {
  const DWORD prepared = PrepareBegin(handle, formats, record);
  if (prepared != VENC_OK) return prepared;
  // Needs the B count and GOP length that PrepareBegin has put in effect.
  BuildPictureTypeLists(g.params.bCount, g.params.gopLength);
  g.extraFreeBytes = record->extraFreeBytes;
  ReadDebugSettings();
  ChooseTwoPassMode(record);
  DWORD r = PrepareEncodeSession(handle, formats);
  if (r != VENC_OK) return r;
  r = StartEncodeThread(record);
  if (r != VENC_OK) {
    // The session is already prepared here, so it is released before the error goes back.
    ReleaseEncodeSession(handle);
    return r;
  }
  g.begun = 1;
  return VENC_OK;
}

ORV_API DWORD WINAPI QzVideoEncodeEnd(HANDLE handle, DWORD wait) {
  bool waited = false;
  const DWORD stopped = StopSequence(wait, &waited);
  // A refusal, such as VENC_BUSY when the caller does not wait, returns before anything is
  // released, so End can be called again.
  if (stopped != VENC_OK) return stopped;
  g.seq.planning = 0;
  // After a first pass the parameters stay marked as set, so the second pass can begin without
  // another SetParam.
  if (g.twoPassMode != kFirstPass) g.paramsSet = 0;
  const DWORD released = ReleaseEncodeSession(handle);
  if (released != VENC_OK) return released;
  return waited ? VENC_WAITED : VENC_OK;
}

// Needs an open instance but no begun sequence. The byte count is stored even when the writer
// returns an error.
ORV_API DWORD WINAPI QzVideoSkipFrameEncode(HANDLE /*handle*/, VideoSkipFrameRecord* record) {
  if (!g.open) return VENC_NOT_OPEN;
  if (!record || !record->output) return VENC_NULL_POINTER;
  record->bytesWritten = 0;
  SetBitWriterOutput(g.writer, record->output, record->capacity);
  ResetBitWriter(g.writer);
  const int32_t r = WriteSkippedPicture(
      g.writer, static_cast<int32_t>(record->width), static_cast<int32_t>(record->height),
      record->temporalReference, static_cast<int32_t>(record->vbvDelay),
      static_cast<int32_t>(record->requestedSize));
  record->bytesWritten = g.writer.byteCount;
  return static_cast<DWORD>(r);
}

// The library's entry routine: keeps the module handle and folder, and
// counts attached processes in a named four-byte mapping.
ORV_API BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    SetVencResourceModule(instance);
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(instance, path, MAX_PATH);
    DWORD cut = 0;
    for (DWORD i = 0; i < n && i < MAX_PATH; ++i)
      if (path[i] == '/' || path[i] == '\\') cut = i + 1;
    std::memcpy(g_folder, path, cut);
    g_folder[cut] = 0;
    // Returning FALSE at process attach makes the load of the library fail.
    if (!g_attachCounter.Attach("Qz1VideoMap")) return FALSE;
  } else if (reason == DLL_PROCESS_DETACH) {
    // An instance still open at unload is closed: its worker must not
    // outlive the code it runs.
    if (g.open) QzVideoEncodeClose(g.handle);
    // Comes after the close above, which may still have to stop the worker.
    if (g_workerThread) {
      CloseHandle(g_workerThread);
      g_workerThread = nullptr;
    }
    g_attachCounter.Detach();
  }
  return TRUE;
}
