// Named file mappings on the paging file, on POSIX shared memory.
//
// A named mapping lives in the shared-memory object "/orv-<uid>-<name>", or
// "/orv-<uid>-<space>:<name>" while ORV_OBJECT_NAMESPACE names a space.
// Its lifetime follows the Windows rule across processes: it exists while
// some process holds a handle or a view of it. Each process that uses it
// holds a shared lock (an open-file-description lock on byte 1 of the
// object) for as long as it has a handle or a view; byte 0 is a guard that
// serialises creation, opening and removal. Whoever takes the guard and
// finds nobody holding byte 1 knows the object is unused: a creator then
// starts it afresh (zeroed, with its own size; that also recovers objects
// left behind by a process that crashed), an opener treats the name as
// absent, and a process giving up its last use removes the name. A
// process that opened the object just before its removal sees that its
// object has no name any more (link count 0) and starts again.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "object.h"
#include "win32/handles.h"
#include "win32/memory.h"

namespace orv::win32 {
namespace {

constexpr uint64_t kGranularity = 65536;
constexpr DWORD kErrorMappedAlignment = 1132;
constexpr DWORD kErrorInvalidAddress = 487;

enum : off_t { kGuardByte = 0, kUsersByte = 1 };

bool LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// True when any other open description holds a lock on the users byte.
bool HasOtherUsers(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kUsersByte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // unsure: keep the object
  return fl.l_type != F_UNLCK;
}

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
    case EINVAL:
      return ERROR_INVALID_NAME;
    case ENOSPC:
    case ENOMEM:
    case EFBIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// One shared-memory object as this process uses it.
struct Section {
  int fd = -1;
  uint64_t size = 0;
  std::string shmName;  // empty: unnamed, private to the process
  bool readOnly = false;

  ~Section() {
    if (fd < 0) return;
    Retire();
    close(fd);
  }

  // Gives up this process's use of the name, removing the name when no
  // other process uses it. The memory stays valid for this process.
  void Retire() {
    if (shmName.empty() || retired.exchange(true)) return;
    LockByte(fd, kGuardByte, F_WRLCK, true);
    LockByte(fd, kUsersByte, F_UNLCK, false);
    if (!HasOtherUsers(fd)) shm_unlink(shmName.c_str());
    LockByte(fd, kGuardByte, F_UNLCK, false);
  }

  std::atomic<bool> retired{false};
};

struct View {
  std::shared_ptr<Section> section;
  size_t length;
};

struct Mappings {
  std::mutex lock;
  std::unordered_map<std::string, std::weak_ptr<Section>> byName;
  std::map<uintptr_t, View> views;
};

// At the end of the process its handles and views close, as on Windows:
// every name it still uses is given up (and removed when it was the last
// user), so no object is left behind in the system's name space.
void RetireAllAtExit();

Mappings& TheMappings() {
  static Mappings* m = [] {
    auto* made = new Mappings;  // lives until the process ends
    std::atexit(RetireAllAtExit);
    return made;
  }();
  return *m;
}

void RetireAllAtExit() {
  Mappings& m = TheMappings();
  std::lock_guard<std::mutex> g(m.lock);
  for (auto& [name, weak] : m.byName) {
    if (auto section = weak.lock()) section->Retire();
  }
}

class MappingObject final : public KernelObject {
 public:
  explicit MappingObject(std::shared_ptr<Section> s)
      : KernelObject(ObjectKind::FileMapping), section(std::move(s)) {}
  std::shared_ptr<Section> section;
};

// The name whose creation the test hook makes fail (empty: none).
std::mutex g_failLock;
std::string g_failName;

bool CreationFails(const char* name) {
  std::lock_guard<std::mutex> g(g_failLock);
  return !g_failName.empty() && g_failName == name;
}

void AppendNamePart(std::string* out, const char* part) {
  for (const char* p = part; *p; ++p) *out += (*p == '/' || *p == '\\') ? '_' : *p;
}

// The system's name of a named mapping; ORV_OBJECT_NAMESPACE, when set,
// puts it in a name space of its own.
std::string ShmNameFor(const char* name) {
  std::string out = "/orv-" + std::to_string(getuid()) + "-";
  const char* space = getenv("ORV_OBJECT_NAMESPACE");
  if (space && *space) {
    AppendNamePart(&out, space);
    out += ':';
  }
  AppendNamePart(&out, name);
  return out;
}

// Opens (create: or creates) the named object, following the protocol
// above. Sets *created when this call started the object afresh.
std::shared_ptr<Section> OpenShared(const std::string& shmName, bool create, uint64_t size,
                                    bool* created, DWORD* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
      *error = ErrorFromErrno(errno);
      return nullptr;
    }
    if (!LockByte(fd, kGuardByte, F_WRLCK, true)) {
      *error = ErrorFromErrno(errno);
      close(fd);
      return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
      close(fd);  // removed meanwhile: start again (closing drops the guard)
      continue;
    }
    auto section = std::make_shared<Section>();
    section->shmName = shmName;
    if (!HasOtherUsers(fd)) {
      if (!create) {
        shm_unlink(shmName.c_str());  // left behind by a process that is gone
        close(fd);
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        *error = ErrorFromErrno(errno);
        shm_unlink(shmName.c_str());
        close(fd);
        return nullptr;
      }
      section->size = size;
      *created = true;
    } else {
      section->size = static_cast<uint64_t>(st.st_size);
      *created = false;
    }
    if (!LockByte(fd, kUsersByte, F_RDLCK, false)) {
      *error = ErrorFromErrno(errno);
      close(fd);
      return nullptr;
    }
    LockByte(fd, kGuardByte, F_UNLCK, false);
    section->fd = fd;
    return section;
  }
  *error = ERROR_ACCESS_DENIED;
  return nullptr;
}

}  // namespace
}  // namespace orv::win32

