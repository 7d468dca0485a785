/*
 * Runs one encoding session: fnMpegEncodeBegin configures the front end and starts it,
 * fnMpegEncode or the range functions feed pictures and sound from the host, and fnMpegEncodeEnd
 * closes it. The job's thread feeds and waits on events, while MPEGCallBackFunc, on the front
 * end's threads, stores statuses and counts and then sets those events. Both sides share the one
 * Pipeline returned by P(), so two sessions cannot run side by side. Job functions return 1 to go
 * on and 0 to stop, with the reason in the job's error code or the stop flag.
 */
#include "hostplugin/encode/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "encfront/encfront.h"
#include "hostplugin/encode/params.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/win32.h"

namespace hox {
namespace {

constexpr DWORD kNoDialog = 4;
constexpr DWORD kFrontEndWritesFile = 1;
constexpr DWORD kDoneWaitMs = 10000;
// A Keepcut job waits out the front end's 68; a plain encode sends the
// other stream instead.
constexpr int kAheadRetries = 1000;
// With 1000 retries a Keepcut job waits up to about 300 s for a refused picture and 33 s for a
// refused sound chunk.
constexpr DWORD kVideoAheadPauseMs = 300, kAudioAheadPauseMs = 33;
constexpr DWORD kColourTableMask = 0x3fff;
constexpr BYTE kSilence8 = 0x80;

// The session's events, all auto-reset.
enum Event : int {
  EV_SESSION,
  EV_VIDEO_ACK,
  EV_VIDEO_FLUSH,
  EV_VIDEO_STOP,
  EV_AUDIO_ACK,
  EV_AUDIO_FLUSH,
  EV_AUDIO_STOP,
  EV_SYSTEM,
  EV_SYSTEM_FLUSH,
  EV_VIDEO_DONE,
  EV_AUDIO_DONE,
  EV_PASS_ONE,
  EV_FIRST_VIDEO,
  EV_COUNT
};

// One stream's side of the pipeline, written by the callback on the front
// end's threads and read by the job's thread after its waits.
struct StreamState {
  // The raw status of the stream's latest callback; CheckStatus decides whether it is an error.
  std::atomic<DWORD> status{0};
  std::atomic<uint64_t> bytes{0};
  // Set once the planned units are coded, and from the start for a stream the job does not have.
  std::atomic<bool> doneFlag{false};
};

// The feeds and the set hold pointers into this structure, so it must stay in place while a
// session runs.
struct Pipeline {
  EncodeFormats formats;
  alignas(8) BYTE videoFormat[kPictureFormatBytes] = {};
  alignas(8) BYTE pictureFormat[kPictureFormatBytes] = {};
  EncodeParamSet set = {};
  EncodeParamRecord record = {};
  EncodeFeedData videoFeed = {}, audioFeed = {};
  EncodeCallBackInfo callbacks = {};
  char outputName[kPathChars] = {};
  HANDLE events[EV_COUNT] = {};
  // `begun` is true from a successful begin callback to the end call. `cancel` is set only
  // together with `stop`.
  bool begun = false, stop = false, cancel = false;
  // Set by Feed when a plain encode is answered 68; DoMpegAudVidEncode then lets the other stream
  // go first.
  bool videoAhead = false, audioAhead = false;
  // Positions in the whole material, not counts within a range. The job's thread moves them on as
  // data is fed.
  DWORD nextFrame = 0, nextSample = 0;
  // Start at the range's first position, so they compare directly with nextFrame, nextSample and
  // the planned ends.
  std::atomic<DWORD> framesCoded{0}, samplesCoded{0};
  // The job's totals as the callback compares with them: the callback runs
  // on the front end's threads while a range's totals are set anew.
  std::atomic<DWORD> framesPlanned{0}, samplesPlanned{0};
  StreamState video, audio, system;
  std::atomic<DWORD> sessionStatus{0}, latestStatus{0};
  std::atomic<bool> firstVideo{false};
  DWORD samplesPerChunk = 0, chunkBytes = 0;
  BYTE silenceValue = 0;
  HGLOBAL silenceBlock = nullptr;
  BYTE* silence = nullptr;
  // The byte sum at the last progress report; ReportVideo sends the host the difference.
  uint64_t reportedVideoBytes = 0;
};

// Built at the first call and kept for later jobs, which is why fnMpegEncodeBegin resets the old
// job's state by hand.
Pipeline& P() {
  static Pipeline pipeline;
  return pipeline;
}

// True for a system output too, since OUTPUT_SYSTEM contains both stream bits.
bool HasVideo() { return (P().formats.outputKind & OUTPUT_VIDEO) != 0; }
bool HasAudio() { return (P().formats.outputKind & OUTPUT_AUDIO) != 0; }
bool Keepcut(const JobValues& jv) { return (jv.jobKind & JOB_KIND_KEEPCUT_MASK) != 0; }

// Does nothing while the event does not exist. Two signals before a wait release only one wait, as
// the events are auto-reset.
void Signal(Event e) {
  if (P().events[e]) SetEvent(P().events[e]);
}
// The result is dropped, so a caller cannot tell a timeout from a signal and must look at the
// stored status or counts.
void Wait(Event e, DWORD ms = INFINITE) {
  if (P().events[e]) WaitForSingleObject(P().events[e], ms);
}

// Stores the code as the job's error code and fails.
int Fail(JobValues& jv, DWORD code) {
  jv.errorCode = code;
  return 0;
}
int FailLogged(JobValues& jv, const char* function, LogText format, DWORD code) {
  OutputLogFormat(function, format, code);
  return Fail(jv, code);
}

// The host's answer below 1 stops the job (and in the second host mode a
// negative one cancels it).
int HostStops(const PluginState& plugin, int answer) {
  // Returns 0 like a failure but leaves the error code alone, so a stop by the host stays distinct
  // from an encoding error.
  Pipeline& p = P();
  p.stop = true;
  if (plugin.secondHostMode && answer < 0) p.cancel = true;
  return 0;
}

// Asks the host for data with `command`, once more with `again` when the
// host answers HOX_ASK_AGAIN.
int AskHost(EncodeJob* job, DWORD command, DWORD again, DWORD a, DWORD b, void** out) {
  // Two calls at most: a second HOX_ASK_AGAIN goes back to the caller as the answer.
  int answer = job->callback(job->host, command, a, b, out);
  if (answer == HOX_ASK_AGAIN) answer = job->callback(job->host, again, a, b, out);
  return answer;
}

// Adds a block's bytes to the stream's sum.
void AddBytes(StreamState& s, const MpegCodeData* data) {
  if (data) s.bytes += data->bytes;
}

void OnFirstVideo(const MpegCodeData* data) {
  // The exchange makes the first block with bytes signal once per session, until ID_MPEG_BEGIN
  // clears the flag.
  if (data && data->bytes != 0 && !P().firstVideo.exchange(true)) Signal(EV_FIRST_VIDEO);
}

// A video block: `units` pictures coded.
void OnVideoBlock(const MpegCodeData* data, DWORD units) {
  // A call without data still acknowledges but counts no pictures. For a range of 100 to 110 the
  // count starts at 100, and the stream is done when it reaches 110.
  Pipeline& p = P();
  if (data) {
    if ((p.framesCoded += units) >= p.framesPlanned) p.video.doneFlag = true;
    AddBytes(p.video, data);
    OnFirstVideo(data);
  }
  if (p.video.doneFlag) Signal(EV_VIDEO_DONE);
  Signal(EV_VIDEO_ACK);
}

// Works as OnVideoBlock does, but `units` are samples and there is no first-block signal.
void OnAudioBlock(const MpegCodeData* data, DWORD units) {
  Pipeline& p = P();
  if (data) {
    if ((p.samplesCoded += units) >= p.samplesPlanned) p.audio.doneFlag = true;
    AddBytes(p.audio, data);
  }
  if (p.audio.doneFlag) Signal(EV_AUDIO_DONE);
  Signal(EV_AUDIO_ACK);
}

// The stream's status is stored before its event is set, so the waiting thread finds the new value
// when it wakes. An error sets the events as well; otherwise the job's thread would wait without
// end for a block that does not come.
DWORD WINAPI MPEGCallBackFunc(HANDLE, DWORD message, ULONG_PTR parameter, DWORD status) {
  Pipeline& p = P();
  const MpegCodeData* data = reinterpret_cast<const MpegCodeData*>(parameter);
  p.latestStatus = status;
  const bool error = EncodeStatusIsError(status) != 0;
  if (error) p.sessionStatus = status;
  switch (message) {
    case ID_MPEG_BEGIN:
      if (!error) {
        // The sums belong to one session, so they restart here, before EV_SESSION lets the job's
        // thread feed anything.
        p.video.bytes = p.audio.bytes = p.system.bytes = 0;
        p.firstVideo = false;
      }
      Signal(EV_SESSION);
      break;
    case ID_MPEG_END:
      Signal(EV_SESSION);
      break;
    case ID_MPEG_FILEENCVIDEO:
    case ID_MPEG_TRANSVIDEO:
      p.video.status = status;
      if (error) {
        Signal(EV_VIDEO_DONE);
        Signal(EV_VIDEO_ACK);
      } else {
        // A transfer message carries its own count of pictures; other messages count as one.
        OnVideoBlock(data, message == ID_MPEG_TRANSVIDEO && data ? data->units : 1);
      }
      break;
    case ID_MPEG_FILEENCAUDIO:
    case ID_MPEG_TRANSAUDIO:
      p.audio.status = status;
      if (error) {
        Signal(EV_AUDIO_DONE);
        Signal(EV_AUDIO_ACK);
      } else {
        // Without a count of its own a block stands for one whole chunk, which is what
        // DoAudioFrameEncode feeds.
        OnAudioBlock(data, message == ID_MPEG_TRANSAUDIO && data ? data->units : p.samplesPerChunk);
      }
      break;
    case ID_MPEG_FILESYSTEM:
      p.system.status = status;
      if (!error) AddBytes(p.system, data);
      Signal(EV_SYSTEM);
      break;
    case ID_MPEG_FILEENCVIDEO_FLUSH:
    case ID_MPEG_TRANSVIDEO_FLUSH:
      p.video.status = status;
      if (!error) AddBytes(p.video, data);
      // An encoded stream is done with its flush. A transferred one gets its done signal from the
      // STOP message, unless the flush fails.
      if (error || message == ID_MPEG_FILEENCVIDEO_FLUSH) Signal(EV_VIDEO_DONE);
      Signal(EV_VIDEO_FLUSH);
      break;
    case ID_MPEG_FILEENCAUDIO_FLUSH:
    case ID_MPEG_TRANSAUDIO_FLUSH:
      p.audio.status = status;
      if (!error) AddBytes(p.audio, data);
      if (error || message == ID_MPEG_FILEENCAUDIO_FLUSH) Signal(EV_AUDIO_DONE);
      Signal(EV_AUDIO_FLUSH);
      break;
    case ID_MPEG_FILESYSTEM_FLUSH:
      p.system.status = status;
      if (!error) AddBytes(p.system, data);
      Signal(EV_SYSTEM_FLUSH);
      break;
    case ID_MPEG_TRANSVIDEO_STOP:
      p.video.status = status;
      Signal(EV_VIDEO_DONE);
      Signal(EV_VIDEO_STOP);
      break;
    case ID_MPEG_TRANSAUDIO_STOP:
      p.audio.status = status;
      Signal(EV_AUDIO_DONE);
      Signal(EV_AUDIO_STOP);
      break;
    default:
      OutputLogFile("MPEGCallBackFunc", LOG_CALLBACK_UNKNOWN_ID);
      break;
  }
  return 0;
}

// Clears each handle after freeing it, so a repeated call does nothing and later Signal and Wait
// calls pass straight through.
void CloseSession() {
  Pipeline& p = P();
  for (HANDLE& e : p.events) {
    if (e) CloseHandle(e);
    e = nullptr;
  }
  if (p.silenceBlock) {
    GlobalUnlock(p.silenceBlock);
    GlobalFree(p.silenceBlock);
  }
  p.silenceBlock = nullptr;
  p.silence = nullptr;
}

// Feeds one record with `call` until the front end takes it. On 68 a plain
// encode gives up at once (`ahead` set), a Keepcut job waits and retries.
// Returns the front end's last answer (0 taken, 68 refused).
DWORD Feed(const JobScope& scope, PFN_MPEGFileEncode call, EncodeFeedData* feed, bool* ahead, DWORD pauseMs,
           const char* function, LogText failText, LogText timeText) {
  DWORD r = call(scope.plugin.session, feed);
  for (int retry = 0; r == ENC_FEED_OTHER_FIRST; ++retry) {
    // Waiting here would not help a plain encode: the same thread has to feed the other stream
    // before this one is taken.
    if (!Keepcut(scope.values)) {
      *ahead = true;
      return r;
    }
    if (retry >= kAheadRetries) {
      OutputLogFormat(function, timeText, r);
      return r;
    }
    Sleep(pauseMs);
    r = call(scope.plugin.session, feed);
  }
  if (r != ENC_OK) OutputLogFormat(function, failText, r);
  return r;
}

// Whether a Feed answer lets the job go on (taken, or refused in a plain
// encode); otherwise the error code is stored.
bool FeedGoesOn(JobValues& jv, DWORD r) {
  // A 68 that outlasts a Keepcut job's retries ends up as the job's error code.
  if (r == ENC_OK || (r == ENC_FEED_OTHER_FIRST && !Keepcut(jv))) return true;
  Fail(jv, r);
  return false;
}

// Reads the latest stored status without waiting. When the job does not wait for callbacks, an
// error therefore shows up at a later feed or at the flush.
int CheckStatus(JobValues& jv, const StreamState& s, const char* function, LogText text) {
  const DWORD status = EncodeStatusIsError(s.status);
  return status ? FailLogged(jv, function, text, status) : 1;
}

// Fetches one picture from the host and feeds it. A picture refused in a plain encode also returns
// 1; DoMpegAudVidEncode sees videoAhead, keeps nextFrame and has the same picture fetched again
// later.
int DoVideoFrameEncode(const JobScope& scope, EncodeJob* job, DWORD frame) {
  constexpr const char* kFunction = "DoVideoFrameEncode";
  Pipeline& p = P();
  JobValues& jv = scope.values;
  void* picture = nullptr;
  const int answer = AskHost(job, HOX_PICTURE, HOX_PICTURE_AGAIN, frame, 1, &picture);
  if (answer < 1) return HostStops(scope.plugin, answer);
  if (!picture) return FailLogged(jv, kFunction, LOG_NO_PICTURE, ENC_BAD_ARGUMENT);
  // Copied out first because the host's pointer need not be aligned for the structure.
  BITMAPINFOHEADER header;
  std::memcpy(&header, picture, sizeof header);
  // The front end reads as many colours as the header says: a header and
  // colour table that do not fit the format buffer are refused.
  if (header.biSize != kDibHeaderBytes || header.biClrUsed > kMaxDibColours)
    return FailLogged(jv, kFunction, LOG_PICTURE_HEADER_INVALID, ENC_BAD_ARGUMENT);
  // With 256 colours the sum is 40 + 4 + 1024 = 1068, which the limit cuts to the buffer's 1064
  // bytes.
  const size_t headerBytes = std::min<size_t>(header.biSize + 4 + 4 * size_t(header.biClrUsed), kPictureFormatBytes);
  std::memcpy(p.pictureFormat, picture, headerBytes);
  // The pixels follow the colour table directly: at byte 40 without colours, at byte 1064 with
  // 256.
  const BYTE* pixels = static_cast<const BYTE*>(picture) + WORD(header.biSize) + 4 * (header.biClrUsed & kColourTableMask);
  p.videoFeed.word1 = ULONG_PTR(p.pictureFormat);
  p.videoFeed.word2 = ULONG_PTR(pixels);
  p.videoFeed.word3 = 0;
  p.videoFeed.word5 = 0;  // one pass
  const DWORD r = Feed(scope, MPEGFileEncodeVideo, &p.videoFeed, &p.videoAhead, kVideoAheadPauseMs, kFunction,
                       LOG_VIDEO_FAILED, LOG_VIDEO_TIME_OVER);
  if (!FeedGoesOn(jv, r)) return 0;
  if (r == ENC_OK && jv.bWaitCallBack) Wait(EV_VIDEO_ACK);
  return CheckStatus(jv, p.video, kFunction, LOG_VIDEO_CALLBACK_FAILED);
}

// Feeds one chunk of fixed size. With chunks of 1000 samples of 4 bytes and 300 samples remaining,
// the host is asked for 300; their 1200 bytes are copied and 2800 bytes of silence follow.
int DoAudioFrameEncode(const JobScope& scope, EncodeJob* job, DWORD position) {
  constexpr const char* kFunction = "DoAudioFrameEncode";
  Pipeline& p = P();
  JobValues& jv = scope.values;
  const DWORD align = p.formats.blockAlign;
  DWORD samples = p.samplesPerChunk;
  if (jv.remainingSamples < samples) samples = jv.remainingSamples;
  const DWORD bytes = samples * align;
  const BYTE* data = p.silence;
  // Once the sound has run out beside video, the host is no longer asked and a silent chunk is
  // fed. A job with sound alone still asks, even for 0 samples.
  if (!HasVideo() || bytes != 0 || !p.silence) {
    void* pcm = nullptr;
    const int answer = AskHost(job, HOX_AUDIO, HOX_AUDIO_AGAIN, position, samples, &pcm);
    if (answer < 1) return HostStops(scope.plugin, answer);
    data = static_cast<const BYTE*>(pcm);
  }
  // Whole chunks only: a short or missing chunk is padded with silence.
  if (p.silence && (samples < p.samplesPerChunk || !data)) {
    // The block is wiped first because it may still hold the sound of an earlier short chunk.
    std::memset(p.silence, p.silenceValue, p.chunkBytes);
    if (data && bytes) std::memcpy(p.silence, data, bytes);
    data = p.silence;
  }
  p.audioFeed.word1 = ULONG_PTR(&p.formats.audio);
  p.audioFeed.word2 = ULONG_PTR(data);
  p.audioFeed.word3 = p.chunkBytes;
  const DWORD r = Feed(scope, MPEGFileEncodeAudio, &p.audioFeed, &p.audioAhead, kAudioAheadPauseMs, kFunction,
                       LOG_AUDIO_FAILED, LOG_AUDIO_TIME_OVER);
  if (!FeedGoesOn(jv, r)) return 0;
  if (r == ENC_OK) {
    // Only a taken chunk counts. After a refusal the next try asks the host for the same samples
    // again.
    jv.remainingSamples -= samples;
    if (jv.bWaitCallBack) Wait(EV_AUDIO_ACK);
  }
  return CheckStatus(jv, p.audio, kFunction, LOG_AUDIO_CALLBACK_FAILED);
}

// One stream's flush: the call until taken, then its flush-done wait.
struct FlushSide {
  PFN_MPEGFileEncode call;
  EncodeFeedData* feed;
  bool* ahead;
  DWORD pauseMs;
  // `done` is waited for before the flush call, `flushDone` after it.
  Event done, flushDone;
  // Also tells StillCoding which stream this is.
  StreamState* state;
  LogText failText;
  LogText timeText;
  LogText callbackText;
};

FlushSide VideoFlush() {
  Pipeline& p = P();
  return {MPEGFileEncodeVideoFlush, &p.videoFeed, &p.videoAhead, kVideoAheadPauseMs, EV_VIDEO_DONE, EV_VIDEO_FLUSH,
          &p.video, LOG_VIDEO_FLUSH_FAILED, LOG_VIDEO_FLUSH_TIME_OVER, LOG_VIDEO_FLUSH_CALLBACK_FAILED};
}
FlushSide AudioFlush() {
  Pipeline& p = P();
  return {MPEGFileEncodeAudioFlush, &p.audioFeed, &p.audioAhead, kAudioAheadPauseMs, EV_AUDIO_DONE, EV_AUDIO_FLUSH,
          &p.audio, LOG_AUDIO_FLUSH_FAILED, LOG_AUDIO_FLUSH_TIME_OVER, LOG_AUDIO_FLUSH_CALLBACK_FAILED};
}

// True while more has been fed than the callback has counted: with nextFrame at 110 and 108
// pictures coded, two are outstanding.
bool StillCoding(const FlushSide& side) {
  Pipeline& p = P();
  return side.state == &p.video ? p.nextFrame > p.framesCoded : p.nextSample > p.samplesCoded;
}

// A stream's flush of a single-stream output (the 68 rule of its data).
int FlushStream(const JobScope& scope, const FlushSide& side, const char* function) {
  // The wait ends after 10 s at the latest, and the flush is then tried even if blocks are still
  // outstanding.
  if (StillCoding(side)) Wait(side.done, kDoneWaitMs);
  const DWORD r =
      Feed(scope, side.call, side.feed, side.ahead, side.pauseMs, function, side.failText, side.timeText);
  // Feed has already logged the failure, except for a plain encode's 68, which fails here because
  // no other stream can go first.
  if (r != ENC_OK) return Fail(scope.values, r);
  Wait(side.flushDone);
  return CheckStatus(scope.values, *side.state, function, side.callbackText);
}

// A stream's flush inside a system output: one call, any refusal fails.
int FlushInSystem(const JobScope& scope, const FlushSide& side, const char* function) {
  if (StillCoding(side)) Wait(side.done, kDoneWaitMs);
  // Called directly, without Feed's retries, so 68 is an error here even in a Keepcut job.
  const DWORD r = side.call(scope.plugin.session, side.feed);
  if (r != ENC_OK) return FailLogged(scope.values, function, side.failText, r);
  Wait(side.flushDone);
  return CheckStatus(scope.values, *side.state, function, side.callbackText);
}

int DoMpegVideoFlush(const JobScope& scope) { return FlushStream(scope, VideoFlush(), "DoMpegVideoFlush"); }
int DoMpegAudioFlush(const JobScope& scope) { return FlushStream(scope, AudioFlush(), "DoMpegAudioFlush"); }

// Video is flushed and waited for before audio. The system flush is awaited last, and its event
// comes from a message of its own.
int DoFlushEncode(const JobScope& scope) {
  constexpr const char* kFunction = "DoFlushEncode";
  if (HasVideo() && !FlushInSystem(scope, VideoFlush(), kFunction)) return 0;
  if (HasAudio() && !FlushInSystem(scope, AudioFlush(), kFunction)) return 0;
  if ((P().formats.outputKind & ENCODE_TYPE_SYSTEM) == 0) return 1;
  Wait(EV_SYSTEM_FLUSH);
  return CheckStatus(scope.values, P().system, kFunction, LOG_SYSTEM_CALLBACK_FAILED);
}

// Progress to the host; an answer below 1 stops the job.
int ReportVideo(const JobScope& scope, EncodeJob* job) {
  Pipeline& p = P();
  // Read once, so the reported difference and the remembered sum agree even if the callback adds
  // bytes meanwhile. After 50000 reported bytes, a sum of 62000 reports 12000.
  const uint64_t bytes = p.video.bytes;
  const DWORD since = DWORD(bytes - p.reportedVideoBytes);
  p.reportedVideoBytes = bytes;
  const int answer = job->callback(job->host, HOX_VIDEO_PROGRESS, since, 0, nullptr);
  return answer < 1 ? HostStops(scope.plugin, answer) : 1;
}
int ReportAudio(const JobScope& scope, EncodeJob* job, DWORD position, DWORD samples) {
  const int answer = job->callback(job->host, HOX_AUDIO_PROGRESS, position, samples, nullptr);
  return answer < 1 ? HostStops(scope.plugin, answer) : 1;
}

int DoMpegVideoEncode(const JobScope& scope, EncodeJob* job) {
  Pipeline& p = P();
  for (; p.nextFrame < scope.values.totalFrames; ++p.nextFrame)
    if (!DoVideoFrameEncode(scope, job, p.nextFrame) || !ReportVideo(scope, job)) return 0;
  return DoMpegVideoFlush(scope);
}

// Moves on in whole chunks, so nextSample can end past the total: 2500 samples in chunks of 1000
// end at 3000, the last chunk padded with silence.
int DoMpegAudioEncode(const JobScope& scope, EncodeJob* job) {
  Pipeline& p = P();
  for (; p.nextSample < scope.values.totalSamples; p.nextSample += p.samplesPerChunk)
    if (!DoAudioFrameEncode(scope, job, p.nextSample) || !ReportAudio(scope, job, p.nextSample, p.samplesPerChunk))
      return 0;
  return DoMpegAudioFlush(scope);
}

// Takes turns between one picture and one sound chunk. A refused stream sits out the following
// turn: if a picture is refused in turn 1, sound is tried in turns 1 and 2, and the same picture
// is tried again in turn 3.
int DoMpegAudVidEncode(const JobScope& scope, EncodeJob* job) {
  Pipeline& p = P();
  JobValues& jv = scope.values;
  while (p.nextFrame < jv.totalFrames || p.nextSample < jv.totalSamples) {
    if (p.nextFrame < jv.totalFrames && !p.videoAhead) {
      if (!DoVideoFrameEncode(scope, job, p.nextFrame)) return 0;
      if (!p.videoAhead) {
        ++p.nextFrame;
        if (!ReportVideo(scope, job)) return 0;
      }
    } else {
      // Ends the pause after one skipped turn. Without this the stream would not be tried again
      // and the loop could not finish.
      p.videoAhead = false;
    }
    if (p.nextSample < jv.totalSamples && !p.audioAhead) {
      if (!DoAudioFrameEncode(scope, job, p.nextSample)) return 0;
      if (!p.audioAhead) {
        p.nextSample += p.samplesPerChunk;
        if (!ReportAudio(scope, job, p.nextSample, p.samplesPerChunk)) return 0;
      }
    } else {
      p.audioAhead = false;
    }
    // The multiplexer reports only through the callback, so its status is looked at once per turn.
    if (!CheckStatus(jv, p.system, "DoMpegAudVidEncode", LOG_SYSTEM_CALLBACK_FAILED)) return 0;
  }
  return DoFlushEncode(scope);
}

}  // namespace

void WaitCodedData(bool audio) { Wait(audio ? EV_AUDIO_ACK : EV_VIDEO_ACK); }
void WaitCodedFlush(bool audio) { Wait(audio ? EV_AUDIO_FLUSH : EV_VIDEO_FLUSH); }
void WaitCodedStop(bool audio) { Wait(audio ? EV_AUDIO_STOP : EV_VIDEO_STOP); }
// The raw status, which may be a harmless one; it has not been through EncodeStatusIsError.
DWORD CodedStatus(bool audio) { return audio ? P().audio.status : P().video.status; }
DWORD CodedAudioHandOffBytes() { return P().set.audioInputBudget; }
// Hands out the pointer held in the session's set, not a copy. The three out pointers must not be
// null.
void CodedSilentFrame(const BYTE** data, DWORD* bytes, DWORD* samples) {
  const EncodeParamSet& set = P().set;
  *data = set.silentFrame;
  *bytes = set.silentFrameBytes;
  *samples = set.silentFrameSamples;
}

// The order is fixed: configure, set the standard, read the record, edit it, write it back, create
// the events, begin. `begun` stays false when a step up to the begin callback fails, so
// fnMpegEncodeEnd then only frees what was created.
int fnMpegEncodeBegin(const JobScope& scope, EncodeJob* job, const char* outputName) {
  constexpr const char* kFunction = "fnMpegEncodeBegin";
  Pipeline& p = P();
  JobValues& jv = scope.values;
  const HANDLE session = scope.plugin.session;
  p.stop = p.cancel = p.begun = false;
  CloseSession();
  p.video.status = p.audio.status = p.system.status = 0;
  p.sessionStatus = p.latestStatus = 0;
  jv.errorCode = JOB_OK;

  DWORD frameType = job->hostInfo.dwFrameType;
  // Starts from the host record's value; in the first host mode the host gets its address and can
  // replace it.
  if (!scope.plugin.secondHostMode) job->callback(job->host, HOX_ENCODE_BEGIN, 1, 1, &frameType);

  p.formats = BuildEncodeFormats(job->hostInfo, Keepcut(jv));
  // The set holds 255 characters and a terminator: a longer name is
  // refused before the session is configured.
  if (!outputName || std::strlen(outputName) >= sizeof p.set.outputName)
    return FailLogged(jv, kFunction, LOG_OUTPUT_NAME_TOO_LONG, ENC_TEMP_NOT_CREATED);
  // The header goes to the start of a zeroed buffer, so the colour table behind it reads as zeros.
  std::memset(p.videoFormat, 0, sizeof p.videoFormat);
  std::memcpy(p.videoFormat, &p.formats.video, sizeof p.formats.video);
  p.set = {};
  // A stream the job does not have is passed as a null format.
  p.set.videoFormat = HasVideo() ? reinterpret_cast<BITMAPINFO*>(p.videoFormat) : nullptr;
  p.set.audioFormat = HasAudio() ? &p.formats.audio : nullptr;
  p.set.typeBlock = &p.formats.typeBlock;
  p.videoFeed = {};
  p.videoFeed.word1 = ULONG_PTR(p.videoFormat);
  p.audioFeed = {};
  p.audioFeed.word1 = ULONG_PTR(&p.formats.audio);

  DWORD r;
  // ENC_BUSY is not a failure: the same call is repeated until the front end gives another answer.
  do r = MPEGEncodeConfigure(nullptr, session, &p.set, kNoDialog);
  while (r == ENC_BUSY);
  if (r != ENC_OK) return FailLogged(jv, kFunction, LOG_CONFIGURE_FAILED, r);
  const DWORD standard = p.formats.outputKind == OUTPUT_AUDIO ? HOX_STANDARD_MPEG1 : job->options.dwStandard;
  if ((r = MPEGEncodeSetStandard(session, standard)) != ENC_OK)
    return FailLogged(jv, kFunction, LOG_SET_STANDARD_FAILED, r);
  // Read before it is edited because ChangeEncodeParam leaves some fields alone, such as the Video
  // CD pack size.
  p.record = {};
  if ((r = MPEGEncodeGetParam(session, &p.record)) != ENC_OK)
    return FailLogged(jv, kFunction, LOG_GET_PARAM_FAILED, r);
  // Two-pass variable bit rate stays off: in the job's options (written
  // back to the host) and in the plug-in until HOXDRIVER_Init reads the
  // flags again.
  job->options.bVariableBitRate = 0;
  scope.plugin.flags.bTwoPathVBR = 0;
  ChangeEncodeParam(&p.record, *job, frameType, jv);
  // Must follow ChangeEncodeParam, which sets the version from the options. It matches the MPEG-1
  // standard chosen above for sound alone.
  if (p.formats.outputKind == OUTPUT_AUDIO) p.record.version = HOX_MPEG1;
  p.record.streamMode = p.formats.outputKind;
  if ((r = MPEGEncodeSetParam(session, &p.record)) != ENC_OK)
    return FailLogged(jv, kFunction, LOG_SET_PARAM_FAILED, r);

  // Fed and coded positions start level, so StillCoding is false until something is fed.
  p.nextFrame = jv.firstFrame;
  p.framesCoded = jv.firstFrame;
  p.nextSample = jv.firstSample;
  p.samplesCoded = jv.firstSample;
  p.framesPlanned = jv.totalFrames;
  p.samplesPlanned = jv.totalSamples;
  p.video.doneFlag = !HasVideo();
  p.audio.doneFlag = !HasAudio();
  p.system.status = 0;
  p.videoAhead = p.audioAhead = false;
  p.reportedVideoBytes = 0;

  // The events must exist before MPEGEncodeBegin, whose callback sets EV_SESSION; a signal without
  // an event would be lost and the wait below would not happen.
  for (HANDLE& e : p.events) {
    e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!e) {
      OutputLogFile(kFunction, LOG_CREATE_EVENT_FAILED);
      return 0;
    }
  }

