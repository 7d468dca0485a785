// The entry points' answers, through the names the front end binds: call
// order, handles, pointers, the system set and the stream formats.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <functional>
#include <initializer_list>

#include "mux_driver.h"

namespace muxtest {
namespace {

// A short valid MPEG-1 video start: sequence header (352 x 240, 29.97 Hz),
// GOP header, an I picture with one slice.
const std::vector<uint8_t> kVideoStart = {
    0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x14, 0xFF, 0xFF, 0xE0, 0xA0,  // sequence header
    0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00,                          // GOP
    0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8,                          // I picture
    0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x56, 0x78};                         // slice
// One Layer II frame header (44.1 kHz, 224 kbit/s, stereo): 731 bytes a frame.
const std::vector<uint8_t> kAudioHeader = {0xFF, 0xFD, 0xB0, 0x04};

// The test parameter: the same tests run on each library with the pack size it accepts.
struct Library {
  const char* file;
  DWORD packSize;
};
const Library kLibraries[] = {{"QzSystem.dll", 2324}, {"QzSystem2.dll", 2048}};

// GoogleTest finds this by argument lookup and shows the file name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const Library& c, std::ostream* os) { *os << c.file; }

// GoogleTest builds a new fixture for each test, so a library object and its records are not
// shared between tests. Within a test, the cases run in turn on one fixture, each opening the
// instances it needs.
class ApiTest : public ::testing::TestWithParam<Library> {
 public:
  MuxLibrary lib{GetParam().file};
  SystemParamSet set{2457600, GetParam().packSize, 0, 0, 0, 2457600, {}};
  // Both formats agree with the headers in kVideoStart and kAudioHeader: 352 x 240 at rate code 4,
  // and Layer II at 44.1 kHz and 224 kbit/s.
  SystemVideoFormat video{352, 240, 4, 1150000};
  SystemAudioFormat audio{2, 0, 224000, 0};

