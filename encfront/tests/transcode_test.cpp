// Coded data in sessions, on scripted stand-ins: the transcode requests'
// checks, the restarts, the skipped picture's entry point, and the
// multiplexer's begin word of a coded-data session.
#include <gtest/gtest.h>

#include "coded_session.h"
#include "scripted_session.h"

namespace encfront_test {
namespace {

constexpr const char* kSse2 = "mmx,sse,sse2";
constexpr DWORD kBeginCallBackOnly = 0;

// A Keepcut session of the scripted setup (audio with `channels`).
SessionSetup KeepcutSetup(WORD channels) { return ScriptedSetup(channels, 1000); }
// Adds the Keepcut bit and leaves the other bits of the type as they were configured. Each test
// here calls it before Begin.
void MarkKeepcut(Session& s) { s.client().type.encodeType |= ENCODE_TYPE_KEEPCUT; }

// Sends blocks at and beyond the limits through the four coded-data entry points, then reads the
// recorder to see that only the accepted ones reached the client. The slot sizes come from the
// client's set, so the test has to begin the session before it can build its cases.
TEST(TransCode, CodedBlocksLargerThanTheirSlotAreRefusedWithFour) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  Session s(fe, KeepcutSetup(2));
  ASSERT_EQ(s.configured(), ENC_OK);
  MarkKeepcut(s);
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  const auto video = Entry<PFN_MPEGFileEncode>(fe, "MPEGFileTransCodeVideo");
  const auto videoFlush = Entry<PFN_MPEGFileEncode>(fe, "MPEGFileTransCodeVideoFlush");
  const auto audio = Entry<PFN_MPEGFileEncode>(fe, "MPEGFileTransCodeAudio");
  const auto audioFlush = Entry<PFN_MPEGFileEncode>(fe, "MPEGFileTransCodeAudioFlush");
  const DWORD videoSlot = s.client().set.videoSlotSize, audioSlot = s.client().set.audioSlotSize;
  // One byte longer than the larger slot, so the blocks that are one byte too long still point at
  // real memory. The case above 32 bits claims far more than is here and must be refused from its
  // count alone; cut to 32 bits it would be 16 and look valid.
  std::vector<BYTE> data(std::max(videoSlot, audioSlot) + 1, 0x55);
  struct Case {
    const char* what;
    PFN_MPEGFileEncode entry;
    ULONG_PTR count, bytes;
    bool withData;
    DWORD result;
  } cases[] = {
      {"video beyond its slot", video, 1, videoSlot + 1ull, true, ENC_BAD_ARGUMENT},
      {"video flush beyond its slot", videoFlush, 1, videoSlot + 1ull, true, ENC_BAD_ARGUMENT},
      {"audio beyond its slot", audio, 1152, audioSlot + 1ull, true, ENC_BAD_ARGUMENT},
      {"audio flush beyond its slot", audioFlush, 1152, audioSlot + 1ull, true, ENC_BAD_ARGUMENT},
      {"a byte count above 32 bits", video, 1, (ULONG_PTR{1} << 32) + 16, true, ENC_BAD_ARGUMENT},
      {"bytes without data", audio, 1152, 16, false, ENC_BAD_ARGUMENT},
      {"a picture's coded bytes", video, 1, s.client().set.videoInputBudget, true, ENC_OK},
      {"a whole audio slot", audio, 1152, audioSlot, true, ENC_OK},
  };
  for (const Case& c : cases) {
    // Where a case has no data the pointer is zero while the byte count stays at 16, the
    // combination that has to be refused.
    EncodeFeedData d{c.count, c.withData ? ULONG_PTR(data.data()) : 0, c.bytes, 0, 0, 0, 0, 0};
    EXPECT_EQ(c.entry(s.handle(), &d), c.result) << c.what;
  }
  EXPECT_EQ(video(s.handle(), nullptr), ENC_BAD_ARGUMENT);
  EXPECT_EQ(audio(s.handle(), nullptr), ENC_BAD_ARGUMENT);
  // The session ends with the stops, which End sends for the client.
  EXPECT_EQ(s.End(), ENC_OK);
  // Only the last two cases were accepted, one video and one audio block. A refused block that
  // still produced a message would raise these counts and byte sums.
  Recorder& r = s.recorder();
  EXPECT_EQ(r.Count(ID_MPEG_TRANSVIDEO), 1u);
  EXPECT_EQ(r.Bytes({ID_MPEG_TRANSVIDEO}), s.client().set.videoInputBudget);
  EXPECT_EQ(r.Bytes({ID_MPEG_TRANSAUDIO}), audioSlot);
  EXPECT_EQ(r.Count(ID_MPEG_TRANSVIDEO_STOP), 1u);
  EXPECT_EQ(r.Count(ID_MPEG_TRANSAUDIO_STOP), 1u);
  EXPECT_EQ(r.Count(ID_MPEG_FILESYSTEM_FLUSH), 1u);
}

// Counts the library's logged open and end calls around each restart. A restart before anything
// was coded succeeds without touching the video library; after one coded picture it costs exactly
// one end and one open.
TEST(TransCode, RestartsReopenOnlyALibraryThatCoded) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  const auto videoRestart = Entry<PFN_MPEGFileTransCodeReStart>(fe, "MPEGFileTransCodeVideoReStart");
  const auto audioRestart = Entry<PFN_MPEGFileTransCodeReStart>(fe, "MPEGFileTransCodeAudioReStart");
  Session s(fe, KeepcutSetup(2));
  ASSERT_EQ(s.configured(), ENC_OK);
  MarkKeepcut(s);
  EXPECT_EQ(videoRestart(s.handle()), ENC_NOT_BEGUN);
  EXPECT_EQ(videoRestart(nullptr), ENC_BAD_HANDLE);
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  // Taken after Begin, so that opens made while the session starts are not charged to the restart.
  const size_t opened = LoggedCalls(fe.folder(), "QzVideoEncodeOpen");