  lstrcpynA(p.set.outputName, outputName, int(sizeof p.set.outputName));
  lstrcpynA(p.outputName, outputName, int(sizeof p.outputName));
  p.set.handOffTimeout = jv.handOffTimeout;
  p.formats.typeBlock.encodeType = p.formats.outputKind | (Keepcut(jv) ? DWORD(ENCODE_TYPE_KEEPCUT) : 0u);
  p.callbacks = {&MPEGCallBackFunc, nullptr, nullptr};
  if ((r = MPEGEncodeBegin(session, &p.set, kFrontEndWritesFile, &p.callbacks)) != ENC_OK)
    return FailLogged(jv, kFunction, LOG_BEGIN_FAILED, r);
  // A good return value only means the call was accepted. The outcome of the start arrives with
  // the callback, in latestStatus.
  Wait(EV_SESSION);
  if (const DWORD status = EncodeStatusIsError(p.latestStatus))
    return FailLogged(jv, kFunction, LOG_BEGIN_CALLBACK_FAILED, status);
  p.begun = true;

  if (HasAudio()) {
    // At least 1, so that a sound format with a zero block size does not divide by zero.
    const DWORD align = std::max<DWORD>(p.formats.blockAlign, 1);
    // Rounded down to whole samples: a slot of 4610 bytes with 4 bytes per sample gives 1152
    // samples and a chunk of 4608 bytes.
    p.samplesPerChunk = p.set.audioSlotSize / align;
    p.chunkBytes = p.samplesPerChunk * align;
    // 8-bit PCM is unsigned with its middle at 0x80; wider samples are signed and silent at 0.
    p.silenceValue = p.formats.audio.wBitsPerSample == 8 ? kSilence8 : 0;
    p.silenceBlock = GlobalAlloc(GMEM_MOVEABLE, 2 * std::max<DWORD>(p.chunkBytes, 1));
    p.silence = p.silenceBlock ? static_cast<BYTE*>(GlobalLock(p.silenceBlock)) : nullptr;
    // The session has already begun here, so fnMpegEncodeEnd still has to end it.
    if (!p.silence) return 0;
    std::memset(p.silence, p.silenceValue, p.chunkBytes);
  }
  return 1;
}

