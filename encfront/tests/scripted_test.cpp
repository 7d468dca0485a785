// The rings, the pacing, the system worker and the video library's answers,
// on scripted stand-ins of the video library and the multiplexer.
#include <gtest/gtest.h>

#include "peers.h"
#include "scripted_session.h"

namespace encfront_test {
namespace {

using namespace orv::test;

constexpr const char* kSse2 = "mmx,sse,sse2";
constexpr DWORD kBeginCallBackOnly = 0, kBeginWriteFile = 1;

TEST(Rings, NineVideoSlotsFiveFilledBeforeTheFirstIsFinished) {
  CpuFeatures cpu(kSse2);
  FakeGate gate;
  ScopedScript script({.cells = "h"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(0));
  ASSERT_EQ(s.configured(), ENC_OK);
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  EXPECT_EQ(s.client().set.videoSlotCount, 9u) << "B = 2";
  EXPECT_EQ(s.client().set.videoSlotSize, 720u * 3 * 480);
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.Picture(p), ENC_OK) << i;
  EncodeFeedData d{};
  EXPECT_EQ(s.Picture(p, 0, &d), ENC_NO_FREE_SLOT);
  EXPECT_EQ(d.word8, 5u);
  gate.Open();
  DWORD r;
  while ((r = s.Picture(p)) == ENC_NO_FREE_SLOT) {
  }
  EXPECT_EQ(r, ENC_OK);
  EXPECT_EQ(s.VideoFlush(), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  EXPECT_EQ(s.recorder().Units({ID_MPEG_FILEENCVIDEO, ID_MPEG_FILEENCVIDEO_FLUSH}), 6u);
}

TEST(Rings, SlotsOfPlanarPicturesAndOfAudioAlone) {
  CpuFeatures cpu(kSse2);
  struct Case {
    const char* what;
    LONG width, height;
    WORD bitCount, channels;
    DWORD sampleRate;
    DWORD videoSlots, videoSlotSize, audioSlots, audioSlotSize;
  } cases[] = {
      // (352 + 4) x (256 + 4) x 3 / 2
      {"352 x 240 IYUV", 352, 240, 12, 0, 44100, 9, 138840, 0, 0},
      // 48000 / 30 + 1 sample frames of 4 bytes
      {"48 kHz stereo alone", 0, 0, 0, 2, 48000, 0, 0, 15, 6404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrontEnd fe(ScriptedLibraries());
    SessionSetup setup = ScriptedSetup(c.channels);
    setup.width = c.width;
    setup.height = c.height;
    setup.sampleRate = c.sampleRate;
    Session s(fe, setup);
    if (c.bitCount == 12) {
      s.client().video.header.biBitCount = 12;
      s.client().video.header.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
    }
    ASSERT_EQ(fe.configure(nullptr, s.handle(), &s.client().set, 4), ENC_OK);
    ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
    EXPECT_EQ(s.client().set.videoSlotCount, c.videoSlots);
    EXPECT_EQ(s.client().set.videoSlotSize, c.videoSlotSize);
    EXPECT_EQ(s.client().set.audioSlotCount, c.audioSlots);
    EXPECT_EQ(s.client().set.audioSlotSize, c.audioSlotSize);
    EXPECT_EQ(s.ChunkBytes(), c.audioSlotSize) << "37 reports the chunk";
    EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
  }
}

TEST(Pacing, SixteenPicturesAheadOfAudioGiveSixtyEight) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  // Up to 15 pictures coded ahead of the audio, a picture is taken.
  ASSERT_EQ(PicturesCoded(s, 16), ENC_OK);
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  EncodeFeedData d{};
  EXPECT_EQ(s.Picture(p, 0, &d), ENC_FEED_OTHER_FIRST);
  EXPECT_EQ(d.word3, 0u) << "no slot was touched";
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
}

TEST(Pacing, AudioIsTakenWhateverItsLeadOnceAllPicturesAreIn) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(2, 50, 5));
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  const std::vector<int16_t> pcm = Tone(44100 * 4, 2, 44100);
  const DWORD chunk = s.ChunkBytes();
  size_t at = 0;
  DWORD r = ENC_OK;
  for (int i = 0; i < 400 && r != ENC_FEED_OTHER_FIRST; ++i) {
    r = s.Pcm(pcm.data() + at / 2, chunk);
    if (r == ENC_OK) at += chunk;
    if (r == ENC_NO_FREE_SLOT) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(r, ENC_FEED_OTHER_FIRST) << "audio 16 pictures ahead waits for the pictures";
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(s.Picture(p), ENC_OK);
  for (int i = 0; i < 60; ++i) {
    r = s.Pcm(pcm.data() + at / 2, chunk);
    ASSERT_NE(r, ENC_FEED_OTHER_FIRST) << i;
    if (r == ENC_OK) at += chunk;
  }
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
}

// A client whose pictures end before the planned count flushes the video;
// from then on the audio is taken whatever its lead (it was held back for
// pictures that never come, 68 for ever). And the other way round: pictures
// after the audio's flush are not held back for audio. Without a wait for a
// slot the client outruns the worker: a full ring answers 64 then, never 68
// for the stream that has ended. The feeds retry until their data is in or
// a generous time is up.
TEST(Pacing, AStreamFlushedEarlyNoLongerHoldsTheOtherBack) {
  CpuFeatures cpu(kSse2);
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20) * kSlowdown; };
  {
    FrontEnd fe(ScriptedLibraries());
    Session s(fe, ScriptedSetup(2, 0, 50));
    ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
    std::vector<BYTE> p;
    PatternPicture(0, 720, 480, &p);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(s.Picture(p), ENC_OK);
    DWORD r;
    while ((r = s.VideoFlush()) == ENC_NO_FREE_SLOT) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(r, ENC_OK);
    const std::vector<int16_t> pcm = Tone(44100 * 4, 2, 44100);
    const DWORD chunk = s.ChunkBytes();
    size_t at = 0;
    for (const auto until = deadline(); at + chunk <= pcm.size() * 2 && std::chrono::steady_clock::now() < until;) {
      r = s.Pcm(pcm.data() + at / 2, chunk);
      ASSERT_NE(r, ENC_FEED_OTHER_FIRST) << "audio " << at / 4 << " samples in";
      if (r == ENC_OK) at += chunk;
      if (r == ENC_NO_FREE_SLOT) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(at, size_t(44100) * 4) << "more than a second of audio after five pictures";
    EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
  }
  {
    FrontEnd fe(ScriptedLibraries());
    Session s(fe, ScriptedSetup(2, 0, 300));
    ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
    DWORD r;
    while ((r = s.AudioFlush()) == ENC_NO_FREE_SLOT) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(r, ENC_OK);
    std::vector<BYTE> p;
    PatternPicture(0, 720, 480, &p);
    int taken = 0;
    for (const auto until = deadline(); taken < 40 && std::chrono::steady_clock::now() < until;) {
      r = s.Picture(p);
      ASSERT_NE(r, ENC_FEED_OTHER_FIRST) << "picture " << taken;
      if (r == ENC_OK) ++taken;
      if (r == ENC_NO_FREE_SLOT) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(taken, 40);
    EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
  }
}

TEST(Pacing, AFullRingAnswersAPictureSixtyFiveAndAFlushSixtyFour) {
  CpuFeatures cpu(kSse2);
  FakeGate gate;
  // The multiplexer keeps the first audio block for more video.
  ScopedScript script({.cells = "h", .muxAudio = "16,0"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  const std::vector<int16_t> pcm = Tone(44100, 2, 44100);
  ASSERT_EQ(s.Pcm(pcm.data(), s.ChunkBytes()), ENC_OK);
  ASSERT_TRUE(s.recorder().WaitFor(ID_MPEG_FILESYSTEM, 1));
  EXPECT_EQ(s.recorder().Of(ID_MPEG_FILESYSTEM).front().status, ENC_AUDIO_HELD);
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(s.Picture(p), ENC_OK) << i;
  EXPECT_EQ(s.Picture(p), ENC_GIVEN_UP) << "the multiplexer needs video the full ring cannot give";
  EXPECT_EQ(s.VideoFlush(), ENC_NO_FREE_SLOT) << "a flush is never given up";
  gate.Open();
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
}

// A session of pictures and audio fed in step on scripted stand-ins,
// writing its file: every byte the workers reported once in the file.
void RunWrittenSession(Session& s, const fs::path& out, DWORD pictures, DWORD expectedEnd = ENC_OK,
                       LONG width = 720, LONG height = 480) {
  ASSERT_EQ(s.Begin(kBeginWriteFile, out.string()), ENC_OK);
  EXPECT_EQ(s.FeedAll(Pattern(width, height), Tone(DWORD(pictures * 1001.0 / 30000 * 44100), 2, 44100), pictures),
            ENC_OK);
  EXPECT_EQ(s.End(), expectedEnd);
}

TEST(SystemWorker, AVideoBlockNotTakenStaysAndAudioGoesFirst) {
  CpuFeatures cpu(kSse2);
  // The 24th video block, once audio flows, is not taken the first time.
  ScopedScript script({.muxVideo = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,15,0"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  LogSystemSteps(s.recorder(), fe.folder());
  TempDir dir("orvscripted");
  RunWrittenSession(s, dir / "out.mpg", 40);
  const std::vector<MuxStep> steps = MuxSteps(fe.folder());
  size_t refused = 0;
  while (refused < steps.size() && !(steps[refused].kind == 'v' && steps[refused].answer == 15)) ++refused;
  ASSERT_LT(refused, steps.size());
  size_t next = refused + 1;
  while (next < steps.size() && steps[next].kind != 'v') ++next;
  ASSERT_LT(next, steps.size());
  EXPECT_EQ(steps[next].bytes, steps[refused].bytes) << "the same block again";
  EXPECT_EQ(steps[next].answer, 0u);
  bool audioBetween = false;
  for (size_t i = refused + 1; i < next; ++i) audioBetween = audioBetween || steps[i].kind == 'a';
  EXPECT_TRUE(audioBetween) << "audio is offered while the video block waits";
  Recorder& r = s.recorder();
  EXPECT_EQ(fs::file_size(dir / "out.mpg"), r.Bytes({38, 41, 39, 42}));
}

TEST(SystemWorker, PauseAnswersHoldTheOtherStreamForAStep) {
  CpuFeatures cpu(kSse2);
  struct Case {
    const char* what;
    Script script;
    bool audioFirst;  // the stream that is not held comes ahead, so its records wait
    char paused;
    DWORD answer;
  } cases[] = {
      // The tenth audio block asks to pause audio: the next step takes video alone.
      {"audio held", {.muxAudio = "0,0,0,0,0,0,0,0,0,17,0"}, false, 'a', 17},
      // The tenth video block asks to pause video: the next step takes audio alone.
      {"video held", {.muxVideo = "0,0,0,0,0,0,0,0,0,18,0"}, true, 'v', 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedScript script(c.script);
    FrontEnd fe(ScriptedLibraries());
    Session s(fe, ScriptedSetup());
    LogSystemSteps(s.recorder(), fe.folder());
    TempDir dir("orvscripted");
    ASSERT_EQ(s.Begin(kBeginWriteFile, (dir / "out.mpg").string()), ENC_OK);
    ASSERT_EQ(s.FeedAll(Pattern(), Tone(DWORD(40 * 1001.0 / 30000 * 44100), 2, 44100), 40, 0, true, c.audioFirst),
              ENC_OK);
    EXPECT_EQ(s.End(), ENC_OK);
    // The calls of the step after the pause, up to the next 40.
    const std::vector<MuxStep> steps = MuxSteps(fe.folder());
    std::string next;
    size_t i = 0;
    while (i < steps.size() && !(steps[i].kind == c.paused && steps[i].answer == c.answer)) ++i;
    while (i < steps.size() && steps[i].kind != 'M') ++i;
    for (++i; i < steps.size() && steps[i].kind != 'M'; ++i) next += steps[i].kind;
    EXPECT_EQ(next.find(c.paused), std::string::npos) << "held for a step: " << next;
    EXPECT_EQ(fs::file_size(dir / "out.mpg"), s.recorder().Bytes({38, 41, 39, 42}));
  }
}

TEST(SystemWorker, RefusedBlocksReachTheFileOnce) {
  CpuFeatures cpu(kSse2);
  ScopedScript script({.muxVideo = "0,15,*", .muxAudio = "16,0,0,*"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  TempDir dir("orvscripted");
  RunWrittenSession(s, dir / "out.mpg", 60);
  EXPECT_EQ(fs::file_size(dir / "out.mpg"), s.recorder().Bytes({38, 41, 39, 42}));
  EXPECT_EQ(s.recorder().Of(ID_MPEG_FILESYSTEM_FLUSH).front().status, ENC_OK);
}

TEST(SystemWorker, RefusalsAfterTheOtherStreamEndedEndTheWorkerWithSixtyFive) {
  CpuFeatures cpu(kSse2);
  // Video is never taken: once audio has ended, each refusal is a failed
  // wait for audio.
  ScopedScript script({.muxVideo = "15"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  TempDir dir("orvscripted");
  RunWrittenSession(s, dir / "out.mpg", 60);
  ASSERT_EQ(s.recorder().Count(ID_MPEG_FILESYSTEM_FLUSH), 1u);
  EXPECT_EQ(s.recorder().Of(ID_MPEG_FILESYSTEM_FLUSH).front().status, ENC_GIVEN_UP);
  EXPECT_EQ(fs::file_size(dir / "out.mpg"), s.recorder().Bytes({39, 42})) << "every audio byte, once";
}

TEST(SystemWorker, ASlowMultiplexerNeverLosesAnOutputSlot) {
  CpuFeatures cpu(kSse2);
  // The workers code far ahead of a multiplexer that takes 10 ms a block:
  // they come round to their first output slot before it was released.
  ScopedScript script({.muxVideo = "d10", .muxAudio = "d10"});
  FrontEnd fe(ScriptedLibraries());
  SessionSetup setup = ScriptedSetup();
  setup.width = 352;
  setup.height = 240;
  Session s(fe, setup);
  TempDir dir("orvscripted");
  RunWrittenSession(s, dir / "out.mpg", 200, ENC_OK, 352, 240);
  size_t stale = 0;
  for (const std::string& line : fe.folder().Log()) stale += line.find(" stale") != std::string::npos;
  EXPECT_EQ(stale, 0u);
  EXPECT_EQ(fs::file_size(dir / "out.mpg"), s.recorder().Bytes({38, 41, 39, 42}));
}

TEST(SystemWorker, EndsEarlyWhenVideoEndedAndAudioRunsFarAhead) {
  CpuFeatures cpu(kSse2);
  ScopedScript script({.muxAudio = "17"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(2, 50, 30));
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  size_t fed = 0;
  FeedAudioPastTheVideo(s, 4, [&] { return s.recorder().Count(ID_MPEG_FILESYSTEM_FLUSH) > 0; }, &fed);
  EXPECT_TRUE(s.recorder().WaitFor(ID_MPEG_FILESYSTEM_FLUSH, 1, 5000)) << "the system stream ended before the audio";
  EXPECT_LT(fed, size_t(44100 * 4 * 4 - s.ChunkBytes()));
  s.End();
  EXPECT_EQ(s.recorder().Count(ID_MPEG_FILESYSTEM_FLUSH), 1u);
}

// The video library's answers and what the session makes of them.
TEST(VideoCells, LibraryAnswersBecomeTheFrontEndsCodes) {
  CpuFeatures cpu(kSse2);
  struct Case {
    const char* cells;
    DWORD status;       // of the second picture's 38
    DWORD afterwards;   // the third picture's answer
    bool flushCalled;
  } cases[] = {
      {"0,12", ENC_LIBRARY_FRAME_FLAG, ENC_LIBRARY_FRAME_FLAG, false},
      {"0,13", ENC_OUTPUT_OVERFLOW, ENC_OUTPUT_OVERFLOW, false},
      {"0,14", ENC_OK, ENC_OK, true},  // every planned picture is done: an early success
      {"0,99", ENC_LIBRARY_CODING, ENC_LIBRARY_CODING, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    ScopedScript script({.cells = c.cells});
    FrontEnd fe(ScriptedLibraries());
    Session s(fe, ScriptedSetup(0));
    ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
    ASSERT_EQ(PicturesCoded(s, 2), ENC_OK);
    std::vector<BYTE> p;
    PatternPicture(0, 720, 480, &p);
    EXPECT_EQ(s.recorder().Of(ID_MPEG_FILEENCVIDEO)[1].status, c.status);
    EXPECT_EQ(s.Picture(p), c.afterwards);
    s.VideoFlush();
    s.End();
    EXPECT_EQ(LoggedCalls(fe.folder(), "QzVideoEncodeFlush") > 0, c.flushCalled);
  }
}

TEST(VideoCells, EndWaitsForASlowFlush) {
  CpuFeatures cpu(kSse2);
  ScopedScript script({.flush = "d1500"});
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(0));
  s.recorder().Keep({ID_MPEG_FILEENCVIDEO, ID_MPEG_FILEENCVIDEO_FLUSH});
  TempDir dir("orvscripted");
  ASSERT_EQ(s.Begin(kBeginWriteFile, (dir / "out.m2v").string()), ENC_OK);
  ASSERT_EQ(s.FeedAll(Pattern(), {}, 10, 0, false), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  ASSERT_EQ(s.recorder().Count(ID_MPEG_FILEENCVIDEO_FLUSH), 1u);
  EXPECT_EQ(s.recorder().Of(ID_MPEG_FILEENCVIDEO_FLUSH).front().bytes, 32u);
  EXPECT_EQ(ReadFile(dir / "out.m2v"), s.recorder().Stream({ID_MPEG_FILEENCVIDEO, ID_MPEG_FILEENCVIDEO_FLUSH}));
}

}  // namespace
}  // namespace encfront_test
