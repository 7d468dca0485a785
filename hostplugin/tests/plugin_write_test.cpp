// The write job through a copy of the plug-in beside the scriptable front
// end: the session's calls, the pacing of the two streams, the host's
// stops, the statuses and the end of a failed job.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "common/registry_dword.h"
#include "encfront/encfront.h"
#include "hostplugin/tests/plugin_folder.h"
#include "win32/win32.h"

namespace {

using hox_test::PluginFolder;

// SetUp writes dwLogMode under this key before anything is loaded. The tests that look for a line
// in LogText depend on that value being 1.
constexpr const char* kDebugKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Debug";
constexpr const char* kOptionKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Option";
constexpr auto kJobTimeout = std::chrono::seconds(30);

// The message-box hook is a plain function without a context argument, so the texts are kept in a
// global. A test that runs several jobs clears it before each one, so that the count belongs to
// that job alone. The job's thread appends here and the test reads only after Write has returned.
std::vector<std::string> g_boxes;
// Stands in for the message box: nothing is shown and nobody has to press a button, so a failing
// job runs to its end. A null text is recorded as an empty string, which still counts as a box.
int RecordBox(HWND, LPCSTR text, LPCSTR, UINT) {
  g_boxes.push_back(text ? text : "");
  return IDOK;
}

// The host: the host library's answers, with the picture optionally
// changed before the plug-in sees it.
struct TestHost {
  hoxhost::Host host;
  // Left empty, it hands the host's own picture on unchanged.
  std::function<void(std::vector<uint8_t>*)> changePicture;
  // Owns the bytes of a changed picture. The plug-in is given a pointer into this vector, so it
  // must outlive the callback; the next changed picture overwrites it.
  std::vector<uint8_t> picture;

