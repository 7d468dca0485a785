// Initialisation of the component object model, counted per thread: the
// first CoInitialize of a thread answers S_OK, each later one S_FALSE, and
// every one of them is balanced by a CoUninitialize.
#include "com/com.h"
#include "win32/modules.h"

namespace {

ORV_LOADED_THREAD_LOCAL ULONG initCount = 0;

}  // namespace

HRESULT CoInitialize(LPVOID reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  return initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (initCount > 0) --initCount;
}

ULONG OrvComThreadInitCount() { return initCount; }
