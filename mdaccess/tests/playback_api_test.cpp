// KxDecode.dll's playback session through LoadLibrary and GetProcAddress.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <regex>

#include "md_api.h"
#include "shown_picture.h"
#include "mdaccess/mdaccess.h"
#include "child_window.h"
#include "ui/ui.h"
#include "win32/modules.h"

namespace {

struct KxDecode {
  KxDecode() : module(LoadLibraryA("KxDecode.dll")) {}
  ~KxDecode() {
    if (module) FreeLibrary(module);
  }
  template <class F>
  F Bind(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  HMODULE module;
};

// The playback calls without effect answer 0 and leave alone the records
// they are given.
TEST(PlaybackApi, CallsWithoutEffectAnswerZeroAndWriteNothing) {
  KxDecode md;
  ASSERT_NE(md.module, nullptr);
  using NoArguments = int32_t(WINAPI*)();
  using OneArgument = int32_t(WINAPI*)(uintptr_t);
  using TwoArguments = int32_t(WINAPI*)(uintptr_t, uintptr_t);
  for (const char* name : {"mdInit", "mdUnInit"}) {
    auto call = md.Bind<NoArguments>(name);
    ASSERT_NE(call, nullptr) << name;
    EXPECT_EQ(call(), 0) << name;
  }
  std::array<uint32_t, 32> record;
  record.fill(0xA5A5A5A5);
  const auto untouched = record;
  const auto address = reinterpret_cast<uintptr_t>(record.data());
  for (const char* name : {"mdPause", "mdStop", "mdResume"}) {
    auto call = md.Bind<OneArgument>(name);
    ASSERT_NE(call, nullptr) << name;
    EXPECT_EQ(call(address), 0) << name;
  }
  for (const char* name : {"mdGetDispInfo", "mdGetCaps", "mdConfigure", "mdGetStatus", "mdPlay", "mdCue", "mdStep",
                           "mdFreeze", "mdSetVideo", "mdSetAudio", "mdUpdate", "mdWindow", "mdSet"}) {
    auto call = md.Bind<TwoArguments>(name);
    ASSERT_NE(call, nullptr) << name;
    EXPECT_EQ(call(0, address), 0) << name;
    EXPECT_EQ(call(address, address), 0) << name;
  }
  EXPECT_EQ(record, untouched);
}

namespace fs = std::filesystem;
namespace test = orv::test;

using Window = orv::test::ChildWindow;

// The library copies of slots left in the host folder (the build's bin/).
size_t CopiesLeft() {
  static const std::regex kCopy("Kx(Video|Disp)[0-9]+\\.dll");
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(mdtest::ProgramFolder()))
    left += std::regex_match(entry.path().filename().string(), kCopy);
  return left;
}

MdOpenInfo OpenInfo(const fs::path& file, HWND window) {
  MdOpenInfo info{};
  info.fileName = file.c_str();
  info.ownerWindow = window;
  info.displayWindow = window;
  return info;
}

TEST(PlaybackSession, OpenDescribesTheStreams) {
  mdtest::MdApi api;
  // An elementary video stream: video alone, no timing.
  const fs::path es = mdtest::Fixture("es.m2v");
  MdOpenInfo info = OpenInfo(es, nullptr);
  MdHandle handle = 0;
  ASSERT_EQ(api.open(&handle, &info), 0);
  EXPECT_EQ(info.streamFlags, uint32_t(MD_STREAM_VIDEO));
  EXPECT_EQ(handle & 0xFFFF, kMdNoSlot);
  EXPECT_NE(handle >> 16, kMdNoSlot);
  EXPECT_EQ(info.width, 352u);
  EXPECT_EQ(info.height, 288u);
  EXPECT_EQ(info.frameRate, 25000u);
  EXPECT_EQ(info.videoBytesPerSecond, 8000000u / 8);  // the sequence header's rate: -maxrate
  EXPECT_EQ(api.close(handle), 0);

  // A program stream: timing and video; its byte rate over the whole file.
  const fs::path ps = mdtest::Fixture("vcd.mpg");
  info = OpenInfo(ps, nullptr);
  ASSERT_EQ(api.open(&handle, &info), 0);
  // An MPEG-1 program stream with Layer II audio at 224 kbit/s.
  EXPECT_EQ(info.streamFlags, uint32_t(MD_STREAM_TIMING | MD_STREAM_VIDEO | MD_STREAM_AUDIO));
  EXPECT_EQ(info.hasVideo, 1u);
  EXPECT_EQ(info.hasAudio, 1u);
  EXPECT_EQ(info.layer, 2u);
  EXPECT_EQ(info.audioBytesPerSecond, 28000u);
  EXPECT_EQ(info.samplingRate, 44100u);
  EXPECT_NE(handle & 0xFFFF, kMdNoSlot);
  // The pel aspect and frame rate of the first sequence header's codes.
  const std::vector<uint8_t> bytes = test::ReadFile(ps);
  size_t at = 0;
  while (at + 8 < bytes.size() && !(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xB3))
    ++at;
  ASSERT_LT(at + 8, bytes.size());
  static const uint32_t kPelAspect[16] = {10000, 10000, 6735,  7031,  7615,  8055,  8437,  8935,
                                          9157,  9815,  10255, 10695, 10950, 11575, 12015, 10000};
  static const uint32_t kFrameRate[9] = {30000, 23976, 24000, 25000, 29970, 30000, 50000, 59940, 60000};
  EXPECT_EQ(info.pelAspect, kPelAspect[bytes[at + 7] >> 4]);
  ASSERT_LT(bytes[at + 7] & 15, 9);
  EXPECT_EQ(info.frameRate, kFrameRate[bytes[at + 7] & 15]);
  const double seconds = test::Probe(ps, {.inputFormat = "", .countFrames = false}).duration;
  EXPECT_NEAR(info.bytesPerSecond, double(fs::file_size(ps)) / seconds, 0.05 * double(fs::file_size(ps)) / seconds);
  void* data = nullptr;
  EXPECT_EQ(api.audio(int32_t(handle & 0xFFFF), 0, 1152, &data, 0), MD_READ_DONE);
  EXPECT_EQ(api.close(handle), 0);
  // Both halves' readers are gone with the session.
  EXPECT_EQ(api.audio(int32_t(handle & 0xFFFF), 0, 1152, &data, 0), MD_READ_FAILED);
  EXPECT_EQ(api.video(int32_t(handle >> 16), 0, &data, 0), MD_READ_FAILED);

  // Neither stream.
  test::TempDir dir;
  const fs::path text = dir / "text.mpg";
  test::WriteFile(text, std::vector<uint8_t>(100000, 'x'));
  info = OpenInfo(text, nullptr);
  info.streamFlags = 0xFF;
  ASSERT_EQ(api.open(&handle, &info), 0);
  EXPECT_EQ(handle, kMdNoStreams);
  EXPECT_EQ(info.streamFlags, 0u);
  EXPECT_EQ(CopiesLeft(), 0u);
}

// mdSeek(n) shows in the window the picture mdReadVideo(n) gives.
TEST(PlaybackSession, SeekShowsTheFramesPicture) {
  const fs::path file = mdtest::Fixture("long_vob_cgop.vob");
  mdtest::MdApi api;
  const int32_t reader = api.videoBegin(file.c_str(), nullptr, 0);
  ASSERT_GE(reader, 0);
  Window window(208, 144);
  MdOpenInfo info = OpenInfo(file, window.child);
  MdHandle handle = 0;
  ASSERT_EQ(api.open(&handle, &info), 0);
  const int last = int(test::Probe(file).Video().frames) - 1;
  std::vector<int> frames = {0, 1, last, 2};
  std::mt19937 random(28);
  for (int i = 0; i < 6; ++i) frames.push_back(int(random() % uint32_t(last)));
  for (int n : frames) {
    const MdSeekPos position{0, uint32_t(n)};
    ASSERT_EQ(api.seek(handle, &position), MD_SEEK_SHOWN) << n;
    void* picture = nullptr;
    ASSERT_NE(api.video(reader, n, &picture, 0), MD_READ_FAILED) << n;
    const mdtest::Picture p = mdtest::CopyPicture(picture);
    mdtest::ExpectShown(window.Surface(), RECT{0, 0, 208, 144}, p, 0);
    EXPECT_EQ(mdtest::PatternNumber(p), n);
  }
  EXPECT_EQ(api.seek(handle, nullptr), MD_SEEK_NO_RECORD);
  api.videoEnd(reader);
  api.close(handle);
}

// mdPut draws the shown picture into a rectangle or over the client area.
TEST(PlaybackSession, PutDrawsIntoItsRectangleAlone) {
  const fs::path file = mdtest::Fixture("long_vob_cgop.vob");
  mdtest::MdApi api;
  Window window(400, 300);
  MdOpenInfo info = OpenInfo(file, window.child);
  MdHandle handle = 0;
  ASSERT_EQ(api.open(&handle, &info), 0);
  const MdSeekPos position{0, 57};
  ASSERT_EQ(api.seek(handle, &position), MD_SEEK_SHOWN);
  const int32_t reader = api.videoBegin(file.c_str(), nullptr, 0);
  void* picture = nullptr;
  ASSERT_EQ(api.video(reader, 57, &picture, 0), MD_READ_DONE);
  const mdtest::Picture p = mdtest::CopyPicture(picture);
  api.videoEnd(reader);

  const uint32_t marker = 0x00123456;
  OrvSurface s = window.Surface();
  std::fill_n(s.pixels, size_t(s.width) * s.height, marker);
  const MdPutRect rect{MD_PUT_RECT, 10, 20, 320, 240};
  EXPECT_EQ(api.put(handle, &rect), 0);
  mdtest::ExpectShown(s, RECT{10, 20, 330, 260}, p, marker);
  const MdPutRect whole{0, 10, 20, 320, 240};
  EXPECT_EQ(api.put(handle, &whole), 0);
  mdtest::ExpectShown(s, RECT{0, 0, 400, 300}, p, marker);
  api.close(handle);

  // Without a window nothing is drawn and the answer is 0.
  info = OpenInfo(file, nullptr);
  ASSERT_EQ(api.open(&handle, &info), 0);
  EXPECT_EQ(api.put(handle, &rect), 0);
  api.close(handle);
}

// The window's drawing is prepared for the picture size of the file's
// first sequence header. A stream whose size changes after 30 frames
// (240x176, then 176x120): seeking a frame of the other size fails and
// leaves the window as it was, and so does putting it; the frames of the
// first size show again after it.
TEST(PlaybackSession, PicturesOfAnotherSizeAreNotShown) {
  const fs::path file = mdtest::Fixture("size_change.mpg");
  mdtest::MdApi api;
  const int32_t reader = api.videoBegin(file.c_str(), nullptr, 0);
  ASSERT_GE(reader, 0);
  Window window(240, 176);
  MdOpenInfo info = OpenInfo(file, window.child);
  MdHandle handle = 0;
  ASSERT_EQ(api.open(&handle, &info), 0);
  EXPECT_EQ(info.width, 240u);
  EXPECT_EQ(info.height, 176u);
  const uint32_t marker = 0x00123456;
  const MdPutRect rect{MD_PUT_RECT, 0, 0, 240, 176};
  OrvSurface s = window.Surface();
  for (int n : {45, 3, 33, 20, 58}) {
    SCOPED_TRACE(n);
    std::fill_n(s.pixels, size_t(s.width) * s.height, marker);
    const MdSeekPos position{0, uint32_t(n)};
    if (n >= 30) {
      EXPECT_EQ(api.seek(handle, &position), MD_SEEK_FAILED);
      EXPECT_EQ(api.put(handle, &rect), 0);
      EXPECT_TRUE(std::all_of(s.pixels, s.pixels + size_t(s.width) * s.height,
                              [marker](uint32_t p) { return p == marker; }));
      continue;
    }
    ASSERT_EQ(api.seek(handle, &position), MD_SEEK_SHOWN);
    void* picture = nullptr;
    ASSERT_EQ(api.video(reader, n, &picture, 0), MD_READ_DONE);
    const mdtest::Picture p = mdtest::CopyPicture(picture);
    EXPECT_EQ(mdtest::PatternNumber(p), n);
    mdtest::ExpectShown(s, RECT{0, 0, 240, 176}, p, 0);
  }
  api.videoEnd(reader);
  api.close(handle);
}

// Handles that are no session's are refused; after mdClose nothing of the
// session stays.
TEST(PlaybackSession, ForeignAndClosedHandlesAreRefused) {
  const fs::path file = mdtest::Fixture("long_vob_cgop.vob");
  mdtest::MdApi api;
  const int32_t reader = api.videoBegin(file.c_str(), nullptr, 0);
  ASSERT_GE(reader, 0);
  const MdPutRect rect{MD_PUT_RECT, 0, 0, 10, 10};
  const MdSeekPos position{0, 3};
  // Audio half 0x42 is no reader: the whole handle is refused.
  const MdHandle foreign = uint32_t(reader) << 16 | 0x42;
  EXPECT_EQ(api.put(foreign, &rect), MD_NO_VIDEO_SLOT);
  EXPECT_EQ(api.seek(foreign, &position), MD_NO_VIDEO_SLOT);
  EXPECT_EQ(api.close(foreign), 0);
  void* picture = nullptr;
  EXPECT_EQ(api.video(reader, 3, &picture, 0), MD_READ_DONE);  // the reader is still there
  const MdHandle noVideo = kMdNoSlot << 16 | kMdNoSlot;
  EXPECT_EQ(api.put(noVideo, &rect), MD_NO_VIDEO_SLOT);
  EXPECT_EQ(api.seek(noVideo, &position), MD_NO_VIDEO_SLOT);
  api.videoEnd(reader);

  Window window(208, 144);
  MdOpenInfo info = OpenInfo(file, window.child);
  MdHandle handle = 0;
  ASSERT_EQ(api.open(&handle, &info), 0);
  ASSERT_EQ(api.seek(handle, &position), MD_SEEK_SHOWN);
  EXPECT_GT(CopiesLeft(), 0u);
  EXPECT_EQ(api.close(handle), 0);
  EXPECT_EQ(CopiesLeft(), 0u);
  EXPECT_EQ(api.put(handle, &rect), MD_NO_VIDEO_SLOT);
  EXPECT_EQ(api.seek(handle, &position), MD_NO_VIDEO_SLOT);
}

}  // namespace
