/*
 * Drives the bound video library through open, begin, coding, flush and close for a real-time
 * session, and prepares the audio chunk sizes and the coded-video input buffer. Entry points are
 * looked up by slot at the time of the call. Coding posts a record, waits for the completion
 * event, then reads the result cell whose address the library got at begin. That cell, the handle
 * and the frame counters share one static state, so there is one video session at a time. Opening
 * resets the counters but keeps a handle that closing left open after the first of two passes.
 */
#include "libraries/rt_library_calls.h"

#include "base/session_log.h"
#include "libraries/audio_calls.h"
#include "libraries/binding.h"
#include "libraries/video_calls.h"
#include "libraries/default_routines.h"
#include "libraries/status_relay.h"
#include "win32/win32.h"

namespace encfront {
namespace {

// A description carrying the first rate gets its input buffer sized from the second: 6000000 / 10
// / 8 is 75000 bytes, where the first would ask for 1310715.
constexpr DWORD kVariableHeaderRate = 104857200, kVariableRateStandIn = 6000000;
constexpr DWORD kTwoPassBitRateMode = 3;

// The library holds the address of cell from begin on, so this record must stay in place during a
// session; opening resets it by assignment for that reason.
struct VideoLibraryState {
  HANDLE handle = nullptr;
  VideoBeginRecord begin{};
  DWORD cell = 0;
  BITMAPINFOHEADER input{}, output{};
  VideoSet params{};
  DWORD inputFrames = 0, lastTotal = 0, frameStep = 0, planned = 0, coded = 0;
  bool pictureCoded = false, flushed = false, overflow = false, stopped = false, opened = false;
};

VideoLibraryState& State() {
  static VideoLibraryState state;
  return state;
}

const LibraryBinder& Video() { return Binding().video; }

DWORD Fail(const char* label, DWORD result, DWORD code) {
  OutputLogString(label, LOG_VIDEO_FAILURE, static_cast<unsigned long>(result));
  return code;
}

// A nonzero result cell of a coding or flush command: 24 for a full
// output, 20 for a stopped library, else 23; the first two end coding.
DWORD CellFailure(const char* label) {
  VideoLibraryState& v = State();
  // Both marks outlive the failing call and make VideoEncodeFlush skip the library.
  if (v.cell == 12) v.overflow = true;
  if (v.cell == 13) v.stopped = true;
  const DWORD code = v.cell == 12 ? DWORD{ENC_OUTPUT_FULL} : v.cell == 13 ? DWORD{ENC_LIBRARY_STOPPED} : DWORD{ENC_LIBRARY_CODING};
  return Fail(label, v.cell, code);
}

// The number of coded pictures the next input frame gives.
int NextVideoTimeStamp(const RtLibrarySession& s) {
  VideoLibraryState& v = State();
  ++v.inputFrames;
  // Works on running totals, so fractions carry over instead of being lost. At a ratio of 0.5 with
  // frameStep 2, input frames 1 to 4 bring the total to 1, 2, 2 and 3, hence 1, 1, 0 and 1
  // pictures. Must run once per input frame, because every call advances the count.
  const DWORD t = DWORD((double(v.inputFrames) + v.frameStep) * s.rateRatio);
  const int n = int(t) - int(v.lastTotal);
  v.lastTotal = t;
  return n;
}

}  // namespace

DWORD VideoInputFrames() { return State().inputFrames; }
DWORD PlannedVideoFrames() { return State().planned; }

DWORD VideoEncodeOpenAll(ParamModel& m, RtLibrarySession& s) {
  VideoLibraryState& v = State();
  // After the first of two passes the handle is still open; it is carried over the reset and
  // handed to the open below.
  const HANDLE firstPass = v.handle;
  v = VideoLibraryState{};
  v.handle = firstPass;
  s.videoFrameCount = 0;
  const double q = s.rateRatio;
  // The small addend keeps a quotient just under a whole number from being cut to the one below.
  // The ratio must be above zero; 0.4 gives a step of 2.
  v.frameStep = q < 1.0 ? DWORD(1.0 / q + 0.00000001) : 0;
  v.planned = s.typeBlock.pictureCount;
  // The same formula as in NextVideoTimeStamp, so the plan equals the running total after the last
  // input frame: 100 frames at 0.5 plan (100 + 2) * 0.5 = 51 pictures.
  if (m.frameIns) v.planned = DWORD((double(s.typeBlock.pictureCount) + v.frameStep) * q);
  // Stored before the set is copied into params below, so the library receives the planned count
  // too.
  m.sets.video.word[VPB_FRAMES] = v.planned;

  const BITMAPINFOHEADER& given = s.videoFormat.header;
  // Heights are compared with their sign, so 240 against -240 is refused. This happens before the
  // pass counter moves.
  if (given.biWidth != m.input.header.biWidth || given.biHeight != m.input.header.biHeight)
    return ENC_LIBRARY_FORMAT;
  v.input = given;
  if (v.input.biBitCount != 12) v.input.biCompression = Binding().inputFourcc;
  v.output = m.output.header;
  v.params = m.sets.video;
  // From here on the adjustments touch the session's copy of the set, not the model.
  if (m.dvInput) v.params.word[VPB_YUV_MODE] = 0;
  if (v.params.word[VPB_MC_SEARCH_AREA] == 0) v.params.word[VPB_MC_MODE] = 0;

  const bool twoPass = v.params.word[VPB_BITRATE_MODE] == kTwoPassBitRateMode;
  // Counted before the open and begin below, which both take the pass from it.
  if (twoPass) ++s.twoPassCounter;
  VideoSetRecord record{&v.input, &v.output, &v.params};
  if (const DWORD r = OpenVideoEncoderWith(&v.handle, twoPass && s.twoPassCounter >= 2, &record)) return r;
  // Clearing the handle keeps a later CloseVideoEncoder from ending or closing it a second time.
  const auto closeAfterBegin = [&](DWORD code) {
    if (auto closeFn = Video().Entry<PFN_QzVideoEncodeClose>(VIDEO_CLOSE)) closeFn(v.handle);
    v.handle = nullptr;
    return code;
  };

  v.begin.resultCell = &v.cell;
  v.begin.callBack = s.statusCallBack ? &VideoStatusCallBack : nullptr;
  // This build writes no file: the two-pass statistics have no name and
  // no free-space figure.
  v.begin.pass = twoPass ? s.twoPassCounter : 0;
  v.begin.statsName = "";
  v.begin.extraFreeBytes = 0;
  BITMAPINFOHEADER* formats[2] = {&v.input, &v.output};
  auto begin = Video().Entry<PFN_QzVideoEncodeBegin>(VIDEO_BEGIN);
  const DWORD r = begin ? begin(v.handle, formats, &v.begin) : ENC_INTERNAL;
  if (r != VENC_OK)
    return closeAfterBegin(Fail("VideoEncodeBegin", r, r == VENC_NO_MEMORY ? ENC_NO_MEMORY : ENC_LIBRARY_OPEN));
  v.opened = true;
  return ENC_OK;
}

// The caller sets s.remaining to the free room beforehand. An input frame that yields no picture
// succeeds with 0 bytes. After a failure c.bytes stays 0 and videoBytes does not gain the copies
// already coded.
DWORD VideoEncode(RtLibrarySession& s, int* calls) {
  VideoLibraryState& v = State();
  RtVideoCoding& c = s.coding;
  const int n = NextVideoTimeStamp(s);
  c.bytes = 0;
  if (n <= 0) return ENC_OK;
  VideoEncodeRecord record{c.header, c.pixels, c.output, s.remaining, 0, 0, v.inputFrames, c.repeatMark};
  auto encode = Video().Entry<PFN_QzVideoEncode>(VIDEO_ENCODE);
  DWORD total = 0;
  for (int i = 0; i < n; ++i) {
    record.bytesWritten = 0;
    const DWORD posted = encode ? encode(v.handle, &record) : ENC_INTERNAL;
    if (posted != VENC_OK) return Fail("VideoEncode", posted, ENC_LIBRARY_CODING);
    if (calls) ++*calls;
    // The posted answer and the coding result are separate: the cell counts once the event is
    // signalled.
    if (WaitForSingleObject(v.begin.completionEvent, INFINITE) != WAIT_OBJECT_0) return ENC_LIBRARY_CODING;
    if (v.cell == VENC_ALL_CODED) {
      // The library has coded every planned picture: the planned end. The
      // bytes of the copies coded before it still count.
      OutputLogString("VideoEncode lpErrorCode", LOG_VIDEO_FAILURE, static_cast<unsigned long>(v.cell));
      s.videoFrameCount = s.typeBlock.pictureCount;
      v.coded = v.planned;
      c.bytes += total;
      s.videoBytes += total;
      return ENC_OK;
    }
    if (v.cell != VENC_OK) return CellFailure("VideoEncode lpErrorCode");
    v.pictureCoded = true;
    // Copies of one input frame lie back to back: with a capacity of 1000 and a first copy of 300
    // bytes, the second starts at offset 300 with room for 700.
    record.output += record.bytesWritten;
    total += record.bytesWritten;
    s.remaining = s.capacity - total;
    record.capacity = s.remaining;
    ++v.coded;
    ++s.videoCoded;
  }
  s.videoFrameCount = v.inputFrames;
  c.bytes += total;
  s.videoBytes += total;
  return ENC_OK;
}

DWORD VideoEncodeFlush(RtLibrarySession& s) {
  VideoLibraryState& v = State();
  RtVideoCoding& c = s.coding;
  c.bytes = 0;
  if (!v.pictureCoded || v.flushed || v.overflow || v.stopped) {
    // The second flush's line is the multiplexer's "flushed again" text.
    OutputLogString("VideoEncodeFlush", !v.pictureCoded ? LOG_FLUSH_BEFORE_CODING
                                        : v.flushed     ? LOG_SYSTEM_FLUSH_AGAIN
                                                        : LOG_FLUSH_AFTER_OVERFLOW);
    return ENC_OK;
  }
  VideoEncodeRecord record{c.header, c.pixels, c.output, s.remaining, 0, 0, 0, c.repeatMark};
  auto flush = Video().Entry<PFN_QzVideoEncode>(VIDEO_FLUSH);
  const DWORD posted = flush ? flush(v.handle, &record) : ENC_INTERNAL;
  if (posted != VENC_OK) return Fail("VideoEncodeFlush", posted, ENC_LIBRARY_CODING);
  // Unlike the wait in VideoEncode this one is bounded; on a timeout flushed stays false.
  if (WaitForSingleObject(v.begin.completionEvent, kLibraryHandshake) != WAIT_OBJECT_0) return ENC_LIBRARY_CODING;
  if (v.cell != VENC_OK) return CellFailure("VideoEncodeFlush lpErrorCode");
  v.flushed = true;
  c.bytes = record.bytesWritten;
  s.videoBytes += record.bytesWritten;
  return ENC_OK;
}

DWORD CloseVideoEncoder(const ParamModel& m, RtLibrarySession& s) {
  VideoLibraryState& v = State();
  auto end = Video().Entry<PFN_QzVideoEncodeEnd>(VIDEO_END);
  const DWORD ended = end && v.handle ? end(v.handle, 0) : ENC_OK;
  // The first of two passes is ended but not closed, so the next VideoEncodeOpenAll finds the
  // handle; the coded-video input buffer stays as well.
  if (m.sets.video.word[VPB_BITRATE_MODE] == kTwoPassBitRateMode && s.twoPassCounter == 1) return ended;
  if (auto close = Video().Entry<PFN_QzVideoEncodeClose>(VIDEO_CLOSE); close && v.handle) close(v.handle);
  FreeVideoBuffers(s);
  v.handle = nullptr;
  v.opened = false;
  return ENC_OK;
}

DWORD SuspendVideoEncoder() {
  auto suspend = Video().Entry<PFN_QzVideoEncodeSuspend>(VIDEO_SUSPEND);
  return suspend && suspend(State().handle) == VENC_OK ? ENC_OK : ENC_INTERNAL;
}

DWORD ResumeVideoEncoder() {
  auto resume = Video().Entry<PFN_QzVideoEncodeSuspend>(VIDEO_RESUME);
  return resume && resume(State().handle) == VENC_OK ? ENC_OK : ENC_INTERNAL;
}

DWORD VideoPreEncode(EncodeFeedData* feed, BYTE* slot, DWORD slotBytes) {
  SlotPreEncodeRecord record{reinterpret_cast<BITMAPINFOHEADER*>(feed->word1),
                             reinterpret_cast<const void*>(feed->word2), slot, 0, slotBytes, {}};
  // Cleared before the library is asked, so it is 0 after a failure too.
  feed->word4 = 0;
  using PreEncode = DWORD(WINAPI*)(HANDLE, SlotPreEncodeRecord*);
  auto pre = Video().Entry<PreEncode>(VIDEO_PRE_ENCODE);
  const DWORD r = pre ? pre(State().handle, &record) : ENC_INTERNAL;
  if (r != VENC_OK) OutputLogString("VideoPreEncode", LOG_VIDEO_PREPROCESS_FAILURE, static_cast<unsigned long>(r));
  return r;
}

DWORD AudioEncodeOpenAll(const ParamModel& m, RtLibrarySession& s) {
  s.audioCount = 0;
  const PCMWAVEFORMAT& pcm = s.audioFormat;
  const DWORD rate = pcm.wf.nSamplesPerSec;
  // With video, a chunk spans one picture period: 44100 Hz at rate 25, scale 1 gives 1764 samples.
  // Otherwise, or with a zero rate that could not divide, it spans a tenth of a second.
  DWORD n = (s.typeBlock.encodeType & ENCODE_TYPE_VIDEO) && s.typeBlock.rate
                ? DWORD(double(rate) * s.typeBlock.rateScale / s.typeBlock.rate)
                : rate / 10;
  // Makes up for the cut fraction, so a chunk is never shorter than its period; 1765 samples of
  // 16-bit stereo take 7060 bytes.
  n += 1;
  s.chunkSamples = n;
  s.chunkBytes = n * pcm.wBitsPerSample / 8 * pcm.wf.nChannels;
  // The PCM argument selects the audio library's overload, so this is no recursion.
  return encfront::AudioEncodeOpenAll(m, pcm);
}

DWORD CloseAudioEncoder(RtLibrarySession&) {
  AudioEncodeCloseAll();
  return ENC_OK;
}

// Overwrites codeInput, so an earlier buffer must be released first. The session's fields change
// only once the memory is locked.
DWORD AllocVideoCodeInput(RtLibrarySession& s) {
  const DWORD rate = s.videoTransInfo.bitRate == kVariableHeaderRate ? kVariableRateStandIn : s.videoTransInfo.bitRate;
  const DWORD bytes = rate / 10 / 8;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  BYTE* address = memory ? static_cast<BYTE*>(GlobalLock(memory)) : nullptr;
  if (!address) {
    if (memory) GlobalFree(memory);
    return ENC_NO_MEMORY;
  }
  s.codeInput = memory;
  s.codeInputAddress = address;
  s.codeInputBytes = bytes;
  s.codeInputCount = 0;
  s.codeInputRead[0] = s.codeInputRead[1] = 0;
  return ENC_OK;
}

void FreeVideoBuffers(RtLibrarySession& s) {
  // Makes a repeated call, or one without a buffer, do nothing.
  if (!s.codeInput) return;
  GlobalUnlock(s.codeInput);
  GlobalFree(s.codeInput);
  s.codeInput = nullptr;
  s.codeInputAddress = nullptr;
  s.codeInputBytes = 0;
}

int ReadSequenceHeaderInfo(const BYTE* bytes, DWORD length, VideoHeaderInfo* info) {
  // The length test comes before the byte tests, which need four bytes; they match the MPEG
  // sequence header start code 00 00 01 B3.
  if (!bytes || length < 4 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0xB3) return 0;
  auto parse = Video().Entry<PFN_QzVideoDecodeGetHeaderInfo>(VIDEO_GET_HEADER_INFO);
  return parse && parse(bytes, length, info) == VENC_OK ? 1 : 0;
}

}  // namespace encfront
