// The scriptable playback module (fake_hoxmpeg.h).
#include "hostplugin/tests/fake_hoxmpeg.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hostplay/hostplay.h"
#include "hostplugin/hostapi.h"

namespace {

// An inclusive limit in bytes for one audio read: at 4 bytes per sample frame, 262144 frames still
// pass and one more is refused.
constexpr uint32_t kLargestPcm = 0x100000;

// last is an index, so 99 means 100 real pictures. The endFrames after it are also served, as
// repeats of the last picture.
struct VideoScript {
  int32_t width = 64, height = 48, bits = 32, last = 99, endFrames = 10;
} g_video;

struct AudioScript {
  int32_t channels = 2, rate = 44100, bits = 16;
  uint32_t samples = 44100, endSamples = 44100;
} g_audio;

// One reader: the handle the plug-in holds and the buffer it reads from.
struct Reader {
  // Must stay the first member: Of casts the handle's address straight back to the Reader around
  // it.
  HoxMpegReader handle{kHoxMpegReaderTag, 0};
  std::vector<uint8_t> buffer;
};

// One answer shared by the display and play calls; the reading calls work out their own results.
uintptr_t g_answer = 0;
std::string g_lastName;
uintptr_t g_lastWords[3] = {};
int g_reads = 0;

Reader* Of(HoxMpegReader* handle) { return reinterpret_cast<Reader*>(handle); }

BITMAPINFOHEADER Header() {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = g_video.width;
  h.biHeight = g_video.height;
  h.biPlanes = 1;
  h.biBitCount = WORD(g_video.bits);
  // Rows are rounded up to 4 bytes, as bitmaps require: 5 pixels of 24 bits take 15 bytes, stored
  // as 16.
  h.biSizeImage = DWORD((g_video.width * g_video.bits / 8 + 3) / 4 * 4 * g_video.height);
  return h;
}

// Header and pixels lie in one block. The pixels are filled with the low byte of the frame number,
// and the first four hold the whole number, so frame 300 (fill byte 0x2C) can be told from frame
// 44. The next read overwrites the block.
void DrawFrame(Reader* r, int32_t frame) {
  const BITMAPINFOHEADER h = Header();
  r->buffer.assign(sizeof h + h.biSizeImage, uint8_t(frame));
  std::memcpy(r->buffer.data(), &h, sizeof h);
  std::memcpy(r->buffer.data() + sizeof h, &frame, sizeof frame);
}

template <typename... Words>
uintptr_t Record(const char* name, Words... words) {
  g_lastName = name;
  // The extra 0 keeps the array from being empty when no words are given; it is not copied. At
  // most three words fit in g_lastWords.
  const uintptr_t given[] = {uintptr_t(words)..., 0};
  // Clears what a longer call left behind, so a one-word call does not show old second and third
  // words.
  std::fill(std::begin(g_lastWords), std::end(g_lastWords), 0);
  std::copy(given, given + sizeof...(Words), g_lastWords);
  return g_answer;
}

}  // namespace

extern "C" {
ORV_API void FakeHoxSetVideo(int32_t width, int32_t height, int32_t bits, int32_t last, int32_t endFrames) {
  g_video = {width, height, bits, last, endFrames};
}
ORV_API void FakeHoxSetAudio(int32_t channels, int32_t rate, int32_t bits, uint32_t samples, uint32_t endSamples) {
  g_audio = {channels, rate, bits, samples, endSamples};
}
ORV_API void FakeHoxSetAnswer(uintptr_t answer) { g_answer = answer; }
ORV_API bool FakeHoxLastCall(char* name, int size, uintptr_t words[3]) {
  if (g_lastName.empty() || size <= 0) return false;
  // Leaves room for the terminator: a size of 8 yields the first 7 characters. Before any recorded
  // call the function returns false and writes nothing.
  const size_t n = std::min(g_lastName.size(), size_t(size - 1));
  std::memcpy(name, g_lastName.data(), n);
  name[n] = 0;
  std::copy(std::begin(g_lastWords), std::end(g_lastWords), words);
  return true;
}
ORV_API int FakeHoxReadCount() { return g_reads; }
}

ORV_API HoxMpegReader* __cdecl HOXMPEG_ReadVideoBegin(const char*, BITMAPINFOHEADER* header, uint32_t) {
  if (header) *header = Header();
  // The caller owns the reader until the matching End call deletes it. The file name is ignored,
  // so any name opens.
  return &(new Reader)->handle;
}
ORV_API int32_t __cdecl HOXMPEG_ReadVideo(HoxMpegReader* reader, int32_t frame, void** picture, uint32_t) {
  // Refused reads are counted too.
  ++g_reads;
  Reader* r = Of(reader);
  if (!r || frame < 0 || frame > g_video.last + g_video.endFrames) return 0;
  const bool end = frame > g_video.last;
  // Past the last picture the last one is drawn again and the answer is 2. By default frame 99
  // gives 1, frames 100 to 109 give 2 and frame 110 gives 0.
  DrawFrame(r, end ? g_video.last : frame);
  if (picture) *picture = r->buffer.data();
  return end ? 2 : 1;
}
ORV_API void __cdecl HOXMPEG_ReadVideoEnd(HoxMpegReader* reader) { delete Of(reader); }

