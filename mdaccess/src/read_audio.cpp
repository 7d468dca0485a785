// The audio reader exports: any run of samples of an MPEG file as 16-bit PCM.
#include <algorithm>
#include <climits>
#include <cstring>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/audio_position.h"
#include "mdaccess/src/probe.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/system.h"

namespace md {

namespace {

constexpr int64_t kTicksPerMillisecond = 90;
constexpr uint32_t kNoNextSample = UINT32_MAX;

void RestartDecoder(MdAudioSlot* s) {
  if (s->decoderStarted) KxAudioEndRun();
  KxAudioBeginRun();
  s->decoderStarted = 1;
}

bool BeginAudio(MdAudioSlot* s, const char* fileName) { return OpenAudioSlot(s, fileName) == kAudioPositioned; }

// Zeros as PCM samples into the work buffer behind what waits there: at most
// `samples`, as far as `limit` bytes; the samples written.
uint32_t AppendSilence(MdAudioSlot* s, uint32_t samples, uint32_t limit) {
  const uint32_t sampleBytes = s->channels * 2;
  const uint32_t room = limit > s->workBytes ? (limit - s->workBytes) / sampleBytes : 0;
  const uint32_t n = std::min(samples, room);
  std::memset(s->work + s->workBytes, 0, size_t(n) * sampleBytes);
  s->workBytes += n * sampleBytes;
  return n;
}

// Decodes frames into the work buffer until it holds `need` bytes, dropping
// the first `drop` samples frame by frame (they are never stored): true
// when it does; false when the coded data ran out (*result MD_READ_END) or
// failed (*result MD_READ_FAILED).
bool DecodeInto(MdAudioSlot* s, uint32_t need, uint64_t drop, int32_t* result) {
  const uint32_t sampleBytes = s->channels * 2;
  s->stream.decoding = 1;
  while (s->workBytes < need) {
    if (s->leadingSilence > 0) {
      s->leadingSilence -= int32_t(AppendSilence(s, uint32_t(s->leadingSilence), need));
      continue;
    }
    if (s->silenceFramesPending > 0) {
      const uint32_t frames = std::min<uint32_t>(s->silenceFramesPending, (need - s->workBytes) / s->pcmFrameBytes + 1);
      AppendSilence(s, frames * s->samplesPerFrame, kPcmWorkBytes);
      s->silenceFramesPending -= frames;
      continue;
    }
    s->stream.pcm = s->work + s->workBytes;
    const int32_t rc = KxAudioDecodeFrame(&s->stream);
    if (rc == KXAUDIO_DECODED) {
      if (drop >= s->samplesPerFrame) {
        drop -= s->samplesPerFrame;
        continue;
      }
      const uint32_t kept = s->samplesPerFrame - uint32_t(drop);
      if (drop) std::memmove(s->work + s->workBytes, s->work + s->workBytes + drop * sampleBytes, kept * sampleBytes);
      drop = 0;
      s->workBytes += kept * sampleBytes;
      continue;
    }
    if (rc == KXAUDIO_INCOMPLETE_FRAME) {
      // The coded buffer is exhausted: more bytes, or the end.
      const int r = FillAudioFrame(s);
      if (r == kAudioPositioned) continue;
      *result = r == kAudioEndOfData ? MD_READ_END : MD_READ_FAILED;
      return false;
    }
    uint32_t written = 0;
    const int r = ResyncDecodedAudio(s, s->work + s->workBytes, kPcmWorkBytes - s->workBytes, &written);
    if (r == kResyncAtEnd) {
      *result = MD_READ_END;
      return false;
    }
    if (r != kResynced) {
      *result = MD_READ_FAILED;
      return false;
    }
    s->workBytes += written;
  }
  return true;
}

// Hands `need` bytes of the work buffer to the caller (zeros where it holds
// fewer) and keeps the rest for the next sequential call.
void Deliver(MdAudioSlot* s, uint32_t need) {
  const uint32_t have = std::min(s->workBytes, need);
  std::memcpy(s->output, s->work, have);
  std::memset(s->output + have, 0, need - have);
  std::memmove(s->work, s->work + have, s->workBytes - have);
  s->workBytes -= have;
}

}  // namespace

int OpenAudioSlot(MdAudioSlot* s, const char* fileName) {
  // Start values until the first header is read.
  constexpr uint32_t kStartSamplesPerFrame = 1152;
  constexpr uint32_t kStartSamplingRate = 44100;
  constexpr uint32_t kStartBitRate = 192000;
  constexpr uint32_t kStartFrameBytes = 626;
  std::strcpy(s->path, fileName);
  s->file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  if (s->file == INVALID_HANDLE_VALUE) s->file = nullptr;
  if (!s->file || !AllocateAudioBuffers(s)) return kAudioFailed;
  if (!ProbeStreamType(true, nullptr, s)) return kAudioFailed;
  s->samplesPerFrame = kStartSamplesPerFrame;
  s->samplingRate = kStartSamplingRate;
  s->bitRate = kStartBitRate;
  s->frameBytes = kStartFrameBytes;
  uint32_t frameStart = 0;
  const int positioned = PositionAudio(0, kStartSamplesPerFrame, &frameStart, s);
  if (positioned != kAudioPositioned) return positioned;
  KxAudioBeginRun();
  s->decoderStarted = 1;
  return ReadAudioFormat(s) ? kAudioPositioned : kAudioFailed;
}

void EndAudioSlot(MdAudioSlot* s) {
  if (s->decoderStarted) KxAudioEndRun();
  s->decoderStarted = 0;
  FreeAudioBuffers(s);
  ReleaseSlotFile(&s->file, &s->reader, &s->inUse);
}

}  // namespace md