// Depends on the output kind that fnMpegEncodeBegin stored. A kind of 0, from a host without video
// and audio, is logged and fails.
int fnMpegEncode(const JobScope& scope, EncodeJob* job) {
  switch (P().formats.outputKind) {
    case OUTPUT_VIDEO:
      return DoMpegVideoEncode(scope, job);
    case OUTPUT_AUDIO:
      return DoMpegAudioEncode(scope, job);
    case OUTPUT_SYSTEM:
      return DoMpegAudVidEncode(scope, job);
    default:
      OutputLogFile("fnMpegEncode", LOG_OUTPUT_KIND_INVALID);
      return 0;
  }
}

// Encodes pictures `first` up to but not including `end`, then flushes the video. The counters and
// the done flag are set anew because an earlier range in the same session has left them at its own
// end.
int EncodePictureRange(const JobScope& scope, EncodeJob* job, DWORD first, DWORD end) {
  Pipeline& p = P();
  JobValues& jv = scope.values;
  jv.firstFrame = first;
  jv.totalFrames = end;
  p.framesPlanned = end;
  p.nextFrame = first;
  p.framesCoded = first;
  p.video.doneFlag = false;
  p.videoAhead = false;
  return DoMpegVideoEncode(scope, job);
}

int EncodeAudioRange(const JobScope& scope, EncodeJob* job, DWORD first, DWORD end) {
  Pipeline& p = P();
  JobValues& jv = scope.values;
  jv.firstSample = first;
  jv.totalSamples = end;
  p.samplesPlanned = end;
  // An empty or reversed range leaves 0 rather than a wrapped-around huge number; the loop then
  // feeds nothing and only the flush runs.
  jv.remainingSamples = end > first ? end - first : 0;
  p.nextSample = first;
  p.samplesCoded = first;
  p.audio.doneFlag = false;
  p.audioAhead = false;
  return DoMpegAudioEncode(scope, job);
}

