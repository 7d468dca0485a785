// The plug-in's initialisation, capability and option entry points,
// through a copy of the library beside the scriptable front end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/registry_dword.h"
#include "hostplugin/tests/plugin_folder.h"
#include "win32/win32.h"

namespace {

using hox_test::PluginFolder;

constexpr const char* kDebugKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Debug";
constexpr const char* kInvalidText = "独自パラメータが不正な値なので初期化します。";

// Gives a test a plug-in loaded from a folder of its own, initialised, with the fake front end
// beside it. p_ is declared after folder_ and so is destroyed first, while the folder and its
// registry setting still exist.
class PluginOptions : public ::testing::Test {
 protected:
  // The order matters. The folder's constructor has already pointed ORV_REGISTRY at a private
  // file, so the log mode goes there. It must be written before the load, because in mode 1 the
  // load itself starts an empty log. The fake front end comes before the plug-in so that the
  // plug-in's import finds it loaded.
  void SetUp() override {
    orv::WriteRegistryDword(kDebugKey, "dwLogMode", 1);
    folder_.LoadFake();
    std::string error;
    ASSERT_TRUE(folder_.LoadPlugin(&p_, &error)) << error;
    ASSERT_EQ(p_.init(), 1u);
  }
  // A record of the plug-in's own, copied and freed.
  HoxOptions Current() {
    HoxOptions* o = nullptr;
    EXPECT_EQ(p_.getOptions(&o, nullptr), 1u);
    // The record belongs to the plug-in and goes back through freeOptions, so its words are copied
    // out first.
    HoxOptions copy = *o;
    p_.freeOptions(o);
    return copy;
  }
  // A valid record with every field away from the defaults.
  static HoxOptions Custom() {
    // Starts from zeros because the tests compare whole records with memcmp, and a stray byte in
    // an unused word would make equal options differ.
    HoxOptions o = {};
    o.dwVideoBitRate = 3000, o.dwSpeed = 2, o.dwFrameRate = 25000, o.bVariableBitRate = 1, o.dwSearchRange = 40;
    o.dwPreset20 = 2, o.dwPreset24 = 15, o.dwPreset28 = 4, o.dwFrameSizeCode = 0x20010, o.bSceneChangeI = 1;
    o.bFromFile = 1, o.dwAudioLayer = 2, o.dwAudioMode = 3, o.dwAudioBitRate = 96, o.dwSamplingRate = 48000;
    o.dwMpegType = 2, o.dwStandard = 9, o.wTvSystem = 1, o.wSizeIndex = 5;
    o.dwUnused44[3] = 0xABCD;  // not interpreted, carried along
    return o;
  }

