// The audio page, the standard dialog and the parameter list, driven as a
// user drives them.
#include <gtest/gtest.h>

#include "dialog_client.h"
#include "encfront/dialogs/dialog_controls.h"

namespace encfront_test {
namespace {

using namespace encfront::controls::custom;
using namespace encfront::controls::audio;

// Opens the audio page from the custom dialog, runs the script on it and
// closes the custom dialog with OK.
void OnAudioPage(DialogClient& dc, const std::function<void(HWND)>& script) {
  // Runs in three steps: the handlers for both dialogs are registered first, Configure then opens
  // the custom dialog, and its audio button opens the page. A fatal ASSERT in here returns from
  // this helper only, so the calling test still goes on to its own checks.
  DialogUser user;
  user.On("IDD_CUSTOM", [](HWND d) {
    EXPECT_TRUE(OrvDlgClick(d, IDC_AUDIO_SETTINGS));
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  // Records that the page's handler really ran. Without it, a page that never opened would skip
  // the script and all its expectations, and the test would pass.
  bool opened = false;
  user.On("IDD_SETAUDIO", [&](HWND d) {
    opened = true;
    script(d);
  });
  ASSERT_EQ(dc.Configure(kConfigureCustom), ENC_OK);
  EXPECT_TRUE(opened);
}

TEST(AudioPage, SingleChannelRates) {
  DialogClient dc(352, 240, 1);
  // Index 12 stands for 256 kbit/s, which the single-channel list does not offer. The page
  // therefore shows 192, the last item, and OK stores that item's index, 10, in place of 12.
  ASSERT_EQ(dc.ChangeThroughFile({{"MPEG Audio Param", "Mode", "3"}, {"MPEG Audio Param", "BitRate", "12"}}),
            ENC_OK);
  OnAudioPage(dc, [](HWND d) {
    EXPECT_EQ(OrvDlgItems(d, IDC_AUDIO_RATE),
              (std::vector<std::string>{"32", "48", "56", "64", "80", "96", "112", "128", "160", "192"}));
    EXPECT_EQ(OrvDlgText(d, IDC_AUDIO_RATE), "192");
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  EXPECT_EQ(dc.Record().audioBitRateIndex, 10u);
}

// Every index to its item and back, for each family of input rates; the
// frequency lists of the families.
TEST(AudioPage, RatesAndFrequenciesMapBothWays) {
  // The stored indices are 0 for 44.1, 1 for 48.0 and 2 for 32.0. An index whose frequency the
  // family lacks shows another item, and OK then stores that item's index: at 24000 Hz index 2
  // shows 48.0 and comes back as 1, while at 16000 Hz index 1 shows 32.0 and comes back as 2. Only
  // the 48000 Hz family returns all three unchanged.
  struct Family {
    DWORD inputRate;
    std::vector<std::string> frequencies;
    // False where the list holds a single frequency, so that there is nothing to choose.
    bool enabled;
    // The item each frequency index 0, 1, 2 selects, and what the item gives back.
    const char* items[3];
    // Frequency index in the record after OK, by the index that was set before the page opened.
    DWORD back[3];
  } families[] = {
      {24000, {"44.1", "48.0"}, true, {"44.1", "48.0", "48.0"}, {0, 1, 1}},
      {16000, {"32.0", "44.1"}, true, {"44.1", "32.0", "32.0"}, {0, 2, 2}},
      {48000, {"32.0", "44.1", "48.0"}, true, {"44.1", "48.0", "32.0"}, {0, 1, 2}},
      {22050, {"44.1"}, false, {"44.1", "44.1", "44.1"}, {0, 0, 0}},
  };
  // The position in the table is the bit rate index, so 4 is 64 and 14 is 384. Position 0 only
  // keeps the numbering aligned; the loop below does not use it.
  const char* const kRates[15] = {"", "32", "48", "56", "64", "80", "96", "112", "128", "160", "192",
                                  "224", "256", "320", "384"};
  for (const Family& f : families) {
    for (DWORD frequency = 0; frequency < 3; ++frequency) {
      // Index 5, 80 kbit/s, is the exception among these: with two channels the page shows 96
      // instead, and OK stores index 6. The other four must come back as they were.
      for (DWORD index : {4u, 5u, 6u, 10u, 14u}) {
        SCOPED_TRACE(std::to_string(f.inputRate) + " Hz, frequency " + std::to_string(frequency) + ", index " +
                     std::to_string(index));
        // A new client for each combination, so that an index rewritten by one OK cannot carry
        // over into the next.
        DialogClient dc(352, 240, 2, f.inputRate);
        const std::string f1 = std::to_string(frequency), i1 = std::to_string(index);
        ASSERT_EQ(dc.ChangeThroughFile({{"MPEG Audio Param", "Frequency", f1.c_str()},
                                        {"MPEG Audio Param", "BitRate", i1.c_str()}}),
                  ENC_OK);
        OnAudioPage(dc, [&](HWND d) {
          EXPECT_EQ(OrvDlgItems(d, IDC_FREQUENCY), f.frequencies);
          EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_FREQUENCY)), f.enabled);
          EXPECT_EQ(OrvDlgText(d, IDC_FREQUENCY), f.items[frequency]);
          EXPECT_EQ(OrvDlgText(d, IDC_AUDIO_RATE), index == 5 ? "96" : kRates[index]);
          EXPECT_TRUE(OrvDlgClick(d, IDOK));
        });
        const EncodeParamRecord r = dc.Record();
        EXPECT_EQ(r.frequency, f.back[frequency]);
        EXPECT_EQ(r.audioBitRateIndex, index == 5 ? 6u : index);
      }
    }
  }
}

TEST(AudioPage, InternetPresetDisablesBothLists) {
  DialogClient dc(640, 480, 2);
  ASSERT_EQ(dc.fe().setStandard(dc.handle(), 8), ENC_OK);
  OnAudioPage(dc, [](HWND d) {
    EXPECT_FALSE(OrvDlgEnabled(d, IDC_AUDIO_RATE));
    EXPECT_FALSE(OrvDlgEnabled(d, IDC_FREQUENCY));
    // A control that must stay usable. It tells two disabled lists apart from a page that is
    // disabled as a whole.
    EXPECT_TRUE(OrvDlgEnabled(d, IDC_PRIVATE_BIT));
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
}

// Cancel after a change asks; Yes puts the audio set back but keeps the
// system set the change derived.
TEST(AudioPage, CancelKeepsTheDerivedSystemSet) {
  DialogClient dc(352, 240, 2);
  ASSERT_EQ(dc.ChangeThroughFile({{"MPEG Audio Param", "BitRate", "10"}}), ENC_OK);
  // Taken after the file has set 192 kbit/s and before the page opens, so it is the state that
  // Cancel is measured against.
  const EncodeParamRecord before = dc.Record();
  MessageBoxes boxes;
  OnAudioPage(dc, [&](HWND d) {
    EXPECT_TRUE(OrvDlgPickText(d, IDC_AUDIO_RATE, "384"));
    // A second changed field besides the rate, to show that Yes restores the audio set and not
    // just the list's selection.
    EXPECT_TRUE(OrvDlgClick(d, IDC_COPYRIGHT));
    // No must leave the page open with its changes, which the visible rate list shows; only the
    // second Cancel, answered with Yes, closes it.
    boxes.AnswerQuestions(IDNO);
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
    EXPECT_TRUE(OrvDlgVisible(d, IDC_AUDIO_RATE));
    boxes.AnswerQuestions(IDYES);
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
  });
  EXPECT_EQ(boxes.TakeTexts().size(), 2u);
  const EncodeParamRecord after = dc.Record();
  EXPECT_EQ(after.audioBitRateIndex, 10u);
  EXPECT_EQ(after.copyright, before.copyright);
  EXPECT_NE(after.systemRate, before.systemRate) << "derived for 384 kbit/s";
}

// Control ids of the standard buttons. For the numbered standards the id is 1000 plus the public
// number, so Internet, standard 8, is 1008. The ids 1000 and 1001 are the two custom buttons
// instead: setting standard 0 on a 352 x 240 input checks 1007, not 1000.
enum : int { STD_1_2M = 1002, STD_2_4M = 1003, STD_3_6M = 1004, STD_VIDEO_CD = 1006, STD_ACTIVE_MOVIE = 1007,
             STD_INTERNET = 1008, STD_CUSTOM1 = 1000, STD_CUSTOM2 = 1001, STD_4_2M = 1009 };

TEST(StandardDialog, WhatTheInputAllowsAndTheCurrentStandard) {
  struct Case {
    LONG width, height;
    DWORD standard;  // set beforehand
    bool custom;     // then changed so that no standard matches
    // Every id in the loop's range that is not listed here must be enabled. A custom button is
    // enabled only while the current settings are custom: the first for the 352 x 240 case, the
    // second for 720 x 480.
    std::vector<int> disabled;
    int checked;
  } cases[] = {
      {720, 480, 9, false, {STD_1_2M, STD_2_4M, STD_3_6M, STD_ACTIVE_MOVIE, STD_CUSTOM1, STD_CUSTOM2}, STD_4_2M},
      {352, 240, 3, false, {STD_1_2M, STD_CUSTOM1, STD_CUSTOM2}, STD_2_4M},
      {352, 240, 0, false, {STD_1_2M, STD_CUSTOM1, STD_CUSTOM2}, STD_ACTIVE_MOVIE},
      {352, 240, 3, true, {STD_1_2M, STD_CUSTOM2}, STD_CUSTOM1},
      {720, 480, 9, true, {STD_1_2M, STD_2_4M, STD_3_6M, STD_ACTIVE_MOVIE, STD_CUSTOM1}, STD_CUSTOM2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " standard " + std::to_string(c.standard));
    DialogClient dc(c.width, c.height, 2);
    ASSERT_EQ(dc.fe().setStandard(dc.handle(), c.standard), ENC_OK);
    if (c.custom) {
      // One video parameter changed on top of the standard is enough for the dialog to show a
      // custom button as the current one.
      ASSERT_EQ(dc.ChangeThroughFile({{"MPEG Video Param", "MaxGroupInterval", "12"}}), ENC_OK);
    }
    DialogUser user;
    user.On("IDD_STANDARD2", [&](HWND d) {
      // Walks the whole id range rather than the listed ids, so a button wrongly enabled or a
      // second checked button also fails. 1005 is left out because standard 5 is internal.
      for (int id = 1000; id <= 1015; ++id) {
        if (id == 1005) continue;
        const bool off = std::find(c.disabled.begin(), c.disabled.end(), id) != c.disabled.end();
        EXPECT_EQ(bool(OrvDlgEnabled(d, id)), !off) << id;
        EXPECT_EQ(OrvDlgCheck(d, id), id == c.checked ? BST_CHECKED : BST_UNCHECKED) << id;
      }
      EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
    });
    ASSERT_EQ(dc.Configure(kConfigureStandard), ENC_OK);
  }
}

TEST(StandardDialog, OkAppliesTheCheckedStandard) {
  DialogClient dc(352, 240, 2);
  ASSERT_EQ(dc.fe().setStandard(dc.handle(), 3), ENC_OK);
  MessageBoxes boxes;
  DialogUser user;
  user.On("IDD_STANDARD2", [](HWND d) {
    EXPECT_TRUE(OrvDlgClick(d, STD_INTERNET));
    // Choosing one standard must clear the one that was current, as the buttons form one group.
    EXPECT_EQ(OrvDlgCheck(d, STD_2_4M), BST_UNCHECKED);
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  ASSERT_EQ(dc.Configure(kConfigureStandard), ENC_OK);
  EXPECT_EQ(dc.Standard(), 8u);
  // Cancel after a change asks, and changes nothing.
  user.On("IDD_STANDARD2", [&](HWND d) {
    EXPECT_TRUE(OrvDlgClick(d, STD_VIDEO_CD));
    boxes.AnswerQuestions(IDNO);
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
    EXPECT_TRUE(OrvDlgVisible(d, STD_VIDEO_CD));
    boxes.AnswerQuestions(IDYES);
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
  });
  ASSERT_EQ(dc.Configure(kConfigureStandard), ENC_OK);
  // One question for each Cancel, the one answered with No and the one answered with Yes.
  EXPECT_EQ(boxes.TakeTexts(), std::vector<std::string>(2, "設定したパラメータを無効にしますか？"));
  // Still Internet from the first round; had the cancelled choice been applied, this would be 6
  // for Video CD.
  EXPECT_EQ(dc.Standard(), 8u);
}

TEST(StandardDialog, WithoutMmxTheMpeg1Layout) {
  DialogClient dc(352, 240, 2, 44100, "", {});
  ASSERT_EQ(dc.configured(), ENC_OK);
  DialogUser user;
  user.On("IDD_STANDARD1", [](HWND d) {
    // GetDlgItem returns null for an id the dialog lacks, and IsWindow is false for null, so this
    // checks that the 4.2M button does not exist at all, not that it is hidden.
    EXPECT_FALSE(IsWindow(GetDlgItem(d, 1009)));
    EXPECT_EQ(OrvDlgText(d, STD_ACTIVE_MOVIE), "ActiveMovie ﾊﾟﾗﾒｰﾀ");
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  ASSERT_EQ(dc.Configure(kConfigureStandard), ENC_OK);
  // Shows that this layout opened, once, and no other dialog did. The expectations in the handler
  // count only if it ran.
  EXPECT_EQ(user.Opened(), std::vector<std::string>{"IDD_STANDARD1"});
}

// The parameter list's labels.
const int kListLabels[] = {1371, 1372, 1373, 1376, 1375, 1378, 1380, 1381, 1386,
                           1400, 1401, 1383, 1387, 1388, 1390, 1391, 1395, 1399};
// Opens the list, copies the text of each label while the dialog exists, and closes it with OK.
// The function returns a value, so it can't use the fatal ASSERT macros; if the dialog does not
// open, the map comes back empty and the callers' comparisons fail.
std::map<int, std::string> ListLabels(DialogClient& dc) {
  std::map<int, std::string> labels;
  DialogUser user;
  user.On("IDD_LIST", [&](HWND d) {
    for (int id : kListLabels) labels[id] = OrvDlgText(d, id);
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  EXPECT_EQ(dc.Configure(kConfigureList), ENC_OK);
  return labels;
}

TEST(ParameterList, OutputTypeOfEveryStandard) {
  const std::string s = "出力ﾌｧｲﾙ形式：";
  struct Case {
    // The input has to suit the standard, or setStandard refuses it. Standard 2 gets 176 x 144
    // because its button is disabled for both 352 x 240 and 720 x 480 inputs.
    LONG width, height;
    DWORD standard;
    std::string type;
  } cases[] = {
      {352, 240, 0, s + "Active Movie"},  {720, 480, 1, s + "MPEG2"},     {176, 144, 2, s + "MPEG1"},
      {352, 240, 3, s + "MPEG1"},         {352, 240, 4, s + "MPEG1"},     {352, 240, 6, s + "VideoCD"},
      {352, 240, 7, s + "Active Movie"},  {640, 480, 8, s + "Internet"},  {720, 480, 9, s + "MPEG2"},
      {720, 480, 10, s + "MPEG2"},        {720, 480, 11, s + "MPEG2"},    {720, 480, 12, s + "MPEG2"},
      {720, 480, 13, s + "MPEG2"},        {720, 480, 14, s + "MPEG2"},    {720, 480, 15, s + "MPEG2 LowRate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("standard " + std::to_string(c.standard));
    DialogClient dc(c.width, c.height, 2);
    ASSERT_EQ(dc.fe().setStandard(dc.handle(), c.standard), ENC_OK);
    EXPECT_EQ(ListLabels(dc)[1371], c.type);
  }
}

TEST(ParameterList, EveryLabelOfAMultiplexedModel) {
  DialogClient dc(352, 240, 2);
  ASSERT_EQ(dc.fe().setStandard(dc.handle(), 6), ENC_OK);
  const std::map<int, std::string> labels = ListLabels(dc);
  // The figures belong together: Video CD's 75 sectors a second of 2324 bytes make 75 x 2324 x 8 =
  // 1394400 bps. Video and audio take 1120000 + 224000 = 1344000 of that, which leaves 50400 for
  // the system layer.
  const std::map<int, std::string> expected = {
      {1371, "出力ﾌｧｲﾙ形式：VideoCD"},
      {1372, "全ビットレート：1394400bps"},
      {1373, "パックサイズ　：2324"},
      {1376, "周波数　　　　：44100Hz"},
      {1375, "ビットレート　：224000bps"},
      {1378, "プライベートビット：ＯＦＦ"},
      {1380, "オリジナルデータ　：ＯＦＦ"},
      {1381, "コピーライト　　　：ＯＦＦ"},
      {1386, "ビットレート　：1120000bps"},
      {1400, "符号量制御　　：固定ビットレート"},
      {1401, "Iﾌﾚｰﾑ自動挿入 ：ＯＦＦ"},
      {1383, "ビデオサイズ　：352×240画素"},
      {1387, "フレーム構成　：Group15 Frame2"},
      {1388, "フレームレート：29.97 f/s"},
      {1390, "動き補償モード：高速"},
      {1391, "動き検索範囲　：31"},
      {1395, "フィルタ　　　：弱(高速)"},
      {1399, "サイズ変換　　：ＯＦＦ"},
  };
  // Goes by the expected ids, so an id added to kListLabels is not checked until it also gets a
  // text above. A label that was not read makes at() throw.
  for (const auto& [id, text] : expected) EXPECT_EQ(labels.at(id), text) << id;
}

TEST(ParameterList, StreamModes) {
  const std::string s = "出力ﾌｧｲﾙ形式：", dashes = "------------------------";
  struct Case {
    const char* what;
    LONG width;
    WORD channels;
    // In these cases the value adds up from 1 for video, 2 for audio and 4 for the system stream:
    // 5 is video and system, 6 is audio and system. A width of 0 or no channels goes with the
    // stream that is absent.
    DWORD type;  // the client's encode type
    std::string outputType;
    bool videoLabels, audioLabels, systemLabels;
  } cases[] = {
      {"video", 352, 0, 1, s + "Active Movie-VBS", true, false, false},
      {"audio", 0, 2, 2, s + "MPEG1-ABS", false, true, false},
      {"video and system", 352, 0, 5, s + "MPEG1(Video)", true, false, true},
      {"audio and system", 0, 2, 6, s + "MPEG1(Audio)", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialogClient dc(c.width, 240, c.channels);
    // Has to be set before the Configure call below, which takes the client's settings as they
    // are.
    dc.client().type.encodeType = c.type;
    ASSERT_EQ(dc.Configure(kConfigureTakeAsIs), ENC_OK);
    std::map<int, std::string> labels = ListLabels(dc);
    EXPECT_EQ(labels[1371], c.outputType);
    // Comparing the two truth values checks both directions: dashes where the stream is absent,
    // and a real text where it is present. Together with the two loops below and label 1371, this
    // covers every label the list reads.
    for (int id : {1386, 1400, 1401, 1383, 1387, 1388, 1390, 1391, 1395, 1399})
      EXPECT_EQ(labels[id] == dashes, !c.videoLabels) << id << " " << labels[id];
    for (int id : {1376, 1375, 1378, 1380, 1381}) EXPECT_EQ(labels[id] == dashes, !c.audioLabels) << id;
    for (int id : {1372, 1373}) EXPECT_EQ(labels[id] == dashes, !c.systemLabels) << id;
  }
}

}  // namespace
}  // namespace encfront_test
