/*
 * Drives one bound video library from open to close and turns its answers into the front end's
 * codes. VideoEncodeOpenAll settles formats, planned picture count and result cell; VideoPreEncode
 * then fills input slots, VideoEncode codes them in order, VideoEncodeFlush drains the library and
 * VideoEncodeEnd ends it. Coding is posted: the call returns first, an event signals completion,
 * and the outcome is read from a shared cell. The steps share one process-wide state, whose
 * counters and flags decide what a later step may do.
 */
#include "session/video_session.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "libraries/binding.h"
#include "libraries/video_calls.h"
#include "libraries/picture_convert.h"
#include "session/rings.h"
#include "session/session.h"
#include "base/session_log.h"
#include "libraries/status_relay.h"

namespace encfront {
namespace {

constexpr LogText kFailure = LOG_VIDEO_FAILURE;
constexpr DWORD kFourccIyuv = MAKEFOURCC('I', 'Y', 'U', 'V');

// Holds what must outlive a single call: begin hands the library pointers to the cell and the
// formats kept here, so they cannot be locals of the opening method.
struct VideoLibraryState {
  HANDLE handle = nullptr;
  VideoBeginRecord begin{};
  DWORD cell = 0;
  BITMAPINFOHEADER input{}, output{};
  VideoParamBlock params{};
  bool begun = false, flushed = false, overflow = false, frameFlagFailure = false;
  std::atomic<bool> encoded{false};  // read by End while the worker runs
  // inputFrames counts pictures handed in and coded those that came out; lastTotal is the output
  // count already accounted for by NextVideoTimeStamp.
  DWORD inputFrames = 0, lastTotal = 0, frameOffset = 0, planned = 0, coded = 0;
};

VideoLibraryState& State() {
  static VideoLibraryState state;
  return state;
}

const LibraryBinder& Video() { return Binding().video; }

DWORD Fail(const char* label, DWORD result, DWORD code) {
  OutputLogString(label, kFailure, static_cast<unsigned long>(result));
  return code;
}

// Waits for the library's completion of a posted command and reads its
// result cell; false when it does not come within the handshake.
bool AwaitCompletion(const char* label) {
  // The cell means something only after this returns true. There is one cell for all requests, so
  // each posted request is awaited before the next is posted.
  if (WaitForSingleObject(State().begin.completionEvent, kLibraryHandshake) == WAIT_OBJECT_0) return true;
  OutputLogString(label, kFailure, static_cast<unsigned long>(WAIT_TIMEOUT));
  return false;
}

// A failing result cell: 24 for a frame-flag failure, 20 for a full
// output, 23 for any other; the first two are remembered.
DWORD CellFailure(const char* label) {
  VideoLibraryState& v = State();
  // Either flag makes a later VideoEncodeFlush skip the library; they stay set until the library
  // is opened again or closed.
  if (v.cell == VENC_VBV_UNDERFLOW) v.frameFlagFailure = true;
  if (v.cell == VENC_OUTPUT_FULL) v.overflow = true;
  const DWORD code = v.cell == VENC_VBV_UNDERFLOW ? ENC_LIBRARY_FRAME_FLAG
                     : v.cell == VENC_OUTPUT_FULL ? ENC_OUTPUT_OVERFLOW
                                                  : ENC_LIBRARY_CODING;
  return Fail(label, v.cell, code);
}

// The bytes of a picture of the header as the library reads it: 4:2:0 in
// the library's picture layout, RGB rows padded to 4 bytes.
DWORD InputImageBytes(const BITMAPINFOHEADER& h) {
  const DWORD w = DWORD(std::max<LONG>(h.biWidth, 0)), rows = DWORD(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  // Width is rounded up to 16 and rows to 32: 1920 x 1080 counts as 1920 x 1088 x 3/2 = 3133440
  // bytes. A negative height counts by its magnitude.
  if (PlanarYuvFormat(h)) return (w + 15) / 16 * 16 * ((rows + 31) / 32 * 32) * 3 / 2;
  return DWORD(PaddedRowBytes(LONG(w), h.biBitCount)) * rows;
}

}  // namespace

bool VideoLibraryCoded() { return State().encoded; }

DWORD PlannedVideoFrames() { return State().planned; }

DWORD VideoEncodeOpenAll(ParamModel& m, EncodeSession& s) {
  VideoLibraryState& v = State();
  v.begun = v.encoded = v.flushed = v.overflow = v.frameFlagFailure = false;
  v.inputFrames = v.lastTotal = 0;
  v.coded = 0;
  s.videoUnits = 0;
  // When pictures are dropped, the offset makes the very first input give a picture. At ratio 0.5
  // it is 2, so input 1 reaches (1 + 2) x 0.5 = 1.5, cut to 1. The small addend keeps an inverse
  // just below a whole number from being cut to the one beneath.
  v.frameOffset = s.ratio < 1.0 ? DWORD(1.0 / s.ratio + 1e-8) : 0;
  // Same formula as NextVideoTimeStamp, so plan and conversion agree: 100 pictures at 0.5 give 51.
  // It must be stored before the parameter set is copied below, or the library would begin with an
  // old count.
  v.planned = DWORD((double(s.typeBlock.pictureCount) + v.frameOffset) * s.ratio);
  m.sets.video.word[VPB_FRAMES] = v.planned;

  const BITMAPINFOHEADER& given = s.videoFormat.header;
  if (given.biWidth != m.input.header.biWidth || given.biHeight != m.input.header.biHeight)
    return ENC_LIBRARY_FORMAT;
  v.input = given;
  // From here v.input describes the slot, not the client's picture: VideoPreEncode turns packed
  // 4:2:2 into planar 4:2:0, and 8 or 16 bit RGB is declared as 24 bit.
  if (PackedYuvFormat(given)) {
    v.input.biBitCount = 12;
    v.input.biCompression = kFourccIyuv;
    v.input.biSizeImage = InputImageBytes(v.input);
  } else if (given.biBitCount != 12) {
    v.input.biCompression = BI_RGB;
    if (v.input.biBitCount == 8 || v.input.biBitCount == 16) v.input.biBitCount = 24;
  }
  v.output = m.output.header;
  // The adjustments below go into this copy, so the model keeps its own settings for the next
  // open.
  v.params = m.sets.video;
  if (m.dvInput) v.params.word[VPB_YUV_MODE] = 0;
  if (v.params.word[VPB_MC_SEARCH_AREA] == 0) v.params.word[VPB_MC_MODE] = 0;

  const bool twoPass = v.params.word[VPB_BITRATE_MODE] == BITRATE_MODE_TWO_PASS;
  DWORD pass = 0;
  // Each open of a two-pass session advances the pass. The second finds the handle that
  // VideoEncodeEnd(true) left open and keeps it; a restart resets the pass first, so its open
  // counts as a first pass again.
  if (twoPass) pass = ++s.pass;
  VideoParamRecord record{&v.input, &v.output, &v.params};
  if (const DWORD r = OpenVideoEncoderWith(&v.handle, twoPass && pass >= PASS_SECOND, &record)) return r;
  // Clearing the handle after a failed begin makes a later VideoEncodeEnd return at once instead
  // of closing twice.
  const auto closeAfterBegin = [&](DWORD code) {
    if (auto closeFn = Video().Entry<PFN_QzVideoEncodeClose>(VIDEO_CLOSE)) closeFn(v.handle);
    v.handle = nullptr;
    return code;
  };

  v.cell = 0;
  v.begin = VideoBeginRecord{};
  v.begin.resultCell = &v.cell;
  v.begin.callBack = m.statusCallBack ? &VideoStatusCallBack : nullptr;
  if (twoPass) {
    v.begin.pass = pass;
    v.begin.statsName = s.statsName;
    v.begin.extraFreeBytes = s.extraFreeBytes;
  }
  BITMAPINFOHEADER* formats[2] = {&v.input, &v.output};
  auto begin = Video().Entry<PFN_QzVideoEncodeBegin>(VIDEO_BEGIN);
  const DWORD r = begin ? begin(v.handle, formats, &v.begin) : ENC_INTERNAL;
  if (r != VENC_OK) return closeAfterBegin(Fail("VideoEncodeBegin", r, r == VENC_NO_MEMORY ? ENC_NO_MEMORY : ENC_LIBRARY_OPEN));
  v.begun = true;
  return ENC_OK;
}

DWORD VideoPreEncode(const BITMAPINFOHEADER* frame, const void* pixels, BYTE* slot, DWORD slotSize) {
  // Packed YUV is converted here without the library; other formats go through its own conversion,
  // which needs the handle to be open.
  if (PackedYuvFormat(*frame)) {
    PackedYuvToIyuv(static_cast<const BYTE*>(pixels), slot, frame->biWidth, frame->biHeight,
                    frame->biCompression == MAKEFOURCC('U', 'Y', 'V', 'Y'));
    return ENC_OK;
  }
  VideoPreEncodeRecord record{const_cast<BITMAPINFOHEADER*>(frame), pixels, slot,
                              std::min(InputImageBytes(*frame), slotSize), 0, 0};
  auto pre = Video().Entry<PFN_QzVideoPreEncode>(VIDEO_PRE_ENCODE);
  const DWORD r = pre ? pre(State().handle, &record) : ENC_INTERNAL;
  if (r != VENC_OK) OutputLogString("VideoPreEncode", LOG_VIDEO_PREPROCESS_FAILURE, static_cast<unsigned long>(r));
  return r;
}

// Call it once per input picture, since it advances the counters. It takes the difference of
// running totals, so rounding never builds up: at ratio 1.25 the totals 1, 2, 3, 5 give 1, 1, 1
// and 2 pictures.
int NextVideoTimeStamp(EncodeSession& s) {
  VideoLibraryState& v = State();
  ++v.inputFrames;
  const DWORD t = DWORD((double(v.inputFrames) + v.frameOffset) * s.ratio);
  const int k = int(t) - int(v.lastTotal);
  v.lastTotal = t;
  return k;
}

DWORD VideoEncode(EncodeSession& s, VideoJob& job) {
  VideoLibraryState& v = State();
  job.bytes = 0;
  job.units = 0;
  const int k = NextVideoTimeStamp(s);
  // A dropped picture skips the library but still counts as input below, with no bytes and no
  // units.
  if (k > 0) {
    VideoEncodeRecord record{&v.input, job.pixels, job.output, s.videoCapacity, 0, 0, v.inputFrames, 0};
    const DWORD capacity = s.videoCapacity;
    auto encode = Video().Entry<PFN_QzVideoEncode>(VIDEO_ENCODE);
    for (int i = 0; i < k; ++i) {
      record.bytesWritten = 0;
      const DWORD posted = encode ? encode(v.handle, &record) : ENC_INTERNAL;
      if (posted != VENC_OK) return Fail("VideoEncode", posted, ENC_LIBRARY_CODING);
      if (!AwaitCompletion("VideoEncode")) return ENC_LIBRARY_CODING;
      // The library has reached its planned count, so the session's counts are set to their final
      // values rather than stepped.
      if (v.cell == VENC_ALL_CODED) {
        s.videoUnits = s.typeBlock.pictureCount;
        v.coded = v.planned;
        s.picturesCoded = v.planned;
        s.videoTotal += job.bytes;
        return ENC_OK;
      }
      if (v.cell != VENC_OK) return CellFailure("VideoEncode lpErrorCode");
      v.encoded = true;
      // A repeated picture is coded again from the same pixels and appended, so the position moves
      // on and the capacity shrinks by what is already written.
      record.output += record.bytesWritten;
      job.bytes += record.bytesWritten;
      record.capacity = capacity - job.bytes;
      ++v.coded;
      ++s.picturesCoded;
      ++job.units;
    }
  }
  s.videoUnits = v.inputFrames;
  s.videoTotal += job.bytes;
  return ENC_OK;
}

DWORD VideoEncodeFlush(EncodeSession& s, VideoJob& job) {
  VideoLibraryState& v = State();
  job.bytes = 0;
  job.units = 0;
  // A flush with nothing to drain, a second one, or one after a full output or frame-flag failure
  // is logged and succeeds with zero bytes.
  if (!v.encoded || v.flushed || v.overflow || v.frameFlagFailure) {
    OutputLogString("VideoEncodeFlush", !v.encoded  ? LOG_FLUSH_BEFORE_CODING
                                        : v.flushed ? LOG_FLUSH_AGAIN
                                                    : LOG_FLUSH_AFTER_OVERFLOW);
    return ENC_OK;
  }
  VideoEncodeRecord record{&v.input, nullptr, job.output, s.videoCapacity, 0, 0, v.inputFrames, 0};
  auto flush = Video().Entry<PFN_QzVideoEncode>(VIDEO_FLUSH);
  const DWORD posted = flush ? flush(v.handle, &record) : ENC_INTERNAL;
  if (posted != VENC_OK) return Fail("VideoEncodeFlush", posted, ENC_LIBRARY_CODING);
  if (!AwaitCompletion("VideoEncodeFlush")) return ENC_LIBRARY_CODING;
  if (v.cell != VENC_OK) return CellFailure("VideoEncodeFlush lpErrorCode");
  v.flushed = true;
  job.bytes = record.bytesWritten;
  s.videoTotal += job.bytes;
  return ENC_OK;
}

DWORD VideoEncodeEnd(bool endOfFirstPass) {
  VideoLibraryState& v = State();
  if (!v.handle) return ENC_OK;
  auto end = Video().Entry<PFN_QzVideoEncodeEnd>(VIDEO_END);
  const DWORD ended = end ? end(v.handle, 0) : ENC_INTERNAL;
  v.begun = false;
  // The first pass keeps the handle, and its flags remain until VideoEncodeOpenAll clears them.
  // Only here does End's answer reach the caller; a full close returns 0 whatever End said.
  if (endOfFirstPass) return ended;
  if (auto close = Video().Entry<PFN_QzVideoEncodeClose>(VIDEO_CLOSE)) close(v.handle);
  v.handle = nullptr;
  v.encoded = v.flushed = v.overflow = v.frameFlagFailure = false;
  return ENC_OK;
}

DWORD VideoEncodeSkipFrame(VideoSkipFrameRecord* record) {
  constexpr const char* kLabel = "VideoEncodeSkipFrame";
  VideoLibraryState& v = State();
  auto skip = Video().Entry<PFN_QzVideoSkipFrameEncode>(VIDEO_SKIP_FRAME);
  if (!skip) return Fail(kLabel, ENC_INTERNAL, ENC_INTERNAL);
  // Without a session the picture comes from a temporary encoder.
  HANDLE handle = v.handle;
  // Remembers who owns the handle: only one opened here is closed again, while the session's stays
  // open.
  const bool temporary = !handle;
  if (temporary) {
    auto open = Video().Entry<PFN_QzVideoEncodeOpen>(VIDEO_OPEN);
    handle = open ? open() : nullptr;
    if (!handle) return Fail(kLabel, VENC_NOT_OPEN, ENC_INTERNAL);
  }
  const DWORD r = skip(handle, record);
  if (temporary)
    if (auto close = Video().Entry<PFN_QzVideoEncodeClose>(VIDEO_CLOSE)) close(handle);
  return r == VENC_OK ? ENC_OK : Fail(kLabel, r, ENC_INTERNAL);
}

}  // namespace encfront
