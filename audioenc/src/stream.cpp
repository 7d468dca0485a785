// The streaming entry points (QzAudio*): one encoder per process, fed with
// PCM chunks in the caller's format and coded on the library's worker
// thread; the conversion path to 16-bit samples at the coded rate is chosen
// at Begin.
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "audioenc/audioenc.h"
#include "coder.h"
#include "layer2.h"
#include "ratechange.h"
#include "tables.h"
#include "win32/win32.h"

using namespace orv::audioenc;

namespace {

constexpr DWORD kHandshakeMs = 180000;
constexpr DWORD kBusyWaitMs = 3000;
constexpr LONG kCmdStart = 10, kCmdEncode = 11, kCmdFlush = 12, kCmdExit = 13;

// The worker's context: the posted job, its events and flags.
struct Worker {
  CRITICAL_SECTION cs;
  bool csReady = false;
  HANDLE start = nullptr;
  HANDLE done = nullptr;
  HANDLE thread = nullptr;
  LONG* lpErrorCode = nullptr;
  HMPAUDIO jobHandle = nullptr;
  LONG command = 0;
  AudioEncodeChunk* chunk = nullptr;
  std::atomic<LONG> busy{0};
  std::atomic<LONG> abort{0};
  std::atomic<LONG> exited{0};
};

struct Instance {
  bool open = false;
  bool begun = false;
  bool paramsSet = false;
  HMPAUDIO mp = nullptr;
  int32_t channelFlag = kChannelsAsIs;
  unsigned char block[64] = {};
  PCMWAVEFORMAT input{};
  PCMWAVEFORMAT output{};
  uint32_t minOutput = 0;

  // Conversion path.
  bool expand = false, upsample = false, cross = false;
  uint32_t inRate = 0, inBits = 16, inChannels = 1, target = 44100;
  uint32_t F = 0;          // one frame of 16-bit input samples, in bytes
  uint32_t frameStep = 0;  // I: input bytes per frame
  uint32_t K = 0, B = 0;   // conversion chunk and block alignment (cross-family)
  std::vector<uint8_t> expandBuf, upBuf, rateBuf;
  uint32_t leftover = 0;   // rate-changed bytes waiting in rateBuf
  RateChanger rc;
  std::vector<uint8_t> residual;
  size_t residualCount = 0;
  uint8_t silenceByte = 0;  // what the flush pads with: 0x80 for 8-bit input, else 0