  // An instance with both streams and formats, the set given; begun when asked.
  struct Open {
    const MuxLibrary& lib;
    HQZSYSTEM h = nullptr;
    HQZSTREAM v = nullptr, a = nullptr;
    // The begin word handed to Begin; the status later reports it as startDelay.
    DWORD word = 500;
    // Closes the instance however a case returns, so cases need no cleanup. The object owns its
    // handle: pass it by reference, as Feed does, since a copy would close the handle again.
    ~Open() {
      if (h) lib.Close(h);
    }
  };
  // Goes through the calls in the order the library asks for: streams, their formats, the set,
  // then Begin. Cases that need a step left out build their Open by hand.
  Open Prepared(bool begin) {
    Open o{lib};
    o.h = lib.Open();
    o.v = lib.StreamOpen(o.h, QZS_STREAM_VIDEO);
    o.a = lib.StreamOpen(o.h, QZS_STREAM_AUDIO);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(lib.StreamSetFormat(o.h, o.v, &video), QZS_OK);
    EXPECT_EQ(lib.StreamSetFormat(o.h, o.a, &audio), QZS_OK);
    EXPECT_EQ(lib.SetParam(o.h, &set), QZS_OK);
    if (begin) {
      EXPECT_EQ(lib.Begin(o.h, &o.word), QZS_OK);
    }
    return o;
  }
  // A call and the answer it must get.
  struct Case {
    const char* name;
    // StreamOpen returns a handle, not an answer code, so its cases return whether the handle is
    // non-null and expect 0.
    std::function<LONG(ApiTest&)> call;
    LONG expected;
  };
  // Each case on the fixture's set and formats, which a case may change:
  // they are put back after it.
  void ExpectAnswers(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const SystemParamSet keepSet = set;
      const SystemVideoFormat keepVideo = video;
      const SystemAudioFormat keepAudio = audio;
      // The case's Open objects are destroyed inside this call, before the records are put back.
      EXPECT_EQ(c.call(*this), c.expected);
      set = keepSet;
      video = keepVideo;
      audio = keepAudio;
    }
  }
  // Returns only the answer; the output is thrown away. An empty vector gives length 0 and
  // possibly a null pointer, which the library must accept.
  LONG Feed(Open& o, HQZSTREAM s, const std::vector<uint8_t>& bytes, DWORD capacity = 1 << 20) {
    std::vector<uint8_t> out(capacity);
    SystemEncodeIo io{bytes.data(), DWORD(bytes.size()), out.data(), capacity, 0, 0};
    return lib.Encode(o.h, s, &io);
  }
};

// Handles that name no instance, or another instance's stream.
TEST_P(ApiTest, HandlesOfNoInstanceAreRefused) {
  HQZSYSTEM bogus = reinterpret_cast<HQZSYSTEM>(uintptr_t(0x1234));
  ExpectAnswers({
    {"close of a bogus handle", [&](ApiTest& t) { return t.lib.Close(bogus); }, QZS_BAD_HANDLE},
    {"query of a bogus handle", [&](ApiTest& t) { return t.lib.Query(bogus, &t.set); }, QZS_BAD_HANDLE},
    {"encode of a bogus handle",
     [&](ApiTest& t) {
       SystemEncodeIo io{};
       // A null stream goes with the bad handle, and the expected answer shows that the handle is
       // judged first.
       return t.lib.Encode(bogus, nullptr, &io);
     },
     QZS_BAD_HANDLE},
    {"stream open of a bogus handle",
     [&](ApiTest& t) { return LONG(t.lib.StreamOpen(bogus, QZS_STREAM_VIDEO) != nullptr); }, 0},
    {"a closed handle",
     [](ApiTest& t) {
       HQZSYSTEM h = t.lib.Open();
       t.lib.Close(h);
       return t.lib.Close(h);
     },
     QZS_BAD_HANDLE},
    {"another instance's stream",
     [](ApiTest& t) {
       // Both instances are begun, so the call order cannot be the reason for the refusal. A
       // foreign stream is answered like a null one, not like a bad instance handle.
       Open a = t.Prepared(true), b = t.Prepared(true);
       return t.Feed(a, b.v, kVideoStart);
     },
     QZS_NULL_POINTER},
  });
}

// Missing records and pointers, and stream codes that cannot be opened.
TEST_P(ApiTest, MissingPointersAndUnknownStreamCodesAreRefused) {
  ExpectAnswers({
    {"query without a set",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       return t.lib.Query(o.h, nullptr);
     },
     QZS_NULL_POINTER},
    {"begin without a begin word",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       return t.lib.Begin(o.h, nullptr);
     },
     QZS_NULL_POINTER},
    {"encode without a record",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       return t.lib.Encode(o.h, o.v, nullptr);
     },
     QZS_NULL_POINTER},
    {"encode with input bytes but no input",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       // The null output with capacity 0 is not what is being tested: a length of 10 without input
       // is.
       SystemEncodeIo io{nullptr, 10, nullptr, 0, 0, 0};
       return t.lib.Encode(o.h, o.v, &io);
     },
     QZS_NULL_POINTER},
    {"set format without a record",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       return t.lib.StreamSetFormat(o.h, o.v, nullptr);
     },
     QZS_NULL_POINTER},
    {"unknown stream code",
     [](ApiTest& t) {
       Open o{t.lib};
       // No stream is opened first, so the refusal can only come from the code.
       o.h = t.lib.Open();
       return LONG(t.lib.StreamOpen(o.h, 0x000300E0) != nullptr);
     },
     0},
    {"a stream opened twice",
     [](ApiTest& t) {
       // Prepared has already opened the video stream, so this is the second opening.
       Open o = t.Prepared(false);
       return LONG(t.lib.StreamOpen(o.h, QZS_STREAM_VIDEO) != nullptr);
     },
     0},
  });
}

