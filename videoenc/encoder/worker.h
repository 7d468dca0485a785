// The worker thread that runs every coding command, with its one-slot
// mailbox, command and completion events.
#pragma once

#include <atomic>

#include "encoder/encoder_state.h"

namespace venc {

enum : DWORD {
  kCommandHandshake = 10,
  kCommandEncode = 11,
  kCommandFlush = 12,
  kCommandExit = 13,
};

constexpr DWORD kWorkerTimeout = 180000;  // ms

struct WorkerControl {
  CRITICAL_SECTION lock;
  HANDLE commandEvent;
  HANDLE completionEvent;
  DWORD* resultCell;
  // Mailbox, guarded by the lock.
  HANDLE handle;
  DWORD command;
  VideoEncodeRecord* record;
};

extern WorkerControl g_worker;
extern HANDLE g_workerThread;
extern DWORD g_workerThreadId;
// 1 while the worker runs a command; written by the worker only.
extern std::atomic<DWORD> g_busy;

DWORD StartEncodeThread(VideoBeginRecord* record);
DWORD PostEncodeCommand(HANDLE handle, VideoEncodeRecord* record, DWORD flush);
DWORD WINAPI EncodeThreadProc(LPVOID control);
DWORD WaitEncodeThread();
DWORD StopEncodeThread();

}  // namespace venc
