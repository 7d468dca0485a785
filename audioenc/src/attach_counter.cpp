// Local stand-in until the platform's named file mappings are available:
// the same POSIX shared-memory object the platform layer will use for the
// name "QzCAudioMap".
#include "attach_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {
HINSTANCE g_module = nullptr;
int32_t* g_counter = nullptr;
constexpr const char* kMapName = "/orv-QzCAudioMap";
}  // namespace

void SetModuleOfLibrary(HINSTANCE module) { g_module = module; }
HINSTANCE ModuleOfLibrary() { return g_module; }

bool AttachCounterIncrement() {
  if (g_counter) {
    std::atomic_ref<int32_t>(*g_counter).fetch_add(1);
    return true;
  }
  bool created = true;
  int fd = shm_open(kMapName, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    created = false;
    fd = shm_open(kMapName, O_RDWR, 0600);
  }
  if (fd < 0) return false;
  if (created && ftruncate(fd, 4) != 0) {
    close(fd);
    return false;
  }
  void* p = mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return false;
  g_counter = static_cast<int32_t*>(p);
  if (created) *g_counter = 0;
  std::atomic_ref<int32_t>(*g_counter).fetch_add(1);
  return true;
}

void AttachCounterDecrement() {
  if (!g_counter) return;
  std::atomic_ref<int32_t>(*g_counter).fetch_sub(1);
  munmap(g_counter, 4);
  g_counter = nullptr;
}
