// Begin, End, the feeding exports and Close through the exports: their
// answers, the announcements, and the mends of what they accept.
#include <gtest/gtest.h>

#include <regex>

#include "peers.h"
#include "scripted_session.h"

namespace encfront_test {
namespace {

using namespace orv::test;

// Drives the exports for beginning, feeding, ending and closing a session and checks each answer
// against what the callback announced. A test first narrows the CPU features, then builds a
// FrontEnd on the scripted libraries and a Session on that; the Session opens the instance and,
// unless told otherwise, configures it, so Begin, the feeds and End can follow in that order. The
// Session's recorder gathers the callback messages over its whole life, so checks look at its
// newest entry or at a difference in counts. The later tests cover the log, whose mode is read
// from the registry, and the making of silent audio outside a session.
constexpr const char* kSse2 = "mmx,sse,sse2";
constexpr DWORD kBeginCallBackOnly = 0, kBeginWriteFile = 1;

// The rows pin the order of Begin's checks: mode 2 is refused even with a null handle, so the mode
// comes before the handle. The first three refusals reach no callback; the last three come once
// handle and callback are accepted, and are announced once each with the code Begin returns.
TEST(BeginEnd, RefusalsAreAnnouncedWhenACallbackIsGiven) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup());
  PFN_MPEGEncodeBegin begin = nullptr;
  PFN_MPEGEncodeEnd end = nullptr;
  fe.Bind(begin, "MPEGEncodeBegin");
  fe.Bind(end, "MPEGEncodeEnd");
  EncodeCallBackInfo info{&Recorder::CallBack, nullptr, nullptr};
  EncodeCallBackInfo none{nullptr, nullptr, nullptr};
  EncodeParamSet& set = s.client().set;
  // Video plus system without audio is the refused type 5. Video alone is a type of its own, but
  // this session was configured with audio too, so that block gives ENC_NOT_FITTING instead.
  EncodeTypeBlock videoAndSystem{1001, 30000, 300, ENCODE_TYPE_VIDEO | ENCODE_TYPE_SYSTEM};
  EncodeTypeBlock videoOnly{1001, 30000, 300, ENCODE_TYPE_VIDEO};
  // Both copies start from the configured set and differ from it only in the type block, so the
  // refusal can have no other cause.
  EncodeParamSet refusedType = set, otherMode = set;
  refusedType.typeBlock = &videoAndSystem;
  otherMode.typeBlock = &videoOnly;
  struct Case {
    const char* what;
    HANDLE handle;
    EncodeParamSet* set;
    DWORD mode;
    EncodeCallBackInfo* info;
    DWORD expected;
    size_t announced;
  } cases[] = {
      {"Begin mode 2, even with a bad handle", nullptr, &set, 2, &info, ENC_NOT_SUPPORTED, 0},
      {"a bad handle", reinterpret_cast<HANDLE>(uintptr_t{0x77}), &set, 0, &info, ENC_BAD_HANDLE, 0},
      {"no callback", s.handle(), &set, 0, &none, ENC_BAD_ARGUMENT, 0},
      {"encode type 5", s.handle(), &refusedType, 0, &info, ENC_BAD_ARGUMENT, 1},
      {"a stream mode other than configured", s.handle(), &otherMode, 0, &info, ENC_NOT_FITTING, 1},
      {"no parameter set", s.handle(), nullptr, 0, &info, ENC_BAD_ARGUMENT, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Messages of earlier rows stay in the recorder, so only the growth since this count belongs
    // to the call under test.
    const size_t before = s.recorder().Count(ID_MPEG_BEGIN);
    EXPECT_EQ(begin(c.handle, c.set, c.mode, c.info), c.expected);
    const std::vector<Message> announced = s.recorder().Of(ID_MPEG_BEGIN);
    ASSERT_EQ(announced.size() - before, c.announced);
    if (c.announced) {
      EXPECT_EQ(announced.back().status, c.expected);
    }
  }
  // Six refused Begins have left no session behind, so End has nothing to end.
  EXPECT_EQ(end(s.handle(), 0), ENC_NOT_BEGUN);
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  // A second Begin is refused and announced, and the running session survives it: the End below
  // still succeeds.
  EXPECT_EQ(begin(s.handle(), &set, 0, &info), ENC_ALREADY_BEGUN);
  EXPECT_EQ(s.recorder().Of(ID_MPEG_BEGIN).back().status, ENC_ALREADY_BEGUN);
  EXPECT_EQ(s.End(), ENC_OK);
  EXPECT_EQ(s.End(), ENC_NOT_BEGUN);
}

// A session begins only on a configured instance: on one never configured
// Begin answers 9 and announces it, before any ring, worker or file is
// made; configured, the same instance begins.
TEST(BeginEnd, AnInstanceNeverConfiguredDoesNotBegin) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  SessionSetup setup = ScriptedSetup();
  // The instance is opened but not configured, so the handle is valid and the refusal comes from
  // the missing configuration alone.
  setup.configure = false;
  Session s(fe, setup);
  ASSERT_NE(s.handle(), nullptr);
  TempDir dir("unconfigured");
  const std::string output = (dir / "never.m2p").string();
  for (DWORD mode : {kBeginCallBackOnly, kBeginWriteFile}) {
    SCOPED_TRACE(mode);
    // The same code answers both a running session and an instance that was never configured, so a
    // caller cannot tell the two apart by it.
    EXPECT_EQ(s.Begin(mode, output), ENC_ALREADY_BEGUN);
    const std::vector<Message> announced = s.recorder().Of(ID_MPEG_BEGIN);
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back().status, ENC_ALREADY_BEGUN);
    // A successful Begin stores the ring's slots in the client's set, as the end of this test
    // shows, so null here means no ring was made.
    EXPECT_EQ(s.client().set.videoSlots, nullptr);
    EXPECT_EQ(s.client().set.audioSlots, nullptr);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(s.End(), ENC_NOT_BEGUN);
  }
  ASSERT_EQ(fe.configure(nullptr, s.handle(), &s.client().set, 4), ENC_OK);
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  EXPECT_NE(s.client().set.videoSlots, nullptr);
  EXPECT_EQ(s.End(), ENC_OK);
}

