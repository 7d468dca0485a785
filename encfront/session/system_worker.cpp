// The system worker: takes the coded blocks the video and audio workers
// announce, hands them to the multiplexer, follows its answers (a stream
// not taken is offered again, a paused stream is held), reports every
// multiplexed block to the client and appends it to the output file.
#include "session/output.h"
#include "session/rings.h"
#include "session/session.h"
#include "base/session_log.h"
#include "libraries/system_calls.h"

namespace encfront {
namespace {

constexpr DWORD kRecordWait = 330;
constexpr DWORD kNeededRecordWait = 1000;
constexpr LONG kLargestNeededWaits = 50;   // a needed stream that brings nothing
constexpr LONG kLargestEndedWaits = 100;   // the other stream once one has ended
constexpr LONG kForcedFlushWaits = 501;    // neither stream brings anything
constexpr LONG kEarlyEndLead = 11;         // pictures
constexpr LogText kNoVideo = LOG_NO_VIDEO_CODE;
constexpr LogText kNoAudio = LOG_NO_AUDIO_CODE;

enum class Phase { kVideo, kAudio, kMultiplex, kFlush, kEnd };

class SystemWorker {
 public:
  explicit SystemWorker(SystemWorkerContext& c)
      : c_(c), m_(*c.model), s_(*c.session), x_(s_.system), video_(VideoContext()), audio_(AudioContext()) {}

  void Run() {
    s_.feed = &feed_;
    writeToFile_ = s_.beginMode == BEGIN_WRITE_FILE;
    if (video_.codes.empty()) x_.videoEnded = true;
    if (audio_.codes.empty()) x_.audioEnded = true;
    Phase phase = Phase::kVideo;
    while (phase != Phase::kEnd) {
      switch (phase) {
        case Phase::kVideo: phase = VideoPhase(); break;
        case Phase::kAudio: phase = AudioPhase(); break;
        case Phase::kMultiplex: phase = Multiplex(); break;
        case Phase::kFlush: phase = Flush(); break;
        case Phase::kEnd: break;
      }
    }
    End();
  }

 private:
  // Waits for the next record of a stream: 0 a record, 1 the stop event,
  // WAIT_TIMEOUT, or a failure.
  DWORD WaitRecord(WorkerContext& w, DWORD index, DWORD timeout) {
    const HANDLE handles[2] = {w.codeReq[index], c_.stopEvent};
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, timeout);
    return r == WAIT_OBJECT_0 ? 0 : r == WAIT_OBJECT_0 + 1 ? 1 : r;
  }

  // Takes the next record of a stream into the multiplexing record.
  void Take(WorkerContext& w, DWORD& index, DWORD& slot, int& pendingRelease, BYTE*& data, DWORD& bytes,
            std::atomic<bool>& ended, DWORD flushMessage) {
    const CodeRecord& r = w.codes[index];
    data = r.data;
    bytes = r.bytes;
    if (r.message == flushMessage) ended = true;
    if (r.slotChange) {
      pendingRelease = int(slot);
      slot = (slot + 1) % kOutputSlots;
    }
    index = (index + 1) % DWORD(w.codes.size());
  }
  void TakeVideo() {
    x_.waitsWithoutVideo = 0;
    haveVideo_ = true;
    Take(video_, videoIndex_, videoSlot_, videoRelease_, feed_.videoData, feed_.videoBytes, x_.videoEnded,
         VideoEndRequest(s_));
  }
  void TakeAudio() {
    x_.waitsWithoutAudio = 0;
    haveAudio_ = true;
    Take(audio_, audioIndex_, audioSlot_, audioRelease_, feed_.audioData, feed_.audioBytes, x_.audioEnded,
         AudioEndRequest(s_));
  }

  // Whether no video record can come before the client's flush while the
  // audio goes on: every planned picture has been handed in and coded. The
  // audio is then not held back by a wait for video; once the audio has
  // ended, the video is what remains to wait for.
  bool VideoRunDry() const {
    const DWORD planned = s_.typeBlock.pictureCount;
    return !x_.audioEnded && planned > 0 && s_.video.handed >= planned && video_.pending == 0;
  }

  // Ends the worker for a stream the multiplexer needs that brings nothing.
  Phase GiveUp(LogText message, LONG waits) {
    OutputLogString(kFunction, message, long(waits));
    status_ = ENC_GIVEN_UP;
    return Phase::kEnd;
  }

