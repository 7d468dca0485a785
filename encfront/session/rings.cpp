/*
 * Sizes, builds, starts, stops and frees the rings that carry data between a session's producers,
 * its workers and the system worker. The size functions turn rates and formats into a RingSizes;
 * the begin functions then allocate the memory, make the lock and events, and start the thread
 * last, so a running worker finds its context complete. A begin that fails leaves what it has
 * built, and the caller must stop the context and then free its ring. The contexts are static and
 * outlive a session, so a begin also resets state.
 */
#include "session/rings.h"

#include <algorithm>
#include <cmath>

#include "encfront/encfront.h"
#include "base/session_log.h"

namespace encfront {
namespace {

constexpr SIZE_T kWorkerStack = 8192;
constexpr DWORD kStopWait = 3000;
constexpr DWORD kFourccIyuv = MAKEFOURCC('I', 'Y', 'U', 'V');
constexpr DWORD kFourccYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kFourccUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kAudioAloneSlots = 15;        // audio input slots without video
constexpr DWORD kAudioAloneChunks = 30;    // chunks a second without video
constexpr DWORD kLayerIIFrameSamples = 1152;
// The rate the multiplexer writes for a variable system rate.
constexpr DWORD kVariableSystemRateWritten = 15482880;
constexpr DWORD kVariableSystemRate = 2147483647u;

// Negative values give 0, because converting them to DWORD directly is undefined; 29.97 gives 29.
DWORD Trunc(double v) { return v <= 0 ? 0 : DWORD(v); }

// The factor of variable-rate sessions: max(2, maximum rate / rate + 1).
DWORD VariableRateFactor(DWORD videoRate, DWORD maxVideoRate) {
  // A rate of 4000000 with a maximum of 15000000 gives 3 + 1 = 4; a rate of 0 gives 2 without
  // dividing.
  const DWORD f = videoRate ? maxVideoRate / videoRate + 1 : 2;
  return std::max<DWORD>(2, f);
}

// The block stays locked until FreeLocked, so the pointer holds as long as the handle. Both are
// set or both are null, which lets callers test the handle alone.
HGLOBAL AllocLocked(SIZE_T bytes, BYTE** pointer) {
  HGLOBAL h = GlobalAlloc(GHND, bytes);
  *pointer = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
  if (h && !*pointer) {
    GlobalFree(h);
    h = nullptr;
  }
  return h;
}

void FreeLocked(HGLOBAL& h, BYTE*& pointer) {
  if (h) {
    GlobalUnlock(h);
    GlobalFree(h);
  }
  h = nullptr;
  pointer = nullptr;
}

void CloseAll(std::vector<HANDLE>& handles) {
  for (HANDLE& h : handles)
    if (h) CloseHandle(h);
  handles.clear();
}

void CloseOne(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

// The output buffers of a worker: 0, or 3 with its log line.
DWORD AllocOutputs(HGLOBAL (&handles)[kOutputSlots], BYTE* (&pointers)[kOutputSlots], SIZE_T bytes,
                   const char* function) {
  for (DWORD j = 0; j < kOutputSlots; ++j) {
    handles[j] = AllocLocked(bytes, &pointers[j]);
    if (!handles[j]) {
      OutputLogString(function, LOG_OUTPUT_SLOT_NOT_ALLOCATED);
      return ENC_NO_MEMORY;
    }
  }
  return ENC_OK;
}

// A worker's lock and its stop, done and settled events: 0, or 6 with its
// log line.
DWORD MakeControl(WorkerThread& t, const char* function) {
  // Values of the last session may still be here: an old `ended` would make StopThread skip its
  // request, and an old `flushProcessed` would pass for this session's flush.
  t.ended = false;
  t.flushProcessed = false;
  t.steps = 0;
  InitializeCriticalSection(&t.lock);
  t.lockMade = true;
  if (!(t.settled = CreateEventA(nullptr, TRUE, FALSE, nullptr)) ||
      !(t.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr))) {
    OutputLogString(function, LOG_STOP_EVENT_NOT_CREATED);
    return ENC_INTERNAL;
  }
  if (!(t.doneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr))) {
    OutputLogString(function, LOG_DONE_EVENT_NOT_CREATED);
    return ENC_INTERNAL;
  }
  return ENC_OK;
}

DWORD StartThread(WorkerThread& t, LPTHREAD_START_ROUTINE routine, const char* function, LogText failure) {
  // The thread may run before CreateThread returns, so the context, its session and its model must
  // be filled in by now.
  if (!(t.thread = CreateThread(nullptr, kWorkerStack, routine, &t, 0, nullptr))) {
    OutputLogString(function, failure);
    return ENC_INTERNAL;
  }
  return ENC_OK;
}

// Stops a worker's thread: the stop event, 3000 ms, then abandonment; then
// its lock and events go.
void StopThread(WorkerThread& t, const char* function) {
  if (!t.ended && (!t.stopEvent || !SetEvent(t.stopEvent)))
    OutputLogString(function, LOG_THREAD_STOP_REQUEST_FAILED);
  if (t.thread) {
    bool gone = true;
    if (WaitForSingleObject(t.thread, kStopWait) != WAIT_OBJECT_0) {
      OutputLogString(function, LOG_THREAD_STOP_WAIT_FAILED);
      // TerminateThread only starts the termination, hence the second wait before the handle is
      // closed.
      if (TerminateThread(t.thread, DWORD(-1))) {
        WaitForSingleObject(t.thread, kStopWait);
      } else {
        OutputLogString(function, LOG_THREAD_TERMINATE_FAILED);
        gone = false;  // the handle stays with the thread
      }
    }
    if (gone) CloseOne(t.thread);
  }
  if (t.lockMade) DeleteCriticalSection(&t.lock);
  t.lockMade = false;
  CloseOne(t.stopEvent);
  CloseOne(t.doneEvent);
  CloseOne(t.settled);
}

}  // namespace