// The system set's values, in a query and in a set.
TEST_P(ApiTest, TheSystemSetIsChecked) {
  ExpectAnswers({
    {"pack size 2000",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       // Neither library's pack size, so both must refuse it.
       t.set.packSize = 2000;
       return t.lib.Query(o.h, &t.set);
     },
     QZS_NOT_SUPPORTED},
    {"rate 0",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       t.set.bitRate = 0;
       // Prepared has already stored a good set, so SetParam has to check a replacement as well.
       return t.lib.SetParam(o.h, &t.set);
     },
     QZS_NOT_SUPPORTED},
    {"variable rate 2",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       t.set.variableRate = 2;
       return t.lib.Query(o.h, &t.set);
     },
     QZS_NOT_SUPPORTED},
    {"variable rate without a header rate",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       // With a variable rate the header rate has to be given on its own; a valid bitRate does not
       // stand in for it.
       t.set.variableRate = 1;
       t.set.headerBitRate = 0;
       return t.lib.Query(o.h, &t.set);
     },
     QZS_NOT_SUPPORTED},
    {"copyright 2",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       t.set.copyright = 2;
       return t.lib.Query(o.h, &t.set);
     },
     QZS_NOT_SUPPORTED},
    {"the front end's variable rate word",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       // The largest positive 32-bit signed value is no real rate, yet it must pass in both rate
       // fields when the variable rate flag is 1.
       t.set.bitRate = 0x7FFFFFFF;
       t.set.variableRate = 1;
       t.set.headerBitRate = 0x7FFFFFFF;
       return t.lib.Query(o.h, &t.set);
     },
     QZS_OK},
  });
}

// The video and audio formats.
TEST_P(ApiTest, StreamFormatsAreChecked) {
  ExpectAnswers({
    {"picture-rate code 9",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       // The standard defines picture-rate codes 1 to 8, so 9 is the first value past the range.
       t.video.pictureRate = 9;
       return t.lib.StreamSetFormat(o.h, o.v, &t.video);
     },
     QZS_NOT_SUPPORTED},
    {"width 0",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       t.video.width = 0;
       return t.lib.StreamSetFormat(o.h, o.v, &t.video);
     },
     QZS_NOT_SUPPORTED},
    {"layer 4",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       t.audio.layer = 4;
       return t.lib.StreamSetFormat(o.h, o.a, &t.audio);
     },
     QZS_NOT_SUPPORTED},
    {"sampling frequency index 3",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       // Indexes 0 to 2 name the MPEG-1 sampling frequencies; 3 is reserved.
       t.audio.samplingFrequency = 3;
       return t.lib.StreamSetFormat(o.h, o.a, &t.audio);
     },
     QZS_NOT_SUPPORTED},
    {"audio mode 4",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       // The mode has two bits in an audio header, so 3 is the largest value.
       t.audio.mode = 4;
       return t.lib.StreamSetFormat(o.h, o.a, &t.audio);
     },
     QZS_NOT_SUPPORTED},
  });
}

