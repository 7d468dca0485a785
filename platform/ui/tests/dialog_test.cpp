// Modal and modeless dialogs: the loop, the driver, keys, focus, items.
#include <gtest/gtest.h>

#include <thread>

#include "ui_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// With no driver there is nobody to press a button, so the dialog must not wait: it is set up,
// reports on stderr and ends with IDCANCEL.
TEST(ModalDialog, WithoutADriverItIsInitialisedAndEndsAtOnceAsCancelled) {
  // The owner is there to show that it is enabled again once the modal dialog has gone.
  HWND owner = CreateWindowExA(0, WC_STATIC, "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunForm(nullptr, owner), IDCANCEL);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[Dialog] Form: no one to answer it"), std::string::npos);
  // The procedure heard of its opening and closing, of no command. (The
  // spin's buddy shows its position as the spin is made, before
  // WM_INITDIALOG.)
  EXPECT_EQ(g_log.Take(), (Lines{"EN_UPDATE 101", "EN_CHANGE 101", "WM_INITDIALOG", "EN_SETFOCUS 101",
                                 "EN_KILLFOCUS 101", "WM_DESTROY"}));
  EXPECT_EQ(OrvFindDialog(nullptr), nullptr);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// Each row ends the form in another way, and the button's id comes back as the dialog's result.
