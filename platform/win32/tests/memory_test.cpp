// Moveable and fixed global memory.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "win32/win32.h"

namespace {

// A multiple of 16 has its low four bits clear: 0x1010 & 15 is 0, while 0x1018 & 15 is 8.
bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

TEST(GlobalMemory, MoveableBlocksCountTheirLocks) {
  HGLOBAL h = GlobalAlloc(GHND, 1000);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 1000u);
  auto* p = static_cast<BYTE*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);  // a handle, not the address
  EXPECT_TRUE(Aligned16(p));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;  // GMEM_ZEROINIT
  EXPECT_EQ(GlobalLock(h), p);
  // Two GlobalLock calls have succeeded by now, and the low bits of GlobalFlags hold that count.
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_EQ(GlobalHandle(p), h);
  EXPECT_TRUE(GlobalUnlock(h));  // still locked once
  // The last error is set to another value first, so NO_ERROR afterwards shows that the call wrote
  // it. FALSE with NO_ERROR means the count went from 1 to 0; the next FALSE, with
  // ERROR_NOT_LOCKED, means it was 0 already.
  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, AFreedOrUnknownHandleFailsToLock) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64);
  ASSERT_NE(GlobalLock(h), nullptr);
  GlobalUnlock(h);
  ASSERT_EQ(GlobalFree(h), nullptr);
  // Its slot is used again at once, under a new generation.
  HGLOBAL next = GlobalAlloc(GMEM_MOVEABLE, 64);
  ASSERT_NE(next, nullptr);
  // Were the two equal, the stale h in the list below would reach the new block and GlobalFree
  // would release it.
  EXPECT_NE(next, h);
  int local = 0;
  // A freed handle, null, a made-up number and the address of a variable that no allocation
  // returned must all be refused alike.
  const HGLOBAL bad[] = {h, nullptr, reinterpret_cast<HGLOBAL>(uintptr_t{0x4000000000001234}), &local};
  for (HGLOBAL b : bad) {
    SetLastError(0);
    EXPECT_EQ(GlobalLock(b), nullptr) << b;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << b;
    EXPECT_EQ(GlobalSize(b), 0u) << b;
    EXPECT_EQ(GlobalFree(b), b) << b;  // a failed free hands the handle back
  }
  EXPECT_NE(GlobalLock(next), nullptr);
  GlobalUnlock(next);
  GlobalFree(next);
}

TEST(GlobalMemory, FixedBlocksAreTheirOwnHandles) {
  // The handle of a GMEM_FIXED block is its address, so it can be used without a lock. 33 is no
  // multiple of 16, so a size rounded up for alignment would show in GlobalSize.
  HGLOBAL h = GlobalAlloc(GPTR, 33);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(Aligned16(h));
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_EQ(GlobalHandle(h), h);
  EXPECT_EQ(GlobalSize(h), 33u);
  EXPECT_EQ(static_cast<BYTE*>(h)[32], 0);
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalLock(h), nullptr);
}

// Each case grows 16 bytes to 100000. An unlocked moveable block may move without GMEM_MOVEABLE,
// since nobody holds its address; a locked or fixed one needs the flag. When a fixed block moves
// its handle changes too, because the handle is the address.
TEST(GlobalMemory, ReAllocKeepsTheContents) {
  struct Case {
    const char* what;
    UINT allocFlags;
    bool locked;
    UINT reallocFlags;
    bool succeeds;
    bool sameHandle;
  } cases[] = {
      {"moveable, unlocked", GMEM_MOVEABLE, false, GMEM_ZEROINIT, true, true},
      {"moveable, locked, may move", GMEM_MOVEABLE, true, GMEM_MOVEABLE | GMEM_ZEROINIT, true, true},
      {"moveable, locked, may not move", GMEM_MOVEABLE, true, GMEM_ZEROINIT, false, true},
      {"fixed, may move", GMEM_FIXED, false, GMEM_MOVEABLE | GMEM_ZEROINIT, true, false},
      {"fixed, may not move", GMEM_FIXED, false, GMEM_ZEROINIT, false, true},
  };
  for (const Case& c : cases) {
    HGLOBAL h = GlobalAlloc(c.allocFlags, 16);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    std::memcpy(p, "0123456789abcdef", 16);
    if (!c.locked) GlobalUnlock(h);
    HGLOBAL r = GlobalReAlloc(h, 100000, c.reallocFlags);
    if (!c.succeeds) {
      EXPECT_EQ(r, nullptr) << c.what;
      EXPECT_EQ(GlobalSize(h), 16u) << c.what;  // the old block is kept
      // A failed resize leaves h valid and still to be freed, so the checks and the free below go
      // on with it.
      r = h;
    } else {
      ASSERT_NE(r, nullptr) << c.what;
      EXPECT_EQ(r == h, c.sameHandle) << c.what;
      EXPECT_EQ(GlobalSize(r), 100000u) << c.what;
    }
    auto* q = static_cast<BYTE*>(GlobalLock(r));
    EXPECT_EQ(std::memcmp(q, "0123456789abcdef", 16), 0) << c.what;
    if (c.succeeds) {
      // Byte 99999 is the last of the grown part, and each row of the table passes GMEM_ZEROINIT.
      EXPECT_EQ(q[99999], 0) << c.what;
      EXPECT_TRUE(Aligned16(q)) << c.what;
    }
    EXPECT_EQ(GlobalFree(r), nullptr) << c.what;
  }
}

