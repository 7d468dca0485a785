// KxDecode.dll's entry routine: copies of the decoder and display libraries
// left behind by a process that ended without closing its slots go when
// the library is loaded and unloaded.
#include "mdaccess/src/library_copies.h"
#include "win32/modules.h"

ORV_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH) md::DeleteLibraryCopies();
  return TRUE;
}
