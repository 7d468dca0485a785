/*
 * Begins and ends the encoding session, of which the process has one, held in a static object.
 * BeginEntry checks the request and the instance, then has the client's blocks copied, the rings
 * sized and their workers started, and the output and encoders opened. EndEntry goes the other
 * way: missing flushes are sent and awaited, the workers stopped, the output finished and the
 * rings freed last. Sessions fed with coded data run without workers or rings, so most steps
 * branch on CodedDataSession. The counters and shared flags must be reset before the first worker
 * starts.
 */
#include "session/session.h"

#include <cstring>

#include "libraries/binding.h"
#include "common/mpeg_system.h"
#include "common/registry_dword.h"
#include "params/mpeg_info.h"
#include "session/output.h"
#include "session/producers.h"
#include "params/rates.h"
#include "session/rings.h"
#include "session/monitor.h"
#include "base/session_log.h"
#include "libraries/status_relay.h"
#include "session/video_session.h"
#include "libraries/audio_calls.h"
#include "libraries/system_calls.h"

namespace encfront {
namespace {

constexpr const char* kEncodeOptionKey = "Software\\Orv\\BRAXEL2\\FileEnc Option\\Encode Option";
constexpr const char* kNoSkipValue = "bNoSkip";
constexpr DWORD kFlushTries = 10;
// A kept output waits for its flushes as long as the libraries' handshakes
// allow; an aborted one, whose output goes, waits a second.
constexpr DWORD kAbortFlushWait = 1000;
// Encode types Begin refuses: video or audio with a system stream alone,
// coded video or coded audio with a system stream alone.
constexpr DWORD kRefusedTypes[] = {ENCODE_TYPE_VIDEO | ENCODE_TYPE_SYSTEM, ENCODE_TYPE_AUDIO | ENCODE_TYPE_SYSTEM,
                                   ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_SYSTEM,
                                   ENCODE_TYPE_AUDIO_CODED | ENCODE_TYPE_SYSTEM};

bool Has(const ParamModel& m, DWORD streams) { return (m.streamMode & streams) != 0; }

template <class T>
void CopyGiven(T& copy, const void* given) {
  // Copies as many bytes as the session's own block has, so the client's block must be at least
  // that long. Without one the copy is zeroed, since the static session may still hold the values
  // of an earlier run.
  if (given) std::memcpy(static_cast<void*>(&copy), given, sizeof copy);
  else copy = T{};
}

DWORD FileEncVideoBegin(ParamModel& m, EncodeSession& s, EncodeParamSet& set) {
  const DWORD* w = m.sets.video.word;
  const BITMAPINFOHEADER& h = s.videoFormat.header;
  const VideoRingInput in{w[VPB_MAX_FRAME_INTERVAL], w[VPB_BITRATE], w[VPB_MAX_BITRATE], w[VPB_BITRATE_MODE],
                          w[VPB_LOW_BITRATE] != 0, s.outputRate, s.ratio, h.biWidth, h.biHeight, h.biBitCount,
                          h.biCompression, s.keepcut, s.inputRate};
  WorkerContext& c = VideoContext();
  // Set before the begin call, because the worker may run before that call returns.
  c.session = &s;
  c.model = &m;
  const DWORD r = DoFileEncBeginThread(c, VideoRingSizes(in), FileEncVideoFunc);
  if (r != ENC_OK) return r;
  // The client gets pointers into the context; they hold until FreeWorkerRing clears the table.
  set.videoSlots = c.slotTable.data();
  set.videoSlotCount = c.n;
  set.videoSlotSize = c.slotSize;
  return ENC_OK;
}

DWORD FileEncAudioBegin(ParamModel& m, EncodeSession& s, EncodeParamSet& set) {
  const PCMWAVEFORMAT& pcm = s.audioFormat;
  static constexpr DWORD kCoded[3] = {44100, 48000, 32000};
  const LONG index = m.sets.audio.param.samplingFrequency;
  const DWORD codedBytes = AudioBitRate(m.sets.audio.param.bitRateIndex) / 8;
  const double pictureRate = Has(m, STREAM_VIDEO) ? s.inputRate : 30.0;
  // An index outside 0 to 2 gives a coded frequency of 0, which turns off the minimum chunk of one
  // coded frame. The Keepcut budget for 24000 coded bytes a second at 30 pictures is 800 + 1 =
  // 801.
  const AudioRingInput in{Has(m, STREAM_VIDEO), s.inputRate, pcm.wf.nSamplesPerSec,
                          index >= 0 && index < 3 ? kCoded[index] : 0, pcm.wf.nChannels, pcm.wBitsPerSample,
                          codedBytes, m.sets.video.word[VPB_MAX_FRAME_INTERVAL], s.keepcut,
                          pictureRate > 0 ? DWORD(codedBytes / pictureRate) + 1 : 0};
  DWORD chunk = 0;
  const RingSizes sizes = AudioRingSizes(in, &chunk);
  WorkerContext& c = AudioContext();
  c.session = &s;
  c.model = &m;
  const DWORD r = DoFileEncBeginThread(c, sizes, FileEncAudioFunc);
  if (r != ENC_OK) return r;
  // DoFileEncBegin zeroed both fields before this call. The byte size is the one Announce reports
  // to the client, and in a Keepcut session it can exceed the chunk's PCM bytes.
  s.audioChunkSamples = chunk;
  s.audioChunkBytes = sizes.slotSize;
  set.audioSlots = c.slotTable.data();
  set.audioSlotCount = c.n;
  set.audioSlotSize = c.slotSize;
  return ENC_OK;
}

DWORD StartFileEncSystem(ParamModel& m, EncodeSession& s) {
  const DWORD* w = m.sets.video.word;
  const DWORD size = SystemSlotSize(m.sets.system.bitRate, w[VPB_LOW_BITRATE] != 0, w[VPB_BITRATE_MODE],
                                    w[VPB_BITRATE], w[VPB_MAX_BITRATE], s.ratio);
  SystemWorkerContext& c = SystemContext();
  c.session = &s;
  c.model = &m;
  return DoFileEncSystemBegin(c, size, FileEncSystemFunc);
}

// Stops the workers: system, video, audio.
void StopWorkers(ParamModel& m) {
  constexpr const char* kFunction = "DoFileEncEnd";
  // Without a stop event the worker was never started and has no flush to miss. The test must come
  // before the stop, which closes the event.
  if (Has(m, STREAM_SYSTEM) && SystemContext().stopEvent) {
    if (!SystemContext().flushProcessed) OutputLogString(kFunction, LOG_SYSTEM_FLUSH_NOT_PROCESSED);
  }
  DoFileEncSystemEnd(SystemContext());
  if (Has(m, STREAM_VIDEO) && VideoContext().stopEvent && !VideoContext().flushProcessed)
    OutputLogString(kFunction, LOG_VIDEO_FLUSH_NOT_PROCESSED);
  DoFileEncEndThread(VideoContext(), "DoFileEncEndThread");
  if (Has(m, STREAM_AUDIO) && AudioContext().stopEvent && !AudioContext().flushProcessed)
    OutputLogString(kFunction, LOG_AUDIO_FLUSH_NOT_PROCESSED);
  DoFileEncEndThread(AudioContext(), "DoFileEncEndThread");
}

// Frees the stopped workers' rings; called once the libraries are closed,
// since a library may still read a slot or write an output slot its worker
// gave up waiting for.
void FreeWorkerRings() {
  FreeSystemWorkerRing(SystemContext());
  FreeWorkerRing(VideoContext());
  FreeWorkerRing(AudioContext());
}

// The steps all workers of the session have taken. A worker that waits for
// an output slot takes none until the system worker releases the slot, and
// a worker behind a slow multiplexer none until its turn: the session moves
// as long as any of them does.
DWORD WorkerSteps() { return VideoContext().steps + AudioContext().steps + SystemContext().steps; }

// Waits until a flush is processed, or its worker has ended without it, as
// long as the session's workers move: true when processed.
bool AwaitFlush(EncodeSession& s, const WorkerThread& c) {
  // The time limits each wait, not the whole: as long as some worker takes a step within it,
  // another wait follows. WorkerSteps may wrap around, since only a change in it counts.
  return c.AwaitFlush(s.instance->abort ? kAbortFlushWait : kLibraryHandshake, WorkerSteps);
}

// Sends the flush the client did not send, and waits until the flush in
// the ring is processed: 0, or 65 when it was taken and not processed.
DWORD FlushForgotten(ParamModel& m, EncodeSession& s, WorkerContext& c, DWORD request,
                     DWORD (*execute)(ParamModel&, EncodeSession&, DWORD, EncodeFeedData&), LogText failed) {
  if (!c.stopEvent || c.flushProcessed) return ENC_OK;
  // The client has sent its flush already, and a second one would be a request after the end of
  // the stream, so this only waits.
  if (c.flushHanded) return AwaitFlush(s, c) ? ENC_OK : ENC_GIVEN_UP;
  DWORD r = ENC_OK;
  // Either answer can pass once the other stream or the worker catches up, so both are tried
  // again, up to 10 times. Success and other errors end the loop.
  for (DWORD i = 0; i < kFlushTries; ++i) {
    EncodeFeedData empty{};
    r = execute(m, s, request, empty);
    if (r != ENC_FEED_OTHER_FIRST && r != ENC_NO_FREE_SLOT) break;
  }
  // A flush that could not be handed over is only logged. If a worker's sticky error was the
  // cause, EncodeSessionEnd picks that up from the session.
  if (r != ENC_OK) {
    OutputLogString("DoFileEncEnd", failed);
    return ENC_OK;
  }
  return AwaitFlush(s, c) ? ENC_OK : ENC_GIVEN_UP;
}

DWORD DoFileEncBegin(ParamModel& m, EncodeSession& s, EncodeParamSet& set) {
  ResetSessionCounters(s);
  if (CodedDataSession(m)) {
    // The client multiplexes: no workers; its flush is noted here.
    SystemContext().flushProcessed = false;
    return ENC_OK;
  }
  const EncodeTypeBlock& t = s.typeBlock;
  // The rates come first because the ring sizes below depend on them. A type block with 30000 /
  // 1001 gives 29.97; if either rate is unknown the ratio is 1.0, so nothing is scaled.
  s.outputRate = OutputPictureRate(m.sets.video.word[VPB_PICTURE_RATE]);
  s.inputRate = t.rateScale ? double(t.rate) / t.rateScale : 0;
  s.ratio = s.inputRate > 0 && s.outputRate > 0 ? s.outputRate / s.inputRate : 1.0;
  DWORD noSkip = 0;
  orv::ReadRegistryDword(kEncodeOptionKey, kNoSkipValue, &noSkip);
  s.noSkip = noSkip != 0;
  // A failure here returns with earlier workers still running; EncodeSessionBegin stops them.
  if (Has(m, STREAM_VIDEO))
    if (const DWORD r = FileEncVideoBegin(m, s, set)) return r;
  if (Has(m, STREAM_AUDIO))
    if (const DWORD r = FileEncAudioBegin(m, s, set)) return r;
  if (Has(m, STREAM_SYSTEM))
    if (const DWORD r = StartFileEncSystem(m, s)) return r;
  return ENC_OK;
}

DWORD DoFileEncEnd(ParamModel& m, EncodeSession& s) {
  if (CodedDataSession(m)) return ENC_OK;
  DWORD result = ENC_OK;
  if (Has(m, STREAM_VIDEO)) {
    const DWORD r = FlushForgotten(m, s, VideoContext(), VideoEndRequest(s), DoFileEncVideoExecute,
                                   LOG_VIDEO_FLUSH_NOT_SENT);
    if (r != ENC_OK) result = r;
  }
  if (Has(m, STREAM_AUDIO)) {
    const DWORD r = FlushForgotten(m, s, AudioContext(), AudioEndRequest(s), DoFileEncAudioExecute,
                                   LOG_AUDIO_FLUSH_NOT_SENT);
    if (r != ENC_OK) result = r;
  }
  // The system worker is sent no request of its own here; its flush can only follow those of the
  // streams, so it is awaited last. StopWorkers must come after the waits, as a stopped worker
  // processes nothing more.
  if (Has(m, STREAM_SYSTEM) && SystemContext().stopEvent && !AwaitFlush(s, SystemContext())) result = ENC_GIVEN_UP;
  StopWorkers(m);
  return result;
}

void Announce(EncodeSession& s, EncodeCallBackProc callBack, HANDLE handle, DWORD result) {
  if (callBack) callBack(handle, ID_MPEG_BEGIN, s.audioChunkBytes, result);
}

DWORD EncodeSessionBegin(ParamModel& m, EncodeSession& s, EncodeInstance* instance, EncodeParamSet& set,
                         const EncodeCallBackInfo& info) {
  s.handle = instance->ownHandle;
  s.callBack = info.callBack;
  s.statusCallBack = info.statusCallBack;
  s.pictureCallBack = info.pictureCallBack;
  s.instance = instance;
  if (s.beginMode == BEGIN_WRITE_FILE) {
    s.tempName[0] = 0;
    std::memcpy(s.outputName, set.outputName, sizeof s.outputName);
    // The whole field was copied, so a name that fills it would otherwise have no terminator.
    s.outputName[sizeof s.outputName - 1] = 0;
  }
  CopyGiven(s.videoFormat, set.videoFormat);
  CopyGiven(s.audioFormat, set.audioFormat);
  CopyGiven(s.typeBlock, set.typeBlock);
  CopyGiven(s.videoInfo, set.videoTransInfo);
  CopyGiven(s.audioInfo, set.audioTransInfo);
  // These point to the session's own blocks and stay null where the client gave none, which keeps
  // an absent block distinct from one filled with zeros. The type block needs no test because
  // BeginEntry refuses a null one.
  s.copies = EncodeParamSet{};
  s.copies.videoFormat = set.videoFormat ? reinterpret_cast<BITMAPINFO*>(&s.videoFormat) : nullptr;
  s.copies.audioFormat = set.audioFormat ? &s.audioFormat : nullptr;
  s.copies.videoTransInfo = set.videoTransInfo ? &s.videoInfo : nullptr;
  s.copies.audioTransInfo = set.audioTransInfo ? &s.audioInfo : nullptr;
  s.copies.typeBlock = &s.typeBlock;

  DWORD r = DoFileEncBegin(m, s, set);
  if (r == ENC_OK) r = OpenOutputAndEncoders(m, s);
  if (r == ENC_OK && CodedDataSession(m)) {
    // The coded inputs' buffers, of the size of one hand-in each.
    set.videoInputBuffer = s.videoInput.empty() ? nullptr : s.videoInput.data();
    set.videoInputBudget = DWORD(s.videoInput.size());
    set.audioInputBuffer = s.audioInput.empty() ? nullptr : s.audioInput.data();
    set.audioInputBudget = DWORD(s.audioInput.size());
    set.silentFrame = s.silentFrame;
    set.silentFrameBytes = s.silentBytes;
  } else if (r == ENC_OK) {
    // The per-picture budgets of a Keepcut session: the coded bytes of a
    // picture at the video rate, and the coded audio bytes of a picture
    // period plus 1.
    const double pictureRate = Has(m, STREAM_VIDEO) ? std::max(s.inputRate, 1.0) : 30.0;
    // At 8000000 bits a second and 25 pictures the video budget is 40000 bytes; 24000 audio bytes
    // a second give 960 + 1 = 961. The input rate counts as at least 1, so a missing rate does not
    // divide by zero.
    set.videoInputBudget = s.keepcut ? DWORD(m.sets.video.word[VPB_BITRATE] / 8 / pictureRate) : 0;
    set.audioInputBudget =
        s.keepcut ? DWORD(AudioBitRate(m.sets.audio.param.bitRateIndex) / 8 / pictureRate) + 1 : 0;
    set.silentFrame = s.silentFrame;
    set.silentFrameBytes = s.silentBytes;
    set.silentFrameSamples = s.silentSamples;
    if (Has(m, STREAM_VIDEO) && s.statusCallBack)
      r = StartStatusRelay(m.output.header, m.sets.video.word[VPB_RESIZE_FLAG], s.handle,
                           s.statusCallBack);
  }
  // Undoes a begin that stopped at any step. Workers go first, so that none runs while the output
  // is closed, and the rings go last. The abort mark must be set before FinishOutputFile.
  if (r != ENC_OK) {
    StopWorkers(m);
    StopStatusRelay();
    if (instance->temporaryCreated) instance->abort = 1;
    FinishOutputFile(m, s);
    FreeWorkerRings();
  }
  // Success is announced before BeginEntry sets `begun`, so during this callback the instance does
  // not count as begun yet.
  Announce(s, s.callBack, s.handle, r);
  return r;
}

// Logs the flushes the client did not send.
void LogForgottenFlushes(ParamModel& m) {
  constexpr const char* kFunction = "MPEGEncodeEnd";
  if (CodedDataSession(m)) {
    if (!SystemContext().flushProcessed) OutputLogString(kFunction, LOG_SYSTEM_FLUSH_NOT_CALLED);
    return;
  }
  if (Has(m, STREAM_VIDEO) && VideoLibraryCoded() && !VideoContext().flushProcessed)
    OutputLogString(kFunction, LOG_VIDEO_FLUSH_NOT_CALLED);
  if (Has(m, STREAM_AUDIO) && AudioLibraryCoded() && !AudioContext().flushProcessed)
    OutputLogString(kFunction, LOG_AUDIO_FLUSH_NOT_CALLED);
  if (Has(m, STREAM_SYSTEM) && !SystemContext().flushProcessed)
    OutputLogString(kFunction, LOG_SYSTEM_FLUSH_NOT_CALLED);
}

DWORD EncodeSessionEnd(ParamModel& m, EncodeSession& s, EncodeInstance* instance) {
  // The flushes need running workers and open libraries, so they come before everything else.
  const DWORD flushes = DoFileEncEnd(m, s);
  if (Has(m, STREAM_VIDEO) && s.statusCallBack) StopStatusRelay();
  // A session whose worker failed, or whose flush was not processed, wrote
  // a part of its output at best: it leaves none, and End reports why.
  DWORD failure = flushes;
  // The first failure found is kept: flush, then video, then audio. `discard` has to be set before
  // FinishOutputFile runs.
  if (failure == ENC_OK) failure = s.video.stickyError;
  if (failure == ENC_OK) failure = s.audio.stickyError;
  if (failure != ENC_OK) s.discard = true;
  DWORD r = instance->outputFinished ? ENC_OK : FinishOutputFile(m, s);
  FreeWorkerRings();
  // An error in finishing the output wins over a worker's. In an aborted session the worker's
  // failure is dropped, and EndSessionOf then answers ENC_ENDED_ABORTED.
  if (r == ENC_OK && !instance->abort) r = failure;
  if (s.callBack) s.callBack(s.handle, ID_MPEG_END, MPEG_CODE_DATA_TAG, r);
  return r;
}

}  // namespace

EncodeSession& Session() {
  static EncodeSession session;
  return session;
}

// Must run while no worker does, since the workers share these fields. The audio chunk sizes are
// set again by FileEncAudioBegin.
void ResetSessionCounters(EncodeSession& s) {
  s.videoTotal = s.audioTotal = 0;
  s.systemTotal = 0;
  s.videoUnits = s.audioUnits = 0;
  s.audioChunkSamples = s.audioChunkBytes = 0;
  s.picturesCoded = 0;
  s.audioSamplesCoded = 0;
  s.videoRequestsProcessed = 0;
  s.pass = PASS_NONE;
  s.restartedBeforeCoding = false;
  s.keepcutHeaders = KeepcutHeaderState{};
  for (StreamShared* x : {&s.video, &s.audio}) {
    x->stickyError = 0;
    x->handed = 0;
  }
  SystemShared& y = s.system;
  y.videoEnded = y.audioEnded = y.needsVideo = y.needsAudio = y.holdVideo = y.holdAudio = false;
  y.waitsWithoutVideo = y.waitsWithoutAudio = 0;
  y.avDiffFrame = 0;
  y.videoAccepted = y.audioAccepted = 0;
}

DWORD VideoEndRequest(EncodeSession& s) { return s.keepcut ? ID_MPEG_TRANSVIDEO_STOP : ID_MPEG_FILEENCVIDEO_FLUSH; }
DWORD AudioEndRequest(EncodeSession& s) { return s.keepcut ? ID_MPEG_TRANSAUDIO_STOP : ID_MPEG_FILEENCAUDIO_FLUSH; }

bool CodedDataSession(const ParamModel& m) {
  return (m.typeFlags & (ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED)) != 0;
}
bool SessionTakesPictures(const ParamModel& m) { return !CodedDataSession(m) && (CurrentEncodeType(m) & ENCODE_TYPE_VIDEO); }
bool TwoPassSession(const ParamModel& m) {
  return Has(m, STREAM_VIDEO) && m.sets.video.word[VPB_BITRATE_MODE] == BITRATE_MODE_TWO_PASS;
}
// The comparison relies on the pass values being in the order of the passes.
bool BeforeSecondPass(ParamModel& m, EncodeSession& s) { return TwoPassSession(m) && s.pass < PASS_SECOND; }

double OutputPictureRate(DWORD code) { return orv::mpeg::FrameRateOfCode(code).x1000 / 1000.0; }

LONG AudioLeadInPictures(EncodeSession& s) {
  const double rate = s.outputRate;
  const DWORD pcmRate = s.audioFormat.wf.nSamplesPerSec;
  const double video = rate > 0 ? double(s.picturesCoded) / rate : 0;
  const double audio = pcmRate ? double(s.audioSamplesCoded) / pcmRate : 0;
  // Positive when audio is ahead: 25 pictures at 25 a second are 1 s, 72000 samples at 48000 Hz
  // are 1.5 s, and the lead of 12.5 pictures is cut to 12. It is negative when video leads, and a
  // stream without a rate counts as 0 s.
  return LONG((audio - video) * rate);
}

DWORD MultiplexStep(EncodeSession& s, bool flush) {
  SystemFeedRecord& f = *s.feed;
  const DWORD status = flush ? SystemEncodeFlush(f, s.systemCapacity) : SystemEncode(f, s.systemCapacity);
  // The total grows only by accepted steps, so after an error it still matches what the
  // multiplexer delivered.
  if (SystemStatusOk(status)) s.systemTotal += f.outputBytes;
  return status;
}

void CallBackData(EncodeSession& s, DWORD message, ULONGLONG total, BYTE* data, DWORD bytes, DWORD units,
                  DWORD status) {
  // The record lives on this stack frame, so the client may use it only during the callback. The
  // total is cut to its low 32 bits and starts again from 0 at 4 GiB.
  MpegCodeData d{MPEG_CODE_DATA_TAG, DWORD(total), data, bytes, units};
  if (s.callBack) s.callBack(s.handle, message, ULONG_PTR(&d), status);
}

EncodeErrorCode BeginEntry(ParamModel& m, EncodeSession& s, HANDLE handle, EncodeParamSet* set, DWORD mode,
                           EncodeCallBackInfo* info) {
  if (mode != BEGIN_CALLBACK_ONLY && mode != BEGIN_WRITE_FILE) return ENC_NOT_SUPPORTED;
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  const EncodeCallBackProc announce = info ? info->callBack : nullptr;
  // From here on a refusal is also announced to the client's callback; a wrong mode or handle is
  // answered by the return value alone.
  auto fail = [&](DWORD result) {
    Announce(s, announce, handle, result);
    return result;
  };
  if (frame->begun) return fail(ENC_ALREADY_BEGUN);
  // Only a configured instance has the parameter sets the rings are sized
  // from: 9, as the parameter calls answer before Configure.
  if (!frame->configured) return fail(ENC_ALREADY_BEGUN);
  if (!set || !set->typeBlock) return fail(ENC_BAD_ARGUMENT);
  const DWORD type = set->typeBlock->encodeType;
  // The whole type is compared, so video, audio and system together pass.
  for (DWORD refused : kRefusedTypes)
    if (type == refused) return fail(ENC_BAD_ARGUMENT);
  frame->beginMode = mode;
  s.beginMode = mode;
  const DWORD streamMode = StreamModeFromType(type & ~ENCODE_TYPE_KEEPCUT);
  // Settings already chosen fix the stream mode, and the type must agree with it; otherwise the
  // type decides the mode.
  if (frame->settingsChosen) {
    if (streamMode != m.streamMode) return fail(ENC_NOT_FITTING);
  } else {
    m.streamMode = streamMode;
  }
  s.handOffTimeout = set->handOffTimeout;
  s.rawPictures = (type & ENCODE_TYPE_VIDEO) != 0;
  s.keepcut = (type & ENCODE_TYPE_KEEPCUT) != 0;
  s.picturesCoded = 0;
  s.audioSamplesCoded = 0;
  s.transcodingSeen = false;
  if (!announce) return ENC_BAD_ARGUMENT;
  m.statusCallBack = info->statusCallBack != nullptr;
  if (!SelectEncoderSetForParams(m)) return fail(ENC_INTERNAL);
  // Opened before the workers start because their begin functions log; each way out after this
  // must close it.
  BeginSessionLog();
  const DWORD r = EncodeSessionBegin(m, s, &*frame, *set, *info);
  if (r != ENC_OK) {
    EndSessionLog();
    return r;
  }
  frame->abort = frame->reserved = frame->outputFinished = 0;
  frame->begun = 1;
  FillEncodedInfo(m.mpegType, CurrentEncodeType(m), m.sets.video, m.output.header, m.sets.audio, m.sets.system);
  if (!CodedDataSession(m)) DoFileEncMonitorBegin();
  return ENC_OK;
}

EncodeErrorCode EndSessionOf(ParamModel& m, EncodeSession& s, EncodeInstance* instance, DWORD abort) {
  CloseMonitorDialog();
  // Has to run before EncodeSessionEnd, which sends missing flushes itself and would hide that the
  // client had not.
  LogForgottenFlushes(m);
  // Set before the flushes are awaited, since it selects the shorter wait.
  instance->abort = abort;
  DWORD r = EncodeSessionEnd(m, s, instance);
  if (r == ENC_OK && abort) r = ENC_ENDED_ABORTED;
  EndSessionLog();
  MpegFileInfo& info = EncodedInfo();
  info.videoFrames = s.picturesCoded;
  if (Has(m, STREAM_AUDIO)) {
    const DWORD rate = AudioBitRate(m.sets.audio.param.bitRateIndex);
    // Playing time from coded bytes, times the sampling rate: 240000 bytes at 192000 bits a second
    // are 10 s, or 480000 samples at 48000 Hz.
    info.audioSamples = rate ? DWORD(double(s.audioTotal) * 8 / rate * info.audioSamplingRate) : 0;
  }
  // Cleared even when ending failed, so the instance can begin again and a second End answers
  // ENC_NOT_BEGUN.
  instance->begun = 0;
  return r;
}

EncodeErrorCode EndEntry(ParamModel& m, EncodeSession& s, HANDLE handle, DWORD abort) {
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  if (!frame->begun) return ENC_NOT_BEGUN;
  return EndSessionOf(m, s, &*frame, abort);
}

}  // namespace encfront