  // Static, because the plug-in calls it through a plain function pointer. The TestHost that Write
  // passes to p_.write comes back as `self`. The wrapped host answers first, so its record of
  // calls and its script work the same with or without a changed picture.
  static int HOXCALLBACK Callback(void* self, DWORD command, DWORD a, DWORD b, void* out) {
    TestHost& t = *static_cast<TestHost*>(self);
    const int answer = t.host.Answer(command, a, b, out);
    // Only a positive answer with an output pointer brings a picture to change. Both picture
    // commands are covered, so a picture asked for again is changed in the same way.
    if (answer >= 1 && out && t.changePicture && (command == HOX_PICTURE || command == HOX_PICTURE_AGAIN)) {
      const BITMAPINFOHEADER* h = *static_cast<BITMAPINFOHEADER**>(out);
      // The copy spans the header and biSizeImage bytes and counts no colour table, so the host's
      // picture must come without one and with its image size filled in.
      t.picture.assign(reinterpret_cast<const uint8_t*>(h), reinterpret_cast<const uint8_t*>(h) + h->biSize +
                                                              h->biSizeImage);
      // The function may resize the vector and so move its storage; the pointer given to the
      // plug-in is therefore taken after this call.
      t.changePicture(&t.picture);
      *static_cast<void**>(out) = t.picture.data();
    }
    return answer;
  }
  // Host commands of one kind, in order.
  std::vector<hoxhost::Call> Calls(DWORD command) const {
    std::vector<hoxhost::Call> out;
    for (const hoxhost::Call& c : host.Calls())
      if (c.command == command) out.push_back(c);
    return out;
  }
};

// Each test gets a fresh folder, front end and plug-in, so call counts start at zero. Within a
// test they add up over its jobs. Members are destroyed in reverse order, the plug-in before the
// front end and the folder they were loaded from.
class PluginWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::WriteRegistryDword(kDebugKey, "dwLogMode", 1);
    fake_ = folder_.LoadFake();
    // A null entry means the front end was not loaded. A fatal failure in SetUp keeps the test's
    // body from running and calling through it.
    ASSERT_TRUE(fake_.setAnswer);
    std::string error;
    ASSERT_TRUE(folder_.LoadPlugin(&p_, &error)) << error;
    ASSERT_EQ(p_.init(), 1u);
    g_boxes.clear();
    OrvSetMessageBoxHook(RecordBox);
  }
  void TearDown() override { OrvSetMessageBoxHook(nullptr); }

  // Media of `frames` pictures of a small pattern at `rate` with the tone.
  void UseMedia(DWORD frames, DWORD rate, bool video = true, bool audio = true) {
    // Starting from new media drops a stream left by an earlier call. The rate is in thousandths
    // of a picture per second: 25000 is 25/s. Call this before building a TestHost, which is given
    // the address of media_.
    media_ = hoxhost::Media();
    if (video) media_.UsePattern(64, 48, frames, rate);
    if (audio) media_.UseTone(frames, rate);
  }

  // Runs the write job under a time-out of its own: a hang fails the test
  // instead of stalling the run.
  DWORD Write(TestHost* host, HoxHostInfo* info, const std::string& name) {
    info->callback = &TestHost::Callback;
    // Capturing by reference holds because this function does not return before the job has ended.
    auto job = std::async(std::launch::async, [&] { return p_.write(host, name.c_str(), info, nullptr); });
    if (job.wait_for(kJobTimeout) != std::future_status::ready) {
      std::fprintf(stderr, "the write job hangs\n");
      // The process ends at once because returning would not help: the future of std::async waits
      // in its destructor for the job, so a hung job would block there too.
      std::_Exit(1);
    }
    return job.get();
  }
  DWORD Write(TestHost* host, HoxOptions* options = nullptr) {
    HoxHostInfo info = host->host.Info(options);
    return Write(host, &info, Output());
  }
  std::string Output() const { return (folder_.path() / "out.m2p").string(); }
  // Reads the first MPEGEncodeSetParam call of the test. For a second job in the same test, use
  // callWord with index 1.
  uintptr_t Param(int word) { return fake_.callWord("MPEGEncodeSetParam", 0, word); }

  PluginFolder folder_;
  hox_test::FakeFront fake_;
  hoxhost::Plugin p_;
  hoxhost::Media media_;
};

TEST_F(PluginWrite, APlainSystemEncodeSendsEveryPictureAndAudioUpToTheRaisedTotal) {
  UseMedia(100, 25000);
  TestHost t{hoxhost::Host(&media_, {})};
  // 100 frames at 25/s with 100,000 samples of 44.1 kHz: 176,400 samples.
  HoxHostInfo info = t.host.Info(nullptr);
  info.dwSampleCount = 100000;
  ASSERT_EQ(Write(&t, &info, Output()), 1u);
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_EQ(fake_.callWord("MPEGEncodeConfigure", 0, 0), 4u) << "no dialog";
  EXPECT_EQ(fake_.callWord("MPEGEncodeConfigure", 0, 1), 7u);
  EXPECT_EQ(fake_.callWord("MPEGEncodeBegin", 0, 0), 1u) << "the front end writes the file";
  EXPECT_EQ(fake_.callWord("MPEGEncodeBegin", 0, 2), uintptr_t(INFINITE));
  EXPECT_EQ(fake_.callCount("MPEGFileEncodeVideo"), 100);
  // Rounds up, so a last part of a chunk counts as one more chunk, which the loop below expects at
  // full size.
  const int chunks = (176400 + int(kFakeFrontChunkSamples) - 1) / int(kFakeFrontChunkSamples);
  ASSERT_EQ(fake_.callCount("MPEGFileEncodeAudio"), chunks);
  for (int i = 0; i < chunks; ++i)
    ASSERT_EQ(fake_.callWord("MPEGFileEncodeAudio", i, 0), kFakeFrontChunkSamples * 4) << "whole chunks: " << i;
  // The host is asked for its own samples only; the rest is silence.
  DWORD asked = 0;
  // For an audio request `b` is the number of samples asked for, so the sum shows where the host's
  // 100,000 samples end and the silence begins.
  for (const hoxhost::Call& c : t.Calls(HOX_AUDIO)) asked += c.b;
  EXPECT_EQ(asked, 100000u);
  EXPECT_EQ(fake_.callCount("MPEGFileEncodeVideoFlush"), 1);
  EXPECT_EQ(fake_.callCount("MPEGFileEncodeAudioFlush"), 1);
  EXPECT_EQ(fake_.callWord("MPEGEncodeEnd", 0, 0), 0u);
}

