// The real-time build's parameter model through the exports of
// RTEncFront.dll: opened beside its audio encoder and multiplexers (the
// video rows on the stand-in, whose defaults and default rate are known),
// configured without a dialog for a captured YUY2 picture and PCM, then
// driven as the encoder filter drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "cpu_features.h"
#include "encfront/rtencfront.h"
#include "library_folder.h"
#include "scoped_env.h"
#include "win32/registry.h"

namespace encfront_test {
namespace {

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kConfigureTake = 3, kConfigureTakeAsIs = 4;
constexpr DWORD kVariable = 0x7FFFFFFF;

// The record's bytes at 32-bit offsets (the picture pointer at 44 makes
// the later fields move on a 64-bit build).
const BYTE* At(const EncodeParamRecord& r, size_t offset32) {
  return reinterpret_cast<const BYTE*>(&r) + RtRecordOffset(offset32);
}
bool SameRecord(const EncodeParamRecord& a, const EncodeParamRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A capture client: a YUY2 picture and 16-bit PCM (either may be absent)
// with an encode type, 29.97 pictures per second.
struct Capture {
  BITMAPINFO video{};
  PCMWAVEFORMAT audio{};
  EncodeTypeBlock type{1001, 30000, 300, 0};
  EncodeParamSet set{};
  Capture(LONG width, LONG height, WORD channels, DWORD sampleRate, DWORD encodeType) {
    BITMAPINFOHEADER& h = video.bmiHeader;
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 16;
    h.biCompression = kYuy2;
    h.biSizeImage = DWORD(width) * DWORD(height) * 2;
    audio.wf.wFormatTag = WAVE_FORMAT_PCM;
    audio.wf.nChannels = channels;
    audio.wf.nSamplesPerSec = sampleRate;
    audio.wBitsPerSample = 16;
    audio.wf.nBlockAlign = WORD(channels * 2);
    audio.wf.nAvgBytesPerSec = sampleRate * channels * 2;
    if (width) set.videoFormat = &video;
    if (channels) set.audioFormat = &audio;
    type.encodeType = encodeType;
    set.typeBlock = &type;
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

// RTEncFront.dll in a folder of its libraries, opened and configured in
// mode 4 for a capture client on an SSE2 processor, with a private
// registry.
class RtSession {
 public:
  RtSession(LONG width, LONG height, WORD channels = 2, DWORD sampleRate = 44100, DWORD encodeType = 7,
            DWORD mode = kConfigureTakeAsIs)
      : capture_(width, height, channels, sampleRate, encodeType) {
    folder_.PlaceSet({{"RTQzSystem.dll", "RTQzSystem.dll"},
                      {"RTQzSystem2.dll", "RTQzSystem2.dll"},
                      {"RTQz3Audio.dll", "RTQz3Audio.dll"},
                      {"RTQz3Video2U.dll", kFakeVideo},
                      {"RTQz3VideoU.dll", kFakeVideo}},
                     {});
    folder_.Place("RTEncFront.dll", "RTEncFront.dll");
    module_ = LoadLibraryA((folder_.path() / "RTEncFront.dll").c_str());
    Bind(open_, "MPEGEncodeOpen");
    Bind(close_, "MPEGEncodeClose");
    Bind(configure_, "MPEGEncodeConfigure");
    Bind(getParam, "MPEGEncodeGetParam");
    Bind(setParam, "MPEGEncodeSetParam");
    Bind(getDefaultParam, "MPEGEncodeGetDefaultParam");
    Bind(setStandard, "MPEGEncodeSetStandard");
    Bind(getStandard, "MPEGEncodeGetStandard");
    Bind(defaultBitRate, "MPEGEncodeVideoGetDefaultBitRate");
    handle_ = open_ ? open_() : nullptr;
    if (handle_) configured_ = configure_(nullptr, handle_, &capture_.set, mode);
  }
  ~RtSession() {
    if (handle_) close_(handle_);
    if (module_) FreeLibrary(module_);
  }
  HANDLE handle() const { return handle_; }
  DWORD configured() const { return configured_; }
  Capture& capture() { return capture_; }

  EncodeParamRecord Record() {
    EncodeParamRecord r{};
    EXPECT_EQ(getParam(handle_, &r), ENC_OK);
    return r;
  }
  DWORD Standard() {
    DWORD n = 99;
    EXPECT_EQ(getStandard(handle_, &n), ENC_OK);
    return n;
  }
  void SetParamCheck(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\BRAXEL2\\Debug Option", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "bParamCheck", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }

  PFN_MPEGEncodeRecord getParam = nullptr, setParam = nullptr, getDefaultParam = nullptr;
  PFN_MPEGEncodeSetWord setStandard = nullptr;
  PFN_MPEGEncodeGetWord getStandard = nullptr;
  PFN_MPEGEncodeVideoBitRate defaultBitRate = nullptr;

 private:
  template <class T>
  void Bind(T& entry, const char* name) {
    entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    EXPECT_NE(entry, nullptr) << name;
  }
  orv::test::ScopedCpuFeatures sse2_{"mmx,sse,sse2"};
  LibraryFolder folder_;
  orv::test::ScopedEnv registry_{"ORV_REGISTRY", (folder_.path() / "registry").c_str()};
  Capture capture_;
  HMODULE module_ = nullptr;
  PFN_MPEGEncodeOpen open_ = nullptr;
  PFN_MPEGEncodeClose close_ = nullptr;
  PFN_MPEGEncodeConfigure configure_ = nullptr;
  HANDLE handle_ = nullptr;
  DWORD configured_ = 99;
};

// Configure without a dialog: mode 4 takes the client's type, mode 3
// derives it from the formats given and writes it back.
TEST(RtConfigure, ModesWithoutADialog) {
  struct Case {
    DWORD mode, encodeType;
    WORD channels;
    DWORD streamMode;
  } cases[] = {
      {kConfigureTakeAsIs, 1, 2, 1},
      {kConfigureTakeAsIs, 7, 2, 7},
      {kConfigureTake, 1, 2, 7},
      {kConfigureTake, 7, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.encodeType);
    RtSession s(352, 240, c.channels, 44100, c.encodeType, c.mode);
    ASSERT_EQ(s.configured(), ENC_OK);
    EXPECT_EQ(s.capture().type.encodeType, c.streamMode);
    const EncodeParamRecord r = s.Record();
    EXPECT_EQ(r.streamMode, c.streamMode);
    EXPECT_EQ(r.version, 1u);
    EXPECT_EQ(s.Standard(), 7u);  // 352 x 240 chooses the ActiveMovie standard
  }
}

// Records changed from the one a 320 x 240 stereo capture at 44.1 kHz is
// configured with; a refused record leaves the sets as they were, a taken
// one reads back as it was set.
TEST(RtSetParam, RecordTable) {
  struct Case {
    const char* what;
    std::function<void(EncodeParamRecord&)> change;
    DWORD paramCheck;
    DWORD result;
    std::function<void(const EncodeParamRecord&)> after;  // of a taken record
  } cases[] = {
      {"stream mode 3, before anything else",
       [](EncodeParamRecord& r) {
         r.streamMode = 3;
         r.video.kernelOption = 1;
       },
       1, ENC_BAD_ARGUMENT, nullptr},
      {"kernel option 2", [](EncodeParamRecord& r) { r.video.kernelOption = 2; }, 1, ENC_BAD_ARGUMENT, nullptr},
      {"kernel option 1", [](EncodeParamRecord& r) { r.video.kernelOption = 1; }, 1, ENC_OK,
       [](const EncodeParamRecord& r) {
         DWORD atEighty = 0;
         std::memcpy(&atEighty, At(r, 80), 4);
         EXPECT_EQ(atEighty, 1u);
       }},
      {"48 kHz asked of a 44.1 kHz capture, checked", [](EncodeParamRecord& r) { r.frequency = 1; }, 1,
       ENC_BAD_ARGUMENT, nullptr},
      {"48 kHz asked of a 44.1 kHz capture, unchecked", [](EncodeParamRecord& r) { r.frequency = 1; }, 0, ENC_OK,
       [](const EncodeParamRecord& r) { EXPECT_EQ(r.frequency, 1u); }},
      {"a variable system rate in 2324-byte packs",
       [](EncodeParamRecord& r) {
         r.systemRate = kVariable;
         r.packSize = 2324;
       },
       1, ENC_BAD_ARGUMENT, nullptr},
      {"MPEG-2 below 320 x 240 is no refusal here",
       [](EncodeParamRecord& r) {
         r.version = 2;
         r.video.resizeCode = 1;  // 160 x 120
         r.systemRate = 6324224;
       },
       1, ENC_OK, [](const EncodeParamRecord& r) { EXPECT_EQ(r.version, 2u); }},
      {"the rate 2788800 of 2324-byte packs is a constant rate like any",
       [](EncodeParamRecord& r) {
         r.version = 2;
         r.systemRate = 2788800;
         r.packSize = 2324;
         r.video.bitRate = 2400000;
       },
       1, ENC_OK,
       [](const EncodeParamRecord& r) {
         EXPECT_EQ(r.systemRate, 2788800u);
         EXPECT_EQ(r.packSize, 2324u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtSession s(320, 240);
    ASSERT_EQ(s.configured(), ENC_OK);
    s.SetParamCheck(c.paramCheck);
    const EncodeParamRecord before = s.Record();
    EncodeParamRecord changed = before;
    c.change(changed);
    EXPECT_EQ(s.setParam(s.handle(), &changed), c.result);
    const EncodeParamRecord after = s.Record();
    if (c.result != ENC_OK) {
      EXPECT_TRUE(SameRecord(after, before));
    } else {
      c.after(after);
    }
  }
}

// A video library answering 11 (rate too low) lets an MPEG-2 record pass
// when the session was MPEG-2 before the call, whatever the record asks.
TEST(RtSetParam, RateTooLowPassesByTheSessionsPreviousType) {
  struct Case {
    const char* what;
    LONG width, height;  // 720 x 480 is configured as MPEG-2, 320 x 240 as MPEG-1
    DWORD result;
  } cases[] = {
      {"MPEG-2 session", 720, 480, ENC_OK},
      {"MPEG-1 session", 320, 240, ENC_SYSTEM_RATE_LOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtSession s(c.width, c.height);
    ASSERT_EQ(s.configured(), ENC_OK);
    s.SetParamCheck(0);  // 11 can only be the library's answer
    const EncodeParamRecord before = s.Record();
    EncodeParamRecord r = before;
    r.version = 2;
    r.video.searchRange = 15;
    r.systemRate = 6324224;
    r.video.bitRate = 4000000;
    DWORD result = 99;
    {
      orv::test::ScopedEnv tooLow("ENCFRONT_FAKE_ANSWER_QzVideoEncodeQuery", "11");
      result = s.setParam(s.handle(), &r);
    }
    EXPECT_EQ(result, c.result);
    if (c.result == ENC_OK) {
      EXPECT_EQ(s.Record().version, 2u);
      EXPECT_EQ(s.Record().systemRate, 6324224u);
    } else {
      EXPECT_TRUE(SameRecord(s.Record(), before));
    }
  }
}

// The check switch is read under the real-time build's key; a missing
// switch is created on.
TEST(RtSetParam, TheCheckSwitchIsCreatedOn) {
  RtSession s(320, 240);
  ASSERT_EQ(s.configured(), ENC_OK);
  EncodeParamRecord r = s.Record();
  r.frequency = 1;  // 48 kHz of a 44.1 kHz capture
  EXPECT_EQ(s.setParam(s.handle(), &r), ENC_BAD_ARGUMENT);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\BRAXEL2\\Debug Option", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "bParamCheck", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(value, 1u);
}

// GetParam writes the fields and nothing else: the reserved bytes at 84 to
// 111, 136 to 151 and the tail keep what the caller had there.
TEST(RtGetParam, LeavesTheReservedBytes) {
  RtSession s(352, 240);
  ASSERT_EQ(s.configured(), ENC_OK);
  for (auto get : {s.getParam, s.getDefaultParam}) {
    EncodeParamRecord r;
    std::memset(&r, 0xA5, sizeof r);
    ASSERT_EQ(get(s.handle(), &r), ENC_OK);
    struct Span {
      size_t from, to;  // 32-bit offsets, to excluded
    } untouched[] = {{84, 112}, {136, 152}, {168, 200}};
    for (const Span& span : untouched)
      for (size_t o = span.from; o < span.to; ++o) EXPECT_EQ(*At(r, o), 0xA5) << "byte " << o;
    EXPECT_EQ(r.streamMode, 7u);
    EXPECT_EQ(r.frequency, 0u);
  }
}

// The default video rate of a record's video fields is raised to the
// bound of its MPEG type; the library's answer (here that of the
// stand-in) stands above it.
TEST(RtDefaultBitRate, LowerBounds) {
  struct Case {
    const char* libraryRate;
    DWORD version, lowBitRate, expected;
  } cases[] = {
      {"100000", 2, 0, 1016000}, {"100000", 1, 0, 800000},   {"100000", 2, 1, 144000},
      {"100000", 1, 1, 144000},  {"3000000", 2, 0, 3000000}, {"1015999", 2, 0, 1016000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.libraryRate << " MPEG-" << c.version << " low " << c.lowBitRate);
    orv::test::ScopedEnv rate("ENCFRONT_FAKE_DEFAULT_BITRATE", c.libraryRate);
    RtSession s(352, 240);
    ASSERT_EQ(s.configured(), ENC_OK);
    EncodeParamRecord r = s.Record();
    r.video.mcMode = 0;  // none of the preset shapes
    r.video.lowBitRate = c.lowBitRate;
    BITMAPINFOHEADER input = s.capture().video.bmiHeader;
    DWORD out = 0;
    EXPECT_EQ(s.defaultBitRate(s.handle(), &r.video, &input, c.version, &out), ENC_OK);
    EXPECT_EQ(out, c.expected);
  }
}

// The sixteen standards on a 320 x 240 stereo capture (video, audio and
// system): the result, and the MPEG type, system rate and pack size they
// leave.
TEST(RtStandards, TheSixteenRows) {
  struct Row {
    DWORD n, result, version, systemRate, packSize;
  } rows[] = {
      {2, ENC_OK, 1, 1228800, 2048},   {3, ENC_OK, 1, 2457600, 2048},   {4, ENC_OK, 1, 3686400, 2048},
      {5, ENC_BAD_ARGUMENT, 0, 0, 0},  {6, ENC_OK, 1, 1394400, 2324},   {7, ENC_OK, 1, 1394400, 2324},
      {8, ENC_OK, 1, 376832, 2048},    {9, ENC_OK, 2, 4390912, 2048},   {10, ENC_OK, 2, 6324224, 2048},
      {11, ENC_OK, 2, 9388032, 2048},  {12, ENC_OK, 2, 12435456, 2048}, {13, ENC_OK, 2, 15482880, 2048},
      {14, ENC_OK, 2, kVariable, 2048}, {15, ENC_OK, 2, 2293760, 2048},  {16, ENC_BAD_ARGUMENT, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "standard " << row.n);
    RtSession s(320, 240);
    ASSERT_EQ(s.configured(), ENC_OK);
    const EncodeParamRecord before = s.Record();
    const DWORD standard = s.Standard();
    ASSERT_EQ(s.setStandard(s.handle(), row.n), row.result);
    const EncodeParamRecord after = s.Record();
    if (row.result != ENC_OK) {
      EXPECT_TRUE(SameRecord(after, before));
      EXPECT_EQ(s.Standard(), standard);
      continue;
    }
    EXPECT_EQ(s.Standard(), row.n);
    EXPECT_EQ(after.version, row.version);
    EXPECT_EQ(after.systemRate, row.systemRate);
    EXPECT_EQ(after.packSize, row.packSize);
    EXPECT_EQ(after.streamMode, 7u);
  }
}

// Standards 0 and 1 change the sets for a video-only session alone: with
// video, audio and system they answer 0 and change only the number.
TEST(RtStandards, CustomStandardsOfAMultiplexedSession) {
  for (DWORD n : {0u, 1u}) {
    SCOPED_TRACE(n);
    RtSession s(720, 480);
    ASSERT_EQ(s.configured(), ENC_OK);
    const EncodeParamRecord before = s.Record();
    EXPECT_EQ(s.setStandard(s.handle(), n), ENC_OK);
    EXPECT_TRUE(SameRecord(s.Record(), before));
    EXPECT_EQ(s.Standard(), n);
  }
  RtSession videoOnly(720, 480, 0, 44100, 1);
  ASSERT_EQ(videoOnly.configured(), ENC_OK);
  ASSERT_EQ(videoOnly.setStandard(videoOnly.handle(), 1), ENC_OK);
  EXPECT_EQ(videoOnly.Record().version, 2u);
  EXPECT_EQ(videoOnly.Record().systemRate, 6324224u);
  ASSERT_EQ(videoOnly.setStandard(videoOnly.handle(), 0), ENC_OK);
  EXPECT_EQ(videoOnly.Record().version, 1u);
}

// Standard 8 takes inputs up to 320 x 240 and keeps their size; a larger
// capture is refused with the sets unchanged.
TEST(RtStandards, InternetStandardKeepsTheCapturedSize) {
  {
    RtSession s(352, 240);
    ASSERT_EQ(s.configured(), ENC_OK);
    const EncodeParamRecord before = s.Record();
    const DWORD standard = s.Standard();
    EXPECT_EQ(s.setStandard(s.handle(), 8), ENC_BAD_ARGUMENT);
    EXPECT_TRUE(SameRecord(s.Record(), before));
    EXPECT_EQ(s.Standard(), standard);
  }
  RtSession s(176, 144);
  ASSERT_EQ(s.configured(), ENC_OK);
  ASSERT_EQ(s.setStandard(s.handle(), 8), ENC_OK);
  const EncodeParamRecord r = s.Record();
  EXPECT_EQ(r.video.resizeCode, 0u);
  EXPECT_EQ(r.video.lowBitRate, 1u);
  EXPECT_EQ(r.video.pictureRate, 2u);
  EXPECT_EQ(r.channels, 1u);
}

// Standard 6 keeps the audio frequency index of the session (48 kHz of a
// 48 kHz capture here).
TEST(RtStandards, VideoCdKeepsTheFrequencyIndex) {
  RtSession s(352, 240, 2, 48000);
  ASSERT_EQ(s.configured(), ENC_OK);
  EncodeParamRecord r = s.Record();
  r.frequency = 1;
  ASSERT_EQ(s.setParam(s.handle(), &r), ENC_OK);
  ASSERT_EQ(s.setStandard(s.handle(), 6), ENC_OK);
  r = s.Record();
  EXPECT_EQ(r.frequency, 1u);
  EXPECT_EQ(r.video.bitRate, 1120000u);
  EXPECT_EQ(r.systemRate, 1394400u);
}

}  // namespace
}  // namespace encfront_test
