/*
 * Runs every coding command on one worker thread, so a caller can post a frame and wait for it
 * later. StartEncodeThread creates the thread and proves it alive with a handshake;
 * PostEncodeCommand then fills the single mailbox slot in g_worker and signals commandEvent.
 * EncodeThreadProc runs the command, stores its result through resultCell and signals
 * completionEvent, which WaitEncodeThread waits for. The mailbox holds one command, so each post
 * has to be completed before the next one, and StopEncodeThread comes last.
 */
#include "encoder/worker.h"

#include "encoder/coding_stage.h"

#include <cstdio>

namespace venc {

WorkerControl g_worker;
HANDLE g_workerThread = nullptr;
DWORD g_workerThreadId = 0;
std::atomic<DWORD> g_busy{0};

DWORD WINAPI EncodeThreadProc(LPVOID param) {
  WorkerControl* control = static_cast<WorkerControl*>(param);
  g_busy = 0;
  for (;;) {
    // A timeout only starts the wait again, so an idle worker outlives the 180 seconds; the
    // procedure returns on kCommandExit alone.
    if (WaitForSingleObject(control->commandEvent, kWorkerTimeout) != WAIT_OBJECT_0) continue;
    g_busy = 1;
    // The mailbox is copied out under the lock, so the lock is not held while a frame is coded.
    EnterCriticalSection(&control->lock);
    HANDLE handle = control->handle;
    const DWORD command = control->command;
    VideoEncodeRecord* record = control->record;
    LeaveCriticalSection(&control->lock);
    switch (command) {
      case kCommandHandshake:
        g_busy = 0;
        SetEvent(control->completionEvent);
        break;
      case kCommandEncode: {
        const DWORD r = EncodeFrameCommand(handle, record);
        *control->resultCell = r;
        // Cleared before the event is set, so a caller woken by the completion already reads 0.
        g_busy = 0;
        if (r == VENC_OUTPUT_FULL) g.seq.buffered = 0;
        SetEvent(control->completionEvent);
        break;
      }
      case kCommandFlush: {
        const DWORD r = FlushCommand(handle, record);
        *control->resultCell = r;
        g_busy = 0;
        SetEvent(control->completionEvent);
        break;
      }
      case kCommandExit:
        g_busy = 0;
        SetEvent(control->completionEvent);
        return 0;
      default:
        break;
    }
    g_busy = 0;
  }
}

DWORD StartEncodeThread(VideoBeginRecord* record) {
  WorkerControl& c = g_worker;
  // Created suspended because the thread's id goes into the event names, and the lock and events
  // must exist before the thread first uses them.
  g_workerThread =
      CreateThread(nullptr, 0, EncodeThreadProc, &c, CREATE_SUSPENDED, &g_workerThreadId);
  if (!g_workerThread) return VENC_WRONG_STATE;
  InitializeCriticalSection(&c.lock);
  char name[32];
  std::snprintf(name, sizeof name, "VidEvent%lX", static_cast<unsigned long>(g_workerThreadId));
  c.commandEvent = CreateEventA(nullptr, FALSE, FALSE, name);
  std::snprintf(name, sizeof name, "ApvEvent%lX", static_cast<unsigned long>(g_workerThreadId));
  c.completionEvent = c.commandEvent ? CreateEventA(nullptr, FALSE, FALSE, name) : nullptr;
  bool ok = c.commandEvent && c.completionEvent && ResumeThread(g_workerThread) != DWORD(-1);
  if (ok) {
    EnterCriticalSection(&c.lock);
    c.command = kCommandHandshake;
    LeaveCriticalSection(&c.lock);
    // Set before the command event, so the worker has its result cell before any coding command
    // can arrive.
    c.resultCell = record->resultCell;
    record->completionEvent = c.completionEvent;
    ok = SetEvent(c.commandEvent) &&
         WaitForSingleObject(c.completionEvent, kWorkerTimeout) == WAIT_OBJECT_0;
  }
  if (ok) return VENC_OK;
  // The thread is ended first, as it may be using the events and the lock released below.
  TerminateThread(g_workerThread, 0xFFFFFFFFu);
  CloseHandle(g_workerThread);
  g_workerThread = nullptr;
  if (c.completionEvent) CloseHandle(c.completionEvent);
  if (c.commandEvent) CloseHandle(c.commandEvent);
  c.completionEvent = c.commandEvent = nullptr;
  DeleteCriticalSection(&c.lock);
  record->completionEvent = nullptr;
  return VENC_WRONG_STATE;
}

DWORD PostEncodeCommand(HANDLE handle, VideoEncodeRecord* record, DWORD flush) {
  WorkerControl& c = g_worker;
  EnterCriticalSection(&c.lock);
  c.handle = handle;
  c.record = record;
  // Any flush value other than 1 posts an encode.
  c.command = flush == 1 ? kCommandFlush : kCommandEncode;
  LeaveCriticalSection(&c.lock);
  // Drops a completion nobody waited for, which would otherwise end the next wait early; it has to
  // come before the command is signalled.
  ResetEvent(c.completionEvent);
  return SetEvent(c.commandEvent) ? VENC_OK : VENC_WRONG_STATE;
}

DWORD WaitEncodeThread() {
  return WaitForSingleObject(g_worker.completionEvent, kWorkerTimeout) == WAIT_OBJECT_0
             ? VENC_OK
             : VENC_WRONG_STATE;
}

DWORD StopEncodeThread() {
  WorkerControl& c = g_worker;
  DWORD result = VENC_OK;
  EnterCriticalSection(&c.lock);
  c.command = kCommandExit;
  LeaveCriticalSection(&c.lock);
  if (!ResetEvent(c.completionEvent)) result = VENC_WRONG_STATE;
  if (!SetEvent(c.commandEvent)) return VENC_WRONG_STATE;
  // Waits for the thread itself rather than its completion event, as the lock and events can go
  // only once it has left.
  if (WaitForSingleObject(g_workerThread, kWorkerTimeout) != WAIT_OBJECT_0)
    TerminateThread(g_workerThread, 0xFFFFFFFFu);
  CloseHandle(g_workerThread);
  g_workerThread = nullptr;
  DeleteCriticalSection(&c.lock);
  if (!CloseHandle(c.commandEvent)) result = VENC_WRONG_STATE;
  if (!CloseHandle(c.completionEvent)) result = VENC_WRONG_STATE;
  c.commandEvent = c.completionEvent = nullptr;
  c.resultCell = nullptr;
  return result;
}

}  // namespace venc
