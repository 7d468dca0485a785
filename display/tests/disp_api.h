// The display library's entry points, bound by name from a loaded copy.
#pragma once

#include <unistd.h>

#include <string>

#include "display/display.h"
#include "win32/win32.h"

namespace disptest {

// Gives the folder with its trailing slash, so a file name can be appended directly. readlink
// writes no terminating zero, hence the spare byte.
inline std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "./";
  path[n] = 0;
  const std::string s(path);
  return s.substr(0, s.rfind('/') + 1);
}

// The function pointers may be called only between a successful Load and the Unload; Unload clears
// module but not the pointers.
struct DispApi {
  HMODULE module = nullptr;
  DvDSDispInitFn init = nullptr;
  DvDSDispFiniFn fini = nullptr;
  DvDSDispDrawFn draw = nullptr;
  DvDSDispLetterFn letter = nullptr;
  DvIsLetterFn isLetter = nullptr;
  DvSetBlackSkipFn setBlackSkip = nullptr;
  DvSetFilterTypeFn setFilterType = nullptr;
  DvDSCanUpdateOverlayFn canUpdateOverlay = nullptr;
  DvDSDispDrawRGBFn drawRgb = nullptr;

  // file: a name in the program's folder, or a full path.
  bool Load(const std::string& file, std::string* error) {
    // A bare name gets the program's folder in front, so the current directory plays no part.
    const std::string path = file.find('/') == std::string::npos ? ProgramFolder() + file : file;
    module = LoadLibraryA(path.c_str());
    if (!module) {
      *error = "cannot load " + path;
      return false;
    }
    // The chain stops at the first name not found, so *error names that one. The module stays
    // loaded on such a failure, and Unload still releases it.
    return Bind("dvDSDispInit", &init, error) && Bind("dvDSDispFini", &fini, error) &&
           Bind("dvDSDispDraw", &draw, error) && Bind("dvDSDispLetter", &letter, error) &&
           Bind("dvIsLetter", &isLetter, error) && Bind("dvSetBlackSkip", &setBlackSkip, error) &&
           Bind("dvSetFilterType", &setFilterType, error) &&
           Bind("dvDSCanUpdateOverlay", &canUpdateOverlay, error) && Bind("dvDSDispDrawRGB", &drawRgb, error);
  }
  // Clearing module makes a second call, or one after a failed load, do nothing.
  void Unload() {
    if (module) FreeLibrary(module);
    module = nullptr;
  }

 private:
  template <class T>
  bool Bind(const char* name, T* slot, std::string* error) {
    *slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*slot) *error = std::string("missing ") + name;
    return *slot != nullptr;
  }
};

}  // namespace disptest
