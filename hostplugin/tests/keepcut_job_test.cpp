// The Keepcut job's refusals before anything is written and its silence,
// in this process with the real front end of build/bin: the host is the
// timeline host of hoxhost, the volume's free space and file system come
// from the platform's test hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "hosts/hoxhost/timeline.h"
#include "peers.h"
#include "scoped_env.h"
#include "win32/win32.h"

namespace {

namespace fs = std::filesystem;

// The message box the plug-in showed last.
std::string g_shown;
int Record(HWND, LPCSTR text, LPCSTR, UINT) {
  g_shown = text ? text : "";
  return IDOK;
}

class KeepcutJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orv::test::TempDir("hoxkeepjob");
    orv::test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001", "-f", "lavfi", "-i",
                       "sine=frequency=1000:sample_rate=44100", "-t", "4", "-c:v", "mpeg2video", "-g", "15", "-bf",
                       "2", "-b:v", "1500k", "-minrate", "1500k", "-maxrate", "1500k", "-bufsize", "1835k", "-c:a",
                       "mp2", "-b:a", "224k", "-ar", "44100", "-ac", "2", "-f", "vob", (*dir_ / "S.vob").string()});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void TearDown() override { OrvSetVolumeForTest(nullptr, 0, nullptr); }

  // Renders a timeline into `output` in this process: the job's result,
  // with the text of the box it showed in g_shown.
  DWORD Render(const std::string& timelineText, const std::string& output, bool audioScenes = true) {
    hoxhost::Timeline timeline;
    std::string error;
    EXPECT_TRUE(timeline.Parse(timelineText, &error)) << error;
    hoxhost::Plugin plugin;
    EXPECT_TRUE(plugin.Load("hoxwin32.dll", &error)) << error;
    if (!plugin.module) return 0;
    plugin.init();
    HoxOptions* options = nullptr;
    plugin.getOptions(&options, (*dir_ / "S.vob").c_str());
    PCMWAVEFORMAT audio = {};
    audio.wf.wFormatTag = WAVE_FORMAT_PCM;
    audio.wf.nChannels = 2;
    audio.wf.nSamplesPerSec = 44100;
    audio.wf.nBlockAlign = 4;
    audio.wf.nAvgBytesPerSec = 44100 * 4;
    audio.wBitsPerSample = 16;
    hoxhost::TimelineHost host(&timeline, hoxhost::BindSourceReaders(plugin.module), 352, 240, 29970, audio,
                               hoxhost::Script{});
    if (!audioScenes) host.HideAudioScenes();
    HoxHostInfo info = host.Info(options);
    g_shown.clear();
    OrvSetMessageBoxHook(Record);
    const DWORD r = plugin.write(&host, output.c_str(), &info, nullptr);
    OrvSetMessageBoxHook(nullptr);
    plugin.freeOptions(options);
    plugin.unInit();
    return r;
  }
  static std::string Folder() { return dir_->path().string() + "/"; }
  static int TemporaryAudioFiles() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_->path())) n += e.path().filename().string().rfind("ABS", 0) == 0;
    return n;
  }

  static orv::test::TempDir* dir_;
  orv::test::ScopedEnv registry_{"ORV_REGISTRY", (dir_->path() / "registry").c_str()};
};
orv::test::TempDir* KeepcutJob::dir_ = nullptr;

// A scene of S and its audio (the source named by its full path).
std::string Timeline(orv::test::TempDir* dir) {
  const std::string source = (*dir / "S.vob").string();
  return "video " + source + " 20 80\naudio " + source + " 29429 117717\n";
}

TEST_F(KeepcutJob, TooLittleFreeSpaceEndsTheJobWith41BeforeAnythingIsWritten) {
  OrvSetVolumeForTest(Folder().c_str(), 100000, "EXT4");
  EXPECT_EQ(Render(Timeline(dir_), Folder() + "full.m2p"), 0u);
  EXPECT_NE(g_shown.find("not enough space"), std::string::npos) << g_shown;
  EXPECT_FALSE(fs::exists(*dir_ / "full.m2p"));
  EXPECT_EQ(TemporaryAudioFiles(), 0);
}

TEST_F(KeepcutJob, AStreamAbove4GigabytesEndsTheJobWith28OnAnyVolume) {
  // A title of three days at the source's rate.
  const std::string timeline = Timeline(dir_) + "video - 0 8000000\n";
  OrvSetVolumeForTest(Folder().c_str(), 1ull << 50, "EXT4");
  for (const std::string& output : {std::string("\\\\server\\share\\big.m2p"), Folder() + "big.m2p"}) {
    EXPECT_EQ(Render(timeline, output), 0u) << output;
    EXPECT_NE(g_shown.find("4G bytes over"), std::string::npos) << output << ": " << g_shown;
  }
  EXPECT_FALSE(fs::exists(*dir_ / "big.m2p"));
  EXPECT_EQ(TemporaryAudioFiles(), 0);
}

TEST_F(KeepcutJob, AnOutputFolderThatCannotTakeTheAudioFileEndsTheJobWith35) {
  const fs::path missing = *dir_ / "missing";
  EXPECT_EQ(Render(Timeline(dir_), (missing / "out.m2p").string()), 0u);
  EXPECT_NE(g_shown.find("(0x23)"), std::string::npos) << g_shown;
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(KeepcutJob, AnAudioOutputThatCannotTakeTheNameKeepsTheAudioFile) {
  // The output's name is a folder's: the finished audio cannot replace it.
  const fs::path taken = *dir_ / "taken.mp2";
  fs::create_directory(taken);
  const std::string source = (*dir_ / "S.vob").string();
  EXPECT_EQ(Render("audio " + source + " 0 88200\n", taken.string()), 0u);
  EXPECT_NE(g_shown.find("(0x26)"), std::string::npos) << g_shown;
  EXPECT_TRUE(fs::is_directory(taken));
  // The audio stays in its temporary file for the user.
  EXPECT_EQ(TemporaryAudioFiles(), 1);
  for (const auto& e : fs::directory_iterator(dir_->path()))
    if (e.path().filename().string().rfind("ABS", 0) == 0) {
      EXPECT_EQ(orv::test::Probe(e.path()).Audio().codecName, "mp2");
      fs::remove(e.path());
    }
}

TEST_F(KeepcutJob, AudioWithoutScenesIsSilenceOfTheTimelinesLength) {
  const std::string source = (*dir_ / "S.vob").string();
  const fs::path out = *dir_ / "silent.m2p";
  ASSERT_EQ(Render("video " + source + " 20 80\naudio - 0 88200\n", out.string(), false), 1u) << g_shown;
  // 60 frames at 29.97/s are 88 288 samples: 77 frames of 1152 come
  // nearest.
  orv::test::Ffmpeg({"-i", out.string(), "-map", "0:a", "-c", "copy", "-f", "mp2", (*dir_ / "silent.mp2").string()});
  const orv::test::ProbeInfo info = orv::test::Probe(*dir_ / "silent.mp2");
  EXPECT_EQ(info.Audio().frames, 77);
  orv::test::DecodeToWav(*dir_ / "silent.mp2", *dir_ / "silent.wav");
  const orv::test::Pcm16 pcm = orv::test::ReadWav(*dir_ / "silent.wav");
  EXPECT_EQ(pcm.FrameCount(), 77u * 1152);
  EXPECT_TRUE(std::all_of(pcm.samples.begin(), pcm.samples.end(), [](int16_t v) { return v == 0; }));
}

}  // namespace
