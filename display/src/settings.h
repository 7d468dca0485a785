// The library's settings in the registry.
#pragma once

#include "win32/types.h"

namespace disp {

// A 4-byte value under "Software\Orv\Omrik Clipmere MPEG2Plugin", looked up
// under HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE (the key is opened,
// never created); the default when neither holds it.
DWORD RegReadDword(const char* name, DWORD defaultValue);

}  // namespace disp