  Phase VideoPhase() {
    if (feed_.videoBytes) return Phase::kAudio;  // a block not taken is offered again first
    haveVideo_ = false;
    if (x_.holdVideo) return Phase::kAudio;
    if (x_.videoEnded) {
      if (feed_.audioBytes || x_.waitsWithoutAudio <= kLargestEndedWaits) return Phase::kAudio;
      OutputLogString(kFunction, LOG_AUDIO_CODE_STOPPED, long(x_.waitsWithoutAudio));
      return Phase::kFlush;
    }
    for (;;) {
      const DWORD timeout = BeforeSecondPass(m_, s_) && TwoPassSession(m_) ? INFINITE
                            : x_.needsVideo                       ? kNeededRecordWait
                            : VideoRunDry()                       ? 0
                                                                  : kRecordWait;
      const DWORD r = WaitRecord(video_, videoIndex_, timeout);
      if (r == 1) return Phase::kEnd;
      if (r == 0) {
        TakeVideo();
        return Phase::kAudio;
      }
      if (r != WAIT_TIMEOUT) return Phase::kAudio;
      if (haveAudio_) return Phase::kMultiplex;
      ++x_.waitsWithoutVideo;
      feed_.videoBytes = 0;
      x_.holdAudio = false;
      if (!x_.needsVideo) return Phase::kAudio;
      if (x_.waitsWithoutVideo > kLargestNeededWaits) return GiveUp(kNoVideo, x_.waitsWithoutVideo);
    }
  }

  Phase AudioPhase() {
    for (;;) {
      if (feed_.audioBytes) return Phase::kMultiplex;
      haveAudio_ = false;
      if (x_.holdAudio) return Phase::kMultiplex;
      if (x_.audioEnded) {
        if (!feed_.videoBytes && x_.waitsWithoutVideo > kLargestEndedWaits) {
          OutputLogString(kFunction, LOG_VIDEO_CODE_STOPPED, long(x_.waitsWithoutVideo));
          return Phase::kFlush;
        }
        return Phase::kMultiplex;
      }
      const DWORD r = WaitRecord(audio_, audioIndex_, x_.needsAudio ? kNeededRecordWait : kRecordWait);
      if (r == 0) {
        TakeAudio();
        return Phase::kMultiplex;
      }
      if (r == 1) return Phase::kEnd;
      if (r != WAIT_TIMEOUT || haveVideo_) return Phase::kMultiplex;
      ++x_.waitsWithoutAudio;
      feed_.audioBytes = 0;
      x_.holdVideo = false;
      if (!x_.needsAudio) {
        if (feed_.videoBytes) return Phase::kMultiplex;
        if (x_.waitsWithoutVideo >= kForcedFlushWaits && x_.waitsWithoutAudio >= kForcedFlushWaits) {
          OutputLogString(kFunction, LOG_FORCED_FLUSH,
                          long(x_.waitsWithoutVideo), long(x_.waitsWithoutAudio));
          forced_ = true;
          return Phase::kFlush;
        }
        return Phase::kVideo;
      }
      if (x_.waitsWithoutAudio > kLargestNeededWaits) return GiveUp(kNoAudio, x_.waitsWithoutAudio);
    }
  }

  // Releases an output slot of a worker once its block has been taken.
  void ReleaseTaken(WorkerContext& w, int& pending, DWORD bytes, LogText message, DWORD slotIndex) {
    if (pending < 0 || bytes) return;
    if (!SetEvent(w.codeEnd[pending]))
      OutputLogString(kFunction, message, long(slotIndex), static_cast<unsigned long>(GetLastError()));
    pending = -1;
  }

  // Appends the multiplexer's output in Begin mode 1: the status, or the
  // write failure.
  DWORD Write(DWORD status) {
    if (!writeToFile_ || !SystemStatusOk(status)) return status;
    const DWORD r = WriteCodeToFile(OutputFile(s_), feed_.output, feed_.outputBytes);
    return r != ENC_OK ? r : status;
  }

