/*
 * Copies a library file and loads the copy, repeating both steps until a module loads or the
 * attempts run out.
 */
#include "common/library_copy.h"

#include "win32/files.h"
#include "win32/modules.h"
#include "win32/sync.h"

namespace orv {

HMODULE LoadLibraryCopy(const char* source, const char* copy, int* attempts) {
  HMODULE module = nullptr;
  int tried = 0;
  while (!module && tried < kCopyLoadAttempts) {
    // No pause before the first attempt, so eleven failures sleep ten times.
    if (tried > 0) Sleep(kCopyRetryMilliseconds);
    ++tried;
    if (CopyFileA(source, copy, FALSE)) module = LoadLibraryA(copy);
  }
  if (!module) DeleteFileA(copy);
  if (attempts) *attempts = tried;
  return module;
}

}  // namespace orv
