// Global and local memory. Every block has a slot in one table; a moveable
// block's handle names its slot and the slot's generation, so a handle to
// a freed block (or a made-up one) is refused. A fixed block's handle is
// its address, found through the table of block addresses.
//
// A large block that must start zeroed takes fresh pages from the system
// instead of having zeros written over it: its pages cost nothing until
// they are used, which matters to callers that take megabytes for each
// file they open and touch only a little of them.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "win32/memory.h"

namespace {

constexpr size_t kAlignment = 32;  // at least the 16 bytes of SSE loads
// Moveable handles have this bit set, which no user-space address has.
constexpr uintptr_t kMoveableTag = uintptr_t{1} << 62;
constexpr unsigned kSlotBits = 24;
constexpr uintptr_t kSlotMask = (uintptr_t{1} << kSlotBits) - 1;

// Zeroed blocks from this size on take fresh pages.
constexpr size_t kFreshPagesBytes = size_t{1} << 18;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Where a block's data lives and how it is given back.
struct Storage {
  void* data = nullptr;        // the block's first byte (kAlignment-aligned)
  void* allocation = nullptr;  // what is freed (mapped pages: their start)
  size_t mapped = 0;           // the length of mapped pages; 0 from the C heap
};

struct Block {
  void* data = nullptr;
  void* allocation = nullptr;
  size_t mapped = 0;
  size_t size = 0;      // as asked
  size_t capacity = 0;  // as allocated
  UINT flags = 0;
  unsigned locks = 0;
  uint32_t generation = 0;
  bool inUse = false;
};

struct Heap {
  std::mutex lock;
  std::vector<Block> slots;
  std::vector<uint32_t> freeSlots;
  std::unordered_map<uintptr_t, uint32_t> byAddress;  // data address -> slot
};

Heap& TheHeap() {
  static Heap* heap = new Heap;  // lives until the process ends
  return *heap;
}

size_t CapacityFor(size_t bytes) {
  return bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

// Fresh zeroed pages for a large block. Under AddressSanitizer its calloc
// gives them (it maps large blocks afresh and writes no zeros) and keeps
// its checks of the block; elsewhere the pages are mapped here, since the
// C heap may hand out a large block again and must then write zeros.
bool AllocateFreshPages(size_t capacity, Storage* out) {
  if (kAddressSanitizer) {
    void* p = std::calloc(capacity + kAlignment, 1);
    if (!p) return false;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(p) + kAlignment - 1) / kAlignment * kAlignment;
    *out = Storage{reinterpret_cast<void*>(at), p, 0};
    return true;
  }
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t length = (capacity + page - 1) / page * page;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  *out = Storage{p, p, length};
  return true;
}

// The data of a block of `bytes` (its capacity rounded up): zeroed when
// asked; false when memory is short.
bool AllocateData(size_t bytes, bool zero, Storage* out) {
  const size_t capacity = CapacityFor(bytes);
  if (zero && capacity >= kFreshPagesBytes) return AllocateFreshPages(capacity, out);
  void* p = nullptr;
  if (posix_memalign(&p, kAlignment, capacity) != 0) return false;
  if (zero) std::memset(p, 0, capacity);
  *out = Storage{p, p, 0};
  return true;
}

void FreeData(const Storage& s) {
  if (s.mapped) munmap(s.allocation, s.mapped);
  else std::free(s.allocation);
}

Storage StorageOf(const Block& b) { return Storage{b.data, b.allocation, b.mapped}; }

void SetStorage(Block* b, const Storage& s) {
  b->data = s.data;
  b->allocation = s.allocation;
  b->mapped = s.mapped;
}

HGLOBAL HandleOf(const Block& b, uint32_t slot) {
  if (!(b.flags & GMEM_MOVEABLE)) return static_cast<HGLOBAL>(b.data);
  uintptr_t value = kMoveableTag | (uintptr_t{b.generation} << kSlotBits) | slot;
  return reinterpret_cast<HGLOBAL>(value);
}

// Finds the slot of a handle, under the heap's lock; nullptr when stale.
Block* Find(Heap& heap, HGLOBAL h, uint32_t* slotOut = nullptr) {
  uintptr_t value = reinterpret_cast<uintptr_t>(h);
  if (value == 0) return nullptr;
  uint32_t slot;
  if (value & kMoveableTag) {
    slot = static_cast<uint32_t>(value & kSlotMask);
    uint32_t generation = static_cast<uint32_t>((value & ~kMoveableTag) >> kSlotBits);
    if (slot >= heap.slots.size()) return nullptr;
    Block& b = heap.slots[slot];
    if (!b.inUse || !(b.flags & GMEM_MOVEABLE) || b.generation != generation) return nullptr;
  } else {
    auto it = heap.byAddress.find(value);
    if (it == heap.byAddress.end()) return nullptr;
    slot = it->second;
    if (heap.slots[slot].flags & GMEM_MOVEABLE) return nullptr;  // an address is not a handle
  }
  if (slotOut) *slotOut = slot;
  return &heap.slots[slot];
}

// Runs `use` on the block of a handle under the heap's lock; `invalid`, with
// ERROR_INVALID_HANDLE, when the handle names no block.
template <class R, class Use>
R WithBlock(HGLOBAL h, R invalid, Use use) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> g(heap.lock);
  Block* b = Find(heap, h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return invalid;
  }
  return use(*b);
}

}  // namespace

static std::atomic<SIZE_T> g_failingSize{0};

