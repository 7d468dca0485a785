/*
 * Sizes, allocates and frees the buffers for coded video and audio, using the stream descriptions
 * kept in the model. The chunk buffers sit in one process-wide structure, while the silent frames
 * and their counts go to the session. Each allocation releases the earlier buffers first, so it
 * can be repeated.
 */
#include "transcode_input.h"

#include <new>

#include "audio_calls.h"
#include "file_analysis.h"
#include "model.h"
#include "rates.h"

namespace encfront {

namespace {

constexpr DWORD kUnknownVideoRateStandIn = 6000000;
constexpr DWORD kChunksPerSecond = 10;
constexpr DWORD kSilenceSpare = 1024;
enum KeptVideoWord { KEPT_BIT_RATE = 4, KEPT_AVERAGE_RATE = 6 };
enum KeptAudioWord { KEPT_BIT_RATE_INDEX = 1 };

}  // namespace

CodedInputBuffers& CodedInput() {
  static CodedInputBuffers buffers;
  return buffers;
}

DWORD AllocVideoInput(EncodeSession&) {
  const DWORD* kept = Model().transVideo;
  // The average rate is preferred; the plain bit rate serves only when the average is zero.
  DWORD rate = kept[KEPT_AVERAGE_RATE] ? kept[KEPT_AVERAGE_RATE] : kept[KEPT_BIT_RATE];
  if (rate == kUnknownVideoRate) rate = kUnknownVideoRateStandIn;
  CodedInputBuffers& b = CodedInput();
  FreeVideoBuffers();
  // A rate of 6000000 gives 75000 bytes. Below 80 the result is 0, and one byte is still
  // allocated.
  b.videoBytes = rate / 8 / kChunksPerSecond;
  b.video = new (std::nothrow) BYTE[b.videoBytes ? b.videoBytes : 1];
  if (!b.video) return ENC_NO_MEMORY;
  b.videoRead = 0;
  return ENC_OK;
}

DWORD AllocAudioInput(EncodeSession& s) {
  const DWORD* header = Model().transAudioHeader;
  const DWORD kbps = AudioBitRate(LONG(header[KEPT_BIT_RATE_INDEX])) / 1000;
  const DWORD bytesPerMs = kbps / 8;
  // Rates under 8 kbit/s stop here, which also keeps the later division by bytesPerMs from
  // dividing by zero.
  if (bytesPerMs == 0) return ENC_BAD_ARGUMENT;  // no usable rate in the description
  const DWORD chunk = kbps * 1000 / 8 / kChunksPerSecond + 1;
  CodedInputBuffers& b = CodedInput();
  FreeCodedAudioInput();
  FreeAudioBuffers();
  // At 192 kbit/s the chunk is 2401 bytes and the buffer 3601.
  b.audioBytes = chunk + chunk / 2;
  b.audio = new (std::nothrow) BYTE[b.audioBytes];
  if (!b.audio) return ENC_NO_MEMORY;
  const DWORD m = chunk / bytesPerMs;
  // Continuing at 192 kbit/s, bytesPerMs is 24 and m is 100, so room is (24 * 11 + 1024) * 10 =
  // 12880.
  DWORD room = (bytesPerMs * (m / 10 + 1) + kSilenceSpare) * 10;
  s.silentFrame = new (std::nothrow) BYTE[room];
  if (!s.silentFrame) return ENC_NO_MEMORY;
  SilenceHeader silence{};
  for (int i = 0; i < 11; ++i) silence.word[i] = header[i];
  if (!MakeSilentFrames(s.silentFrame, &room, silence, m / 10)) return ENC_LIBRARY_OPEN;
  s.silentBytes = room;
  // A Layer II frame carries 1152 samples, so ten whole frames count as 11520.
  s.silentSamples = CountWholeFrames(s.silentFrame, room) * 1152;
  return ENC_OK;
}

void FreeVideoBuffers() {
  CodedInputBuffers& b = CodedInput();
  delete[] b.video;
  // With the pointer cleared, a second call deletes null, which does nothing.
  b.video = nullptr;
  b.videoBytes = b.videoRead = 0;
}

void FreeCodedAudioInput() {
  CodedInputBuffers& b = CodedInput();
  delete[] b.audio;
  b.audio = nullptr;
  b.audioBytes = 0;
}

}  // namespace encfront
