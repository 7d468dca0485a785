// What the fuzz targets whose calls open and read their input over and over
// change in the program's file access, for those targets alone.
//
// A query or a reader's begin positions many times (a program stream whose
// start cannot be learnt is positioned at sixty frames), and every
// positioning reads the set again: each read asks the platform for the
// sizes of the parts, opens them, moves and reads, a few system calls and
// the platform's path and sharing work each time. That took most of an
// input's time. Here the parts of the set that WriteSet wrote last are read
// from memory instead: opening one (to read, as it exists), its status,
// reading, moving, its size and closing it behave as the platform's calls
// do on the file; the names of the parts the set does not have are missing
// files. Every other name and handle goes to the platform.
//
// The status of a part gives the set's number as its change time and the
// part's number as its file number, so that a set written anew is a file
// the file access has not seen.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "fuzz_cases.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/stat.h"

namespace {

// The platform's entry points, which the ones below stand in front of
// (they have C++ names).
template <class F>
F Platform(const char* name) {
  const auto f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  if (!f) std::abort();
  return f;
}

struct Entries {
  HANDLE (*create)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) =
      Platform<decltype(create)>("_Z11CreateFileAPKcjjP20_SECURITY_ATTRIBUTESjjPv");
  BOOL (*read)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) =
      Platform<decltype(read)>("_Z8ReadFilePvS_jPjP11_OVERLAPPED");
  DWORD (*seek)(HANDLE, LONG, PLONG, DWORD) = Platform<decltype(seek)>("_Z14SetFilePointerPviPij");
  BOOL (*seekEx)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD) =
      Platform<decltype(seekEx)>("_Z16SetFilePointerExPv14_LARGE_INTEGERPS0_j");
  BOOL (*size)(HANDLE, PLARGE_INTEGER) = Platform<decltype(size)>("_Z13GetFileSizeExPvP14_LARGE_INTEGER");
  BOOL (*close)(HANDLE) = Platform<decltype(close)>("_Z11CloseHandlePv");
  int (*stat)(const char*, struct _stati64*) = Platform<decltype(stat)>("_Z8_stati64PKcP8_stati64");
};

const Entries& Next() {
  static const Entries* entries = new Entries;  // kept to the end of the process
  return *entries;
}

// A part opened from memory: which part, and where its file pointer is.
struct OpenPart {
  bool open = false;
  size_t part = 0;
  uint64_t position = 0;
};

struct Files {
  std::mutex lock;
  std::vector<OpenPart> open;
};

Files& TheFiles() {
  static Files* files = new Files;  // kept to the end of the process
  return *files;
}

// The platform's handles are multiples of four; these have bit 1 set.
constexpr uintptr_t kMemoryTag = 2;

HANDLE HandleOf(size_t index) { return reinterpret_cast<HANDLE>((uintptr_t(index) + 1) << 2 | kMemoryTag); }

// The open part of a handle (the caller holds the lock), or null.
OpenPart* Lookup(Files& files, HANDLE h) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(h);
  if ((value & 3) != kMemoryTag) return nullptr;
  const size_t index = (value >> 2) - 1;
  return index < files.open.size() && files.open[index].open ? &files.open[index] : nullptr;
}

// The number of the part the set has under a name, or -1 when the name is
// none of its names.
long PartNamed(const char* path) {
  if (!path) return -1;
  const mdfuzz::WrittenSet& set = mdfuzz::LastSetWritten();
  for (size_t i = 0; i < set.parts.size(); ++i)
    if (set.parts[i].path == path) return long(i);
  return -1;
}

const std::vector<uint8_t>& BytesOf(const OpenPart& p) { return mdfuzz::LastSetWritten().parts[p.part].bytes; }

