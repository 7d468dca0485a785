#include "display/src/settings.h"

#include "win32/registry.h"

namespace disp {
namespace {

constexpr char kSettingsKey[] = "Software\\Orv\\Omrik Clipmere MPEG2Plugin";

// The value into *value when the hive has the key and a value of at most
// 4 bytes under that name (its type is not looked at).
bool ReadFrom(HKEY hive, const char* name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyA(hive, kSettingsKey, &key) != ERROR_SUCCESS) return false;
  DWORD data = *value;
  DWORD size = sizeof data;
  const LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  *value = data;
  return true;
}

}  // namespace

DWORD RegReadDword(const char* name, DWORD defaultValue) {
  DWORD value = defaultValue;
  if (ReadFrom(HKEY_CURRENT_USER, name, &value)) return value;
  if (ReadFrom(HKEY_LOCAL_MACHINE, name, &value)) return value;
  return defaultValue;
}

}  // namespace disp
