// The parameter model through the exports: the front end copied beside the
// system's own encoders, opened and configured as a client does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_set.h"
#include "front_end.h"
#include "win32/registry.h"

namespace encfront_test {
namespace {

constexpr const char* kSse2 = "mmx,sse,sse2";
constexpr DWORD kConfigureTakeAsIs = 4, kConfigureTake = 3;

bool SameRecord(const EncodeParamRecord& a, const EncodeParamRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A front end on the system's own encoders, opened and configured without a
// dialog for a client's input.
class Configured {
 public:
  Configured(LONG width, LONG height, WORD channels, DWORD mode = kConfigureTakeAsIs)
      : fe_(OwnEncoders()), client_(width, height, channels) {
    handle_ = fe_.open ? fe_.open() : nullptr;
    if (handle_) configured_ = fe_.configure(nullptr, handle_, &client_.set, mode);
  }
  ~Configured() {
    if (handle_) fe_.close(handle_);
  }
  FrontEnd& fe() { return fe_; }
  HANDLE handle() const { return handle_; }
  ClientSet& client() { return client_; }
  DWORD configured() const { return configured_; }

  EncodeParamRecord Record() {
    EncodeParamRecord r{};
    EXPECT_EQ(fe_.getParam(handle_, &r), ENC_OK);
    return r;
  }
  DWORD Standard() {
    DWORD n = 99;
    fe_.getStandard(handle_, &n);
    return n;
  }
  void SetParamCheck(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\BRAXEL2\\FileEnc Option\\Debug Option", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "bParamCheck", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }

 private:
  CpuFeatures cpu_{kSse2};
  FrontEnd fe_;
  ClientSet client_;
  HANDLE handle_ = nullptr;
  DWORD configured_ = 99;
};

// Records changed from the one of a 720 x 480 stereo session (MPEG-2 at
// 4.2 Mbit/s); a refused record leaves the record and the standard as
// they were.
TEST(SetParam, RefusalMatrix) {
  auto mpeg1At352x240 = [](EncodeParamRecord& r, DWORD videoRate) {
    r.version = 1;
    r.video.resizeCode = 3;  // 352 x 240
    r.video.fieldPrediction = 0;
    r.video.bitRateMode = 0;
    r.video.bitRate = videoRate;
    r.audioBitRateIndex = 10;
    r.packSize = 2048;
  };
  struct Case {
    const char* what;
    std::function<void(EncodeParamRecord&)> change;
    DWORD paramCheck;
    DWORD result;
    DWORD systemRate;  // of the record taken
  } cases[] = {
      {"stream mode 3, before anything else", [](EncodeParamRecord& r) { r.streamMode = 3; r.version = 9; }, 1,
       ENC_BAD_ARGUMENT, 0},
      {"MPEG-2 below 320 x 240", [](EncodeParamRecord& r) { r.video.resizeCode = 1; }, 1, ENC_NOT_SUPPORTED, 0},
      {"audio bit-rate index 15", [](EncodeParamRecord& r) { r.audioBitRateIndex = 15; }, 1, ENC_BAD_ARGUMENT, 0},
      {"MPEG-1 rates above the system rate",
       [&](EncodeParamRecord& r) { mpeg1At352x240(r, 1100000); r.systemRate = 1228800; }, 1,
       ENC_SYSTEM_RATE_LOW, 0},
      {"MPEG-1 rates within the system rate",
       [&](EncodeParamRecord& r) { mpeg1At352x240(r, 1000000); r.systemRate = 1228800; }, 1, ENC_OK, 1228800},
      {"MPEG-2 rates above the largest system rate",
       [](EncodeParamRecord& r) { r.systemRate = 15482880; r.video.bitRate = 15000000; r.audioBitRateIndex = 14; },
       1, ENC_RATES_TOO_HIGH, 0},
      {"a variable system rate with constant MPEG-1 video",
       [&](EncodeParamRecord& r) { mpeg1At352x240(r, 1000000); r.systemRate = 0x7FFFFFFF; }, 1, ENC_OK,
       1223200},  // the mux rate of 1192000 x 2048/2016
      {"the fixed rate 2788800 of 2324-byte packs, variable video",
       [](EncodeParamRecord& r) {
         r.systemRate = 2788800;
         r.packSize = 2324;
         r.video.bitRateMode = 3;
         r.video.bitRate = 2400000;
         r.video.maxBitRate = 2500000;
       },
       1, ENC_OK, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configured s(720, 480, 2);
    ASSERT_EQ(s.configured(), ENC_OK);
    s.SetParamCheck(c.paramCheck);
    const EncodeParamRecord before = s.Record();
    const DWORD standard = s.Standard();
    EncodeParamRecord changed = before;
    c.change(changed);
    EXPECT_EQ(s.fe().setParam(s.handle(), &changed), c.result);
    const EncodeParamRecord after = s.Record();
    if (c.result != ENC_OK) {
      EXPECT_TRUE(SameRecord(after, before));
    } else {
      EXPECT_EQ(after.systemRate, c.systemRate);
      EXPECT_EQ(after.version, changed.version);
    }
    EXPECT_EQ(s.Standard(), standard);
  }
}

// A record is checked before any library of its row is bound: a refused
// MPEG-1 record in an MPEG-2 session loads and releases nothing (the
// stand-ins of the multiplexer libraries log each load "+" and release
// "-"); an accepted one binds the MPEG-1 row after its check.
TEST(SetParam, CheckingARecordBindsNothing) {
  BITMAPINFOHEADER otherPicture{};
  otherPicture.biWidth = 320;
  otherPicture.biHeight = 240;
  auto mpeg1At352x240 = [](EncodeParamRecord& r) {
    r.version = 1;
    r.video.resizeCode = 3;  // 352 x 240
    r.video.fieldPrediction = 0;
    r.video.bitRateMode = 0;
    r.video.bitRate = 1000000;
    r.audioBitRateIndex = 10;
    r.packSize = 2048;
    r.systemRate = 1228800;
  };
  struct Case {
    const char* what;
    std::function<void(EncodeParamRecord&)> change;
    DWORD result;
    bool binds;
  } cases[] = {
      {"a pre-filter out of range", [](EncodeParamRecord& r) { r.video.preFilter = 7; }, ENC_BAD_ARGUMENT, false},
      {"a picture of another size",
       [&](EncodeParamRecord& r) {
         r.video.picture = &otherPicture;
         r.video.pictureFlag = 1;
       },
       ENC_PICTURE_SIZE, false},
      {"rates above the system rate", [](EncodeParamRecord& r) { r.video.bitRate = 1100000; }, ENC_SYSTEM_RATE_LOW,
       false},
      {"an accepted record", [](EncodeParamRecord&) {}, ENC_OK, true},
  };
  auto bindingLines = [](const std::vector<std::string>& log) {
    std::vector<std::string> lines;
    for (const std::string& line : log)
      if (!line.empty() && (line[0] == '+' || line[0] == '-')) lines.push_back(line);
    return lines;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configured s(720, 480, 2);
    ASSERT_EQ(s.configured(), ENC_OK);
    EncodeParamRecord r = s.Record();
    ASSERT_EQ(r.version, 2u);
    mpeg1At352x240(r);
    c.change(r);
    s.fe().folder().ClearLog();
    EXPECT_EQ(s.fe().setParam(s.handle(), &r), c.result);
    const std::vector<std::string> lines = bindingLines(s.fe().folder().Log());
    if (c.binds) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "+QzSystem.dll"), lines.end());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{});
    }
  }
}

// Without the record checks the video library decides about a picture
// below 320 x 240 for MPEG-2.
TEST(SetParam, WithoutTheChecksTheLibraryDecides) {
  Configured s(720, 480, 2);
  s.SetParamCheck(0);
  EncodeParamRecord r = s.Record();
  r.video.resizeCode = 1;
  EXPECT_NE(s.fe().setParam(s.handle(), &r), ENC_NOT_SUPPORTED);
}

// A missing switch is created on.
TEST(SetParam, TheCheckSwitchIsCreatedOn) {
  Configured s(720, 480, 2);
  EncodeParamRecord r = s.Record();
  r.video.resizeCode = 1;
  EXPECT_EQ(s.fe().setParam(s.handle(), &r), ENC_NOT_SUPPORTED);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\BRAXEL2\\FileEnc Option\\Debug Option", 0, KEY_READ,
                          &key),
            ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, "bParamCheck", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(value, 1u);
}

