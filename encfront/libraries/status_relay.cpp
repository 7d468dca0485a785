/*
 * Passes coded-picture reports from the video library's thread to the client's callback on a
 * separate thread, through a single picture buffer. Two auto-reset events hand that buffer back
 * and forth: free lets the library's side fill it, request lets the relay thread deliver it. A
 * report that finds the buffer busy for too long is dropped. Starting must precede reports, and
 * stopping ends the thread before the events, lock and memory are released.
 */
#include "libraries/status_relay.h"

#include <atomic>
#include <cstring>

#include "base/build.h"
#include "params/rates.h"
#include "libraries/binding.h"

namespace encfront {
namespace {

constexpr SIZE_T kRelayStack = 4096;
// Half an hour in milliseconds; when it runs out the thread simply waits again.
constexpr DWORD kRelayRound = 1800000;
// The longest, in milliseconds, that a report holds up the library's thread before it is dropped.
constexpr DWORD kFreeWait = 50;

struct Relay {
  std::atomic<bool> running{false};
  HGLOBAL block = nullptr;
  BYTE* picture = nullptr;  // the buffer's first 8-byte boundary
  size_t pictureBytes = 0;
  BITMAPINFOHEADER header{};
  VideoStatusData data{};
  CRITICAL_SECTION lock;
  HANDLE request = nullptr, free = nullptr;
  std::atomic<bool> stop{false};
  HANDLE thread = nullptr;
  std::atomic<bool> ended{false};
  // The client's status callback and the session handle it is called with.
  EncodeCallBackProc callBack = nullptr;
  HANDLE handle = nullptr;
};

Relay& R() {
  static Relay relay;
  return relay;
}

DWORD WINAPI StatusRelayThread(LPVOID) {
  Relay& r = R();
  for (;;) {
    const DWORD w = WaitForSingleObject(r.request, kRelayRound);
    if (w == WAIT_TIMEOUT) continue;
    if (w != WAIT_OBJECT_0 || r.stop) break;
    EnterCriticalSection(&r.lock);
    // Runs under the lock, and the data points into the shared buffer, which the next report
    // overwrites; a client that needs the picture later must copy it.
    if (r.callBack) r.callBack(r.handle, ID_MPEG_VIDEOSTATUS, ULONG_PTR(&r.data), 0);
    LeaveCriticalSection(&r.lock);
    SetEvent(r.free);
  }
  // Wakes a StopStatusRelay that is waiting on this event.
  SetEvent(r.free);
  r.ended = true;
  return 0;
}

// Needs an initialized lock, so StartStatusRelay cleans up by itself when the memory fails.
void Release() {
  Relay& r = R();
  if (r.request) CloseHandle(r.request);
  if (r.free) CloseHandle(r.free);
  r.request = r.free = nullptr;
  DeleteCriticalSection(&r.lock);
  if (r.block) {
    GlobalUnlock(r.block);
    GlobalFree(r.block);
  }
  r.block = nullptr;
  r.picture = nullptr;
}

}  // namespace

DWORD StartStatusRelay(const BITMAPINFOHEADER& output, DWORD resizeFlag, HANDLE handle, EncodeCallBackProc callBack) {
  Relay& r = R();
  r.header = output;
  r.handle = handle;
  r.callBack = callBack;
  LONG w = output.biWidth, h = output.biHeight < 0 ? -output.biHeight : output.biHeight;
  LookupFrameSize(resizeFlag, &w, &h);
  r.header.biWidth = w;
  r.header.biHeight = h;
  // Rounds the width up to 16 and the height to 32: 352x240 becomes 352x256, and at 12 bits a
  // pixel takes 135168 bytes.
  const size_t w16 = (size_t(w) + 15) & ~size_t{15}, h32 = (size_t(h) + 31) & ~size_t{31};
  r.pictureBytes = w16 * h32 * 3 / 2;
  // Seven spare bytes leave room to move the start up to an 8-byte boundary.
  r.block = GlobalAlloc(GHND, r.pictureBytes + 7);
  BYTE* base = r.block ? static_cast<BYTE*>(GlobalLock(r.block)) : nullptr;
  if (!base) {
    if (r.block) GlobalFree(r.block);
    r.block = nullptr;
    return ENC_NO_MEMORY;
  }
  r.picture = reinterpret_cast<BYTE*>((reinterpret_cast<uintptr_t>(base) + 7) & ~uintptr_t{7});
  r.data = VideoStatusData{0, r.picture, &r.header};
  InitializeCriticalSection(&r.lock);
  r.running = true;
  r.request = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  r.free = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  r.stop = false;
  r.ended = false;
  r.thread = (r.request && r.free) ? CreateThread(nullptr, kRelayStack, StatusRelayThread, nullptr, 0, nullptr)
                                   : nullptr;
  if (!r.thread) {
    r.running = false;
    Release();
    return ENC_INTERNAL;
  }
  SetThreadPriority(r.thread, THREAD_PRIORITY_ABOVE_NORMAL);
  // Declares the buffer empty, which lets the first report in.
  SetEvent(r.free);
  return ENC_OK;
}

DWORD WINAPI VideoStatusCallBack(HANDLE, DWORD picturesCoded, BYTE* picture) {
  Relay& r = R();
  if (!r.running || WaitForSingleObject(r.free, kFreeWait) != WAIT_OBJECT_0) return 0;
  EnterCriticalSection(&r.lock);
  r.data.picturesCoded = picturesCoded;
  // The rounded size is a multiple of 768, so whole groups of four bytes cover it; the library's
  // picture must be that large.
  std::memcpy(r.picture, picture, r.pictureBytes / 4 * 4);
  LeaveCriticalSection(&r.lock);
  ResetEvent(r.free);
  return SetEvent(r.request) ? DWORD(ENC_OK) : DWORD(ENC_INTERNAL);
}

DWORD StopStatusRelay() {
  Relay& r = R();
  // The exchange lets one caller do the teardown and turns new reports away at once.
  if (!r.running.exchange(false)) return ENC_OK;
  r.stop = true;
  if (SetEvent(r.request)) WaitForSingleObject(r.free, kLibraryHandshake);
  if (r.thread) {
    // An idle relay has free signalled already, so the wait above can return early; this one is
    // for the thread's real end.
    WaitForSingleObject(r.thread, kLibraryHandshake);
    CloseHandle(r.thread);
    r.thread = nullptr;
  }
  Release();
  return ENC_OK;
}

}  // namespace encfront