using namespace md;

ORV_API int32_t WINAPI mdReadAudioBegin(const char* fileName, WAVEFORMATEX* format, uint32_t) {
  const int32_t slot = BeginSlot(fileName, TakeAudioSlot, BeginAudio, EndAudioSlot);
  if (slot < 0) return MD_BEGIN_FAILED;
  MdAudioSlot* s = AudioSlotInUse(slot);
  if (format) {
    format->wFormatTag = 1;
    format->nChannels = WORD(s->channels);
    format->nSamplesPerSec = s->samplingRate;
    format->nAvgBytesPerSec = s->channels * 2 * s->samplingRate;
    format->nBlockAlign = WORD(s->channels * 2);
    format->wBitsPerSample = 16;
    format->cbSize = 0;
  }
  // The first request positions (and aligns the audio with the video)
  // whatever sample it asks for.
  s->nextSample = kNoNextSample;
  return int32_t(s->number);
}

ORV_API int32_t WINAPI mdReadAudio(int32_t slot, uint32_t first, uint32_t count, void** pcm, uint32_t) {
  MdAudioSlot* s = AudioSlotInUse(slot);
  if (!s || s->channels == 0) return MD_READ_FAILED;
  const uint32_t sampleBytes = s->channels * 2;
  if (uint64_t(count) * sampleBytes > kPcmOutputBytes) return MD_READ_FAILED;
  const uint32_t need = count * sampleBytes;
  s->endOfData = 0;
  uint64_t drop = 0;
  if (first == s->nextSample) {
    // A sequential request: the decoded PCM, owed silence and the coded
    // frames waiting are used first.
    if (s->workBytes < need && s->leadingSilence == 0 && s->silenceFramesPending == 0) {
      const int r = FillAudio(count, s);
      if (r != kAudioPositioned && !s->endOfData) return MD_READ_FAILED;
    }
  } else {
    // The audio is shifted by the distance between the start stamps of the
    // audio and of the video.
    // The samples of the distance in whole milliseconds, rounded as MulDiv
    // rounds; a distance beyond its range counts as the largest one.
    const int64_t offsetMs = (int64_t(s->audioStartStamp) - int64_t(s->videoStartStamp)) / kTicksPerMillisecond;
    const int distanceMs = int(std::min<int64_t>(offsetMs < 0 ? -offsetMs : offsetMs, INT_MAX));
    const int samples = MulDiv(int(s->samplingRate), distanceMs, 1000);
    const int64_t offset = samples < 0 ? INT_MAX : samples;
    int64_t sample = first;
    int64_t silence = 0;
    if (offsetMs > 0) {
      if (sample > offset) {
        sample -= offset;
      } else {
        silence = offset - sample;
        sample = 0;
      }
    } else {
      sample += offset;
    }
    s->workBytes = 0;
    s->silenceFramesPending = 0;
    s->leadingSilence = 0;
    if (silence >= count) {
      // Silence all through: the audio waits at its start.
      std::memset(s->output, 0, need);
      if (pcm) *pcm = s->output;
      uint32_t frameStart = 0;
      if (PositionAudio(0, s->samplesPerFrame, &frameStart, s) > kAudioEndOfData) return MD_READ_FAILED;
      RestartDecoder(s);
      ReadAudioFormat(s);
      s->leadingSilence = int32_t(silence - count);
      s->nextSample = first + count;
      return MD_READ_DONE;
    }
    uint32_t frameStart = 0;
    const uint32_t rest = uint32_t(count - silence);
    const int r = PositionAudio(uint32_t(sample), rest, &frameStart, s);
    if (r != kAudioPositioned && (r != kAudioEndOfData || s->stream.writeOffset == s->stream.readOffset)) {
      if (r != kAudioEndOfData && r != kAudioBeyondEnd) return MD_READ_FAILED;
      std::memset(s->output, 0, need);
      if (pcm) *pcm = s->output;
      return MD_READ_END;
    }
    drop = uint64_t(sample) > frameStart ? uint64_t(sample) - frameStart : 0;
    s->leadingSilence = int32_t(silence);
    RestartDecoder(s);
    if (!ReadAudioFormat(s)) return MD_READ_FAILED;
  }
  int32_t result = MD_READ_DONE;
  if (!DecodeInto(s, need, drop, &result) && result == MD_READ_FAILED) return MD_READ_FAILED;
  if (s->workBytes < need) result = MD_READ_END;
  Deliver(s, need);
  s->nextSample = first + count;
  if (pcm) *pcm = s->output;
  return result;
}

ORV_API void WINAPI mdReadAudioEnd(int32_t slot) {
  MdAudioSlot* s = AudioSlotInUse(slot);
  if (s) EndAudioSlot(s);
}