// The pages wholly inside [p, p + size) and how many of them are resident.
struct Pages {
  size_t count = 0, resident = 0;
};
// Rounds the start up and the end down to a page. With 4096-byte pages, p = 0x1010 and size =
// 0x3000, first is 0x2000 and end is 0x4000, so two pages count. Partly covered pages are left out
// because neighbouring memory may have made them resident. A count of 0 means that no whole page
// lies inside or that mincore failed.
Pages PagesOf(const void* p, size_t size) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) / page * page;
  Pages pages;
  if (end <= first) return pages;
  std::vector<unsigned char> in((end - first) / page);
  if (mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) return pages;
  pages.count = in.size();
  // mincore defines only the lowest bit of each byte, so the others are masked off.
  for (unsigned char c : in) pages.resident += c & 1;
  return pages;
}

// A large block that starts zeroed is made of fresh pages, not of memory
// written over with zeros: its pages are not resident until used (at most
// the page or huge page the caller's contents went to), and it reads zero
// even where a block of its size was filled and freed just before.
TEST(GlobalMemory, LargeZeroedBlocksTakeFreshPages) {
  // 8 MiB is 2048 pages of 4096 bytes, which puts the limit of half at 1024. A 2 MiB huge page
  // touched by the copied contents makes only 512 of them resident.
  constexpr SIZE_T kLarge = SIZE_T{8} << 20;
  constexpr char kKept[] = "0123456789abcdef";
  struct Case {
    const char* what;
    UINT flags;
    SIZE_T bytes;
    bool local;
    bool grown;  // from a 16-byte block holding kKept
  } cases[] = {
      {"moveable, zeroed", GHND, kLarge, false, false},
      {"fixed, zeroed, an odd size", GPTR, kLarge + 3, false, false},
      {"local, zeroed", LPTR, kLarge, true, false},
      {"a small block grown", GMEM_MOVEABLE, kLarge, false, true},
  };
  for (const Case& c : cases) {
    // Memory of the size, dirty, for the heap to hand out again.
    HGLOBAL dirty = GlobalAlloc(GMEM_FIXED, c.bytes);
    ASSERT_NE(dirty, nullptr) << c.what;
    std::memset(dirty, 0x5A, c.bytes);
    ASSERT_EQ(GlobalFree(dirty), nullptr) << c.what;

    HGLOBAL h;
    if (c.grown) {
      h = GlobalAlloc(c.flags, 16);
      std::memcpy(GlobalLock(h), kKept, 16);
      GlobalUnlock(h);
      // GMEM_ZEROINIT is not passed, yet the scan below expects zeros after the first 16 bytes.
      h = GlobalReAlloc(h, c.bytes, GMEM_MOVEABLE);
    } else {
      h = c.local ? LocalAlloc(c.flags, c.bytes) : GlobalAlloc(c.flags, c.bytes);
    }
    ASSERT_NE(h, nullptr) << c.what;
    ASSERT_EQ(GlobalSize(h), c.bytes) << c.what;
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(p, nullptr) << c.what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << c.what;
    // Must be counted before the scan below, since reading a page makes it resident.
    const Pages pages = PagesOf(p, c.bytes);
    ASSERT_GT(pages.count, 0u) << c.what;
    EXPECT_LT(pages.resident, pages.count / 2) << c.what << ": " << pages.resident << " of " << pages.count;
    SIZE_T from = 0;
    if (c.grown) {
      EXPECT_EQ(std::memcmp(p, kKept, 16), 0) << c.what;
      from = 16;
    }
    SIZE_T nonzero = 0;
    for (SIZE_T i = from; i < c.bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u) << c.what;
    p[c.bytes - 1] = 1;  // the whole block is writable
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr) << c.what;
    EXPECT_EQ(GlobalLock(h), nullptr) << c.what;
  }
}

