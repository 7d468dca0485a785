// The session's waits and time-outs, with every wait of the platform
// shrunk a thousandfold (ORV_TIME_SCALE).
#include <gtest/gtest.h>

#include <cstdlib>

#include "peers.h"
#include "scripted_session.h"

namespace encfront_test {
namespace {

using namespace orv::test;

// Before anything reads the clock's scale.
const bool kScaled = setenv("ORV_TIME_SCALE", "0.001", 1) == 0;

constexpr const char* kSse2 = "mmx,sse,sse2";
constexpr DWORD kBeginCallBackOnly = 0;

void SetEncodeOption(const char* value, DWORD v) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\BRAXEL2\\FileEnc Option\\Encode Option", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
}

TEST(Timeouts, NoSkipWaitsForTheOtherStreamThenGivesUp) {
  ASSERT_TRUE(kScaled);
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  SetEncodeOption("bNoSkip", 1);
  Session s(fe, ScriptedSetup());
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  for (size_t i = 0; i < 16; ++i) {
    DWORD r;
    while ((r = s.Picture(p)) == ENC_NO_FREE_SLOT) {
    }
    ASSERT_EQ(r, ENC_OK) << i;
    ASSERT_TRUE(s.recorder().WaitFor(ID_MPEG_FILEENCVIDEO, i + 1));
  }
  // 1001 steps of 33 ms (33 ms in all here) for audio that never comes.
  EXPECT_EQ(s.Picture(p), ENC_GIVEN_UP);
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
}

TEST(Timeouts, NeitherStreamForFiveHundredWaitsForcesTheFlush) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  ASSERT_TRUE(s.recorder().WaitFor(ID_MPEG_FILESYSTEM_FLUSH, 1, 20000));
  EXPECT_EQ(s.recorder().Of(ID_MPEG_FILESYSTEM_FLUSH).front().status, ENC_GIVEN_UP);
  s.End(1);
  EXPECT_EQ(s.recorder().Count(ID_MPEG_FILESYSTEM_FLUSH), 1u);
}

TEST(Timeouts, AStoppedSystemWorkerSendsOneEmptyFlush) {
  CpuFeatures cpu(kSse2);
  FakeGate gate;
  // The video library never ends its flush: the system stream cannot end.
  ScopedScript script({.flush = "h"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  ASSERT_EQ(s.FeedAll(Pattern(), Tone(44100, 2, 44100), 20, 0, false), ENC_OK);
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
  const std::vector<Message> flushes = s.recorder().Of(ID_MPEG_FILESYSTEM_FLUSH);
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes.front().bytes, 0u);
  EXPECT_EQ(flushes.front().status, ENC_OK) << "the status of the last step";
}

TEST(Timeouts, ALibraryThatNeverSignalsGivesTwentyThree) {
  CpuFeatures cpu(kSse2);
  ScopedScript script({.cells = "0,s"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(0));
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  for (int i = 0; i < 2; ++i) {
    DWORD r;
    while ((r = s.Picture(p)) == ENC_NO_FREE_SLOT) {
    }
    ASSERT_EQ(r, ENC_OK);
  }
  ASSERT_TRUE(s.recorder().WaitFor(ID_MPEG_FILEENCVIDEO, 2));
  EXPECT_EQ(s.recorder().Of(ID_MPEG_FILEENCVIDEO)[1].status, ENC_LIBRARY_CODING);
  s.End(1);
}

TEST(Timeouts, AWorkerWhoseSlotIsNeverReleasedEndsWithSixtyFive) {
  CpuFeatures cpu(kSse2);
  // The system stream ends early (video ended, audio far ahead and asked
  // to pause); the audio worker comes to an output slot nobody releases.
  ScopedScript script({.muxAudio = "17"});
  FrontEnd fe(ScriptedLibraries());
  SessionSetup setup = ScriptedSetup();
  setup.pictures = 30;
  Session s(fe, setup);
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  const std::vector<int16_t> pcm = Tone(44100 * 30, 2, 44100);
  ASSERT_EQ(s.FeedAll(Pattern(), std::vector<int16_t>(pcm.begin(), pcm.begin() + 44100 * 2), 30, 0, false), ENC_OK);
  ASSERT_EQ(s.VideoFlush(), ENC_OK);
  size_t at = 44100 * 2 * 2;
  DWORD r = ENC_OK;
  while (at + s.ChunkBytes() < pcm.size() * 2 && r != ENC_GIVEN_UP) {
    r = s.Pcm(reinterpret_cast<const BYTE*>(pcm.data()) + at, s.ChunkBytes());
    if (r == ENC_OK) at += s.ChunkBytes();
  }
  EXPECT_EQ(r, ENC_GIVEN_UP);
  EXPECT_EQ(s.recorder().Count(ID_MPEG_FILESYSTEM_FLUSH), 1u);
  s.End(1);
}

}  // namespace
}  // namespace encfront_test