  PluginFolder folder_;
  hoxhost::Plugin p_;
};

TEST_F(PluginOptions, CapabilityIs0x11) {
  // Starts at a value that is not the answer, so that a call which returned 1 without writing
  // would show.
  DWORD caps = 0xFFFFFFFF;
  EXPECT_EQ(p_.getCapability(&caps), 1u);
  EXPECT_EQ(caps, DWORD(HoxCapability));
  EXPECT_EQ(p_.getCapability(nullptr), 0u);
}

// Follows the current options through two resets: custom ones are set and read back, extraInit
// returns them to the defaults, then custom ones are set again and a second init does the same.
TEST_F(PluginOptions, InitSetsTheDefaultsAndTheSecondModeComesAndGoes) {
  HoxOptions expected = {};
  expected.dwVideoBitRate = 1000;  // the default MPEG-2 rate of a picture not yet known
  expected.dwSpeed = 1, expected.dwFrameRate = 29970, expected.dwSearchRange = 31;
  expected.dwPreset20 = 2, expected.dwPreset24 = 15, expected.dwPreset28 = 4;
  expected.dwAudioLayer = 2, expected.dwAudioBitRate = 224, expected.dwSamplingRate = 44100;
  expected.dwMpegType = 2, expected.dwStandard = 1;
  HoxOptions current = Current();
  // Compares the unused words too. Fields not named above, such as the television system and the
  // size index, must therefore be zero.
  EXPECT_EQ(std::memcmp(&current, &expected, sizeof expected), 0);
  HoxOptions custom = Custom();
  p_.setOptions(&custom);
  current = Current();
  EXPECT_EQ(std::memcmp(&current, &custom, sizeof custom), 0);
  EXPECT_EQ(p_.extraInit(), 1u);
  current = Current();
  EXPECT_EQ(std::memcmp(&current, &expected, sizeof expected), 0);
  p_.extraUnInit();
  // Moves the current options away from the defaults again; otherwise the init below would have
  // nothing to reset and the comparison would prove nothing.
  p_.setOptions(&custom);
  EXPECT_EQ(p_.init(), 1u);
  current = Current();
  EXPECT_EQ(std::memcmp(&current, &expected, sizeof expected), 0);
  p_.unInit();
}

TEST_F(PluginOptions, NullPointersAreRefused) {
  // A valid record, so that a refusal below comes from the null argument and not from the options.
  HoxOptions o = Current();
  HoxOptions* out = nullptr;
  HoxPublicOptions pub = {};
  BYTE bytes[HOX_OPTIONS_BYTES];
  DWORD w = 720, h = 480, answer = 0, flag = 0;
  char name[8];
  EXPECT_EQ(p_.getOptions(nullptr, nullptr), 0u);
  EXPECT_EQ(p_.packOptions(nullptr, bytes, nullptr), 0u);
  // Refused because both the buffer and the size pointer are null. With a size pointer, a null
  // buffer is a valid question for the size, as the round-trip test shows.
  EXPECT_EQ(p_.packOptions(&o, nullptr, nullptr), 0u);
  EXPECT_EQ(p_.unpackOptions(nullptr, bytes), 0u);
  EXPECT_EQ(p_.unpackOptions(&out, nullptr), 0u);
  EXPECT_EQ(p_.getPublicOptions(nullptr, &pub), 0u);
  EXPECT_EQ(p_.getPublicOptions(&o, nullptr), 0u);
  EXPECT_EQ(p_.setPublicOptions(nullptr, &pub), 0u);
  EXPECT_EQ(p_.setPublicOptions(&o, nullptr), 0u);
  // The host record is required here, while the buffer may be null, as the last test of the file
  // shows.
  EXPECT_EQ(p_.extraInitOptions(bytes, nullptr), 0u);
  EXPECT_EQ(p_.checkFrameSize(nullptr, &h, 29970), 0u);
  EXPECT_EQ(p_.checkFrameSize(&w, nullptr, 29970), 0u);
  EXPECT_EQ(p_.getCreateVideoExtensionName(HOX_EXTENSION_NAME, nullptr, &answer, &flag), 0u);
  EXPECT_EQ(p_.getCreateVideoExtensionName(HOX_EXTENSION_NAME, name, &answer, nullptr), 0u);
  EXPECT_EQ(p_.getCreateVideoExtensionName(HOX_EXTENSION_IS_MPEG2, &o, nullptr, &flag), 0u);
  // Null has a meaning here.
  EXPECT_EQ(p_.setOptions(nullptr), 1u);
  EXPECT_EQ(p_.freeOptions(nullptr), 1u);
}

TEST_F(PluginOptions, AllocationFailuresGiveNoRecord) {
  const std::vector<BYTE> bytes(HOX_OPTIONS_BYTES, 0);
  // Points out at itself, merely to have a non-null start: the null expected after the failure
  // must then have been written by the plug-in.
  HoxOptions* out = reinterpret_cast<HoxOptions*>(&out);
  OrvFailGlobalAllocOfSize(HOX_OPTIONS_BYTES);
  EXPECT_EQ(p_.getOptions(&out, nullptr), 0u);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<HoxOptions*>(&out);
  EXPECT_EQ(p_.unpackOptions(&out, bytes.data()), 0u);
  EXPECT_EQ(out, nullptr);
  // Size 0 lifts the failure, which until now has hit both getOptions and unpackOptions. The same
  // bytes then unpack.
  OrvFailGlobalAllocOfSize(0);
  EXPECT_EQ(p_.unpackOptions(&out, bytes.data()), 1u);
  p_.freeOptions(out);
}

TEST_F(PluginOptions, AFileThatCannotBeDescribedGivesTheCurrentOptions) {
  HoxOptions custom = Custom();
  p_.setOptions(&custom);
  // The call answers 1 for these names as well, so its result doesn't tell the caller whether the
  // options came from the file.
  for (const char* name : {"", "/no/such/file.m2p"}) {
    HoxOptions* o = nullptr;
    ASSERT_EQ(p_.getOptions(&o, name), 1u) << name;
    EXPECT_EQ(std::memcmp(o, &custom, sizeof custom), 0) << name;
    p_.freeOptions(o);
  }
}

TEST_F(PluginOptions, PackAndUnpackRoundTripByteForByte) {
  const HoxOptions custom = Custom();
  DWORD size = 0;
  // With a null buffer the call just reports the size, which lets a host allocate before it packs.
  EXPECT_EQ(p_.packOptions(&custom, nullptr, &size), 1u);
  EXPECT_EQ(size, DWORD(HOX_OPTIONS_BYTES));
  std::vector<BYTE> bytes(HOX_OPTIONS_BYTES, 0);
  EXPECT_EQ(p_.packOptions(&custom, bytes.data(), nullptr), 1u);
  // The packed form is the record's own bytes, so the uninterpreted word 0xABCD set by Custom()
  // travels with it.
  EXPECT_EQ(std::memcmp(bytes.data(), &custom, HOX_OPTIONS_BYTES), 0);
  HoxOptions* unpacked = nullptr;
  ASSERT_EQ(p_.unpackOptions(&unpacked, bytes.data()), 1u);
  EXPECT_EQ(std::memcmp(unpacked, bytes.data(), HOX_OPTIONS_BYTES), 0);
  p_.freeOptions(unpacked);
  // An invalid record would be reset with a log line, so an empty log shows that neither direction
  // took this one for invalid.
  EXPECT_EQ(folder_.LogText(), "");
}

TEST_F(PluginOptions, InvalidRecordsAreResetToTheDefaultsWithALogLine) {
  HoxOptions defaults = Custom();
  std::memset(&defaults, 0, sizeof defaults);
  // A reset gives a video rate of 5994, not the 1000 that init leaves; the other words are the
  // same in both sets of defaults.
  defaults.dwVideoBitRate = 5994, defaults.dwSpeed = 1, defaults.dwFrameRate = 29970, defaults.dwSearchRange = 31;
  defaults.dwPreset20 = 2, defaults.dwPreset24 = 15, defaults.dwPreset28 = 4;
  defaults.dwAudioLayer = 2, defaults.dwAudioBitRate = 224, defaults.dwSamplingRate = 44100;
  defaults.dwMpegType = 2, defaults.dwStandard = 1;

  HoxOptions invalid = Custom();
  // One bad word is enough to lose the whole record: the custom rates, size and audio settings go
  // back to defaults along with the standard.
  invalid.dwStandard = 5;
  p_.setOptions(&invalid);
  EXPECT_EQ(std::memcmp(&invalid, &defaults, sizeof defaults), 0) << "reset in place";
  HoxOptions current = Current();
  EXPECT_EQ(std::memcmp(&current, &defaults, sizeof defaults), 0);

  std::vector<BYTE> bytes(HOX_OPTIONS_BYTES, 0);  // layer 0: a record the host never filled
  HoxOptions* unpacked = nullptr;
  ASSERT_EQ(p_.unpackOptions(&unpacked, bytes.data()), 1u);
  EXPECT_EQ(std::memcmp(unpacked, &defaults, sizeof defaults), 0);
  p_.freeOptions(unpacked);

  const std::string log = folder_.LogText();
  // Searches for the part after the time stamp, which differs from run to run. The tab before the
  // function name ends the stamp.
  EXPECT_NE(log.find(std::string("\tHOXDRIVER_SetOptions()\r\n\t") + kInvalidText + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("\tHOXDRIVER_UnpackOptions()\r\n\t") + kInvalidText + "\r\n"), std::string::npos)
      << log;
}

// Sends a format code through setPublicOptions and back through getPublicOptions. Code 13, for
// example, becomes MPEG type 2, standard 1, television system 1 and size index 3, and those four
// words must give 13 again.
TEST_F(PluginOptions, PublicOptionsForEveryFormatCode) {
  struct Case {
    DWORD code, mpegType, standard;
    WORD tv, size;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 0}, {5, 1, 6, 0, 0}, {6, 1, 6, 1, 0}, {8, 2, 1, 0, 5},
      {9, 2, 1, 1, 5}, {12, 2, 1, 0, 3}, {13, 2, 1, 1, 3}, {2, 2, 1, 0, 0},
  };
  for (const Case& c : cases) {
    HoxOptions o = Custom();
    // Codes 0, 5 and 6 turn this MPEG-2 record into MPEG-1 while other words stay. The range is
    // therefore set to the value PageOptions uses for MPEG-1, since an invalid record would get
    // the fallback answer below.
    o.dwSearchRange = 15;
    HoxPublicOptions in = {};
    // The 16-bit rate is left at zero, so the 2000 found in the options must come from this 32-bit
    // word. The getter fills both.
    in.dwVideoBitRate = 2000;
    in.wAudioLayer = 2;
    in.wAudioMode = 0;
    in.wAudioBitRate = 192;
    in.dwSamplingRate = 44100;
    in.dwFormatCode = c.code;
    ASSERT_EQ(p_.setPublicOptions(&o, &in), 1u);
    EXPECT_EQ(o.dwMpegType, c.mpegType) << c.code;
    EXPECT_EQ(o.dwStandard, c.standard) << c.code;
    EXPECT_EQ(o.wTvSystem, c.tv) << c.code;
    EXPECT_EQ(o.wSizeIndex, c.size) << c.code;
    EXPECT_EQ(o.dwVideoBitRate, 2000u) << c.code;
    EXPECT_EQ(o.dwAudioBitRate, 192u) << c.code;
    EXPECT_EQ(o.dwSpeed, 2u) << c.code << ": other words kept";
    HoxPublicOptions out;
    std::memset(&out, 0xEE, sizeof out);
    ASSERT_EQ(p_.getPublicOptions(&o, &out), 1u);
    EXPECT_EQ(out.dwFormatCode, c.code);
    EXPECT_EQ(out.wVideoBitRate, 2000);
    EXPECT_EQ(out.dwVideoBitRate, 2000u);
    EXPECT_EQ(out.wAudioLayer, 2);
    EXPECT_EQ(out.wAudioMode, 0);
    EXPECT_EQ(out.wAudioBitRate, 192);
    EXPECT_EQ(out.dwSamplingRate, 44100u);
  }
  // A code that names no format: plain MPEG-2, written back without a check.
  HoxOptions o = Custom();
  HoxPublicOptions in = {};
  in.dwFormatCode = 7;
  in.dwVideoBitRate = 50000;
  ASSERT_EQ(p_.setPublicOptions(&o, &in), 1u);
  // The setter stores the rate as given and still answers 1; it is the getter below that finds the
  // record invalid.
  EXPECT_EQ(o.dwVideoBitRate, 50000u);
  EXPECT_EQ(o.wSizeIndex, 0);
  // An invalid record: the fallback answer, offsets 16 to 43 untouched.
  HoxPublicOptions out;
  std::memset(&out, 0xEE, sizeof out);
  ASSERT_EQ(p_.getPublicOptions(&o, &out), 1u);
  EXPECT_EQ(out.wVideoBitRate, 1000);
  EXPECT_EQ(out.wAudioLayer, 2);
  EXPECT_EQ(out.wAudioMode, 0);
  EXPECT_EQ(out.wAudioBitRate, 192);
  EXPECT_EQ(out.dwSamplingRate, 44100u);
  EXPECT_EQ(out.dwFormatCode, 2u);
  // In the fallback the rate is written to the 16-bit word alone, as 1000. A caller that reads the
  // 32-bit word sees whatever its buffer held before.
  EXPECT_EQ(out.dwVideoBitRate, 0xEEEEEEEEu);
  EXPECT_EQ(out.unused16[0], 0xEE);
  EXPECT_NE(folder_.LogText().find("\tHOXDRIVER_GetPublicOptions()\r\n\t"), std::string::npos);
}