  EXPECT_EQ(videoRestart(s.handle()), ENC_OK);
  EXPECT_EQ(LoggedCalls(fe.folder(), "QzVideoEncodeOpen"), opened) << "nothing coded: nothing reopened";
  ASSERT_EQ(PicturesCoded(s, 1), ENC_OK);
  const size_t ended = LoggedCalls(fe.folder(), "QzVideoEncodeEnd");
  EXPECT_EQ(videoRestart(s.handle()), ENC_OK);
  EXPECT_EQ(LoggedCalls(fe.folder(), "QzVideoEncodeEnd"), ended + 1);
  EXPECT_EQ(LoggedCalls(fe.folder(), "QzVideoEncodeOpen"), opened + 1);

  // The audio library reopens with the session's silent frame kept where
  // the client was told it is.
  const BYTE* silent = s.client().set.silentFrame;
  ASSERT_NE(silent, nullptr);
  // A copy of the bytes, because the check after the second restart reads through the old pointer
  // again. It fails if the reopening moves the frame or writes something else there.
  const std::vector<BYTE> frame(silent, silent + s.client().set.silentFrameBytes);
  // No audio has been coded yet at this point; the restart after the first chunk below is the one
  // that follows real coding.
  EXPECT_EQ(audioRestart(s.handle()), ENC_OK);
  const std::vector<int16_t> pcm = Tone(44100, 2, 44100);
  ASSERT_EQ(s.Pcm(pcm.data(), s.ChunkBytes()), ENC_OK);
  ASSERT_TRUE(s.recorder().WaitFor(ID_MPEG_FILEENCAUDIO, 1));
  EXPECT_EQ(audioRestart(s.handle()), ENC_OK);
  EXPECT_EQ(std::vector<BYTE>(silent, silent + frame.size()), frame);
  // The same chunk again: a second message with a good status shows that the audio library still
  // codes after its restart.
  ASSERT_EQ(s.Pcm(pcm.data(), s.ChunkBytes()), ENC_OK);
  ASSERT_TRUE(s.recorder().WaitFor(ID_MPEG_FILEENCAUDIO, 2));
  EXPECT_EQ(s.recorder().Of(ID_MPEG_FILEENCAUDIO).back().status, ENC_OK) << "the reopened library codes";
  EXPECT_EQ(s.End(), ENC_OK);

  // A separate front end with a session of zero audio channels. It has begun, so the refusal comes
  // from the missing audio and not from the session's state.
  FrontEnd fe2(ScriptedLibraries());
  Session video(fe2, KeepcutSetup(0));
  MarkKeepcut(video);
  ASSERT_EQ(video.Begin(kBeginCallBackOnly, ""), ENC_OK);
  const auto audioRestart2 = Entry<PFN_MPEGFileTransCodeReStart>(fe2, "MPEGFileTransCodeAudioReStart");
  EXPECT_EQ(audioRestart2(video.handle()), ENC_NOT_FITTING) << "no audio in the session";
  EXPECT_EQ(video.End(), ENC_OK);
}

