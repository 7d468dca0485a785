// The plug-in's process-wide state: one front-end session, one log, one set
// of current options, the host mode and the option flags of the registry.
#pragma once

#include "hostplugin/hostapi.h"
#include "win32/types.h"

namespace hox {

// Characters of the plug-in's path buffers, terminator included.
inline constexpr size_t kPathChars = 256;

// Registry keys and values.
inline constexpr const char* kDebugKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Debug";
inline constexpr const char* kOptionKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Option";
inline constexpr const char* kSecondHostOptionKey = "Software\\Orv\\MPEG2Plugin\\Option";
// Help files of the two host modes (only recorded).
inline constexpr const char* kHelpFileName = "HOXWin32.HLP";
inline constexpr const char* kSecondHostHelpFileName = "EncFront.HLP";

// The option flags read by ReadOptionFlags, with their defaults.
struct OptionFlags {
  DWORD bDVDitMode = 1;
  DWORD bSVCDMode = 1;
  DWORD bTwoPathVBR = 0;
  DWORD bChangeFrequency = 0;
  DWORD bPreInstall = 0;
};

// The host's picture as the option rules see it.
struct PictureGeometry {
  DWORD width = 0;
  DWORD height = 0;
  DWORD frameRate = 0;
};

struct PluginState {
  HMODULE module = nullptr;
  char folder[kPathChars] = {};  // with its trailing separator
  HANDLE session = nullptr;      // the front end's session, open from load to unload
  bool secondHostMode = false;
  char helpFile[kPathChars] = {};
  char optionKey[kPathChars] = {};
  OptionFlags flags;
  HoxOptions current = {};
  PictureGeometry geometry;
  // The sampling rate the options page remembers (0 before it was shown).
  DWORD pageSamplingRate = 0;
  // HOXEXTRA_InitOptions' own record, kept from call to call.
  HoxOptions extraScratch = {};
};

PluginState& Plugin();

// The module that holds the plug-in's code (its string table).
HMODULE PluginModule();

// Remembers the key as the option key of the state and reads the five
// flags (a value that cannot be read takes its default).
void ReadOptionFlags(PluginState& state, const char* key);

// What HOXDRIVER_Init sets up in the host mode of the state: the current
// options (the defaults with the default MPEG-2 rate of the state's
// picture), the help file, the option key and its flags.
void InitHostMode(PluginState& state);

// folder + name into a path buffer (cut when too long).
void JoinPluginPath(char (&out)[kPathChars], const char* folder, const char* name);

}  // namespace hox