// The result is 1 when the size stands and 0 when it was replaced. The frame rate takes part:
// 720x576 stands at 25000, but at 29970 it gives 0 and becomes 720x480.
TEST_F(PluginOptions, CheckFrameSize) {
  struct Case {
    DWORD width, height, frameRate;
    DWORD result, outWidth, outHeight;
  };
  const Case cases[] = {
      {720, 576, 29970, 0, 720, 480}, {720, 576, 25000, 1, 720, 576}, {720, 480, 29970, 1, 720, 480},
      {176, 144, 30000, 1, 176, 144}, {100, 100, 25000, 0, 176, 144}, {800, 600, 25000, 0, 720, 576},
      {721, 480, 25001, 0, 720, 480},
  };
  for (const Case& c : cases) {
    // The call writes the corrected size through these pointers, so it gets copies and the case
    // stays intact for the messages.
    DWORD w = c.width, h = c.height;
    EXPECT_EQ(p_.checkFrameSize(&w, &h, c.frameRate), c.result) << c.width << "x" << c.height << "@" << c.frameRate;
    EXPECT_EQ(w, c.outWidth);
    EXPECT_EQ(h, c.outHeight);
  }
}

TEST_F(PluginOptions, ExtensionName) {
  // Filled with letters so that the comparison with "m2p" also proves that the plug-in writes the
  // ending zero.
  char name[8] = "xxxxxxx";
  DWORD answer = 7, flag = 0;
  EXPECT_EQ(p_.getCreateVideoExtensionName(HOX_EXTENSION_NAME, name, &answer, &flag), 1u);
  EXPECT_STREQ(name, "m2p");
  EXPECT_EQ(flag, 1u);
  HoxOptions o = Custom();
  for (DWORD type : {1u, 2u}) {
    o.dwMpegType = type;
    EXPECT_EQ(p_.getCreateVideoExtensionName(HOX_EXTENSION_IS_MPEG2, &o, &answer, &flag), 1u);
    EXPECT_EQ(answer, type == 2 ? 1u : 0u);
    // MPEG-1 options are written out as "m2p" too.
    EXPECT_EQ(p_.getCreateVideoExtensionName(HOX_EXTENSION_NAME, name, &answer, &flag), 1u);
    EXPECT_STREQ(name, "m2p");
  }
  // 3 is neither of the two questions used above, and an unknown question is refused even with
  // valid pointers.
  EXPECT_EQ(p_.getCreateVideoExtensionName(3, &o, &answer, &flag), 0u);
}