WorkerContext& VideoContext() {
  static WorkerContext c;
  return c;
}
WorkerContext& AudioContext() {
  static WorkerContext c;
  return c;
}
SystemWorkerContext& SystemContext() {
  static SystemWorkerContext c;
  return c;
}

bool PackedYuvFormat(const BITMAPINFOHEADER& h) {
  return h.biBitCount == 16 && (h.biCompression == kFourccYuy2 || h.biCompression == kFourccUyvy);
}

bool PlanarYuvFormat(const BITMAPINFOHEADER& h) { return h.biBitCount == 12 || h.biCompression == kFourccIyuv; }

RingSizes VideoRingSizes(const VideoRingInput& in) {
  RingSizes s{};
  // With 2 B pictures the ring has 9 slots and the release index starts at 4.
  s.n = 3 * (in.bFrames + 1);
  s.firstFree = in.bFrames + 2;
  const DWORD w = DWORD(std::max<LONG>(in.width, 0)), h = DWORD(std::abs(in.height));
  BITMAPINFOHEADER format{};
  format.biBitCount = in.bitCount;
  format.biCompression = in.compression;
  if (PlanarYuvFormat(format) || PackedYuvFormat(format)) {
    // Packed input shares this size because it is turned into 4:2:0. Width is rounded up to 16 and
    // height to 32, each plus 4: 720 x 480 takes 724 * 484 * 3 / 2 = 525624 bytes.
    s.slotSize = ((w + 15) / 16 * 16 + 4) * ((h + 31) / 32 * 32 + 4) * 3 / 2;
  } else {
    const DWORD bytes = in.bitCount == 32 ? 4 : 3;
    s.slotSize = (w * bytes + 3) / 4 * 4 * h;
  }
  if (in.keepcut && in.pictureRate > 0) {
    // Room for 8 average coded pictures: 8000000 bits a second at 25 pictures make 40000 bytes a
    // picture, so at least 320000 a slot.
    const DWORD picture = Trunc(double(in.bitRate / 8) * 1000 / (in.pictureRate * 1000));
    s.slotSize = std::max(s.slotSize, 8 * picture);
  }
  const double rate = in.outputRate;
  // One second of coded data plus bFrames + 1 pictures: 8000000 bits a second, 2 B pictures and
  // rate 25 give 1000000 * 28 / 25 = 1120000 bytes.
  double out = double(in.bitRate / 8) * (double(in.bFrames) + rate + 1) / rate;
  if (in.lowBitRate) out *= 2;
  else if (in.bitRateMode == 3) out *= VariableRateFactor(in.bitRate, in.maxBitRate);
  s.outSlotSize = Trunc(out);
  s.k = Trunc(rate);
  if (in.ratio > 1.0) {
    // k falls to the input rate: 50 coded pictures from 25 given ones make a ratio of 2 and k =
    // 25. The slot grows by ratio - 1 pictures, here to 51 / 50 of its size.
    s.k = std::max<DWORD>(1, Trunc(rate / in.ratio));
    s.outSlotSize = Trunc(double(s.outSlotSize) * (rate + in.ratio - 1) / rate) + 1;
  }
  return s;
}