using namespace orv::win32;

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName) {
  if (hFile != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);  // mappings of real files are not used
    return nullptr;
  }
  const DWORD protect = flProtect & 0xFFu;
  if (protect != PAGE_READONLY && protect != PAGE_READWRITE && protect != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t size = (uint64_t{dwMaximumSizeHigh} << 32) | dwMaximumSizeLow;
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!lpName || !*lpName) {
    int fd = memfd_create("orv-mapping", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      SetLastError(ErrorFromErrno(errno));
      if (fd >= 0) close(fd);
      return nullptr;
    }
    auto section = std::make_shared<Section>();
    section->fd = fd;
    section->size = size;
    section->readOnly = protect == PAGE_READONLY;
    HANDLE h = NewHandle(new MappingObject(std::move(section)));
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  if (CreationFails(lpName)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const std::string shmName = ShmNameFor(lpName);
  Mappings& m = TheMappings();
  std::lock_guard<std::mutex> g(m.lock);
  if (auto live = m.byName[shmName].lock()) {
    HANDLE h = NewHandle(new MappingObject(std::move(live)));
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  bool created = false;
  DWORD error = 0;
  std::shared_ptr<Section> section = OpenShared(shmName, true, size, &created, &error);
  if (!section) {
    m.byName.erase(shmName);
    SetLastError(error);
    return nullptr;
  }
  section->readOnly = created && protect == PAGE_READONLY;
  m.byName[shmName] = section;
  HANDLE h = NewHandle(new MappingObject(std::move(section)));
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR lpName) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string shmName = ShmNameFor(lpName);
  Mappings& m = TheMappings();
  std::lock_guard<std::mutex> g(m.lock);
  if (auto live = m.byName[shmName].lock()) return NewHandle(new MappingObject(std::move(live)));
  bool created = false;
  DWORD error = 0;
  std::shared_ptr<Section> section = OpenShared(shmName, false, 0, &created, &error);
  if (!section) {
    m.byName.erase(shmName);
    SetLastError(error);
    return nullptr;
  }
  m.byName[shmName] = section;
  return NewHandle(new MappingObject(std::move(section)));
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  Ref<MappingObject> object = LookupAs<MappingObject>(hFileMappingObject, ObjectKind::FileMapping);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<Section> section = object->section;
  const uint64_t offset = (uint64_t{dwFileOffsetHigh} << 32) | dwFileOffsetLow;
  if (offset % kGranularity != 0) {
    SetLastError(kErrorMappedAlignment);
    return nullptr;
  }
  if (offset >= section->size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : section->size - offset;
  if (length > section->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const bool copy = dwDesiredAccess == FILE_MAP_COPY;
  const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  if (write && section->readOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int prot = (write || copy) ? (PROT_READ | PROT_WRITE) : PROT_READ;
  void* p = mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, section->fd,
                 static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  Mappings& m = TheMappings();
  std::lock_guard<std::mutex> g(m.lock);
  m.views[reinterpret_cast<uintptr_t>(p)] = View{std::move(section), static_cast<size_t>(length)};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  View view;
  {
    Mappings& m = TheMappings();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == m.views.end()) {
      SetLastError(kErrorInvalidAddress);
      return FALSE;
    }
    view = std::move(it->second);
    m.views.erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), view.length);
  return TRUE;  // the section goes with the last of its handles and views
}

void OrvFailFileMappingCreation(LPCSTR lpName) {
  std::lock_guard<std::mutex> g(g_failLock);
  g_failName = lpName ? lpName : "";
}
