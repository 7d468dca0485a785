// Moveable and fixed global memory.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "win32/win32.h"

namespace {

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
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_EQ(GlobalHandle(p), h);
  EXPECT_TRUE(GlobalUnlock(h));  // still locked once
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
  EXPECT_NE(next, h);
  int local = 0;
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
      r = h;
    } else {
      ASSERT_NE(r, nullptr) << c.what;
      EXPECT_EQ(r == h, c.sameHandle) << c.what;
      EXPECT_EQ(GlobalSize(r), 100000u) << c.what;
    }
    auto* q = static_cast<BYTE*>(GlobalLock(r));
    EXPECT_EQ(std::memcmp(q, "0123456789abcdef", 16), 0) << c.what;
    if (c.succeeds) {
      EXPECT_EQ(q[99999], 0) << c.what;
      EXPECT_TRUE(Aligned16(q)) << c.what;
    }
    EXPECT_EQ(GlobalFree(r), nullptr) << c.what;
  }
}

TEST(GlobalMemory, ShrinkingStaysInPlace) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 256);
  void* p = GlobalLock(h);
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
  const SIZE_T before = OrvLiveGlobalBlocks();
  HGLOBAL moveable = GlobalAlloc(GHND, 100);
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
