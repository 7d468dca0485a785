// The Keepcut check of host timelines (scripted scene answers) over files
// ffmpeg writes, a field-picture stream of the decoder tests' writer and a
// Video CD file the plug-in itself writes through the command-line host;
// the descriptions come from the real front end of build/bin.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "encfront/file_tools.h"
#include "field_streams.h"
#include "hostplugin/src/file_info.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/keepcut/checks.h"
#include "peers.h"
#include "win32/win32.h"

namespace {

namespace fs = std::filesystem;
using namespace hox;
using orv::test::Ffmpeg;

// Runs CheckDTR on timelines of real files and compares the bit mask it returns. The suite's setup
// loads the front end, binds its file tools and creates the sources once; each test then describes
// a file, builds options that fit it and passes scene lists to Check. Check stores the lists in
// globals, from which SceneHost answers the scene queries made during the call. What the check
// leaves in Job() and KeepcutRef() is examined afterwards, so those expectations belong to the
// latest Check call.
struct ScriptedScene {
  std::string file;  // empty: no file
  DWORD fileStart, length;
};
std::vector<ScriptedScene> g_video, g_audio;
// Kept outside the callback because the caller receives its address. The next answer overwrites
// it, and its file name points into the scene lists, which must stay unchanged while it is in use.
HoxScene g_answer;

// Scenes one after the other from position 0.
int HOXCALLBACK SceneHost(void*, DWORD command, DWORD a, DWORD b, void* out) {
  if (b != HOX_SCENE_QUERY || !out) return 0;
  DWORD position = 0;
  for (const ScriptedScene& s : command == HOX_VIDEO_SCENE ? g_video : g_audio) {
    if (a >= position && a < position + s.length) {
      // The start moves with the queried position and the end stays fixed: a scene from file
      // position 10 with length 38, asked at its offset 5, answers 15 to 48.
      g_answer = {s.file.empty() ? nullptr : s.file.c_str(), s.fileStart + (a - position), s.fileStart + s.length};
      *static_cast<HoxScene**>(out) = &g_answer;
      return 1;
    }
    // Scenes carry no position of their own; each begins where the lengths before it add up. With
    // lengths 48 and 30, position 50 is offset 2 of the second scene.
    position += s.length;
  }
  return 0;
}

DWORD Total(const std::vector<ScriptedScene>& scenes) {
  DWORD n = 0;
  for (const ScriptedScene& s : scenes) n += s.length;
  return n;
}

class KeepcutCheckFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<orv::test::TempDir>("hoxcheck");
    // The front end's file tools, as the library binds them.
    frontEnd_ = LoadLibraryA("EncFront.dll");
    ASSERT_NE(frontEnd_, nullptr);
    FileTools t;
    Bind(t.getInfoEx, "GetMPEGFileInfoEx");
    Bind(t.minPtsForward, "SearchMinPTSForward");
    Bind(t.maxPtsBackward, "SearchMaxPTSBackward");
    Bind(t.lastPackDataSize, "GetLastPackDataSize");
    Bind(t.gopTimeCodeForward, "SearchGOPTimeCodeForward");
    Bind(t.gopTimeCodeBackward, "SearchGOPTimeCodeBackward");
    Bind(t.sequenceHeader, "SearchSeqenceHeader");
    SetFileTools(t);

