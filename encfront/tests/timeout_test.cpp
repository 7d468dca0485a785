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
  ASSERT_EQ(PicturesCoded(s, 16), ENC_OK);
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  // 1001 steps of 33 ms (33 ms in all here) for audio that never comes.
  EXPECT_EQ(s.Picture(p), ENC_GIVEN_UP);
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
}

TEST(Timeouts, NeitherStreamForFiveHundredWaitsForcesTheFlush) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  // About 1000 waits of 330 ms (a third of a millisecond here): however
  // slowly the machine runs them, the wait for the flush outlasts them.
  ASSERT_TRUE(s.recorder().WaitFor(ID_MPEG_FILESYSTEM_FLUSH, 1, 120000 * kSlowdown));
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
  // The hand-off waits a second (here): the pictures are never refused
  // for a slot the video worker is slow to free.
  ScopedScript script({.muxAudio = "17"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(2, 1000000, 30));
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  EXPECT_EQ(FeedAudioPastTheVideo(s, 30, [] { return false; }), ENC_GIVEN_UP);
  EXPECT_EQ(s.recorder().Count(ID_MPEG_FILESYSTEM_FLUSH), 1u) << "the system worker ended before the audio worker";
  s.End(1);
}

TEST(Timeouts, AnOutputSlotStillHeldAfterARoundIsWaitedFor) {
  CpuFeatures cpu(kSse2);
  // Each block takes the multiplexer longer than the workers' rounds of
  // waiting for an output slot (9000 ms, 9 ms here); End waits on while
  // the workers move. An output slot holds a second of pictures: the last
  // of 203 fills one, so the video worker still waits for the next slot,
  // taking no step of its own, when End comes to wait for its flush.
  ScopedScript script({.muxVideo = "d10000", .muxAudio = "d10000"});
  FrontEnd fe(ScriptedLibraries());
  SessionSetup setup = ScriptedSetup(2, 1000000, 203);  // a hand-off of 1 s here
  setup.width = 352;
  setup.height = 240;
  Session s(fe, setup);
  TempDir dir("orvtimeout");
  ASSERT_EQ(s.Begin(1, (dir / "out.mpg").string()), ENC_OK);
  ASSERT_EQ(s.FeedAll(Pattern(352, 240), Tone(DWORD(203 * 1001.0 / 30000 * 44100), 2, 44100), 203), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  size_t stale = 0;
  for (const std::string& line : fe.folder().Log()) stale += line.find(" stale") != std::string::npos;
  EXPECT_EQ(stale, 0u) << "no output slot overwritten before it was taken";
  EXPECT_EQ(fs::file_size(dir / "out.mpg"), s.recorder().Bytes({38, 41, 39, 42}));
}

// Once the video has ended, the audio goes on alone for eight seconds,
// each audio block taking the multiplexer 10000 ms (10 ms here): the audio
// worker waits for each output slot much longer than a round while the
// system worker still takes its blocks, and End waits while the system
// worker moves although the audio worker takes no step meanwhile. The
// session keeps the whole output.
TEST(Timeouts, AnOutputSlotHeldAfterTheOtherStreamEndedIsWaitedFor) {
  CpuFeatures cpu(kSse2);
  ScopedScript script({.muxAudio = "d10000"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(2, 1000000, 30));  // a hand-off of 1 s here
  TempDir dir("orvtimeout");
  ASSERT_EQ(s.Begin(1, (dir / "out.mpg").string()), ENC_OK);
  size_t fed = 0;
  ASSERT_EQ(FeedAudioPastTheVideo(s, 10, [] { return false; }, &fed), ENC_OK);
  DWORD r;
  while ((r = s.AudioFlush()) == ENC_NO_FREE_SLOT) {
  }
  ASSERT_EQ(r, ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  EXPECT_GE(fed, size_t(44100 * 4 * 9)) << "the audio went on well past the video";
  EXPECT_EQ(s.recorder().Count(ID_MPEG_FILEENCVIDEO), 30u);
  // Every sample fed was coded, the last chunk filled up with silence.
  const size_t chunk = s.ChunkBytes();
  EXPECT_EQ(s.recorder().Units({ID_MPEG_FILEENCAUDIO, ID_MPEG_FILEENCAUDIO_FLUSH}) * 4, (fed + chunk - 1) / chunk * chunk);
  EXPECT_EQ(fs::file_size(dir / "out.mpg"), s.recorder().Bytes({38, 41, 39, 42}));
}

}  // namespace
}  // namespace encfront_test