// The audio is 8-bit mono at 22050, one byte a sample, which differs from the 16-bit format that
// extraInitOptions writes back, so a rewrite is visible.
HoxHostInfo Host(DWORD width, DWORD height, DWORD frameRate, bool audio) {
  HoxHostInfo h = {};
  h.bVideo = 1;
  h.dwWidth = width, h.dwHeight = height, h.dwFrameRate = frameRate;
  if (audio) {
    h.bAudio = 1;
    h.audio.wf.wFormatTag = WAVE_FORMAT_PCM;
    h.audio.wf.nChannels = 1;
    h.audio.wf.nSamplesPerSec = 22050;
    h.audio.wf.nBlockAlign = 1;
    h.audio.wf.nAvgBytesPerSec = 22050;
    h.audio.wBitsPerSample = 8;
  }
  return h;
}

TEST_F(PluginOptions, ExtraInitOptionsWithoutAudioKeepsTheLayerOfItsFirstCall) {
  HoxHostInfo h = Host(720, 480, 29970, false);
  // The fill differs from zero, so the layer 0 read below was written by the call. Init's defaults
  // have layer 2 there.
  std::vector<BYTE> bytes(HOX_OPTIONS_BYTES, 0xEE);
  ASSERT_EQ(p_.extraInitOptions(bytes.data(), &h), 1u);
  HoxOptions o;
  std::memcpy(&o, bytes.data(), sizeof o);
  EXPECT_EQ(o.dwAudioLayer, 0u);
  EXPECT_EQ(o.dwMpegType, 2u);
  EXPECT_EQ(h.dwFrameType, DWORD(HOX_FRAME_TOP_FIRST));
}