    // Noise gives the encoder enough detail to spend the full 2000k on a test picture that would
    // otherwise compress far below it. The first test depends on this when it asserts a constant
    // rate of 2000000.
    const std::string noise = "noise=alls=30:allf=t";
    auto video = [&](const char* name, const char* size) {
      Ffmpeg({"-f", "lavfi", "-i", std::string("testsrc=size=") + size + ":rate=25", "-t", "2", "-vf", noise, "-c:v",
              "mpeg2video", "-b:v", "2000k", "-minrate", "2000k", "-maxrate", "2000k", "-bufsize", "1000k", "-f",
              "mpeg2video", Path(name)});
    };
    video("a.m2v", "352x288");
    video("b.m2v", "320x240");
    Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-ac", "2", "-c:a", "mp2", "-b:a",
            "224k", Path("a.mp2")});
    // Both streams are copied, not encoded again, so ps.mpg has the same rates as the elementary
    // files and differs in being multiplexed.
    Ffmpeg({"-i", Path("a.m2v"), "-i", Path("a.mp2"), "-map", "0", "-map", "1", "-c", "copy", "-f", "vob",
            Path("ps.mpg")});
    orv::test::WriteFile(*dir_ / "field.m2v",
                         vdectest::WriteStream(vdectest::MakeFieldStream({"field", false, true}, 3, nullptr)));
    // A Video CD file of the plug-in's own encode.
    orv::test::RunOptions run;
    // A registry of its own keeps settings stored on the machine out of this encode.
    run.env = {{"ORV_REGISTRY", Path("registry")}};
    orv::test::RunCommandOk({orv::test::RequireBuiltProgram("hoxhost").string(), "encode", Path("vcd.mpg"),
                             "--standard", "vcd", "--tv", "ntsc", "--pattern", "352x240", "--frames", "45", "--quiet"},
                            run);
  }
  static void TearDownTestSuite() {
    dir_.reset();
    // The front end leaves the process's count of its users as it goes.
    SetFileTools(FileTools{});
    // Comes after the file tools are cleared, since their pointers lead into this library. The
    // handle is null if loading failed in the setup.
    if (frontEnd_) FreeLibrary(frontEnd_);
    frontEnd_ = nullptr;
  }

  // The ASSERT leaves Bind alone, not the setup that called it, so each missing export is reported
  // by name and the remaining ones are still bound.
  template <typename Fn>
  static void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(frontEnd_, name)));
    ASSERT_NE(reinterpret_cast<void*>(fn), nullptr) << name;
  }
  static std::string Path(const char* name) { return (*dir_ / name).string(); }
  // On failure the test is marked failed but goes on, with whatever the zeroed description then
  // holds.
  static HoxMpegFileInfo Describe(const char* name) {
    HoxMpegFileInfo f{};
    EXPECT_TRUE(DescribeMpegFile(Path(name).c_str(), &f)) << name;
    return f;
  }

  // MPEG-2 options of the ffmpeg files: 2000 kbit/s, their audio.
  static HoxOptions Mpeg2Options() {
    const HoxMpegFileInfo audio = Describe("a.mp2");
    HoxOptions o{};
    o.dwStandard = HOX_STANDARD_MPEG2;
    o.dwMpegType = HOX_MPEG2;
    o.dwVideoBitRate = 2000;
    o.wTvSystem = HOX_TV_PAL;
    o.dwAudioLayer = audio.dwAudioLayer;
    o.dwAudioMode = audio.dwAudioMode;
    // Descriptions count bits per second and options kilobits, so 224000 becomes 224.
    o.dwAudioBitRate = audio.dwAudioBitRate / 1000;
    o.dwSamplingRate = audio.dwSamplingRate;
    return o;
  }

  // The check of a timeline of these scenes.
  static DWORD Check(const HoxOptions& options, const std::vector<ScriptedScene>& video,
                     const std::vector<ScriptedScene>& audio, bool hasVideo, bool hasAudio, DWORD width = 352,
                     DWORD height = 288, DWORD frameRate = 25000) {
    // Set before CheckDTR runs, because SceneHost finds the timeline through these globals and not
    // through its arguments.
    g_video = video;
    g_audio = audio;
    EncodeJob job{};
    job.options = options;
    HoxHostInfo& info = job.hostInfo;
    info.bVideo = hasVideo;
    info.bAudio = hasAudio;
    info.dwFrameRate = frameRate;
    info.dwWidth = width;
    info.dwHeight = height;
    // At least 1, so that a timeline without scenes still has a position to ask for, which the
    // callback then answers with 0.
    info.dwFrameCount = std::max<DWORD>(Total(video), 1);
    info.dwSampleCount = std::max<DWORD>(Total(audio), 1);
    info.callback = SceneHost;
    job.callback = SceneHost;
    // Set by hand, as this helper fills in the job without calling StartJobValues.
    Job().totalSamples = info.dwSampleCount;
    return CheckDTR(JobScope{Plugin(), Job()}, &job, "out.mpg", &info, nullptr);
  }

  static inline std::unique_ptr<orv::test::TempDir> dir_;
  static inline HMODULE frontEnd_ = nullptr;
};

