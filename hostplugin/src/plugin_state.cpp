/*
 * Keeps the one state record that the plug-in's code shares and fills it for a host mode; folder,
 * geometry and secondHostMode must be set before InitHostMode reads them.
 */
#include "hostplugin/src/plugin_state.h"

#include <string>

#include "common/registry_dword.h"
#include "hostplugin/src/option_rules.h"
#include "win32/win32.h"

namespace hox {

PluginState& Plugin() {
  static PluginState state;
  return state;
}

// Its own address lies in the plug-in's code, so the lookup needs no module name or stored handle.
HMODULE PluginModule() { return OrvModuleFromAddress(reinterpret_cast<const void*>(&PluginModule)); }

void ReadOptionFlags(PluginState& p, const char* key) {
  lstrcpynA(p.optionKey, key, int(kPathChars));
  // A fresh record, so that no flag of a previously read key survives.
  OptionFlags flags;
  orv::ReadRegistryDword(key, "bDVDitMode", &flags.bDVDitMode);
  orv::ReadRegistryDword(key, "bSVCDMode", &flags.bSVCDMode);
  orv::ReadRegistryDword(key, "bTwoPathVBR", &flags.bTwoPathVBR);
  orv::ReadRegistryDword(key, "bChangeFrequency", &flags.bChangeFrequency);
  orv::ReadRegistryDword(key, "bPreInstall", &flags.bPreInstall);
  p.flags = flags;
}

void InitHostMode(PluginState& p) {
  ResetOptions(&p.current);
  // Must follow the reset, which would otherwise overwrite the rate; the division drops any
  // remainder.
  p.current.dwVideoBitRate = DefaultVideoBitRate(HOX_MPEG2, p.geometry) / 1000;
  JoinPluginPath(p.helpFile, p.folder, p.secondHostMode ? kSecondHostHelpFileName : kHelpFileName);
  ReadOptionFlags(p, p.secondHostMode ? kSecondHostOptionKey : kOptionKey);
}

void JoinPluginPath(char (&out)[kPathChars], const char* folder, const char* name) {
  const std::string path = std::string(folder) + name;
  // Copies at most 255 characters and the terminator.
  lstrcpynA(out, path.c_str(), int(kPathChars));
}

}  // namespace hox
