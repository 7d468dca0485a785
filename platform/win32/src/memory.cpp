// Global and local memory. Every block has a slot in one table; a moveable
// block's handle names its slot and the slot's generation, so a handle to
// a freed block (or a made-up one) is refused. A fixed block's handle is
// its address, found through the table of block addresses.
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

struct Block {
  void* data = nullptr;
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

void* AllocateData(size_t bytes, bool zero) {
  size_t capacity = CapacityFor(bytes);
  void* p = nullptr;
  if (posix_memalign(&p, kAlignment, capacity) != 0) return nullptr;
  if (zero) std::memset(p, 0, capacity);
  return p;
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
  void* data = AllocateData(dwBytes, (uFlags & GMEM_ZEROINIT) != 0);
  if (!data) {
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
      std::free(data);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    slot = static_cast<uint32_t>(heap.slots.size());
    heap.slots.emplace_back();
  }
  Block& b = heap.slots[slot];
  b.data = data;
  b.size = dwBytes;
  b.capacity = CapacityFor(dwBytes);
  b.flags = uFlags & (GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DISCARDABLE | GMEM_SHARE);
  b.locks = 0;
  b.inUse = true;
  heap.byAddress.emplace(reinterpret_cast<uintptr_t>(data), slot);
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
  void* data;
  {
    std::lock_guard<std::mutex> g(heap.lock);
    uint32_t slot;
    Block* b = Find(heap, hMem, &slot);
    if (!b) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    data = b->data;
    heap.byAddress.erase(reinterpret_cast<uintptr_t>(data));
    *b = Block{nullptr, 0, 0, 0, 0, b->generation + 1, false};
    // Generations run through 38 bits of the handle before a slot retires.
    if (b->generation < (uint32_t{1} << 30)) heap.freeSlots.push_back(slot);
  }
  std::free(data);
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
  void* data = AllocateData(dwBytes, false);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(data, b->data, b->size);
  std::memset(static_cast<BYTE*>(data) + b->size, 0, CapacityFor(dwBytes) - b->size);
  void* old = b->data;
  heap.byAddress.erase(reinterpret_cast<uintptr_t>(old));
  b->data = data;
  b->size = dwBytes;
  b->capacity = CapacityFor(dwBytes);
  heap.byAddress.emplace(reinterpret_cast<uintptr_t>(data), slot);
  HGLOBAL result = HandleOf(*b, slot);
  g.unlock();
  std::free(old);
  return result;
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return GlobalAlloc(uFlags, uBytes); }
LPVOID LocalLock(HLOCAL hMem) { return GlobalLock(hMem); }
BOOL LocalUnlock(HLOCAL hMem) { return GlobalUnlock(hMem); }
HLOCAL LocalFree(HLOCAL hMem) { return GlobalFree(hMem); }
SIZE_T LocalSize(HLOCAL hMem) { return GlobalSize(hMem); }
