// File status as the C runtime's _stat and _stati64 report it, for code
// that identifies a file by its size, its inode number and its creation
// time.
//
// The three time fields are nanoseconds since 1970-01-01 (not seconds), so
// that a file replaced within the same second reads as another file. The
// creation time is the birth time where the file system keeps one, else the
// time of the last change of the file's status (as GetFileTime chooses).
//
// Include this header on its own: it takes back the st_atime, st_mtime and
// st_ctime shorthands of <sys/stat.h> so that the fields keep their names.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "win32/types.h"

#undef st_atime
#undef st_mtime
#undef st_ctime

struct _stat {
  uint32_t st_dev;
  uint64_t st_ino;
  uint16_t st_mode;  // _S_IFDIR 0x4000, _S_IFREG 0x8000 and the permission bits
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int32_t st_size;
  int64_t st_atime;
  int64_t st_mtime;
  int64_t st_ctime;
};

struct _stati64 {
  uint32_t st_dev;
  uint64_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int64_t st_size;
  int64_t st_atime;
  int64_t st_mtime;
  int64_t st_ctime;
};

// 0, or -1 with errno set (ENOENT for a missing file; EOVERFLOW from _stat
// for a file of 2 GiB or more, whose size its 32-bit field cannot hold).
ORV_WIN32 int _stat(const char* path, struct _stat* buffer);
ORV_WIN32 int _stati64(const char* path, struct _stati64* buffer);
