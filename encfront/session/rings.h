// The worker contexts of a session: the input ring a producer fills and its
// worker takes, the output ring the worker codes into and the system worker
// takes from, their sizes, and the start and stop of a worker.
#pragma once

#include <atomic>
#include <vector>

#include "win32/win32.h"

namespace encfront {

struct EncodeSession;
struct ParamModel;

constexpr DWORD kOutputSlots = 6;

// A coded block announced to the system worker.
struct CodeRecord {
  DWORD message;     // the request identifier
  BYTE* data;
  DWORD bytes;
  DWORD total;       // running byte total of the stream
  DWORD zero;
  DWORD slotChange;  // 1: the last block of its output slot
};

// What every worker has: its lock, the events that stop it and that it
// sets when it ends, its thread, and what it tells the session's end (that
// it processed its flush, or ended), with a manual-reset event that wakes
// whoever waits for either.
struct WorkerThread {
  CRITICAL_SECTION lock;
  bool lockMade = false;
  HANDLE stopEvent = nullptr;  // manual reset
  HANDLE doneEvent = nullptr;  // auto reset
  HANDLE settled = nullptr;    // manual reset
  HANDLE thread = nullptr;
  std::atomic<bool> ended{false};
  std::atomic<bool> flushProcessed{false};
  std::atomic<DWORD> steps{0};  // requests or multiplexing steps done
  // The session the worker runs for and its model, handed by whoever
  // starts the worker.
  EncodeSession* session = nullptr;
  ParamModel* model = nullptr;

  void MarkFlushProcessed() {
    flushProcessed = true;
    if (settled) SetEvent(settled);
  }
  void MarkEnded() {
    ended = true;
    if (settled) SetEvent(settled);
  }
  // Waits until the flush is processed or the thread ended, as long as
  // `progress` (a count of the steps the session's workers took) moves
  // within each wait: true when the flush was processed.
  bool AwaitFlush(DWORD milliseconds, DWORD (*progress)()) const {
    while (!flushProcessed && !ended && settled) {
      const DWORD before = progress();
      if (WaitForSingleObject(settled, milliseconds) == WAIT_OBJECT_0 || progress() == before) break;
    }
    return flushProcessed;
  }
};

struct WorkerContext : WorkerThread {
  std::atomic<bool> flushHanded{false};  // a flush request is in the ring

  // The input ring.
  DWORD n = 0;
  DWORD slotSize = 0;
  std::vector<DWORD> messageIds;
  std::vector<BYTE*> data;          // the data of a request, 0 for a flush
  std::vector<HGLOBAL> slotHandles;
  std::vector<BYTE*> slots;
  std::vector<BYTE*> slotTable;     // handed to the client
  std::vector<DWORD> counts;        // per slot: picture mark, picture or sample count, bytes placed
  std::vector<DWORD> byteCounts;
  std::vector<HANDLE> inputReq;     // the producer filled the slot
  std::vector<HANDLE> inputEnd;     // the worker finished the request in the slot
  DWORD writeIndex = 0;
  DWORD releaseIndex = 0;
  std::atomic<LONG> pending{0};     // changed under the lock

  // The output ring.
  DWORD outSlotSize = 0;            // each slot holds 1.5 times this
  DWORD k = 0;                      // coded blocks per output slot
  HGLOBAL outHandles[kOutputSlots] = {};
  BYTE* out[kOutputSlots] = {};
  std::vector<HANDLE> codeReq;      // per CodeRecord: announced
  HANDLE codeEnd[kOutputSlots] = {};  // per output slot: released by the system worker
  std::vector<CodeRecord> codes;

  DWORD OutAllocation() const { return outSlotSize * 3 / 2; }
};

struct SystemWorkerContext : WorkerThread {
  DWORD slotSize = 0;               // each buffer holds twice this
  HGLOBAL outHandles[kOutputSlots] = {};
  BYTE* out[kOutputSlots] = {};
};

WorkerContext& VideoContext();
WorkerContext& AudioContext();
SystemWorkerContext& SystemContext();

// The sizes of a ring.
struct RingSizes {
  DWORD n;           // input slots
  DWORD firstFree;   // the producer's release index starts here
  DWORD slotSize;    // bytes per input slot
  DWORD outSlotSize;
  DWORD k;           // coded blocks per output slot
};

// What the video ring is sized from.
struct VideoRingInput {
  DWORD bFrames;        // B pictures between anchors (video word 10)
  DWORD bitRate;        // video word 1
  DWORD maxBitRate;     // video word 24
  DWORD bitRateMode;    // video word 23
  bool lowBitRate;      // video word 18
  double outputRate;    // coded pictures per second
  double ratio;         // output rate / input rate
  LONG width, height;   // the input picture
  WORD bitCount;
  DWORD compression;
  bool keepcut;
  double pictureRate;   // of the Keepcut budget
};
RingSizes VideoRingSizes(const VideoRingInput& in);

// What the audio ring is sized from.
struct AudioRingInput {
  bool withVideo;
  double inputRate;          // input pictures per second
  DWORD samplingRate;        // of the PCM
  DWORD codedFrequency;      // of the coded audio, Hz
  WORD channels, bitsPerSample;
  DWORD codedBytesPerSecond;
  DWORD bFrames;
  bool keepcut;
  DWORD keepcutBudget;       // coded bytes of one picture period, plus 1
};
// Also gives the chunk in sample frames.
RingSizes AudioRingSizes(const AudioRingInput& in, DWORD* chunkSamples);

// The system output slot size.
DWORD SystemSlotSize(DWORD systemRate, bool lowBitRate, DWORD bitRateMode, DWORD videoRate, DWORD maxVideoRate,
                     double ratio);

// Whether a picture format is packed 4:2:2 (YUY2 or UYVY), which the front
// end turns into 4:2:0, or 4:2:0 itself.
bool PackedYuvFormat(const BITMAPINFOHEADER& h);
bool PlanarYuvFormat(const BITMAPINFOHEADER& h);

// Builds a context and starts its thread: 0, 3 (memory) or 6 (events,
// thread).
DWORD DoFileEncBeginThread(WorkerContext& c, const RingSizes& sizes, LPTHREAD_START_ROUTINE routine);
DWORD DoFileEncSystemBegin(SystemWorkerContext& c, DWORD slotSize, LPTHREAD_START_ROUTINE routine);
// Stops the thread (abandoning it after 3000 ms twice); tolerates a
// context that was never completed. The context's memory stays: a library
// may still be working on a request its worker gave up waiting for, so it
// is freed by FreeWorkerRing once the libraries are closed.
void DoFileEncEndThread(WorkerContext& c, const char* function);
void DoFileEncSystemEnd(SystemWorkerContext& c);
// Frees what a stopped context holds (slots, output slots, events).
void FreeWorkerRing(WorkerContext& c);
void FreeSystemWorkerRing(SystemWorkerContext& c);

// The thread routines.
DWORD WINAPI FileEncVideoFunc(LPVOID context);
DWORD WINAPI FileEncAudioFunc(LPVOID context);
DWORD WINAPI FileEncSystemFunc(LPVOID context);

}  // namespace encfront