TEST(Feeding, AnswersOutsideASessionAndForAStreamItLacks) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(2));
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  EXPECT_EQ(s.Picture(p), ENC_NOT_BEGUN);
  EXPECT_EQ(s.AudioFlush(), ENC_NOT_BEGUN);
  // An audio-only session refuses pictures.
  FrontEnd fe2(ScriptedLibraries());
  SessionSetup setup = ScriptedSetup(2);
  // A width of 0 leaves video out of the setup, which makes the session audio only.
  setup.width = 0;
  Session audio(fe2, setup);
  ASSERT_EQ(audio.Begin(kBeginCallBackOnly, ""), ENC_OK);
  EXPECT_EQ(audio.Picture(p), ENC_NOT_FITTING);
  EXPECT_EQ(audio.VideoFlush(), ENC_NOT_FITTING);
  EXPECT_EQ(audio.End(), ENC_OK);
}

TEST(Feeding, WhatDoesNotFitItsSlotIsRefusedAndNothingCopied) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(2));
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  // PCM beyond one chunk.
  const std::vector<int16_t> pcm = Tone(44100, 2, 44100);
  EncodeFeedData d{};
  // For audio, word4 returns the index of the slot taken: 0 here. The oversized chunk in between
  // must not use one up, so the next accepted chunk gets 1 and not 2.
  EXPECT_EQ(s.Pcm(pcm.data(), s.ChunkBytes(), &d), ENC_OK);
  EXPECT_EQ(d.word4, 0u);
  // Four bytes are one more 16-bit stereo sample frame, the smallest whole excess over a slot.
  EXPECT_EQ(s.Pcm(pcm.data(), s.ChunkBytes() + 4), ENC_BAD_ARGUMENT);
  EXPECT_EQ(s.Pcm(pcm.data(), s.ChunkBytes(), &d), ENC_OK);
  EXPECT_EQ(d.word4, 1u) << "the refused PCM took no slot";
  // Pictures of another size, depth or compression than the session's.
  struct Case {
    const char* what;
    LONG width, height;
    WORD bitCount;
    DWORD compression;
  } cases[] = {
      {"wider", 736, 480, 24, BI_RGB},
      {"taller", 720, 576, 24, BI_RGB},
      {"32 bits", 720, 480, 32, BI_RGB},
      {"YUY2", 720, 480, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
  };
  // Large enough for the biggest picture any row describes: 736 x 576 x 4 = 1695744 bytes, against
  // 720 x 480 x 4 = 1382400 for the 32-bit row. The refusal therefore rests on the header and not
  // on a short buffer.
  std::vector<BYTE> big(736 * 576 * 4);
  for (const Case& c : cases) {
    BITMAPINFOHEADER h = s.client().video.header;
    h.biWidth = c.width;
    h.biHeight = c.height;
    h.biBitCount = c.bitCount;
    h.biCompression = c.compression;
    PFN_MPEGFileEncode video = nullptr;
    fe.Bind(video, "MPEGFileEncodeVideo");
    // The export is called directly because the header has to differ from the session's. The 77 is
    // a marker in the word that returns the slot index; finding it unchanged shows that no slot
    // was handed out.
    EncodeFeedData v{ULONG_PTR(&h), ULONG_PTR(big.data()), 77, 0, 0, 0, 0, 0};
    EXPECT_EQ(video(s.handle(), &v), ENC_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(v.word3, 77u) << c.what;
  }
  std::vector<BYTE> p;
  PatternPicture(0, 720, 480, &p);
  // A fitting picture is still taken after the four refusals, so they did not disturb the session.
  EXPECT_EQ(s.Picture(p), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
}

TEST(Close, ClosingABegunInstanceEndsItsSessionFirst) {
  CpuFeatures cpu(kSse2);
  TempDir dir("orvclose");
  FrontEnd fe(ScriptedLibraries());
  {
    Session s(fe, ScriptedSetup(2));
    ASSERT_EQ(s.Begin(kBeginWriteFile, (dir / "out.mpg").string()), ENC_OK);
    // The last argument leaves both streams unflushed, so the instance is closed in the middle of
    // its streams.
    ASSERT_EQ(s.FeedAll(Pattern(), Tone(44100, 2, 44100), 20, 0, false), ENC_OK);
    // The session's destructor closes the instance while it runs.
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "the output was discarded";
  EXPECT_EQ(LoadedTableFiles(), std::set<std::string>{}) << "every library unloaded";
  // The front end opens and begins again.
  Session again(fe, ScriptedSetup(2));
  ASSERT_EQ(again.Begin(kBeginCallBackOnly, ""), ENC_OK);
  EXPECT_EQ(again.End(), ENC_OK);
}

}  // namespace
}  // namespace encfront_test

namespace encfront_test {
namespace {

// Creates the key if it is missing and opens it otherwise. It returns void because ASSERT_EQ needs
// that; a failed assertion leaves only this function, and the calling test goes on.
void SetLogMode(DWORD mode) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\BRAXEL2\\FileEnc Option\\Debug Option", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "dwLogMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), sizeof mode);
  RegCloseKey(key);
}

