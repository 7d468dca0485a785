/*
 * Runs the bound multiplexer library for one session: open with its streams, step by step
 * multiplexing, flush and close. A single static state holds the library handle, the two stream
 * handles and the progress flags. Each step offers the pending video block, then the audio block,
 * and appends their output in one buffer; a block not taken stays in the record for the next step.
 * The flush depends on an earlier successful step, and closing clears the state for the next open.
 */
#include "libraries/system_calls.h"

#include <atomic>
#include <cstdlib>

#include "libraries/binding.h"
#include "params/rates.h"
#include "base/session_log.h"

namespace encfront {
namespace {

constexpr LogText kSystemFailure = LOG_SYSTEM_FAILURE;

struct SystemLibraryState {
  HQZSYSTEM handle = nullptr;
  HQZSTREAM video = nullptr, audio = nullptr;
  // The system worker reads them; it runs from before the library opens.
  std::atomic<bool> begun{false}, encoded{false}, flushed{false};
  // Begin receives the address of this word and the library reads it later, so it has to outlive
  // the open call.
  SystemBeginWord beginWord = 0;
  SystemParamSet params{};
};

SystemLibraryState& State() {
  static SystemLibraryState state;
  return state;
}

const LibraryBinder& System() { return Binding().system; }

DWORD Fail(const char* label, LONG result, DWORD code) {
  OutputLogString(label, kSystemFailure, static_cast<unsigned long>(result));
  return code;
}

// One stream's block: 0 taken (also 17 and 18, reported in *answer), the
// block left pending for its not-taken answer, 20 or 23.
DWORD OfferBlock(SystemStepRecord& f, DWORD capacity, HQZSTREAM stream, BYTE*& data, DWORD& bytes, LONG notTaken,
                 const char* label, LONG* answer) {
  // Output goes behind what this step has already written: if video produced 2048 bytes of an
  // 8192-byte room, audio starts at offset 2048 with 6144 left.
  SystemEncodeIo io{data, bytes, f.output + f.outputBytes, capacity - f.outputBytes, 0, 0};
  auto encode = System().Entry<PFN_QzSystemEncode>(SYSTEM_ENCODE);
  const LONG r = encode ? encode(State().handle, stream, &io) : LONG(ENC_INTERNAL);
  *answer = r;
  // Added before the answer is judged, so bytes written along with a refusal or an error are
  // counted too.
  f.outputBytes += io.outputBytes;
  if (r == QZS_OK || r == QZS_PAUSE_AUDIO || r == QZS_PAUSE_VIDEO) {
    // A zero count marks the block as taken; SystemEncode skips such a block.
    bytes = 0;
    return ENC_OK;
  }
  // The byte count stays as it was, so the caller can offer the same block again.
  if (r == notTaken) return ENC_OK;
  return Fail(label, r, r == QZS_STREAM_ERROR ? ENC_OUTPUT_OVERFLOW : ENC_LIBRARY_CODING);
}

}  // namespace

// The order is open, streams with their formats, query, set, begin. A failure after the open goes
// through the close helper, which leaves null handles, so SystemEncodeCloseAll has nothing to
// close twice.
DWORD SystemEncodeOpenAll(const ParamModel& m) {
  SystemLibraryState& x = State();
  x.begun = x.encoded = x.flushed = false;
  auto open = System().Entry<PFN_QzSystemEncodeOpen>(SYSTEM_OPEN);
  x.handle = open ? open() : nullptr;
  if (!x.handle) {
    OutputLogString("SystemEncodeOpen", LOG_SYSTEM_LIBRARY_NOT_OPENED);
    return ENC_LIBRARY_OPEN;
  }
  auto close = [&](DWORD code) {
    if (auto closeFn = System().Entry<PFN_QzSystemEncodeClose>(SYSTEM_CLOSE)) closeFn(x.handle);
    x.handle = nullptr;
    x.video = x.audio = nullptr;
    return code;
  };
  const DWORD type = CurrentEncodeType(m);
  auto streamOpen = System().Entry<PFN_QzSystemEncodeStreamOpen>(SYSTEM_STREAM_OPEN);
  auto setFormat = System().Entry<PFN_QzSystemEncodeStreamSetFormat>(SYSTEM_STREAM_SET_FORMAT);
  // A stream the encode type lacks keeps a null handle.
  x.video = x.audio = nullptr;
  if (HasVideo(type)) {
    x.video = streamOpen(x.handle, QZS_STREAM_VIDEO);
    if (!x.video) {
      OutputLogString("SystemEncodeStreamOpen:Video", LOG_SYSTEM_VIDEO_STREAM_NOT_OPENED);
      return close(ENC_LIBRARY_OPEN);
    }
    // The height can be negative in a bitmap header, where the sign gives the row order, so its
    // absolute value is passed.
    const SystemVideoFormat format{DWORD(m.output.header.biWidth), DWORD(std::abs(m.output.header.biHeight)),
                                   m.sets.video.word[VPB_PICTURE_RATE], m.sets.video.word[VPB_BITRATE]};
    const LONG r = setFormat(x.handle, x.video, &format);
    if (r != QZS_OK) return close(Fail("SystemEncodeStreamSetFormat:Video", r, ENC_LIBRARY_OPEN));
  }
  if (HasAudio(type)) {
    x.audio = streamOpen(x.handle, QZS_STREAM_AUDIO);
    if (!x.audio) {
      OutputLogString("SystemEncodeStreamOpen:Audio", LOG_SYSTEM_AUDIO_STREAM_NOT_OPENED);
      return close(ENC_LIBRARY_OPEN);
    }
    const MPAudioParam& a = m.sets.audio.param;
    const SystemAudioFormat format{DWORD(a.layer), DWORD(a.samplingFrequency), AudioBitRate(a.bitRateIndex),
                                   DWORD(a.mode)};
    const LONG r = setFormat(x.handle, x.audio, &format);
    if (r != QZS_OK) return close(Fail("SystemEncodeStreamSetFormat:Audio", r, ENC_LIBRARY_OPEN));
  }
  x.params = m.sets.system;
  // At a constant rate the header states the stream's own rate. The change is made in the copy, so
  // the model keeps its value.
  if (x.params.variableRate == 0) x.params.headerBitRate = x.params.bitRate;
  auto query = System().Entry<PFN_QzSystemEncodeQuery>(SYSTEM_QUERY);
  LONG r = query(x.handle, &x.params);
  if (r != QZS_OK) return close(Fail("SystemEncodeQuery", r, ENC_LIBRARY_FORMAT));
  auto setParam = System().Entry<PFN_QzSystemEncodeSetParam>(SYSTEM_SET_PARAM);
  r = setParam(x.handle, &x.params);
  if (r != QZS_OK) return close(Fail("SystemEncodeSetParam", r, ENC_LIBRARY_FORMAT));
  x.beginWord = 0;
  auto begin = System().Entry<PFN_QzSystemEncodeBegin>(SYSTEM_BEGIN);
  r = begin(x.handle, &x.beginWord);
  if (r != QZS_OK) {
    // Two neighbouring answers, QZS_NO_MEMORY and the one after it, both count as lack of memory.
    const bool memory = r == QZS_NO_MEMORY || r == QZS_NO_MEMORY + 1;
    return close(Fail("SystemEncodeBegin", r, memory ? ENC_NO_MEMORY : ENC_LIBRARY_OPEN));
  }
  // The library reads the word when it forms its first pack.
  x.beginWord = kSystemStartDelay;
  // Set last, so begun is true only for a library that went through every step.
  x.begun = true;
  return ENC_OK;
}

// An error on the video block ends the step before audio is offered, leaving the audio pending.
DWORD SystemEncode(SystemStepRecord& f, DWORD capacity) {
  SystemLibraryState& x = State();
  f.outputBytes = 0;
  LONG videoAnswer = QZS_OK, audioAnswer = QZS_OK;
  if (f.videoBytes) {
    const DWORD r = OfferBlock(f, capacity, x.video, f.videoData, f.videoBytes, QZS_VIDEO_NOT_TAKEN, "SystemEncode Video",
                               &videoAnswer);
    if (r != ENC_OK) return r;
  }
  if (f.audioBytes) {
    const DWORD r = OfferBlock(f, capacity, x.audio, f.audioData, f.audioBytes, QZS_AUDIO_NOT_TAKEN, "SystemEncode Audio",
                               &audioAnswer);
    if (r != ENC_OK) return r;
  }
  // Reached when neither offer failed, even if a block was held or the record was empty;
  // SystemEncodeFlush requires it.
  x.encoded = true;
  // One status has to stand for two answers: a pause outranks a held block, and the audio answer,
  // being the later, outranks video's. If video is held and audio answers with a video pause,
  // ENC_PAUSE_VIDEO is returned and the held video still shows in its nonzero byte count.
  if (audioAnswer == QZS_PAUSE_AUDIO) return ENC_PAUSE_AUDIO;
  if (audioAnswer == QZS_PAUSE_VIDEO) return ENC_PAUSE_VIDEO;
  if (videoAnswer == QZS_PAUSE_AUDIO) return ENC_PAUSE_AUDIO;
  if (videoAnswer == QZS_PAUSE_VIDEO) return ENC_PAUSE_VIDEO;
  if (videoAnswer == QZS_VIDEO_NOT_TAKEN) return ENC_VIDEO_HELD;
  if (audioAnswer == QZS_AUDIO_NOT_TAKEN) return ENC_AUDIO_HELD;
  return ENC_OK;
}

DWORD SystemEncodeFlush(SystemStepRecord& f, DWORD capacity) {
  SystemLibraryState& x = State();
  f.outputBytes = 0;
  // A flush with nothing coded, or a second one, is logged but succeeds with 0 bytes.
  if (!x.encoded || x.flushed) {
    OutputLogString("SystemEncodeFlush",
                    !x.encoded ? LOG_SYSTEM_FLUSH_BEFORE_CODING : LOG_SYSTEM_FLUSH_AGAIN);
    return ENC_OK;
  }
  SystemEncodeIo io{nullptr, 0, f.output, capacity, 0, 0};
  auto flush = System().Entry<PFN_QzSystemEncodeFlush>(SYSTEM_FLUSH);
  const LONG r = flush ? flush(x.handle, &io) : LONG(ENC_INTERNAL);
  // The pause answers count as success here, as there is no further input to hold back.
  if (r != QZS_OK && r != QZS_PAUSE_AUDIO && r != QZS_PAUSE_VIDEO)
    return Fail("SystemEncodeFlush", r, r == QZS_STREAM_ERROR ? ENC_OUTPUT_OVERFLOW : ENC_LIBRARY_CODING);
  // Set after success only, so a failed flush can be tried again.
  x.flushed = true;
  f.outputBytes = io.outputBytes;
  return ENC_OK;
}

// Takes effect between the open, which writes its own 3000 ms, and the library's first pack.
void SetSystemStartDelay(DWORD milliseconds) { State().beginWord = milliseconds; }
DWORD SystemStartDelay() { return State().beginWord; }

DWORD SystemEncodeCloseAll() {
  SystemLibraryState& x = State();
  // With no open handle the library is not called, so closing twice or after a failed open does no
  // harm.
  if (x.handle) {
    if (auto end = System().Entry<PFN_QzSystemEncodeEnd>(SYSTEM_END)) end(x.handle, 0);
    if (auto close = System().Entry<PFN_QzSystemEncodeClose>(SYSTEM_CLOSE)) close(x.handle);
  }
  x.handle = nullptr;
  x.video = x.audio = nullptr;
  x.begun = x.encoded = x.flushed = false;
  return ENC_OK;
}

}  // namespace encfront
