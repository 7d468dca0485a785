// The library's entry routine and its exported entry points.
#include "binding.h"
#include "encfront/encfront.h"
#include "instance.h"
#include "module.h"
#include "win32/win32.h"

using namespace encfront;

// Attaching resets the instance table first, then needs the module path and the counter; if either
// fails, FALSE makes the load fail before stream-join is begun. The paths are derived before the
// folder is handed on. Detaching ends stream-join first and lowers the counter last.
ORV_API BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      InstanceTable& table = Instances();
      table = InstanceTable{};
      if (!ReadModulePath(instance)) return FALSE;
      if (!AttachCounterIncrement()) return FALSE;
      DeriveModulePaths();
      BeginStreamjoin(Module().folder);  // a missing stream-join library is no failure
      return TRUE;
    }
    case DLL_PROCESS_DETACH:
      EndStreamjoin();
      AttachCounterDecrement();
      return TRUE;
    default:
      return TRUE;
  }
}

ORV_API HANDLE WINAPI MPEGEncodeOpen(void) { return OpenEncodeInstance(); }

ORV_API EncodeErrorCode WINAPI MPEGEncodeClose(HANDLE handle) { return CloseEncodeInstance(handle); }
