#include "hostplugin/src/plugin_state.h"

#include <cstdio>

#include "common/registry_dword.h"
#include "win32/win32.h"

namespace hox {

PluginState& Plugin() {
  static PluginState state;
  return state;
}

HMODULE PluginModule() { return OrvModuleFromAddress(reinterpret_cast<const void*>(&PluginModule)); }

void ReadOptionFlags(const char* key) {
  PluginState& p = Plugin();
  lstrcpynA(p.optionKey, key, int(kPathChars));
  OptionFlags flags;
  orv::ReadRegistryDword(key, "bDVDitMode", &flags.bDVDitMode);
  orv::ReadRegistryDword(key, "bSVCDMode", &flags.bSVCDMode);
  orv::ReadRegistryDword(key, "bTwoPathVBR", &flags.bTwoPathVBR);
  orv::ReadRegistryDword(key, "bChangeFrequency", &flags.bChangeFrequency);
  orv::ReadRegistryDword(key, "bPreInstall", &flags.bPreInstall);
  p.flags = flags;
}

void JoinPluginPath(char (&out)[kPathChars], const char* folder, const char* name) {
  std::snprintf(out, kPathChars, "%s%s", folder, name);
}

}  // namespace hox
