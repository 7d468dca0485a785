/*
 * Keeps single 32-bit settings for the current user; each call opens the key and closes it again,
 * so no handle outlives a call.
 */
#include "common/registry_dword.h"

#include "win32/win32.h"

namespace orv {

int WriteRegistryDword(const char* keyPath, const char* valueName, DWORD value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  char emptyClass[] = "";
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, emptyClass, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS)
    return 0;
  const LSTATUS status = RegSetValueExA(key, valueName, 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&value), sizeof value);
  // Closed before the status is looked at, so a failed write releases the key too.
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 1 : 0;
}

int ReadRegistryDword(const char* keyPath, const char* valueName, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  // Starting at 0 leaves the remaining bytes zero when the stored value is shorter than four
  // bytes.
  DWORD read = 0, size = sizeof read;
  const LSTATUS status =
      RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return 0;
  *value = read;
  return 1;
}

}  // namespace orv
