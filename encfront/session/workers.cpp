// The video and audio workers: each takes the requests of its input ring in
// order, codes them through its library, reports every block to the
// client, and hands it on to the system worker through its output ring, or
// appends it to the output file in a session without a system stream.
#include <algorithm>
#include <cstring>

#include "libraries/audio_calls.h"
#include "session/output.h"
#include "session/rings.h"
#include "session/session.h"
#include "base/session_log.h"
#include "session/keepcut.h"
#include "session/video_session.h"

namespace encfront {
namespace {

constexpr DWORD kWorkerRound = 1800000;
constexpr DWORD kSlotReleaseRound = 9000;

// What a worker keeps between requests.
struct WorkerState {
  WorkerContext& c;
  StreamShared& shared;
  bool isVideo;
  DWORD in = 0;         // the input index
  DWORD outSlot = 0;    // the output slot
  DWORD used = 0;       // bytes used in it
  DWORD blocks = 0;     // blocks put into it
  DWORD code = 0;       // the CodeRecord index
  bool writeToFile = false;
  bool withSystem = false;

  // The worker starts in output slot 0: it takes the slot's release, so
  // that it comes back into the slot only once the system worker released
  // it.
  WorkerState(WorkerContext& context, StreamShared& stream, bool video)
      : c(context), shared(stream), isVideo(video) {
    withSystem = (c.model->streamMode & STREAM_SYSTEM) != 0;
    writeToFile = c.session->beginMode == BEGIN_WRITE_FILE && !withSystem;
    WaitForSingleObject(c.codeEnd[0], 0);
  }
  BYTE* Position() const { return c.out[outSlot] + used; }
  DWORD Room() const { return c.OutAllocation() - used; }
};

// Ends the worker's thread: the done event, the ended mark.
DWORD EndWorker(WorkerState& w, const char* function) {
  if (!SetEvent(w.c.doneEvent))
    OutputLogString(function, LOG_THREAD_END_SIGNAL_FAILED,
                    static_cast<unsigned long>(GetLastError()));
  w.c.MarkEnded();
  return 0;
}

// Waits for the next request or the stop event (a request first when both
// are set): true for a request.
bool NextRequest(WorkerState& w) {
  const HANDLE handles[2] = {w.c.inputReq[w.in], w.c.stopEvent};
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, kWorkerRound);
    if (r == WAIT_TIMEOUT) continue;
    return r == WAIT_OBJECT_0;
  }
}

// Whether the output slot will never be released: the system worker has
// ended. While it runs it takes this stream's blocks in order and releases
// the slot once it has taken the slot's last block, however long the
// multiplexer takes over each block, also after the other stream has ended
// (it then ends by itself when this stream runs too far ahead or stops).
bool NoReleaseComing() { return SystemContext().ended; }

// Steps after a handled request: output position, callback, file, the
// output ring; false when the worker must end.
bool Deliver(EncodeSession& s, WorkerState& w, DWORD request, DWORD result, DWORD bytes, DWORD units, ULONGLONG total,
             const char* function) {
  BYTE* block = w.Position();
  w.used += bytes;
  CallBackData(s, request, total, block, bytes, units, result);
  if (w.writeToFile && result == ENC_OK) result = WriteCodeToFile(OutputFile(s), block, bytes);
  if (result != ENC_OK) {
    DWORD none = 0;
    w.shared.stickyError.compare_exchange_strong(none, result);
    return true;
  }
  bool slotChange = false;
  if (++w.blocks >= w.c.k) {
    w.outSlot = (w.outSlot + 1) % kOutputSlots;
    w.used = 0;
    w.blocks = 0;
    slotChange = true;
  }
  if (!w.withSystem) return true;
  w.c.codes[w.code] = CodeRecord{request, block, bytes, DWORD(total), 0, slotChange ? 1u : 0u};
  if (!SetEvent(w.c.codeReq[w.code]))
    OutputLogString(function, LOG_OUTPUT_SIGNAL_FAILED, long(w.code),
                    static_cast<unsigned long>(GetLastError()));
  w.code = (w.code + 1) % DWORD(w.c.codes.size());
  if (slotChange) {
    // The new slot is overwritten only once the system worker released it.
    const HANDLE handles[2] = {w.c.codeEnd[w.outSlot], w.c.stopEvent};
    for (;;) {
      const DWORD r = WaitForMultipleObjects(2, handles, FALSE, kSlotReleaseRound);
      if (r == WAIT_OBJECT_0) break;
      if (r == WAIT_OBJECT_0 + 1) return false;
      OutputLogString(function, LOG_OUTPUT_SLOT_OVERFLOW, long(w.outSlot));
      if (NoReleaseComing()) {
        DWORD none = 0;
        w.shared.stickyError.compare_exchange_strong(none, ENC_GIVEN_UP);
        return false;
      }
    }
  }
  return true;
}