// The skipped picture needs a valid handle and a record, but no begun session: Begin is not called
// anywhere in this test.
TEST(SkipFrame, WithoutASessionAndItsRefusals) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  const auto skip = Entry<PFN_MPEGEncodeVideoSkipFrame>(fe, "MPEGEncodeVideoSkipFrame");
  Session s(fe, ScriptedSetup(0));
  std::vector<BYTE> out(4096);
  VideoSkipFrameRecord r{720, 480, out.data(), DWORD(out.size()), 0, 1, 0xFFFF, 0};
  EXPECT_EQ(skip(s.handle(), nullptr), ENC_BAD_ARGUMENT);
  EXPECT_EQ(skip(nullptr, &r), ENC_BAD_HANDLE);
  // Counted after the two refusals, so the difference of one belongs to the accepted call alone.
  const size_t before = LoggedCalls(fe.folder(), "QzVideoSkipFrameEncode");
  EXPECT_EQ(skip(s.handle(), &r), ENC_OK);
  EXPECT_EQ(LoggedCalls(fe.folder(), "QzVideoSkipFrameEncode"), before + 1);
}

// A Video CD pair's begin word: packs of 2324 bytes at 1394400 bit/s; the
// video chunk of 14375 bytes (a tenth of a second at 1150000 bit/s) takes
// 6 + 1 packs, 113 ms at the video rate; the audio chunk of 2801 bytes
// takes 1 + 1 packs, 166 ms at 224 kbit/s; twice the longer is 332 ms.
TEST(CodedData, TheMultiplexerReadsTwiceTheLongestChunkTime) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  CodedSession s(fe, VideoCdVideo(), LayerII224Stereo());
  ASSERT_EQ(s.configured(), ENC_OK);
  ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
  EXPECT_EQ(s.set().videoInputBudget, 14375u);
  // The audio buffer holds a chunk and half of it again, rounded down: 2801 / 2 is 1400.
  EXPECT_EQ(s.set().audioInputBudget, 2801u + 1400);
  ASSERT_NE(s.set().videoInputBuffer, nullptr);
  ASSERT_NE(s.set().audioInputBuffer, nullptr);
  // Neither stream fits into one chunk: 40000 bytes are two video chunks of 14375 and 11250 more,
  // 9000 are three audio chunks of 2801 and 597 more.
  const std::vector<uint8_t> video(40000, 0x11), audio(9000, 0x22);
  size_t steps = 0;
  ASSERT_EQ(s.Remultiplex(video, audio, &steps), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  size_t words = 0;
  for (const std::string& line : fe.folder().Log())
    if (line.find(" BeginWord ") != std::string::npos) {
      // The searched text is 11 characters long with its two spaces, so what remains of the line
      // is the number itself.
      EXPECT_EQ(line.substr(line.find(" BeginWord ") + 11), "332");
      ++words;
    }
  // Without this count the loop would also pass on a log that has no such line at all.
  EXPECT_EQ(words, 1u);
  Recorder& r = s.recorder();
  // One message for each step that Remultiplex reported; the flush has its own message and is
  // counted apart.
  EXPECT_EQ(r.Count(ID_MPEG_FILESYSTEM), steps);
  EXPECT_EQ(r.Count(ID_MPEG_FILESYSTEM_FLUSH), 1u);
  // The stand-in passes what it takes through.
  EXPECT_EQ(r.Bytes({ID_MPEG_FILESYSTEM, ID_MPEG_FILESYSTEM_FLUSH}), video.size() + audio.size());
}

// Tries the multiplexing step in the wrong state, with a null record and in the wrong kind of
// session. The record stays zeroed, as none of these calls is expected to be accepted.
TEST(CodedData, EntryPointsOfTheClientsMultiplexing) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe(ScriptedLibraries());
  const auto step = Entry<PFN_MPEGFileEncodeSystem>(fe, "MPEGFileEncodeSystem");
  SystemFeedRecord r{};
  {
    // The inner block destroys the coded-data session before the next one is opened on the same
    // front end.
    CodedSession s(fe, VideoCdVideo(), LayerII224Stereo());
    EXPECT_EQ(step(s.handle(), &r), ENC_NOT_BEGUN);
    ASSERT_EQ(s.Begin(kBeginCallBackOnly, ""), ENC_OK);
    EXPECT_EQ(step(s.handle(), nullptr), ENC_BAD_ARGUMENT);
    EXPECT_EQ(s.End(), ENC_OK);
  }
  // Where the front end's own worker multiplexes, the client may not.
  Session pictures(fe, ScriptedSetup(2));
  ASSERT_EQ(pictures.Begin(kBeginCallBackOnly, ""), ENC_OK);
  EXPECT_EQ(step(pictures.handle(), &r), ENC_NOT_FITTING);
  EXPECT_EQ(pictures.End(), ENC_OK);
}

}  // namespace
}  // namespace encfront_test
