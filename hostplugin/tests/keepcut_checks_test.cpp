// The Keepcut usability rules on descriptions built here, and the scene
// fetch on a host whose scenes are scripted.
#include "hostplugin/keepcut/checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostplugin/src/job_state.h"
#include "hostplugin/src/option_rules.h"
#include "peers.h"

namespace {

using namespace hox;

// Checks the copy rules on descriptions made in memory, with no media file involved. Small
// builders fill in a file, the options and a host, and each table row changes what its name says.
// VideoSceneRules compares a file with the options and host and also with the geometry and rate
// kept in process-wide job state, so StartJob has to reset that state before each independent
// case. The later tests drive the scene fetch through a scripted callback and probe the byte
// checks on small buffers and files.
HoxMpegFileInfo Mpeg1(DWORD frameRate, DWORD width, DWORD height, DWORD aspect, DWORD videoRate) {
  HoxMpegFileInfo f{};
  f.dwFrameRate = frameRate;
  f.dwWidth = width;
  f.dwHeight = height;
  f.dwAspectRatio = aspect;
  f.dwVideoBitRate = videoRate;
  f.dwMpegType = HOX_MPEG1;
  return f;
}
// Starts from the MPEG-1 description with aspect code 2 and then changes the type. Picture
// structure 3 is a frame picture in MPEG-2; 1 and 2 are single fields.
HoxMpegFileInfo Mpeg2(DWORD frameRate, DWORD width, DWORD height, DWORD videoRate) {
  HoxMpegFileInfo f = Mpeg1(frameRate, width, height, 2, videoRate);
  f.dwMpegType = HOX_MPEG2;
  f.dwPictureStructure = 3;
  return f;
}
// Works on its own copy, so one base description can serve several rows. The rate is in bits per
// second, unlike the 224 that Options puts in the same field.
HoxMpegFileInfo WithAudio(HoxMpegFileInfo f, DWORD layer, DWORD mode, DWORD rate, DWORD sampling) {
  f.dwAudioLayer = layer;
  f.dwAudioMode = mode;
  f.dwAudioBitRate = rate;
  f.dwSamplingRate = sampling;
  return f;
}

// Rates here are in kilobits per second, so 6000 pairs with a file's 6000000. The audio fields are
// fixed at Layer II, stereo, 224 kbit/s and 44.1 kHz.
HoxOptions Options(DWORD standard, DWORD mpegType, DWORD videoKbps, WORD tv = HOX_TV_PAL, WORD size = HOX_SIZE_HOST) {
  HoxOptions o{};
  o.dwStandard = standard;
  o.dwMpegType = mpegType;
  o.dwVideoBitRate = videoKbps;
  o.wTvSystem = tv;
  o.wSizeIndex = size;
  o.dwAudioLayer = 2;
  o.dwAudioMode = HOX_AUDIO_STEREO;
  o.dwAudioBitRate = 224;
  o.dwSamplingRate = 44100;
  return o;
}

// Has video only; a test that fetches audio scenes must set bAudio and the sample count itself.
HoxHostInfo Host(DWORD frameRate, DWORD width, DWORD height) {
  HoxHostInfo h{};
  h.bVideo = 1;
  h.dwFrameRate = frameRate;
  h.dwWidth = width;
  h.dwHeight = height;
  h.dwFrameCount = 100;
  return h;
}

// A job's start: no reference geometry, the Keepcut rate of the options.
void StartJob(const HoxOptions& o) {
  // The reference outlives a job here. Left in place, the size of one case's source would decide
  // the next case.
  KeepcutRef() = KeepcutReference{};
  Job().keepcutAspectCode = 0;
  // From kilobits to bits per second, the unit of the descriptions: 1150 gives 1150000.
  Job().keepcutVideoBitRate = o.dwVideoBitRate * 1000;
}

TEST(KeepcutRules, VideoScenesByStandardSizeAndRate) {
  const HoxHostInfo pal = Host(25000, 352, 288), ntsc = Host(29970, 352, 240), dvd = Host(25000, 720, 576);
  struct Case {
    const char* name;
    HoxMpegFileInfo file;
    HoxOptions options;
    HoxHostInfo host;
    DWORD twoPass;
    DWORD usable;
  };
  HoxOptions vcd = Options(HOX_STANDARD_VIDEO_CD, HOX_MPEG1, 1150, HOX_TV_NTSC, HOX_SIZE_VIDEO_CD);
  HoxOptions mpeg2 = Options(HOX_STANDARD_MPEG2, HOX_MPEG2, 6000);
  HoxOptions mpeg2Vbr = mpeg2;
  mpeg2Vbr.bVariableBitRate = 1;
  HoxOptions dvdVbr = Options(HOX_STANDARD_MPEG2, HOX_MPEG2, 8000, HOX_TV_PAL, HOX_SIZE_DVD);
  dvdVbr.bVariableBitRate = 1;
  HoxOptions dvdVbrHigh = dvdVbr;
  dvdVbrHigh.dwVideoBitRate = 9000;
  HoxMpegFileInfo vbrSource = Mpeg2(25000, 352, 288, 6000000);
  vbrSource.bVariableBitRate = 1;
  HoxMpegFileInfo dvdVbrSource = Mpeg2(25000, 720, 576, 8000000);
  dvdVbrSource.bVariableBitRate = 1;
  HoxMpegFileInfo dvdHighSource = dvdVbrSource;
  dvdHighSource.dwVideoBitRate = 9000000;
  HoxMpegFileInfo field = Mpeg2(25000, 352, 288, 6000000);
  // The same file as the accepted MPEG-2 row except for this value, so the refusal comes from the
  // field structure.
  field.dwPictureStructure = 1;
  HoxMpegFileInfo svcd = Mpeg2(25000, 480, 576, 2500000);
  // The options say 2400 kbit/s and the source has 2500000 bit/s, yet the row expects a copy: for
  // this size the options' rate is not what the source is compared with.
  HoxOptions svcdOptions = Options(HOX_STANDARD_MPEG2, HOX_MPEG2, 2400, HOX_TV_PAL, HOX_SIZE_SVCD);
  HoxOptions halfD1 = Options(15, HOX_MPEG2, 6000);
  HoxOptions halfD1Code = mpeg2;
  // Half D1 is reached in two ways, through standard 15 above and through this size code under the
  // ordinary MPEG-2 standard; either way a 352 x 576 source is accepted on a 352 x 288 host.
  halfD1Code.dwFrameSizeCode = HOX_SIZE_CODE_352x576;
  // The last two numbers of a row are the two-pass flag and the expected answer. Rows come in near
  // pairs that place a limit: a Video CD passes at 1152000 and fails at 1152001, and a
  // variable-rate source passes with two passes and fails with one.
  const Case cases[] = {
      {"Video CD at 1 152 000", Mpeg1(29970, 352, 240, 12, 1152000), vcd, ntsc, 0, 1},
      {"Video CD at 1 120 000", Mpeg1(29970, 352, 240, 12, 1120000), vcd, ntsc, 0, 1},
      {"Video CD at 1 152 001", Mpeg1(29970, 352, 240, 12, 1152001), vcd, ntsc, 0, 0},
      {"Video CD of the other television system", Mpeg1(25000, 352, 288, 8, 1150000), vcd, ntsc, 0, 0},
      {"MPEG-1 to the MPEG-1 standard", Mpeg1(25000, 352, 288, 8, 1500000), Options(0, HOX_MPEG1, 1500), pal, 0, 1},
      {"MPEG-1 at another rate", Mpeg1(25000, 352, 288, 8, 1400000), Options(0, HOX_MPEG1, 1500), pal, 0, 0},
      {"MPEG-1 to an MPEG-2 standard", Mpeg1(25000, 352, 288, 8, 6000000), mpeg2, pal, 0, 0},
      {"MPEG-1 to standard 7", Mpeg1(25000, 352, 288, 8, 6000000), Options(7, HOX_MPEG1, 6000), pal, 0, 0},
      {"MPEG-2 to the MPEG-2 standard", Mpeg2(25000, 352, 288, 6000000), mpeg2, pal, 0, 1},
      {"MPEG-2 to standard 9", Mpeg2(25000, 352, 288, 6000000), Options(9, HOX_MPEG2, 6000), pal, 0, 1},
      {"MPEG-2 to standard 13", Mpeg2(25000, 352, 288, 6000000), Options(13, HOX_MPEG2, 6000), pal, 0, 1},
      {"MPEG-2 to standard 14", Mpeg2(25000, 352, 288, 6000000), Options(14, HOX_MPEG2, 6000), pal, 0, 0},
      {"MPEG-2 to the MPEG-1 standard", Mpeg2(25000, 352, 288, 6000000), Options(0, HOX_MPEG1, 6000), pal, 0, 0},
      {"MPEG-2 to Video CD", Mpeg2(25000, 352, 288, 1150000), vcd, pal, 0, 0},
      {"MPEG-2 352 x 576 to standard 15", Mpeg2(25000, 352, 576, 6000000), halfD1, pal, 0, 1},
      {"MPEG-2 352 x 288 to standard 15", Mpeg2(25000, 352, 288, 6000000), halfD1, pal, 0, 0},
      {"MPEG-2 to the half-D1 size code", Mpeg2(25000, 352, 576, 6000000), halfD1Code, pal, 0, 1},
      {"SuperVideoCD size: 2 500 000 bit/s", svcd, svcdOptions, pal, 0, 1},
      {"another frame rate than the host's", Mpeg2(29970, 352, 288, 6000000), mpeg2, pal, 0, 0},
      {"field pictures", field, mpeg2, pal, 0, 0},
      {"variable rate, two passes, same rate", vbrSource, mpeg2Vbr, pal, 1, 1},
      {"variable rate, one pass", vbrSource, mpeg2Vbr, pal, 0, 0},
      {"variable rate into a constant-rate output", vbrSource, mpeg2, pal, 1, 0},
      {"constant rate into variable at the same rate", Mpeg2(25000, 352, 288, 6000000), mpeg2Vbr, pal, 0, 1},
      {"constant rate into variable at another rate", Mpeg2(25000, 352, 288, 5000000), mpeg2Vbr, pal, 0, 0},
      {"variable DVD at 8 000 000", dvdVbrSource, dvdVbr, dvd, 1, 1},
      {"variable DVD options above 8 000 000", dvdHighSource, dvdVbrHigh, dvd, 1, 0},
      {"no video", Mpeg2(0, 0, 0, 0), mpeg2, pal, 0, 0},
  };
  for (const Case& c : cases) {
    // Also sets the Keepcut rate, which differs from row to row with the options.
    StartJob(c.options);
    EXPECT_EQ(VideoSceneRules(c.file, c.options, c.host, c.twoPass, Job()), c.usable) << c.name;
  }
}

TEST(KeepcutRules, TheFirstSourceFixesTheGeometryOfTheJob) {
  const HoxOptions o = Options(HOX_STANDARD_MPEG2, HOX_MPEG2, 6000);
  const HoxHostInfo host = Host(25000, 720, 576);
  StartJob(o);
  // The first source does not match the host's rate but fixes the size.
  EXPECT_EQ(VideoSceneRules(Mpeg2(29970, 352, 288, 6000000), o, host, 0, Job()), 0u);
  // The refused source has still left its size and aspect code behind, so the geometry is recorded
  // even when the scene itself is turned down.
  EXPECT_EQ(KeepcutRef().width, 352u);
  EXPECT_EQ(KeepcutRef().height, 288u);
  EXPECT_EQ(Job().keepcutAspectCode, 2u);
  // This source has the host's size and rate but not the recorded 352 x 288, and is refused.
  EXPECT_EQ(VideoSceneRules(Mpeg2(25000, 720, 576, 6000000), o, host, 0, Job()), 0u);
  // The reverse case: it differs from the host's 720 x 576 but agrees with the recorded size, and
  // is accepted.
  EXPECT_EQ(VideoSceneRules(Mpeg2(25000, 352, 288, 6000000), o, host, 0, Job()), 1u);
}

TEST(KeepcutRules, AudioScenesAndVideoCdSources) {
  const HoxOptions o = Options(HOX_STANDARD_VIDEO_CD, HOX_MPEG1, 1150, HOX_TV_NTSC, HOX_SIZE_VIDEO_CD);
  const HoxMpegFileInfo vcd = Mpeg1(29970, 352, 240, 12, 1150000);
  struct Case {
    const char* name;
    HoxMpegFileInfo file;
    DWORD audioUsable, videoCd;
  };
  // The two answers are separate. A file without audio can still be a Video CD source, while audio
  // at 192 kbit/s fails both tests. One bit per second too much video spoils the Video CD answer
  // and leaves the audio usable.
  const Case cases[] = {
      {"Video CD audio", WithAudio(vcd, 2, 0, 224000, 44100), 1, 1},
      {"no audio", vcd, 0, 1},
      {"192 kbit/s", WithAudio(vcd, 2, 0, 192000, 44100), 0, 0},
      {"48 kHz", WithAudio(vcd, 2, 0, 224000, 48000), 0, 0},
      {"joint stereo", WithAudio(vcd, 2, 1, 224000, 44100), 0, 0},
      {"Layer I", WithAudio(vcd, 1, 0, 224000, 44100), 0, 0},
      {"a Video CD rate of 1 152 001", WithAudio(Mpeg1(29970, 352, 240, 12, 1152001), 2, 0, 224000, 44100), 1, 0},
      {"PAL Video CD", WithAudio(Mpeg1(25000, 352, 288, 8, 1150000), 2, 0, 224000, 44100), 1, 1},
      {"another aspect code", Mpeg1(25000, 352, 288, 12, 1150000), 0, 0},
      {"audio alone", WithAudio(Mpeg1(0, 0, 0, 0, 0), 2, 0, 224000, 44100), 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudioSceneRules(c.file, o), c.audioUsable) << c.name;
    EXPECT_EQ(IsVideoCDSource(&c.file), c.videoCd) << c.name;
  }
}

// A host whose timeline is a list of scenes.
struct ScriptedScene {
  DWORD position, length;
  std::string file;  // empty: no file
  DWORD fileStart;
};
std::vector<ScriptedScene> g_video, g_audio;
HoxScene g_answer;

int HOXCALLBACK SceneHost(void*, DWORD command, DWORD a, DWORD b, void* out) {
  if (b != HOX_SCENE_QUERY || !out) return 0;
  const std::vector<ScriptedScene>& list = command == HOX_VIDEO_SCENE ? g_video : g_audio;
  for (const ScriptedScene& s : list) {
    // The end is exclusive, so position 40 belongs to the scene that starts there and not to the
    // one that ends there.
    if (a >= s.position && a < s.position + s.length) {
      // For the scene at 0 with length 40 and file start 10, position 5 answers 15 to 50.
      g_answer = {s.file.empty() ? nullptr : s.file.c_str(), s.fileStart + (a - s.position), s.fileStart + s.length};
      *static_cast<HoxScene**>(out) = &g_answer;
      return 1;
    }
  }
  return 0;
}

TEST(SceneFetch, WalksTheTimelineAndCutsAtItsEnd) {
  HoxHostInfo info = Host(25000, 352, 288);
  info.callback = SceneHost;
  info.dwFrameCount = 100;
  // The scenes cover 0 to 40, 40 to 70 and 70 to 120, while the timeline has 100 frames, so the
  // last one runs 20 frames over.
  g_video = {{0, 40, "a.mpg", 10}, {40, 30, "", 0}, {70, 50, "b.mpg", 0}};
  std::vector<DtrScene> walked;
  DtrScene s{}, next{};
  for (int more = GetFirstHostVideoScene(nullptr, &info, &s); more;) {
    walked.push_back(s);
    // The current scene is needed to find the following one, so the result goes into a second
    // record and is copied over afterwards.
    more = GetNextHostVideoScene(nullptr, &info, &s, &next);
    s = next;
  }
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_STREQ(walked[0].szFileName, "a.mpg");
  EXPECT_EQ(walked[0].dwFileStart, 10u);
  // The answer gives file positions 10 to 50, hence a length of 40.
  EXPECT_EQ(walked[0].dwLength, 40u);
  EXPECT_STREQ(walked[1].szFileName, "");
  EXPECT_EQ(walked[2].dwPos, 70u);
  EXPECT_EQ(walked[2].dwLength, 30u);  // cut to the timeline's end
  // Nothing at or beyond the end, and no out record.
  EXPECT_EQ(GetHostVideoScene(nullptr, &info, 100, &s), 0);
  EXPECT_EQ(GetHostVideoScene(nullptr, &info, 0, nullptr), 0);
  EXPECT_EQ(GetNextHostVideoScene(nullptr, &info, nullptr, &s), 0);
}

TEST(SceneFetch, ANameTooLongForTheSceneIsNoFile) {
  HoxHostInfo info = Host(25000, 352, 288);
  info.callback = SceneHost;
  info.bAudio = 1;
  info.dwSampleCount = 48000;
  // 511 characters and the closing zero fill 512 places. From 512 characters on the name comes
  // back empty, not cut short, while the fetch still returns 1 and the scene counts as one without
  // a file.
  for (size_t n : {size_t(511), size_t(512), size_t(4000)}) {
    g_audio = {{0, 48000, std::string(n, 'x'), 0}};
    DtrScene s{};
    ASSERT_EQ(GetFirstHostAudioScene(nullptr, &info, &s), 1) << n;
    EXPECT_EQ(std::strlen(s.szFileName), n < kSceneNameChars ? n : 0u) << n;
  }
}

TEST(KeepcutChecks, ZeroBytesAndCdxaWrappers) {
  const BYTE zeros[5] = {}, some[5] = {0, 0, 0, 1, 0};
  EXPECT_EQ(IsZeroFilled(zeros, 5), 1u);
  EXPECT_EQ(IsZeroFilled(some, 5), 0u);
  // The same bytes as the line before, but the 1 at index 3 lies beyond the length given.
  EXPECT_EQ(IsZeroFilled(some, 3), 1u);
  // With length 0 there is no byte to contradict it, so the answer is 1 even for a null pointer.
  EXPECT_EQ(IsZeroFilled(nullptr, 0), 1u);

  orv::test::TempDir dir("hoxcdxa");
  struct Case {
    const char* name;
    std::string head;
    DWORD cdxa;
  };
  // The explicit length 16 keeps the zero bytes, at which a plain C string would end. The literal
  // is split after \x00 because the C of CDXA is a hex digit and would be read as part of the
  // escape.
  const Case cases[] = {
      {"a track file", std::string("RIFF\x24\x10\x00\x00" "CDXAfmt ", 16), 1},
      {"CDXA before RIFF", "CDXA....RIFF....", 0},
      {"a wave file", std::string("RIFF\x24\x10\x00\x00" "WAVEfmt ", 16), 0},
      {"RIFF late in the first bytes", std::string(100, 'z') + "RIFFCDXA", 1},
      {"CDXA past the first bytes", std::string(110, 'z') + "RIFF....CDXA", 0},
  };
  for (const Case& c : cases) {
    const auto file = dir / "track.dat";
    orv::test::WriteFile(file, std::vector<uint8_t>(c.head.begin(), c.head.end()));
    DWORD error = 0;
    orv::DividedSet* set = orv::OpenDividedSet(file.c_str(), orv::kNoSizeLimit, &error);
    // A failed open is reported by a special value and not by null, so the comparison is with
    // DividedSetFailed().
    ASSERT_NE(set, orv::DividedSetFailed()) << c.name;
    EXPECT_EQ(IsRiffCdxa(set), c.cdxa) << c.name;
    // Closed before the next case writes the same file again.
    orv::CloseDividedSet(set);
  }
  EXPECT_EQ(IsRiffCdxa(nullptr), 0u);
}

}  // namespace
