// A library that others import; it records its entry routine.
#include "lib_entry_log.h"

namespace {
int g_attachCount = 0;
}

ORV_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ++g_attachCount;
  RecordEntry("base", reason);
  return TRUE;
}

ORV_API int WINAPI BaseAttachCount() { return g_attachCount; }
