// The video page, opened from the custom dialog and driven as a user
// drives it.
#include <gtest/gtest.h>

#include "dialog_client.h"
#include "encfront/dialogs/dialog_controls.h"

namespace encfront_test {
namespace {

using namespace encfront::controls::custom;
using namespace encfront::controls::video;

// Opens the video page from the custom dialog, runs the script on it and
// closes the custom dialog with OK.
void OnVideoPage(DialogClient& dc, const std::function<void(HWND)>& script, const char* page = "IDD_SETVIDEO2") {
  // The scripts are registered before Configure, which runs them as the dialogs open. The click on
  // the video settings opens the page and runs its script, which has to close the page itself with
  // OK or Cancel; only then does the custom dialog's script go on to its own OK.
  DialogUser user;
  user.On("IDD_CUSTOM", [](HWND d) {
    EXPECT_TRUE(OrvDlgClick(d, IDC_VIDEO_SETTINGS));
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  // Set by the page's script. If the page never opened, none of the checks in the script would
  // run, and the test would pass without having looked at anything.
  bool opened = false;
  user.On(page, [&](HWND d) {
    opened = true;
    script(d);
  });
  ASSERT_EQ(dc.Configure(kConfigureCustom), ENC_OK);
  EXPECT_TRUE(opened) << page;
}

// Types a value into an edit box and moves the focus on, as a user does.
void Enter(HWND d, int id, const std::string& value) {
  // The resize list serves only as another place for the focus, so that the edit box is left
  // before the caller reads the texts and beeps.
  EXPECT_TRUE(OrvDlgType(d, id, value));
  EXPECT_TRUE(OrvDlgFocus(d, IDC_RESIZE));
}

// Types group and frame values one after another and compares both boxes, the pattern text and the
// beeps after each. A refused value beeps once and the earlier one comes back.
TEST(VideoPage, GroupAndFrameRules) {
  DialogClient dc(352, 240, 2);
  ASSERT_EQ(dc.fe().setStandard(dc.handle(), 3), ENC_OK);
  MessageBoxes boxes;
  // Taking the beeps empties their list, so each later check counts only the beeps since the one
  // before it. This call drops what was there already.
  OrvTakeBeeps();
  OnVideoPage(dc, [](HWND d) {
    // Only the limits are checked: the position is compared with itself, so any value passes. The
    // spin's own range goes to 30, although the page refuses more than 20.
    EXPECT_EQ(OrvDlgRange(d, IDC_GROUP_SPIN), (OrvRange{1, 30, OrvDlgRange(d, IDC_GROUP_SPIN).position}));
    struct Step {
      int id;
      const char* value;
      const char* group;
      const char* frame;
      const char* pattern;
      bool beep;
    } steps[] = {
        {IDC_GROUP, "15", "15", "2", "IBBPBBPBBPBBPBBI", false},
        {IDC_GROUP, "5", "5", "2", "IBBPBI", false},
        {IDC_GROUP, "25", "5", "2", "IBBPBI", true},   // the edit refuses above 20
        {IDC_FRAME, "0", "5", "0", "IPPPPI", false},
        {IDC_GROUP, "10", "10", "1", "IBPBPBPBPBI", false},  // no B pictures only up to 6
        {IDC_FRAME, "0", "10", "1", "IBPBPBPBPBI", true},
        {IDC_FRAME, "6", "10", "1", "IBPBPBPBPBI", true},
        {IDC_GROUP, "2", "2", "1", "IBI", false},
        {IDC_FRAME, "2", "2", "1", "IBI", true},
        {IDC_GROUP, "0", "2", "1", "IBI", true},
        {IDC_GROUP, "20", "20", "1", "IBPBPBPBPBPBPBPBPBPBI", false},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(s.id == IDC_GROUP ? "Group " : "Frame ") + s.value);
      Enter(d, s.id, s.value);
      EXPECT_EQ(OrvDlgText(d, IDC_GROUP), s.group);
      EXPECT_EQ(OrvDlgText(d, IDC_FRAME), s.frame);
      EXPECT_EQ(OrvDlgText(d, IDC_PATTERN), s.pattern);
      EXPECT_EQ(OrvTakeBeeps().size(), s.beep ? 1u : 0u);
    }
    // A step of the spin beyond 20 is refused the same way.
    EXPECT_TRUE(OrvDlgSpin(d, IDC_GROUP_SPIN, 1));
    EXPECT_EQ(OrvDlgText(d, IDC_GROUP), "20");
    EXPECT_EQ(OrvTakeBeeps().size(), 1u);
    EXPECT_TRUE(OrvDlgSpin(d, IDC_GROUP_SPIN, -1));
    EXPECT_EQ(OrvDlgText(d, IDC_GROUP), "19");
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  const EncodeParamRecord r = dc.Record();
  EXPECT_EQ(r.video.maxGroupInterval, 19u);
  EXPECT_EQ(r.video.maxFrameInterval, 1u);
}

// The search range: 0 to 31 for MPEG-1, 0 to 127 for MPEG-2, and not below
// the library's default in the restricted presets.
TEST(VideoPage, SearchRange) {
  struct Case {
    const char* what;
    LONG width;
    DWORD standard;
    const char* value;
    bool taken;
  } cases[] = {
      {"MPEG-1 31", 352, 3, "31", true},   {"MPEG-1 32", 352, 3, "32", false},   {"MPEG-1 0", 352, 3, "0", true},
      {"MPEG-2 127", 720, 9, "127", true}, {"MPEG-2 128", 720, 9, "128", false}, {"MPEG-2 0", 720, 9, "0", true},
      {"Internet 0", 640, 8, "0", false},  {"Internet 31", 640, 8, "31", true},  {"low rate 0", 720, 15, "0", false},
      {"low rate 127", 720, 15, "127", true},
  };
  // Each case has a client of its own, so no value typed in one case is the starting value of the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialogClient dc(c.width, c.width == 352 ? 240 : 480, 2);
    ASSERT_EQ(dc.fe().setStandard(dc.handle(), c.standard), ENC_OK);
    OrvTakeBeeps();
    MessageBoxes boxes;
    std::string before;
    OnVideoPage(dc, [&](HWND d) {
      // The value the page opened with. A refused entry must bring it back in the box, and OK must
      // then store it in the record.
      before = OrvDlgText(d, IDC_SEARCH);
      Enter(d, IDC_SEARCH, c.value);
      EXPECT_EQ(OrvDlgText(d, IDC_SEARCH), c.taken ? c.value : before);
      EXPECT_EQ(OrvTakeBeeps().size(), c.taken ? 0u : 1u);
      EXPECT_TRUE(OrvDlgClick(d, IDOK));
    });
    EXPECT_EQ(std::to_string(dc.Record().video.searchRange), c.taken ? c.value : before);
  }
}

// Starts from 176x144 pictures in MPEG-1 and clicks MPEG-2. The page must explain itself in one
// message box, choose 320x240, show the variable rate and widen the search range, all before OK is
// pressed.
TEST(VideoPage, Mpeg2NeedsAtLeast320x240) {
  DialogClient dc(176, 144, 2);
  ASSERT_EQ(dc.Record().version, 1u);
  MessageBoxes boxes;
  OnVideoPage(dc, [&](HWND d) {
    // The text means none: the pictures keep their own size until MPEG-2 is chosen.
    EXPECT_EQ(OrvDlgText(d, IDC_RESIZE), "なし");
    EXPECT_FALSE(OrvDlgVisible(d, IDC_VARIABLE_RATE));
    EXPECT_TRUE(OrvDlgClick(d, IDC_MPEG2));
    const std::vector<MessageBoxRecord> shown = boxes.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "MPEG2圧縮では320x240未満の出力サイズはサポートしていないので\n320x240のサイズ変換に変更しました。");
    EXPECT_EQ(shown[0].caption, "ＭＰＥＧ圧縮");
    EXPECT_EQ(shown[0].type, UINT(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_EQ(OrvDlgText(d, IDC_RESIZE), "320x240");
    EXPECT_TRUE(OrvDlgVisible(d, IDC_VARIABLE_RATE));
    EXPECT_EQ(OrvDlgRange(d, IDC_SEARCH_SPIN).high, 127);
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  const EncodeParamRecord r = dc.Record();
  EXPECT_EQ(r.version, 2u);
  // Only the low twelve bits are compared; the test makes no claim about the bits above them.
  EXPECT_EQ(r.video.resizeCode & 0xFFF, 2u);
}

// Compares the whole list of sizes, in order, and the selected entry. The Internet preset offers
// nothing above 320x240, so a 640x480 source loses the entry for no resizing and starts at
// 320x240, while a 320x240 source keeps that entry. The MPEG-2 list leaves out 176x144.
TEST(VideoPage, ResizeListsAndRestrictedMode) {
  struct Case {
    const char* what;
    LONG width, height;
    DWORD standard;
    std::vector<std::string> sizes;
    std::string selected;
  } cases[] = {
      {"Internet on 640 x 480", 640, 480, 8, {"176x144", "320x240"}, "320x240"},
      {"Internet on 320 x 240", 320, 240, 8, {"なし", "176x144", "320x240"}, "なし"},
      {"MPEG-1 on 352 x 240", 352, 240, 3,
       {"なし", "176x144", "320x240", "320x288", "352x240", "352x288", "640x480", "640x576", "720x480", "720x576"},
       "なし"},
      {"MPEG-2 on 720 x 480", 720, 480, 9,
       {"なし", "320x240", "320x288", "352x240", "352x288", "640x480", "640x576", "Half-PC(320x480)",
        "Half-PC(320x576)", "Half-D1(352x480)", "Half-D1(352x576)", "SuperVideoCD(480x480)",
        "SuperVideoCD(480x576)", "Full-PC(640x480)", "Full-PC(640x576)", "Full-D1(704x480)", "Full-D1(704x576)",
        "DVD(720x480)", "DVD(720x576)"},
       "なし"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialogClient dc(c.width, c.height, 2);
    ASSERT_EQ(dc.fe().setStandard(dc.handle(), c.standard), ENC_OK);
    OnVideoPage(dc, [&](HWND d) {
      EXPECT_EQ(OrvDlgItems(d, IDC_RESIZE), c.sizes);
      EXPECT_EQ(OrvDlgText(d, IDC_RESIZE), c.selected);
      // The Internet preset also shortens the motion and filter lists by one entry each and locks
      // the group, the picture rate and the choice of MPEG-2. The other presets in the table must
      // leave all of these open.
      const bool internet = c.standard == 8;
      EXPECT_EQ(OrvDlgItems(d, IDC_MOTION).size(), internet ? 2u : 3u);
      EXPECT_EQ(OrvDlgItems(d, IDC_FILTER).size(), internet ? 3u : 4u);
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_GROUP)), !internet);
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_PICTURE_RATE)), !internet);
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_MPEG2)), !internet);
      EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
    });
  }
}