// Releases the request's input slot.
void Release(WorkerState& w, const char* function) {
  EnterCriticalSection(&w.c.lock);
  --w.c.pending;
  LeaveCriticalSection(&w.c.lock);
  if (!SetEvent(w.c.inputEnd[w.in]))
    OutputLogString(function, LOG_CODING_SIGNAL_FAILED, long(w.in),
                    static_cast<unsigned long>(GetLastError()));
  w.in = (w.in + 1) % w.c.n;
  ++w.c.steps;
}

void SetSticky(StreamShared& shared, DWORD error) {
  DWORD none = 0;
  shared.stickyError.compare_exchange_strong(none, error);
}

// Coded data of a transcode request copied through to the output
// position: 0, or 20 when it does not fit the output slot.
DWORD CopyCoded(WorkerState& w, DWORD* bytes) {
  *bytes = 0;
  const DWORD n = w.c.byteCounts[w.in];
  if (n > w.Room()) return ENC_OUTPUT_OVERFLOW;
  if (n) std::memcpy(w.Position(), w.c.data[w.in], n);
  *bytes = n;
  return ENC_OK;
}

// The pictures UpdateVideoHeader passes of a Keepcut block at most.
constexpr DWORD kKeepcutCodedPictures = 30;

KeepcutHeaderParams KeepcutParams(ParamModel& m, EncodeSession& s) {
  const DWORD* v = m.sets.video.word;
  KeepcutHeaderParams k;
  k.aspect = v[VPB_PEL_ASPECT];
  k.pictureRateCode = v[VPB_PICTURE_RATE];
  k.raiseBitRate = v[VPB_BITRATE_MODE] == BITRATE_MODE_TWO_PASS;
  k.maxBitRate = v[VPB_MAX_BITRATE];
  k.bitRate = v[VPB_BITRATE];
  k.plannedFrames = v[VPB_FRAMES];
  k.checkCount = !VideoLibraryCoded();
  k.picturesCoded = s.picturesCoded;
  return k;
}

// The headers of a Keepcut session's video block rewritten (a flush
// without its sequence end code): the result, the block's new bytes.
DWORD KeepcutBlock(ParamModel& m, EncodeSession& s, WorkerState& w, DWORD request, DWORD units, DWORD* bytes) {
  const DWORD before = *bytes;
  DWORD most = kKeepcutCodedPictures;
  if (request == ID_MPEG_FILEENCVIDEO_FLUSH) *bytes = WithoutTrailingSequenceEnd(w.Position(), *bytes);
  if (request == ID_MPEG_TRANSVIDEO || request == ID_MPEG_TRANSVIDEO_FLUSH) most = units;
  const DWORD r = UpdateVideoHeader(s.keepcutHeaders, KeepcutParams(m, s), most, w.Position(), bytes, w.Room());
  s.videoTotal += *bytes;
  s.videoTotal -= before;
  return r;
}

}  // namespace