// Valid after fnMpegEncodeBegin has succeeded for an output with sound; other outputs do not set
// it.
DWORD AudioChunkSamples() { return P().samplesPerChunk; }
// Releases WaitFirstVideo without a coded block having arrived.
void SignalFirstVideo() { Signal(EV_FIRST_VIDEO); }
void WaitFirstVideo() { Wait(EV_FIRST_VIDEO); }
void WaitSystemFlush() { Wait(EV_SYSTEM_FLUSH); }
DWORD SessionOutputKind() { return P().formats.outputKind; }
DWORD SessionAudioStatus() { return P().audio.status; }
DWORD SessionSystemStatus() { return P().system.status; }
// Also true after a cancel, so a caller that treats the two differently has to ask
// JobCancelRequested as well.
bool JobStopRequested() { return P().stop; }
bool JobCancelRequested() { return P().cancel; }
int StopFromHost(const PluginState& plugin, int answer) { return HostStops(plugin, answer); }

// Can be called whether or not the session began, and again afterwards: without a begun session it
// only frees the events and the silence block and returns 1.
int fnMpegEncodeEnd(const JobScope& scope, EncodeJob*) {
  constexpr const char* kFunction = "fnMpegEncodeEnd";
  Pipeline& p = P();
  JobValues& jv = scope.values;
  int result = 1;
  if (p.begun) {
    // A failed job ends its session as a stop does: the front end then
    // discards the output, which would be a part of it at best. The
    // second host mode keeps what was written unless the host cancelled.
    const bool failed = jv.errorCode != JOB_OK;
    const bool stop = scope.plugin.secondHostMode ? p.stop && p.cancel : p.stop || failed;
    const DWORD r = MPEGEncodeEnd(scope.plugin.session, stop ? 1 : 0);
    p.begun = false;
    // ENC_ENDED_ABORTED is an accepted answer as well, so an aborted session does not count as a
    // failed end.
    if (r != ENC_OK && r != ENC_ENDED_ABORTED) {
      OutputLogFormat(kFunction, LOG_END_FAILED, r);
      // An error stored earlier is kept, since it is the cause and this one may only follow from
      // it.
      if (jv.errorCode == JOB_OK) jv.errorCode = r;
      result = 0;
    } else {
      // The events must stay open until this callback has come, so CloseSession runs after it.
      Wait(EV_SESSION);
      // Only a status that is an error fails the end: the multiplexer's
      // holding and pausing statuses come with a complete file.
      if (const DWORD status = EncodeStatusIsError(p.latestStatus)) {
        OutputLogFormat(kFunction, LOG_END_CALLBACK_FAILED, status);
        if (jv.errorCode == JOB_OK) jv.errorCode = status;
        result = 0;
      }
    }
  }
  CloseSession();
  return result;
}

}  // namespace hox
