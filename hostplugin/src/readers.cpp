// The plug-in's picture and audio readers: the playback module's readers
// with two bridges over what it cannot serve. A frame past the last picture
// the module could decode is answered with a copy of that picture, taken
// when the module said it was the last; samples past the end of the audio
// are answered with up to ten seconds of silence. Pictures the module
// serves are handed on as the module gave them, without a copy.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hostplay/hostplay.h"
#include "hostplugin/hostapi.h"

// The module's answers to a reading call.
enum : int32_t { kModuleNone = 0, kModuleEnd = 2 };  // 1: done

struct HoxVideoReader {
  HoxMpegReader* module;
  DWORD slot;
  BITMAPINFOHEADER header;  // of the latest picture
  char* fileName;
  DWORD frameCount;         // of the file's description; 0 when unknown
  DWORD endPictureBytes;
  BYTE* endPicture;         // header and pixels of the last decodable picture
  DWORD highestFrame;       // highest frame read
  DWORD heldFrame;          // frame held in endPicture; 0: none
  bool anyRead;             // a frame was read: highestFrame is known
};

struct HoxAudioReader {
  HoxMpegReader* module;
  DWORD slot;
  WAVEFORMATEX format;
  char* fileName;
  DWORD sampleCount;        // of the file's description; 0 when unknown
  DWORD frameBytes;         // bytes of one sample frame
  DWORD silenceBytes;       // ten seconds
  BYTE* silence;
  DWORD silenceValue;
  DWORD lastFirst, lastCount;        // the latest good read at or after the one before
  DWORD lastEndFirst, lastEndCount;  // the latest read that reached the end
};

