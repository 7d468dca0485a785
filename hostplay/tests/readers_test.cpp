// HoxMPEG's video reader handles through LoadLibrary and GetProcAddress:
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
  }
  ~HoxMpeg() {
    if (module) FreeLibrary(module);
  }
  HMODULE module;
  PFN_HOXMPEG_ReadVideoBegin begin;
  PFN_HOXMPEG_ReadVideo read;
  PFN_HOXMPEG_ReadVideoEnd end;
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

TEST(HoxMpegReaders, ABeginOnAFileKxDecodeCannotOpenGivesNull) {
  HoxMpeg hox;
  ASSERT_TRUE(hox.module && hox.begin);
  EXPECT_EQ(hox.begin("/nonexistent/clip.mpg", nullptr, 0), nullptr);
  EXPECT_EQ(hox.begin((std::string(MD_FIXTURE_DIR) + "/es.mp2").c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(hox.begin(nullptr, nullptr, 0), nullptr);
}

}  // namespace