  Worker worker;
};

Instance g;

bool Locks(HQZAUDIO handle) { return g.open && handle != nullptr && handle == g.mp; }

uint32_t FamilyRate(uint32_t rate) {
  switch (rate) {
    case 8000: case 16000: case 32000: return 32000;
    case 11025: case 22050: case 44100: return 44100;
    case 12000: case 24000: case 48000: return 48000;
    default: return 0;
  }
}
LONG IndexOfRate(uint32_t rate) { return rate == 44100 ? 0 : rate == 48000 ? 1 : 2; }
uint32_t RateOfIndex(LONG index) { return index == 0 ? 44100 : index == 1 ? 48000 : 32000; }

bool InputFormatOk(const PCMWAVEFORMAT& f) {
  return f.wf.wFormatTag == 1 && (f.wf.nChannels == 1 || f.wf.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && FamilyRate(f.wf.nSamplesPerSec) != 0;
}
bool OutputFormatOk(const PCMWAVEFORMAT& f) {
  uint32_t r = f.wf.nSamplesPerSec;
  return f.wf.wFormatTag == 1 && (f.wf.nChannels == 1 || f.wf.nChannels == 2) &&
         (r == 32000 || r == 44100 || r == 48000) && f.wBitsPerSample == 16;
}

// Whether input at `rate` can be coded at the rate of sampling-frequency
// index `index`: up-sampled within its family, or changed between the full
// rates 32000, 44100 and 48000 (by the real-time build only towards 44.1
// kHz). `cross` tells which of the two.
bool RateFitsIndex(uint32_t rate, LONG index, bool* cross = nullptr) {
  const uint32_t target = RateOfIndex(index);
  const bool sameFamily = FamilyRate(rate) == target;
  if (cross) *cross = !sameFamily;
  if (sameFamily) return true;
  if (rate != 32000 && rate != 44100 && rate != 48000) return false;
#ifdef ORV_AUDIOENC_RT
  return target == 44100;
#else
  return true;
#endif
}

// Format check (6), the input rate against the block's index (6), then
// mode check (7).
LONG CheckFormats(const PCMWAVEFORMAT* in, const PCMWAVEFORMAT* out, const MPAudioParam* p) {
  if (!InputFormatOk(*in)) return MPA_INVALID;
  if (out && !OutputFormatOk(*out)) return MPA_INVALID;
  if (p && !RateFitsIndex(in->wf.nSamplesPerSec, p->samplingFrequency)) return MPA_INVALID;
  if (out && p) {
    if (out->wf.nChannels == 1 && p->mode != kModeSingle) return MPA_MODE_MISMATCH;
    if (out->wf.nChannels == 2 && p->mode == kModeSingle) return MPA_MODE_MISMATCH;
  }
  return MPA_OK;
}

void MakeDefaults(const PCMWAVEFORMAT& in, PCMWAVEFORMAT* out, MPAudioParam* p) {
  const WORD ch = in.wf.nChannels;
  const uint32_t family = FamilyRate(in.wf.nSamplesPerSec);
  out->wf.wFormatTag = 1;
  out->wf.nChannels = ch;
  out->wf.nSamplesPerSec = family ? family : 6;
  out->wf.nAvgBytesPerSec = ch == 1 ? 16000 : 24000;
  out->wf.nBlockAlign = static_cast<WORD>(2 * ch);
  out->wBitsPerSample = 16;
  *p = MPAudioParam{};
  p->layer = 2;
  p->id = 1;
  p->bitRateIndex = ch == 1 ? 8 : 10;
  p->mode = ch == 1 ? kModeSingle : kModeStereo;
  p->samplingFrequency = IndexOfRate(family ? family : 32000);
  p->padding = 1;
}

LONG DefaultParam(AudioEncodeParamSet* set) {
  MakeDefaults(*set->input, set->output, set->param);
  return CheckFormats(set->input, set->output, set->param);
}

// ---------------------------------------------------------------------------
// The frame step of the worker.

// Codes one frame from n input bytes into dst (capacity cap); *length gets
// the frame's bytes.
LONG EncodeAudioChunkFrame(HMPAUDIO handle, const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t cap,
                           uint32_t* length) {
  *length = 0;
  if (cap < g.minOutput) return MPA_OUTPUT_TOO_SMALL;
  const uint8_t* pcm = src;
  uint32_t bytes = n;
  if (g.expand && bytes > 0) {
    MPAudioBitConv conv{0, 1, pcm, bytes, g.expandBuf.data(), static_cast<DWORD>(g.expandBuf.size())};
    if (LONG r = MPAudioExpandBit(&conv); r != MPA_OK) return r;
    pcm = g.expandBuf.data();
    bytes = conv.destinationBytes;
  }
  if (g.cross) {
    uint8_t* at = g.rateBuf.data() + g.leftover;
    size_t made = g.rc.repeat ? RepeatRuns(&g.rc, at, pcm, bytes) : DropRuns(&g.rc, at, pcm, bytes);
    g.leftover += static_cast<uint32_t>(made);
    // Only the flush's last frames can come short of a frame: silence fills it.
    if (g.leftover < g.F) {
      std::memset(g.rateBuf.data() + g.leftover, 0, g.F - g.leftover);
      g.leftover = g.F;
    }
    pcm = g.rateBuf.data();
    bytes = g.F;
  } else if (g.upsample) {
    uint32_t rate = g.inRate;
    MPAudioFreqConv conv{};
    if (rate % 11025 == 0) {
      conv.code = static_cast<LONG>(rate / 22050 == 0 ? 0 : rate / 22050 == 1 ? 1 : 2);
      conv.family = 0;
    } else if (rate % 12000 == 0) {
      conv.code = static_cast<LONG>(rate / 24000 == 0 ? 0 : rate / 24000 == 1 ? 1 : 2);
      conv.family = 1;
    } else {
      conv.code = static_cast<LONG>(rate / 16000 == 0 ? 0 : rate / 16000 == 1 ? 1 : 2);
      conv.family = 2;
    }
    if (g.inChannels == 2) conv.code += 4;
    conv.source = pcm;
    conv.sourceBytes = bytes;
    conv.destination = g.upBuf.data();
    conv.destinationBytes = static_cast<DWORD>(g.upBuf.size());
    if (LONG r = MPAudioConvFreq(&conv); r != MPA_OK) return r;
    pcm = g.upBuf.data();
    bytes = conv.destinationBytes;
  }
  MPAudioFrameIO io{pcm, bytes, dst, cap};
  LONG r = MPAudioEncode(handle, &io);
  if (g.cross) {
    std::memmove(g.rateBuf.data(), g.rateBuf.data() + g.F, g.leftover - g.F);
    g.leftover -= g.F;
  }
  if (r == MPA_OK) *length = io.outputBytes;
  return r;
}

// Input bytes of the next frame.
uint32_t NextStep() {
  if (!g.cross) return g.frameStep;
  uint32_t step = g.K;
  if (g.leftover > g.F / 2) step = (step / 2) / g.B * g.B;
  if (g.residualCount > step) step = static_cast<uint32_t>(g.residualCount < g.K ? g.residualCount : g.K);
  return step;
}

bool AppendResidual(const uint8_t* p, size_t n) {
  if (n == 0) return true;
  try {
    if (g.residual.size() < g.residualCount + n) g.residual.resize(g.residualCount + n);
  } catch (...) {
    return false;
  }
  std::memcpy(g.residual.data() + g.residualCount, p, n);
  g.residualCount += n;
  return true;
}

void Finish(AudioEncodeChunk* chunk, DWORD produced, LONG result) {
  Worker& w = g.worker;
  chunk->destinationBytes = produced;
  *w.lpErrorCode = result;
  w.busy.store(0);
  SetEvent(w.done);
}

// Drops the frame step just coded from the residual; false when the worker
// has been told to stop (the residual is then emptied and the exit marked).
bool DropStep(uint32_t step) {
  std::memmove(g.residual.data(), g.residual.data() + step, g.residualCount - step);
  g.residualCount -= step;
  if (g.worker.abort.load()) {
    g.residualCount = 0;
    g.worker.exited.store(1);
    return false;
  }
  return true;
}

// Runs one chunk: whole frames are coded as long as the residual and the
// chunk hold a step; what is left waits in the residual for the next job.
// Returns false when the worker must end (abort).
bool RunChunk(HMPAUDIO handle, AudioEncodeChunk* chunk, const uint8_t* src, size_t n, bool drain = false) {
  uint8_t* dst = static_cast<uint8_t*>(chunk->destination);
  const uint32_t cap = chunk->destinationBytes;
  uint32_t produced = 0;
  size_t consumed = 0;
  for (;;) {
    uint32_t step = NextStep();
    // A flush codes the last bytes even when they come short of a step.
    if (drain && g.residualCount > 0 && g.residualCount < step) {
      if (g.cross) {
        step = static_cast<uint32_t>(g.residualCount);
      } else {
        std::vector<uint8_t> pad(step - g.residualCount, g.silenceByte);
        AppendResidual(pad.data(), pad.size());
      }
    }
    if (step == 0 || g.residualCount + (n - consumed) < step) break;
    if (g.residualCount < step) {
      size_t take = step - g.residualCount;
      if (!AppendResidual(src + consumed, take)) {
        Finish(chunk, produced, MPA_NO_RESOURCE);
        return true;
      }
      consumed += take;
    }
    uint32_t length = 0;
    LONG r = EncodeAudioChunkFrame(handle, g.residual.data(), step, dst + produced, cap - produced, &length);
    if (r != MPA_OK) {
      // Nothing handed over is lost: the failed frame's input and the rest
      // of the chunk wait in the residual for the next job.
      LONG keep = AppendResidual(src + consumed, n - consumed) ? r : MPA_NO_RESOURCE;
      Finish(chunk, produced, keep);
      return true;
    }
    produced += length;
    if (!DropStep(step)) {
      Finish(chunk, produced, MPA_STOPPED);
      return false;
    }
  }
  if (!AppendResidual(src + consumed, n - consumed)) {
    Finish(chunk, produced, MPA_NO_RESOURCE);
    return true;
  }
  Finish(chunk, produced, MPA_OK);
  return true;
}

// The flush of a run without rate change: the tail is padded with silence
// to one frame step and coded.
bool FlushPadded(HMPAUDIO handle, AudioEncodeChunk* chunk) {
  return RunChunk(handle, chunk, nullptr, 0, true);
}

// The flush of a cross-family run: everything still waiting (the input
// residual and the rate-changed leftover) is coded, the last frame padded
// with silence, so that exactly the frames the pending samples need are
// made.
bool FlushCross(HMPAUDIO handle, AudioEncodeChunk* chunk) {
  uint8_t* dst = static_cast<uint8_t*>(chunk->destination);
  const uint32_t cap = chunk->destinationBytes;
  uint32_t produced = 0;
  while (g.residualCount > 0 || g.leftover > 0) {
    uint32_t step = NextStep();
    if (step > g.residualCount) step = static_cast<uint32_t>(g.residualCount);
    uint32_t length = 0;
    LONG r = EncodeAudioChunkFrame(handle, g.residual.data(), step, dst + produced, cap - produced, &length);
    if (r != MPA_OK) {
      Finish(chunk, produced, r);
      return true;
    }
    produced += length;
    if (!DropStep(step)) {
      Finish(chunk, produced, MPA_STOPPED);
      return false;
    }
  }
  Finish(chunk, produced, MPA_OK);
  return true;
}

DWORD WINAPI AudioWorkerThread(LPVOID) {
  Worker& w = g.worker;
  for (;;) {
    if (WaitForSingleObject(w.start, kHandshakeMs) != WAIT_OBJECT_0) continue;
    w.busy.store(1);
    EnterCriticalSection(&w.cs);
    HMPAUDIO handle = w.jobHandle;
    LONG command = w.command;
    AudioEncodeChunk* chunk = w.chunk;
    LeaveCriticalSection(&w.cs);
    switch (command) {
      case kCmdStart:
        g.residualCount = 0;
        w.busy.store(0);
        SetEvent(w.done);
        break;
      case kCmdEncode:
        if (!RunChunk(handle, chunk, static_cast<const uint8_t*>(chunk->source), chunk->sourceBytes)) return 0;
        break;
      case kCmdFlush:
        if (g.residualCount == 0 && (!g.cross || g.leftover == 0)) {
          Finish(chunk, 0, MPA_OK);
        } else if (!(g.cross ? FlushCross(handle, chunk) : FlushPadded(handle, chunk))) {
          return 0;
        }
        break;
      case kCmdExit:
      default:
        g.residualCount = 0;
        w.exited.store(1);
        w.busy.store(0);
        return 0;
    }
  }
}

void CloseWorkerObjects() {
  Worker& w = g.worker;
  if (w.thread) CloseHandle(w.thread);
  if (w.start) CloseHandle(w.start);
  if (w.done) CloseHandle(w.done);
  if (w.csReady) DeleteCriticalSection(&w.cs);
  w.thread = w.start = w.done = nullptr;
  w.csReady = false;
}

LONG StartAudioWorker(AudioEncodeJob* job) {
  Worker& w = g.worker;
  w.abort.store(0);
  w.exited.store(0);
  w.busy.store(0);
  InitializeCriticalSection(&w.cs);
  w.csReady = true;
  w.start = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  w.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (w.start && w.done) w.thread = CreateThread(nullptr, 4096, AudioWorkerThread, nullptr, 0, nullptr);
  if (!w.thread) {
    CloseWorkerObjects();
    return MPA_UNSUPPORTED;
  }
  EnterCriticalSection(&w.cs);
  w.command = kCmdStart;
  w.lpErrorCode = job->lpErrorCode;
  LeaveCriticalSection(&w.cs);
  job->doneEvent = w.done;
  if (!SetEvent(w.start) || WaitForSingleObject(w.done, kHandshakeMs) != WAIT_OBJECT_0) {
    TerminateThread(w.thread, 1);
    CloseWorkerObjects();
    job->doneEvent = nullptr;
    return MPA_UNSUPPORTED;
  }
  return MPA_OK;
}

LONG PostAudioJob(HMPAUDIO handle, AudioEncodeChunk* chunk, bool flush) {
  Worker& w = g.worker;
  EnterCriticalSection(&w.cs);
  w.jobHandle = handle;
  w.chunk = chunk;
  w.command = flush ? kCmdFlush : kCmdEncode;
  LeaveCriticalSection(&w.cs);
  // Busy from the post on, so that nothing can take the worker over before
  // it has picked the job up.
  w.busy.store(1);
  ResetEvent(w.done);
  if (!SetEvent(w.start)) {
    w.busy.store(0);
    return MPA_UNSUPPORTED;
  }
  return MPA_OK;
}

LONG StopAudioWorker() {
  Worker& w = g.worker;
  LONG result = MPA_OK;
  if (!w.exited.load()) {
    EnterCriticalSection(&w.cs);
    w.command = kCmdExit;
    LeaveCriticalSection(&w.cs);
    ResetEvent(w.done);
    if (!SetEvent(w.start)) result = MPA_UNSUPPORTED;
  }
  if (WaitForSingleObject(w.thread, kHandshakeMs) != WAIT_OBJECT_0) TerminateThread(w.thread, 1);
  BOOL ok = CloseHandle(w.thread);
  w.thread = nullptr;
  DeleteCriticalSection(&w.cs);
  w.csReady = false;
  ok = CloseHandle(w.start) && ok;
  ok = CloseHandle(w.done) && ok;
  w.start = w.done = nullptr;
  if (!ok) result = MPA_UNSUPPORTED;
  return result;
}

void FreeConversion() {
  g.expandBuf = {};
  g.upBuf = {};
  g.rateBuf = {};
  g.residual = {};
  g.residualCount = 0;
  g.leftover = 0;
  g.expand = g.upsample = g.cross = false;
}

// Chooses the conversion path for the given formats and the stored block.
LONG SetupConversion(const PCMWAVEFORMAT& in, PCMWAVEFORMAT* out) {
  const MPAudioParam& p = *reinterpret_cast<const MPAudioParam*>(g.block);
  const uint32_t rate = in.wf.nSamplesPerSec;
  const uint32_t bits = in.wBitsPerSample;
  const uint32_t channels = in.wf.nChannels;
  const uint32_t T = RateOfIndex(p.samplingFrequency);
  bool cross = false;
  if (!RateFitsIndex(rate, p.samplingFrequency, &cross)) return MPA_INVALID;
  g.inRate = rate;
  g.inBits = bits;
  g.inChannels = channels;
  g.target = T;
  g.F = channels * 2304;
  // The coded rate over the input rate (the output format's rate is the
  // coded rate whenever the caller's formats agree with the block).
  const float h = static_cast<float>(T) / static_cast<float>(rate);
  try {
    g.expand = bits == 8;
    if (g.expand) g.expandBuf.assign(2 * static_cast<uint32_t>(static_cast<float>(g.F) / h + 0.5f) + 2 * g.F, 0);
    g.frameStep = static_cast<uint32_t>(static_cast<float>(g.F) / static_cast<float>(16 / bits) / h + 0.5f);
    g.upsample = rate < 32000;
    if (g.upsample) g.upBuf.assign(g.F, 0);
    g.cross = cross;
    size_t residualBytes = g.F;
    g.silenceByte = bits == 8 ? 0x80 : 0;
    if (cross) {
      RateChangeSetup(&g.rc, rate, channels, T);
      g.B = bits * channels / 8;
      g.K = ((g.frameStep + (rate / (T > rate ? T - rate : rate - T) + 1) * g.B) / g.B + 1) * g.B;
      g.leftover = 0;
      // Room for the leftover and one rate-changed conversion chunk.
      g.rateBuf.assign(2 * g.F + 2 * (g.K * (16 / bits)) + g.F, 0);
      if (g.expand) g.expandBuf.assign(2 * g.K + 2 * g.F, 0);
      out->wf.nSamplesPerSec = T;
      residualBytes = 2 * g.F;
    }
    g.residual.assign(residualBytes, 0);
    g.residualCount = 0;
  } catch (...) {
    FreeConversion();
    return MPA_NO_RESOURCE;
  }
  return MPA_OK;
}

}  // namespace

ORV_API HQZAUDIO WINAPI QzAudioEncodeOpen() {
  if (g.open) return nullptr;
  HMPAUDIO h = MPAudioEncodeOpen();
  if (!h) return nullptr;
  g.mp = h;
  g.open = true;
  g.begun = false;
  g.paramsSet = false;
  return h;
}

ORV_API LONG WINAPI QzAudioEncodeClose(HQZAUDIO handle) {
  if (!Locks(handle)) return MPA_NOT_OPEN;
  if (g.begun) return MPA_UNSUPPORTED;
  LONG r = MPAudioEncodeClose(g.mp);
  g.mp = nullptr;
  g.open = g.begun = g.paramsSet = false;
  return r;
}

ORV_API LONG WINAPI QzAudioEncodeGetDefaultParam(HQZAUDIO handle, AudioEncodeParamSet* set) {
  if (!Locks(handle)) return MPA_NOT_OPEN;
  if (!set || !set->input || !set->output || !set->param) return MPA_NULL_POINTER;
  return DefaultParam(set);
}

ORV_API LONG WINAPI QzAudioEncodeSetParam(HQZAUDIO handle, AudioEncodeParamSet* set) {
  if (!g.open) return MPA_NOT_OPEN;
  if (g.begun) return MPA_UNSUPPORTED;
  if (!set || !set->input || !set->output || !set->param) return MPA_NULL_POINTER;
  if (LONG r = MPAudioEncodeSetParam(handle, set->param); r != MPA_OK) return r;
  if (!Locks(handle)) return MPA_NOT_OPEN;
  if (LONG r = CheckFormats(set->input, set->output, set->param); r != MPA_OK) return r;
  std::memcpy(g.block, set->param, sizeof g.block);
  g.input = *set->input;
  g.output = *set->output;
  g.paramsSet = true;
  return MPA_OK;
}

ORV_API LONG WINAPI QzAudioEncodeGetParam(HQZAUDIO handle, AudioEncodeParamSet* set) {
  if (!g.open) return MPA_NOT_OPEN;
  if (!g.paramsSet) return QzAudioEncodeGetDefaultParam(handle, set);
  if (!set || !set->input || !set->output || !set->param) return MPA_NULL_POINTER;
  if (LONG r = MPAudioEncodeGetParam(handle, set->param); r != MPA_OK) return r;
  std::memcpy(set->param, g.block, sizeof g.block);
  *set->input = g.input;
  *set->output = g.output;
  return MPA_OK;
}

ORV_API LONG WINAPI QzAudioEncodeQuery(HQZAUDIO handle, AudioEncodeParamSet* set) {
  if (!g.open) return MPA_NOT_OPEN;
  if (!set || !set->input || !set->param) return MPA_NULL_POINTER;
  if (LONG r = MPAudioEncodeQuery(handle, set->param); r != MPA_OK) return r;
  if (!Locks(handle)) return MPA_NOT_OPEN;
  return CheckFormats(set->input, set->output, set->param);
}

ORV_API LONG WINAPI QzAudioEncodeBegin(HQZAUDIO handle, AudioEncodeParamSet* set, AudioEncodeJob* job) {
  if (!g.open) return MPA_NOT_OPEN;
  if (g.begun) return MPA_UNSUPPORTED;
  if (!set || !set->input || !set->output || !job || !job->lpErrorCode) return MPA_NULL_POINTER;
  if (!Locks(handle)) return MPA_NOT_OPEN;
  if (g.paramsSet) {
    if (LONG r = CheckFormats(set->input, set->output, nullptr); r != MPA_OK) return r;
  } else {
    // The defaults' output format is handed back in the caller's record.
    PCMWAVEFORMAT in = *set->input;
    unsigned char block[64] = {};
    AudioEncodeParamSet defaults{&in, set->output, reinterpret_cast<MPAudioParam*>(block)};
    if (LONG r = QzAudioEncodeGetDefaultParam(handle, &defaults); r != MPA_OK) return r;
    if (LONG r = QzAudioEncodeSetParam(handle, &defaults); r != MPA_OK) return r;
  }
  const MPAudioParam& p = *reinterpret_cast<const MPAudioParam*>(g.block);
  // The least output per frame: 1.2 frames' worth at 44.1 kHz, and never
  // below the run's largest frame.
  const uint32_t bps = static_cast<uint32_t>(BitRateKbps(p.bitRateIndex)) * 1000u;
  g.minOutput = static_cast<uint32_t>(static_cast<uint64_t>(bps) * 6912u / 1764000u);
  const uint32_t largest = LargestFrameLength(p.bitRateIndex, p.samplingFrequency);
  if (largest > g.minOutput) g.minOutput = largest;
  g.channelFlag = kChannelsAsIs;
  if (g.input.wf.nChannels == 1 && g.output.wf.nChannels == 2) g.channelFlag = kMonoToStereo;
  if (g.input.wf.nChannels == 2 && g.output.wf.nChannels == 1) g.channelFlag = kStereoToMono;
  if (LONG r = MPAudioEncodeBegin(handle); r != MPA_OK) return r;
  SetChannelFlag(g.channelFlag);
  if (LONG r = StartAudioWorker(job); r != MPA_OK) {
    SetChannelFlag(kChannelsAsIs);
    MPAudioEncodeEnd(handle);
    return r;
  }
  if (LONG r = SetupConversion(*set->input, set->output); r != MPA_OK) {
    StopAudioWorker();
    FreeConversion();
    SetChannelFlag(kChannelsAsIs);
    MPAudioEncodeEnd(handle);
    return r;
  }
  g.begun = true;
  return MPA_OK;
}

namespace {

LONG Post(HQZAUDIO handle, AudioEncodeChunk* chunk, bool flush) {
  if (!g.open) return MPA_NOT_OPEN;
  if (!g.begun) return MPA_UNSUPPORTED;
  Worker& w = g.worker;
  if (w.busy.load() && WaitForSingleObject(w.done, kBusyWaitMs) == WAIT_TIMEOUT) return MPA_BUSY;
  if (!chunk || !chunk->destination || (!flush && !chunk->source)) return MPA_NULL_POINTER;
  if (!Locks(handle)) return MPA_NOT_OPEN;
  return PostAudioJob(handle, chunk, flush);
}

}  // namespace

ORV_API LONG WINAPI QzAudioEncode(HQZAUDIO handle, AudioEncodeChunk* chunk) { return Post(handle, chunk, false); }

ORV_API LONG WINAPI QzAudioEncodeFlush(HQZAUDIO handle, AudioEncodeChunk* chunk) { return Post(handle, chunk, true); }

ORV_API LONG WINAPI QzAudioEncodeStatus(HQZAUDIO) { return g.begun && g.worker.busy.load() ? 1 : 0; }

ORV_API LONG WINAPI QzAudioEncodeEnd(HQZAUDIO handle, LONG wait) {
  if (!g.open) return MPA_NOT_OPEN;
  if (!g.begun) return MPA_UNSUPPORTED;
  Worker& w = g.worker;
  if (w.busy.load() && wait != 1) return MPA_BUSY;
  if (!Locks(handle)) return MPA_NOT_OPEN;
  LONG result = MPA_OK;
  if (w.busy.load()) {
    w.abort.store(1);
    if (WaitForSingleObject(w.done, kHandshakeMs) != WAIT_OBJECT_0) return MPA_UNSUPPORTED;
    if (w.exited.load()) result = MPA_STOPPED;
  }
  StopAudioWorker();
  FreeConversion();
  SetChannelFlag(kChannelsAsIs);
  g.begun = false;
  if (LONG r = MPAudioEncodeEnd(handle); r != MPA_OK) return r;
  return result;
}

ORV_API LONG WINAPI QzAudioDecodeGetHeaderInfo(const BYTE* p, LONG length, AudioHeaderInfo* info) {
  if (!p || !info) return MPA_NULL_POINTER;
  if (length < 4) return MPA_UNSUPPORTED;
  if (p[0] != 0xFF || p[1] < 0xFA) return MPA_INVALID;
  info->layer = 4 - ((p[1] >> 1) & 3);
  info->bitRateIndex = p[2] >> 4;
  info->samplingFrequency = (p[2] >> 2) & 3;
  info->padding = (p[2] >> 1) & 1;
  info->privateBit = p[2] & 1;
  info->mode = p[3] >> 6;
  info->modeExtension = (p[3] >> 4) & 3;
  info->copyright = (p[3] >> 3) & 1;
  info->original = (p[3] >> 2) & 1;
  info->emphasis = p[3] & 3;
  info->crcPresent = (p[1] & 1) == 0 ? 1 : 0;
  return MPA_OK;
}