RingSizes AudioRingSizes(const AudioRingInput& in, DWORD* chunkSamples) {
  RingSizes s{};
  DWORD chunk, k;
  if (in.withVideo) {
    chunk = Trunc(double(in.samplingRate) / in.inputRate) + 1;
    k = Trunc(in.inputRate);
  } else {
    chunk = in.samplingRate / kAudioAloneChunks + 1;
    k = kAudioAloneChunks;
  }
  const DWORD frame = in.codedFrequency
                          ? DWORD(uint64_t(kLayerIIFrameSamples) * in.samplingRate / in.codedFrequency) + 1
                          : 0;
  // A chunk must hold at least one Layer II frame. PCM at 32000 Hz, coded at the same rate without
  // video, starts with 1067 samples against a frame of 1153, so the chunk becomes 1153 and k drops
  // from 30 to 29. A coded frequency of 0 skips this.
  if (chunk < frame) {
    const DWORD per = std::max<DWORD>(1, frame / chunk);
    chunk = frame;
    // Signed, so that a quotient of 0 ends as 1 instead of wrapping around.
    k = std::max<LONG>(1, LONG(k / per) - 1);
  }
  s.n = in.withVideo ? 3 * (in.bFrames + 1) : kAudioAloneSlots;
  s.firstFree = 0;
  s.slotSize = chunk * in.bitsPerSample / 8 * in.channels;
  if (in.keepcut) s.slotSize = std::max(s.slotSize, 2 * in.keepcutBudget);
  s.k = std::max<DWORD>(1, k);
  // One second and two chunks of coded audio, then a fifth more: 24000 bytes a second with k = 30
  // give 25600 + 5120 = 30720.
  const DWORD base = Trunc(double(in.codedBytesPerSecond) * (s.k + 2) / s.k);
  s.outSlotSize = base + base / 5;
  if (chunkSamples) *chunkSamples = chunk;
  return s;
}

DWORD SystemSlotSize(DWORD systemRate, bool lowBitRate, DWORD bitRateMode, DWORD videoRate, DWORD maxVideoRate,
                     double ratio) {
  // The variable-rate mark is no real rate; dividing it by 8 would ask for slots of about 268
  // million bytes.
  if (systemRate == kVariableSystemRate) systemRate = kVariableSystemRateWritten;
  DWORD size = systemRate / 8;
  if (lowBitRate) size *= 3;
  else if (bitRateMode == 3) size *= VariableRateFactor(videoRate, maxVideoRate);
  if (ratio >= 4.0) size *= 2;
  return size;
}

