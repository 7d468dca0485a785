/*
 * Sizes and allocates the session's coded input buffers and its block of coded silence. With coded
 * input, the rates come from the model's stream descriptions; with PCM input, OpenSessionAudio
 * makes the silence from the audio parameters and then opens the library. The silence is a raw
 * array owned by the session and released by FreeAudioBuffers.
 */
#include "session/coded_input.h"

#include <algorithm>
#include <new>

#include "libraries/audio_calls.h"
#include "base/session_log.h"
#include "params/rates.h"
#include "session/session.h"

namespace encfront {
namespace {

constexpr DWORD kUnspecifiedVideoRate = 104857200;
constexpr DWORD kAssumedVideoRate = 6000000;
constexpr DWORD kTenthsPerSecond = 10;
constexpr DWORD kFrameSamples = 1152;
constexpr DWORD kSilenceSpare = 1024;

}  // namespace

DWORD VideoInputChunk(EncodeSession& s) { return DWORD(s.videoInput.size()); }
// The buffer is larger than one hand-in, so its size cannot serve here; the kept chunk size
// outlives FreeAudioBuffers, hence the test for an empty buffer.
DWORD AudioInputChunk(EncodeSession& s) { return s.audioInput.empty() ? 0 : s.audioChunkBytes; }

DWORD AllocVideoInput(ParamModel& m, EncodeSession& s) {
  const DWORD* kept = m.transVideo;
  // The average rate of the description (word 6), else its rate.
  DWORD rate = kept[6] ? kept[6] : kept[4];
  if (rate == kUnspecifiedVideoRate) rate = kAssumedVideoRate;
  try {
    // The assumed 6000000 bit/s gives 75000 bytes; at least 1 byte keeps the chunk size from
    // reading as no input.
    s.videoInput.assign(std::max<DWORD>(rate / 8 / kTenthsPerSecond, 1), 0);
  } catch (const std::bad_alloc&) {
    return ENC_NO_MEMORY;
  }
  return ENC_OK;
}

DWORD AllocAudioInput(ParamModel& m, EncodeSession& s) {
  const DWORD* header = m.transAudioHeader;
  const DWORD kbps = AudioBitRate(LONG(header[1])) / 1000;
  if (!kbps) return ENC_LIBRARY_OPEN;
  const DWORD c = kbps * 1000 / 8 / kTenthsPerSecond + 1;
  const DWORD perMs = std::max<DWORD>(kbps / 8, 1);
  const DWORD chunkMs = c / perMs;
  // At 224 kbit/s, c is 2801, perMs 28 and chunkMs 100, which gives (28 x 11 + 1024) x 10 = 13320
  // bytes.
  DWORD bytes = (perMs * (chunkMs / kTenthsPerSecond + 1) + kSilenceSpare) * kTenthsPerSecond;
  // Releases an earlier silent block, whose pointer would be lost below.
  FreeAudioBuffers(s);
  try {
    // Half a chunk of extra room; audioChunkBytes keeps the hand-in size itself.
    s.audioInput.assign(c + c / 2, 0);
  } catch (const std::bad_alloc&) {
    return ENC_NO_MEMORY;
  }
  s.audioChunkBytes = c;
  s.silentFrame = new (std::nothrow) BYTE[bytes];
  if (!s.silentFrame) return ENC_NO_MEMORY;
  SilenceHeader silence{};
  for (int i = 0; i < 11; ++i) silence.word[i] = header[i];
  if (!MakeSilentFrames(s.silentFrame, &bytes, silence, chunkMs / kTenthsPerSecond)) {
    FreeAudioBuffers(s);
    return ENC_LIBRARY_OPEN;
  }
  s.silentBytes = bytes;
  s.silentSamples = CountWholeFrames(s.silentFrame, bytes) * kFrameSamples;
  return ENC_OK;
}

void FreeAudioBuffers(EncodeSession& s) {
  delete[] s.silentFrame;
  s.silentFrame = nullptr;
  s.audioInput.clear();
  s.audioInput.shrink_to_fit();
  s.silentBytes = s.silentSamples = 0;
}

DWORD OpenSessionAudio(EncodeSession& s, const ParamModel& m) {
  const MPAudioParam& p = m.sets.audio.param;
  // A frame already made is kept, and only the library is opened again.
  if (!s.silentFrame) {
    const DWORD second = AudioBitRate(p.bitRateIndex) / 8;
    s.silentFrame = new (std::nothrow) BYTE[std::max<DWORD>(second, 1)];
    if (!s.silentFrame) return ENC_NO_MEMORY;
    const SilenceHeader header{{2, DWORD(p.bitRateIndex), DWORD(p.samplingFrequency), DWORD(p.mode),
                                DWORD(p.modeExtension), 0, 0, DWORD(p.privateBit), DWORD(p.copyright),
                                DWORD(p.original), 0}};
    DWORD bytes = second, samples = 1;
    if (MakeSilentMPEGAudio(s.silentFrame, &bytes, header, &samples) != ENC_OK) {
      // Also sets the pointer back to null, so a later call tries to make the frame again.
      FreeAudioBuffers(s);
      OutputLogString("AudioEncodeOpenAll", LOG_SILENCE_FAILURE, static_cast<unsigned long>(ENC_INTERNAL));
      return ENC_LIBRARY_FORMAT;
    }
    s.silentBytes = bytes;
    s.silentSamples = samples;
  }
  s.audioUnits = 0;
  return AudioEncodeOpenAll(m, s.audioFormat);
}

void FreeVideoBuffers(EncodeSession& s) {
  // Clearing alone would keep the vector's memory.
  s.videoInput.clear();
  s.videoInput.shrink_to_fit();
}

}  // namespace encfront