namespace {

// Defaults for what the module leaves 0 in its description.
constexpr LONG kDefaultWidth = 720, kDefaultHeight = 576;
constexpr WORD kDefaultBitCount = 32;
constexpr WORD kDefaultChannels = 2;
constexpr DWORD kDefaultSamplingRate = 44100;
constexpr WORD kDefaultSampleBits = 16;
constexpr DWORD kSilenceSeconds = 10;
constexpr DWORD kSilence8Bit = 128;
constexpr size_t kHeaderBytes = sizeof(BITMAPINFOHEADER);
constexpr size_t kFormatBytes = 18;  // WAVEFORMATEX without padding

std::atomic<DWORD> g_videoReaders{0};
std::atomic<DWORD> g_audioReaders{0};

// Takes one of the 10 places of a kind: its number, or false when all are taken.
bool TakePlace(std::atomic<DWORD>& open, DWORD* slot) {
  DWORD n = open.load();
  do {
    if (n >= HOX_READERS_OF_A_KIND) return false;
  } while (!open.compare_exchange_weak(n, n + 1));
  *slot = n;
  return true;
}

char* CopyName(const char* name) {
  const size_t n = std::strlen(name) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

// Header and pixels of a picture of this header: rows padded to 4 bytes;
// 0 when it does not fit 32 bits.
DWORD PictureBytes(const BITMAPINFOHEADER& h) {
  const uint64_t width = uint64_t(std::llabs(int64_t(h.biWidth)));
  const uint64_t height = uint64_t(std::llabs(int64_t(h.biHeight)));
  const uint64_t stride = (width * h.biBitCount / 8 + 3) & ~uint64_t(3);
  const uint64_t bytes = kHeaderBytes + stride * height;
  return bytes > 0xffffffffu ? 0 : DWORD(bytes);
}

// A module answer as the plug-in gives it: a picture or data is 1.
DWORD Answer(int32_t module) { return module == kModuleNone ? 0 : 1; }

// Keeps what a picture of the module tells: its header, the highest frame
// read, and, for the last decodable picture, a copy of it.
void NotePicture(HoxVideoReader* r, DWORD frame, int32_t answer, const void* picture) {
  std::memcpy(&r->header, picture, kHeaderBytes);
  r->highestFrame = r->anyRead ? std::max(r->highestFrame, frame) : frame;
  r->anyRead = true;
  if (answer != kModuleEnd || frame <= r->heldFrame) return;
  // A picture larger than the copy (its header no longer the one of the
  // begin call) gets a copy of its size, so that the copy always holds
  // what its header says.
  const DWORD bytes = PictureBytes(r->header);
  if (bytes == 0) return;
  if (bytes > r->endPictureBytes) {
    BYTE* larger = static_cast<BYTE*>(std::realloc(r->endPicture, bytes));
    if (!larger) return;
    r->endPicture = larger;
    r->endPictureBytes = bytes;
  }
  std::memcpy(r->endPicture, picture, bytes);
  r->heldFrame = frame;
}

// A zeroed reader with the count of the file's description (0 when the
// file cannot be described); null when memory runs out.
template <typename Reader>
Reader* NewReader(const char* fileName, DWORD Reader::*count, DWORD HoxFileInfo::*described) {
  Reader* r = static_cast<Reader*>(std::calloc(1, sizeof(Reader)));
  HoxFileInfo info;
  if (r && HOXDRIVER_GetFileInfo(fileName, &info)) r->*count = info.*described;
  return r;
}

// Ends the module's reader (when there is one) and frees the reader with
// its buffer.
template <typename Reader>
void FreeReader(Reader* r, void(__cdecl* endModule)(HoxMpegReader*), void* buffer) {
  if (r->module) endModule(r->module);
  std::free(buffer);
  std::free(r->fileName);
  std::free(r);
}

}  // namespace

ORV_API HoxVideoReader* HOXAPI HOXDRIVER_ReadVideoBegin(const char* fileName, BITMAPINFOHEADER* header,
                                                        DWORD flags) {
  HoxVideoReader* r =
      fileName ? NewReader(fileName, &HoxVideoReader::frameCount, &HoxFileInfo::dwFrameCount) : nullptr;
  if (!r) return nullptr;
  r->module = HOXMPEG_ReadVideoBegin(fileName, &r->header, flags);
  if (!r->module) {
    FreeReader(r, HOXMPEG_ReadVideoEnd, nullptr);
    return nullptr;
  }
  if (header) *header = r->header;
  if (r->header.biWidth == 0) r->header.biWidth = kDefaultWidth;
  if (r->header.biHeight == 0) r->header.biHeight = kDefaultHeight;
  if (r->header.biBitCount == 0) r->header.biBitCount = kDefaultBitCount;
  r->endPictureBytes = PictureBytes(r->header);
  if (r->endPictureBytes) r->endPicture = static_cast<BYTE*>(std::calloc(1, r->endPictureBytes));
  r->fileName = CopyName(fileName);
  if (!r->endPicture || !r->fileName || !TakePlace(g_videoReaders, &r->slot)) {
    FreeReader(r, HOXMPEG_ReadVideoEnd, r->endPicture);
    return nullptr;
  }
  return r;
}

ORV_API DWORD HOXAPI HOXDRIVER_ReadVideo(HoxVideoReader* r, DWORD frame, void** picture, DWORD flags) {
  if (!r || !r->module) return 0;
  void* got = nullptr;
  const int32_t answer = HOXMPEG_ReadVideo(r->module, int32_t(frame), &got, flags);
  if (answer != kModuleNone && got) {
    NotePicture(r, frame, answer, got);
    if (picture) *picture = got;
    return 1;
  }
  if (frame == 0) return 0;
  if (r->heldFrame != 0 && frame > r->heldFrame) {
    if (picture) *picture = r->endPicture;
    return 1;
  }
  if (!r->anyRead || frame <= r->highestFrame) return 0;
  got = nullptr;
  const int32_t again = HOXMPEG_ReadVideo(r->module, int32_t(r->highestFrame), &got, flags);
  if (again == kModuleNone || !got) return 0;
  if (picture) *picture = got;
  return Answer(again);
}

ORV_API DWORD HOXAPI HOXDRIVER_ReadVideoEnd(HoxVideoReader* r) {
  if (!r) return 0;
  FreeReader(r, HOXMPEG_ReadVideoEnd, r->endPicture);
  --g_videoReaders;
  return 0;
}

ORV_API HoxAudioReader* HOXAPI HOXDRIVER_ReadAudioBegin(const char* fileName, WAVEFORMATEX* format, DWORD flags) {
  HoxAudioReader* r =
      fileName ? NewReader(fileName, &HoxAudioReader::sampleCount, &HoxFileInfo::dwSampleCount) : nullptr;
  if (!r) return nullptr;
  r->module = HOXMPEG_ReadAudioBegin(fileName, &r->format, flags);
  if (!r->module) {
    FreeReader(r, HOXMPEG_ReadAudioEnd, nullptr);
    return nullptr;
  }
  if (format) std::memcpy(format, &r->format, kFormatBytes);
  WAVEFORMATEX& f = r->format;
  if (f.nChannels == 0) f.nChannels = kDefaultChannels;
  if (f.nSamplesPerSec == 0) f.nSamplesPerSec = kDefaultSamplingRate;
  if (f.wBitsPerSample == 0) f.wBitsPerSample = kDefaultSampleBits;
  r->frameBytes = DWORD(f.nChannels) * f.wBitsPerSample / 8;
  const uint64_t silence = uint64_t(r->frameBytes) * f.nSamplesPerSec * kSilenceSeconds;
  r->silenceBytes = silence > 0xffffffffu ? 0 : DWORD(silence);
  r->silenceValue = f.wBitsPerSample == 8 ? kSilence8Bit : 0;
  if (r->silenceBytes) r->silence = static_cast<BYTE*>(std::malloc(r->silenceBytes));
  r->fileName = CopyName(fileName);
  if (!r->silence || !r->fileName || !TakePlace(g_audioReaders, &r->slot)) {
    FreeReader(r, HOXMPEG_ReadAudioEnd, r->silence);
    return nullptr;
  }
  return r;
}

ORV_API DWORD HOXAPI HOXDRIVER_ReadAudio(HoxAudioReader* r, DWORD first, DWORD count, void** pcm, DWORD flags) {
  if (!r || !r->module) return 0;
  void* got = nullptr;
  const int32_t answer = HOXMPEG_ReadAudio(r->module, first, count, &got, flags);
  if (answer != kModuleNone && got) {
    if (first >= r->lastFirst) {
      r->lastFirst = first;
      r->lastCount = count;
      if (answer == kModuleEnd) {
        r->lastEndFirst = first;
        r->lastEndCount = count;
      }
    }
    if (pcm) *pcm = got;
    return 1;
  }
  const uint64_t bytes = uint64_t(count) * r->frameBytes;
  if (first == 0 || first < r->lastFirst || bytes > r->silenceBytes) return 0;
  std::memset(r->silence, int(r->silenceValue), size_t(bytes));
  if (pcm) *pcm = r->silence;
  return 1;
}

ORV_API DWORD HOXAPI HOXDRIVER_ReadAudioEnd(HoxAudioReader* r) {
  if (!r) return 0;
  FreeReader(r, HOXMPEG_ReadAudioEnd, r->silence);
  --g_audioReaders;
  return 0;
}
