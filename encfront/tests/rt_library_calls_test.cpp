// The real-time build's calls into its libraries, against the scripted
// stand-ins of fake_library.cpp bound under the real-time tables' names:
// the rate conversion, the mapping of the libraries' answers, the flush
// refusals, the pre-encode of a library without one, the sequence-header
// parse and the sizes the calls derive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/build.h"
#include "base/instance.h"
#include "base/module.h"
#include "base/session_log.h"
#include "libraries/binding.h"
#include "libraries/rt_library_calls.h"
#include "cpu_features.h"
#include "library_folder.h"
#include "scoped_env.h"
#include "win32/registry.h"

namespace encfront {
namespace {

using encfront_test::EveryRealTimeTableFile;
using encfront_test::LibraryFolder;
using encfront_test::Placement;
using orv::test::ScopedEnv;

// The input format of the fixture, two bytes per pixel; frame_ and the 704-byte rows of the last
// test are sized by it.
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr LONG kWidth = 352, kHeight = 240;
// 1,048,576 bytes: the size of output_ as well as the capacity the session is told, so the two
// must change together.
constexpr DWORD kCapacity = 1 << 20;

// The libraries of a folder bound for the MPEG-2 row on an SSE2 processor,
// with the log of the session switched on, a model of a 352 x 240 input
// and a session that codes it into one buffer.
class RtCalls : public testing::Test {
 protected:
  // RtPreEncode overrides this to bind the same set with one file replaced.
  void SetUp() override { Bind({}); }

  // The steps build on one another: the files are placed, their folder is stored in Module(), the
  // paths are built from it, and then the encoder set is selected. An ASSERT here only leaves
  // Bind, but as SetUp ends with this call, a fatal failure still keeps the test body from
  // running.
  void Bind(const std::vector<Placement>& changes) {
    folder_.PlaceSet(EveryRealTimeTableFile(), changes);
    lstrcpynA(Module().folder, folder_.Prefix().c_str(), int(kPathBuffer));
    BuildLibraryPaths(Module().folder, ProcessorColumn(CPU_WITH_SSE2));
    Binding().inputFourcc = kYuy2;
    ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSessionDebugKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The log mode has to be in the registry before BeginSessionLog; the tests that search LogText
    // depend on the log being on.
    const DWORD newLog = LOG_NEW;
    RegSetValueExA(key, "dwLogMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&newLog), sizeof newLog);
    RegCloseKey(key);
    BeginSessionLog();

    // Model and session must describe the same picture size, or VideoEncodeOpenAll answers
    // ENC_LIBRARY_FORMAT.
    model_->input.header = Header(kWidth, kHeight, 16, kYuy2);
    model_->output.header = Header(kWidth, kHeight, 24, BI_RGB);
    model_->sets.video.word[VPB_MC_SEARCH_AREA] = 15;
    model_->sets.video.word[VPB_MC_MODE] = 1;
    session_.videoFormat.header = model_->input.header;
    // 1/30 second per picture and 100 pictures; the tests of the planned frame count work from
    // this 100.
    session_.typeBlock = {1, 30, 100, ENCODE_TYPE_VIDEO};
    session_.rateRatio = 1.0;
    session_.capacity = session_.remaining = kCapacity;
    // A pointer, not a copy: a test that later changes session_.videoFormat.header changes what
    // the coding call sees too.
    session_.coding.header = &session_.videoFormat.header;
    session_.coding.pixels = frame_.data();
    session_.coding.output = output_.data();
  }
  // Also runs after tests that opened no encoder or have closed theirs, so CloseVideoEncoder must
  // accept a session with nothing open. The libraries are let go while folder_ still exists, since
  // members are destroyed after TearDown.
  void TearDown() override {
    CloseVideoEncoder(*model_, session_);
    EndSessionLog();
    EndEncoderLibraries();
    ForgetBoundLibraries();
  }

  // biSizeImage stays 0; a test that needs the size in the header sets it itself.
  static BITMAPINFOHEADER Header(LONG width, LONG height, WORD bits, DWORD compression) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    return h;
  }