DWORD WINAPI FileEncVideoFunc(LPVOID context) {
  constexpr const char* kFunction = "FileEncVideoFunc";
  WorkerContext& c = *static_cast<WorkerContext*>(context);
  ParamModel& m = *c.model;
  EncodeSession& s = *c.session;
  WorkerState w(c, s.video, true);
  const bool twoPass = TwoPassSession(m);
  bool firstPassSaved = false;
  DWORD savedUnits = 0, savedCoded = 0;
  while (NextRequest(w)) {
    const DWORD request = w.c.messageIds[w.in];
    s.videoCapacity = w.Room();
    if (s.video.stickyError) {
      if (request == VideoEndRequest(s)) w.c.MarkFlushProcessed();
      Release(w, kFunction);
      continue;
    }
    VideoJob job{w.c.data[w.in], w.Position(), 0, 0};
    DWORD result = ENC_OK;
    if (request == ID_MPEG_FILEENCVIDEO) {
      if (twoPass && w.c.counts[w.in] == PICTURE_MARK_FIRST_PASS) {
        if (!firstPassSaved) {
          savedUnits = s.videoUnits;
          savedCoded = s.picturesCoded;
          firstPassSaved = true;
          s.pass = std::max<DWORD>(s.pass, PASS_FIRST);
        }
        result = VideoEncode(s, job);
        ++s.videoRequestsProcessed;
        CallBackData(s, request, 0, nullptr, 0, 0, result);
        if (result != ENC_OK) SetSticky(s.video, result);
        Release(w, kFunction);
        continue;
      }
      if (twoPass && s.pass < PASS_SECOND) {
        VideoJob flushed{nullptr, w.Position(), 0, 0};
        result = VideoEncodeFlush(s, flushed);
        if (result == ENC_OK) result = VideoEncodeEnd(true);
        if (result == ENC_OK) result = VideoEncodeOpenAll(m, s);
        if (result != ENC_OK) {
          CallBackData(s, request, s.videoTotal, nullptr, 0, 0, result);
          SetSticky(s.video, result);
          return EndWorker(w, kFunction);
        }
        s.videoUnits = savedUnits;
        s.picturesCoded = savedCoded;
        s.pass = PASS_SECOND;
      }
      result = VideoEncode(s, job);
      ++s.videoRequestsProcessed;
    } else if (request == ID_MPEG_FILEENCVIDEO_FLUSH) {
      result = VideoEncodeFlush(s, job);
    } else if (request == ID_MPEG_TRANSVIDEO || request == ID_MPEG_TRANSVIDEO_FLUSH) {
      result = CopyCoded(w, &job.bytes);
      job.units = w.c.counts[w.in];
      s.transcodingSeen = true;
      s.picturesCoded += job.units;
      s.videoRequestsProcessed += job.units;
      s.videoTotal += job.bytes;
      if (twoPass && request == ID_MPEG_TRANSVIDEO && job.units == 1 && s.pass < PASS_SECOND) s.pass = PASS_SECOND;
    } else if (request != ID_MPEG_TRANSVIDEO_STOP) {
      OutputLogString(kFunction, LOG_UNKNOWN_REQUEST, long(request));
      continue;
    }
    if (s.keepcut && result == ENC_OK && request != ID_MPEG_TRANSVIDEO_STOP)
      result = KeepcutBlock(m, s, w, request, job.units, &job.bytes);
    const bool go = Deliver(s, w, request, result, job.bytes, job.units, s.videoTotal, kFunction);
    if (request == VideoEndRequest(s)) w.c.MarkFlushProcessed();
    if (!go) return EndWorker(w, kFunction);
    Release(w, kFunction);
  }
  return EndWorker(w, kFunction);
}