// Keeps the bytes as they are, so the line ends can be compared as "\r\n".
std::string ReadText(const fs::path& file) {
  const std::vector<uint8_t> bytes = ReadFile(file);
  return std::string(bytes.begin(), bytes.end());
}

TEST(SessionLog, TheLogModeStartsAppendsOrLeavesTheLogAlone) {
  CpuFeatures cpu(kSse2);
  struct Case {
    DWORD mode;
    bool existing;
    bool logged;
    bool keepsOld;
  } cases[] = {
      {1, true, true, false},  // a new, empty log
      {2, true, true, true},   // appended
      {2, false, true, false}, // created when missing
      {0, false, false, false},
      {0, true, false, true},  // not touched
      {3, false, false, false},
  };
  const std::string old = "old entry\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.existing ? ", existing" : ""));
    FrontEnd fe(ScriptedLibraries());
    const fs::path log = fe.folder().path() / "EncFrontLog.txt";
    if (c.existing) WriteFile(log, std::vector<uint8_t>(old.begin(), old.end()));
    // The old log and the mode are both in place before the instance is opened, so Begin finds
    // them.
    SetLogMode(c.mode);
    Session s(fe, ScriptedSetup(0));
    ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
    if (c.logged) {
      // Read before anything is logged: mode 1 has already emptied an old log at Begin, and mode 2
      // has created a missing one empty.
      EXPECT_EQ(ReadText(log), c.keepsOld ? old : "") << "the log as Begin leaves it";
    }
    // Pictures coded and no flush: End logs the forgotten flush.
    ASSERT_EQ(s.FeedAll(Pattern(), {}, 3, 0, false), ENC_OK);
    // All three pictures must be coded before End, so that it meets a video stream that was used
    // and never flushed.
    ASSERT_TRUE(s.recorder().WaitFor(ID_MPEG_FILEENCVIDEO, 3));
    EXPECT_EQ(s.End(), ENC_OK);
    if (!c.logged) {
      EXPECT_EQ(fs::exists(log), c.existing);
      if (c.existing) {
        EXPECT_EQ(ReadText(log), old);
      }
      continue;
    }
    std::string text = ReadText(log);
    if (c.keepsOld) {
      // An assertion, since the next line cuts off the old entry by its length and would otherwise
      // remove new text.
      ASSERT_EQ(text.substr(0, old.size()), old);
      text = text.substr(old.size());
    }
    // "yyyy/mm/dd hh:mm:ss:mmm\t" function "\r\n\t" message "\r\n", the
    // month, day and hour padded with spaces.
    const std::regex entry(
        "[0-9]{4}/[ 0-9][0-9]/[ 0-9][0-9] [ 0-9][0-9]:[0-9]{2}:[0-9]{2}:[0-9]{3}\tMPEGEncodeEnd\r\n\t"
        "ビデオのフラッシュが呼ばれませんでした。\r\n");
    // A search and not a full match, so other entries may stand around this one. The comparison is
    // by bytes: the message in this source must be in the encoding the log is written in.
    EXPECT_TRUE(std::regex_search(text, entry)) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  }
}