// A large zeroed block shrunk and grown again in place reads zero where it
// grows with GMEM_ZEROINIT, and moves with its contents beyond its size.
TEST(GlobalMemory, LargeZeroedBlocksResizeAsOthers) {
  constexpr SIZE_T kLarge = SIZE_T{1} << 20;
  HGLOBAL h = GlobalAlloc(GHND, kLarge);
  auto* p = static_cast<BYTE*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  // With every byte at 0x77, a zero read later can only come from the resizes. Byte 99 is the last
  // one that the shrink to 100 keeps; the bytes from 100 up must be cleared when the block grows
  // again.
  std::memset(p, 0x77, kLarge);
  GlobalUnlock(h);
  ASSERT_EQ(GlobalReAlloc(h, 100, 0), h);
  ASSERT_EQ(GlobalReAlloc(h, kLarge, GMEM_ZEROINIT), h);
  p = static_cast<BYTE*>(GlobalLock(h));
  EXPECT_EQ(p[99], 0x77);
  EXPECT_EQ(p[100], 0);
  EXPECT_EQ(p[kLarge - 1], 0);
  GlobalUnlock(h);
  HGLOBAL moved = GlobalReAlloc(h, 4 * kLarge, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  p = static_cast<BYTE*>(GlobalLock(moved));
  EXPECT_EQ(p[99], 0x77);
  EXPECT_EQ(p[100], 0);
  EXPECT_EQ(p[4 * kLarge - 1], 0);
  GlobalUnlock(moved);
  EXPECT_EQ(GlobalFree(moved), nullptr);
}

TEST(GlobalMemory, ShrinkingStaysInPlace) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 256);
  void* p = GlobalLock(h);
  // The lock is still held and GMEM_MOVEABLE is not passed, so the block may not move, and p has
  // to stay its address.
  EXPECT_EQ(GlobalReAlloc(h, 10, 0), h);
  EXPECT_EQ(GlobalSize(h), 10u);
  EXPECT_EQ(GlobalLock(h), p);
  GlobalFree(h);
}

TEST(GlobalMemory, ManyThreadsAllocateAndFreeAtOnce) {
  std::thread workers[4];
  std::atomic<int> failures{0};
  for (auto& w : workers) {
    w = std::thread([&] {
      std::vector<HGLOBAL> blocks;
      // Blocks have 1 to 500 bytes, and p[i] is the last byte of a block of 1 + i. They are freed
      // only after the loop, so up to 2000 can be live at once across the four threads.
      for (int i = 0; i < 500; ++i) {
        HGLOBAL h = GlobalAlloc(GHND, 1 + i);
        auto* p = static_cast<BYTE*>(GlobalLock(h));
        if (!p) ++failures;
        else p[i] = 1;
        GlobalUnlock(h);
        blocks.push_back(h);
      }
      for (HGLOBAL h : blocks) {
        if (GlobalFree(h) != nullptr) ++failures;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
}

TEST(GlobalMemory, LiveBlocksAreCountedUntilFreed) {
  // Other code in the process may hold blocks, so the counts are compared with this start and not
  // with zero.
  const SIZE_T before = OrvLiveGlobalBlocks();
  HGLOBAL moveable = GlobalAlloc(GHND, 100);
  // A block of zero bytes still gets a handle, counts as live and has to be freed.
  HGLOBAL fixed = GlobalAlloc(GPTR, 0);
  HLOCAL local = LocalAlloc(LHND, 10);
  ASSERT_TRUE(moveable && fixed && local);
  EXPECT_EQ(OrvLiveGlobalBlocks(), before + 3);
  HGLOBAL grown = GlobalReAlloc(moveable, 1 << 20, GMEM_MOVEABLE);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(OrvLiveGlobalBlocks(), before + 3);
  EXPECT_EQ(GlobalFree(grown), nullptr);
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(OrvLiveGlobalBlocks(), before + 1);
  EXPECT_NE(GlobalFree(fixed), nullptr);  // a second free is refused and changes nothing
  EXPECT_EQ(OrvLiveGlobalBlocks(), before + 1);
  EXPECT_EQ(LocalFree(local), nullptr);
  EXPECT_EQ(OrvLiveGlobalBlocks(), before);
}

TEST(GlobalMemory, TheFailingSizeHookRefusesThatSizeAlone) {
  OrvFailGlobalAllocOfSize(260);
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(GPTR, 260), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(LocalAlloc(LHND, 260), nullptr);
  HGLOBAL other = GlobalAlloc(GPTR, 261);
  EXPECT_NE(other, nullptr);
  GlobalFree(other);
  // Zero clears the hook. Left set, it would make later allocations of 260 bytes in this process
  // fail as well.
  OrvFailGlobalAllocOfSize(0);
  HGLOBAL again = GlobalAlloc(GPTR, 260);
  EXPECT_NE(again, nullptr);
  GlobalFree(again);
}

TEST(LocalMemory, WorksLikeGlobalMemory) {
  HLOCAL h = LocalAlloc(LHND, 8);
  auto* p = static_cast<BYTE*>(LocalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[7], 0);
  EXPECT_EQ(LocalSize(h), 8u);
  LocalUnlock(h);
  EXPECT_EQ(LocalFree(h), nullptr);
  EXPECT_EQ(LocalLock(h), nullptr);
}

}  // namespace
