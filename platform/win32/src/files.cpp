// Files: CreateFileA and the handle-based services, with Windows sharing
// modes carried by open-file-description locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "file_internal.h"
#include "object.h"
#include "win32/files.h"
#include "win32/paths.h"

namespace orv::win32 {

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ELOOP: return ERROR_BAD_PATHNAME;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EIO: return ERROR_READ_FAULT;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_INVALID_FUNCTION;
  }
}

bool FilePath(LPCSTR name, std::string* out) {
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);  // "" names no path
    return false;
  }
  *out = OrvNormalizePath(name);
  return true;
}

void SetErrorFromErrno(int err, const std::string& path) {
  if (err == ENOENT) {
    std::string folder(OrvPathFolder(path));
    struct stat st;
    if (!folder.empty() && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return;
    }
  }
  SetLastError(ErrorFromErrno(err));
}

namespace {

// Sharing is carried by shared locks on bytes far past any real data: one
// byte for each kind of access an open holds and one for each kind it
// denies. An open takes its own bytes first and then looks for the
// opposite bytes held by other opens, so of two racing opens at least one
// sees the other.
constexpr off_t kLockBase = off_t{0x7FFFFFFF00000000};
enum LockByte { kHasRead, kHasWrite, kHasDelete, kDenyRead, kDenyWrite, kDenyDelete, kLockBytes };

bool LockByteShared(int fd, int which) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + which;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool HeldByOther(int fd, int which) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + which;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Takes the sharing locks of an open; false on a conflict.
bool TakeSharing(int fd, bool read, bool write, bool del, DWORD share) {
  bool wants[kLockBytes] = {read, write, del, !(share & FILE_SHARE_READ),
                            !(share & FILE_SHARE_WRITE), !(share & FILE_SHARE_DELETE)};
  for (int i = 0; i < kLockBytes; ++i)
    if (wants[i] && !LockByteShared(fd, i)) return false;
  static const int opposite[kLockBytes] = {kDenyRead, kDenyWrite, kDenyDelete,
                                           kHasRead,  kHasWrite,  kHasDelete};
  for (int i = 0; i < kLockBytes; ++i)
    if (wants[i] && HeldByOther(fd, opposite[i])) return false;
  return true;
}

// True when some open of the file refuses to share deletion (rename and
// delete then fail as they would on Windows).
bool DeleteDenied(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool denied = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && HeldByOther(fd, kDenyDelete);
  close(fd);
  return denied;
}

class FileObject : public KernelObject {
 public:
  FileObject(int fd, int lockFd, DWORD access, std::string path, bool deleteOnClose)
      : KernelObject(ObjectKind::File),
        fd_(fd),
        lockFd_(lockFd),
        access_(access),
        path_(std::move(path)),
        deleteOnClose_(deleteOnClose) {}
  // The descriptor (and with it the sharing locks) goes with the last
  // reference: right at CloseHandle, or when a call still running on
  // another thread returns, so that call never sees a reused descriptor.
  ~FileObject() override { CloseNow(); }

  int fd() const { return fd_; }
  bool CanRead() const { return access_ & (GENERIC_READ | GENERIC_ALL); }
  bool CanWrite() const { return access_ & (GENERIC_WRITE | GENERIC_ALL); }
  std::mutex& lock() { return lock_; }

 private:
  void CloseNow() {
    std::lock_guard<std::mutex> g(lock_);
    if (fd_ < 0) return;
    if (deleteOnClose_) unlink(path_.c_str());
    if (lockFd_ >= 0 && lockFd_ != fd_) close(lockFd_);
    close(fd_);  // drops the sharing locks with the open file description
    fd_ = lockFd_ = -1;
  }