TEST_F(PluginWrite, ARefusedPictureWaitsForTwoAudioChunksAndIsNotSkipped) {
  UseMedia(10, 29970);
  TestHost t{hoxhost::Host(&media_, {})};
  // The front end refuses picture 3 once: the video is too far ahead.
  fake_.setAnswerAfter("MPEGFileEncodeVideo", ENC_FEED_OTHER_FIRST, 3, 1);
  ASSERT_EQ(Write(&t), 1u);
  EXPECT_EQ(fake_.callCount("MPEGFileEncodeVideo"), 11);
  std::vector<DWORD> frames;
  // -1 until picture 3 is first asked for; from then on it counts audio requests. The check runs
  // at the second request for picture 3, and the list of frames compared after the loop proves
  // that this request came.
  int chunksBetween = -1;
  for (const hoxhost::Call& c : t.host.Calls()) {
    if (c.command == HOX_PICTURE) {
      if (c.a == 3 && chunksBetween < 0) {
        chunksBetween = 0;
      } else if (c.a == 3) {
        EXPECT_EQ(chunksBetween, 2);
      }
      frames.push_back(c.a);
    }
    if (c.command == HOX_AUDIO && chunksBetween >= 0) ++chunksBetween;
  }
  EXPECT_EQ(frames, (std::vector<DWORD>{0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(t.Calls(HOX_VIDEO_PROGRESS).size(), 10u) << "a refused picture is not reported";
}

TEST_F(PluginWrite, ConfigureIsRetriedWhileTheFrontEndIsBusy) {
  UseMedia(2, 29970);
  TestHost t{hoxhost::Host(&media_, {})};
  fake_.setAnswer("MPEGEncodeConfigure", ENC_BUSY, 2);
  EXPECT_EQ(Write(&t), 1u);
  EXPECT_EQ(fake_.callCount("MPEGEncodeConfigure"), 3);
  EXPECT_EQ(fake_.callCount("MPEGEncodeBegin"), 1);
}

TEST_F(PluginWrite, AHostAskingAgainGetsExactlyOneSecondRequest) {
  UseMedia(3, 29970);
  hoxhost::Script script;
  script.repeatFrames = {1};
  TestHost t{hoxhost::Host(&media_, script)};
  ASSERT_EQ(Write(&t), 1u);
  const std::vector<hoxhost::Call> again = t.Calls(HOX_PICTURE_AGAIN);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].a, 1u);
  // The second request replaces the first picture rather than adding one: three frames still make
  // three calls.
  EXPECT_EQ(fake_.callCount("MPEGFileEncodeVideo"), 3);
}

// A host that stops ends the job without a message box, with a log line.
TEST_F(PluginWrite, AHostStopEndsTheJobWithALogLineAndNoBox) {
  struct Case {
    const char* name;
    long stopFrame, stopProgress;
  };
  // -1 in a field means no stop of that kind.
  for (const Case& c : {Case{"stop at frame 0", 0, -1}, Case{"0 to the first progress", -1, 0}}) {
    UseMedia(4, 29970);
    hoxhost::Script script;
    script.stopFrame = c.stopFrame;
    script.stopProgress = c.stopProgress;
    TestHost t{hoxhost::Host(&media_, script)};
    g_boxes.clear();
    // The count before the job is also the index of the job's own MPEGEncodeEnd call, since calls
    // are numbered from 0 across both passes.
    const int ends = fake_.callCount("MPEGEncodeEnd");
    EXPECT_EQ(Write(&t), 0u) << c.name;
    EXPECT_TRUE(g_boxes.empty()) << c.name;
    ASSERT_EQ(fake_.callCount("MPEGEncodeEnd"), ends + 1) << c.name;
    EXPECT_EQ(fake_.callWord("MPEGEncodeEnd", ends, 0), 1u) << c.name << ": the front end is asked to stop";
    EXPECT_NE(folder_.LogText().find("圧縮を強制終了しました。"), std::string::npos) << c.name;
  }
}

// A job that fails ends its session as a stop does, so that the front end
// keeps no part of an output; a job that ends well keeps it.
TEST_F(PluginWrite, AFailedJobEndsItsSessionAsAStop) {
  struct Case {
    const char* name;
    long failure;  // the answer to picture 2, 0 for none
    DWORD written, stop;
  };
  for (const Case& c : {Case{"picture refused", ENC_BAD_ARGUMENT, 0, 1}, Case{"no failure", 0, 1, 0}}) {
    UseMedia(4, 29970);
    TestHost t{hoxhost::Host(&media_, {})};
    g_boxes.clear();
    // The refusal is given once, so the first case uses it up and the second runs without one.
    if (c.failure) fake_.setAnswerAfter("MPEGFileEncodeVideo", c.failure, 2, 1);
    const int ends = fake_.callCount("MPEGEncodeEnd");
    EXPECT_EQ(Write(&t), c.written) << c.name;
    ASSERT_EQ(fake_.callCount("MPEGEncodeEnd"), ends + 1) << c.name;
    EXPECT_EQ(fake_.callWord("MPEGEncodeEnd", ends, 0), c.stop) << c.name;
  }
}

// The END callback's status goes through the status filter: the
// multiplexer's holding and pausing statuses come with a complete file.
TEST_F(PluginWrite, TheEndStatusFailsTheJobOnlyWhenItIsAnError) {
  struct Case {
    DWORD status;
    DWORD written;
  };
  // The failing status stands last: g_boxes is cleared at the start of each pass, so after the
  // loop it still holds that job's box for the text check.
  for (const Case& c : {Case{16, 1}, Case{17, 1}, Case{18, 1}, Case{19, 1}, Case{48, 1}, Case{49, 1}, Case{37, 0}}) {
    UseMedia(2, 29970);
    TestHost t{hoxhost::Host(&media_, {})};
    g_boxes.clear();
    fake_.setAnswer("ID_MPEG_END", long(c.status), 1);
    EXPECT_EQ(Write(&t), c.written) << c.status;
    EXPECT_EQ(g_boxes.size(), c.written ? 0u : 1u) << c.status;
  }
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "It is impossible to wirte output file.\n.\nPlease change drive .");
}