namespace {

// Codes one chunk of the audio worker, keeping the session's counts: the
// sample frames handed to the library and the bytes it coded.
DWORD CodeAudio(EncodeSession& s, AudioJob& job, WORD align) {
  s.audioSamplesCoded += job.bytes / align;
  const DWORD r = AudioEncode(job);
  if (r == ENC_OK) s.audioTotal += job.produced;
  return r;
}

}  // namespace

DWORD WINAPI FileEncAudioFunc(LPVOID context) {
  constexpr const char* kFunction = "FileEncAudioFunc";
  WorkerContext& c = *static_cast<WorkerContext*>(context);
  EncodeSession& s = *c.session;
  WorkerState w(c, s.audio, false);
  const DWORD chunk = w.c.slotSize;
  const WORD align = std::max<WORD>(1, s.audioFormat.wf.nBlockAlign);
  const BYTE silence = s.audioFormat.wBitsPerSample == 8 ? 0x80 : 0;
  std::vector<BYTE> collected(chunk), assembled(chunk);
  DWORD held = 0;  // bytes collected
  while (NextRequest(w)) {
    const DWORD request = w.c.messageIds[w.in];
    s.audioCapacity = w.Room();
    if (s.audio.stickyError) {
      if (request == AudioEndRequest(s)) w.c.MarkFlushProcessed();
      Release(w, kFunction);
      continue;
    }
    AudioJob job{nullptr, 0, w.Position(), s.audioCapacity, 0};
    DWORD result = ENC_OK, units = 0;
    if (request == ID_MPEG_FILEENCAUDIO) {
      const BYTE* data = w.c.data[w.in];
      const DWORD n = w.c.counts[w.in];
      if (held + n < chunk) {
        std::memcpy(collected.data() + held, data, n);
        held += n;
      } else {
        if (held == 0) {
          job.data = data;
          job.bytes = n;
        } else {
          const DWORD take = chunk - held;
          std::memcpy(assembled.data(), collected.data(), held);
          std::memcpy(assembled.data() + held, data, take);
          std::memmove(collected.data(), data + take, n - take);
          held = n - take;
          job.data = assembled.data();
          job.bytes = chunk;
        }
        if (job.data == data) held = 0;
        result = CodeAudio(s, job, align);
        units = job.bytes / align;
      }
    } else if (request == ID_MPEG_FILEENCAUDIO_FLUSH) {
      DWORD produced = 0;
      if (held) {
        std::memset(collected.data() + held, silence, chunk - held);
        job.data = collected.data();
        job.bytes = chunk;
        result = CodeAudio(s, job, align);
        held = 0;
        if (result != ENC_OK) {
          SetSticky(s.audio, result);
          if (request == AudioEndRequest(s)) w.c.MarkFlushProcessed();
          Release(w, kFunction);
          continue;
        }
        produced = job.produced;
        units = chunk / align;
        s.audioCapacity -= produced;
      }
      AudioJob tail{nullptr, 0, w.Position() + produced, s.audioCapacity, 0};
      result = AudioEncodeFlush(tail);
      if (result == ENC_OK) s.audioTotal += tail.produced;
      job.produced = produced + tail.produced;
    } else if (request == ID_MPEG_TRANSAUDIO || request == ID_MPEG_TRANSAUDIO_FLUSH) {
      result = CopyCoded(w, &job.produced);
      units = w.c.counts[w.in];
      s.audioSamplesCoded += units;
      s.audioTotal += job.produced;
    } else if (request != ID_MPEG_TRANSAUDIO_STOP) {
      OutputLogString(kFunction, LOG_UNKNOWN_REQUEST, long(request));
      continue;
    }
    s.audioUnits = units;
    const bool go = Deliver(s, w, request, result, job.produced, units, s.audioTotal, kFunction);
    if (request == AudioEndRequest(s)) w.c.MarkFlushProcessed();
    if (!go) return EndWorker(w, kFunction);
    Release(w, kFunction);
  }
  return EndWorker(w, kFunction);
}

}  // namespace encfront
