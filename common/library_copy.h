// Private copies of libraries that keep their whole state in module
// globals: each user loads its own copy of the file under a name of its
// own, so that every copy is a separate module with separate globals.
#pragma once

#include "win32/types.h"

namespace orv {

// Attempts of one load, 10 ms apart, each after a fresh copy.
inline constexpr int kCopyLoadAttempts = 11;
inline constexpr unsigned kCopyRetryMilliseconds = 10;

// Copies `source` to `copy` (the platform's CopyFileA replaces an existing
// file through a temporary name, so a loaded file is never overwritten in
// place) and loads the copy, up to kCopyLoadAttempts times: the module, or
// null with the copy deleted. *attempts (when given) is the number of loads
// tried.
HMODULE LoadLibraryCopy(const char* source, const char* copy, int* attempts);

}  // namespace orv
