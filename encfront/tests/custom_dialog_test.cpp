// The custom dialog and the Configure modes that open dialogs, driven as a
// user drives them, through MPEGEncodeConfigure.
#include <gtest/gtest.h>

#include <fstream>

#include "dialog_client.h"
#include "encfront/dialogs/dialog_controls.h"
#include "peers.h"

namespace encfront_test {
namespace {

using orv::test::TempDir;

using namespace encfront::controls::custom;

// The dialog's texts are compared byte for byte, full-width letters included.
const char* const kNoStream = "ビデオとオーディオの両方をＯＦＦにはできません。";
const char* const kDiscard = "設定したパラメータを無効にしますか？";

TEST(CustomDialog, BoxesFollowTheEncodeType) {
  // A width or channel count of 0 leaves that stream out of the client's description. With one
  // stream its box is checked but greyed, as is the other. With both, the boxes can be changed,
  // unless the mode is kConfigureFixedStreams, which greys them but leaves the labels and settings
  // buttons usable.
  struct Case {
    const char* what;
    LONG width;
    WORD channels;
    DWORD mode;
    int video, audio, system;          // checked
    bool videoOn, audioOn;             // enabled
    bool videoLabel, audioLabel, systemLabel;
    bool videoSettings, audioSettings;
  } cases[] = {
      {"video alone", 352, 0, kConfigureCustom, 1, 0, 0, false, false, true, false, false, true, false},
      {"audio alone", 0, 2, kConfigureCustom, 0, 1, 0, false, false, false, true, false, false, true},
      {"both", 352, 2, kConfigureCustom, 1, 1, 1, true, true, true, true, true, true, true},
      {"both, boxes fixed", 352, 2, kConfigureFixedStreams, 1, 1, 1, false, false, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialogClient dc(c.width, 240, c.channels);
    ASSERT_EQ(dc.configured(), ENC_OK);
    DialogUser user;
    // The handler runs inside Configure, while the dialog is open, so it is registered before that
    // call and has to close the dialog itself.
    user.On("IDD_CUSTOM", [&](HWND d) {
      EXPECT_EQ(OrvDlgCheck(d, IDC_VIDEO_BOX), c.video);
      EXPECT_EQ(OrvDlgCheck(d, IDC_AUDIO_BOX), c.audio);
      EXPECT_EQ(OrvDlgCheck(d, IDC_SYSTEM_BOX), c.system);
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_VIDEO_BOX)), c.videoOn);
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_AUDIO_BOX)), c.audioOn);
      // Disabled in every case: the system box follows the two streams and is not the user's to
      // set.
      EXPECT_FALSE(OrvDlgEnabled(d, IDC_SYSTEM_BOX));
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_VIDEO_LABEL)), c.videoLabel);
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_AUDIO_LABEL)), c.audioLabel);
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_SYSTEM_LABEL)), c.systemLabel);
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_VIDEO_SETTINGS)), c.videoSettings);
      EXPECT_EQ(bool(OrvDlgEnabled(d, IDC_AUDIO_SETTINGS)), c.audioSettings);
      EXPECT_FALSE(OrvDlgVisible(d, 1052));
      EXPECT_EQ(OrvDlgText(d, IDC_VIDEO_BOX), "ビデオ圧縮");
      EXPECT_TRUE(OrvDlgClick(d, IDOK));
    });
    EXPECT_EQ(dc.Configure(c.mode), ENC_OK);
    // Exactly one dialog was opened, and only once.
    EXPECT_EQ(user.Opened(), std::vector<std::string>{"IDD_CUSTOM"});
  }
}

