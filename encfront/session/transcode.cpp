#include "session/transcode.h"

#include <algorithm>

#include "libraries/audio_calls.h"
#include "session/output.h"
#include "params/rates.h"
#include "session/rings.h"
#include "session/coded_input.h"
#include "session/session.h"
#include "libraries/system_calls.h"
#include "session/video_session.h"

namespace encfront {
namespace {

// A variable system rate counts as this rate for the buffers.
constexpr DWORD kVariableSystemRate = 6324224;
// The unspecified video rate (262143 x 400) counts as this rate.
constexpr DWORD kUnspecifiedVideoRate = 104857200;
constexpr DWORD kAssumedVideoRate = 6000000;
constexpr DWORD kLongestStartDelay = 2000;  // ms
constexpr size_t kBufferAlignment = 8;
// A restart waits for the ring's requests to be processed.
constexpr int kRestartWaits = 30;
constexpr DWORD kRestartWait = 100;

// The time n packs of a chunk take at a rate (bit/s / 1000), ms.
DWORD ChunkPacksMs(DWORD packSize, DWORD chunkBytes, DWORD ratePerMs) {
  if (!chunkBytes || !ratePerMs) return 0;
  DWORD n = std::max<DWORD>(1, chunkBytes / packSize);
  if (2ull * chunkBytes > packSize) ++n;
  return DWORD(uint64_t{n} * packSize * 8 / ratePerMs);
}

// Waits until the workers of a ring have processed what was handed in, so
// that a restart does not end a library under a request: polled every
// 100 ms; past the 30th poll it goes on waiting as long as the worker runs
// (a worker that is still coding after three seconds on a loaded machine
// would otherwise have its library ended and reopened under it).
void AwaitRingDrained(WorkerContext& c) {
  if (!c.lockMade) return;
  for (int i = 0;; ++i) {
    EnterCriticalSection(&c.lock);
    const LONG pending = c.pending;
    LeaveCriticalSection(&c.lock);
    if (pending < 1 || (i >= kRestartWaits && c.ended)) return;
    Sleep(kRestartWait);
  }
}

DWORD DoMTVideoReStart(ParamModel& m, EncodeSession& s) {
  AwaitRingDrained(VideoContext());
  if (!VideoLibraryCoded()) {
    s.pass = PASS_NONE;
    s.discard = false;
    if (TwoPassSession(m)) s.restartedBeforeCoding = true;
    return ENC_OK;
  }
  if (const DWORD r = VideoEncodeEnd(false)) return r;
  s.pass = PASS_NONE;
  s.discard = false;
  s.restartedBeforeCoding = false;
  return VideoEncodeOpenAll(m, s);
}

DWORD DoMTAudioReStart(ParamModel& m, EncodeSession& s) {
  if (!AudioLibraryCoded()) return ENC_OK;
  AwaitRingDrained(AudioContext());
  if (const DWORD r = AudioEncodeCloseAll()) return r;
  return OpenSessionAudio(s, m);
}

// The instance frame of the entry points of a running session: 2 or 7, or
// 0 with the frame locked.
template <class Body>
EncodeErrorCode WithBegun(ParamModel& m, HANDLE handle, DWORD stream, Body body) {
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  if (!frame->begun) return ENC_NOT_BEGUN;
  if (!(m.streamMode & stream)) return ENC_NOT_FITTING;
  return body();
}

}  // namespace

DWORD CodedStartDelay(DWORD packSize, DWORD videoRate, DWORD videoChunkBytes, DWORD audioKbps,
                      DWORD audioChunkBytes, DWORD* longestMs) {
  const DWORD video = ChunkPacksMs(packSize, videoChunkBytes, videoRate / 1000);
  const DWORD audio = ChunkPacksMs(packSize, audioChunkBytes, audioKbps);
  *longestMs = std::max(video, audio);
  return 2 * *longestMs < kLongestStartDelay ? 2 * *longestMs : 0;
}

DWORD AllocSystemBuffers(ParamModel& m, EncodeSession& s, DWORD videoChunkBytes, DWORD audioChunkBytes) {
  const DWORD pack = m.sets.system.packSize ? m.sets.system.packSize : PACK_2048;
  const DWORD rate = m.sets.system.bitRate == SYSTEM_RATE_VARIABLE ? kVariableSystemRate : m.sets.system.bitRate;
  DWORD videoRate = 0;
  if (m.typeFlags & ENCODE_TYPE_VIDEO_CODED) {
    // The average rate of the description, else its rate.
    videoRate = m.transVideo[6] ? m.transVideo[6] : m.transVideo[4];
    if (videoRate == kUnspecifiedVideoRate) videoRate = kAssumedVideoRate;
    if (videoRate > rate) return ENC_LIBRARY_FORMAT;
  }
  const DWORD kbps = (m.typeFlags & ENCODE_TYPE_AUDIO_CODED) ? AudioBitRate(m.sets.audio.param.bitRateIndex) / 1000 : 0;
  DWORD longest = 0;
  SetSystemStartDelay(CodedStartDelay(pack, videoRate, videoChunkBytes, kbps, audioChunkBytes, &longest));
  const uint64_t capacity = (uint64_t{longest} * (rate / 1000) * 6 / 5 / 8 / pack + 1) * pack;
  const uint64_t size = std::max<uint64_t>(2 * capacity, 2ull * m.sets.system.bitRate);
  if (size > 0x7FFFFFFF) return ENC_NO_MEMORY;
  s.systemBuffer.clear();
  s.systemBuffer.shrink_to_fit();
  try {
    s.systemBuffer.resize(size_t(size) + kBufferAlignment - 1);
  } catch (const std::bad_alloc&) {
    return ENC_NO_MEMORY;
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(s.systemBuffer.data());
  s.systemOutput = s.systemBuffer.data() + ((kBufferAlignment - at % kBufferAlignment) % kBufferAlignment);
  // The multiplexer may fill the whole buffer in one step.
  s.systemCapacity = DWORD(size);
  return ENC_OK;
}

void FreeSystemBuffers(EncodeSession& s) {
  s.systemBuffer.clear();
  s.systemBuffer.shrink_to_fit();
  s.systemOutput = nullptr;
}

DWORD DoFileEncSystemExecute(EncodeSession& s, DWORD request, SystemFeedRecord& record) {
  if (request != ID_MPEG_FILESYSTEM && request != ID_MPEG_FILESYSTEM_FLUSH) return ENC_INTERNAL;
  record.output = s.systemOutput;
  record.outputBytes = 0;
  s.feed = &record;
  // Both calls add what they produce to the session's multiplexed total.
  DWORD status = MultiplexStep(s, request != ID_MPEG_FILESYSTEM);
  s.feed = nullptr;
  if (s.beginMode == BEGIN_WRITE_FILE && SystemStatusOk(status))
    if (const DWORD r = WriteCodeToFile(OutputFile(s), record.output, record.outputBytes)) status = r;
  CallBackData(s, request, s.systemTotal, record.output, record.outputBytes, 0, status);
  if (request == ID_MPEG_FILESYSTEM_FLUSH) SystemContext().MarkFlushProcessed();
  return status;
}

EncodeErrorCode SystemFeedEntry(ParamModel& m, EncodeSession& s, HANDLE handle, SystemFeedRecord* record,
                                DWORD request) {
  return WithBegun(m, handle, STREAM_SYSTEM, [&]() -> DWORD {
    // Where the front end's own worker multiplexes, the client may not.
    if (!CodedDataSession(m)) return ENC_NOT_FITTING;
    if (!record) return ENC_BAD_ARGUMENT;
    return DoFileEncSystemExecute(s, request, *record);
  });
}

EncodeErrorCode VideoReStartEntry(ParamModel& m, EncodeSession& s, HANDLE handle) {
  return WithBegun(m, handle, STREAM_VIDEO, [&] { return SessionTakesPictures(m) ? DoMTVideoReStart(m, s) : ENC_OK; });
}

EncodeErrorCode AudioReStartEntry(ParamModel& m, EncodeSession& s, HANDLE handle) {
  return WithBegun(m, handle, STREAM_AUDIO, [&] {
    const bool pcm = !CodedDataSession(m) && (CurrentEncodeType(m) & ENCODE_TYPE_AUDIO);
    return pcm ? DoMTAudioReStart(m, s) : ENC_OK;
  });
}

EncodeErrorCode SkipFrameEntry(HANDLE handle, VideoSkipFrameRecord* record) {
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  if (!record) return ENC_BAD_ARGUMENT;
  return VideoEncodeSkipFrame(record);
}

}  // namespace encfront