// The bar of the Video CD system set, and the moves of the bar.
TEST(VideoPage, RateBar) {
  {
    DialogClient dc(352, 240, 2);
    ASSERT_EQ(dc.fe().setStandard(dc.handle(), 6), ENC_OK);
    OnVideoPage(dc, [](HWND d) {
      // The bar stands at its lower end, 1120. The limit texts have one decimal and are cut, not
      // rounded: 1152 would round to 1.2 but shows 1.1.
      EXPECT_EQ(OrvDlgRange(d, IDC_RATE_BAR), (OrvRange{1120, 1152, 1120}));
      EXPECT_EQ(OrvDlgText(d, IDC_LOWER_LIMIT), "1.1");
      EXPECT_EQ(OrvDlgText(d, IDC_UPPER_LIMIT), "1.1");
      EXPECT_EQ(OrvDlgText(d, IDC_RATE), " 1.120");
      EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
    });
  }
  DialogClient dc(352, 240, 2);
  ASSERT_EQ(dc.fe().setStandard(dc.handle(), 3), ENC_OK);
  MessageBoxes boxes;
  OnVideoPage(dc, [](HWND d) {
    const OrvRange range = OrvDlgRange(d, IDC_RATE_BAR);
    EXPECT_EQ(range.high, 6000);
    EXPECT_EQ(OrvDlgText(d, IDC_UPPER_LIMIT), "6.0");
    // Each move starts where the last one ended. A line step is 1 and a page step 100, so 2000
    // goes to 2001, 2101, 2100 and back to 2000. A thumb position of 9000, beyond the upper limit,
    // lands on the lower one, while a page step from 5999 stops at 6000.
    struct Move {
      int code, thumb, expected;
    } moves[] = {
        {SB_THUMBTRACK, 2000, 2000}, {SB_LINERIGHT, 0, 2001}, {SB_PAGERIGHT, 0, 2101},
        {SB_LINELEFT, 0, 2100},      {SB_PAGELEFT, 0, 2000},  {SB_THUMBTRACK, 9000, range.low},
        {SB_THUMBTRACK, 5999, 5999}, {SB_PAGERIGHT, 0, 6000}, {SB_THUMBTRACK, 3456, 3456},
    };
    for (const Move& m : moves) {
      EXPECT_TRUE(OrvDlgScroll(d, IDC_RATE_BAR, m.code, m.thumb));
      EXPECT_EQ(OrvDlgRange(d, IDC_RATE_BAR).position, m.expected) << m.code << " " << m.thumb;
    }
    EXPECT_EQ(OrvDlgText(d, IDC_RATE), " 3.456");
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  EXPECT_EQ(dc.Record().video.bitRate, 3456000u);
}

// Variable rate forces scene change on and locks motion at its precise setting. The test first
// chooses the opposite of both, so that the return to constant rate shows whether the user's own
// choices come back.
TEST(VideoPage, VariableThenConstantRateRestoresTheChoices) {
  DialogClient dc(720, 480, 2);
  ASSERT_EQ(dc.fe().setStandard(dc.handle(), 9), ENC_OK);
  OnVideoPage(dc, [](HWND d) {
    EXPECT_EQ(OrvDlgCheck(d, IDC_MPEG2), BST_CHECKED);
    EXPECT_EQ(OrvDlgCheck(d, IDC_CONSTANT_RATE), BST_CHECKED);
    EXPECT_TRUE(OrvDlgPickText(d, IDC_MOTION, "高速"));
    // A click toggles the box, so it is clicked only if it is checked; either way it is off from
    // here on.
    if (OrvDlgCheck(d, IDC_SCENE_CHANGE) == BST_CHECKED) {
      EXPECT_TRUE(OrvDlgClick(d, IDC_SCENE_CHANGE));
    }
    EXPECT_TRUE(OrvDlgClick(d, IDC_VARIABLE_RATE));
    EXPECT_EQ(OrvDlgCheck(d, IDC_SCENE_CHANGE), BST_CHECKED);
    EXPECT_FALSE(OrvDlgEnabled(d, IDC_MOTION));
    EXPECT_EQ(OrvDlgText(d, IDC_MOTION), "高精度");
    EXPECT_TRUE(OrvDlgClick(d, IDC_CONSTANT_RATE));
    EXPECT_EQ(OrvDlgCheck(d, IDC_SCENE_CHANGE), BST_UNCHECKED);
    EXPECT_TRUE(OrvDlgEnabled(d, IDC_MOTION));
    EXPECT_EQ(OrvDlgText(d, IDC_MOTION), "高速");
    EXPECT_TRUE(OrvDlgClick(d, IDC_VARIABLE_RATE));
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  // OK was pressed in variable rate, so the record has to hold the forced values and not the
  // user's fast motion and cleared scene change.
  const EncodeParamRecord r = dc.Record();
  EXPECT_EQ(r.video.bitRateMode, 3u);
  EXPECT_EQ(r.video.mcMode, 1u);
  EXPECT_EQ(r.video.fieldPrediction, 1u);
  EXPECT_EQ(r.video.sceneChange, 1u);
}

// OK refuses MPEG-1 when its default rate for the pictures exceeds the
// upper limit (here that of the Video CD system set); Cancel after a change
// asks, No stays and Yes discards.
TEST(VideoPage, OkAndCancel) {
  DialogClient dc(720, 480, 2);
  ASSERT_EQ(dc.fe().setStandard(dc.handle(), 6), ENC_OK);
  // Kept to show that nothing of the cancelled page reaches the record, although the custom dialog
  // is then closed with OK.
  const EncodeParamRecord before = dc.Record();
  MessageBoxes boxes;
  OnVideoPage(dc, [&](HWND d) {
    // Taking the resizing away leaves the full 720x480 pictures for MPEG-1, which is what makes
    // the following OK fail. It is also the change that Cancel asks about.
    EXPECT_TRUE(OrvDlgPickText(d, IDC_RESIZE, "なし"));
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
    EXPECT_EQ(boxes.TakeTexts(), std::vector<std::string>{"現在のビデオのパラメータではMPEG1で圧縮はできません。\n"
                                                          "MPEG2に切り替えるか、フレーム構成やフィルタの設定を変えて下さい。"});
    EXPECT_TRUE(OrvDlgVisible(d, IDC_RESIZE));
    // The answer is set before the click, because the question is put and answered while the click
    // is being handled.
    boxes.AnswerQuestions(IDNO);
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
    EXPECT_EQ(boxes.TakeTexts(), std::vector<std::string>{"設定したパラメータを無効にしますか？"});
    EXPECT_TRUE(OrvDlgVisible(d, IDC_RESIZE));
    boxes.AnswerQuestions(IDYES);
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
  });
  const EncodeParamRecord after = dc.Record();
  EXPECT_EQ(after.video.resizeCode, before.video.resizeCode);
  EXPECT_EQ(after.video.bitRate, before.video.bitRate);
}

// The empty last argument gives the client no processor features. The page then comes from another
// template, in which the MPEG-2 button does not exist at all instead of being disabled or hidden.
TEST(VideoPage, WithoutMmxTheMpeg1Layout) {
  DialogClient dc(352, 240, 2, 44100, "", {});
  ASSERT_EQ(dc.configured(), ENC_OK);
  OnVideoPage(
      dc,
      [](HWND d) {
        EXPECT_EQ(OrvDialogTemplate(d), "IDD_SETVIDEO1");
        EXPECT_FALSE(IsWindow(GetDlgItem(d, IDC_MPEG2)));
        // The list counts from 0 and the stored code from 1: entry 2, the third, must arrive in
        // the record as 3.
        EXPECT_TRUE(OrvDlgPick(d, IDC_PICTURE_RATE, 2));
        EXPECT_TRUE(OrvDlgClick(d, IDOK));
      },
      "IDD_SETVIDEO1");
  EXPECT_EQ(dc.Record().video.pictureRate, 3u);
  EXPECT_EQ(dc.Record().version, 1u);
}

}  // namespace
}  // namespace encfront_test