// Each call in and out of its place in the call order.
TEST_P(ApiTest, AnswersFollowTheCallOrder) {
  ExpectAnswers({
    {"encode before begin",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       return t.Feed(o, o.v, kVideoStart);
     },
     QZS_WRONG_STATE},
    {"begin without the set",
     [](ApiTest& t) {
       // Built by hand, because Prepared would also give the set.
       Open o{t.lib};
       o.h = t.lib.Open();
       o.v = t.lib.StreamOpen(o.h, QZS_STREAM_VIDEO);
       t.lib.StreamSetFormat(o.h, o.v, &t.video);
       return t.lib.Begin(o.h, &o.word);
     },
     QZS_WRONG_STATE},
    {"begin with a stream without format",
     [](ApiTest& t) {
       Open o{t.lib};
       o.h = t.lib.Open();
       // The set is given below but the format is not, which leaves the format as the only thing
       // missing.
       o.v = t.lib.StreamOpen(o.h, QZS_STREAM_VIDEO);
       t.lib.SetParam(o.h, &t.set);
       return t.lib.Begin(o.h, &o.word);
     },
     QZS_WRONG_STATE},
    {"begin twice",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       return t.lib.Begin(o.h, &o.word);
     },
     QZS_WRONG_STATE},
    {"set param after begin",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       return t.lib.SetParam(o.h, &t.set);
     },
     QZS_WRONG_STATE},
    {"stream open after begin",
     [](ApiTest& t) {
       Open o{t.lib};
       o.h = t.lib.Open();
       // Only video is opened before Begin. Opening audio as well would make the last call fail as
       // a second opening and prove nothing about the order.
       o.v = t.lib.StreamOpen(o.h, QZS_STREAM_VIDEO);
       t.lib.StreamSetFormat(o.h, o.v, &t.video);
       t.lib.SetParam(o.h, &t.set);
       t.lib.Begin(o.h, &o.word);
       return LONG(t.lib.StreamOpen(o.h, QZS_STREAM_AUDIO) != nullptr);
     },
     0},
    {"encode after the flush",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       std::vector<uint8_t> out(1 << 20);
       SystemEncodeIo io{nullptr, 0, out.data(), DWORD(out.size()), 0, 0};
       // A flush with no data fed is enough to close the instance to further input.
       t.lib.Flush(o.h, &io);
       return t.Feed(o, o.v, kVideoStart);
     },
     QZS_WRONG_STATE},
    {"end before begin",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       return t.lib.End(o.h, 0);
     },
     QZS_WRONG_STATE},
    {"begin again after end",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       // End takes the instance back to where Begin is allowed, with the streams, formats and set
       // still in place.
       t.lib.End(o.h, 0);
       return t.lib.Begin(o.h, &o.word);
     },
     QZS_OK},
    {"stream close before begin",
     [](ApiTest& t) {
       Open o = t.Prepared(false);
       return t.lib.StreamClose(o.h, o.a);
     },
     QZS_OK},
    {"stream close after begin",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       return t.lib.StreamClose(o.h, o.a);
     },
     QZS_WRONG_STATE},
  });
}

// What the streams carry, and the file information the library does not give.
TEST_P(ApiTest, StreamDataIsChecked) {
  ExpectAnswers({
    {"empty and one-byte runs",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       LONG r = t.Feed(o, o.v, {});
       // The first failure is returned, so the second run cannot hide it. A lone zero may be the
       // start of a start code, so it has to be kept and not refused.
       return r != QZS_OK ? r : t.Feed(o, o.v, {0x00});
     },
     QZS_OK},
    {"a system start code in video",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       std::vector<uint8_t> bad = kVideoStart;
       // Comes after a complete picture, so the parser is past the leading bytes it would skip.
       bad.insert(bad.end(), {0x00, 0x00, 0x01, 0xBA, 0x44});
       return t.Feed(o, o.v, bad);
     },
     QZS_STREAM_ERROR},
    {"a reserved picture type",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       std::vector<uint8_t> bad = kVideoStart;
       // Byte 25 follows the 12-byte sequence header, the 8-byte GOP header, the picture start
       // code and one byte of temporal reference. 0x38 is 00 111 000: the last two reference bits,
       // then the type.
       bad[25] = 0x38;  // picture_coding_type 7
       return t.Feed(o, o.v, bad);
     },
     QZS_STREAM_ERROR},
    {"junk where the next audio frame should begin",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       std::vector<uint8_t> frames = kAudioHeader;
       // One whole frame of 731 bytes, header included, then 4 bytes, just enough to be read as
       // the next header.
       frames.resize(731 + 4, 0x55);
       return t.Feed(o, o.a, frames);
     },
     QZS_STREAM_ERROR},
    {"leading junk before the sequence header",
     [](ApiTest& t) {
       Open o = t.Prepared(true);
       // Holds a pack start code, which is skipped here because no sequence header has come yet.
       // The two zeros at the end only lengthen the zeros before the real start code.
       std::vector<uint8_t> bytes = {0x12, 0x00, 0x00, 0x01, 0xBA, 0x00, 0x00};
       bytes.insert(bytes.end(), kVideoStart.begin(), kVideoStart.end());
       return t.Feed(o, o.v, bytes);
     },
     QZS_OK},
    {"file information", [](ApiTest& t) { return t.lib.GetMPEGFileInfo("x.mpg", nullptr); }, QZS_NOT_SUPPORTED},
  });
}