void OrvFailGlobalAllocOfSize(SIZE_T dwBytes) { g_failingSize.store(dwBytes); }

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  const SIZE_T failing = g_failingSize.load();
  if (dwBytes > (SIZE_T{1} << 40) || (failing != 0 && dwBytes == failing)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Storage data;
  if (!AllocateData(dwBytes, (uFlags & GMEM_ZEROINIT) != 0, &data)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> g(heap.lock);
  uint32_t slot;
  if (!heap.freeSlots.empty()) {
    slot = heap.freeSlots.back();
    heap.freeSlots.pop_back();
  } else {
    if (heap.slots.size() > kSlotMask) {
      FreeData(data);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    slot = static_cast<uint32_t>(heap.slots.size());
    heap.slots.emplace_back();
  }
  Block& b = heap.slots[slot];
  SetStorage(&b, data);
  b.size = dwBytes;
  b.capacity = CapacityFor(dwBytes);
  b.flags = uFlags & (GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DISCARDABLE | GMEM_SHARE);
  b.locks = 0;
  b.inUse = true;
  heap.byAddress.emplace(reinterpret_cast<uintptr_t>(data.data), slot);
  return HandleOf(b, slot);
}

LPVOID GlobalLock(HGLOBAL hMem) {
  return WithBlock(hMem, LPVOID{nullptr}, [](Block& b) -> LPVOID {
    if ((b.flags & GMEM_MOVEABLE) && b.locks < GMEM_LOCKCOUNT) ++b.locks;
    return b.data;
  });
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  return WithBlock(hMem, BOOL{FALSE}, [](Block& b) -> BOOL {
    if (!(b.flags & GMEM_MOVEABLE)) {
      SetLastError(NO_ERROR);
      return FALSE;
    }
    if (b.locks == 0) {
      SetLastError(ERROR_NOT_LOCKED);
      return FALSE;
    }
    if (--b.locks > 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
  });
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  Heap& heap = TheHeap();
  Storage data;
  {
    std::lock_guard<std::mutex> g(heap.lock);
    uint32_t slot;
    Block* b = Find(heap, hMem, &slot);
    if (!b) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    data = StorageOf(*b);
    heap.byAddress.erase(reinterpret_cast<uintptr_t>(data.data));
    const uint32_t generation = b->generation + 1;
    *b = Block{};
    b->generation = generation;
    // Generations run through 38 bits of the handle before a slot retires.
    if (b->generation < (uint32_t{1} << 30)) heap.freeSlots.push_back(slot);
  }
  FreeData(data);
  return nullptr;
}

SIZE_T OrvLiveGlobalBlocks() {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> g(heap.lock);
  return heap.byAddress.size();
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  return WithBlock(hMem, SIZE_T{0}, [](Block& b) { return b.size; });
}

UINT GlobalFlags(HGLOBAL hMem) {
  return WithBlock(hMem, UINT{GMEM_INVALID_HANDLE},
                   [](Block& b) -> UINT { return (b.locks & GMEM_LOCKCOUNT) | (b.flags & GMEM_DISCARDABLE); });
}

HGLOBAL GlobalHandle(LPCVOID pMem) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> g(heap.lock);
  auto it = heap.byAddress.find(reinterpret_cast<uintptr_t>(pMem));
  if (it == heap.byAddress.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return HandleOf(heap.slots[it->second], it->second);
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  Heap& heap = TheHeap();
  std::unique_lock<std::mutex> g(heap.lock);
  uint32_t slot;
  Block* b = Find(heap, hMem, &slot);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (uFlags & GMEM_MODIFY) {
    // Only the discardable flag can change; a block keeps its kind.
    b->flags = (b->flags & ~GMEM_DISCARDABLE) | (uFlags & GMEM_DISCARDABLE);
    return hMem;
  }
  const bool zero = (uFlags & GMEM_ZEROINIT) != 0;
  if (dwBytes <= b->capacity) {
    if (zero && dwBytes > b->size) std::memset(static_cast<BYTE*>(b->data) + b->size, 0, dwBytes - b->size);
    b->size = dwBytes;
    return hMem;
  }
  // The data must move: a fixed block only when the caller allows it
  // (its handle, the address, changes), a locked moveable block likewise.
  const bool moveable = (b->flags & GMEM_MOVEABLE) != 0;
  if ((!moveable || b->locks > 0) && !(uFlags & GMEM_MOVEABLE)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (dwBytes > (SIZE_T{1} << 40)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // What lies beyond the old contents reads zero (a large block's fresh
  // pages already do).
  Storage data;
  const bool fresh = CapacityFor(dwBytes) >= kFreshPagesBytes;
  if (!AllocateData(dwBytes, fresh, &data)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(data.data, b->data, b->size);
  if (!fresh) std::memset(static_cast<BYTE*>(data.data) + b->size, 0, CapacityFor(dwBytes) - b->size);
  const Storage old = StorageOf(*b);
  heap.byAddress.erase(reinterpret_cast<uintptr_t>(old.data));
  SetStorage(b, data);
  b->size = dwBytes;
  b->capacity = CapacityFor(dwBytes);
  heap.byAddress.emplace(reinterpret_cast<uintptr_t>(data.data), slot);
  HGLOBAL result = HandleOf(*b, slot);
  g.unlock();
  FreeData(old);
  return result;
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return GlobalAlloc(uFlags, uBytes); }
LPVOID LocalLock(HLOCAL hMem) { return GlobalLock(hMem); }
BOOL LocalUnlock(HLOCAL hMem) { return GlobalUnlock(hMem); }
HLOCAL LocalFree(HLOCAL hMem) { return GlobalFree(hMem); }
SIZE_T LocalSize(HLOCAL hMem) { return GlobalSize(hMem); }
