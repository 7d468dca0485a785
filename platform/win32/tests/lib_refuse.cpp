// A library that imports the base library and refuses to attach.
#include "lib_entry_log.h"

ORV_API int WINAPI BaseAttachCount();

ORV_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  RecordEntry("refuse", reason);
  return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}

ORV_API int WINAPI RefuseTouchesBase() { return BaseAttachCount(); }
