// The options record's rules on records and host descriptions built here.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "hostplugin/src/option_rules.h"
#include "hostplugin/src/plugin_state.h"

namespace {

using namespace hox;

// The record starts uninitialised, so each field a case reads has to come from ResetOptions. The
// result is a valid MPEG-2 record at 5994 kbit/s with stereo audio at 224 kbit/s and 44100 Hz.
// Most tests start from it and change a few fields, so that a different answer can be traced to
// those fields.
HoxOptions Defaults() {
  HoxOptions o;
  ResetOptions(&o);
  return o;
}

// Fields not named here stay zero. The sampling rate is 44100 for each host, even one without
// audio, so an expected 48000 further down cannot have been copied from the host.
HoxHostInfo Host(DWORD width, DWORD height, DWORD frameRate, bool video = true, bool audio = true,
                 WORD channels = 2) {
  HoxHostInfo h = {};
  h.bVideo = video;
  h.bAudio = audio;
  h.dwWidth = width;
  h.dwHeight = height;
  h.dwFrameRate = frameRate;
  h.audio.wf.nChannels = channels;
  h.audio.wf.nSamplesPerSec = 44100;
  return h;
}

// The geometry the rules are handed, as the plug-in keeps it.
PictureGeometry g_geometry;
// The geometry is shared by the tests. Those that hand it to DefaultVideoBitRate,
// InitOptionsFromHost or AdjustOptionsToHost set it first for the row at hand, or the rule would
// work on the picture of an earlier row. CheckOptionsForHost and OptionsFromFileInfo get its
// address instead.
void SetGeometry(DWORD width, DWORD height, DWORD frameRate) { g_geometry = {width, height, frameRate}; }

// The fields a case looks at.
struct Kind {
  DWORD mpegType, standard, videoKbps;
  WORD tvSystem, sizeIndex;
};
// These are EXPECT checks, so one run reports each field that differs, and the text in what tells
// which row of the table it was.
void ExpectKind(const HoxOptions& o, const Kind& k, const std::string& what) {
  EXPECT_EQ(o.dwMpegType, k.mpegType) << what;
  EXPECT_EQ(o.dwStandard, k.standard) << what;
  EXPECT_EQ(o.dwVideoBitRate, k.videoKbps) << what;
  EXPECT_EQ(o.wTvSystem, k.tvSystem) << what;
  EXPECT_EQ(o.wSizeIndex, k.sizeIndex) << what;
}

TEST(OptionRules, DefaultsAreValidMpeg2AtTheHostsSize) {
  const HoxOptions o = Defaults();
  const DWORD words[5] = {o.dwVideoBitRate, o.dwSpeed, o.dwFrameRate, o.bVariableBitRate, o.dwSearchRange};
  const DWORD expected[5] = {5994, 1, 29970, 0, 31};
  // The five words are compared as one group, so a failure here says that one of them is off but
  // not which one.
  EXPECT_TRUE(std::equal(words, words + 5, expected));
  EXPECT_EQ(o.dwPreset20, 2u);
  EXPECT_EQ(o.dwPreset24, 15u);
  EXPECT_EQ(o.dwPreset28, 4u);
  EXPECT_EQ(o.dwFrameSizeCode, 0u);
  EXPECT_EQ(o.dwAudioLayer, 2u);
  EXPECT_EQ(o.dwAudioMode, 0u);
  EXPECT_EQ(o.dwAudioBitRate, 224u);
  EXPECT_EQ(o.dwSamplingRate, 44100u);
  ExpectKind(o, {2, 1, 5994, 0, 0}, "defaults");
  EXPECT_EQ(ValidateOptions(&o), 1);
}

TEST(OptionRules, ValidateOptionsStandardsAndAudioRows) {
  // Standard 5 is a hole in the accepted values and 16 is past their end. The record is MPEG-2
  // throughout, yet 0 and 6 pass, which the host tests pair with MPEG-1: ValidateOptions does not
  // tie the standard to the MPEG type.
  for (DWORD standard = 0; standard <= 16; ++standard) {
    HoxOptions o = Defaults();
    o.dwStandard = standard;
    // The conditional binds more loosely than ||, so this reads as (standard == 5 || standard ==
    // 16) ? 0 : 1.
    EXPECT_EQ(ValidateOptions(&o), standard == 5 || standard == 16 ? 0 : 1) << standard;
  }
  HoxOptions o = Defaults();
  // Stereo and mono each have their own row of bit rates, and one record is walked through both:
  // 80 is refused for stereo, accepted once the mode is mono, and then 224, which was fine for
  // stereo, is refused for mono.
  o.dwAudioBitRate = 80;
  EXPECT_EQ(ValidateOptions(&o), 0) << "stereo at 80 kbit/s";
  o.dwAudioMode = HOX_AUDIO_MONO;
  EXPECT_EQ(ValidateOptions(&o), 1) << "mono at 80 kbit/s";
  o.dwAudioBitRate = 224;
  EXPECT_EQ(ValidateOptions(&o), 0) << "mono at 224 kbit/s";
}

TEST(OptionRules, ValidateOptionsRangeEdges) {
  struct Case {
    const char* what;
    std::function<void(HoxOptions&)> change;
    int valid;
  };
  // Only the type and the standard change here. The default 5994 kbit/s stays in place and is
  // above the MPEG-1 limit of 4094, so each row that uses this must also set a rate, or it would
  // be refused for the wrong reason. The rows capture the lambda by reference, which holds because
  // both live until the test ends.
  auto mpeg1 = [](HoxOptions& o) { o.dwMpegType = HOX_MPEG1; o.dwStandard = 0; };
  // Limits are tested in pairs, the last accepted value beside the first refused one: 999 and
  // 1000, 10006 and 10007, 4094 and 4095 in kbit/s, then 63 and 64 or 31 and 32 for the search
  // range. Frame rates form a list and not a range, since 29971 is refused although it lies
  // between the accepted 29970 and 30000.
  const Case cases[] = {
      {"MPEG type 0", [](HoxOptions& o) { o.dwMpegType = 0; }, 0},
      {"MPEG type 3", [](HoxOptions& o) { o.dwMpegType = 3; }, 0},
      {"PAL", [](HoxOptions& o) { o.wTvSystem = 1; }, 1},
      {"TV system 2", [](HoxOptions& o) { o.wTvSystem = 2; }, 0},
      {"size index 5", [](HoxOptions& o) { o.wSizeIndex = 5; }, 1},
      {"size index 6", [](HoxOptions& o) { o.wSizeIndex = 6; }, 0},
      {"MPEG-2 at 999", [](HoxOptions& o) { o.dwVideoBitRate = 999; }, 0},
      {"MPEG-2 at 1000", [](HoxOptions& o) { o.dwVideoBitRate = 1000; }, 1},
      {"MPEG-2 at 10006", [](HoxOptions& o) { o.dwVideoBitRate = 10006; }, 1},
      {"MPEG-2 at 10007", [](HoxOptions& o) { o.dwVideoBitRate = 10007; }, 0},
      {"MPEG-1 at 4094", [&](HoxOptions& o) { mpeg1(o); o.dwVideoBitRate = 4094; o.dwSearchRange = 31; }, 1},
      {"MPEG-1 at 4095", [&](HoxOptions& o) { mpeg1(o); o.dwVideoBitRate = 4095; o.dwSearchRange = 31; }, 0},
      {"speed 0", [](HoxOptions& o) { o.dwSpeed = 0; }, 0},
      {"speed 2", [](HoxOptions& o) { o.dwSpeed = 2; }, 1},
      {"speed 3", [](HoxOptions& o) { o.dwSpeed = 3; }, 0},
      {"23.976 Hz", [](HoxOptions& o) { o.dwFrameRate = 23976; }, 1},
      {"30 Hz", [](HoxOptions& o) { o.dwFrameRate = 30000; }, 1},
      {"29.971 Hz", [](HoxOptions& o) { o.dwFrameRate = 29971; }, 0},
      {"MPEG-2 search 63", [](HoxOptions& o) { o.dwSearchRange = 63; }, 1},
      {"MPEG-2 search 64", [](HoxOptions& o) { o.dwSearchRange = 64; }, 0},
      {"MPEG-1 search 31", [&](HoxOptions& o) { mpeg1(o); o.dwVideoBitRate = 1000; o.dwSearchRange = 31; }, 1},
      {"MPEG-1 search 32", [&](HoxOptions& o) { mpeg1(o); o.dwVideoBitRate = 1000; o.dwSearchRange = 32; }, 0},
      {"layer 0", [](HoxOptions& o) { o.dwAudioLayer = 0; }, 0},
      {"layer 1", [](HoxOptions& o) { o.dwAudioLayer = 1; }, 0},
      {"joint stereo", [](HoxOptions& o) { o.dwAudioMode = 1; }, 0},
      {"stereo at 64", [](HoxOptions& o) { o.dwAudioBitRate = 64; }, 1},
      {"stereo at 384", [](HoxOptions& o) { o.dwAudioBitRate = 384; }, 1},
      {"mono at 32", [](HoxOptions& o) { o.dwAudioMode = 3; o.dwAudioBitRate = 32; }, 1},
      {"mono at 256", [](HoxOptions& o) { o.dwAudioMode = 3; o.dwAudioBitRate = 256; }, 0},
      {"32000 Hz", [](HoxOptions& o) { o.dwSamplingRate = 32000; }, 1},
      {"48000 Hz", [](HoxOptions& o) { o.dwSamplingRate = 48000; }, 1},
      {"22050 Hz", [](HoxOptions& o) { o.dwSamplingRate = 22050; }, 0},
  };
  for (const Case& c : cases) {
    // Each row changes a fresh record, so a bad value from one row cannot spoil the next.
    HoxOptions o = Defaults();
    c.change(o);
    EXPECT_EQ(ValidateOptions(&o), c.valid) << c.what;
  }
}

TEST(OptionRules, DefaultVideoBitRate) {
  struct Case {
    DWORD width, height, frameRate, mpegType, expected;
  };
  // The results are in bit/s while the options record holds kbit/s: 4000000 here is the 4000 that
  // AdjustOptionsToHost writes for a 720x480 host, and 1100000 is the 1100 that
  // InitOptionsFromHost writes for 352x240 without audio. The floor of 1000000 applies to MPEG
  // types 1 and 2; type 3 gets 0 and not the floor.
  const Case cases[] = {
      {720, 480, 29970, 2, 4000000},
      {352, 240, 29970, 2, 1082000},
      {352, 240, 29970, 1, 1100000},
      {352, 288, 25000, 2, 1084000},
      {480, 480, 29970, 2, 2888000},
      {720, 576, 25000, 2, 4000000},
      {720, 576, 25000, 1, 4094000},  // MPEG-1's ceiling
      {160, 120, 29970, 2, 1000000},  // below 76800 pixels: the sum stays under the floor
      {160, 120, 29970, 1, 1000000},
      {0, 0, 0, 2, 1000000},          // no picture yet
      {720, 480, 12345, 2, 4000000},  // a rate not listed counts as 30000
      {352, 240, 29970, 3, 0},
  };
  for (const Case& c : cases) {
    SetGeometry(c.width, c.height, c.frameRate);
    EXPECT_EQ(DefaultVideoBitRate(c.mpegType, g_geometry), c.expected)
        << c.width << "x" << c.height << " at " << c.frameRate << ", MPEG-" << c.mpegType;
  }
}

TEST(OptionRules, RebuildOptionsFromHostExactFormats) {
  struct Case {
    DWORD width, height, frameRate;
    Kind kind;
    DWORD search, sizeCode, samplingRate;
  };
  // Width, height and frame rate together pick the format. The 352x240 and 352x288 rows become
  // Video CD with search range 15, the 480 wide ones SuperVideoCD, and the 352x480, 352x576 and
  // 720 wide ones DVD. The DVD rows expect 48000 Hz although the host says 44100, so that rate
  // comes from the format. Only the half-width DVD pictures carry a size code.
  const Case cases[] = {
      {352, 240, 29970, {1, 6, 1120, 0, 0}, 15, 0, 44100},
      {352, 288, 25000, {1, 6, 1120, 1, 0}, 15, 0, 44100},
      {480, 480, 29970, {2, 1, 2500, 0, 3}, 31, 0, 44100},
      {480, 576, 25000, {2, 1, 2500, 1, 3}, 31, 0, 44100},
      {352, 480, 29970, {2, 1, 5994, 0, 5}, 31, 0x20007, 48000},
      {352, 576, 25000, {2, 1, 5994, 1, 5}, 31, 0x20010, 48000},
      {720, 480, 29970, {2, 1, 5994, 0, 5}, 31, 0, 48000},
      {720, 576, 25000, {2, 1, 5994, 1, 5}, 31, 0, 48000},
  };
  for (const Case& c : cases) {
    HoxOptions o;
    std::memset(&o, 0x5A, sizeof o);  // every word the format does not set becomes 0
    const HoxHostInfo h = Host(c.width, c.height, c.frameRate);
    RebuildOptionsFromHost(&o, &h);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    ExpectKind(o, c.kind, what);
    EXPECT_EQ(o.dwFrameRate, c.frameRate) << what;
    EXPECT_EQ(o.dwSearchRange, c.search) << what;
    EXPECT_EQ(o.dwFrameSizeCode, c.sizeCode) << what;
    EXPECT_EQ(o.dwSamplingRate, c.samplingRate) << what;
    EXPECT_EQ(o.dwAudioMode, 0u) << what;
    EXPECT_EQ(o.dwAudioBitRate, 224u) << what;
    EXPECT_EQ(o.dwSpeed, 1u) << what;
    // Nothing in the host sets these two. Had the rebuild left them alone they would still read
    // 0x5A5A5A5A from the fill above.
    EXPECT_EQ(o.bFromFile, 0u) << what;
    EXPECT_EQ(o.dwUnused44[0], 0u) << what;
    // A rebuilt record has to pass ValidateOptions as it stands, without a further adjustment.
    EXPECT_EQ(ValidateOptions(&o), 1) << what;
  }
}

TEST(OptionRules, RebuildOptionsFromHostOtherHosts) {
  struct Case {
    const char* what;
    HoxHostInfo host;
    Kind kind;
    DWORD frameRate;
  };
  // These hosts just miss an exact format and get a general record with size index 0. 352x576 at
  // 25 Hz would be DVD but has no audio, and 352x288 would be Video CD but runs at 23.976 Hz. In
  // that last row the frame rate is not carried over: the record gets 29970 and TV system 0.
  const Case cases[] = {
      {"352x576 at 25 Hz without audio", Host(352, 576, 25000, true, false), {2, 1, 5994, 1, 0}, 25000},
      {"320x240 at 25 Hz", Host(320, 240, 25000), {1, 0, 1016, 1, 0}, 25000},
      {"640x480 at 29.97 Hz", Host(640, 480, 29970), {2, 1, 5994, 0, 0}, 29970},
      {"352x288 at 23.976 Hz", Host(352, 288, 23976), {1, 0, 1016, 0, 0}, 29970},
  };
  for (const Case& c : cases) {
    HoxOptions o = Defaults();
    o.dwAudioBitRate = 80;  // not in the stereo row
    RebuildOptionsFromHost(&o, &c.host);
    ExpectKind(o, c.kind, c.what);
    EXPECT_EQ(o.dwFrameRate, c.frameRate) << c.what;
    // The stray 80 tells two paths apart. With host audio it is replaced by 224, a rate of the
    // stereo row; without host audio it survives, so here the rebuild edits the record it is given
    // and does not clear it first.
    EXPECT_EQ(o.dwAudioBitRate, c.host.bAudio ? 224u : 80u) << c.what;
  }
  HoxOptions o = Defaults();
  // Both values must give way: mode 1 is one that ValidateOptions refuses, while 48000 is valid in
  // itself and is still replaced by 44100.
  o.dwAudioMode = 1;
  o.dwSamplingRate = 48000;
  const HoxHostInfo audioOnly = Host(0, 0, 0, false, true);
  RebuildOptionsFromHost(&o, &audioOnly);
  EXPECT_EQ(o.dwMpegType, 1u);
  EXPECT_EQ(o.dwStandard, 0u);
  EXPECT_EQ(o.dwAudioMode, 0u);
  EXPECT_EQ(o.dwSamplingRate, 44100u);
}

TEST(OptionRules, InitOptionsFromHost) {
  struct Case {
    const char* what;
    HoxHostInfo host;
    Kind kind;
    DWORD audioMode, audioKbps;
  };
  // The first two rows are exact formats and get 224 kbit/s audio, the others 192. The D1 row
  // keeps size index 0, where RebuildOptionsFromHost gives a 720x480 stereo host index 5. One host
  // channel gives audio mode 3, and a host without video gets a video rate of 0.
  const Case cases[] = {
      {"Video CD host", Host(352, 240, 29970), {1, 6, 1120, 0, 0}, 0, 224},
      {"SuperVideoCD host", Host(480, 480, 29970), {2, 1, 2500, 0, 3}, 0, 224},
      {"audio alone", Host(0, 0, 0, false, true, 1), {1, 0, 0, 0, 0}, 3, 192},
      {"small picture", Host(320, 240, 29970), {1, 0, 1016, 0, 0}, 0, 192},
      {"352x240 without audio", Host(352, 240, 29970, true, false), {1, 0, 1100, 0, 0}, 0, 192},
      {"D1 picture, mono", Host(720, 480, 29970, true, true, 1), {2, 1, 5994, 0, 0}, 3, 192},
  };
  for (const Case& c : cases) {
    // The picture reaches the rule twice, in the host record and in the geometry. Both are taken
    // from the same row so that they agree.
    SetGeometry(c.host.dwWidth, c.host.dwHeight, c.host.dwFrameRate);
    HoxOptions o;
    std::memset(&o, 0x5A, sizeof o);
    InitOptionsFromHost(&o, &c.host, g_geometry);
    ExpectKind(o, c.kind, c.what);
    EXPECT_EQ(o.dwAudioMode, c.audioMode) << c.what;
    EXPECT_EQ(o.dwAudioBitRate, c.audioKbps) << c.what;
    // The same frame rate is expected even for the host of audio alone, whose own rate is 0, and
    // the search range is 15 for the MPEG-2 rows too.
    EXPECT_EQ(o.dwFrameRate, 29970u) << c.what;
    EXPECT_EQ(o.dwSearchRange, 15u) << c.what;
    EXPECT_EQ(o.dwSamplingRate, 44100u) << c.what;
  }
}

TEST(OptionRules, AdjustOptionsToHost) {
  struct Case {
    const char* what;
    std::function<void(HoxOptions&)> change;
    HoxHostInfo host;
    Kind kind;
  };
  // The rate is 1150 and not the 1120 that a rebuild writes, so the row where Video CD stays also
  // shows that a fitting rate is kept.
  auto videoCd = [](HoxOptions& o) {
    o.dwMpegType = 1, o.dwStandard = 6, o.dwVideoBitRate = 1150, o.dwSearchRange = 15;
  };
  // A fitting record changes only by rounding an odd rate up: 6001 becomes 6002. Otherwise the
  // picture decides the MPEG type and the audio decides whether a format survives. DVD needs 48000
  // Hz and SuperVideoCD needs stereo, or the size index falls back to 0. The lower bound depends
  // on the format as well: 1000 is raised to 4000 for plain MPEG-2 at 720x480 and to 2000 with the
  // half-D1 size code, while DVD at 3001 only becomes 3002.
  const Case cases[] = {
      {"fitting MPEG-2 stays", [](HoxOptions&) {}, Host(720, 480, 29970), {2, 1, 5994, 0, 0}},
      {"odd rate made even", [](HoxOptions& o) { o.dwVideoBitRate = 6001; }, Host(720, 480, 29970), {2, 1, 6002, 0, 0}},
      {"MPEG-2 rate raised to the default", [](HoxOptions& o) { o.dwVideoBitRate = 1000; }, Host(720, 480, 29970),
       {2, 1, 4000, 0, 0}},
      {"half-D1 floor", [](HoxOptions& o) { o.dwVideoBitRate = 1000; o.dwFrameSizeCode = 0x20007; },
       Host(720, 480, 29970), {2, 1, 2000, 0, 0}},
      {"MPEG-2 on a small host becomes MPEG-1", [](HoxOptions&) {}, Host(320, 200, 29970), {1, 0, 1016, 0, 0}},
      {"MPEG-1 on a large host becomes MPEG-2", [](HoxOptions& o) { o.dwMpegType = 1; o.dwStandard = 0; },
       Host(720, 480, 29970), {2, 1, 5994, 0, 0}},
      {"MPEG-1 rate cut to 4094", [](HoxOptions& o) { o.dwMpegType = 1; o.dwStandard = 0; o.dwVideoBitRate = 5000; },
       Host(352, 240, 29970), {1, 0, 4094, 0, 0}},
      {"Video CD stays", videoCd, Host(352, 240, 29970), {1, 6, 1150, 0, 0}},
      {"Video CD without audio loses its standard", videoCd, Host(352, 240, 29970, true, false),
       {1, 0, 1150, 0, 0}},
      {"DVD at 44.1 kHz loses its size", [](HoxOptions& o) { o.wSizeIndex = 5; }, Host(720, 480, 29970),
       {2, 1, 5994, 0, 0}},
      {"DVD at 48 kHz stays", [](HoxOptions& o) { o.wSizeIndex = 5; o.dwSamplingRate = 48000; o.dwVideoBitRate = 3001; },
       Host(720, 480, 29970), {2, 1, 3002, 0, 5}},
      {"SuperVideoCD in mono loses its size", [](HoxOptions& o) { o.wSizeIndex = 3; o.dwAudioMode = 3; o.dwAudioBitRate = 192; },
       Host(480, 480, 29970), {2, 1, 5994, 0, 0}},
      {"audio alone", [](HoxOptions&) {}, Host(0, 0, 0, false, true), {1, 0, 5994, 0, 0}},
  };
  for (const Case& c : cases) {
    SetGeometry(c.host.dwWidth, c.host.dwHeight, c.host.dwFrameRate);
    HoxOptions o = Defaults();
    // Set beforehand so that the zero expected below shows the adjustment clearing the mark.
    o.bFromFile = 1;
    c.change(o);
    AdjustOptionsToHost(&o, &c.host, g_geometry);
    ExpectKind(o, c.kind, c.what);
    EXPECT_EQ(o.bFromFile, 0u) << c.what;
  }
  // Variable bit rate goes with a picture below 320 x 240; the audio is
  // brought into its rows.
  SetGeometry(300, 200, 29970);
  HoxOptions o = Defaults();
  o.bVariableBitRate = 1;
  o.dwSamplingRate = 22050;
  o.dwAudioBitRate = 80;
  const HoxHostInfo small = Host(300, 200, 29970);
  AdjustOptionsToHost(&o, &small, g_geometry);
  EXPECT_EQ(o.bVariableBitRate, 0u);
  EXPECT_EQ(o.dwMpegType, 1u);
  EXPECT_EQ(o.dwSamplingRate, 44100u);
  EXPECT_EQ(o.dwAudioBitRate, 224u);
  // The record has been adjusted once, so only the two fields changed here are out of line. 224
  // belongs to the stereo row and not to the mono one, and the second call brings it down to 192.
  o.dwAudioMode = 3;
  o.dwAudioBitRate = 224;
  AdjustOptionsToHost(&o, &small, g_geometry);
  EXPECT_EQ(o.dwAudioBitRate, 192u);
}

TEST(OptionRules, CheckOptionsForHost) {
  HoxOptions o = Defaults();
  const HoxHostInfo d1 = Host(720, 480, 29970);
  EXPECT_EQ(CheckOptionsForHost(&o, &d1, &g_geometry), OPTIONS_FIT);
  // No SetGeometry call precedes this: the check itself fills the geometry from the host record.
  EXPECT_EQ(g_geometry.width, 720u);
  const HoxHostInfo small = Host(320, 200, 29970);
  // The three answers are told apart by changing one thing at a time. The same valid record fits
  // 720x480 but not 320x200; with standard 5 it is invalid even for the host it fitted before.
  EXPECT_EQ(CheckOptionsForHost(&o, &small, &g_geometry), OPTIONS_NOT_FITTING);
  o.dwStandard = 5;
  EXPECT_EQ(CheckOptionsForHost(&o, &d1, &g_geometry), OPTIONS_INVALID);
  // The Video CD rule as it stands: other audio needs the Video CD rate.
  HoxOptions vcd = Defaults();
  vcd.dwMpegType = 1, vcd.dwStandard = 6, vcd.dwSearchRange = 15, vcd.dwVideoBitRate = 2000;
  const HoxHostInfo vcdHost = Host(352, 240, 29970);
  // At 2000 kbit/s the record fits as long as its audio is at 224. With 192 the same video rate no
  // longer fits, and lowering the video rate to 1120 makes it fit again.
  EXPECT_EQ(CheckOptionsForHost(&vcd, &vcdHost, &g_geometry), OPTIONS_FIT);
  vcd.dwAudioBitRate = 192;
  EXPECT_EQ(CheckOptionsForHost(&vcd, &vcdHost, &g_geometry), OPTIONS_NOT_FITTING);
  vcd.dwVideoBitRate = 1120;
  EXPECT_EQ(CheckOptionsForHost(&vcd, &vcdHost, &g_geometry), OPTIONS_FIT);
}

// A file description with video and audio.
HoxMpegFileInfo File(DWORD formatCode, DWORD mpegType, DWORD width, DWORD height, DWORD frameRate, DWORD videoRate) {
  HoxMpegFileInfo f = {};
  f.dwFormatCode = formatCode;
  f.dwMpegType = mpegType;
  f.dwWidth = width;
  f.dwHeight = height;
  f.dwFrameRate = frameRate;
  // File descriptions count in bit/s and the options in kbit/s, so 1500000 here ends up as 1500
  // there. Average and peak are equal, as for a constant rate, until a case sets the average
  // itself.
  f.dwVideoBitRate = videoRate;
  f.dwAverageBitRate = videoRate;
  f.dwFrameCount = 300;
  f.dwSampleCount = 441000;
  f.dwSamplingRate = 44100;
  f.dwChannels = 2;
  f.dwAudioLayer = 2;
  f.dwAudioMode = 0;
  f.dwAudioBitRate = 224000;
  f.dwAspectRatio = 2;
  return f;
}

TEST(OptionRules, OptionsFromFileInfoByFormatCode) {
  struct Case {
    const char* what;
    HoxMpegFileInfo file;
    Kind kind;
    DWORD sizeCode;
    int fits;
  };
  // The DVD files need 48000 Hz in place of the helper's 44100. The half-D1 file has code 8 like
  // the 720x480 one, yet TV system 1 is expected for it, so the TV system follows the picture and
  // its rate and not the format code.
  HoxMpegFileInfo dvd = File(8, 2, 720, 480, 29970, 6000000);
  dvd.dwSamplingRate = 48000;
  HoxMpegFileInfo dvdPal = File(9, 2, 720, 576, 25000, 6000000);
  dvdPal.dwSamplingRate = 48000;
  HoxMpegFileInfo halfD1 = File(8, 2, 352, 576, 25000, 5000000);
  halfD1.dwSamplingRate = 48000;
  HoxMpegFileInfo svcd = File(12, 2, 480, 480, 29970, 2500000);
  svcd.dwMuxRate = 2788800;
  HoxMpegFileInfo vcd = File(5, 1, 352, 240, 29970, 1150000);
  vcd.dwAspectRatio = 12;
  HoxMpegFileInfo vcdPal = File(6, 1, 352, 288, 25000, 1150000);
  vcdPal.dwAspectRatio = 8;
  const Case cases[] = {
      {"MPEG-1", File(0, 1, 352, 240, 29970, 1500000), {1, 0, 1500, 0, 0}, 0, 1},
      {"Video CD NTSC", vcd, {1, 6, 1150, 0, 0}, 0, 1},
      {"Video CD PAL", vcdPal, {1, 6, 1150, 1, 0}, 0, 1},
      {"MPEG-2", File(2, 2, 720, 480, 29970, 8000000), {2, 1, 8000, 0, 0}, 0, 1},
      {"DVD", dvd, {2, 1, 6000, 0, 5}, 0, 1},
      {"DVD PAL", dvdPal, {2, 1, 6000, 1, 5}, 0, 1},
      {"SuperVideoCD", svcd, {2, 1, 2500, 0, 3}, 0, 1},
      {"half-D1 DVD", halfD1, {2, 1, 5000, 0, 5}, 0x20010, 1},
      {"MPEG-2 below its default rate", File(2, 2, 720, 480, 29970, 3000000), {2, 1, 3000, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    HoxOptions o = Defaults();
    // The host starts with a picture that no row has, so the size and rate checked below can only
    // have come from the file.
    HoxHostInfo h = Host(100, 100, 30000);
    const int fits = OptionsFromFileInfo(&o, &h, &c.file, true, &g_geometry, 0);
    // The last row returns 0 because 3000 kbit/s is below the 4000 default for 720x480, but its
    // values are still expected in the record, since the call forces the write.
    EXPECT_EQ(fits, c.fits) << c.what;
    ExpectKind(o, c.kind, c.what);
    EXPECT_EQ(o.dwFrameSizeCode, c.sizeCode) << c.what;
    EXPECT_EQ(o.dwFrameRate, c.file.dwFrameRate) << c.what;
    EXPECT_EQ(o.dwSearchRange, c.file.dwMpegType == 1 ? 15u : 31u) << c.what;
    EXPECT_EQ(o.dwSamplingRate, c.file.dwSamplingRate) << c.what;
    EXPECT_EQ(o.dwAudioBitRate, 224u) << c.what;
    EXPECT_EQ(h.dwWidth, c.file.dwWidth) << c.what;
    EXPECT_EQ(h.dwFrameRate, c.file.dwFrameRate) << c.what;
  }
}

TEST(OptionRules, OptionsFromFileInfoWritesOnlyWhatFitsUnlessForced) {
  const HoxMpegFileInfo slow = File(2, 2, 720, 480, 29970, 3000000);
  HoxOptions o = Defaults();
  HoxHostInfo h = Host(100, 100, 30000);
  // Without force, a file that does not fit leaves both the options and the host copy as they
  // were.
  EXPECT_EQ(OptionsFromFileInfo(&o, &h, &slow, false, &g_geometry, 0), 0);
  EXPECT_EQ(o.dwVideoBitRate, 5994u);
  EXPECT_EQ(h.dwWidth, 100u);
  // A file of audio alone: the host copy is 320 x 240 at 29.97 Hz.
  HoxMpegFileInfo audio = File(0, 1, 0, 0, 0, 0);
  // The helper gives each file 300 frames; zero frames, with zero picture and rate, make this one
  // audio alone.
  audio.dwFrameCount = 0;
  EXPECT_EQ(OptionsFromFileInfo(&o, &h, &audio, true, &g_geometry, 0), 1);
  EXPECT_EQ(h.dwWidth, 320u);
  EXPECT_EQ(h.dwHeight, 240u);
  ExpectKind(o, {1, 0, 1016, 0, 0}, "audio file");
}

TEST(OptionRules, OptionsFromVariableRateFile) {
  HoxMpegFileInfo f = File(2, 2, 720, 480, 29970, 9800000);
  f.bVariableBitRate = 1;
  f.dwAverageBitRate = 4900000;
  // Without two passes the file is taken at its average, 4900000 bit/s giving 4900, as a constant
  // rate. With two passes the peak of 9800 is used, variable rate is switched on and the speed
  // becomes 2.
  for (DWORD twoPass : {0u, 1u}) {
    HoxOptions o = Defaults();
    HoxHostInfo h = Host(720, 480, 29970);
    EXPECT_EQ(OptionsFromFileInfo(&o, &h, &f, true, &g_geometry, twoPass), 1) << twoPass;
    EXPECT_EQ(o.dwVideoBitRate, twoPass ? 9800u : 4900u) << twoPass;
    EXPECT_EQ(o.bVariableBitRate, twoPass) << twoPass;
    EXPECT_EQ(o.dwSpeed, twoPass ? 2u : 1u) << twoPass;
  }
}

TEST(OptionRules, FileTests) {
  HoxMpegFileInfo svcd = File(12, 2, 480, 576, 25000, 2500000);
  svcd.dwMuxRate = 2788800;
  EXPECT_TRUE(IsSuperVideoCdFile(&svcd));
  // Each description passes first and then has one property changed, so the refusal can be put
  // down to that property.
  svcd.dwAudioMode = 3;
  EXPECT_FALSE(IsSuperVideoCdFile(&svcd));
  HoxMpegFileInfo dvd = File(8, 2, 352, 480, 29970, 4000000);
  dvd.dwSamplingRate = 48000;
  EXPECT_TRUE(IsDvdFile(&dvd));
  // 576 lines belong with 25 Hz, and the file still says 29.97 Hz.
  dvd.dwHeight = 576;
  EXPECT_FALSE(IsDvdFile(&dvd));
  HoxMpegFileInfo source = File(2, 2, 720, 480, 29970, 10006000);
  EXPECT_TRUE(IsUsableSourceFile(&source));
  source.dwPictureStructure = 1;
  EXPECT_FALSE(IsUsableSourceFile(&source)) << "field pictures";
  source.dwPictureStructure = 3;
  source.dwHeight = 488;
  EXPECT_FALSE(IsUsableSourceFile(&source)) << "488 lines at 29.97 Hz";
  // The height is put back first, so the bit rate is the only ground left for refusing the file.
  source.dwHeight = 480;
  source.dwVideoBitRate = 12000000;
  EXPECT_FALSE(IsUsableSourceFile(&source)) << "constant rate above 10006000";
  source.bVariableBitRate = 1;
  EXPECT_TRUE(IsUsableSourceFile(&source)) << "variable rate up to 15000000";
  source.dwAudioLayer = 1;
  EXPECT_FALSE(IsUsableSourceFile(&source)) << "Layer I audio";
}

TEST(OptionRules, FormatCodesBothWays) {
  for (DWORD code : {0u, 2u, 5u, 6u, 8u, 9u, 12u, 13u}) {
    HoxOptions o = Defaults();
    o.dwSearchRange = 15;
    ApplyFormatCode(&o, code);
    // The code must survive the way into the record and back. Code 7 below does not: it comes back
    // as 2.
    EXPECT_EQ(OptionsFormatCode(&o), code) << code;
  }
  HoxOptions o = Defaults();
  ApplyFormatCode(&o, 7);  // not a format code: plain MPEG-2
  EXPECT_EQ(OptionsFormatCode(&o), 2u);
}

}  // namespace
