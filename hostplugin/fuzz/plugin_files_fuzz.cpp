// libFuzzer target: the plug-in's description of a file and its picture
// and audio readers, on one input: 8 control bytes (how the file is cut
// into a divided set, which frames and samples are asked for) and the
// file's bytes. The plug-in is loaded from the program's folder with the
// front end, the playback module and the file access.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "hostplugin/hostapi.h"
#include "mdaccess/fuzz/fuzz_cases.h"
#include "win32/win32.h"

// The readers load and unload copies of the decoder and display libraries
// at every begin and end, and libFuzzer keeps the coverage counters of
// every module it has seen: here modules stay mapped once loaded.
extern "C" int dlclose(void*) { return 0; }

namespace {

constexpr int kReads = 8;
constexpr uint32_t kFarFrame = 1u << 20;
constexpr uint32_t kFarSample = 1u << 24;

struct Exports {
  decltype(&HOXDRIVER_GetMPEGFileInfoEx) infoEx;
  decltype(&HOXDRIVER_GetFileInfo) info;
  decltype(&HOXDRIVER_ReadVideoBegin) videoBegin;
  decltype(&HOXDRIVER_ReadVideo) video;
  decltype(&HOXDRIVER_ReadVideoEnd) videoEnd;
  decltype(&HOXDRIVER_ReadAudioBegin) audioBegin;
  decltype(&HOXDRIVER_ReadAudio) audio;
  decltype(&HOXDRIVER_ReadAudioEnd) audioEnd;
} g;

template <typename Fn>
void Bind(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!*fn) {
    std::fprintf(stderr, "hoxwin32.dll lacks %s\n", name);
    std::abort();
  }
}

// Reads every byte of a block, so that the sanitizer sees a block shorter
// than it claims to be.
uint8_t Touch(const void* block, size_t bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(block);
  uint8_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum ^= b[i];
  return sum;
}

// The pictures of random frames, the frame after each, frame 0 and frames
// far past the end: every answer is 0 or 1, and a picture holds what its
// header says.
bool ReadPictures(const char* path, std::mt19937_64& random) {
  BITMAPINFOHEADER header = {};
  HoxVideoReader* reader = g.videoBegin(path, &header, 0);
  if (!reader) return true;
  bool held = true;
  DWORD frame = 0;
  volatile uint8_t sink = 0;
  for (int i = 0; i < kReads; ++i) {
    frame = i == kReads - 1 ? kFarFrame : i % 2 ? frame + 1 : DWORD(random() % 700);
    void* picture = nullptr;
    const DWORD r = g.video(reader, frame, &picture, 0);
    held = held && r <= 1 && (r == 0 || picture);
    if (r != 1 || !picture) continue;
    BITMAPINFOHEADER h;
    std::memcpy(&h, picture, sizeof h);
    const size_t stride = (size_t(std::abs(h.biWidth)) * h.biBitCount / 8 + 3) & ~size_t(3);
    sink = sink ^ Touch(picture, sizeof h + stride * size_t(std::abs(h.biHeight)));
  }
  held = held && g.videoEnd(reader) == 0;
  return held;
}

// Audio at random samples, read on, and past the end by more and by less
// than ten seconds: every answer is 0 or 1, and data holds what was asked.
bool ReadAudio(const char* path, std::mt19937_64& random) {
  WAVEFORMATEX format = {};
  HoxAudioReader* reader = g.audioBegin(path, &format, 0);
  if (!reader) return true;
  const size_t frameBytes = size_t(format.nChannels ? format.nChannels : 2) *
                            (format.wBitsPerSample ? format.wBitsPerSample : 16) / 8;
  bool held = true;
  DWORD first = 0;
  volatile uint8_t sink = 0;
  for (int i = 0; i < kReads; ++i) {
    const DWORD count = i == kReads - 1 ? 441001 : 1 + DWORD(random() % 50000);
    if (i % 2 == 0) first = i == kReads - 2 ? kFarSample : DWORD(random() % 400000);
    void* pcm = nullptr;
    const DWORD r = g.audio(reader, first, count, &pcm, 0);
    held = held && r <= 1 && (r == 0 || pcm);
    if (r == 1 && pcm) sink = sink ^ Touch(pcm, count * frameBytes);
    first += count;
  }
  held = held && g.audioEnd(reader) == 0;
  return held;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  HMODULE plugin = LoadLibraryA("hoxwin32.dll");
  if (!plugin) {
    std::fprintf(stderr, "hoxwin32.dll does not load (error %u)\n", unsigned(GetLastError()));
    std::abort();
  }
  Bind(plugin, "HOXDRIVER_GetMPEGFileInfoEx", &g.infoEx);
  Bind(plugin, "HOXDRIVER_GetFileInfo", &g.info);
  Bind(plugin, "HOXDRIVER_ReadVideoBegin", &g.videoBegin);
  Bind(plugin, "HOXDRIVER_ReadVideo", &g.video);
  Bind(plugin, "HOXDRIVER_ReadVideoEnd", &g.videoEnd);
  Bind(plugin, "HOXDRIVER_ReadAudioBegin", &g.audioBegin);
  Bind(plugin, "HOXDRIVER_ReadAudio", &g.audio);
  Bind(plugin, "HOXDRIVER_ReadAudioEnd", &g.audioEnd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = mdfuzz::WriteSet(data, size);
  std::mt19937_64 random(mdfuzz::Control(data, size));
  // The description, and its short form from the same analysis.
  HoxMpegFileInfo full = {};
  HoxFileInfo brief = {};
  const DWORD described = g.infoEx(path.c_str(), &full);
  const DWORD briefed = g.info(path.c_str(), &brief);
  bool held = described <= 1 && briefed == described;
  if (described && briefed)
    held = held && brief.dwFrameCount == full.dwFrameCount && brief.dwSampleCount == full.dwSampleCount &&
           brief.dwFormatCode == full.dwFormatCode && brief.dwAudioBitRate == full.dwAudioBitRate / 1000;
  held = ReadPictures(path.c_str(), random) && held;
  held = ReadAudio(path.c_str(), random) && held;
  if (!held) __builtin_trap();  // an answer the plug-in does not give
  return 0;
}