TEST(Standards, ThroughTheExports) {
  Configured s(720, 480, 2);
  FrontEnd& fe = s.fe();
  DWORD n = 99;
  EXPECT_EQ(fe.getDefaultStandard(s.handle(), &n), ENC_OK);
  EXPECT_EQ(n, 9u);
  EXPECT_EQ(fe.setStandard(s.handle(), 5), ENC_BAD_ARGUMENT);  // internal only
  EXPECT_EQ(fe.setStandard(s.handle(), 16), ENC_BAD_ARGUMENT);
  EXPECT_EQ(fe.setStandard(s.handle(), 14), ENC_OK);
  EXPECT_EQ(s.Standard(), 14u);
  EXPECT_EQ(s.Record().systemRate, 0x7FFFFFFFu);  // a variable-rate model
  EXPECT_EQ(fe.setStandard(s.handle(), 2), ENC_BAD_ARGUMENT);  // 720 x 480 is too much for 1.2 Mbit/s
  EXPECT_EQ(s.Standard(), 14u);
  DWORD mpeg1 = 9;
  EXPECT_EQ(fe.isMpeg1Encode(s.handle(), &mpeg1), ENC_OK);
  EXPECT_EQ(mpeg1, 0u);
  EXPECT_EQ(fe.setStandard(s.handle(), 6), ENC_OK);  // Video CD
  EXPECT_EQ(fe.isMpeg1Encode(s.handle(), &mpeg1), ENC_OK);
  EXPECT_EQ(mpeg1, 1u);
}

