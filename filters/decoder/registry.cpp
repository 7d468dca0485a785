// The decoder filters' settings in the registry.
#include "filters/decoder/decfilters.h"

#include "win32/registry.h"

namespace {

typedef LSTATUS(WINAPI* KeyOpener)(HKEY, LPCSTR, PHKEY);

// The value under one root: true when the key opened and its value fitted
// a 4-byte buffer (shorter data leaves the upper bytes 0).
bool ReadUnder(HKEY root, KeyOpener open, const char* name, DWORD* value) {
  HKEY key = nullptr;
  if (open(root, kDecoderSettingsKey, &key) != ERROR_SUCCESS) return false;
  DWORD read = 0, size = sizeof read;
  const bool ok =
      RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (ok) *value = read;
  return ok;
}

DWORD ReadEither(KeyOpener open, const char* name, DWORD defaultValue) {
  DWORD value = defaultValue;
  if (ReadUnder(HKEY_CURRENT_USER, open, name, &value) || ReadUnder(HKEY_LOCAL_MACHINE, open, name, &value))
    return value;
  return defaultValue;
}

}  // namespace

DWORD RegReadDword(const char* name, DWORD defaultValue) { return ReadEither(RegOpenKeyA, name, defaultValue); }

DWORD RegReadDwordCreate(const char* name, DWORD defaultValue) {
  return ReadEither(RegCreateKeyA, name, defaultValue);
}

void RegWriteDword(const char* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_CURRENT_USER, kDecoderSettingsKey, &key) != ERROR_SUCCESS) return;
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}