// Moves a file pointer as SetFilePointerEx does: false (nothing moved)
// when it would go before the start.
bool Move(OpenPart* p, int64_t distance, DWORD method, uint64_t* moved) {
  int64_t base = 0;
  if (method == FILE_CURRENT) base = int64_t(p->position);
  else if (method == FILE_END) base = int64_t(BytesOf(*p).size());
  else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const int64_t to = base + distance;
  if (to < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  p->position = uint64_t(to);
  *moved = p->position;
  return true;
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  const long part = PartNamed(lpFileName);
  if (part < 0 || dwCreationDisposition != OPEN_EXISTING || (dwDesiredAccess & GENERIC_WRITE))
    return Next().create(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                         dwFlagsAndAttributes, hTemplateFile);
  if (!mdfuzz::LastSetWritten().parts[size_t(part)].present) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Files& files = TheFiles();
  std::lock_guard<std::mutex> g(files.lock);
  size_t index = 0;
  while (index < files.open.size() && files.open[index].open) ++index;
  if (index == files.open.size()) files.open.emplace_back();
  files.open[index] = {true, size_t(part), 0};
  return HandleOf(index);
}

int _stati64(const char* path, struct _stati64* buffer) {
  const long part = PartNamed(path);
  if (part < 0) return Next().stat(path, buffer);
  const mdfuzz::WrittenSet& set = mdfuzz::LastSetWritten();
  if (!set.parts[size_t(part)].present) {
    errno = ENOENT;
    return -1;
  }
  *buffer = {};
  buffer->st_ino = uint64_t(part) + 1;
  buffer->st_mode = 0x8000 | 0644;
  buffer->st_nlink = 1;
  buffer->st_size = int64_t(set.parts[size_t(part)].bytes.size());
  buffer->st_atime = buffer->st_mtime = buffer->st_ctime = int64_t(set.number);
  return 0;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  Files& files = TheFiles();
  std::unique_lock<std::mutex> g(files.lock);
  OpenPart* p = Lookup(files, hFile);
  if (!p) {
    g.unlock();
    return Next().read(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  }
  const std::vector<uint8_t>& bytes = BytesOf(*p);
  const uint64_t at =
      lpOverlapped ? uint64_t(lpOverlapped->OffsetHigh) << 32 | lpOverlapped->Offset : p->position;
  const uint64_t left = at < bytes.size() ? bytes.size() - at : 0;
  const DWORD count = DWORD(left < nNumberOfBytesToRead ? left : nNumberOfBytesToRead);
  if (count) std::memcpy(lpBuffer, bytes.data() + at, count);
  if (!lpOverlapped) p->position = at + count;
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = count;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  Files& files = TheFiles();
  std::unique_lock<std::mutex> g(files.lock);
  OpenPart* p = Lookup(files, hFile);
  if (!p) {
    g.unlock();
    return Next().seekEx(hFile, liDistanceToMove, lpNewFilePointer, dwMoveMethod);
  }
  uint64_t moved = 0;
  if (!Move(p, liDistanceToMove.QuadPart, dwMoveMethod, &moved)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = LONGLONG(moved);
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  Files& files = TheFiles();
  std::unique_lock<std::mutex> g(files.lock);
  OpenPart* p = Lookup(files, hFile);
  if (!p) {
    g.unlock();
    return Next().seek(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod);
  }
  const int64_t distance = lpDistanceToMoveHigh
                               ? int64_t(uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32 | uint32_t(lDistanceToMove))
                               : int64_t(lDistanceToMove);
  uint64_t moved = 0;
  if (!Move(p, distance, dwMoveMethod, &moved)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(moved >> 32);
  SetLastError(NO_ERROR);
  return DWORD(moved);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  Files& files = TheFiles();
  std::unique_lock<std::mutex> g(files.lock);
  OpenPart* p = Lookup(files, hFile);
  if (!p) {
    g.unlock();
    return Next().size(hFile, lpFileSize);
  }
  lpFileSize->QuadPart = LONGLONG(BytesOf(*p).size());
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  Files& files = TheFiles();
  std::unique_lock<std::mutex> g(files.lock);
  OpenPart* p = Lookup(files, hObject);
  if (!p) {
    g.unlock();
    return Next().close(hObject);
  }
  p->open = false;
  return TRUE;
}