TEST_F(KeepcutCheckFiles, TimelinesGiveTheirMasks) {
  const HoxOptions o = Mpeg2Options();
  const HoxMpegFileInfo a = Describe("a.m2v"), b = Describe("b.m2v"), mp2 = Describe("a.mp2"), ps = Describe("ps.mpg");
  ASSERT_EQ(a.dwVideoBitRate, 2000000u);
  ASSERT_EQ(a.bVariableBitRate, 0u);
  const ScriptedScene va{Path("a.m2v"), 0, a.dwFrameCount}, vb{Path("b.m2v"), 0, b.dwFrameCount};
  const ScriptedScene aa{Path("a.mp2"), 0, mp2.dwSampleCount};
  const ScriptedScene title{"", 0, 30};
  struct Case {
    const char* name;
    std::vector<ScriptedScene> video, audio;
    bool hasVideo, hasAudio;
    DWORD mask;
  };
  // The low hex digit of a mask is for video, the high one for audio. In these cases 1 means
  // something can be copied, 2 that a copied scene leaves out part of its file, 4 that other
  // scenes cannot be copied, and 8 that the source holds the other stream too. Shortened scenes
  // with a silent one after the audio thus give 0x33 | 0x40 = 0x73.
  const Case cases[] = {
      {"every scene usable", {va}, {aa}, true, true, 0x11},
      {"a title between copies", {va, title, va}, {aa}, true, true, 0x15},
      {"a source of another size after the first", {va, vb}, {aa}, true, true, 0x15},
      {"no scene", {}, {}, true, true, 0x00},
      {"titles and silence only", {title}, {{"", 0, 48000}}, true, true, 0x00},
      {"audio only", {}, {aa}, false, true, 0x10},
      {"scenes starting inside their files",
       {{Path("a.m2v"), 10, a.dwFrameCount - 10}},
       {{Path("a.mp2"), 1152, mp2.dwSampleCount - 1152}},
       true, true, 0x33},
      {"scenes shorter than their files",
       {{Path("a.m2v"), 0, a.dwFrameCount - 5}},
       {{Path("a.mp2"), 0, mp2.dwSampleCount - 5000}, title},
       true, true, 0x33 | 0x40},
      {"sources that hold the other stream",
       {{Path("ps.mpg"), 0, ps.dwFrameCount}},
       {{Path("ps.mpg"), 0, ps.dwSampleCount}},
       true, true, 0x99},
      {"an elementary audio stream as video", {aa}, {}, true, false, 0x00},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(o, c.video, c.audio, c.hasVideo, c.hasAudio), c.mask) << c.name;
  // The first source fixed the geometry: the same size as the host's
  // options would take from it.
  Check(o, {vb, va}, {}, true, false);
  // The host is 352 x 288 by default and a.m2v has that size as well, so 320 x 240 can only come
  // from b.m2v, the first scene.
  EXPECT_EQ(KeepcutRef().width, 320u);
  EXPECT_EQ(KeepcutRef().height, 240u);
}

TEST_F(KeepcutCheckFiles, AFieldPictureSourceIsNeverCopied) {
  const HoxMpegFileInfo f = Describe("field.m2v");
  // A precondition: with any other structure in the file, the zero mask below would not be about
  // field pictures.
  ASSERT_TRUE(f.dwPictureStructure == 1 || f.dwPictureStructure == 2) << f.dwPictureStructure;
  HoxOptions o = Mpeg2Options();
  // Rate, size and frame rate all follow the file, so that none of them is the reason for the
  // refusal.
  o.dwVideoBitRate = f.dwVideoBitRate / 1000;
  const DWORD mask = Check(o, {{Path("field.m2v"), 0, f.dwFrameCount}}, {}, true, false, f.dwWidth, f.dwHeight,
                           f.dwFrameRate);
  EXPECT_EQ(mask, 0u);
}

TEST_F(KeepcutCheckFiles, AVideoCdTimelineTakesTheRateOfItsFirstVideoCdSource) {
  const HoxMpegFileInfo v = Describe("vcd.mpg");
  ASSERT_EQ(IsVideoCDSource(&v), 1u);
  HoxOptions o{};
  o.dwStandard = HOX_STANDARD_VIDEO_CD;
  o.dwMpegType = HOX_MPEG1;
  o.dwVideoBitRate = 1000;  // not the source's: the Video CD rate replaces it
  o.wTvSystem = HOX_TV_NTSC;
  o.wSizeIndex = HOX_SIZE_VIDEO_CD;
  o.dwAudioLayer = v.dwAudioLayer;
  o.dwAudioMode = v.dwAudioMode;
  o.dwAudioBitRate = v.dwAudioBitRate / 1000;
  o.dwSamplingRate = v.dwSamplingRate;
  // A title comes first on purpose: the rate has to be taken from the second scene, the first one
  // with a Video CD file.
  const DWORD mask = Check(o, {{"", 0, 10}, {Path("vcd.mpg"), 0, v.dwFrameCount}},
                           {{Path("vcd.mpg"), 0, v.dwSampleCount}}, true, true, 352, 240, 29970);
  EXPECT_EQ(mask, DWORD(0x01 | 0x04 | 0x08 | 0x10 | 0x80));
  EXPECT_EQ(Job().keepcutVideoBitRate, v.dwVideoBitRate);
  EXPECT_EQ(Job().keepcutAspectCode, 12u);
  EXPECT_EQ(KeepcutRef().width, 352u);
  EXPECT_EQ(KeepcutRef().height, 240u);
  // The title counts as a scene although it has no file.
  EXPECT_EQ(KeepcutRef().videoScenes, 2u);
  EXPECT_EQ(KeepcutRef().audioScenes, 1u);
  // Options derived from a file by the Keepcut button keep their own rate.
  o.bFromFile = 1;
  Check(o, {{Path("vcd.mpg"), 0, v.dwFrameCount}}, {}, true, false, 352, 240, 29970);
  // 1000 kbit/s from the options, in bits per second; the source's own rate is not taken over.
  EXPECT_EQ(Job().keepcutVideoBitRate, 1000000u);
}

}  // namespace
