// HoxMPEG.dll's entry routine: records the module instance and initialises
// the component object model for the thread that loads the module (the
// playback graphs are made on it); unloading balances that.
#include "com/com.h"
#include "hostplay/src/module.h"
#include "win32/modules.h"

namespace {

HINSTANCE moduleInstance = nullptr;

}  // namespace

namespace hostplay {

HINSTANCE ModuleInstance() { return moduleInstance; }

}  // namespace hostplay

ORV_API BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    moduleInstance = instance;
    CoInitialize(nullptr);
  } else if (reason == DLL_PROCESS_DETACH) {
    CoUninitialize();
  }
  return TRUE;
}