// Without MMX the MPEG-2 standards are not offered.
TEST(Standards, WithoutMmxTheMpeg2StandardsAreRefused) {
  CpuFeatures none("");
  FrontEnd fe;  // the plain column's stand-ins
  HANDLE h = fe.open();
  ASSERT_NE(h, nullptr);
  ClientSet client(352, 240, 2);
  ASSERT_EQ(fe.configure(nullptr, h, &client.set, kConfigureTakeAsIs), ENC_OK);
  std::string answers;
  for (DWORD n = 0; n < 16; ++n) answers += fe.setStandard(h, n) == ENC_NOT_SUPPORTED ? '5' : '.';
  EXPECT_EQ(answers, ".5.......5555555");
  EncodeParamRecord r{};
  ASSERT_EQ(fe.getParam(h, &r), ENC_OK);
  r.version = 2;
  EXPECT_EQ(fe.setParam(h, &r), ENC_NOT_SUPPORTED);
  fe.close(h);
}

TEST(AspectAndRates, ThroughTheExports) {
  Configured s(720, 480, 2);
  FrontEnd& fe = s.fe();
  DWORD aspect = 0;
  EXPECT_EQ(fe.setAspectRatio(s.handle(), 12), ENC_OK);
  EXPECT_EQ(fe.getAspectRatio(s.handle(), &aspect), ENC_OK);
  EXPECT_EQ(aspect, 12u);
  EXPECT_EQ(fe.videoGetDefaultBitRateOld(1, 2, 3, 4), ENC_NOT_SUPPORTED);
  EncodeParamRecord r = s.Record();
  DWORD rate = 0;
  EXPECT_EQ(fe.videoGetMaxBitRate(s.handle(), &r.video, &s.client().video.header, 1, &rate), ENC_INTERNAL);
  EXPECT_EQ(fe.videoGetMaxBitRate(s.handle(), &r.video, &s.client().video.header, 2, &rate), ENC_OK);
  EXPECT_EQ(rate, 8188000u);  // the encoder's twice 4094000
  EXPECT_EQ(fe.videoGetDefaultBitRate(s.handle(), &r.video, &s.client().video.header, 2, &rate), ENC_OK);
  EXPECT_GE(rate, 1000000u);
}

