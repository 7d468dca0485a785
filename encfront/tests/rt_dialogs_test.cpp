// The real-time build's dialogs and parameter files: its own dialog
// objects and templates linked into the test and driven as a user drives
// them, on a model prepared for a captured picture; EncFront.dll as the
// other build that reads and writes the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/build.h"
#include "base/instance.h"
#include "base/module.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/dialogs.h"
#include "libraries/binding.h"
#include "offline_reader.h"
#include "params/model.h"
#include "params/param_file.h"
#include "params/standards.h"
#include "library_folder.h"
#include "ui/driver.h"
#include "ui/ui.h"
#include "win32/win32.h"

namespace encfront {
namespace {

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// A model for a captured YUY2 picture and PCM, all three streams, with the
// front end's fallback MPEG-1 sets (no library is bound here).
class RtDialogs : public testing::Test {
 protected:
  RtDialogs() {
    Module().module = GetModuleHandleA(nullptr);
    EXPECT_TRUE(LoadResourceStrings(Module().module));
    ForgetBoundLibraries();
  }

  ParamModel& Prepare(LONG width, LONG height, DWORD audioRate = 44100) {
    ParamModel& m = Model();
    m = ParamModel{};
    m.typeFlags = ENCODE_TYPE_VIDEO | ENCODE_TYPE_AUDIO | ENCODE_TYPE_SYSTEM;
    m.streamMode = STREAM_MULTIPLEXED;
    BITMAPINFOHEADER& in = m.input.header;
    in.biSize = sizeof in;
    in.biWidth = width;
    in.biHeight = height;
    in.biPlanes = 1;
    in.biBitCount = 16;
    in.biCompression = kYuy2;
    m.audioInput.wf.wFormatTag = WAVE_FORMAT_PCM;
    m.audioInput.wf.nChannels = 2;
    m.audioInput.wf.nSamplesPerSec = audioRate;
    m.audioInput.wf.nBlockAlign = 4;
    m.audioInput.wf.nAvgBytesPerSec = audioRate * 4;
    m.audioInput.wBitsPerSample = 16;
    ApplyMpeg1Defaults(m, m.sets);
    // Without a library the defaults forget the picture; it is the capture's.
    m.input.header.biWidth = m.output.header.biWidth = width;
    m.input.header.biHeight = m.output.header.biHeight = height;
    m.input.header.biCompression = kYuy2;
    m.sets.video.word[VPB_SLICE_MBS] = DWORD(width + 15) / 16;
    info_.bmiHeader = m.input.header;
    set_.videoFormat = &info_;
    set_.audioFormat = &m.audioInput;
    type_.encodeType = m.typeFlags;
    set_.typeBlock = &type_;
    return m;
  }

  // Runs a page or dialog with the script as the user; the dialog's answer.
  int Run(const char* templateName, const std::function<void(HWND)>& script,
          const std::function<int()>& open) {
    bool opened = false;
    OrvScopedDialogDriver driver([&](HWND d) {
      EXPECT_EQ(OrvDialogTemplate(d), templateName);
      opened = true;
      script(d);
    });
    const int answer = open();
    EXPECT_TRUE(opened) << templateName;
    return answer;
  }
  int RunVideo(const std::function<void(HWND)>& script, bool mpeg2Layout = true) {
    return Run(mpeg2Layout ? "IDD_SETVIDEO2" : "IDD_SETVIDEO1", script,
               [&] { return RunVideoPage(nullptr, Model(), set_, mpeg2Layout); });
  }
  int RunAudio(const std::function<void(HWND)>& script) {
    return Run("IDD_SETAUDIO", script, [&] { return RunAudioPage(nullptr, Model(), set_); });
  }
  int RunStandard(const std::function<void(HWND)>& script) {
    return Run("IDD_STANDARD2", script, [&] { return RunStandardDialog(nullptr, Model(), set_, true); });
  }
  int RunList(const std::function<void(HWND)>& script) {
    return Run("IDD_LIST", script, [&] { return RunParameterListDialog(nullptr, Model(), set_); });
  }

  std::string File(const char* name) const { return (dir_.path() / name).string(); }