  int fd_;
  int lockFd_;  // carries the sharing locks (fd_ itself unless write-only)
  DWORD access_;
  std::string path_;
  bool deleteOnClose_;
  std::mutex lock_;
};

Ref<FileObject> LookupFile(HANDLE h) {
  Ref<FileObject> f = LookupAs<FileObject>(h, ObjectKind::File);
  if (!f || f->fd() < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Ref<FileObject>();
  }
  return f;
}

void ToFileTime(const struct timespec& ts, FILETIME* ft) {
  // 100 ns units since 1601-01-01.
  uint64_t v = (uint64_t(int64_t(ts.tv_sec) + 11644473600LL)) * 10000000ULL + uint64_t(ts.tv_nsec) / 100;
  ft->dwLowDateTime = DWORD(v);
  ft->dwHighDateTime = DWORD(v >> 32);
}

DWORD AttributesOf(const struct stat& st, std::string_view name) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  // Devices, pipes and sockets are the system's files.
  else if (!S_ISREG(st.st_mode)) a |= FILE_ATTRIBUTE_SYSTEM;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= FILE_ATTRIBUTE_READONLY;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a;
}

bool SeekTo(FileObject& f, int64_t distance, DWORD method, int64_t maxPos, int64_t* result) {
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
                                               : method == FILE_END     ? SEEK_END
                                                                        : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> g(f.lock());
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = lseek(f.fd(), 0, SEEK_CUR);
  } else if (whence == SEEK_END) {
    struct stat st;
    if (fstat(f.fd(), &st) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    base = st.st_size;
  }
  if (base < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  int64_t target;
  if (__builtin_add_overflow(int64_t(base), distance, &target) || target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  if (target > maxPos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (lseek(f.fd(), off_t(target), SEEK_SET) < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  *result = target;
  return true;
}

}  // namespace
}  // namespace orv::win32

using namespace orv::win32;

DWORD OrvErrorFromErrno(int err) { return ErrorFromErrno(err); }

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
  std::string path;
  if (!FilePath(lpFileName, &path)) return INVALID_HANDLE_VALUE;
  const bool read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL);
  const bool write = dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL);
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
      (dwCreationDisposition == TRUNCATE_EXISTING && !write)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
  mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  int fd = -1;
  bool existed = false;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd < 0 && errno == EEXIST) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Try to create first so that "it existed" is known without a race.
      for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) break;
        fd = open(path.c_str(), flags);
        if (fd >= 0) existed = true;
        else if (errno != ENOENT) break;
      }
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = open(path.c_str(), flags);
      existed = true;
      break;
  }
  if (fd < 0) {
    int err = errno;
    SetErrorFromErrno(err, path);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const bool del = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  // Shared locks need a readable descriptor: a write-only open keeps a
  // second, read-only one for them (none when the file is not readable).
  int lockFd = fd;
  if (write && !read) lockFd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (lockFd >= 0 && !TakeSharing(lockFd, read, write, del, dwShareMode)) {
    if (lockFd != fd) close(lockFd);
    close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && (dwCreationDisposition == CREATE_ALWAYS ||
                  dwCreationDisposition == TRUNCATE_EXISTING)) {
    if (ftruncate(fd, 0) != 0) {
      int err = errno;
      if (lockFd >= 0 && lockFd != fd) close(lockFd);
      close(fd);
      SetLastError(ErrorFromErrno(err));
      return INVALID_HANDLE_VALUE;
    }
  }
  HANDLE h = NewHandle(new FileObject(fd, lockFd, dwDesiredAccess, path, del));
  SetLastError(existed && (dwCreationDisposition == CREATE_ALWAYS ||
                           dwCreationDisposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  Ref<FileObject> f = LookupFile(hFile);
  if (!f) return FALSE;
  if (!f->CanRead()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (nNumberOfBytesToRead && !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char* p = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  off_t at = lpOverlapped ? off_t((uint64_t(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset) : 0;
  while (done < nNumberOfBytesToRead) {
    ssize_t n = lpOverlapped ? pread(f->fd(), p + done, nNumberOfBytesToRead - done, at + done)
                             : read(f->fd(), p + done, nNumberOfBytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      SetLastError(ErrorFromErrno(errno == EIO ? EIO : errno));
      return FALSE;
    }
    if (n == 0) break;  // end of file
    done += DWORD(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  if (lpOverlapped) {
    lpOverlapped->Internal = 0;
    lpOverlapped->InternalHigh = done;
    if (done == 0 && nNumberOfBytesToRead > 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  Ref<FileObject> f = LookupFile(hFile);
  if (!f) return FALSE;
  if (!f->CanWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (nNumberOfBytesToWrite && !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* p = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  off_t at = lpOverlapped ? off_t((uint64_t(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset) : 0;
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = lpOverlapped ? pwrite(f->fd(), p + done, nNumberOfBytesToWrite - done, at + done)
                             : write(f->fd(), p + done, nNumberOfBytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      SetLastError(ErrorFromErrno(errno));
      return FALSE;
    }
    if (n == 0) {  // no progress: treat as a full disk
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    done += DWORD(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  if (lpOverlapped) {
    lpOverlapped->Internal = 0;
    lpOverlapped->InternalHigh = done;
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
  Ref<FileObject> f = LookupFile(hFile);
  if (!f) return INVALID_SET_FILE_POINTER;
  int64_t distance = lpDistanceToMoveHigh
                         ? int64_t((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) |
                                   uint32_t(lDistanceToMove))
                         : int64_t(lDistanceToMove);
  int64_t pos;
  // Without the high word the new position must fit in 32 bits.
  const int64_t maxPos = lpDistanceToMoveHigh ? INT64_MAX : int64_t(0xFFFFFFFEu);
  if (!SeekTo(*f, distance, dwMoveMethod, maxPos, &pos)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(uint64_t(pos) >> 32);
  SetLastError(ERROR_SUCCESS);
  return DWORD(uint64_t(pos));
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                      PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  Ref<FileObject> f = LookupFile(hFile);
  if (!f) return FALSE;
  int64_t pos;
  if (!SeekTo(*f, liDistanceToMove.QuadPart, dwMoveMethod, INT64_MAX, &pos)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  Ref<FileObject> f = LookupFile(hFile);
  struct stat st;
  if (!f) return INVALID_FILE_SIZE;
  if (fstat(f->fd(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  if (lpFileSizeHigh) *lpFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
  SetLastError(ERROR_SUCCESS);
  return DWORD(uint64_t(st.st_size));
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  Ref<FileObject> f = LookupFile(hFile);
  struct stat st;
  if (!f) return FALSE;
  if (!lpFileSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (fstat(f->fd(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime) {
  Ref<FileObject> f = LookupFile(hFile);
  if (!f) return FALSE;
  struct statx sx;
  if (statx(f->fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  auto conv = [](const struct statx_timestamp& t, FILETIME* ft) {
    struct timespec ts {};
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    ToFileTime(ts, ft);
  };
  if (lpCreationTime) conv(CreationTimestamp(sx), lpCreationTime);
  if (lpLastAccessTime) conv(sx.stx_atime, lpLastAccessTime);
  if (lpLastWriteTime) conv(sx.stx_mtime, lpLastWriteTime);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  Ref<FileObject> f = LookupFile(hFile);
  if (!f) return FALSE;
  if (fsync(f->fd()) != 0 && errno != EINVAL) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
  Ref<FileObject> f = LookupFile(hFile);
  if (!f) return FALSE;
  if (!f->CanWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(f->lock());
  off_t pos = lseek(f->fd(), 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd(), pos) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  std::string path;
  if (!FilePath(lpFileName, &path)) return FALSE;
  if (DeleteDenied(path)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    SetErrorFromErrno(errno, path);
    return FALSE;
  }
  return TRUE;
}

namespace {

// Copies the contents, permission bits and modification time of one open
// file into another; returns 0 or an errno value.
int CopyContents(int in, int out) {
  static constexpr size_t kChunk = 1 << 16;
  std::string buf(kChunk, '\0');
  for (;;) {
    ssize_t n = read(in, buf.data(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf.data() + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (w == 0) return ENOSPC;
      off += w;
    }
  }
  struct stat st;
  if (fstat(in, &st) == 0) {
    fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  return 0;
}

// Copies source to a temporary file beside target and renames it into
// place; with noReplace an existing target is kept (EEXIST).
int CopyIntoPlace(const std::string& source, const std::string& target, bool noReplace) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  if (fstat(in, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(in);
    return EISDIR;
  }
  if (HeldByOther(in, kDenyRead)) {  // an open that lets nobody read it
    close(in);
    return EBUSY;
  }
  std::string folder(OrvPathFolder(target));
  std::string tmp = folder + ".orvcopy.XXXXXX";
  int out = mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    close(in);
    return err;
  }
  int err = CopyContents(in, out);
  close(in);
  if (close(out) != 0 && err == 0) err = errno;
  if (err == 0) {
    int r = noReplace ? renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                      : rename(tmp.c_str(), target.c_str());
    if (r != 0) err = errno;
  }
  if (err != 0) unlink(tmp.c_str());
  return err;
}

}  // namespace

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  std::string from, to;
  if (!FilePath(lpExistingFileName, &from) || !FilePath(lpNewFileName, &to)) return FALSE;
  if (DeleteDenied(from)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  const bool replace = dwFlags & MOVEFILE_REPLACE_EXISTING;
  int r = replace ? rename(from.c_str(), to.c_str())
                  : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (r != 0 && errno == EXDEV && (dwFlags & MOVEFILE_COPY_ALLOWED)) {
    int err = CopyIntoPlace(from, to, !replace);
    if (err == 0) {
      unlink(from.c_str());
      r = 0;
    } else {
      errno = err;
    }
  }
  if (r != 0) {
    int err = errno;
    if (err == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
    } else if (err == ENOENT) {
      struct stat st;
      if (lstat(from.c_str(), &st) == 0) SetErrorFromErrno(ENOTDIR, to);  // target folder missing
      else SetErrorFromErrno(ENOENT, from);
    } else {
      SetLastError(ErrorFromErrno(err));
    }
    return FALSE;
  }
  if (dwFlags & MOVEFILE_WRITE_THROUGH) sync();
  return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  std::string from, to;
  if (!FilePath(lpExistingFileName, &from) || !FilePath(lpNewFileName, &to)) return FALSE;
  int err = CopyIntoPlace(from, to, bFailIfExists);
  if (err == EEXIST) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  if (err != 0) {
    struct stat st;
    SetErrorFromErrno(err, (err == ENOENT && stat(from.c_str(), &st) == 0) ? to : from);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  std::string path;
  if (!FilePath(lpFileName, &path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    SetErrorFromErrno(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string_view name = OrvPathFileName(path);
  return AttributesOf(st, name);
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  std::string path;
  if (!FilePath(lpFileName, &path)) return FALSE;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    SetErrorFromErrno(errno, path);
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  if (dwFileAttributes & FILE_ATTRIBUTE_READONLY) mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
  else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && chmod(path.c_str(), mode) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                      LPSTR lpTempFileName) {
  std::string folder;
  if (!lpTempFileName || !FilePath(lpPathName, &folder)) {
    if (!lpTempFileName) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : std::string();
  auto nameFor = [&](UINT n) {
    char tail[16];
    snprintf(tail, sizeof tail, "%X.tmp", n & 0xFFFFu);
    return OrvPathJoin(folder, prefix + tail);
  };
  auto emit = [&](const std::string& name) -> bool {
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return false;
    }
    memcpy(lpTempFileName, name.c_str(), name.size() + 1);
    return true;
  };
  if (uUnique != 0) return emit(nameFor(uUnique)) ? (uUnique & 0xFFFFu) : 0;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  UINT start = UINT(now.tv_nsec / 1000 ^ UINT(getpid()) * 2654435761u) & 0xFFFFu;
  for (UINT i = 0; i < 0x10000u; ++i) {
    UINT n = (start + i) & 0xFFFFu;
    if (n == 0) continue;
    std::string name = nameFor(n);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      if (!emit(name)) {
        unlink(name.c_str());
        return 0;
      }
      return n;
    }
    if (errno != EEXIST) {
      SetErrorFromErrno(errno, name);
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  const char* env = getenv("TMPDIR");
  std::string dir = (env && *env) ? OrvNormalizePath(env) : std::string("/tmp");
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  if (!lpBuffer || nBufferLength <= dir.size()) return DWORD(dir.size() + 1);
  memcpy(lpBuffer, dir.c_str(), dir.size() + 1);
  return DWORD(dir.size());
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  std::string path;
  if (!FilePath(lpPathName, &path)) return FALSE;
  if (mkdir(path.c_str(), 0777) != 0) {
    int err = errno;
    SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
  std::string path;
  if (!FilePath(lpPathName, &path)) return FALSE;
  if (rmdir(path.c_str()) != 0) {
    int err = errno;
    if (err == ENOTDIR) {
      struct stat st;
      SetLastError(stat(path.c_str(), &st) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
    } else if (err == EEXIST) {
      SetLastError(ERROR_DIR_NOT_EMPTY);
    } else {
      SetErrorFromErrno(err, path);
    }
    return FALSE;
  }
  return TRUE;
}

namespace {

// The settings of OrvSetVolumeForTest, by folder (normalized, without a
// trailing separator).
struct VolumeSetting {
  ULONGLONG freeBytes;
  bool named;
  std::string fileSystemName;
};
std::mutex g_volumeLock;
std::map<std::string, VolumeSetting>& VolumeSettings() {
  static std::map<std::string, VolumeSetting> settings;
  return settings;
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder a volume query is about: the path itself when it is a folder
// (or does not exist), else the folder of the file it names.
std::string VolumeQueryFolder(LPCSTR name) {
  std::string path = ".";
  if (name && *name) path = OrvNormalizePath(name);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    std::string folder(OrvPathFolder(path));
    path = folder.empty() ? "." : folder;
  }
  return path;
}

bool VolumeSettingFor(const std::string& folder, VolumeSetting* out) {
  std::lock_guard<std::mutex> hold(g_volumeLock);
  const auto& settings = VolumeSettings();
  if (settings.empty()) return false;
  const auto it = settings.find(WithoutTrailingSeparator(folder));
  if (it == settings.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace

void OrvSetVolumeForTest(LPCSTR lpFolder, ULONGLONG freeBytes, LPCSTR lpFileSystemName) {
  std::lock_guard<std::mutex> hold(g_volumeLock);
  auto& settings = VolumeSettings();
  if (!lpFolder) {
    settings.clear();
    return;
  }
  settings[WithoutTrailingSeparator(OrvNormalizePath(lpFolder))] =
      VolumeSetting{freeBytes, lpFileSystemName != nullptr, lpFileSystemName ? lpFileSystemName : ""};
}

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes,
                         PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  const std::string path = VolumeQueryFolder(lpDirectoryName);
  VolumeSetting setting;
  if (VolumeSettingFor(path, &setting)) {
    if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = setting.freeBytes;
    if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = setting.freeBytes;
    if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = setting.freeBytes;
    return TRUE;
  }
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0) {
    int err = errno;
    SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
    return FALSE;
  }
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = uint64_t(vfs.f_bavail) * unit;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = uint64_t(vfs.f_blocks) * unit;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = uint64_t(vfs.f_bfree) * unit;
  return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                       LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                       LPDWORD lpTotalNumberOfClusters) {
  ULARGE_INTEGER avail, total, free;
  if (!GetDiskFreeSpaceExA(lpRootPathName, &avail, &total, &free)) return FALSE;
  // Sectors of 512 bytes, clusters of 4 KiB; counts past 32 bits are
  // reported as the largest count.
  constexpr uint64_t kSector = 512, kCluster = 4096;
  auto clamp = [](uint64_t v) { return DWORD(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v); };
  if (lpSectorsPerCluster) *lpSectorsPerCluster = DWORD(kCluster / kSector);
  if (lpBytesPerSector) *lpBytesPerSector = DWORD(kSector);
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = clamp(avail.QuadPart / kCluster);
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = clamp(total.QuadPart / kCluster);
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  size_t len = strlen(cwd);
  if (!lpBuffer || nBufferLength <= len) return DWORD(len + 1);
  memcpy(lpBuffer, cwd, len + 1);
  return DWORD(len);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
  std::string path;
  if (!FilePath(lpPathName, &path)) return FALSE;
  if (chdir(path.c_str()) != 0) {
    int err = errno;
    SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  std::string path;
  if (!FilePath(lpFileName, &path)) return 0;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      SetLastError(ErrorFromErrno(errno));
      return 0;
    }
    path = std::string(cwd) + "/" + path;
  }
  // Resolve "." and ".." by the names alone, as Windows does.
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i + 1);
    if (j == std::string::npos) j = path.size();
    std::string_view part(path.data() + i + 1, j - i - 1);  // path[i] is '/'
    if (part == "..") {
      size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      out.push_back('/');
      out.append(part);
    }
    i = j;
  }
  bool trailing = path.size() > 1 && path.back() == '/';
  if (out.empty()) out.assign(1, '/');
  else if (trailing) out.push_back('/');
  if (lpFilePart) *lpFilePart = nullptr;
  if (!lpBuffer || nBufferLength <= out.size()) return DWORD(out.size() + 1);
  memcpy(lpBuffer, out.c_str(), out.size() + 1);
  if (lpFilePart) {
    size_t off = OrvPathFileNameOffset(out);
    *lpFilePart = off < out.size() ? lpBuffer + off : nullptr;
  }
  return DWORD(out.size());
}

namespace orv::win32 {

int WriteFileAtomically(const std::string& path, const std::string& data) {
  std::string folder(OrvPathFolder(path));
  std::string tmp = folder + "." + std::string(OrvPathFileName(path)) + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  for (size_t off = 0; off < data.size();) {
    ssize_t w = write(fd, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (w == 0) {
      err = ENOSPC;
      break;
    }
    off += size_t(w);
  }
  struct stat st;
  if (err == 0) fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(tmp.c_str());
  return err;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    out->append(buf, size_t(n));
  }
  close(fd);
  return true;
}

}  // namespace orv::win32

#include <sys/vfs.h>

namespace {

struct FsName {
  unsigned long magic;
  const char* name;
};
// Magic numbers of the file systems Linux reports in statfs.
constexpr FsName kFileSystems[] = {
    {0xEF53, "EXT4"},       {0x58465342, "XFS"},   {0x9123683E, "BTRFS"}, {0x01021994, "TMPFS"},
    {0x794C7630, "OVERLAYFS"}, {0x6969, "NFS"},   {0xFF534D42, "CIFS"},  {0x5346544E, "NTFS"},
    {0x2011BAB0, "EXFAT"},  {0x65735546, "FUSE"},  {0x858458F6, "RAMFS"}, {0x9FA0, "PROC"},
};
constexpr unsigned long kMsdosMagic = 0x4D44;

}  // namespace

BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                           DWORD nFileSystemNameSize) {
  std::string path = (lpRootPathName && *lpRootPathName) ? OrvNormalizePath(lpRootPathName) : ".";
  VolumeSetting setting;
  const bool overridden = VolumeSettingFor(VolumeQueryFolder(lpRootPathName), &setting) && setting.named;
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) {
    int err = errno;
    SetLastError(err == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
    return FALSE;
  }
  std::string name;
  const unsigned long magic = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  if (magic == kMsdosMagic) {
    name = fs.f_blocks < 65525 ? "FAT16" : "FAT32";
  } else {
    for (const FsName& f : kFileSystems)
      if (f.magic == magic) name = f.name;
    if (name.empty()) {
      char hex[16];
      snprintf(hex, sizeof hex, "FS%08lX", magic);
      name = hex;
    }
  }
  if (overridden) name = setting.fileSystemName;
  if (lpFileSystemNameBuffer) {
    if (nFileSystemNameSize <= name.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memcpy(lpFileSystemNameBuffer, name.c_str(), name.size() + 1);
  }
  if (lpVolumeNameBuffer && nVolumeNameSize) lpVolumeNameBuffer[0] = '\0';
  if (lpVolumeSerialNumber) {
    unsigned int id[2];
    memcpy(id, &fs.f_fsid, sizeof id);
    *lpVolumeSerialNumber = id[0] ^ id[1];
  }
  if (lpMaximumComponentLength) *lpMaximumComponentLength = DWORD(fs.f_namelen);
  if (lpFileSystemFlags) *lpFileSystemFlags = 0x3;  // case-sensitive search, case preserved
  return TRUE;
}