// The intake of a set and the configuration modes.
TEST(Configure, IntakeTable) {
  struct Case {
    const char* what;
    LONG width, height;
    WORD channels;
    DWORD mode;
    DWORD encodeType;  // 0: as the client set makes it
    DWORD rate, scale;
    DWORD result;
    DWORD typeAfter;   // the type block's encode type afterwards
    DWORD version, standard;
  } cases[] = {
      {"picture and PCM in mode 1", 352, 240, 2, 1, 0, 30000, 1001, ENC_OK, 7, 1, 7},
      {"mode 4 keeps the client's type less the Keepcut bit", 352, 240, 2, 4, 0x21, 30000, 1001, ENC_OK, 1, 1, 7},
      {"352 x 288 switches to MPEG-2", 352, 288, 2, 4, 0, 30000, 1001, ENC_OK, 7, 2, 9},
      {"352 x 240 stays MPEG-1 with ActiveMovie", 352, 240, 2, 3, 0, 30000, 1001, ENC_OK, 7, 1, 7},
      {"31 pictures a second", 352, 240, 2, 4, 0, 31, 1, ENC_BAD_ARGUMENT, 7, 0, 0},
      {"a zero rate scale", 352, 240, 2, 4, 0, 30, 0, ENC_BAD_ARGUMENT, 7, 0, 0},
      {"an unknown mode", 352, 240, 2, 5, 0, 30000, 1001, ENC_INTERNAL, 7, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CpuFeatures cpu(kSse2);
    FrontEnd fe(OwnEncoders());
    HANDLE h = fe.open();
    ASSERT_NE(h, nullptr);
    ClientSet client(c.width, c.height, c.channels);
    if (c.encodeType) client.type.encodeType = c.encodeType;
    client.type.rate = c.rate;
    client.type.rateScale = c.scale;
    EXPECT_EQ(fe.configure(nullptr, h, &client.set, c.mode), c.result);
    EXPECT_EQ(client.type.encodeType, c.typeAfter);
    EncodeParamRecord r{};
    DWORD standard = 0;
    if (c.result == ENC_OK) {
      ASSERT_EQ(fe.getParam(h, &r), ENC_OK);
      EXPECT_EQ(r.version, c.version);
      EXPECT_EQ(fe.getStandard(h, &standard), ENC_OK);
      EXPECT_EQ(standard, c.standard);
    } else if (c.mode != 5) {
      EXPECT_EQ(fe.getParam(h, &r), ENC_ALREADY_BEGUN) << "not configured";
    }
    fe.close(h);
  }
}

// The configured flag: an unknown mode leaves it, a failing mode 3 clears
// it.
TEST(Configure, TheConfiguredFlag) {
  Configured s(352, 240, 2);
  FrontEnd& fe = s.fe();
  EncodeParamRecord r{};
  EXPECT_EQ(fe.configure(nullptr, s.handle(), &s.client().set, 5), ENC_INTERNAL);
  EXPECT_EQ(fe.getParam(s.handle(), &r), ENC_OK);
  s.client().type.encodeType = 0x08;  // coded video alone: refused
  EXPECT_EQ(fe.configure(nullptr, s.handle(), &s.client().set, kConfigureTake), ENC_BAD_ARGUMENT);
  EXPECT_EQ(fe.getParam(s.handle(), &r), ENC_ALREADY_BEGUN);
}

// Coded input: type 28 with only the video description derives nothing; a
// Video CD pair gets 1394400 with 2324-byte packs; variable-rate MPEG-1 is
// refused.
TEST(Configure, CodedInput) {
  MpegVideoTransInfo videoCd{352, 240, 12, 4, 1150000, 0, 0, 0, {}};
  MpegVideoTransInfo variableMpeg1{352, 240, 12, 4, 1150000, 0, 900000, 0, {}};
  MpegVideoTransInfo mpeg2NoAverage{720, 480, 2, 4, 6000000, 1, 0, 0, {}};
  MpegAudioTransInfo stereo224{2, 11, 0, 0, 0, 2, 0, {}};
  struct Case {
    const char* what;
    MpegVideoTransInfo* video;
    MpegAudioTransInfo* audio;
    DWORD result;
    DWORD systemRate, packSize;  // 0: the system set of the open front end
    DWORD videoRate, bitRateMode;  // of the model afterwards (0: not looked at)
  } cases[] = {
      {"only the video description", &videoCd, nullptr, ENC_OK, 0, 0, 0, 0},
      {"a Video CD pair", &videoCd, &stereo224, ENC_OK, 1394400, 2324, 1150000, 0},
      {"variable-rate MPEG-1", &variableMpeg1, &stereo224, ENC_BAD_ARGUMENT, 0, 0, 0, 0},
      // A stream without the encoder's user data has no average rate: it
      // is coded at its header's rate, not at 0.
      {"MPEG-2 without an average rate", &mpeg2NoAverage, &stereo224, ENC_OK, 6392400, 2048, 6000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Configured s(352, 240, 2);
    const EncodeParamRecord before = s.Record();
    ClientSet coded(0, 0, 0);
    coded.type.encodeType = 28;
    coded.set.videoTransInfo = c.video;
    coded.set.audioTransInfo = c.audio;
    EXPECT_EQ(s.fe().configure(nullptr, s.handle(), &coded.set, kConfigureTakeAsIs), c.result);
    if (c.result != ENC_OK) continue;
    EXPECT_EQ(coded.type.encodeType, 28u) << "a coded-input type is left as it is";
    const EncodeParamRecord after = s.Record();
    EXPECT_EQ(after.systemRate, c.systemRate ? c.systemRate : before.systemRate);
    EXPECT_EQ(after.packSize, c.packSize ? c.packSize : before.packSize);
    if (c.videoRate) {
      EXPECT_EQ(after.video.bitRate, c.videoRate);
      EXPECT_EQ(after.video.bitRateMode, c.bitRateMode);
    }
  }
}

}  // namespace
}  // namespace encfront_test