TEST_F(PluginOptions, ExtraInitOptionsRewritesTheFrameTypeAndTheHostsAudio) {
  struct Case {
    DWORD width, height, frameRate;
    DWORD mpegType, frameType, samplingRate;
  };
  const Case cases[] = {
      {720, 480, 29970, 2, HOX_FRAME_TOP_FIRST, 48000},
      {352, 240, 29970, 1, HOX_FRAME_PROGRESSIVE, 44100},
  };
  for (const Case& c : cases) {
    HoxHostInfo h = Host(c.width, c.height, c.frameRate, true);
    std::vector<BYTE> bytes(HOX_OPTIONS_BYTES, 0);
    ASSERT_EQ(p_.extraInitOptions(bytes.data(), &h), 1u);
    HoxOptions o;
    std::memcpy(&o, bytes.data(), sizeof o);
    EXPECT_EQ(o.dwMpegType, c.mpegType);
    EXPECT_EQ(h.dwFrameType, c.frameType);
    EXPECT_EQ(h.audio.wf.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(h.audio.wf.nChannels, 1);
    EXPECT_EQ(h.audio.wf.nSamplesPerSec, c.samplingRate);
    // One channel of 16 bits takes 2 bytes, so the byte rate is twice the sampling rate: 96000 for
    // the first case and 88200 for the second. The channel count stays the host's.
    EXPECT_EQ(h.audio.wf.nBlockAlign, 2);
    EXPECT_EQ(h.audio.wf.nAvgBytesPerSec, c.samplingRate * 2);
    EXPECT_EQ(h.audio.wBitsPerSample, 16);
    // The call does more than fill the host's buffer: a later getOptions returns the same record,
    // and the custom or default options from before are gone.
    HoxOptions current = Current();
    EXPECT_EQ(std::memcmp(&current, &o, sizeof o), 0) << "the options become the current ones";
  }
  HoxHostInfo h = Host(720, 480, 29970, true);
  EXPECT_EQ(p_.extraInitOptions(nullptr, &h), 1u) << "without a buffer";
}

}  // namespace