  Phase Multiplex() {
    const DWORD videoOffered = feed_.videoBytes, audioOffered = feed_.audioBytes;
    feed_.output = c_.out[outSlot_] + used_;
    feed_.outputBytes = 0;
    s_.systemCapacity = 2 * c_.slotSize - used_;
    DWORD status = ENC_OK;
    if (videoOffered || audioOffered) {
      x_.holdVideo = x_.holdAudio = false;
      if (audioOffered) x_.needsAudio = false;
      if (videoOffered) x_.needsVideo = false;
      status = Write(MultiplexStep(s_, false));
      haveVideo_ = haveAudio_ = false;
    }
    status_ = status;
    ReleaseTaken(video_, videoRelease_, feed_.videoBytes,
                 LOG_VIDEO_SLOT_RELEASE_FAILED, videoSlot_);
    ReleaseTaken(audio_, audioRelease_, feed_.audioBytes,
                 LOG_AUDIO_SLOT_RELEASE_FAILED, audioSlot_);
    BYTE* start = feed_.output;
    const DWORD produced = feed_.outputBytes;
    used_ += produced;
    DWORD reported = status;
    if (forced_ && SystemStatusOk(status)) {
      reported = ENC_GIVEN_UP;
      forced_ = false;
    }
    CallBackData(s_, ID_MPEG_FILESYSTEM, s_.systemTotal, start, produced, 0, reported);
    if (videoOffered || audioOffered) ++c_.steps;
    if (used_ >= c_.slotSize) {
      outSlot_ = (outSlot_ + 1) % kOutputSlots;
      used_ = 0;
    }
    if (x_.videoEnded && x_.audioEnded && !feed_.videoBytes && !feed_.audioBytes) return Phase::kFlush;

    if (status == ENC_VIDEO_HELD) x_.needsAudio = true;
    else x_.videoAccepted += videoOffered;
    if (status == ENC_AUDIO_HELD) x_.needsVideo = true;
    else x_.audioAccepted += audioOffered;
    const LONG diff = AudioLeadInPictures(s_);
    x_.avDiffFrame = diff;
    switch (status) {
      case ENC_PAUSE_AUDIO:
      case ENC_AUDIO_HELD:
        x_.holdAudio = true;
        if (x_.videoEnded) {
          if (status == ENC_PAUSE_AUDIO && diff < 0) x_.holdAudio = false;
          if (x_.holdAudio && diff >= kEarlyEndLead) return Phase::kFlush;
          x_.holdAudio = false;
        }
        break;
      case ENC_PAUSE_VIDEO:
      case ENC_VIDEO_HELD:
        x_.holdVideo = true;
        if (x_.audioEnded) {
          if ((status == ENC_PAUSE_VIDEO && diff > 0) || !x_.videoEnded) x_.holdVideo = false;
          if (x_.holdVideo && diff <= -kEarlyEndLead) return Phase::kFlush;
          x_.holdVideo = false;
        }
        break;
      case ENC_OK:
        break;
      default:
        return Phase::kEnd;
    }
    // A block not taken while the stream it waits for has ended counts as a
    // failed wait for that stream.
    if (status == ENC_VIDEO_HELD && x_.audioEnded && ++x_.waitsWithoutAudio > kLargestNeededWaits)
      return GiveUp(kNoAudio, x_.waitsWithoutAudio);
    if (status == ENC_AUDIO_HELD && x_.videoEnded && ++x_.waitsWithoutVideo > kLargestNeededWaits)
      return GiveUp(kNoVideo, x_.waitsWithoutVideo);
    return Phase::kVideo;
  }

  Phase Flush() {
    outSlot_ = (outSlot_ + 1) % kOutputSlots;
    used_ = 0;
    feed_.output = c_.out[outSlot_];
    feed_.outputBytes = 0;
    s_.systemCapacity = 2 * c_.slotSize;
    status_ = Write(MultiplexStep(s_, true));
    used_ += feed_.outputBytes;
    flushed_ = true;
    return Phase::kEnd;
  }

  void End() {
    DWORD reported = status_;
    if (forced_ && SystemStatusOk(reported)) reported = ENC_GIVEN_UP;
    CallBackData(s_, ID_MPEG_FILESYSTEM_FLUSH, s_.systemTotal, flushed_ ? feed_.output : nullptr,
                 flushed_ ? feed_.outputBytes : 0, 0, reported);
    const LONG diff = x_.avDiffFrame;
    if (!x_.videoEnded)
      OutputLogString(kFunction, LOG_VIDEO_NOT_ENDED, long(diff));
    if (!x_.audioEnded)
      OutputLogString(kFunction, LOG_AUDIO_NOT_ENDED,
                      long(diff));
    c_.MarkFlushProcessed();
    if (!SetEvent(c_.doneEvent))
      OutputLogString(kFunction, LOG_THREAD_END_SIGNAL_FAILED,
                      static_cast<unsigned long>(GetLastError()));
    c_.MarkEnded();
  }

  static constexpr const char* kFunction = "FileEncSystemFunc";
  SystemWorkerContext& c_;
  ParamModel& m_;
  EncodeSession& s_;
  SystemShared& x_;
  WorkerContext& video_;
  WorkerContext& audio_;
  SystemFeedRecord feed_{};
  DWORD videoIndex_ = 0, videoSlot_ = 0, audioIndex_ = 0, audioSlot_ = 0;
  int videoRelease_ = -1, audioRelease_ = -1;
  DWORD outSlot_ = 0, used_ = 0;
  bool haveVideo_ = false, haveAudio_ = false;
  bool forced_ = false, flushed_ = false, writeToFile_ = false;
  DWORD status_ = ENC_OK;
};

}  // namespace

DWORD WINAPI FileEncSystemFunc(LPVOID context) {
  SystemWorker(*static_cast<SystemWorkerContext*>(context)).Run();
  return 0;
}

}  // namespace encfront
