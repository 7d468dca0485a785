// The video reader's sequential and repeated reads, missing pictures,
// divided sets and elementary streams; the slot tables' limits and what a
// failing begin leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "md_api.h"
#include "scoped_env.h"
#include "win32/memory.h"
#include "win32/registry.h"

namespace {

namespace test = orv::test;
namespace fs = std::filesystem;

struct VideoReader {
  VideoReader(mdtest::MdApi& api, const fs::path& file) : api(api) { slot = api.videoBegin(file.c_str(), nullptr, 0); }
  ~VideoReader() {
    if (slot >= 0) api.videoEnd(slot);
  }
  // The frame's result; its picture's pattern number in *number.
  int32_t Read(int frame, int* number, void** buffer = nullptr) {
    void* picture = nullptr;
    const int32_t r = api.video(slot, frame, &picture, 0);
    *number = picture ? mdtest::PatternNumber(mdtest::CopyPicture(picture)) : -1;
    if (buffer) *buffer = picture;
    return r;
  }
  int Number(int frame) {
    int n = -1;
    EXPECT_EQ(Read(frame, &n), MD_READ_DONE) << "frame " << frame;
    return n;
  }
  mdtest::MdApi& api;
  int32_t slot = -1;
};

TEST(VideoReads, RepeatedAndRepositionedReads) {
  mdtest::MdApi api;
  VideoReader reader(api, mdtest::Fixture("long_bf0.vob"));
  ASSERT_GE(reader.slot, 0);
  int n = -1;
  void *first = nullptr, *second = nullptr;
  ASSERT_EQ(reader.Read(5, &n, &first), MD_READ_DONE);
  EXPECT_EQ(n, 5);
  ASSERT_EQ(reader.Read(5, &n, &second), MD_READ_DONE);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(first, second);
  EXPECT_EQ(reader.Number(2), 2);
  EXPECT_EQ(reader.Number(7), 7);
  // The I-pictures lie 15 frames apart: targets one and two frames after
  // one, each in a reader of its own.
  for (int frame : {15, 16, 30, 31, 45}) {
    VideoReader fresh(api, mdtest::Fixture("long_bf0.vob"));
    EXPECT_EQ(fresh.Number(frame), frame);
  }
}

// Frames 50 to 54 are missing from the stream, the others keep their
// stamps: their places repeat picture 49.
TEST(VideoReads, MissingPicturesRepeatThePictureBefore) {
  mdtest::MdApi api;
  VideoReader reader(api, mdtest::Fixture("removed.vob"));
  ASSERT_GE(reader.slot, 0);
  for (int frame = 0; frame < 70; ++frame) {
    const int want = frame < 50 ? frame : frame < 55 ? 49 : frame;
    EXPECT_EQ(reader.Number(frame), want) << "frame " << frame;
  }
}

// A program stream cut at a pack in the middle of a GOP: its first video
// packets hold pictures before the first sequence header. Frame 0 is the
// picture decoded from that header on (an I-picture of the stream, whose
// frame numbers are multiples of 15), and random reads count from it too.
TEST(VideoReads, AStreamCutInsideAGopCountsFromItsFirstSequenceHeader) {
  test::TempDir dir;
  const std::vector<uint8_t> whole = test::ReadFile(mdtest::Fixture("long_bf0.vob"));
  size_t cut = whole.size() / 3;
  while (!(whole[cut] == 0 && whole[cut + 1] == 0 && whole[cut + 2] == 1 && whole[cut + 3] == 0xBA)) ++cut;
  const std::vector<uint8_t> tail(whole.begin() + long(cut), whole.end());
  test::WriteFile(dir / "cut.vob", tail);
  mdtest::MdApi api;
  VideoReader reader(api, dir / "cut.vob");
  ASSERT_GE(reader.slot, 0);
  const int first = reader.Number(0);
  EXPECT_EQ(first % 15, 0);
  EXPECT_GT(first, 0);
  for (int frame : {40, 3, 17, 61, 30, 1}) EXPECT_EQ(reader.Number(frame), first + frame) << "frame " << frame;
  VideoReader fresh(api, dir / "cut.vob");
  EXPECT_EQ(fresh.Number(52), first + 52);
}

// A divided set cut at odd sizes reads the same pictures as the whole file.
TEST(VideoReads, ADividedSetReadsAsTheWholeFile) {
  test::TempDir dir;
  mdtest::Split(mdtest::Fixture("long_dvd.mpg"), dir / "set.mpg", {100001, 77777, 150003});
  mdtest::MdApi api;
  VideoReader whole(api, mdtest::Fixture("long_dvd.mpg"));
  VideoReader divided(api, dir / "set.mpg");
  ASSERT_GE(whole.slot, 0);
  ASSERT_GE(divided.slot, 0);
  std::mt19937 random(5);
  for (int i = 0; i < 80; ++i) {
    const int frame = int(random() % 480);
    void *a = nullptr, *b = nullptr;
    int na = -1, nb = -1;
    ASSERT_EQ(whole.Read(frame, &na, &a), MD_READ_DONE);
    const mdtest::Picture pa = mdtest::CopyPicture(a);
    ASSERT_EQ(divided.Read(frame, &nb, &b), MD_READ_DONE);
    EXPECT_EQ(na, frame);
    EXPECT_EQ(mdtest::CopyPicture(b).pixels, pa.pixels) << "frame " << frame;
  }
}

// An elementary stream has no stamps: frame numbers are exact within its
// first 1.5 s and for sequential reads; a random read further on lands
// near the frame (the byte rate is an average) and reads on frame by frame.
TEST(VideoReads, ElementaryStreamsEstimateFarFrames) {
  mdtest::MdApi api;
  VideoReader reader(api, mdtest::Fixture("long_es.m2v"));
  ASSERT_GE(reader.slot, 0);
  for (int frame : {30, 3, 35, 0, 20}) EXPECT_EQ(reader.Number(frame), frame);
  for (int frame = 0; frame < 60; ++frame) EXPECT_EQ(reader.Number(frame), frame);
  // The estimate misses by what the byte rate of a part of the stream
  // differs from the average: a GOP (15 frames) either way here.
  constexpr int kGop = 15;
  std::mt19937 random(9);
  for (int i = 0; i < 12; ++i) {
    const int frame = 40 + int(random() % 420);
    const int n = reader.Number(frame);
    EXPECT_NEAR(n, frame, kGop) << "frame " << frame;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(reader.Number(frame + k), n + k);
  }
}

// A frame past the last picture gives 2 with the last picture, whatever
// read came before it (a read of the last frame, another frame, or one past
// the end) and however far past the end it lies; frames read after it are
// their own pictures again.
TEST(VideoReads, FramesPastTheLastPictureGiveTheLastPictureWith2) {
  struct Case {
    const char* fixture;
    int frames;
  };
  const Case cases[] = {
      {"mpeg.mpg", 100}, {"short.mpg", 30}, {"rate_given.vob", 50}, {"long_bf0.vob", 500}, {"es.m1v", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    mdtest::MdApi api;
    VideoReader reader(api, mdtest::Fixture(c.fixture));
    ASSERT_GE(reader.slot, 0);
    const int n = c.frames;
    const int order[] = {10, n,  10,     n + 10, 3,  n + 1, n + 1, n - 1,     n, 0, n + 5,
                         4,  5,  n - 2,  n - 1,  n,  20,    n - 1, n + 40, 7, n + 100000, n - 1, n};
    for (int frame : order) {
      int number = -1;
      void* picture = nullptr;
      if (frame < n) {
        EXPECT_EQ(reader.Read(frame, &number, &picture), MD_READ_DONE) << "frame " << frame;
        EXPECT_EQ(number, frame);
      } else {
        EXPECT_EQ(reader.Read(frame, &number, &picture), MD_READ_END) << "frame " << frame;
        EXPECT_EQ(number, n - 1) << "frame " << frame;
      }
      EXPECT_NE(picture, nullptr);
    }
  }
}

// A stream whose picture size changes after 30 frames (240x176, then
// 176x120): the reader is set up for the first size, so a picture of the
// other size is one it cannot show, like one the decoder refuses. Reading
// one fails and leaves the frame buffer as it was; the frames of the first
// size read as before, whatever came between. Read in order, the frames of
// the first size come out until the size changes, and nothing after it.
TEST(VideoReads, PicturesOfAnotherSizeThanTheFirstAreNotShown) {
  constexpr int kFirstSize = 30;
  for (const char* fixture : {"size_change.mpg", "size_change.m1v"}) {
    SCOPED_TRACE(fixture);
    mdtest::MdApi api;
    BITMAPINFOHEADER header{};
    VideoReader reader(api, mdtest::Fixture(fixture));
    ASSERT_GE(reader.slot, 0);
    void* buffer = nullptr;
    int number = -1;
    ASSERT_EQ(reader.Read(5, &number, &buffer), MD_READ_DONE);
    EXPECT_EQ(number, 5);
    std::memcpy(&header, buffer, sizeof header);
    EXPECT_EQ(header.biWidth, 240);
    EXPECT_EQ(header.biHeight, 176);
    const mdtest::Picture five = mdtest::CopyPicture(buffer);
    for (int frame : {45, 33, 58, 40}) {
      void* picture = nullptr;
      EXPECT_EQ(reader.Read(frame, &number, &picture), MD_READ_FAILED) << "frame " << frame;
      EXPECT_EQ(picture, nullptr) << "frame " << frame;
      EXPECT_EQ(mdtest::CopyPicture(buffer).pixels, five.pixels) << "frame " << frame;
    }
    for (int frame : {12, 0, 27, 5}) EXPECT_EQ(reader.Number(frame), frame);

    VideoReader sequential(api, mdtest::Fixture(fixture));
    ASSERT_GE(sequential.slot, 0);
    int frame = 0;
    for (; frame < 2 * kFirstSize; ++frame) {
      if (sequential.Read(frame, &number) != MD_READ_DONE) break;
      EXPECT_EQ(number, frame);
    }
    EXPECT_GE(frame, kFirstSize - 2);
    EXPECT_LE(frame, kFirstSize);
  }
}

// The bit_rate_value of a file's first sequence header.
uint32_t BitRateValue(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i + 11 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3)
      return uint32_t(bytes[i + 8]) << 10 | uint32_t(bytes[i + 9]) << 2 | bytes[i + 10] >> 6;
  return 0;
}

// MPEG-2 video made by ffmpeg without -maxrate says bit_rate_value 0x3FFFF
// (the rate not given) at Main Level: it reads frame by frame like the same
// pictures with a rate given, the last picture again past the end.
TEST(VideoReads, StreamsWithoutAGivenRateReadLikeTheirControls) {
  constexpr int kFrames = 50;
  for (const char* kind : {"m2v", "vob"}) {
    SCOPED_TRACE(kind);
    const fs::path free = mdtest::Fixture((std::string("rate_free.") + kind).c_str());
    const fs::path given = mdtest::Fixture((std::string("rate_given.") + kind).c_str());
    ASSERT_EQ(BitRateValue(test::ReadFile(free)), 0x3FFFFu);
    ASSERT_EQ(BitRateValue(test::ReadFile(given)), 8000000u / 400);
    mdtest::MdApi api;
    VideoReader a(api, free), b(api, given);
    ASSERT_GE(a.slot, 0);
    ASSERT_GE(b.slot, 0);
    // Random reads within the first 1.5 s (exact in an elementary stream
    // too), then every frame in order.
    std::vector<int> order = {25, 13, 30, 1};
    for (int frame = 0; frame < kFrames; ++frame) order.push_back(frame);
    for (int frame : order) {
      int na = -1, nb = -1;
      EXPECT_EQ(a.Read(frame, &na), MD_READ_DONE) << "frame " << frame;
      EXPECT_EQ(b.Read(frame, &nb), MD_READ_DONE) << "frame " << frame;
      EXPECT_EQ(na, frame);
      EXPECT_EQ(nb, frame);
    }
    int n = -1;
    EXPECT_EQ(a.Read(kFrames, &n), MD_READ_END);
    EXPECT_EQ(n, kFrames - 1);
  }
}

// A stream that the decoder refuses at its first picture (bit_rate_value
// beyond Main Level's 37500 in every sequence header of a Main Level
// stream) does not open a reader, and leaves nothing behind.
TEST(Slots, AStreamTheDecoderRefusesDoesNotOpen) {
  test::TempDir dir;
  std::vector<uint8_t> bytes = test::ReadFile(mdtest::Fixture("rate_free.m2v"));
  int patched = 0;
  for (size_t i = 0; i + 11 <= bytes.size(); ++i) {
    if (!(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3)) continue;
    bytes[i + 10] &= 0xBF;  // 0x3FFFF becomes 0x3FFFE
    ++patched;
  }
  ASSERT_GT(patched, 1);
  ASSERT_EQ(BitRateValue(bytes), 0x3FFFEu);
  test::WriteFile(dir / "refused.m2v", bytes);
  mdtest::MdApi api;
  const SIZE_T blocks = OrvLiveGlobalBlocks();
  EXPECT_EQ(api.videoBegin((dir / "refused.m2v").c_str(), nullptr, 0), MD_BEGIN_FAILED);
  EXPECT_EQ(OrvLiveGlobalBlocks(), blocks);
  EXPECT_FALSE(fs::exists(mdtest::ProgramFolder() + "KxVideo0.dll"));
  // The stream as it was opens.
  const int32_t slot = api.videoBegin(mdtest::Fixture("rate_free.m2v").c_str(), nullptr, 0);
  EXPECT_GE(slot, 0);
  api.videoEnd(slot);
}

// Slot numbers outside 0 to 99, and slots not in use, are refused.
TEST(Slots, NumbersNotInUseAreRefused) {
  mdtest::MdApi api;
  void* out = nullptr;
  for (int32_t slot : {-1, 100, 5000, 3}) {
    EXPECT_EQ(api.video(slot, 0, &out, 0), MD_READ_FAILED);
    EXPECT_EQ(api.audio(slot, 0, 100, &out, 0), MD_READ_FAILED);
    api.videoEnd(slot);
    api.audioEnd(slot);
  }
}

// The 101st begin of a kind fails; a failing begin leaves no slot, no
// library copy and no global memory behind.
TEST(Slots, FailingBeginsLeaveNothing) {
  mdtest::MdApi api;
  const std::string bin = mdtest::ProgramFolder();
  const SIZE_T blocks = OrvLiveGlobalBlocks();
  const fs::path video = mdtest::Fixture("es.m1v"), audio = mdtest::Fixture("es.mp2");
  const auto failing = [&] {
    EXPECT_EQ(api.videoBegin("/no/such/file.mpg", nullptr, 0), MD_BEGIN_FAILED);
    EXPECT_EQ(api.videoBegin(mdtest::Fixture("audio_only.mpg").c_str(), nullptr, 0), MD_BEGIN_FAILED);
    EXPECT_EQ(api.audioBegin(mdtest::Fixture("layer3.mp3").c_str(), nullptr, 0), MD_BEGIN_FAILED);
    EXPECT_EQ(api.audioBegin("/no/such/file.mp2", nullptr, 0), MD_BEGIN_FAILED);
  };
  failing();
  EXPECT_EQ(OrvLiveGlobalBlocks(), blocks);
  std::vector<int32_t> videos, audios;
  for (int i = 0; i < 100; ++i) {
    videos.push_back(api.videoBegin(video.c_str(), nullptr, 0));
    audios.push_back(api.audioBegin(audio.c_str(), nullptr, 0));
    ASSERT_EQ(videos.back(), i);
    ASSERT_EQ(audios.back(), i);
  }
  const SIZE_T open = OrvLiveGlobalBlocks();
  EXPECT_EQ(api.videoBegin(video.c_str(), nullptr, 0), MD_BEGIN_FAILED);
  EXPECT_EQ(api.audioBegin(audio.c_str(), nullptr, 0), MD_BEGIN_FAILED);
  EXPECT_EQ(OrvLiveGlobalBlocks(), open);
  // Freed slots are taken again, lowest first.
  api.videoEnd(42);
  api.audioEnd(17);
  EXPECT_FALSE(fs::exists(bin + "KxVideo42.dll"));
  EXPECT_EQ(api.videoBegin(video.c_str(), nullptr, 0), 42);
  EXPECT_EQ(api.audioBegin(audio.c_str(), nullptr, 0), 17);
  for (int32_t s : videos) api.videoEnd(s);
  for (int32_t s : audios) api.audioEnd(s);
  failing();
  EXPECT_EQ(OrvLiveGlobalBlocks(), blocks);
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(fs::exists(bin + "KxVideo" + std::to_string(i) + ".dll"));
    EXPECT_FALSE(fs::exists(bin + "KxDisp" + std::to_string(i) + ".dll"));
  }
}

// The decoder copies read their reduction setting at every open: with one
// that reduces the pictures, which the display copy would read past their
// end, a reader does not open.
TEST(Slots, AReducingDecoderSettingFailsTheBegin) {
  test::TempDir dir;
  test::ScopedEnv registry("ORV_REGISTRY", (dir / "registry.txt").c_str());
  mdtest::MdApi api;
  const fs::path file = mdtest::Fixture("long_bf0.vob");
  const SIZE_T blocks = OrvLiveGlobalBlocks();
  for (DWORD downScale : {2u, 0u}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\MPEG Decoder", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "DownScale", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&downScale), sizeof downScale);
    RegCloseKey(key);
    const int32_t slot = api.videoBegin(file.c_str(), nullptr, 0);
    if (downScale == 2) {
      EXPECT_EQ(slot, MD_BEGIN_FAILED);
      EXPECT_EQ(OrvLiveGlobalBlocks(), blocks);
    } else {
      EXPECT_GE(slot, 0);
      api.videoEnd(slot);
    }
  }
}

}  // namespace
