// HoxMPEG's video and audio reader handles through LoadLibrary and GetProcAddress:
// only handles it issued and has not ended reach KxDecode.
#include <gtest/gtest.h>

#include <vector>

#include "hostplay/hostplay.h"
#include "win32/modules.h"

namespace {

template <class F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct HoxMpeg {
  HoxMpeg() : module(LoadLibraryA("HoxMPEG.dll")) {
    begin = Bind<PFN_HOXMPEG_ReadVideoBegin>(module, "HOXMPEG_ReadVideoBegin");
    read = Bind<PFN_HOXMPEG_ReadVideo>(module, "HOXMPEG_ReadVideo");
    end = Bind<PFN_HOXMPEG_ReadVideoEnd>(module, "HOXMPEG_ReadVideoEnd");
    audioBegin = Bind<PFN_HOXMPEG_ReadAudioBegin>(module, "HOXMPEG_ReadAudioBegin");
    audio = Bind<PFN_HOXMPEG_ReadAudio>(module, "HOXMPEG_ReadAudio");
    audioEnd = Bind<PFN_HOXMPEG_ReadAudioEnd>(module, "HOXMPEG_ReadAudioEnd");
  }
  ~HoxMpeg() {
    if (module) FreeLibrary(module);
  }
  HMODULE module;
  PFN_HOXMPEG_ReadVideoBegin begin;
  PFN_HOXMPEG_ReadVideo read;
  PFN_HOXMPEG_ReadVideoEnd end;
  PFN_HOXMPEG_ReadAudioBegin audioBegin;
  PFN_HOXMPEG_ReadAudio audio;
  PFN_HOXMPEG_ReadAudioEnd audioEnd;
};

const std::string kFile = std::string(MD_FIXTURE_DIR) + "/long_vob_cgop.vob";

TEST(HoxMpegReaders, OnlyIssuedHandlesReachTheReader) {
  HoxMpeg hox;
  ASSERT_TRUE(hox.module && hox.begin && hox.read && hox.end);
  BITMAPINFOHEADER header{};
  HoxMpegReader* first = hox.begin(kFile.c_str(), &header, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tag, kHoxMpegReaderTag);
  EXPECT_EQ(header.biWidth, 208);
  void* picture = nullptr;
  EXPECT_EQ(hox.read(first, 5, &picture, 0), 1);
  EXPECT_NE(picture, nullptr);

  // Null and foreign handles: a record with the right tag and slot that
  // HoxMPEG did not give.
  picture = nullptr;
  EXPECT_EQ(hox.read(nullptr, 5, &picture, 0), 0);
  HoxMpegReader forged = *first;
  EXPECT_EQ(hox.read(&forged, 6, &picture, 0), 0);
  EXPECT_EQ(picture, nullptr);
  hox.end(&forged);
  hox.end(nullptr);
  EXPECT_EQ(hox.read(first, 6, &picture, 0), 1);  // still open

  // An ended handle, even where its record's memory holds the old tag and
  // slot again, does not reach the slot's next reader.
  const int32_t slot = first->slot;
  hox.end(first);
  std::vector<HoxMpegReader*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(new HoxMpegReader{kHoxMpegReaderTag, slot});
  HoxMpegReader* next = hox.begin(kFile.c_str(), nullptr, 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->slot, slot);
  for (HoxMpegReader* b : blocks) {
    if (b != first) continue;
    EXPECT_EQ(hox.read(first, 7, &picture, 0), 0);
    hox.end(first);
  }
  EXPECT_EQ(hox.read(next, 7, &picture, 0), 1);  // the next reader was left alone
  hox.end(next);
  EXPECT_EQ(hox.read(next, 7, &picture, 0), 0);
  for (HoxMpegReader* b : blocks) delete b;
}

// Audio handles: a handle of the other kind over a slot of the same number,
// or a copy of a live handle, would read were it passed on; neither is.
TEST(HoxMpegReaders, OnlyIssuedAudioHandlesReachTheAudioReader) {
  HoxMpeg hox;
  ASSERT_TRUE(hox.module && hox.begin && hox.read && hox.end && hox.audioBegin && hox.audio && hox.audioEnd);
  const std::string file = std::string(MD_FIXTURE_DIR) + "/vcd.mpg";
  WAVEFORMATEX format{};
  HoxMpegReader* sound = hox.audioBegin(file.c_str(), &format, 0);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  HoxMpegReader* video = hox.begin(file.c_str(), nullptr, 0);
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(video->slot, sound->slot);
  void* pcm = nullptr;
  EXPECT_EQ(hox.audio(sound, 1152, 2304, &pcm, 0), 1);
  EXPECT_NE(pcm, nullptr);

  HoxMpegReader forged = *sound;
  pcm = nullptr;
  EXPECT_EQ(hox.audio(nullptr, 0, 1152, &pcm, 0), 0);
  EXPECT_EQ(hox.audio(&forged, 0, 1152, &pcm, 0), 0);
  EXPECT_EQ(hox.audio(video, 0, 1152, &pcm, 0), 0);
  EXPECT_EQ(pcm, nullptr);
  void* picture = nullptr;
  EXPECT_EQ(hox.read(sound, 3, &picture, 0), 0);
  EXPECT_EQ(picture, nullptr);
  hox.audioEnd(nullptr);
  hox.audioEnd(&forged);
  hox.audioEnd(video);
  hox.end(sound);
  EXPECT_EQ(hox.read(video, 3, &picture, 0), 1);  // both readers still open
  EXPECT_EQ(hox.audio(sound, 0, 1152, &pcm, 0), 1);

  hox.audioEnd(sound);
  EXPECT_EQ(hox.audio(sound, 0, 1152, &pcm, 0), 0);
  hox.end(video);
  EXPECT_EQ(hox.audioBegin("/nonexistent/clip.mpg", nullptr, 0), nullptr);
}

TEST(HoxMpegReaders, ABeginOnAFileKxDecodeCannotOpenGivesNull) {
  HoxMpeg hox;
  ASSERT_TRUE(hox.module && hox.begin);
  EXPECT_EQ(hox.begin("/nonexistent/clip.mpg", nullptr, 0), nullptr);
  EXPECT_EQ(hox.begin((std::string(MD_FIXTURE_DIR) + "/es.mp2").c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(hox.begin(nullptr, nullptr, 0), nullptr);
}

}  // namespace
