// The plug-in's entry routine and the entry points that call the libraries
// it imports: the front end's session opened at load and closed at unload,
// and the initialisation and capability calls of the playback module.
#include <cstring>
#include <string_view>

#include "encfront/encfront.h"
#include "hostplay/hostplay.h"
#include "hostplugin/hostapi.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/win32.h"

using namespace hox;

namespace {

// A front end that stays busy is asked again after a pause, a bounded
// number of times, so that an unload never hangs.
constexpr int kCloseRetries = 50;
constexpr DWORD kCloseRetryPauseMs = 100;

// The capability bits the plug-in sets and clears in the playback module's word.
constexpr DWORD kCapabilitySet = 0x01;
constexpr DWORD kCapabilityCleared = 0x02;

bool RecordModule(PluginState& p, HINSTANCE instance) {
  p.module = instance;
  char path[kPathChars];
  const DWORD n = GetModuleFileNameA(instance, path, kPathChars);
  if (n == 0 || n >= kPathChars) return false;
  const std::string_view folder = OrvPathFolder(path);
  std::memcpy(p.folder, folder.data(), folder.size());
  p.folder[folder.size()] = 0;
  return true;
}

void CloseFrontEndSession(PluginState& p) {
  if (!p.session) return;
  EncodeErrorCode result = MPEGEncodeClose(p.session);
  for (int retry = 0; result == ENC_BUSY && retry < kCloseRetries; ++retry) {
    Sleep(kCloseRetryPauseMs);
    result = MPEGEncodeClose(p.session);
  }
  if (result == ENC_BUSY) OutputLogFile("DllMain", LOG_CLOSE_STAYS_BUSY);
  p.session = nullptr;
}

}  // namespace

ORV_API BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  PluginState& p = Plugin();
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (!RecordModule(p, instance)) return FALSE;
      p.session = MPEGEncodeOpen();
      if (!p.session) return FALSE;
      PrepareLog(p.folder);
      CreateLogLock();
      return TRUE;
    case DLL_PROCESS_DETACH:
      CloseFrontEndSession(p);
      DeleteLogLock();
      return TRUE;
    default:
      return TRUE;
  }
}

ORV_API DWORD HOXAPI HOXDRIVER_Init(void) {
  const DWORD result = DWORD(HOXMPEG_Init());
  InitHostMode(Plugin());
  return result;
}

ORV_API void HOXAPI HOXDRIVER_UnInit(void) { HOXMPEG_UnInit(); }

ORV_API DWORD HOXAPI HOXEXTRA_Init(void) {
  Plugin().secondHostMode = true;
  return HOXDRIVER_Init() != 0 ? 1 : 0;
}

ORV_API void HOXAPI HOXEXTRA_UnInit(void) {
  HOXDRIVER_UnInit();
  Plugin().secondHostMode = false;
}

ORV_API DWORD HOXAPI HOXDRIVER_GetCapability(DWORD* caps) {
  if (!caps) return 0;
  const DWORD result = DWORD(HOXMPEG_GetCapability(caps));
  *caps = (*caps | kCapabilitySet) & ~kCapabilityCleared;
  return result;
}
