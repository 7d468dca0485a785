// _stat and _stati64 over statx.
#include "win32/stat.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <limits>
#include <string>

#include "file_internal.h"
#include "win32/paths.h"

namespace {

// Both entry points share one template that normalises the path, queries statx and fills a record,
// with times in nanoseconds since the Unix epoch: 1 s and 5 ns become 1000000005. Failures return
// -1 with errno set. A size beyond the record's st_size gives EOVERFLOW before the buffer is
// written.
int64_t Nanoseconds(const struct statx_timestamp& t) {
  return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_nsec);
}

template <class Record>
int StatInto(const char* path, Record* buffer) {
  if (!path || !*path || !buffer) {
    // An empty path counts as a missing file; a null path or buffer is an invalid argument.
    errno = path && !*path ? ENOENT : EINVAL;
    return -1;
  }
  const std::string name = OrvNormalizePath(path);
  struct statx sx;
  if (statx(AT_FDCWD, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return -1;
  if (int64_t(sx.stx_size) > std::numeric_limits<decltype(buffer->st_size)>::max()) {
    errno = EOVERFLOW;
    return -1;
  }
  *buffer = Record{};
  buffer->st_dev = uint32_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  buffer->st_ino = sx.stx_ino;
  buffer->st_mode = uint16_t(sx.stx_mode);
  // Clamped, as 40000 links would otherwise turn into -25536.
  buffer->st_nlink = int16_t(sx.stx_nlink > 0x7FFF ? 0x7FFF : sx.stx_nlink);
  buffer->st_uid = int16_t(sx.stx_uid);
  buffer->st_gid = int16_t(sx.stx_gid);
  buffer->st_rdev = uint32_t(makedev(sx.stx_rdev_major, sx.stx_rdev_minor));
  buffer->st_size = static_cast<decltype(buffer->st_size)>(sx.stx_size);
  buffer->st_atime = Nanoseconds(sx.stx_atime);
  buffer->st_mtime = Nanoseconds(sx.stx_mtime);
  buffer->st_ctime = Nanoseconds(orv::win32::CreationTimestamp(sx));
  return 0;
}

}  // namespace

int _stat(const char* path, struct _stat* buffer) { return StatInto(path, buffer); }

int _stati64(const char* path, struct _stati64* buffer) { return StatInto(path, buffer); }