TEST(SilentAudio, WholeFramesOfSilence) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, ScriptedSetup(2));
  PFN_MPEGEncodeAudioMakeSilent silent = nullptr;
  fe.Bind(silent, "MPEGEncodeAudioMakeSilent");
  struct Case {
    const char* what;
    DWORD silence[6];  // bit-rate index, private, copyright, original, single channel, frequency
    DWORD samples;
    DWORD frames;
  } cases[] = {
      {"1152 samples at 48 kHz stereo", {10, 0, 0, 0, 0, 1}, 1152, 1},
      {"40 ms at 48 kHz mono", {4, 0, 0, 0, 1, 1}, 1920, 2},
      {"one sample at 44.1 kHz", {11, 0, 0, 0, 0, 0}, 1, 1},
  };
  TempDir dir("orvsilent");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> buffer(48000);
    // Both counts go in and come out: bytes enters as the buffer's capacity and returns the length
    // written, samples enters as the wish and returns it rounded up to whole frames of 1152. For
    // 1920 samples that is 2 frames, or 2304.
    DWORD bytes = DWORD(buffer.size()), samples = c.samples;
    DWORD silence[6];
    // The export takes a pointer it could write through, so it gets a copy and the const row stays
    // as it is.
    std::copy(std::begin(c.silence), std::end(c.silence), silence);
    ASSERT_EQ(silent(s.handle(), buffer.data(), &bytes, silence, &samples), ENC_OK);
    EXPECT_EQ(samples, c.frames * 1152);
    buffer.resize(bytes);
    // Twice over: mpg123 takes a lone frame only with a header after it.
    std::vector<uint8_t> twice(buffer.begin(), buffer.end());
    twice.insert(twice.end(), buffer.begin(), buffer.end());
    WriteFile(dir / "silence.mp2", twice);
    const RunResult r = RunCommandOk({RequirePeer("mpg123").string(), "-q", "-e", "s16", "-s",
                                      (dir / "silence.mp2").string()});
    const size_t channels = c.silence[4] == 1 ? 1 : 2;
    // Two copies x frames x 1152 samples x channels x 2 bytes. The mono row gives 2 x 2 x 1152 x 1
    // x 2 = 9216, and the first stereo row, with half the frames and twice the channels, gives the
    // same.
    EXPECT_EQ(r.out.size(), 2 * c.frames * 1152 * channels * 2) << "mpg123 finds the frames";
    EXPECT_EQ(r.out.find_first_not_of('\0'), std::string::npos) << "digital silence";
  }
  // The three calls below are all expected to be refused, so the buffer need not hold a whole
  // frame.
  DWORD bytes = 100, samples = 1, silence[6] = {10, 0, 0, 0, 0, 1};
  BYTE buffer[100];
  EXPECT_EQ(silent(s.handle(), nullptr, &bytes, silence, &samples), ENC_BAD_ARGUMENT);
  EXPECT_EQ(silent(nullptr, buffer, &bytes, silence, &samples), ENC_BAD_HANDLE);
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  // The same handle made silence in the loop above, when it was configured but not begun; only the
  // running session changes the answer.
  EXPECT_EQ(silent(s.handle(), buffer, &bytes, silence, &samples), ENC_INTERNAL) << "not while a session runs";
  EXPECT_EQ(s.End(), ENC_OK);
}

}  // namespace
}  // namespace encfront_test
