// A library that imports the base library and sees it attached first.
#include "lib_entry_log.h"

ORV_API int WINAPI BaseAttachCount();

namespace {
int g_baseCountAtAttach = -1;
}

ORV_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_baseCountAtAttach = BaseAttachCount();
  RecordEntry("user", reason);
  return TRUE;
}

ORV_API int WINAPI BaseCountSeenAtAttach() { return g_baseCountAtAttach; }