// Return depends on the focus: from the edit that has it at first it presses the default button,
// but with the focus on Cancel it presses Cancel.
TEST(ModalDialog, ClicksAndKeysEndItWithTheirButton) {
  struct Case {
    const char* what;
    std::function<void(HWND)> act;
    INT_PTR result;
  } cases[] = {
      {"click OK", [](HWND d) { OrvDlgClick(d, IDOK); }, IDOK},
      {"click Cancel", [](HWND d) { OrvDlgClick(d, IDCANCEL); }, IDCANCEL},
      {"Escape", [](HWND d) { OrvDlgKey(d, VK_ESCAPE); }, IDCANCEL},
      {"Return: the default button", [](HWND d) { OrvDlgKey(d, VK_RETURN); }, IDOK},
      {"Return on a focused button",
       [](HWND d) {
         OrvDlgFocus(d, IDCANCEL);
         OrvDlgKey(d, VK_RETURN);
       },
       IDCANCEL},
      {"WM_CLOSE", [](HWND d) { SendMessageA(d, WM_CLOSE, 0, 0); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    // Compared inside the driver to show that the dialog's window belongs to the thread that
    // opened it.
    const DWORD caller = GetCurrentThreadId();
    INT_PTR result = RunForm([&](HWND d) {
      EXPECT_EQ(GetWindowThreadProcessId(d, nullptr), caller);
      EXPECT_EQ(OrvDialogTemplate(d), "FORM");
      // The lookup goes by the caption, "Form", and works while the dialog is open; "FORM" is the
      // name of the template.
      EXPECT_EQ(OrvFindDialog("Form"), d);
      c.act(d);
    });
    EXPECT_EQ(result, c.result) << c.what;
    g_log.Take();
  }
}

// The driver is called for both dialogs. The nested call happens while the outer one is still
// inside its click on 115, so the lambda tells the two apart by template.
TEST(ModalDialog, ANestedBoxDisablesItsOwnerUntilItEnds) {
  // Set by the outer call before it clicks 115 and read by the nested call to examine the disabled
  // owner.
  HWND form = nullptr;
  INT_PTR result = RunForm([&](HWND d) {
    if (OrvDialogTemplate(d) == "#300") {
      EXPECT_FALSE(IsWindowEnabled(form));
      EXPECT_FALSE(OrvDlgClick(form, IDOK)) << "the user cannot reach the owner";
      EXPECT_EQ(GetParent(d), form);
      EXPECT_TRUE(OrvDlgClick(d, IDOK));
      return;
    }
    form = d;
    // Does not return until the nested box has ended, which is why the next line can already find
    // the form enabled.
    EXPECT_TRUE(OrvDlgClick(d, 115));
    EXPECT_TRUE(IsWindowEnabled(d));
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  EXPECT_EQ(result, IDOK);
  Lines log = g_log.Take();
  // The 1 is the nested box's result, IDOK.
  EXPECT_NE(std::find(log.begin(), log.end(), "nested 1"), log.end());
}

// The session's end closes the monitor: a dialog whose loop runs on its own
// thread (ticking on a timer) is sent IDCANCEL from another thread.
TEST(ModalDialog, ACommandSentFromAnotherThreadRunsOnTheDialogsThread) {
  // The runner thread writes these variables; they are compared after join(), which makes its
  // writes visible here.
  DWORD dialogThread = 0;
  DWORD handledOn = 0;
  INT_PTR result = 0;
  std::thread runner([&] {
    dialogThread = GetCurrentThreadId();
    // The driver merely starts a 20 ms timer and presses nothing, so the dialog's own loop keeps
    // running until the command arrives from the test's thread.
    OrvScopedDialogDriver driver([](HWND d) { SetTimer(d, 1, 20, nullptr); });  // and leaves it open
    result = DialogBoxParamA(
        nullptr, "FORM", nullptr,
        [](HWND d, UINT msg, WPARAM w, LPARAM l) -> INT_PTR {
          // A dialog procedure is a plain function pointer, so this lambda cannot capture
          // handledOn. Its address arrives as the lParam of WM_INITDIALOG, is kept in DWLP_USER,
          // and is written through here before FormProc sees the command.
          if (msg == WM_COMMAND && LOWORD(w) == IDCANCEL) {
            *reinterpret_cast<DWORD*>(GetWindowLongPtrA(d, DWLP_USER)) = GetCurrentThreadId();
            KillTimer(d, 1);
          }
          if (msg == WM_INITDIALOG) SetWindowLongPtrA(d, DWLP_USER, l);
          return FormProc(d, msg, w, l);
        },
        reinterpret_cast<LPARAM>(&handledOn));
  });
  // The dialog opens on the other thread at some later moment, so it has to be waited for, here
  // with a limit of 10000 ms.
  HWND dialog = OrvWaitForDialog("Form", 10000);
  ASSERT_NE(dialog, nullptr);
  // Its timer ticks on its own thread.
  for (int i = 0; i < 2000 && OrvDlgRange(dialog, 110).position < 3; ++i) Sleep(1);
  // A position of 3 or more in control 110 shows that the timer's messages are being served. The
  // loop above gives up after 2000 rounds, so a dead timer fails here and does not hang.
  EXPECT_GE(OrvDlgRange(dialog, 110).position, 3);
  // A message sent to another thread's window blocks until that thread has handled it; join() then
  // waits for the dialog's loop to finish as well.
  EXPECT_EQ(SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0), 0);
  runner.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(handledOn, dialogThread);
  EXPECT_NE(handledOn, GetCurrentThreadId());
  EXPECT_FALSE(IsWindow(dialog));
  g_log.Take();
}

// Every row must give -1, which differs from the button ids that a dialog returns, and the reason
// must be found on stderr.
TEST(ModalDialog, AMissingOrWrongTemplateGivesMinusOne) {
  static const char kTemplates[] =
      "DIALOG BAD_ID\n  PUSHBUTTON x \"OK\"\nEND\n"
      "DIALOG BAD_STYLE\n  EDITTEXT 5 WS_BOGUS\nEND\n"
      "DIALOG BAD_STRING\n  CAPTION \"open\nEND\n"
      "DIALOG BAD_KIND\n  LISTVIEW 5\nEND\n"
      "DIALOG BAD_CLASS\n  CONTROL 5 \"\" NoSuchClass\nEND\n"
      "DIALOG BAD_LANGUAGE LANGUAGE xx\nEND\n"
      "DIALOG BAD_END\n  PUSHBUTTON 1 \"OK\"\n";
  // The size leaves out the terminating zero that sizeof counts.
  OrvRegisterDialogTemplates(kTemplates, kTemplates, sizeof kTemplates - 1);
  struct Case {
    const char* name;
    const char* message;  // on stderr
  } cases[] = {
      {"BAD_ID", "line 2: PUSHBUTTON needs a numeric id"},
      {"BAD_STYLE", "line 2: unknown style WS_BOGUS"},
      {"BAD_STRING", "line 2: a string is not closed"},
      {"BAD_KIND", "line 2: unknown kind of control LISTVIEW"},
      {"BAD_CLASS", "control 5 of class \"NoSuchClass\" cannot be made"},
      {"BAD_LANGUAGE", "line 1: unknown language xx"},
      {"BAD_END", "END missing"},
      {"NO_SUCH_TEMPLATE", ""},
  };
  for (const Case& c : cases) {
    // The capture is started anew for each row, so a message cannot satisfy the check of another
    // row.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DialogBoxParamA(nullptr, c.name, nullptr, FormProc, 0), -1) << c.name;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.name;
  }
  // The modeless call reports the same failure as a null handle, where the modal one gives -1.
  EXPECT_EQ(CreateDialogParamA(nullptr, "NO_SUCH_TEMPLATE", nullptr, FormProc, 0), nullptr);
  g_log.Take();
}

// The expected log has two EN_UPDATE and EN_CHANGE pairs, for the 2 and the 5; the dropped letter
// adds none. Clicking OK first moves the focus, so a handler of EN_KILLFOCUS runs before the one
// of BN_CLICKED.
TEST(Focus, TheEditHearsOfItsLossBeforeTheClickThatTookIt) {
  RunForm([](HWND d) {
    g_log.Take();
    EXPECT_EQ(OrvDlgFocused(d), 101);  // WM_INITDIALOG answered TRUE: the first tab stop
    EXPECT_TRUE(OrvDlgType(d, 101, "2a5"));  // a numbers-only box drops the letter
    EXPECT_EQ(OrvDlgText(d, 101), "25");
    EXPECT_EQ(OrvDlgFocused(d), 101);
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  EXPECT_EQ(g_log.Take(), (Lines{"EN_UPDATE 101", "EN_CHANGE 101", "EN_UPDATE 101", "EN_CHANGE 101",
                                 "EN_KILLFOCUS 101", "BN_CLICKED 1", "WM_DESTROY"}));
}

// Each act must take the focus from edit 103 and notify it at once. The check box adds no focus
// message of its own, just BN_CLICKED.
TEST(Focus, DisablingHidingOrEndingTakesItAway) {
  struct Case {
    const char* what;
    std::function<void(HWND)> act;
    Lines log;
  } cases[] = {
      {"disable", [](HWND d) { EnableWindow(GetDlgItem(d, 103), FALSE); }, {"EN_KILLFOCUS 103"}},
      {"hide", [](HWND d) { ShowWindow(GetDlgItem(d, 103), SW_HIDE); }, {"EN_KILLFOCUS 103"}},
      {"focus elsewhere", [](HWND d) { OrvDlgFocus(d, 101); }, {"EN_KILLFOCUS 103", "EN_SETFOCUS 101"}},
      {"a click on a check box", [](HWND d) { OrvDlgClick(d, 109); }, {"EN_KILLFOCUS 103", "BN_CLICKED 109"}},
      {"the end", [](HWND d) { EndDialog(d, 5); }, {"EN_KILLFOCUS 103"}},
  };
  for (const Case& c : cases) {
    RunForm([&](HWND d) {
      OrvDlgFocus(d, 103);
      g_log.Take();
      c.act(d);
      // Read before the form is gone: in the row "the end" this shows that EndDialog itself takes
      // the focus away, ahead of WM_DESTROY.
      EXPECT_EQ(g_log.Take(), c.log) << c.what;
      EndDialog(d, IDOK);
    });
    g_log.Take();
  }
}

TEST(Focus, TabVisitsTheTabStopsThatCanTakeIt) {
  RunForm([](HWND d) {
    EXPECT_EQ(OrvDlgFocused(d), 101);  // WM_INITDIALOG answered TRUE: the first tab stop
    std::vector<int> visited;
    // There are ten stops, so the tenth Tab comes round to 101, where the focus began. Of the
    // radio buttons 106 to 108, Tab visits just 106.
    for (int i = 0; i < 10; ++i) {
      OrvDlgKey(d, VK_TAB);
      visited.push_back(OrvDlgFocused(d));
    }
    // Labels, spins and bars are no stops; 112 is hidden and 113 disabled.
    EXPECT_EQ(visited, (std::vector<int>{103, 104, 105, 106, 109, 115, 117, 1, 2, 101}));
    EndDialog(d, IDOK);
  });
  g_log.Take();
}

TEST(Buttons, ClicksFollowTheKindOfButton) {
  RunForm([](HWND d) {
    EXPECT_TRUE(OrvDlgClick(d, 107));
    // The radio buttons 106 to 108 exclude one another: a click on 107 leaves it the one that is
    // set, and a later click on 108 clears it.
    EXPECT_EQ((std::vector<int>{OrvDlgCheck(d, 106), OrvDlgCheck(d, 107), OrvDlgCheck(d, 108)}),
              (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(OrvDlgClick(d, 109));
    EXPECT_TRUE(OrvDlgClick(d, 108));
    EXPECT_EQ((std::vector<int>{OrvDlgCheck(d, 107), OrvDlgCheck(d, 108), OrvDlgCheck(d, 109)}),
              (std::vector<int>{0, 1, 1}));  // the check box is a group of its own
    // A second click on the check box clears it again, whereas a radio button is cleared by
    // choosing another.
    EXPECT_TRUE(OrvDlgClick(d, 109));
    EXPECT_EQ(OrvDlgCheck(d, 109), BST_UNCHECKED);
    // The arguments are the first and last id of the group and then the one to set; the others in
    // that span are cleared, here 108.
    CheckRadioButton(d, 106, 108, 106);
    EXPECT_EQ(IsDlgButtonChecked(d, 106), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(d, 108), UINT(BST_UNCHECKED));
    // What the user cannot click.
    EXPECT_FALSE(OrvDlgClick(d, 111));  // a group box
    EXPECT_FALSE(OrvDlgClick(d, 112));  // hidden
    EXPECT_FALSE(OrvDlgClick(d, 113));  // disabled
    EXPECT_FALSE(OrvDlgClick(d, 103));  // no button
    EXPECT_FALSE(OrvDlgClick(d, 999));  // none
    // A push button has no check state, which is told apart from unchecked, 0, by -1.
    EXPECT_EQ(OrvDlgCheck(d, 1), -1);
    EXPECT_NE(SendDlgItemMessageA(d, 114, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);  // the bitmap resource
    EndDialog(d, IDOK);
  });
  g_log.Take();
}

// Reading stops at the first character that is no digit, so 12abc gives 12. A value out of range
// fails and is not cut: 4294967295 is the last unsigned one, and signed values run from
// -2147483648 to 2147483647.
TEST(DialogItems, IntegersReadAsTheUserTypedThem) {
  struct Case {
    const char* text;
    BOOL isSigned;
    UINT value;
    // Needed to tell a failure from a real 0, as the value is 0 in both.
    BOOL translated;
  } cases[] = {
      {"  42", FALSE, 42, TRUE},          {"-7", TRUE, UINT(-7), TRUE},
      {"-7", FALSE, 0, FALSE},            {"12abc", FALSE, 12, TRUE},
      {"abc", FALSE, 0, FALSE},           {"", TRUE, 0, FALSE},
      {"4294967295", FALSE, 4294967295u, TRUE}, {"4294967296", FALSE, 0, FALSE},
      {"2147483648", TRUE, 0, FALSE},     {"-2147483648", TRUE, 0x80000000u, TRUE},
  };
  RunForm([&](HWND d) {
    for (const Case& c : cases) {
      SetDlgItemTextA(d, 103, c.text);
      // Starts as neither TRUE nor FALSE, so a call that leaves it unwritten fails the comparison.
      BOOL translated = 2;
      EXPECT_EQ(GetDlgItemInt(d, 103, &translated, c.isSigned), c.value) << c.text;
      EXPECT_EQ(translated, c.translated) << c.text;
    }
    SetDlgItemInt(d, 103, UINT(-5), TRUE);
    EXPECT_EQ(OrvDlgText(d, 103), "-5");
    // Without the sign, UINT(-5) is written as 4294967291. The buffer of 4 takes 429 and the
    // terminator, and the returned 3 counts the copied characters.
    SetDlgItemInt(d, 103, UINT(-5), FALSE);
    char text[4];
    EXPECT_EQ(GetDlgItemTextA(d, 103, text, sizeof text), 3u);  // cut to the buffer
    EXPECT_STREQ(text, "429");
    EndDialog(d, IDOK);
  });
  g_log.Take();
}

// A modeless dialog has no loop of its own: the test fetches the messages and offers each to
// IsDialogMessageA, which turns Escape into a click on Cancel.
TEST(ModelessDialog, TheCallersLoopServesIt) {
  HWND d = CreateDialogParamA(nullptr, "FORM", nullptr, FormProc, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(IsWindowVisible(d));  // its template has no WS_VISIBLE
  EXPECT_EQ(OrvFindDialog("Form"), d);
  g_log.Take();
  // Posted to a child and not to the dialog, as a key goes to the control with the focus; the
  // dialog still has to recognise it as its own.
  PostMessageA(GetDlgItem(d, 103), WM_KEYDOWN, VK_ESCAPE, 0);
  MSG msg;
  // PeekMessageA returns at once on an empty queue, so the loop ends when the posted messages are
  // used up, without a WM_QUIT.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    if (!IsDialogMessageA(d, &msg)) DispatchMessageA(&msg);
  EXPECT_EQ(g_log.Take(), (Lines{"BN_CLICKED 2"}));  // Escape is the Cancel button
  DestroyWindow(d);
  // The click on Cancel left the window alive with the focus on 101; it is DestroyWindow that
  // takes both away.
  EXPECT_EQ(g_log.Take(), (Lines{"EN_KILLFOCUS 101", "WM_DESTROY"}));
}

}  // namespace
