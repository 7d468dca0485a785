// DWORD settings under HKEY_CURRENT_USER.
#pragma once

#include "win32/types.h"

namespace orv {

// Creates or opens the key (full access) and sets a REG_DWORD: 1 on
// success, 0 on failure.
int WriteRegistryDword(const char* keyPath, const char* valueName, DWORD value);
// Opens the key for reading and reads 4 bytes, whatever the value's type:
// 1 on success, 0 on failure (value left alone).
int ReadRegistryDword(const char* keyPath, const char* valueName, DWORD* value);

}  // namespace orv