// Clearing the video box is allowed and takes the system box with it, as there is nothing left to
// multiplex. Clearing the audio box as well would leave no stream, so that click brings the
// message and the box is checked again.
TEST(CustomDialog, OneOfVideoAndAudioStaysOn) {
  DialogClient dc(352, 240, 2);
  MessageBoxes boxes;
  DialogUser user;
  user.On("IDD_CUSTOM", [&](HWND d) {
    EXPECT_TRUE(OrvDlgClick(d, IDC_VIDEO_BOX));
    EXPECT_EQ(OrvDlgCheck(d, IDC_VIDEO_BOX), BST_UNCHECKED);
    EXPECT_EQ(OrvDlgCheck(d, IDC_SYSTEM_BOX), BST_UNCHECKED);
    EXPECT_FALSE(OrvDlgEnabled(d, IDC_VIDEO_SETTINGS));
    // Take() also empties the list, so the message counted below can only come from the second
    // click.
    EXPECT_TRUE(boxes.Take().empty());
    EXPECT_TRUE(OrvDlgClick(d, IDC_AUDIO_BOX));  // the second clear is undone
    const std::vector<MessageBoxRecord> shown = boxes.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kNoStream);
    EXPECT_EQ(shown[0].caption, "ＭＰＥＧ圧縮");
    EXPECT_EQ(shown[0].type, UINT(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_EQ(OrvDlgCheck(d, IDC_AUDIO_BOX), BST_CHECKED);
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  ASSERT_EQ(dc.Configure(kConfigureCustom), ENC_OK);
  // The stream mode goes from 7 (both streams and system) to 2, audio alone. OK writes it to the
  // model and also to the client's own type block.
  EXPECT_EQ(dc.Record().streamMode, 2u);
  EXPECT_EQ(dc.client().type.encodeType, 2u);
}

// With both streams and constant rate, stream rates that add up to a named
// system rate take it, as a variable rate.
TEST(CustomDialog, ANamedSystemRateIsTakenAsVariable) {
  // The stream rates are 1016000 + 192000 = 1208000 bit/s, which is below the named 1228800. The
  // match is therefore not a plain comparison of the sum with the named rate.
  DialogClient dc(352, 240, 2);
  dc.Edit([](EncodeParamRecord& r) {
    r.version = 1;
    r.video.bitRate = 1016000;
    r.audioBitRateIndex = 10;  // 192 kbit/s: 1208000 together
    r.packSize = 2048;
  });
  DialogUser user;
  user.On("IDD_CUSTOM", [](HWND d) { EXPECT_TRUE(OrvDlgClick(d, IDOK)); });
  ASSERT_EQ(dc.Configure(kConfigureCustom), ENC_OK);
  EXPECT_EQ(dc.Saved("MPEG System Param", "BitRate"), "1228800");
  EXPECT_EQ(dc.Saved("MPEG System Param", "HeaderBitRate"), "1228800");
  EXPECT_EQ(dc.Saved("MPEG System Param", "VariableRate"), "1");
  // The record shows a variable rate as the largest LONG, while the saved parameters keep the
  // named rate and a flag beside it.
  EXPECT_EQ(dc.Record().systemRate, 2147483647u);
}

// Cancel after a change asks; No keeps the dialog, Yes puts every copy back
// and the stream mode into the client's type block.
TEST(CustomDialog, CancelAfterAChangeAsksAndRestores) {
  DialogClient dc(352, 240, 2);
  // The state to return to. The whole record is compared later, so a single field that is not put
  // back fails the test.
  const EncodeParamRecord before = dc.Record();
  MessageBoxes boxes;
  DialogUser user;
  user.On("IDD_CUSTOM", [&](HWND d) {
    EXPECT_TRUE(OrvDlgClick(d, IDC_AUDIO_BOX));
    // The question is answered inside the click, so the answer has to be chosen before it.
    boxes.AnswerQuestions(IDNO);
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
    EXPECT_EQ(boxes.TakeTexts(), std::vector<std::string>{kDiscard});
    EXPECT_TRUE(OrvDlgVisible(d, IDC_AUDIO_BOX)) << "No keeps the dialog open";
    boxes.AnswerQuestions(IDYES);
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
    EXPECT_EQ(boxes.TakeTexts(), std::vector<std::string>{kDiscard});
  });
  ASSERT_EQ(dc.Configure(kConfigureCustom), ENC_OK);
  const EncodeParamRecord after = dc.Record();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  // Back to 7, although the audio box had been cleared: the client's block is restored together
  // with the model.
  EXPECT_EQ(dc.client().type.encodeType, 7u);

  // Without a change nothing is asked.
  user.On("IDD_CUSTOM", [](HWND d) { EXPECT_TRUE(OrvDlgClick(d, IDCANCEL)); });
  // The second dialog starts clean: the change made and discarded in the first must not make this
  // Cancel ask.
  ASSERT_EQ(dc.Configure(kConfigureCustom), ENC_OK);
  EXPECT_TRUE(boxes.Take().empty());
}

// Load and Save through the file dialogs, and their messages.
TEST(CustomDialog, ParameterFilesAndTheirMessages) {
  DialogClient dc(352, 240, 2);
  TempDir dir;
  const std::string firstVersion = (dir / "old.prm").string(), refused = (dir / "bad.prm").string();
  // Sections named "MP3 ..." instead of "MPEG ..." mark a file of the first version, which has a
  // message of its own.
  std::ofstream(firstVersion) << "[MP3 Video Param]\nBitRate=1\n[MP3 Audio Param]\nBitRate=1\n"
                                 "[MP3 System Param]\nBitRate=1\n";
  // The section names are the current ones here, so this file gets past the version check and is
  // refused for its contents.
  std::ofstream(refused) << "[MPEG Video Param]\nBitRate=1150000\nPreFilter=7\n[MPEG Audio Param]\nBitRate=10\n"
                            "[MPEG System Param]\nBitRate=1228800\n";
  // The folder "none" is never created, so the second save cannot open its file.
  const std::string saved = (dir / "saved.prm").string(), unsaved = (dir / "none" / "x.prm").string();
  std::vector<std::string> answers;
  std::vector<std::string> filters;
  // Stands in for the system's file dialog and hands out one prepared path per click, in order. It
  // holds references to the two vectors above, so it must be removed before they go out of scope.
  OrvSetFileDialogHook([&](OPENFILENAMEA* ofn, bool save) -> std::optional<std::string> {
    // The filter is a list of strings with zero bytes between them. The explicit length of 46
    // reaches to the last "*.*"; a copy without it would end after "Parameter File(*.prm)".
    filters.push_back(std::string(ofn->lpstrFilter, 46) + (save ? " save" : " open"));
    EXPECT_EQ(ofn->nFilterIndex, 1u);
    EXPECT_EQ(ofn->Flags, 0u);
    std::string answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  MessageBoxes boxes;
  DialogUser user;
  user.On("IDD_CUSTOM", [&](HWND d) {
    // Two loads and two saves, in the order of the clicks below. The number of paths must match
    // the number of clicks, as the hook takes the first one without looking whether there is any.
    answers = {firstVersion, refused, saved, unsaved};
    EXPECT_TRUE(OrvDlgClick(d, IDC_LOAD));
    EXPECT_TRUE(OrvDlgClick(d, IDC_LOAD));
    EXPECT_TRUE(OrvDlgClick(d, IDC_SAVE));
    EXPECT_TRUE(OrvDlgClick(d, IDC_SAVE));
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  ASSERT_EQ(dc.Configure(kConfigureCustom), ENC_OK);
  OrvSetFileDialogHook(nullptr);
  // Four clicks but three messages: the save that works is silent.
  EXPECT_EQ(boxes.TakeTexts(),
            (std::vector<std::string>{"Ver1.0で作成したパラメータファイルです。パラメータファイルを作り直して下さい。",
                                      "パラメータファイルが異常です。ファイル内容を確認して下さい。",
                                      "パラメータファイルが保存できません。"}));
  EXPECT_TRUE(orv::test::fs::exists(saved));
  ASSERT_EQ(filters.size(), 4u);
  EXPECT_EQ(filters[0], std::string("Parameter File(*.prm)\0*.PRM\0All Files(*.*)\0*.*\0", 46) + " open");
  // What follows the 46 characters of the filter is the kind of dialog, here that of the third
  // click.
  EXPECT_EQ(filters[2].substr(46), " save");
}

// Each help button asks for the help file beside the library at its context.
TEST(Dialogs, HelpButtons) {
  DialogClient dc(352, 240, 2);
  const std::string helpFile = (dc.fe().folder().path() / "EncFront.HLP").string();
  // Taking the calls empties the list, so calls from earlier tests are not counted below.
  OrvTakeHelpCalls();
  DialogUser user;
  auto helpThenCancel = [](HWND d) {
    EXPECT_TRUE(OrvDlgClick(d, IDHELP));
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
  };
  // The settings dialogs open inside the click on their button and are closed before it returns.
  // The help calls therefore come as custom, video, audio.
  user.On("IDD_CUSTOM", [&](HWND d) {
    EXPECT_TRUE(OrvDlgClick(d, IDHELP));
    EXPECT_TRUE(OrvDlgClick(d, IDC_VIDEO_SETTINGS));
    EXPECT_TRUE(OrvDlgClick(d, IDC_AUDIO_SETTINGS));
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
  });
  user.On("IDD_SETVIDEO2", helpThenCancel);
  user.On("IDD_SETAUDIO", helpThenCancel);
  user.On("IDD_STANDARD2", helpThenCancel);
  MessageBoxes boxes;  // Cancel may ask
  ASSERT_EQ(dc.Configure(kConfigureCustom), ENC_OK);
  ASSERT_EQ(dc.Configure(kConfigureStandard), ENC_OK);
  const std::vector<OrvHelpCall> calls = OrvTakeHelpCalls();
  ASSERT_EQ(calls.size(), 4u);
  // In order of opening: custom, video settings, audio settings, then the standard dialog of the
  // second Configure.
  const DWORD contexts[] = {9000, 10000, 11000, 8000};
  for (size_t i = 0; i < 4; ++i) {
    // Compared as paths, so a doubled separator makes no difference.
    EXPECT_EQ(orv::test::fs::path(calls[i].file), orv::test::fs::path(helpFile));
    EXPECT_EQ(calls[i].command, UINT(HELP_CONTEXT));
    EXPECT_EQ(calls[i].data, contexts[i]);
  }
}

// The settings-chosen flag, seen through Begin: with it set, a session of
// another stream mode does not fit (8).
TEST(Configure, DialogsClosedWithOkFixTheSettings) {
  // OK in the custom and standard dialogs fixes the settings. OK in the list dialog does not, and
  // neither does Cancel.
  struct Case {
    DWORD mode;
    const char* dialog;
    int button;
    bool chosen;
  } cases[] = {
      {kConfigureCustom, "IDD_CUSTOM", IDOK, true},
      {kConfigureFixedStreams, "IDD_CUSTOM", IDOK, true},
      {kConfigureStandard, "IDD_STANDARD2", IDOK, true},
      {kConfigureList, "IDD_LIST", IDOK, false},
      {kConfigureCustom, "IDD_CUSTOM", IDCANCEL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dialog) + (c.button == IDOK ? " OK" : " Cancel"));
    DialogClient dc(352, 240, 2, 44100, kSse2, RealLibraries());
    DialogUser user;
    user.On(c.dialog, [&](HWND d) { EXPECT_TRUE(OrvDlgClick(d, c.button)); });
    ASSERT_EQ(dc.Configure(c.mode), ENC_OK);
    PFN_MPEGEncodeBegin begin = nullptr;
    PFN_MPEGEncodeEnd end = nullptr;
    dc.fe().Bind(begin, "MPEGEncodeBegin");
    dc.fe().Bind(end, "MPEGEncodeEnd");
    // The instance was configured for video, audio and system. A session of video alone has
    // another stream mode: it is refused when the settings were chosen and begins when they were
    // not.
    EncodeTypeBlock videoOnly{1001, 30000, 300, ENCODE_TYPE_VIDEO};
    // A copy, so only its pointer is turned to the other type block and the client's own
    // description stays as it was.
    EncodeParamSet set = dc.client().set;
    set.typeBlock = &videoOnly;
    EncodeCallBackInfo info{[](HANDLE, DWORD, ULONG_PTR, DWORD) -> DWORD { return 0; }, nullptr, nullptr};
    const DWORD began = begin(dc.handle(), &set, 0, &info);
    EXPECT_EQ(began, c.chosen ? DWORD(ENC_NOT_FITTING) : DWORD(ENC_OK));
    // Only a session that began has to be ended, here by aborting it.
    if (began == ENC_OK) end(dc.handle(), 1);
  }
}

// Without anyone to answer, a dialog mode is a cancelled dialog: the model
// stays, and the instance is configured.
TEST(Configure, ADialogNoOneAnswersLeavesTheModel) {
  // Declared before the front end, so the processor features are in place when it is loaded.
  CpuFeatures cpu(kSse2);
  FrontEnd fe(OwnEncoders());
  ClientSet client(352, 240, 2);
  HANDLE h = fe.open();
  EncodeParamRecord r{};
  // An instance that was never configured has no parameters to give, and this is the code it
  // answers with. The same call succeeds after Configure.
  EXPECT_EQ(fe.getParam(h, &r), ENC_ALREADY_BEGUN);
  ASSERT_EQ(fe.configure(nullptr, h, &client.set, kConfigureCustom), ENC_OK);
  EncodeParamRecord first{}, second{};
  EXPECT_EQ(fe.getParam(h, &first), ENC_OK);
  // Each dialog mode still reports ENC_OK, since a cancelled dialog is not an error.
  for (DWORD mode : {kConfigureCustom, kConfigureFixedStreams, kConfigureStandard, kConfigureList})
    EXPECT_EQ(fe.configure(nullptr, h, &client.set, mode), ENC_OK);
  EXPECT_EQ(fe.getParam(h, &second), ENC_OK);
  // Both records start zeroed, so bytes that getParam leaves alone cannot differ.
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  fe.close(h);
}

}  // namespace
}  // namespace encfront_test
