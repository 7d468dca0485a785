// Helpers shared by the file, module, registry and profile services.
#pragma once

#include <sys/stat.h>

#include <string>

#include "win32/types.h"

namespace orv::win32 {

// The normalised path of a name handed to a file service, or false (with
// the last error set) for a NULL or empty name.
bool FilePath(LPCSTR name, std::string* out);
// Sets the last error for an errno value; for ENOENT the error tells a
// missing file (2) from a missing folder (3).
void SetErrorFromErrno(int err, const std::string& path);
// Writes all of data to a temporary file in the folder of path and
// renames it into place. Returns 0 or an errno value.
int WriteFileAtomically(const std::string& path, const std::string& data);
// Reads a whole file; false with errno set when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* out);
// The folder (with a trailing '/') of the module holding the address, or
// of the executable when the address lies in none.
std::string ModuleFolderOf(const void* address);
// The time a file counts as created: its birth time where the file system
// keeps one, else the time of the last change of its status.
inline const struct statx_timestamp& CreationTimestamp(const struct statx& sx) {
  return (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
}

}  // namespace orv::win32
