// Settings of the decoder: REG_DWORD values under HKEY_CURRENT_USER
// "Software\Orv\MPEG Decoder", read through the platform layer's registry.
#include "state.h"
#include "win32/registry.h"

namespace vdec {

bool ReadDecoderSetting(const char* name, uint32_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\MPEG Decoder", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, data = 0, size = sizeof(data);
  LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data)) return false;
  *value = data;
  return true;
}

}  // namespace vdec