TEST_F(PluginWrite, AnErrorStatusOfBeginShowsOneBoxWithItsText) {
  UseMedia(2, 29970);
  TestHost t{hoxhost::Host(&media_, {})};
  fake_.setAnswer("ID_MPEG_BEGIN", 41, 1);
  EXPECT_EQ(Write(&t), 0u);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Output drive have not enough space.\nPlease change drive or delete another file.");
  EXPECT_EQ(fake_.callCount("MPEGFileEncodeVideo"), 0);
  EXPECT_EQ(fake_.callCount("MPEGEncodeEnd"), 0) << "a session that did not begin is not ended";
}

// The name field of the front end's set holds 255 characters.
TEST_F(PluginWrite, AnOutputNameOf256CharactersEndsTheJobWith35BeforeConfiguring) {
  UseMedia(2, 29970);
  for (size_t length : {size_t(255), size_t(256), size_t(300)}) {
    TestHost t{hoxhost::Host(&media_, {})};
    g_boxes.clear();
    const int configured = fake_.callCount("MPEGEncodeConfigure");
    HoxHostInfo info = t.host.Info(nullptr);
    // The name has no folder in front of it, so its length is exactly the one under test. The 255
    // pass succeeds; 256 and 300 must leave the count of configure calls as it was.
    const std::string name(length, 'n');
    const DWORD written = Write(&t, &info, name);
    if (length < 256) {
      EXPECT_EQ(written, 1u);
      EXPECT_EQ(fake_.callWord("MPEGEncodeBegin", fake_.callCount("MPEGEncodeBegin") - 1, 3), 255u);
      continue;
    }
    EXPECT_EQ(written, 0u) << length;
    EXPECT_EQ(fake_.callCount("MPEGEncodeConfigure"), configured) << length;
    ASSERT_EQ(g_boxes.size(), 1u) << length;
    EXPECT_NE(g_boxes[0].find("(0x23)"), std::string::npos) << g_boxes[0];
  }
}