DWORD DoFileEncBeginThread(WorkerContext& c, const RingSizes& sizes, LPTHREAD_START_ROUTINE routine) {
  constexpr const char* kFunction = "DoFileEncBeginThread";
  c.flushHanded = false;
  c.n = sizes.n;
  c.slotSize = sizes.slotSize;
  c.outSlotSize = sizes.outSlotSize;
  c.k = sizes.k;
  c.writeIndex = 0;
  c.releaseIndex = sizes.firstFree % sizes.n;
  c.pending = 0;
  // The tables get their full length, with null handles, before the first allocation, so
  // FreeWorkerRing can run after a failure at any later step.
  c.messageIds.assign(c.n, 0);
  c.data.assign(c.n, nullptr);
  c.counts.assign(c.n, 0);
  c.byteCounts.assign(c.n, 0);
  c.slotHandles.assign(c.n, nullptr);
  c.slots.assign(c.n, nullptr);
  c.codes.assign(size_t(kOutputSlots) * c.k, CodeRecord{});

  for (DWORD i = 0; i < c.n; ++i) {
    c.slotHandles[i] = AllocLocked(c.slotSize, &c.slots[i]);
    if (!c.slotHandles[i]) {
      OutputLogString(kFunction, LOG_INPUT_SLOT_NOT_ALLOCATED);
      return ENC_NO_MEMORY;
    }
  }
  c.slotTable = c.slots;
  if (const DWORD r = AllocOutputs(c.outHandles, c.out, c.OutAllocation(), kFunction)) return r;
  if (const DWORD r = MakeControl(c, kFunction)) return r;
  for (DWORD i = 0; i < c.n; ++i) {
    HANDLE req = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (req) c.inputReq.push_back(req);
    HANDLE end = req ? CreateEventA(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (end) c.inputEnd.push_back(end);
    if (!req || !end) {
      OutputLogString(kFunction, req ? LOG_INPUT_END_EVENT_NOT_CREATED
                                     : LOG_INPUT_REQUEST_EVENT_NOT_CREATED);
      return ENC_INTERNAL;
    }
  }
  // Slots below firstFree start without the finished signal, in line with releaseIndex. Audio has
  // firstFree 0, so its whole ring starts free.
  for (DWORD i = sizes.firstFree; i < c.n; ++i)
    if (!SetEvent(c.inputEnd[i])) {
      OutputLogString(kFunction, LOG_INPUT_END_EVENT_NOT_SET);
      return ENC_INTERNAL;
    }
  for (size_t r = 0; r < c.codes.size(); ++r) {
    HANDLE req = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!req) {
      OutputLogString(kFunction, LOG_CODE_REQUEST_EVENT_NOT_CREATED);
      return ENC_INTERNAL;
    }
    c.codeReq.push_back(req);
  }
  for (DWORD j = 0; j < kOutputSlots; ++j) {
    if (!(c.codeEnd[j] = CreateEventA(nullptr, FALSE, FALSE, nullptr))) {
      OutputLogString(kFunction, LOG_CODE_END_EVENT_NOT_CREATED);
      return ENC_INTERNAL;
    }
    // Output slots start as released; without this the worker's first wait for one would not end.
    if (!SetEvent(c.codeEnd[j])) {
      OutputLogString(kFunction, LOG_CODE_END_EVENT_NOT_SET);
      return ENC_INTERNAL;
    }
  }
  return StartThread(c, routine, kFunction, LOG_WORKER_NOT_STARTED);
}

DWORD DoFileEncSystemBegin(SystemWorkerContext& c, DWORD slotSize, LPTHREAD_START_ROUTINE routine) {
  constexpr const char* kFunction = "DoFileEncSystemBegin";
  c.slotSize = slotSize;
  if (const DWORD r = AllocOutputs(c.outHandles, c.out, SIZE_T(slotSize) * 2, kFunction)) return r;
  if (const DWORD r = MakeControl(c, kFunction)) return r;
  return StartThread(c, routine, kFunction, LOG_SYSTEM_WORKER_NOT_STARTED);
}

void DoFileEncEndThread(WorkerContext& c, const char* function) { StopThread(c, function); }

void FreeWorkerRing(WorkerContext& c) {
  for (DWORD i = 0; i < c.slotHandles.size(); ++i) FreeLocked(c.slotHandles[i], c.slots[i]);
  c.slotHandles.clear();
  c.slots.clear();
  c.slotTable.clear();
  for (DWORD j = 0; j < kOutputSlots; ++j) {
    FreeLocked(c.outHandles[j], c.out[j]);
    CloseOne(c.codeEnd[j]);
  }
  CloseAll(c.inputReq);
  CloseAll(c.inputEnd);
  CloseAll(c.codeReq);
  c.codes.clear();
  c.n = 0;
}

void DoFileEncSystemEnd(SystemWorkerContext& c) { StopThread(c, "DoFileEncSystemEnd"); }

void FreeSystemWorkerRing(SystemWorkerContext& c) {
  for (DWORD j = 0; j < kOutputSlots; ++j) FreeLocked(c.outHandles[j], c.out[j]);
}

}  // namespace encfront
