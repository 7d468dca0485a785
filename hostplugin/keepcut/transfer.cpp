/*
 * Cuts copied MPEG video and audio to counted ranges and hands them to the encoder session. A
 * reset opens a range, put calls split the input at start codes or frame headers and collect it in
 * a buffer, and a flush sends what is left. Video waits until the next I- or P-picture shows where
 * a group ends, because its temporal references are rewritten before sending; a short range is
 * filled up with skipped pictures. Each send ends in HandOver, which retries while the session
 * wants the other stream first. The session table is shared, while each stream's progress lives in
 * its own transfer object.
 */
#include "hostplugin/keepcut/transfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hostplugin/src/job_state.h"
#include "hostplugin/src/plugin_log.h"
#include "win32/modules.h"
#include "win32/win32.h"

namespace hox {
namespace {

// A refused hand-over is tried again every 33 ms, at most 1000 times, and
// only 90 times once the other stream has ended.
constexpr DWORD kRetryPauseMs = 33;
constexpr int kMostRetries = 1000;
constexpr int kRetriesAfterOtherEnded = 90;

constexpr DWORD kStartCodeBytes = 4;
constexpr BYTE kPictureCode = 0x00, kUserDataCode = 0xB2, kSequenceCode = 0xB3, kSequenceEndCode = 0xB7,
               kGopCode = 0xB8;
// The picture header's fields after its start code: temporal reference,
// coding type and vbv_delay in bytes 4 to 7.
constexpr DWORD kPictureFieldBytes = 8;
// The GOP header's flags in its byte 7.
constexpr DWORD kGopFlagsByte = 7;
constexpr BYTE kClosedGopBit = 0x40, kBrokenLinkBit = 0x20;
constexpr DWORD kTemporalReferenceModulo = 1024;
// The encoder's own user data after a sequence header.
constexpr char kEncoderSignature[] = "Orv Video Encoder Ver 2.0";
constexpr DWORD kEncoderSignatureBytes = sizeof kEncoderSignature - 1;
// Skipped pictures are B-pictures with temporal reference 1.
constexpr DWORD kSkippedReference = 1;
// Samples of an audio frame, and half of them.
constexpr DWORD kFrameSamples = 1152;
constexpr DWORD kHalfFrameSamples = 576;
// A frame header is looked for from its frame length - 3 bytes on.
constexpr uint64_t kHeaderSlack = 3;
// Bytes without a header that are sent as one frame once this many frames
// and 6 bytes are held.
constexpr DWORD kHeldFramesBeforeForcing = 2;
constexpr DWORD kForcingSlackBytes = 6;

TransferSession& Session() {
  static TransferSession session;
  return session;
}

// The texts of one hand-over call.
struct CallTexts {
  // Goes to the log as the name of the caller, so that a line tells data, flush and stop apart
  // although one routine serves them all.
  const char* function;
  LogText failed;
  LogText timeOver;
  LogText callbackFailed;
};
// The order is that of the columns of kTexts, which HandOver indexes with these values.
enum Kind { KIND_DATA, KIND_FLUSH, KIND_STOP };

// Indexed by stream, then by kind: the video row has to stand at the value of TRANSFER_VIDEO and
// the audio row at that of TRANSFER_AUDIO.
const CallTexts kTexts[2][3] = {
    {{"VideoCodeSend", LOG_TRANS_VIDEO_FAILED, LOG_TRANS_VIDEO_TIME_OVER, LOG_TRANS_VIDEO_CALLBACK_FAILED},
     {"VideoCodeSendFlush", LOG_TRANS_VIDEO_FLUSH_FAILED, LOG_TRANS_VIDEO_FLUSH_TIME_OVER, LOG_VIDEO_STATUS_FAILED},
     {"VideoCodeSendStop", LOG_TRANS_VIDEO_STOP_FAILED, LOG_TRANS_VIDEO_STOP_TIME_OVER, LOG_VIDEO_STATUS_FAILED}},
    {{"AudioCodeSend", LOG_TRANS_AUDIO_FAILED, LOG_TRANS_AUDIO_TIME_OVER, LOG_TRANS_AUDIO_CALLBACK_FAILED},
     {"AudioCodeSendFlush", LOG_TRANS_AUDIO_FLUSH_FAILED, LOG_TRANS_AUDIO_FLUSH_TIME_OVER, LOG_AUDIO_STATUS_FAILED},
     {"AudioCodeSendStop", LOG_TRANS_AUDIO_STOP_FAILED, LOG_TRANS_AUDIO_STOP_TIME_OVER, LOG_AUDIO_STATUS_FAILED}},
};

// The result may be null when the session has no such call; HandOver turns that into ENC_INTERNAL
// before it builds a feed.
PFN_MPEGFileEncode CallOf(TransferStream stream, Kind kind) {
  const TransferSession& s = Session();
  if (stream == TRANSFER_VIDEO) return kind == KIND_DATA ? s.videoData : kind == KIND_FLUSH ? s.videoFlush : s.videoStop;
  return kind == KIND_DATA ? s.audioData : kind == KIND_FLUSH ? s.audioFlush : s.audioStop;
}

// The stream's callback status when it is an error (logged and kept as
// the job's code), else 0.
// Keeps the code as the job's.
void KeepCode(const TransferJob& job, DWORD code) {
  // A later code replaces an earlier one. Without a values block the code reaches only the log and
  // the caller.
  if (job.values) job.values->errorCode = code;
}

// A session without a status callback counts as free of errors. The status is first put through
// EncodeStatusIsError, so only what that returns as non-zero is logged and kept.
DWORD CallbackError(const TransferJob& job, TransferStream stream, const CallTexts& texts) {
  const TransferSession& s = Session();
  const DWORD status = s.callbackStatus ? EncodeStatusIsError(s.callbackStatus(stream)) : 0;
  if (status) {
    OutputLogFormat(texts.function, texts.callbackFailed, status);
    KeepCode(job, status);
  }
  return status;
}

// One hand-over, retried while the session asks the stream to wait.
DWORD HandOver(const TransferJob& job, TransferStream stream, Kind kind, DWORD count, const BYTE* data, DWORD bytes,
               bool (*otherEnded)(), bool (*stopRequested)()) {
  const CallTexts& texts = kTexts[stream][kind];
  const PFN_MPEGFileEncode call = CallOf(stream, kind);
  if (!call) {
    OutputLogFormat(texts.function, texts.failed, DWORD(ENC_INTERNAL));
    KeepCode(job, ENC_INTERNAL);
    return ENC_INTERNAL;
  }
  EncodeFeedData feed = {};
  feed.word1 = count;
  feed.word2 = ULONG_PTR(data);
  feed.word3 = bytes;
  DWORD r = call(job.session, &feed);
  // The count starts at the first refusal, not when the other stream ends. If that end comes after
  // 200 refusals, the limit of 90 is already passed and the next check gives up at once. At 33 ms
  // a pause, the two limits come to about 33 and 3 seconds.
  for (int retries = 0; r == ENC_FEED_OTHER_FIRST; ++retries) {
    // Only audio can be broken off this way. It leaves no log line and no job code, since a
    // requested stop is not an error.
    if (stream == TRANSFER_AUDIO && stopRequested && stopRequested()) return TRANSFER_STOPPED;
    // A stop call is exempt from the shorter limit and may use up the full number of retries even
    // when the other stream has ended.
    if (kind != KIND_STOP && otherEnded && otherEnded() && retries > kRetriesAfterOtherEnded) {
      OutputLogFile(texts.function, stream == TRANSFER_VIDEO ? LOG_AUDIO_SIDE_ENDED : LOG_VIDEO_SIDE_ENDED);
      CallbackError(job, stream, texts);
      return TRANSFER_OTHER_ENDED;
    }
    if (retries > kMostRetries) {
      OutputLogFormat(texts.function, texts.timeOver, r);
      KeepCode(job, ENC_FEED_OTHER_FIRST);
      return TRANSFER_FAILED;
    }
    Sleep(kRetryPauseMs);
    // All three words are set again before each try, so a retry does not depend on what the last
    // call left in the record.
    feed.word1 = count;
    feed.word2 = ULONG_PTR(data);
    feed.word3 = bytes;
    r = call(job.session, &feed);
  }
  if (r != ENC_OK) {
    OutputLogFormat(texts.function, texts.failed, r);
    KeepCode(job, r);
    return r;
  }
  const TransferSession& s = Session();
  // A callback error after a data call is logged and kept as the job's code, but the result stays
  // TRANSFER_OK. After a flush or stop the error is itself the result, and it is read only once
  // the matching wait, if the session has one, is over.
  if (kind == KIND_DATA) {
    if (job.values && job.values->bWaitCallBack && s.waitData) s.waitData(stream);
    CallbackError(job, stream, texts);
    return TRANSFER_OK;
  }
  if (kind == KIND_FLUSH && s.waitFlushDone) s.waitFlushDone(stream);
  if (kind == KIND_STOP && s.waitStopDone) s.waitStopDone(stream);
  return CallbackError(job, stream, texts);
}

// Needs only the three prefix bytes within n. A caller that reads the code byte at + 3 has to
// check for that byte itself.
bool PrefixAt(const BYTE* p, DWORD at, DWORD n) {
  return at + 3 <= n && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1;
}

// The first start code from `from` whose code byte lies within n bytes.
bool NextStartCode(const BYTE* p, DWORD from, DWORD n, DWORD* at) { return NextStartPrefix(p, n, from, at); }

// Trailing bytes that may begin a start code: 00, 00 00 or 00 00 01.
DWORD PartialStartCode(const BYTE* p, DWORD from, DWORD n) {
  // Only bytes from `from` on may count, as those before it were already passed on. The longer
  // endings are tested first: for a run ending in 00 00 the last test alone would keep one byte,
  // and a start code completed by the next hand-in would be missed.
  const DWORD room = n - from;
  if (room >= 3 && PrefixAt(p, n - 3, n)) return 3;
  if (room >= 2 && p[n - 2] == 0 && p[n - 1] == 0) return 2;
  if (room >= 1 && p[n - 1] == 0) return 1;
  return 0;
}

// Used for log texts only. Bytes beyond n read as zero, so a short buffer can be shown without
// reading past its end.
DWORD BigEndianWord(const BYTE* p, DWORD n) {
  DWORD w = 0;
  for (DWORD i = 0; i < 4; ++i) w = w << 8 | (i < n ? p[i] : 0);
  return w;
}

// The run of a hand-in: the bytes carried from the last one followed by
// the data; the carry is taken.
struct HandIn {
  const BYTE* run;
  DWORD n;
  DWORD carriedBefore;
};
// Joining the carry and the new data lets the scan see a split start code or header as one piece.
// The vector outlives the call, so `run` holds only until the next hand-in is taken; the put
// functions copy what they need into the transfer's buffer before they return. A null pointer
// counts as no data, and `consumed` starts at 0 so that an early failure reports nothing taken.
HandIn TakeHandIn(BYTE* carry, DWORD* carried, const BYTE* data, DWORD bytes, DWORD* consumed) {
  ORV_LOADED_THREAD_LOCAL std::vector<BYTE> run;
  if (consumed) *consumed = 0;
  if (!data) bytes = 0;
  run.resize(size_t(*carried) + bytes);
  if (*carried) std::memcpy(run.data(), carry, *carried);
  if (bytes) std::memcpy(run.data() + *carried, data, bytes);
  const HandIn h{run.data(), DWORD(run.size()), *carried};
  *carried = 0;
  return h;
}

// The carried bytes, taken out for a flush.
struct Carry {
  BYTE bytes[kTransferCarryBytes];
  DWORD n;
};
// Copies the bytes out and empties the carry in one step, so a second flush finds nothing left to
// pass on.
Carry TakeCarry(const BYTE* carry, DWORD* carried) {
  Carry c{};
  c.n = *carried;
  std::memcpy(c.bytes, carry, c.n);
  *carried = 0;
  return c;
}

// ---------------------------------------------------------------------
// Video.

DWORD RangeSent(const VideoTransfer& t) { return t.sent - t.sentAtRangeStart; }

// Pictures that still fit the range beside those sent and held. The
// pictures sent since a range after a held cut picture began include that
// picture, which its own range counted (the start offset takes it off).
DWORD StillFits(const VideoTransfer& t, DWORD held) {
  // With a range of 10, 4 sent and 3 held, 3 more fit; with a start offset of -1 it is 4. The sum
  // is signed because the offset can take it below zero, and a range already full gives 0 instead
  // of wrapping round.
  const int64_t taken = int64_t(RangeSent(t)) + held + t.startOffset;
  return int64_t(t.rangeCount) > taken ? DWORD(int64_t(t.rangeCount) - taken) : 0;
}

// The fields are packed across bytes: 10 bits of temporal reference, 3 of coding type, 16 of
// vbv_delay. Bytes 4 and 5 of 01 48 give the reference 1 * 4 + 1 = 5 and the type 1. A header cut
// short is filled up with zeros, so nothing beyond n is read.
void ReadPictureFields(const BYTE* p, DWORD n, PictureRecord* r) {
  BYTE f[kPictureFieldBytes] = {};
  std::memcpy(f, p, std::min(n, kPictureFieldBytes));
  r->temporalReference = DWORD(f[4]) << 2 | f[5] >> 6;
  r->codingType = (f[5] >> 3) & 7;
  r->vbvDelay = DWORD(f[5] & 7) << 13 | DWORD(f[6]) << 5 | f[7] >> 3;
}

// Logs how many bytes did not fit. The job's error code is not set here; the caller sees only
// TRANSFER_FAILED.
DWORD Overflow(const char* function, uint64_t excess) {
  OutputLogFormat(function, LOG_CODE_OVERFLOW, long(excess));
  return TRANSFER_FAILED;
}

// Changes the record and the coded bytes together, so that the two agree. The record's length must
// be right by now, since it bounds the search for the picture header.
void Renumber(VideoTransfer& t, PictureRecord& r, DWORD value) {
  r.temporalReference = value % kTemporalReferenceModulo;
  ChangeReference(t.buffer + r.start + r.pictureOffset, value, r.length - r.pictureOffset);
}

// Sends records [0, n) one picture per hand-over.
DWORD SendRecords(VideoTransfer& t, DWORD n) {
  // A picture counts as sent only once it was accepted, and the first failure ends the loop. The
  // records stay in the table; taking them out is left to the caller.
  for (DWORD i = 0; i < n; ++i) {
    const PictureRecord& r = t.records[i];
    const DWORD result = VideoCodeSend(t, 1, t.buffer + r.start, r.length);
    if (result != TRANSFER_OK) return result;
    ++t.sent;
  }
  return TRANSFER_OK;
}

// Moves record `first` and those after it, with their bytes, to the front.
void KeepFrom(VideoTransfer& t, DWORD first) {
  // With no record to keep, bytes that belong to no record go too.
  if (first >= t.recordCount) {
    t.recordCount = 0;
    t.fill = t.recordedEnd = 0;
    return;
  }
  // If the kept record starts at 5000 and the fill is 9000, 4000 bytes move to the front and a
  // record at 7000 becomes one at 2000. The shift is read before the loop, which overwrites the
  // records.
  const DWORD shift = t.records[first].start;
  std::memmove(t.buffer, t.buffer + shift, t.fill - shift);
  t.fill -= shift;
  t.recordedEnd = t.recordedEnd > shift ? t.recordedEnd - shift : 0;
  for (DWORD i = first; i < t.recordCount; ++i) {
    t.records[i - first] = t.records[i];
    t.records[i - first].start -= shift;
  }
  t.recordCount -= first;
}

// The last record runs to the end of the buffer.
void FixLastLength(VideoTransfer& t) {
  if (t.recordCount) {
    PictureRecord& last = t.records[t.recordCount - 1];
    last.length = t.fill - last.start;
  }
}

// Renumbers records [0, n) as the last group of a range and sends them.
DWORD SendFinalGroup(VideoTransfer& t, DWORD n) {
  // Pictures are held in coding order, where the first one is shown after the B-pictures behind
  // it. With a base of 5, the group P B B gets 7, 5, 6. A leading B-picture has no anchor in front
  // of it and takes the base itself.
  for (DWORD i = 0; i < n; ++i) {
    PictureRecord& r = t.records[i];
    DWORD value;
    if (i == 0)
      value = r.codingType == PICTURE_B ? t.base : t.base + n - 1;
    else if (i == n - 1 && r.codingType != PICTURE_B)
      value = t.base + n;
    else
      value = t.base + i - 1;
    Renumber(t, r, value);
  }
  const DWORD result = SendRecords(t, n);
  if (result != TRANSFER_OK) return result;
  // The whole table is emptied, also when n is less than the number of records: pictures beyond n
  // are dropped.
  t.recordCount = 0;
  t.fill = t.recordedEnd = 0;
  return TRANSFER_OK;
}

void CheckConsistency(const VideoTransfer& t, const char* function, DWORD held) {
  // Both checks only write to the log; the transfer goes on whatever they find.
  if (!t.checkConsistency) return;
  if (t.skippedTotal != t.missingTotal)
    OutputLogFormat(function, LOG_SKIP_COUNT_MISMATCH, long(t.skippedTotal), long(t.missingTotal));
  if (t.sent + held != t.counted)
    OutputLogFormat(function, LOG_FRAME_COUNT_MISMATCH, long(t.counted), long(t.sent + held));
}

// Completes the groups that end before an I- or P-picture held after
// them: renumbers and sends them, keeping the newest anchor and what
// follows it.
DWORD CompleteGroups(VideoTransfer& t, DWORD missing) {
  for (;;) {
    DWORD anchor = 0;
    for (DWORD i = 1; i < t.recordCount && !anchor; ++i)
      if (t.records[i].codingType == PICTURE_I || t.records[i].codingType == PICTURE_P) anchor = i;
    if (!anchor) return TRANSFER_OK;
    DWORD n = anchor;
    PictureRecord& first = t.records[0];
    // An I-picture with reference 0 is already first in display order and keeps its number.
    if (!(first.codingType == PICTURE_I && first.temporalReference == 0)) Renumber(t, first, t.base + n - 1);
    for (DWORD i = 1; i < n; ++i) Renumber(t, t.records[i], t.base + i - 1);
    t.base += n;
    // The reset comes after the old group has been numbered: the base of 0 is for the group that
    // this I-picture leads.
    if (t.records[anchor].codingType == PICTURE_I) {
      t.base = 0;
      t.skippedSinceI = 0;
    }
    // Once missing pictures were reported, skipped ones may have used up places in the range.
    // Pictures that no longer fit are not sent, yet KeepFrom still takes them out with their
    // group.
    if (t.missingReported) n = std::min(n, StillFits(t, 0));
    // `first` refers to record 0, which KeepFrom overwrites with the anchor, so the count has to
    // be read before that.
    const DWORD firstMissing = first.missing;
    const DWORD result = SendRecords(t, n);
    if (result != TRANSFER_OK) return result;
    KeepFrom(t, anchor);
    if (firstMissing) {
      const DWORD r = InsertSkipFrame(t, firstMissing);
      if (r != TRANSFER_OK) return r;
      t.nextMissing = missing;
    }
  }
}

// Hands bytes [from, to) of a run on with the pictures completed.
DWORD PassOnVideo(VideoTransfer& t, const BYTE* run, DWORD from, DWORD to, DWORD missing) {
  // Bytes without a completed picture are still passed on and wait in the buffer; only when there
  // is neither is there nothing to do.
  if (to <= from && t.completed == 0) return TRANSFER_OK;
  const DWORD pictures = t.completed;
  // The count is taken before the call, so a failure cannot lead to the same pictures being passed
  // on twice.
  t.completed = 0;
  t.passed += pictures;
  return UpdateVideoCodeOutput(t, pictures, run + from, to > from ? to - from : 0, missing);
}

// ---------------------------------------------------------------------
// Audio.

DWORD FrameLength(const AudioTransfer& t) { return t.scanner ? t.scanner->sync.frameSize : 0; }

bool IsFrameStart(const AudioTransfer& t, DWORD word) {
  // Without a scanner the twelve sync bits decide alone. The word is little-endian, so the bytes
  // FF FD give 0xFDFF, and masked with 0xF0FF that is 0xF0FF.
  return t.scanner ? IsSameAudioHeader(t.scanner->sync, word) != 0 : (word & 0xF0FF) == 0xF0FF;
}

// The silent frames, of the missing ones, that the range still has room
// for beside the samples counted: a frame fits as long as it starts half
// a frame before the range's end, as a copied one does. A time stamp far
// ahead of its stream thus never adds more silence than its range holds.
DWORD SilenceThatFits(const AudioTransfer& t, DWORD missing, DWORD frameSamples) {
  // A negative range count means a range without an end, so nothing is cut off.
  if (t.rangeCount < 0 || frameSamples == 0) return missing;
  const uint64_t last = uint64_t(t.rangeCount);
  const uint64_t at = uint64_t(t.counted) + kHalfFrameSamples;
  if (at >= last) return 0;
  // For a range of 10000 samples with 4608 counted and frames of 1152, `at` is 5184 and 4815 /
  // 1152 + 1 gives 5 frames. The last of them starts at 9216, and 9216 + 576 is still below 10000.
  return DWORD(std::min<uint64_t>(missing, (last - at - 1) / frameSamples + 1));
}

DWORD PassOnAudio(AudioTransfer& t, const BYTE* run, DWORD from, DWORD to, DWORD* missing) {
  if (to <= from && t.completed == 0) return TRANSFER_OK;
  const DWORD samples = t.completed;
  t.completed = 0;
  t.passed += samples;
  const DWORD m = *missing;
  *missing = 0;  // the missing frames go with the first pass-on only
  return UpdateAudioCodeOutput(t, samples, run + from, to > from ? to - from : 0, m);
}

}  // namespace

// Replaces the shared table without a lock, so it must not run while another thread is handing
// code over.
void SetTransferSession(const TransferSession& session) { Session() = session; }
const TransferSession& GetTransferSession() { return Session(); }

VideoTransfer& ProcessVideoTransfer() {
  // The transfer is built on first use and tied to the process-wide first sequence header, which
  // GetPictureInfo puts in front of GOP headers that lack one.
  static VideoTransfer t = [] {
    VideoTransfer v;
    v.firstSequenceHeader = &ProcessFirstSequenceHeader();
    return v;
  }();
  return t;
}

AudioTransfer& ProcessAudioTransfer() {
  static AudioTransfer t = [] {
    AudioTransfer a;
    a.scanner = &ProcessAudioScanner();
    return a;
  }();
  return t;
}

// The video forms pass no stop test, so a video hand-over that is refused waits for acceptance or
// for one of the retry limits.
DWORD VideoCodeSend(const VideoTransfer& t, DWORD pictures, const BYTE* data, DWORD bytes) {
  return HandOver(t.job, TRANSFER_VIDEO, KIND_DATA, pictures, data, bytes, t.otherStreamEnded, nullptr);
}
DWORD VideoCodeSendFlush(const VideoTransfer& t, DWORD pictures, const BYTE* data, DWORD bytes) {
  return HandOver(t.job, TRANSFER_VIDEO, KIND_FLUSH, pictures, data, bytes, t.otherStreamEnded, nullptr);
}
DWORD VideoCodeSendStop(const VideoTransfer& t) {
  return HandOver(t.job, TRANSFER_VIDEO, KIND_STOP, 0, nullptr, 0, t.otherStreamEnded, nullptr);
}
DWORD AudioCodeSend(const AudioTransfer& t, DWORD samples, const BYTE* data, DWORD bytes) {
  return HandOver(t.job, TRANSFER_AUDIO, KIND_DATA, samples, data, bytes, t.otherStreamEnded, t.stopRequested);
}
DWORD AudioCodeSendFlush(const AudioTransfer& t, DWORD samples, const BYTE* data, DWORD bytes) {
  return HandOver(t.job, TRANSFER_AUDIO, KIND_FLUSH, samples, data, bytes, t.otherStreamEnded, t.stopRequested);
}
DWORD AudioCodeSendStop(const AudioTransfer& t) {
  return HandOver(t.job, TRANSFER_AUDIO, KIND_STOP, 0, nullptr, 0, t.otherStreamEnded, t.stopRequested);
}
DWORD VideoCodeSend(DWORD pictures, const BYTE* data, DWORD bytes) {
  return VideoCodeSend(ProcessVideoTransfer(), pictures, data, bytes);
}
DWORD VideoCodeSendFlush(DWORD pictures, const BYTE* data, DWORD bytes) {
  return VideoCodeSendFlush(ProcessVideoTransfer(), pictures, data, bytes);
}
DWORD VideoCodeSendStop() { return VideoCodeSendStop(ProcessVideoTransfer()); }
DWORD AudioCodeSend(DWORD samples, const BYTE* data, DWORD bytes) {
  return AudioCodeSend(ProcessAudioTransfer(), samples, data, bytes);
}
DWORD AudioCodeSendFlush(DWORD samples, const BYTE* data, DWORD bytes) {
  return AudioCodeSendFlush(ProcessAudioTransfer(), samples, data, bytes);
}
DWORD AudioCodeSendStop() { return AudioCodeSendStop(ProcessAudioTransfer()); }

void ResetVideoCodeOutput(VideoTransfer& t, DWORD newOrRange, DWORD pictures, DWORD gopFlags) {
  // A new output also forgets the mode, so a mode meant for the coming range has to be set after
  // this kind of reset.
  if (newOrRange == CODE_OUTPUT_NEW) {
    for (PictureRecord& r : t.records) r = PictureRecord{};
    t.recordCount = 0;
    t.sent = 0;
    t.missingTotal = 0;
    t.mode = VIDEO_CODE_NORMAL;
  }
  t.carried = 0;
  t.rangeCount = pictures;
  t.rangeDone = 0;
  t.firstGopDone = 0;
  t.gopFlags = gopFlags;
  t.pictureOpen = false;
  t.completed = 0;
  t.counted = 0;
  t.passed = 0;
  // The held picture, its bytes, the base and the count of sent pictures at the range's start all
  // stay as they are. The offset of -1 makes up for that picture, which the range before has
  // counted.
  if (t.mode == VIDEO_CODE_AFTER_CUT) {
    t.startOffset = -1;
    return;
  }
  t.fill = 0;
  t.recordedEnd = 0;
  t.base = 0;
  t.recordCount = 0;
  t.nextMissing = 0;
  t.skippedTotal = 0;
  t.skippedSinceI = 0;
  t.missingReported = 0;
  t.startOffset = 0;
  t.sentAtRangeStart = t.sent;
}

// The mode is read at three points: the reset looks for VIDEO_CODE_AFTER_CUT, while
// CompleteVideoRange and UpdateVideoCodeFlush look for VIDEO_CODE_HOLD_CUT. It therefore has to be
// set before the call it is meant for.
void SetVideoCodeMode(VideoTransfer& t, DWORD mode) { t.mode = mode; }

DWORD PutVideoCode(VideoTransfer& t, const BYTE* data, DWORD bytes, DWORD* consumed, DWORD missing) {
  // Once the range is full, further data is refused with 0 consumed until a reset opens the next
  // range.
  if (t.rangeDone) {
    if (consumed) *consumed = 0;
    return TRANSFER_OK;
  }
  const HandIn in = TakeHandIn(t.carry, &t.carried, data, bytes, consumed);
  const BYTE* run = in.run;
  const DWORD n = in.n, carriedBefore = in.carriedBefore;
  DWORD from = 0, at = 0;
  for (DWORD p = 0; NextStartCode(run, p, n, &at); p = at + 3) {
    const BYTE code = run[at + 3];
    // Slices, user data and other codes belong to the picture or header they follow and do not end
    // anything.
    if (code != kSequenceCode && code != kGopCode && code != kPictureCode) continue;
    // A sequence header, GOP header or picture start code ends the open picture. Headers therefore
    // travel with the picture behind them, and a full range ends in front of those headers, not
    // behind them.
    if (t.pictureOpen) {
      t.pictureOpen = false;
      ++t.completed;
    }
    if (t.counted >= t.rangeCount) {
      // The range ends before the start code that would begin its next
      // picture.
      const DWORD r = PassOnVideo(t, run, from, at, missing);
      t.rangeDone = 1;
      // Counts in the caller's bytes, not in the run: with 2 bytes carried and the start code at
      // 1002, 1000 were consumed.
      if (consumed) *consumed = at > carriedBefore ? at - carriedBefore : 0;
      return r;
    }
    if (t.completed) {
      const DWORD r = PassOnVideo(t, run, from, at, missing);
      if (r != TRANSFER_OK) return r;
      from = at;
    }
    if (code == kPictureCode) {
      ++t.counted;
      t.pictureOpen = true;
    }
  }
  // A sequence end code at the very end is dropped; a start code begun at
  // the end is carried to the next hand-in.
  DWORD end = n;
  // Dropped because more pictures may follow from the next range. It still counts as consumed, and
  // the carry stays empty.
  if (n - from >= kStartCodeBytes && PrefixAt(run, n - kStartCodeBytes, n) && run[n - 1] == kSequenceEndCode) {
    end = n - kStartCodeBytes;
  } else {
    const DWORD keep = PartialStartCode(run, from, n);
    std::memcpy(t.carry, run + n - keep, keep);
    t.carried = keep;
    end = n - keep;
  }
  const DWORD r = PassOnVideo(t, run, from, end, missing);
  // Carried bytes count as consumed too, so the caller must not hand them in again.
  if (consumed) *consumed = n - carriedBefore;
  return r;
}

DWORD GetVideoCodeCount(const VideoTransfer& t, DWORD* passed) {
  // After a held cut the offset of -1 makes the reported number one lower than the pictures passed
  // on.
  if (passed) *passed = DWORD(int64_t(t.passed) + t.startOffset);
  return t.rangeDone;
}

DWORD UpdateVideoCodeOutput(VideoTransfer& t, DWORD pictures, const BYTE* data, DWORD bytes, DWORD missing) {
  constexpr const char* kFunction = "UpdateVideoCodeOutput";
  // The sum is taken in 64 bits, as a 32-bit one could wrap and let the copy run past the buffer.
  if (uint64_t(t.fill) + bytes > t.capacity) return Overflow(kFunction, uint64_t(t.fill) + bytes - t.capacity);
  if (bytes) std::memcpy(t.buffer + t.fill, data, bytes);
  t.fill += bytes;
  if (pictures == 0) return TRANSFER_OK;
  DWORD r = GetPictureInfo(t, pictures);
  if (r != TRANSFER_OK) return r;
  // Set only after the pictures were recorded: the missing count belongs to the next picture
  // recorded, not to the ones just added.
  t.nextMissing = missing;
  t.missingReported += missing;
  t.missingTotal += missing;
  r = CompleteGroups(t, missing);
  if (r != TRANSFER_OK) return r;
  CheckConsistency(t, kFunction, t.recordCount);
  return TRANSFER_OK;
}

DWORD GetPictureInfo(VideoTransfer& t, DWORD pictures) {
  constexpr const char* kFunction = "GetPictureInfo";
  BYTE* b = t.buffer;
  // Scanning resumes where the last call ended. Bytes that came without a picture lie behind this
  // point and are looked at now.
  DWORD i = t.recordedEnd;
  DWORD at = 0;
  {
    const bool header = PrefixAt(b, i, t.fill) && i + kStartCodeBytes <= t.fill &&
                        (b[i + 3] == kSequenceCode || b[i + 3] == kGopCode || b[i + 3] == kPictureCode);
    if (!header) OutputLogFormat(kFunction, LOG_NOT_HEADER_CODE, BigEndianWord(b + i, t.fill - i));
  }
  bool headerSeen = false, sequenceSeen = false;
  DWORD headerStart = 0;
  DWORD added = 0;
  // Stops at the start code of the last picture asked for; what follows it becomes part of that
  // record through FixLastLength.
  while (added < pictures && NextStartCode(b, i, t.fill, &at)) {
    const BYTE code = b[at + 3];
    i = at + 3;
    if (code == kSequenceCode) {
      if (!headerSeen) headerStart = at;
      headerSeen = sequenceSeen = true;
    } else if (code == kUserDataCode && at + kStartCodeBytes + kEncoderSignatureBytes <= t.fill &&
               std::memcmp(b + at + kStartCodeBytes, kEncoderSignature, kEncoderSignatureBytes) == 0) {
      // The encoder's own user data is passed over up to the GOP header.
      DWORD gop = at + kStartCodeBytes;
      while (NextStartCode(b, gop, t.fill, &gop) && b[gop + 3] != kGopCode) ++gop;
      // Goes on at the GOP header's prefix, not behind it, so the next round treats it as any
      // other GOP header.
      i = gop;
    } else if (code == kGopCode) {
      const FirstSequenceHeader* kept = t.firstSequenceHeader;
      if (!sequenceSeen && kept && kept->length) {
        // The source's first sequence header goes in front of a GOP header
        // that has none; it must fit the buffer before any byte moves.
        const DWORD len = std::min(kept->length, kKeptHeaderBytes);
        // With 12 header bytes and the GOP header at 100, the header fills 100 to 111 and the GOP
        // header moves to 112. The record starts at 100, while `at` and `i` follow the GOP header,
        // so the scan does not meet the same header again.
        if (uint64_t(t.fill) + len > t.capacity) return Overflow(kFunction, uint64_t(t.fill) + len - t.capacity);
        std::memmove(b + at + len, b + at, t.fill - at);
        std::memcpy(b + at, kept->bytes, len);
        t.fill += len;
        if (!headerSeen) headerStart = at;
        headerSeen = sequenceSeen = true;
        at += len;
        i = at + 3;
      }
      if (!headerSeen) headerStart = at;
      headerSeen = true;
      // Only the first GOP header of a range is changed. With both flags requested the result is
      // closed and not broken; a header that was closed already does not get the broken link bit
      // either.
      if (!t.firstGopDone && at + kGopFlagsByte < t.fill) {
        t.firstGopDone = 1;
        BYTE& flags = b[at + kGopFlagsByte];
        if (t.gopFlags & CODE_GOP_CLOSED) flags |= kClosedGopBit;
        if ((t.gopFlags & CODE_GOP_BROKEN) && !(flags & kClosedGopBit)) flags |= kBrokenLinkBit;
      }
    } else if (code == kPictureCode) {
      if (t.recordCount >= kPictureRecords) {
        OutputLogFormat(kFunction, LOG_CODE_OVERFLOW, long(t.fill - at));
        return TRANSFER_FAILED;
      }
      PictureRecord r{};
      // A picture's record begins at the first header in front of it, so headers and picture are
      // sent in one hand-over. pictureOffset leads back to the picture header for renumbering.
      r.start = headerSeen ? headerStart : at;
      r.pictureOffset = at - r.start;
      ReadPictureFields(b + at, t.fill - at, &r);
      r.missing = t.nextMissing;
      t.nextMissing = 0;
      // The length of a record is known only when the next one starts. A record from an earlier
      // call already has a length up to the old fill, and it differs if bytes without a picture
      // came in between.
      if (t.recordCount) {
        PictureRecord& prev = t.records[t.recordCount - 1];
        const DWORD length = r.start - prev.start;
        if (prev.length && prev.length != length)
          OutputLogFormat(kFunction, LOG_PICTURE_SIZE_DIFFERS, long(prev.length), long(length));
        prev.length = length;
      }
      t.records[t.recordCount++] = r;
      ++added;
      headerSeen = sequenceSeen = false;
    }
  }
  t.recordedEnd = t.fill;
  FixLastLength(t);
  return TRANSFER_OK;
}

// The log line does not end the call: the first picture header within the length is still looked
// for and changed. For 517, byte 4 becomes 0x81 and the top two bits of byte 5 become 01; the
// lower six bits hold the coding type and part of vbv_delay and are kept.
void ChangeReference(BYTE* picture, DWORD value, DWORD length) {
  if (!picture) return;
  if (!(PrefixAt(picture, 0, length) && length >= kStartCodeBytes && picture[3] == kPictureCode))
    OutputLogFormat("ChangeReference", LOG_NOT_PICTURE_HEADER,
                    BigEndianWord(picture, length));
  DWORD at = 0;
  for (DWORD from = 0; NextStartCode(picture, from, length, &at); from = at + 1) {
    if (picture[at + 3] != kPictureCode || at + 6 > length) continue;
    value %= kTemporalReferenceModulo;
    picture[at + 4] = BYTE(value >> 2);
    picture[at + 5] = BYTE((picture[at + 5] & 0x3F) | (value & 3) << 6);
    return;
  }
}

DWORD InsertSkipFrame(VideoTransfer& t, DWORD count) {
  constexpr const char* kFunction = "InsertSkipFrame";
  if (count < 1) return TRANSFER_OK;
  // Held pictures will take places in the range as well, so they are counted along with the sent
  // ones. Sending a full table below only moves pictures from held to sent, so this limit stays
  // right during the loop.
  if (t.missingReported) count = std::min(count, StillFits(t, t.recordCount));
  // Read before the loop, since a full table is emptied there and record 0 would be gone.
  const DWORD vbvDelay = t.recordCount ? t.records[0].vbvDelay : 0;
  const TransferSession& s = Session();
  for (DWORD k = 0; k < count; ++k) {
    if (t.recordCount >= kPictureRecords) {
      // A full table sends the pictures it holds before more are added.
      FixLastLength(t);
      const DWORD r = SendFinalGroup(t, t.recordCount);
      if (r != TRANSFER_OK) return r;
    }
    if (!s.skipFrame || t.fill >= t.capacity) {
      OutputLogFormat(kFunction, LOG_CODE_OVERFLOW, 0L);
      return TRANSFER_FAILED;
    }
    // The session writes the picture straight into the free end of the buffer, without an extra
    // copy. The fill moves only after bytesWritten was checked against that space.
    VideoSkipFrameRecord skip = {t.referenceWidth, t.referenceHeight, t.buffer + t.fill, t.capacity - t.fill, 0,
                                 kSkippedReference, vbvDelay, 0};
    const DWORD r = s.skipFrame(t.job.session, &skip);
    if (r != ENC_OK) return r;
    if (skip.bytesWritten > t.capacity - t.fill) return Overflow(kFunction, skip.bytesWritten - (t.capacity - t.fill));
    // Has to come before the fill grows, so that the record in front ends where the skipped
    // picture begins.
    FixLastLength(t);
    PictureRecord rec{};
    rec.start = t.fill;
    DWORD at = 0;
    if (NextStartCode(t.buffer + t.fill, 0, skip.bytesWritten, &at)) rec.pictureOffset = at;
    rec.length = skip.bytesWritten;
    // A provisional number: CompleteGroups or SendFinalGroup gives the picture its place in its
    // group before it is sent.
    rec.temporalReference = kSkippedReference;
    rec.codingType = PICTURE_B;
    rec.vbvDelay = vbvDelay;
    t.records[t.recordCount++] = rec;
    t.fill += skip.bytesWritten;
    t.recordedEnd = t.fill;
    // Skipped pictures count towards the range like copied ones, so PutVideoCode stops earlier by
    // that many.
    ++t.counted;
    ++t.skippedTotal;
    ++t.skippedSinceI;
  }
  return TRANSFER_OK;
}

namespace {

// Completes the picture still open and passes the carry on: every byte
// handed in is then in the table.
DWORD CloseVideoInput(VideoTransfer& t) {
  // No further start code will come to end the last picture, so it is closed here, before the
  // carry is passed on as its last bytes. A second call finds nothing open and nothing carried, so
  // CompleteVideoRange and UpdateVideoCodeFlush can both use it in turn.
  if (t.pictureOpen) {
    t.pictureOpen = false;
    ++t.completed;
  }
  const Carry carry = TakeCarry(t.carry, &t.carried);
  const DWORD r = PassOnVideo(t, carry.bytes, 0, carry.n, 0);
  if (r != TRANSFER_OK) return r;
  FixLastLength(t);
  return TRANSFER_OK;
}

}  // namespace

DWORD CompleteVideoRange(VideoTransfer& t) {
  // A held cut is left for the next range to go on with, and a range that is done has its full
  // count.
  if (t.mode == VIDEO_CODE_HOLD_CUT || t.rangeDone) return TRANSFER_OK;
  const DWORD r = CloseVideoInput(t);
  if (r != TRANSFER_OK || t.counted >= t.rangeCount) return r;
  // With a range of 300 and 297 counted, 3 skipped pictures are added. They are reported as
  // missing first, because InsertSkipFrame limits its count to the range only then. Call this
  // before the flush, which sends and empties the table.
  const DWORD missing = t.rangeCount - t.counted;
  t.missingReported += missing;
  t.missingTotal += missing;
  return InsertSkipFrame(t, missing);
}
DWORD CompleteVideoRange() { return CompleteVideoRange(ProcessVideoTransfer()); }

DWORD UpdateVideoCodeFlush(VideoTransfer& t, DWORD* passed) {
  constexpr const char* kFunction = "UpdateVideoCodeFlush";
  // Written before anything is sent, so the caller has the number even if the flush fails.
  if (passed) *passed = DWORD(int64_t(t.counted) + t.startOffset);
  DWORD r = CloseVideoInput(t);
  if (r != TRANSFER_OK) return r;
  // The pictures stay in the table. The next range keeps them only if it is reset with
  // VIDEO_CODE_AFTER_CUT; another reset empties the table.
  if (t.mode == VIDEO_CODE_HOLD_CUT) return TRANSFER_OK;
  DWORD n = t.recordCount;
  if (t.missingReported) n = std::min(n, StillFits(t, 0));
  if (n < 1) {
    // Bytes without a picture go on; pictures held past the range's count
    // (skipped ones took their places) are not sent.
    const DWORD bytes = t.recordCount ? t.records[0].start : t.fill;
    if (bytes) {
      r = VideoCodeSend(t, n, t.buffer, bytes);
      if (r != TRANSFER_OK) return r;
    }
    t.recordCount = 0;
    t.fill = t.recordedEnd = 0;
  } else {
    r = SendFinalGroup(t, n);
    if (r != TRANSFER_OK) return r;
  }
  CheckConsistency(t, kFunction, 0);
  return TRANSFER_OK;
}

void ResetVideoCodeOutput(DWORD newOrRange, DWORD pictures, DWORD gopFlags) {
  ResetVideoCodeOutput(ProcessVideoTransfer(), newOrRange, pictures, gopFlags);
}
void SetVideoCodeMode(DWORD mode) { SetVideoCodeMode(ProcessVideoTransfer(), mode); }
DWORD PutVideoCode(const BYTE* data, DWORD bytes, DWORD* consumed, DWORD missing) {
  return PutVideoCode(ProcessVideoTransfer(), data, bytes, consumed, missing);
}
DWORD GetVideoCodeCount(DWORD* passed) { return GetVideoCodeCount(ProcessVideoTransfer(), passed); }
DWORD UpdateVideoCodeFlush(DWORD* passed) { return UpdateVideoCodeFlush(ProcessVideoTransfer(), passed); }

void ResetAudioCodeOutput(AudioTransfer& t, DWORD newOrRange, int32_t samples) {
  // The byte balance and the header reference run on from range to range and are cleared only for
  // a new output. With an empty reference the first synced header is accepted, whatever its
  // format.
  if (newOrRange == CODE_OUTPUT_NEW) {
    t.samplesTotal = 0;
    t.carryOver = 0;
    if (t.scanner) {
      t.scanner->sync.reference = AudioHeaderFields{};
      t.scanner->sync.frameSize = 0;
    }
  }
  t.fill = 0;
  t.carried = 0;
  t.pending = 0;
  t.counted = 0;
  t.passed = 0;
  t.rangeDone = 0;
  // Counted in samples; a negative number leaves the range open, and only the caller ends it.
  t.rangeCount = samples;
  t.frameOpen = false;
  t.completed = 0;
  t.sinceHeader = 0;
  t.handOff = Session().audioHandOffBytes ? Session().audioHandOffBytes() : 0;
}

DWORD PutAudioCode(AudioTransfer& t, const BYTE* data, DWORD bytes, DWORD* consumed, DWORD missing) {
  if (t.rangeDone) {
    if (consumed) *consumed = 0;
    return TRANSFER_OK;
  }
  const HandIn in = TakeHandIn(t.carry, &t.carried, data, bytes, consumed);
  const BYTE* run = in.run;
  const DWORD n = in.n, carriedBefore = in.carriedBefore;
  const uint64_t frameLength = FrameLength(t);
  DWORD from = 0, p = 0;
  for (; p + kStartCodeBytes <= n; ++p, ++t.sinceHeader) {
    // Inside an open frame, audio data can look like a header, so the search rests until 3 bytes
    // before the expected end. For a frame of 626 bytes it begins again at byte 623. sinceHeader
    // runs on across hand-ins, so a frame may be spread over several of them.
    const bool look = !t.frameOpen || frameLength == 0 || t.sinceHeader + kHeaderSlack >= frameLength;
    if (!look || !IsFrameStart(t, WordAt(run + p))) continue;
    if (t.frameOpen) {
      t.frameOpen = false;
      t.completed += kFrameSamples;
    }
    // A frame belongs to the range if more than half of it lies inside. For 10000 samples, the
    // frame starting at 9216 is taken, as 9792 is below the end; the next would start at 10368,
    // and the range is done.
    if (t.rangeCount >= 0 && uint64_t(t.counted) + kHalfFrameSamples >= uint64_t(t.rangeCount)) {
      const DWORD r = PassOnAudio(t, run, from, p, &missing);
      t.rangeDone = 1;
      if (consumed) *consumed = p > carriedBefore ? p - carriedBefore : 0;
      return r;
    }
    // The new frame counts before the bytes ahead of it are passed on, so
    // that silence inserted with them leaves room for it.
    t.counted += kFrameSamples;
    // Bytes in front of the first header are passed on too, with no samples to their count.
    if (p > from || t.completed) {
      const DWORD r = PassOnAudio(t, run, from, p, &missing);
      if (r != TRANSFER_OK) return r;
      from = p;
    }
    t.frameOpen = true;
    t.sinceHeader = 0;
  }
  // Fewer than four bytes were not looked at: they are carried.
  const DWORD keep = n - std::max(p, from);
  std::memcpy(t.carry, run + n - keep, keep);
  t.carried = keep;
  const DWORD r = PassOnAudio(t, run, from, n - keep, &missing);
  if (consumed) *consumed = n - carriedBefore;
  return r;
}

DWORD GetAudioCodeCount(const AudioTransfer& t, DWORD* passed) {
  if (passed) *passed = t.passed;
  return t.rangeDone;
}

DWORD UpdateAudioCodeOutput(AudioTransfer& t, DWORD samples, const BYTE* data, DWORD bytes, DWORD missing) {
  constexpr const char* kFunction = "UpdateAudioCodeOutput";
  if (uint64_t(t.fill) + bytes > t.capacity) return Overflow(kFunction, uint64_t(t.fill) + bytes - t.capacity);
  if (bytes) std::memcpy(t.buffer + t.fill, data, bytes);
  t.fill += bytes;
  t.pending += samples;
  // carryOver is the number of bytes sent so far beyond the hand-off size, so the batches even
  // out. With a size of 4000 and whole frames of 626, the first batch is 7 frames, 4382 bytes,
  // leaving 382 over. The next then needs only 6 frames, 3756 bytes, which leaves 138.
  if (int64_t(t.fill) + t.carryOver <= int64_t(t.handOff)) return TRANSFER_OK;
  // Samples mean that a frame has just been completed and the buffer ends on a frame boundary.
  // Only then is it sent whole, with any silence going out in front of it.
  if (samples > 0) {
    if (t.fill < kStartCodeBytes || !IsFrameStart(t, WordAt(t.buffer)))
      OutputLogFormat(kFunction, LOG_NOT_HEADER_CODE, BigEndianWord(t.buffer, t.fill));
    const BYTE* silence = nullptr;
    DWORD silenceBytes = 0, silenceSamples = 0;
    if (missing && Session().silentFrame) Session().silentFrame(&silence, &silenceBytes, &silenceSamples);
    if (silence) missing = SilenceThatFits(t, missing, silenceSamples);
    for (DWORD k = 0; silence && k < missing; ++k) {
      const DWORD r = AudioCodeSend(t, silenceSamples, silence, silenceBytes);
      if (r != TRANSFER_OK) {
        // The buffer stays unsent and the failure is the pass-on's result.
        OutputLogFormat(kFunction, LOG_SILENCE_FAILED, r);
        return r;
      }
      t.samplesTotal += silenceSamples;
      // The silence takes its place in the range and in what it passed.
      t.counted += silenceSamples;
      t.passed += silenceSamples;
    }
    t.carryOver += int64_t(t.fill) - int64_t(t.handOff);
    const DWORD r = AudioCodeSend(t, t.pending, t.buffer, t.fill);
    // On failure the bytes and their samples stay in the buffer.
    if (r == TRANSFER_OK) {
      t.samplesTotal += t.pending;
      t.pending = 0;
      t.fill = 0;
    }
    return r;
  }
  const DWORD frameLength = FrameLength(t);
  // No header has come for a long time, so one frame's worth is cut off by length alone. At 626
  // bytes a frame this happens from 2 * 626 + 6 = 1258 bytes on; the rest moves to the front and
  // waits.
  if (frameLength && t.fill >= kHeldFramesBeforeForcing * frameLength + kForcingSlackBytes) {
    OutputLogFormat(kFunction, LOG_AUDIO_TAKEN_AS_AAU, long(t.fill));
    t.pending += kFrameSamples;
    t.carryOver += int64_t(frameLength) - int64_t(t.handOff);
    const DWORD r = AudioCodeSend(t, t.pending, t.buffer, frameLength);
    if (r == TRANSFER_OK) {
      t.samplesTotal += t.pending;
      t.pending = 0;
      std::memmove(t.buffer, t.buffer + frameLength, t.fill - frameLength);
      t.fill -= frameLength;
    }
    return r;
  }
  return TRANSFER_OK;
}

DWORD UpdateAudioCodeFlush(AudioTransfer& t, DWORD* passed) {
  // The last frame has no header behind it to close it. It counts with its full 1152 samples,
  // whether or not all its bytes came.
  if (t.frameOpen) {
    t.frameOpen = false;
    t.completed += kFrameSamples;
  }
  const Carry carry = TakeCarry(t.carry, &t.carried);
  DWORD none = 0;
  DWORD r = PassOnAudio(t, carry.bytes, 0, carry.n, &none);
  // Read after the pass-on, which adds the last frame, and before the error check, so it is set on
  // failure as well.
  if (passed) *passed = t.passed;
  if (r != TRANSFER_OK) return r;
  // What is left goes out whatever its size, since no later data will fill the batch. If the
  // pass-on already sent the buffer, the fill is 0 and nothing follows.
  if (t.fill) {
    r = AudioCodeSend(t, t.pending, t.buffer, t.fill);
    if (r != TRANSFER_OK) return r;
    t.samplesTotal += t.pending;
    t.pending = 0;
    t.fill = 0;
  }
  return TRANSFER_OK;
}

void ResetAudioCodeOutput(DWORD newOrRange, int32_t samples) {
  ResetAudioCodeOutput(ProcessAudioTransfer(), newOrRange, samples);
}
DWORD PutAudioCode(const BYTE* data, DWORD bytes, DWORD* consumed, DWORD missing) {
  return PutAudioCode(ProcessAudioTransfer(), data, bytes, consumed, missing);
}
DWORD GetAudioCodeCount(DWORD* passed) { return GetAudioCodeCount(ProcessAudioTransfer(), passed); }
DWORD UpdateAudioCodeFlush(DWORD* passed) { return UpdateAudioCodeFlush(ProcessAudioTransfer(), passed); }

}  // namespace hox