ORV_API HoxMpegReader* __cdecl HOXMPEG_ReadAudioBegin(const char*, WAVEFORMATEX* format, uint32_t) {
  if (format) {
    *format = {};
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = WORD(g_audio.channels);
    format->nSamplesPerSec = DWORD(g_audio.rate);
    format->wBitsPerSample = WORD(g_audio.bits);
    // The derived fields follow from the script: 2 channels of 16 bits make 4 bytes, and 4 * 44100
    // = 176400 bytes a second.
    format->nBlockAlign = WORD(g_audio.channels * g_audio.bits / 8);
    format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
  }
  return &(new Reader)->handle;
}
ORV_API int32_t __cdecl HOXMPEG_ReadAudio(HoxMpegReader* reader, uint32_t first, uint32_t count, void** pcm,
                                          uint32_t) {
  ++g_reads;
  Reader* r = Of(reader);
  const uint64_t frameBytes = uint64_t(g_audio.channels) * g_audio.bits / 8;
  if (!r || count * frameBytes > kLargestPcm) return 0;
  // Widened before adding, so a start near the 32-bit limit cannot wrap round and pass the range
  // check.
  const uint64_t end = uint64_t(first) + count;
  if (end > uint64_t(g_audio.samples) + g_audio.endSamples) return 0;
  r->buffer.assign(count * frameBytes, 0);
  // Real samples carry the marker byte and the rest stays silent. Reading 200 from 44000 with
  // 44100 real samples marks 100 frames, leaves 100 at zero and returns 2. The test on first keeps
  // the unsigned subtraction from wrapping.
  const uint64_t served = first >= g_audio.samples ? 0 : std::min<uint64_t>(count, g_audio.samples - first);
  std::fill_n(r->buffer.begin(), served * frameBytes, kFakeHoxAudioByte);
  if (pcm) *pcm = r->buffer.data();
  return end > g_audio.samples ? 2 : 1;
}
ORV_API void __cdecl HOXMPEG_ReadAudioEnd(HoxMpegReader* reader) { delete Of(reader); }

ORV_API int32_t __cdecl HOXMPEG_Init() { return 1; }
ORV_API void __cdecl HOXMPEG_UnInit() {}
ORV_API int32_t __cdecl HOXMPEG_GetCapability(uint32_t* capability) {
  if (capability) *capability = kHoxMpegCapability;
  return 1;
}
// From here on the calls do nothing but record their words and return the scripted answer, cut to
// their result type.
ORV_API int32_t __cdecl HOXMPEG_DisplayBegin(void* a) { return int32_t(Record("HOXMPEG_DisplayBegin", a)); }
ORV_API int32_t __cdecl HOXMPEG_Display(void* a, void* b, void* c) {
  return int32_t(Record("HOXMPEG_Display", a, b, c));
}
ORV_API int32_t __cdecl HOXMPEG_DisplayFromFile(void* a, void* b, void* c) {
  return int32_t(Record("HOXMPEG_DisplayFromFile", a, b, c));
}
ORV_API void __cdecl HOXMPEG_DisplayEnd(void* a) { Record("HOXMPEG_DisplayEnd", a); }

ORV_API HoxPlayer* __cdecl HOXMPEG_PlayBegin(const char* name, HWND parent, HWND notify) {
  // The scripted number itself becomes the player handle. The play calls only record it and never
  // read through it, so any value will do.
  return reinterpret_cast<HoxPlayer*>(Record("HOXMPEG_PlayBegin", name, parent, notify));
}
ORV_API int32_t __cdecl HOXMPEG_Play(HoxPlayer* p, uint32_t length) { return int32_t(Record("HOXMPEG_Play", p, length)); }
ORV_API uint32_t __cdecl HOXMPEG_PlayStop(HoxPlayer* p) { return uint32_t(Record("HOXMPEG_PlayStop", p)); }
ORV_API int32_t __cdecl HOXMPEG_PlayGoto(HoxPlayer* p, uint32_t position) {
  return int32_t(Record("HOXMPEG_PlayGoto", p, position));
}
ORV_API uint32_t __cdecl HOXMPEG_PlayGetCurrentPos(HoxPlayer* p) {
  return uint32_t(Record("HOXMPEG_PlayGetCurrentPos", p));
}
ORV_API int32_t __cdecl HOXMPEG_PlaySetWindowSize(HoxPlayer* p, int32_t width, int32_t height) {
  return int32_t(Record("HOXMPEG_PlaySetWindowSize", p, width, height));
}
ORV_API int32_t __cdecl HOXMPEG_PlaySetStatus(HoxPlayer* p, const HoxPlayStatus* status) {
  return int32_t(Record("HOXMPEG_PlaySetStatus", p, status));
}
ORV_API int32_t __cdecl HOXMPEG_PlayGetStatus(HoxPlayer* p, uint32_t* status) {
  // Only the address is recorded; nothing is written to the caller's status.
  return int32_t(Record("HOXMPEG_PlayGetStatus", p, status));
}
ORV_API void __cdecl HOXMPEG_PlayEnd(HoxPlayer* p) { Record("HOXMPEG_PlayEnd", p); }
ORV_API int32_t __cdecl HOXMPEG_PlayUpdate(HoxPlayer* p) { return int32_t(Record("HOXMPEG_PlayUpdate", p)); }
