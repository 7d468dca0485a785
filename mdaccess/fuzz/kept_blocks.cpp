// What the fuzz targets whose calls take reading slots change in the
// program's memory, for those targets alone.
//
// Every query and every begin of a reader takes a slot and allocates its
// buffers anew, megabytes of zeroed moveable memory (the video ring, the
// audio buffers), and lets them go again at its end. Under
// AddressSanitizer a block that large is mapped afresh with its shadow
// written, and at its release has its shadow written again, waits in the
// quarantine and is unmapped: most of an input's time. Here a released
// block of that kind is kept instead and handed out again to a later
// request of the same size, zeroed as the platform zeroes a fresh block.
//
// While it is kept, the block is poisoned (any read or write of it is
// reported as a use after free would be) and its handle answers as a
// freed handle does: GlobalLock, GlobalUnlock and GlobalSize refuse it
// with ERROR_INVALID_HANDLE, and releasing it again is reported as the
// double release it is.
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "win32/memory.h"

namespace {

// Blocks from this size on are kept; of each size at most kKeptPerSize,
// and at most kKeptBytes in all (a picture's frame buffer has the size of
// the picture, which changes from input to input).
constexpr SIZE_T kKeptFromBytes = SIZE_T{256} << 10;
constexpr size_t kKeptPerSize = 4;
constexpr SIZE_T kKeptBytes = SIZE_T{64} << 20;
constexpr UINT kKeptFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

// The platform's entry points, which the ones below stand in front of
// (they have C++ names).
template <class F>
F Platform(const char* name) {
  const auto f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  if (!f) std::abort();
  return f;
}

struct Entries {
  HGLOBAL (*alloc)(UINT, SIZE_T) = Platform<HGLOBAL (*)(UINT, SIZE_T)>("_Z11GlobalAllocjm");
  HGLOBAL (*release)(HGLOBAL) = Platform<HGLOBAL (*)(HGLOBAL)>("_Z10GlobalFreePv");
  LPVOID (*lock)(HGLOBAL) = Platform<LPVOID (*)(HGLOBAL)>("_Z10GlobalLockPv");
  BOOL (*unlock)(HGLOBAL) = Platform<BOOL (*)(HGLOBAL)>("_Z12GlobalUnlockPv");
  SIZE_T (*size)(HGLOBAL) = Platform<SIZE_T (*)(HGLOBAL)>("_Z10GlobalSizePv");
};

const Entries& Next() {
  static const Entries* entries = new Entries;  // kept to the end of the process
  return *entries;
}

// A block kept for a later request: its handle, size and bytes.
struct Kept {
  HGLOBAL handle;
  SIZE_T bytes;
  uint8_t* data;
};

struct Store {
  std::mutex lock;
  std::vector<Kept> kept;
  std::vector<HGLOBAL> handedOut;  // blocks of the kept kind now in use
  SIZE_T keptBytes = 0;
};

Store& TheStore() {
  static Store* store = new Store;  // kept to the end of the process
  return *store;
}

bool KeptKind(UINT flags, SIZE_T bytes) { return flags == kKeptFlags && bytes >= kKeptFromBytes; }

// True when the handle is a kept block's (the caller holds the lock).
bool IsKept(const Store& store, HGLOBAL h) {
  for (const Kept& k : store.kept)
    if (k.handle == h) return true;
  return false;
}

// Zeroes a block that was written: the whole pages inside it are given
// back (they read as zeros and cost nothing until written again), the
// rest is written.
void Zero(uint8_t* data, SIZE_T bytes) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (uintptr_t(data) + page - 1) / page * page;
  const uintptr_t end = (uintptr_t(data) + bytes) / page * page;
  if (end > begin && madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0) {
    std::memset(data, 0, begin - uintptr_t(data));
    std::memset(reinterpret_cast<void*>(end), 0, uintptr_t(data) + bytes - end);
    return;
  }
  std::memset(data, 0, bytes);
}

// True, with the error of a freed handle set, when the handle is a kept
// block's.
bool Refused(HGLOBAL h) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> g(store.lock);
  if (!IsKept(store, h)) return false;
  SetLastError(ERROR_INVALID_HANDLE);
  return true;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (!KeptKind(uFlags, dwBytes)) return Next().alloc(uFlags, dwBytes);
  Store& store = TheStore();
  std::lock_guard<std::mutex> g(store.lock);
  for (size_t i = 0; i < store.kept.size(); ++i) {
    const Kept k = store.kept[i];
    if (k.bytes != dwBytes) continue;
    store.kept.erase(store.kept.begin() + long(i));
    store.keptBytes -= k.bytes;
    ASAN_UNPOISON_MEMORY_REGION(k.data, k.bytes);
    Zero(k.data, k.bytes);
    store.handedOut.push_back(k.handle);
    return k.handle;
  }
  const HGLOBAL h = Next().alloc(uFlags, dwBytes);
  if (h) store.handedOut.push_back(h);
  return h;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  Store& store = TheStore();
  std::unique_lock<std::mutex> g(store.lock);
  if (IsKept(store, hMem)) __builtin_trap();  // released twice
  auto out = store.handedOut.begin();
  while (out != store.handedOut.end() && *out != hMem) ++out;
  if (out == store.handedOut.end()) {
    g.unlock();
    return Next().release(hMem);
  }
  store.handedOut.erase(out);
  size_t ofSize = 0;
  const SIZE_T bytes = Next().size(hMem);
  for (const Kept& k : store.kept) ofSize += k.bytes == bytes;
  uint8_t* data = static_cast<uint8_t*>(Next().lock(hMem));
  if (!data || ofSize >= kKeptPerSize || store.keptBytes + bytes > kKeptBytes) {
    if (data) Next().unlock(hMem);
    g.unlock();
    return Next().release(hMem);
  }
  // Released unlocked, as the platform does.
  while (Next().unlock(hMem)) {
  }
  store.kept.push_back({hMem, bytes, data});
  store.keptBytes += bytes;
  ASAN_POISON_MEMORY_REGION(data, bytes);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL hMem) { return Refused(hMem) ? nullptr : Next().lock(hMem); }

BOOL GlobalUnlock(HGLOBAL hMem) { return Refused(hMem) ? FALSE : Next().unlock(hMem); }

SIZE_T GlobalSize(HGLOBAL hMem) { return Refused(hMem) ? 0 : Next().size(hMem); }