// The front end reads as many colours as the picture's header declares:
// a header and colour table that do not fit the 1064-byte format buffer
// end the job with 4 before the picture is handed over.
TEST_F(PluginWrite, APictureHeaderThatDoesNotFitEndsTheJobWith4) {
  struct Case {
    const char* name;
    DWORD biSize, biClrUsed;
    DWORD written;
  };
  // 40 + 4 * 256 = 1064 bytes just fits, while 40 + 4 * 257 = 1068 does not. The 108-byte header
  // is refused although it is shorter than 1064 bytes, so the total alone does not decide.
  for (const Case& c : {Case{"256 colours", 40, 256, 1}, Case{"257 colours", 40, 257, 0},
                        Case{"a far larger table", 40, 0x10000, 0}, Case{"a longer header", 108, 0, 0}}) {
    UseMedia(2, 29970);
    TestHost t{hoxhost::Host(&media_, {})};
    t.changePicture = [&](std::vector<uint8_t>* dib) {
      BITMAPINFOHEADER h;
      std::memcpy(&h, dib->data(), sizeof h);
      const size_t pixels = dib->size() - sizeof h;
      h.biSize = c.biSize;
      h.biClrUsed = c.biClrUsed;
      std::vector<uint8_t> out(sizeof h, 0);
      std::memcpy(out.data(), &h, sizeof h);
      // The mask keeps the buffer small: 0x10000 & 0x3fff is 0, so that picture declares 65536
      // colours but carries no table, and has to be refused from its header alone. For 256 and 257
      // the mask changes nothing. Pixels become zeros; only their number matters here.
      out.resize(c.biSize + 4 * size_t(c.biClrUsed & 0x3fff) + pixels, 0);
      *dib = std::move(out);
    };
    g_boxes.clear();
    const int fed = fake_.callCount("MPEGFileEncodeVideo");
    EXPECT_EQ(Write(&t), c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(fake_.callWord("MPEGFileEncodeVideo", fed, 1), 256u) << c.name;
      continue;
    }
    EXPECT_EQ(fake_.callCount("MPEGFileEncodeVideo"), fed) << c.name;
    ASSERT_EQ(g_boxes.size(), 1u) << c.name;
    EXPECT_NE(g_boxes[0].find("(0x04)"), std::string::npos) << g_boxes[0];
  }
}

TEST_F(PluginWrite, WithoutAnOptionsPointerTheCurrentOptionsAreUsedAndNothingIsWrittenBack) {
  UseMedia(2, 29970);
  TestHost t{hoxhost::Host(&media_, {})};
  ASSERT_EQ(Write(&t, nullptr), 1u);
  HoxOptions kept = {};
  kept.dwVideoBitRate = 1;  // invalid: rebuilt for the host and written back
  TestHost t2{hoxhost::Host(&media_, {})};
  ASSERT_EQ(Write(&t2, &kept), 1u);
  // The field started at 0, so any other value shows that the rebuilt options reached the caller's
  // structure.
  EXPECT_NE(kept.dwAudioLayer, 0u);
}