TEST_P(ApiTest, SetsFormatsAndStatusReadBack) {
  Open o = Prepared(false);
  SystemParamSet back{};
  ASSERT_EQ(lib.GetParam(o.h, &back), QZS_OK);
  // Compares the whole record, so fields no test names must also come back unchanged.
  EXPECT_EQ(std::memcmp(&back, &set, sizeof set), 0);
  SystemVideoFormat v{};
  SystemAudioFormat a{};
  ASSERT_EQ(lib.StreamGetFormat(o.h, o.v, &v), QZS_OK);
  ASSERT_EQ(lib.StreamGetFormat(o.h, o.a, &a), QZS_OK);
  EXPECT_EQ(std::memcmp(&v, &video, sizeof v), 0);
  EXPECT_EQ(std::memcmp(&a, &audio, sizeof a), 0);

  SystemEncodeStatus st{};
  ASSERT_EQ(lib.Status(o.h, &st), QZS_OK);
  EXPECT_EQ(st.state, QZS_STATE_OPEN);
  // Reads 3 with two streams open, so it is not a plain count.
  EXPECT_EQ(st.streams, 3u);
  ASSERT_EQ(lib.Begin(o.h, &o.word), QZS_OK);
  ASSERT_EQ(Feed(o, o.v, kVideoStart), QZS_OK);
  ASSERT_EQ(lib.Status(o.h, &st), QZS_OK);
  EXPECT_EQ(st.state, QZS_STATE_BEGUN);
  EXPECT_EQ(st.videoBytes, kVideoStart.size());
  // All 36 bytes are still held: audio has delivered nothing, so no pack has been written yet.
  EXPECT_EQ(st.videoHeld, kVideoStart.size());
  std::vector<uint8_t> out(1 << 20);
  SystemEncodeIo io{nullptr, 0, out.data(), DWORD(out.size()), 0, 0};
  ASSERT_EQ(lib.Flush(o.h, &io), QZS_OK);
  ASSERT_EQ(lib.Status(o.h, &st), QZS_OK);
  EXPECT_EQ(st.state, QZS_STATE_FLUSHED);
  // The output of Feed was dropped, so this equality also shows that the encode call wrote no pack
  // and the flush wrote whole ones.
  EXPECT_EQ(st.packs * set.packSize, io.outputBytes);
  EXPECT_EQ(st.videoHeld, 0u);
  EXPECT_EQ(st.pictures, 1u);
  EXPECT_EQ(st.startDelay, 500u);
}

TEST_P(ApiTest, AFlushThatCannotFitIsRefusedWholeAndMayBeRepeated) {
  Open o = Prepared(true);
  std::vector<uint8_t> video = kVideoStart;
  // 20000 bytes cannot fit in a single pack of 2048 or 2324 bytes, so the first flush must run out
  // of room.
  video.resize(20000, 0x55);  // slice data
  ASSERT_EQ(Feed(o, o.v, video), QZS_OK);
  std::vector<uint8_t> out(1 << 20);
  SystemEncodeIo io{nullptr, 0, out.data(), set.packSize, 0, 0};
  EXPECT_EQ(lib.Flush(o.h, &io), QZS_STREAM_ERROR);
  // Nothing may be handed out in part: a caller who repeats the flush would otherwise get those
  // packs twice.
  EXPECT_EQ(io.outputBytes, 0u);
  io.outputCapacity = DWORD(out.size());
  // The same record serves again with only the capacity raised, and the video held before the
  // refusal must still be there.
  ASSERT_EQ(lib.Flush(o.h, &io), QZS_OK);
  // Pack and packet headers come on top of the video, so at least 10 packs of 2048 bytes or 9 of
  // 2324 are needed.
  EXPECT_GT(io.outputBytes, 20000u);
  EXPECT_EQ(io.outputBytes % set.packSize, 0u);
}

// The name generator cuts the file name at the dot, since GoogleTest allows only letters, digits
// and underscores in parameter names: QzSystem2.dll becomes QzSystem2.
INSTANTIATE_TEST_SUITE_P(Libraries, ApiTest, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.file).substr(0, std::string(info.param.file).find('.')); });

}  // namespace
}  // namespace muxtest