  // The session log's text so far.
  std::string LogText() const {
    // Opened anew on each call, so it sees what has been written up to then; a missing file gives
    // an empty string.
    std::ifstream in(folder_.path() / "EncFrontLog.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // How often the stand-ins logged a line.
  int Count(const std::string& line) const {
    // Whole lines are compared, so counting "QzVideoEncode" would not pick up "QzVideoEncodeOpen".
    const std::vector<std::string> log = folder_.Log();
    return int(std::count(log.begin(), log.end(), line));
  }

  // Declared before registry_, whose initializer takes its path from this folder; the reverse
  // order would use folder_ before it is constructed.
  LibraryFolder folder_;
  ScopedEnv registry_{"ORV_REGISTRY", (folder_.path() / "registry").c_str()};
  std::unique_ptr<ParamModel> model_ = std::make_unique<ParamModel>();
  RtLibrarySession session_;
  std::vector<BYTE> frame_ = std::vector<BYTE>(size_t(kWidth) * kHeight * 2, 0x40);
  std::vector<BYTE> output_ = std::vector<BYTE>(kCapacity);
};

// Calls of the library for each of inputs frames at the ratio.
std::vector<int> CallsPerInput(RtLibrarySession& s, int inputs) {
  std::vector<int> calls;
  for (int i = 0; i < inputs; ++i) {
    int n = 0;
    // The room is restored for every input, so a long run cannot end in a full output and hide the
    // call pattern.
    s.remaining = s.capacity;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(VideoEncode(s, &n), ENC_OK);
    calls.push_back(n);
  }
  return calls;
}

TEST_F(RtCalls, ThirtyCodedFromTwentyFiveGiveTwoPicturesEveryFifthInput) {
  session_.rateRatio = 30.0 / 25.0;
  ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
  // Eight inputs with one call and two with two calls make the 12 coded pictures, 10 x 1.2.
  // videoFrameCount counts inputs, so it stays at 10.
  EXPECT_EQ(CallsPerInput(session_, 10), (std::vector<int>{1, 1, 1, 1, 2, 1, 1, 1, 1, 2}));
  EXPECT_EQ(session_.videoCoded, 12u);
  EXPECT_EQ(session_.videoFrameCount, 10u);
}

TEST_F(RtCalls, TwentyFiveCodedFromThirtyDropOneInputInSix) {
  session_.rateRatio = 25.0 / 30.0;
  ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
  // Ten of twelve inputs are coded, 12 x 25 / 30. The dropped ones still answer ENC_OK, which
  // CallsPerInput checks.
  EXPECT_EQ(CallsPerInput(session_, 12), (std::vector<int>{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0}));
  // A dropped input codes nothing.
  EXPECT_EQ(session_.coding.bytes, 0u);
}

TEST_F(RtCalls, ThePlannedFrameCountFollowsTheFrameInsertionFlag) {
  session_.rateRatio = 25.0 / 30.0;
  ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
  // Without frame insertion the 100 pictures of the type block go to the library unscaled,
  // although the ratio is below 1.
  EXPECT_EQ(model_->sets.video.word[VPB_FRAMES], 100u);
  CloseVideoEncoder(*model_, session_);
  model_->frameIns = 1;
  ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
  // The added 1 matters: 101 x 25 / 30 is 84.17, while 100 x 25 / 30 would truncate to 83.
  EXPECT_EQ(model_->sets.video.word[VPB_FRAMES], 84u);  // trunc((100 + 1) x 25 / 30)
}

// Answer 11 of the query and of the parameter call counts as success, where 6 is a format error;
// for the begin call, 4 is told apart from other refusals as lack of memory.
TEST_F(RtCalls, OpeningMapsTheLibrarysAnswers) {
  struct Case {
    const char* what;
    const char* variable;
    const char* answer;
    DWORD result;
  } cases[] = {
      {"no handle", "ENCFRONT_FAKE_ANSWER_QzVideoEncodeOpen", "0", ENC_LIBRARY_OPEN},
      {"query refused", "ENCFRONT_FAKE_ANSWER_QzVideoEncodeQuery", "6", ENC_LIBRARY_FORMAT},
      {"query answers 11", "ENCFRONT_FAKE_ANSWER_QzVideoEncodeQuery", "11", ENC_OK},
      {"parameters refused", "ENCFRONT_FAKE_ANSWER_QzVideoEncodeSetParam", "6", ENC_LIBRARY_FORMAT},
      {"parameters answer 11", "ENCFRONT_FAKE_ANSWER_QzVideoEncodeSetParam", "11", ENC_OK},
      {"begin without memory", "ENCFRONT_FAKE_ANSWER_QzVideoEncodeBegin", "4", ENC_NO_MEMORY},
      {"begin refused otherwise", "ENCFRONT_FAKE_ANSWER_QzVideoEncodeBegin", "8", ENC_LIBRARY_OPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv answer(c.variable, c.answer);
    // Emptied per case, so that the count of closes below belongs to this open alone.
    folder_.ClearLog();
    EXPECT_EQ(VideoEncodeOpenAll(*model_, session_), c.result);
    // A failed open closes what it opened.
    if (c.result != ENC_OK && std::strcmp(c.answer, "0") != 0)
      EXPECT_EQ(Count("RTQz4Video2U.dll QzVideoEncodeClose"), 1);
    // Comes after the count, so a close logged there was made by the failed open itself. It also
    // leaves the successful cases closed for the next round.
    CloseVideoEncoder(*model_, session_);
  }
}

TEST_F(RtCalls, AnInputOfAnotherSizeThanTheParametersIsRefused) {
  session_.videoFormat.header.biWidth = 320;
  // Only the session's header is now 320 wide; the model still says 352. The mismatch is found
  // before the library is asked to open anything, hence the count of 0.
  EXPECT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_LIBRARY_FORMAT);
  EXPECT_EQ(Count("RTQz4Video2U.dll QzVideoEncodeOpen"), 0);
}

TEST_F(RtCalls, CodingAndFlushingMapTheResultCell) {
  struct Case {
    const char* what;
    const char* cells;
    const char* flush;
    DWORD coded;    // the answer of the coding call
    DWORD flushed;  // the answer of the flush after it
  } cases[] = {
      {"coded and flushed", "0", "0", ENC_OK, ENC_OK},
      {"output full", "12", "0", ENC_OUTPUT_FULL, ENC_OK},
      {"stopped", "13", "0", ENC_LIBRARY_STOPPED, ENC_OK},
      {"all planned frames coded", "14", "0", ENC_OK, ENC_OK},
      {"another cell", "7", "0", ENC_LIBRARY_CODING, ENC_OK},
      {"the call refused", "r1", "0", ENC_LIBRARY_CODING, ENC_OK},
      {"flush: output full", "0", "12", ENC_OK, ENC_OUTPUT_FULL},
      {"flush: stopped", "0", "13", ENC_OK, ENC_LIBRARY_STOPPED},
      {"flush: another cell", "0", "9", ENC_OK, ENC_LIBRARY_CODING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv cells("ENCFRONT_FAKE_VIDEO_CELLS", c.cells);
    ScopedEnv flush("ENCFRONT_FAKE_VIDEO_FLUSH", c.flush);
    // The case with cell 14 leaves this count at 100, the whole plan, so every case starts again
    // from 0.
    session_.videoFrameCount = 0;
    session_.remaining = kCapacity;
    ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
    int calls = 0;
    EXPECT_EQ(VideoEncode(session_, &calls), c.coded);
    if (c.coded == ENC_OK && std::strcmp(c.cells, "14") != 0) {
      EXPECT_EQ(session_.coding.bytes, 64u);
      EXPECT_EQ(session_.remaining, kCapacity - 64);
    }
    // One input was given, yet the count jumps to 100, which marks the plan as complete.
    if (std::strcmp(c.cells, "14") == 0) EXPECT_EQ(session_.videoFrameCount, session_.typeBlock.pictureCount);
    EXPECT_EQ(VideoEncodeFlush(session_), c.flushed);
    // The flush reports its own 32 bytes; they replace the 64 of the picture and are not added to
    // them.
    if (std::strcmp(c.what, "coded and flushed") == 0) EXPECT_EQ(session_.coding.bytes, 32u);
    CloseVideoEncoder(*model_, session_);
  }
}

TEST_F(RtCalls, AFlushAfterAFullOutputOnlyLogs) {
  // One cell per coding call. The first has to succeed, or the flush could be refused for want of
  // any picture instead of for the full output.
  ScopedEnv cells("ENCFRONT_FAKE_VIDEO_CELLS", "0,12");
  ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
  int calls = 0;
  ASSERT_EQ(VideoEncode(session_, &calls), ENC_OK);
  ASSERT_EQ(VideoEncode(session_, &calls), ENC_OUTPUT_FULL);
  EXPECT_EQ(VideoEncodeFlush(session_), ENC_OK);
  // A refused flush still answers ENC_OK, so callers learn from the zero byte count that there is
  // nothing to write.
  EXPECT_EQ(session_.coding.bytes, 0u);
  EXPECT_EQ(Count("RTQz4Video2U.dll QzVideoEncodeFlush"), 0);
  // Three different refusals look alike from outside; the logged text shows which one was taken.
  EXPECT_NE(LogText().find("VideoEncodeFlush\r\n\tオーバーフロー or バッファオーバーしたのでフラッシュしません。"),
            std::string::npos);
}

TEST_F(RtCalls, ASecondFlushOnlyLogs) {
  ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
  int calls = 0;
  ASSERT_EQ(VideoEncode(session_, &calls), ENC_OK);
  ASSERT_EQ(VideoEncodeFlush(session_), ENC_OK);
  EXPECT_EQ(VideoEncodeFlush(session_), ENC_OK);
  // The first flush gave bytes, so the second must clear the count, or the same bytes could be
  // written twice.
  EXPECT_EQ(session_.coding.bytes, 0u);
  EXPECT_EQ(Count("RTQz4Video2U.dll QzVideoEncodeFlush"), 1);
  EXPECT_NE(LogText().find("VideoEncodeFlush\r\n\t一度フラッシュしたのにフラッシュが呼ばれました。"), std::string::npos);
}

TEST_F(RtCalls, AFlushBeforeAnyPictureOnlyLogs) {
  ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
  EXPECT_EQ(VideoEncodeFlush(session_), ENC_OK);
  // An open encoder is not enough: at least one picture must have been coded before the library's
  // flush is called.
  EXPECT_EQ(Count("RTQz4Video2U.dll QzVideoEncodeFlush"), 0);
  EXPECT_NE(LogText().find("一度も圧縮しないのでフラッシュしません。"), std::string::npos);
}

TEST_F(RtCalls, SuspendAndResumeMapTheLibrarysAnswer) {
  ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
  EXPECT_EQ(SuspendVideoEncoder(), ENC_OK);
  EXPECT_EQ(ResumeVideoEncoder(), ENC_OK);
  // Counted before the refused pair below, which suspends once more.
  EXPECT_EQ(Count("RTQz4Video2U.dll QzVideoEncodeSuspend"), 1);
  ScopedEnv suspend("ENCFRONT_FAKE_ANSWER_QzVideoEncodeSuspend", "8");
  ScopedEnv resume("ENCFRONT_FAKE_ANSWER_QzVideoEncodeResume", "3");
  // The refusals differ, 8 and 3, but both come out as ENC_INTERNAL.
  EXPECT_EQ(SuspendVideoEncoder(), ENC_INTERNAL);
  EXPECT_EQ(ResumeVideoEncoder(), ENC_INTERNAL);
}

// The fourth byte decides: after 00 00 01, 0xB3 marks a sequence header and 0xB5 an extension.
TEST_F(RtCalls, OnlyASequenceHeaderReachesTheLibrarysParser) {
  const BYTE extension[] = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01};
  const BYTE sequence[] = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x15};
  VideoHeaderInfo info{};
  EXPECT_EQ(ReadSequenceHeaderInfo(extension, sizeof extension, &info), 0);
  // With a length of 3 the start code is cut off before its type byte, so the length must be
  // checked before that byte is read.
  EXPECT_EQ(ReadSequenceHeaderInfo(sequence, 3, &info), 0);
  EXPECT_EQ(Count("RTQz4Video2U.dll QzVideoDecodeGetHeaderInfo"), 0);
  EXPECT_EQ(ReadSequenceHeaderInfo(sequence, sizeof sequence, &info), 1);
  EXPECT_EQ(Count("RTQz4Video2U.dll QzVideoDecodeGetHeaderInfo"), 1);
  ScopedEnv refused("ENCFRONT_FAKE_ANSWER_QzVideoDecodeGetHeaderInfo", "6");
  // A refusal by the library gives the same 0 as data that was not passed on, so callers can't
  // tell the two apart.
  EXPECT_EQ(ReadSequenceHeaderInfo(sequence, sizeof sequence, &info), 0);
}

// The chunk is the truncated sample count plus one, even when the division is exact: 48000 / 30 +
// 1 = 1601, times 4 bytes = 6404. At 29.97 pictures per second, 44100 x 1001 / 30000 is 1471.47,
// giving 1472. Without the plain video bit the 1/30 of the type block is ignored: 32000 / 10 + 1 =
// 3201.
TEST_F(RtCalls, TheAudioChunkFollowsTheVideoRateOrATenthOfASecond) {
  struct Case {
    const char* what;
    DWORD samplesPerSecond;
    WORD channels, bits;
    EncodeTypeBlock type;
    DWORD samples, bytes;
  } cases[] = {
      {"48 kHz stereo beside 30 pictures/s", 48000, 2, 16, {1, 30, 0, ENCODE_TYPE_VIDEO | ENCODE_TYPE_AUDIO}, 1601,
       6404},
      {"44.1 kHz mono beside 29.97 pictures/s", 44100, 1, 16, {1001, 30000, 0, 7}, 1472, 2944},
      {"32 kHz 8-bit stereo without video", 32000, 2, 8, {1, 30, 0, ENCODE_TYPE_AUDIO}, 3201, 6402},
      {"coded video is no picture rate", 44100, 2, 16, {1, 30, 0, ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO}, 4411,
       17644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session_.audioFormat = PCMWAVEFORMAT{{WAVE_FORMAT_PCM, c.channels, c.samplesPerSecond,
                                          c.samplesPerSecond * c.channels * c.bits / 8, WORD(c.channels * c.bits / 8)},
                                         c.bits};
    session_.typeBlock = c.type;
    // A leftover count from an earlier run, which the open has to reset to 0.
    session_.audioCount = 5;
    EXPECT_EQ(AudioEncodeOpenAll(*model_, session_), ENC_OK);
    EXPECT_EQ(session_.chunkSamples, c.samples);
    EXPECT_EQ(session_.chunkBytes, c.bytes);
    EXPECT_EQ(session_.audioCount, 0u);
    EXPECT_EQ(CloseAudioEncoder(session_), ENC_OK);
  }
}

TEST_F(RtCalls, VideoDefaultsThatCannotBeTakenLeaveTheSmallestSearchRangeAtFifteen) {
  // Fixes the processor seen by the call, so the result does not depend on the machine running the
  // test.
  orv::test::ScopedCpuFeatures sse2("mmx,sse,sse2");
  TakeLibraryVideoDefaults(*model_);
  EXPECT_EQ(model_->libraryDefaults[ROW_MPEG1].word[VPB_MC_SEARCH_AREA], 31u);  // the stand-in's
  EXPECT_EQ(model_->libraryDefaults[ROW_MPEG2].word[VPB_MC_SEARCH_AREA], 31u);
  EXPECT_EQ(model_->libraryDefaultsMarker, LIBRARY_DEFAULTS_TAKEN);
  ScopedEnv refused("ENCFRONT_FAKE_ANSWER_QzVideoEncodeGetDefaultParam", "6");
  // The model still holds the 31s of the first call, so this also shows that a refusal overwrites
  // old defaults and the marker instead of keeping them.
  TakeLibraryVideoDefaults(*model_);
  EXPECT_EQ(model_->libraryDefaults[ROW_MPEG1].word[VPB_MC_SEARCH_AREA], 15u);
  EXPECT_EQ(model_->libraryDefaults[ROW_MPEG2].word[VPB_MC_SEARCH_AREA], 15u);
  EXPECT_EQ(model_->libraryDefaultsMarker, LIBRARY_DEFAULTS_MISSING);
}

TEST_F(RtCalls, TheCodedVideoInputHoldsATenthOfASecond) {
  session_.videoTransInfo.bitRate = 1152000;
  ASSERT_EQ(AllocVideoCodeInput(session_), ENC_OK);
  // 1,152,000 bits per second are 144,000 bytes, a tenth of which is 14,400.
  EXPECT_EQ(session_.codeInputBytes, 14400u);
  ASSERT_NE(session_.codeInputAddress, nullptr);
  session_.codeInputAddress[session_.codeInputBytes - 1] = 1;  // the whole buffer is there
  FreeVideoBuffers(session_);
  // The header's variable-rate mark stands for 6,000,000 bit/s.
  session_.videoTransInfo.bitRate = 104857200;
  ASSERT_EQ(AllocVideoCodeInput(session_), ENC_OK);
  // 6,000,000 / 8 / 10 = 75,000. Taken literally, the mark would ask for 1,310,715 bytes.
  EXPECT_EQ(session_.codeInputBytes, 75000u);
  FreeVideoBuffers(session_);
}

// FNV-1a, as the stand-in digests the pixels it is given.
uint32_t Digest(const BYTE* bytes, size_t count) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// A library without QzVideoPreEncode gets the frame copied into the slot:
// as many bytes as the header describes, and none for a frame larger than
// the slot.
class RtPreEncode : public RtCalls {
 protected:
  void SetUp() override { Bind({{"RTQz4Video2U.dll", encfront_test::kFakeVideoBasic}}); }
};

// Expected bytes are the row length rounded up to 4, times the height without its sign: 3 pixels
// of 24 bits are 9 bytes, padded to 12, and two rows make 24; 4 pixels of 32 bits over 3 rows make
// 48.
TEST_F(RtPreEncode, TheSubstituteCopiesTheFramesBytesIntoTheSlot) {
  struct Case {
    const char* what;
    LONG width, height;
    WORD bits;
    DWORD bytes;
  } cases[] = {
      {"packed YUV", 32, 8, 16, 512},
      {"12 bits per pixel", 32, 8, 12, 384},
      {"RGB rows padded to 4 bytes", 3, 2, 24, 24},
      {"bottom-up height", 4, -3, 32, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BITMAPINFOHEADER header = Header(c.width, c.height, c.bits, kYuy2);
    // The frame is 64 bytes longer than its header says and the slot has 16 guard bytes of 0xEE,
    // so copying too much shows up as changed guard bytes.
    std::vector<BYTE> frame(c.bytes + 64);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = BYTE(i * 7 + 1);
    std::vector<BYTE> slot(c.bytes + 16, 0xEE);
    EncodeFeedData feed{reinterpret_cast<ULONG_PTR>(&header), reinterpret_cast<ULONG_PTR>(frame.data()), 0, 77,
                        0, 0, 0, 0};
    // The capacity passed is the exact size, not the slot's real length: a frame that just fits is
    // accepted.
    EXPECT_EQ(VideoPreEncode(&feed, slot.data(), c.bytes), ENC_OK);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + c.bytes, slot.begin()));
    EXPECT_TRUE(std::all_of(slot.begin() + c.bytes, slot.end(), [](BYTE b) { return b == 0xEE; }));
    EXPECT_EQ(feed.word4, 0u);

    std::fill(slot.begin(), slot.end(), BYTE{0xEE});
    // One byte too few refuses the frame as a whole; the untouched 0xEE shows that no partial copy
    // is made.
    EXPECT_NE(VideoPreEncode(&feed, slot.data(), c.bytes - 1), ENC_OK);
    EXPECT_TRUE(std::all_of(slot.begin(), slot.end(), [](BYTE b) { return b == 0xEE; }));
  }
  // The substitute's refusal is logged like a library's answer, with code 6.
  EXPECT_NE(LogText().find("VideoPreEncode\r\n\tビデオ前処理が異常です。:0x06"), std::string::npos);
}

TEST_F(RtPreEncode, TheLibraryCodesTheFramesOwnBytes) {
  ScopedEnv digest("ENCFRONT_FAKE_PIXEL_DIGEST", "1");
  std::vector<BYTE> frame(size_t(kWidth) * kHeight * 2);
  // A row is 704 bytes, and 13 x 704 is 192 modulo 256, which alone would repeat the rows every
  // fourth line. Adding the row number makes the step 193, so all 240 rows differ and a swapped or
  // shifted row changes the digest.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = BYTE(i * 13 + i / 704);
  std::vector<BYTE> slot(frame.size());
  // Header() left this at 0; the frame is 352 x 240 x 2 = 168,960 bytes.
  session_.videoFormat.header.biSizeImage = DWORD(frame.size());
  EncodeFeedData feed{reinterpret_cast<ULONG_PTR>(&session_.videoFormat.header),
                      reinterpret_cast<ULONG_PTR>(frame.data()), 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(VideoEncodeOpenAll(*model_, session_), ENC_OK);
  ASSERT_EQ(VideoPreEncode(&feed, slot.data(), DWORD(slot.size())), ENC_OK);
  // The fixture points this at frame_, filled with 0x40; the library must read the slot for the
  // digest to prove the copy.
  session_.coding.pixels = slot.data();
  int calls = 0;
  ASSERT_EQ(VideoEncode(session_, &calls), ENC_OK);
  char line[64];
  std::snprintf(line, sizeof line, "RTQz4Video2U.dll QzVideoEncode pixels %08x", Digest(frame.data(), frame.size()));
  EXPECT_EQ(Count(line), 1);
}

}  // namespace
}  // namespace encfront