TEST_F(PluginWrite, AFrameRateOfZeroIsEncodedAt30PerSecond) {
  UseMedia(2, 29970);
  TestHost t{hoxhost::Host(&media_, {})};
  HoxHostInfo info = t.host.Info(nullptr);
  // Only the host's information loses its rate; the media stay at 29970. The 30000 over 1000 seen
  // below is therefore the substitute and not the rate of the media.
  info.dwFrameRate = 0;
  ASSERT_EQ(Write(&t, &info, Output()), 1u);
  EXPECT_EQ(fake_.callWord("MPEGEncodeConfigure", 0, 2), 30000u);
  EXPECT_EQ(fake_.callWord("MPEGEncodeConfigure", 0, 3), 1000u);
}

TEST_F(PluginWrite, AfterAJobTwoPassVariableBitRateIsOffUntilInit) {
  orv::WriteRegistryDword(kOptionKey, "bTwoPathVBR", 1);
  // SetUp ran init before the option was in the registry, so init runs again to pick it up.
  ASSERT_EQ(p_.init(), 1u);
  UseMedia(2, 29970);
  TestHost t{hoxhost::Host(&media_, {})};
  HoxOptions* o = nullptr;
  ASSERT_EQ(p_.getOptions(&o, nullptr), 1u);
  o->bVariableBitRate = 1;
  ASSERT_EQ(Write(&t, o), 1u);
  EXPECT_EQ(o->bVariableBitRate, 0u) << "the job's options are written back without it";
  EXPECT_EQ(Param(FakeParamWord::PW_BIT_RATE_MODE), 0u);
  p_.freeOptions(o);
}

TEST_F(PluginWrite, OutputsOfOneStreamGiveTheirKindAndAudioAloneIsMpeg1) {
  UseMedia(3, 29970, true, false);
  TestHost video{hoxhost::Host(&media_, {})};
  ASSERT_EQ(Write(&video), 1u);
  EXPECT_EQ(Param(PW_STREAM_MODE), 1u);
  EXPECT_EQ(fake_.callCount("MPEGFileEncodeAudio"), 0);
  EXPECT_EQ(fake_.callCount("MPEGFileEncodeVideoFlush"), 1);
  UseMedia(3, 29970, false, true);
  TestHost audio{hoxhost::Host(&media_, {})};
  ASSERT_EQ(Write(&audio), 1u);
  // Index 1 is the second job's call, as both jobs share one front end. For the same reason the
  // video count below stays at the first job's 3.
  EXPECT_EQ(fake_.callWord("MPEGEncodeSetParam", 1, PW_STREAM_MODE), 2u);
  EXPECT_EQ(fake_.callWord("MPEGEncodeSetParam", 1, PW_VERSION), 1u);
  EXPECT_EQ(fake_.callWord("MPEGEncodeSetStandard", 1, 0), 0u);
  EXPECT_EQ(fake_.callCount("MPEGFileEncodeVideo"), 3);
  EXPECT_GT(fake_.callCount("MPEGFileEncodeAudio"), 0);
}

TEST_F(PluginWrite, WithLogMode1EachJobStartsANewLog) {
  UseMedia(2, 29970);
  hoxhost::Script script;
  script.stopFrame = 0;
  TestHost stopped{hoxhost::Host(&media_, script)};
  ASSERT_EQ(Write(&stopped), 0u);
  // Proves that the stop line was written, without which its absence after the second job would
  // show nothing.
  ASSERT_NE(folder_.LogText().find("圧縮を強制終了しました。"), std::string::npos);
  TestHost t{hoxhost::Host(&media_, {})};
  ASSERT_EQ(Write(&t), 1u);
  EXPECT_EQ(folder_.LogText().find("圧縮を強制終了しました。"), std::string::npos) << folder_.LogText();
}

}  // namespace
