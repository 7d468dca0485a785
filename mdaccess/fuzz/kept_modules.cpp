// What the fuzz targets whose calls load copies of the decoder and display
// libraries change in the program's loading, for those targets alone.
//
// libFuzzer keeps the coverage counters of every module it has seen, also
// after the module is unloaded; each query and each begin and end of a
// reader loads and unloads copies of the decoder and display libraries. In
// these programs modules stay mapped once loaded, and a copy loaded again
// under its name is the module already there: the loader finds it by name
// and reads nothing of the file. Copying megabytes of library to a name
// that is loaded already is then wasted: such a copy is made a link to its
// source instead (the name still appears when the file access copies and
// goes when it deletes, as before). A name not loaded yet gets a true copy,
// so every slot's copy stays a module of its own.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win32/files.h"

extern "C" int dlclose(void*) { return 0; }

namespace {

using CopyFileFunction = BOOL (*)(LPCSTR, LPCSTR, BOOL);

// The platform's CopyFileA, which the one below stands in front of (the
// platform's entry points have C++ names).
CopyFileFunction PlatformCopyFile() {
  static const auto copy = reinterpret_cast<CopyFileFunction>(dlsym(RTLD_NEXT, "_Z9CopyFileAPKcS0_i"));
  if (!copy) std::abort();
  return copy;
}

// True when a module is loaded under the name.
bool LoadedUnder(const char* name) { return dlopen(name, RTLD_NOW | RTLD_NOLOAD) != nullptr; }

// Puts a link to `source` at `target` (replacing what is there): false,
// with nothing changed, when it cannot.
bool LinkInPlace(const char* source, const char* target) {
  const std::string temporary = std::string(target) + ".link." + std::to_string(getpid());
  if (link(source, temporary.c_str()) != 0) return false;
  const bool placed = std::rename(temporary.c_str(), target) == 0;
  // A target that is a link to the source already leaves the temporary
  // name in place.
  unlink(temporary.c_str());
  return placed;
}

}  // namespace

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!bFailIfExists && lpExistingFileName && lpNewFileName && LoadedUnder(lpNewFileName) &&
      LinkInPlace(lpExistingFileName, lpNewFileName))
    return TRUE;
  return PlatformCopyFile()(lpExistingFileName, lpNewFileName, bFailIfExists);
}