  encfront_test::LibraryFolder dir_;
  BITMAPINFO info_{};
  EncodeTypeBlock type_{};
  EncodeParamSet set_{};
};

using namespace controls::video;

// The labels the real-time string table gives the shared code, and those
// it keeps from the offline table.
TEST_F(RtDialogs, LabelsOfThisBuild) {
  EXPECT_STREQ(LabelText(kLabelFrame), "フレーム");
  EXPECT_STREQ(LabelText(kLabelField), "フィールド");
  EXPECT_STREQ(LabelText(51), "高画質圧縮　　：");
  EXPECT_STREQ(LabelText(kLabelBitsPerSecond), "bps");
  EXPECT_STREQ(LabelText(kLabelHertz), "Hz");
}

// The audio page's frequency list by the capture's sampling rate, each way
// from the Frequency index to the item and back.
TEST_F(RtDialogs, FrequencyListFollowsTheCaptureRate) {
  struct Family {
    DWORD inputRate;
    std::vector<std::string> items;
    bool enabled;
    const char* shown[3];  // for Frequency index 0 (44.1), 1 (48), 2 (32)
    LONG back[3];          // the index the item shown gives back
  } families[] = {
      {44100, {"44.1"}, false, {"44.1", "44.1", "44.1"}, {0, 0, 0}},
      {48000, {"44.1", "48.0"}, true, {"44.1", "48.0", "48.0"}, {0, 1, 1}},
      {12000, {"44.1", "48.0"}, true, {"44.1", "48.0", "48.0"}, {0, 1, 1}},
      {32000, {"32.0", "44.1"}, true, {"44.1", "32.0", "32.0"}, {0, 2, 2}},
      {8000, {"32.0", "44.1"}, true, {"44.1", "32.0", "32.0"}, {0, 2, 2}},
      {22050, {"44.1"}, false, {"44.1", "44.1", "44.1"}, {0, 0, 0}},
  };
  for (const Family& f : families) {
    for (LONG index = 0; index < 3; ++index) {
      SCOPED_TRACE(std::to_string(f.inputRate) + " Hz, index " + std::to_string(index));
      ParamModel& m = Prepare(352, 240, f.inputRate);
      m.sets.audio.param.samplingFrequency = index;
      EXPECT_EQ(RunAudio([&](HWND d) {
                  EXPECT_EQ(OrvDlgItems(d, controls::audio::IDC_FREQUENCY), f.items);
                  EXPECT_EQ(bool(OrvDlgEnabled(d, controls::audio::IDC_FREQUENCY)), f.enabled);
                  EXPECT_EQ(OrvDlgText(d, controls::audio::IDC_FREQUENCY), f.shown[index]);
                  EXPECT_TRUE(OrvDlgClick(d, IDOK));
                }),
                1);
      EXPECT_EQ(m.sets.audio.param.samplingFrequency, f.back[index]);
    }
  }
}

// MPEG-1 in a system stream of 2324-byte packs: no bar, and OK keeps the
// video rate; with 2048-byte packs, or after a switch to MPEG-2, the bar
// is there and sets the rate.
TEST_F(RtDialogs, OddPacksHideTheRateBar) {
  ParamModel& m = Prepare(352, 240);
  m.sets.system.packSize = PACK_2324;
  m.sets.video.word[VPB_BITRATE] = 1234000;
  EXPECT_EQ(RunVideo([](HWND d) {
              EXPECT_FALSE(OrvDlgVisible(d, IDC_RATE_BAR));
              for (int id : {IDC_LOWER_LIMIT, IDC_UPPER_LIMIT, IDC_RATE_UNIT}) EXPECT_EQ(OrvDlgText(d, id), "") << id;
              EXPECT_TRUE(OrvDlgClick(d, IDOK));
            }),
            1);
  EXPECT_EQ(m.sets.video.word[VPB_BITRATE], 1234000u);

  // To MPEG-2 and back: the bar comes with MPEG-2 and goes again.
  EXPECT_EQ(RunVideo([](HWND d) {
              EXPECT_TRUE(OrvDlgClick(d, IDC_MPEG2));
              EXPECT_TRUE(OrvDlgVisible(d, IDC_RATE_BAR));
              EXPECT_EQ(OrvDlgText(d, IDC_RATE_UNIT), "(Mbits/S)");
              EXPECT_TRUE(OrvDlgClick(d, IDC_MPEG1));
              EXPECT_FALSE(OrvDlgVisible(d, IDC_RATE_BAR));
              EXPECT_EQ(OrvDlgText(d, IDC_UPPER_LIMIT), "");
              EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
            }),
            0);

  // 2048-byte packs: the bar is shown and its position is the rate taken.
  m.sets.system.packSize = PACK_2048;
  EXPECT_EQ(RunVideo([](HWND d) {
              EXPECT_TRUE(OrvDlgVisible(d, IDC_RATE_BAR));
              EXPECT_TRUE(OrvDlgScroll(d, IDC_RATE_BAR, SB_THUMBPOSITION, 2000));
              EXPECT_TRUE(OrvDlgClick(d, IDOK));
            }),
            1);
  EXPECT_EQ(m.sets.video.word[VPB_BITRATE], 2000000u);

  // Without the system stream the pack size does not matter.
  m.sets.system.packSize = PACK_2324;
  m.streamMode = STREAM_VIDEO | STREAM_AUDIO;
  EXPECT_EQ(RunVideo([](HWND d) {
              EXPECT_TRUE(OrvDlgVisible(d, IDC_RATE_BAR));
              EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
            }),
            0);
}

// The limits in whole megabits and tenths: a 320x240 low-rate MPEG-1 page
// runs from 1,016,000 ("1.0") to 2,226,000 ("2.2"); without the low rate
// the top is 6,000,000 even for a VideoCD system set.
TEST_F(RtDialogs, LimitTextsInTenths) {
  ParamModel& m = Prepare(320, 240);
  m.sets.video.word[VPB_LOW_BITRATE] = 1;
  m.sets.video.word[VPB_BITRATE] = 1500000;
  RunVideo([](HWND d) {
    EXPECT_EQ(OrvDlgText(d, IDC_UPPER_LIMIT), "2.2");
    EXPECT_EQ(OrvDlgRange(d, IDC_RATE_BAR).high, 2226);
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
  });

  Prepare(320, 240);
  ParamModel& v = Model();
  v.streamMode = STREAM_VIDEO | STREAM_AUDIO;  // the bar is shown
  v.sets.system.bitRate = 1394400;
  v.sets.system.packSize = PACK_2324;
  v.sets.video.word[VPB_BITRATE] = 1500000;
  RunVideo([](HWND d) {
    EXPECT_EQ(OrvDlgText(d, IDC_LOWER_LIMIT), "1.0");
    EXPECT_EQ(OrvDlgText(d, IDC_UPPER_LIMIT), "6.0");
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
  });
}

// Variable rate checks and disables SceneChange; fixed rate gives it back
// as it was.
TEST_F(RtDialogs, VariableRateLocksSceneChange) {
  ParamModel& m = Prepare(720, 480);
  m.mpegType = MPEG_TYPE_2;
  m.sets.video.word[VPB_SCENE_CHANGE] = 0;
  RunVideo([](HWND d) {
    EXPECT_TRUE(OrvDlgEnabled(d, IDC_SCENE_CHANGE));
    EXPECT_TRUE(OrvDlgClick(d, IDC_VARIABLE_RATE));
    EXPECT_EQ(OrvDlgCheck(d, IDC_SCENE_CHANGE), BST_CHECKED);
    EXPECT_FALSE(OrvDlgEnabled(d, IDC_SCENE_CHANGE));
    EXPECT_TRUE(OrvDlgClick(d, IDC_CONSTANT_RATE));
    EXPECT_EQ(OrvDlgCheck(d, IDC_SCENE_CHANGE), BST_UNCHECKED);
    EXPECT_TRUE(OrvDlgEnabled(d, IDC_SCENE_CHANGE));
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
  });
}

// The standard dialog by input size: below 320x240 the MPEG-2 standards 9
// to 14 go but 15 stays; above 320x240 Internet goes.
TEST_F(RtDialogs, StandardsByInputSize) {
  struct Case {
    LONG width, height;
    bool mpeg2Standards, internet;
  } cases[] = {
      {320, 200, false, true}, {240, 240, false, true}, {320, 240, true, true},
      {352, 240, true, false}, {320, 241, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Prepare(c.width, c.height);
    RunStandard([&](HWND d) {
      for (int id = 1009; id <= 1014; ++id) EXPECT_EQ(bool(OrvDlgEnabled(d, id)), c.mpeg2Standards) << id;
      EXPECT_TRUE(OrvDlgEnabled(d, 1015));
      EXPECT_EQ(bool(OrvDlgEnabled(d, 1008)), c.internet);
      EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
    });
  }
}

// The parameter list: no "(VBR)", the MPEG-2 motion line names the
// prediction, and SceneChange has this build's label.
TEST_F(RtDialogs, ParameterListLines) {
  constexpr int kVideoRate = 1386, kMotion = 1390, kScene = 1401;
  struct Case {
    DWORD fieldPrediction;
    const char* motion;
  } cases[] = {{0, "動き補償モード：高速(フレーム)"},
               {1, "動き補償モード：高精度(フィールド)"},
               {2, "動き補償モード：高精度(フィールド2)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fieldPrediction);
    ParamModel& m = Prepare(720, 480);
    m.mpegType = MPEG_TYPE_2;
    DWORD* w = m.sets.video.word;
    w[VPB_BITRATE] = 8000000;
    w[VPB_BITRATE_MODE] = 3;
    w[VPB_MC_MODE] = 1;
    w[VPB_FIELD_PREDICTION] = c.fieldPrediction;
    w[VPB_SCENE_CHANGE] = 1;
    RunList([&](HWND d) {
      EXPECT_EQ(OrvDlgText(d, kVideoRate), "ビットレート　：8000000bps");
      EXPECT_EQ(OrvDlgText(d, kMotion), c.motion);
      EXPECT_EQ(OrvDlgText(d, kScene), "高画質圧縮　　：ＯＮ");
      EXPECT_TRUE(OrvDlgClick(d, IDOK));
    });
  }
}

// OK in the custom dialog with the system stream: streams that add up to
// a known MPEG-1 rate (1,016,000 + 192,000 for 1,228,800) still get the
// computed rate that carries them, at a fixed rate.
TEST_F(RtDialogs, CustomDialogComputesTheSystemRate) {
  ParamModel& m = Prepare(352, 240);
  m.sets.video.word[VPB_BITRATE] = 1016000;
  m.sets.audio.param.bitRateIndex = 10;  // 192 kbit/s
  m.sets.system.variableRate = 1;
  EXPECT_EQ(Run("IDD_CUSTOM",
                [](HWND d) {
                  EXPECT_EQ(OrvDlgCheck(d, controls::custom::IDC_SYSTEM_BOX), BST_CHECKED);
                  EXPECT_TRUE(OrvDlgClick(d, IDOK));
                },
                [&] { return RunCustomDialog(nullptr, m, set_, false); }),
            1);
  // 1,208,000 x 1.0158731 = 1,227,174; plus a hundredth, up to 400: 1,239,600.
  EXPECT_EQ(m.sets.system.bitRate, 1239600u);
  EXPECT_EQ(m.sets.system.headerBitRate, 1239600u);
  EXPECT_EQ(m.sets.system.variableRate, 0u);
  EXPECT_EQ(m.sets.system.packSize, DWORD(PACK_2048));
}

// Parameter files between the builds: a file of this build lacks the field
// order and progressive keys, so the offline build loads its own defaults
// for them; an offline file's keys leave this build's words 28 and 29 (the
// kernel option and a carried word) as they were.
TEST_F(RtDialogs, ParameterFilesBetweenTheBuilds) {
  const std::string ours = File("realtime.prm"), theirs = File("offline.prm");
  ParamModel& m = Prepare(352, 240);
  m.sets.video.word[RTVPB_KERNEL_OPTION] = 0;
  m.sets.video.word[RTVPB_CARRIED_FIRST] = 0x1234;
  ASSERT_EQ(SaveParamFileFromSets(m, ours.c_str()), 1);
  char value[16] = {};
  for (const char* key : {"Top Field First Flag", "Progressive Sequence Flag"})
    EXPECT_EQ(GetPrivateProfileStringA(kVideoSection, key, "", value, sizeof value, ours.c_str()), 0u) << key;

  encfront_test::OfflineFieldWords after;
  EXPECT_EQ(encfront_test::LoadInOfflineBuild(ours, {0, 1}, &after), ENC_OK);
  EXPECT_EQ(after.topFieldFirst, 1u);
  EXPECT_EQ(after.progressive, 0u);

  ASSERT_EQ(encfront_test::SaveFromOfflineBuild(theirs, {0, 1}), ENC_OK);
  ASSERT_EQ(GetPrivateProfileStringA(kVideoSection, "Progressive Sequence Flag", "", value, sizeof value,
                                     theirs.c_str()),
            1u);
  Prepare(352, 240);
  ParamModel& n = Model();
  n.sets.video.word[RTVPB_KERNEL_OPTION] = 0;
  n.sets.video.word[RTVPB_CARRIED_FIRST] = 0x1234;
  EXPECT_EQ(LoadParamFileToSets(n, theirs.c_str()), ENC_OK);
  EXPECT_EQ(n.sets.video.word[RTVPB_KERNEL_OPTION], 0u);
  EXPECT_EQ(n.sets.video.word[RTVPB_CARRIED_FIRST], 0x1234u);
  // What the files carry is the same in both builds.
  Prepare(352, 240);
  ParamModel& o = Model();
  EXPECT_EQ(LoadParamFileToSets(o, ours.c_str()), ENC_OK);
  EXPECT_EQ(o.sets.video.word[VPB_BITRATE], m.sets.video.word[VPB_BITRATE]);
}

}  // namespace
}  // namespace encfront
