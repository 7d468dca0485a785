// In-process servers named by the registry, for the class table.
#pragma once

#include "com/com.h"

namespace orv::com {

// The class object of a class that the registry's "CLSID\{...}\InprocServer32"
// names a module for (see CoGetClassObject in com.h).
HRESULT GetServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace orv::com
