// The controls' messages: up-down, scroll bar, combo box, edit, progress.
#include <gtest/gtest.h>

#include "ui_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// Each row gets a form of its own: set range and position, type into the buddy, click the arrows,
// compare messages, position and focus. For a step that moves, the parent is asked first with
// UDN_DELTAPOS, then the buddy is rewritten, and WM_VSCROLL reports the new position last.
TEST(UpDown, ClicksStepFromTheBuddysNumberWithinTheRange) {
  struct Case {
    const char* what;
    const char* buddy;  // the buddy's text before the clicks
    UINT step;
    // The sign is the direction and the size the number of clicks: -2 at step 5 takes 15 to 10 and
    // then to 5, with a full set of messages for both clicks.
    int clicks;
    // A nonzero answer stops the step at once: the row that returns TRUE logs UDN_DELTAPOS alone,
    // without even SB_ENDSCROLL, and stays at 15.
    LRESULT refuse;     // the parent's answer to UDN_DELTAPOS
    int position;       // after the clicks
    // UDN_DELTAPOS lines give the id, the position before the step and the change. At the upper
    // end the change is cut to 0, so 30 stays 30 and neither the buddy's notifications nor
    // SB_THUMBPOSITION follow.
    Lines log;
  } cases[] = {
      {"one up", "15", 1, 1, 0, 16,
       {"UDN_DELTAPOS 102 15 1", "EN_UPDATE 101", "EN_CHANGE 101", "WM_VSCROLL 102 SB_THUMBPOSITION 16",
        "WM_VSCROLL 102 SB_ENDSCROLL 16"}},
      {"typed past the edit's own limit", "25", 1, 1, 0, 26,
       {"UDN_DELTAPOS 102 25 1", "EN_UPDATE 101", "EN_CHANGE 101", "WM_VSCROLL 102 SB_THUMBPOSITION 26",
        "WM_VSCROLL 102 SB_ENDSCROLL 26"}},
      {"stops at the end", "30", 1, 1, 0, 30, {"UDN_DELTAPOS 102 30 0", "WM_VSCROLL 102 SB_ENDSCROLL 30"}},
      {"steps of 5 down", "15", 5, -2, 0, 5,
       {"UDN_DELTAPOS 102 15 -5", "EN_UPDATE 101", "EN_CHANGE 101", "WM_VSCROLL 102 SB_THUMBPOSITION 10",
        "WM_VSCROLL 102 SB_ENDSCROLL 10", "UDN_DELTAPOS 102 10 -5", "EN_UPDATE 101", "EN_CHANGE 101",
        "WM_VSCROLL 102 SB_THUMBPOSITION 5", "WM_VSCROLL 102 SB_ENDSCROLL 5"}},
      {"no number in the buddy: from the position", "", 1, 1, 0, 8,
       {"UDN_DELTAPOS 102 7 1", "EN_UPDATE 101", "EN_CHANGE 101", "WM_VSCROLL 102 SB_THUMBPOSITION 8",
        "WM_VSCROLL 102 SB_ENDSCROLL 8"}},
      {"refused by the parent", "15", 1, 1, TRUE, 15, {"UDN_DELTAPOS 102 15 1"}},
  };
  for (const Case& c : cases) {
    RunForm([&](HWND d) {
      // The low word is the upper limit and the high word the lower one, so this means 1 to 30.
      SendDlgItemMessageA(d, 102, UDM_SETRANGE, 0, MAKELPARAM(30, 1));
      // The 7 differs from the typed numbers, which shows where a step starts: 15 in the buddy
      // gives 16, a buddy without a number gives 7 + 1 = 8. Typing must come later, as setting the
      // position rewrites the buddy.
      SendDlgItemMessageA(d, 102, UDM_SETPOS, 0, MAKELPARAM(7, 0));
      UDACCEL accel{0, c.step};
      SendDlgItemMessageA(d, 102, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
      OrvDlgType(d, 101, c.buddy);
      OrvDlgFocus(d, 103);
      g_refuseSteps = c.refuse;
      g_log.Take();
      // TRUE does not mean that the position moved: the rows stopped at 30 and refused by the
      // parent expect it too.
      EXPECT_TRUE(OrvDlgSpin(d, 102, c.clicks));
      EXPECT_EQ(g_log.Take(), c.log) << c.what;
      EXPECT_EQ(OrvDlgRange(d, 102), (OrvRange{1, 30, c.position})) << c.what;
      EXPECT_EQ(OrvDlgFocused(d), 103) << "a click on the arrows leaves the focus";
      // The flag is a global that outlives this form, so it must be cleared before the next test
      // clicks an arrow.
      g_refuseSteps = 0;
      EndDialog(d, IDOK);
    });
    g_log.Take();
  }
}

// The checks on the first control build on the position and range left by earlier ones, so their
// order matters.
TEST(UpDown, RangesPositionsAndTheBuddysText) {
  RunForm([](HWND d) {
    HWND spin = GetDlgItem(d, 102);
    // A new control runs from 100 down to 0: the up arrow counts down.
    EXPECT_EQ(SendMessageA(spin, UDM_GETRANGE, 0, 0), MAKELRESULT(0, 100));
    EXPECT_EQ(OrvDlgText(d, 101), "0");  // the buddy shows the position from the start
    // In the range 100 down to 0, a click down moves towards the lower limit, which is 100, so 0
    // becomes 1.
    OrvDlgSpin(d, 102, -1);
    EXPECT_EQ(OrvDlgRange(d, 102).position, 1);
    // Unlike in UDM_SETRANGE, the lower limit comes first, in wParam, and neither value is packed
    // into 16 bits.
    SendMessageA(spin, UDM_SETRANGE32, 0, 5000);
    EXPECT_EQ(SendMessageA(spin, UDM_SETPOS32, 0, 1234), 1);
    EXPECT_EQ(OrvDlgText(d, 101), "1,234");
    SendMessageA(spin, UDM_SETPOS32, 0, 9999);  // held within the range
    EXPECT_EQ(OrvDlgText(d, 101), "5,000");
    SetDlgItemTextA(d, 101, "12x");
    // The high word is the error flag. "12x" is not read as 12: the control answers its last good
    // position, 5000, with the flag set.
    EXPECT_EQ(SendMessageA(spin, UDM_GETPOS, 0, 0), MAKELRESULT(5000, 1));  // the buddy holds no number
    SetDlgItemTextA(d, 101, "2,500");
    // The separator that the control writes itself is also accepted on reading.
    EXPECT_EQ(SendMessageA(spin, UDM_GETPOS, 0, 0), MAKELRESULT(2500, 0));
    int lower = 0, upper = 0;
    SendMessageA(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 5000);
    // Without a buddy, and wrapping round.
    HWND wrap = GetDlgItem(d, 116);
    EXPECT_EQ(SendMessageA(wrap, UDM_GETBUDDY, 0, 0), 0);
    SendMessageA(wrap, UDM_SETRANGE, 0, MAKELPARAM(3, 1));
    SendMessageA(wrap, UDM_SETPOS, 0, MAKELPARAM(3, 0));
    // 3 + 1 passes the upper limit and comes round to 1; the click down after it goes from 1 back
    // to 3.
    OrvDlgSpin(d, 116, 1);
    EXPECT_EQ(OrvDlgRange(d, 116), (OrvRange{1, 3, 1}));
    OrvDlgSpin(d, 116, -1);
    EXPECT_EQ(OrvDlgRange(d, 116), (OrvRange{1, 3, 3}));
    EndDialog(d, IDOK);
  });
  g_log.Take();
}

// The bar reports the user's action and does not move itself. The horizontal codes share their
// values with the vertical ones, which is why SB_LINERIGHT is logged as SB_LINEDOWN and
// SB_PAGELEFT as SB_PAGEUP.
TEST(ScrollBar, TheUsersActionsReachTheParentWhichSetsThePosition) {
  struct Case {
    int code;
    int thumb;
    Lines log;
  } cases[] = {
      {SB_LINERIGHT, 0, {"WM_HSCROLL 105 SB_LINEDOWN 0", "WM_HSCROLL 105 SB_ENDSCROLL 0"}},
      {SB_PAGELEFT, 0, {"WM_HSCROLL 105 SB_PAGEUP 0", "WM_HSCROLL 105 SB_ENDSCROLL 0"}},
      {SB_THUMBTRACK, 1137,
       {"WM_HSCROLL 105 SB_THUMBTRACK 1137", "WM_HSCROLL 105 SB_THUMBPOSITION 1137", "WM_HSCROLL 105 SB_ENDSCROLL 0"}},
      {SB_THUMBTRACK, 5000,  // outside the range: passed as the user's
       {"WM_HSCROLL 105 SB_THUMBTRACK 5000", "WM_HSCROLL 105 SB_THUMBPOSITION 5000", "WM_HSCROLL 105 SB_ENDSCROLL 0"}},
  };
  for (const Case& c : cases) {
    RunForm([&](HWND d) {
      HWND bar = GetDlgItem(d, 105);
      SetScrollRange(bar, SB_CTL, 1120, 1152, TRUE);
      SetScrollPos(bar, SB_CTL, 1130, TRUE);
      // The focus starts on an edit, so that the bar's taking it shows as EN_KILLFOCUS 103 ahead
      // of the scroll messages.
      OrvDlgFocus(d, 103);
      g_log.Take();
      EXPECT_TRUE(OrvDlgScroll(d, 105, c.code, c.thumb));
      Lines log = g_log.Take();
      // Guards front() and erase() below, which are undefined on an empty vector.
      ASSERT_GE(log.size(), 1u);
      EXPECT_EQ(log.front(), "EN_KILLFOCUS 103") << "a tab-stop bar takes the focus";
      log.erase(log.begin());
      EXPECT_EQ(log, c.log);
      EXPECT_EQ(GetScrollPos(bar, SB_CTL), 1130);  // the parent did not move it
      SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
      GetScrollInfo(bar, SB_CTL, &si);
      // The track position keeps 5000 although the range ends at 1152; it is checked for dragging
      // alone, as the other actions pass no thumb position.
      if (c.code == SB_THUMBTRACK) {
        EXPECT_EQ(si.nTrackPos, c.thumb);
      }
      EnableWindow(bar, FALSE);
      EXPECT_FALSE(OrvDlgScroll(d, 105, c.code, c.thumb));
      EndDialog(d, IDOK);
    });
    g_log.Take();
  }
}

// With a page, the highest position is max - page + 1: for 0 to 100 and a page of 10, a request
// for 95 is held at 91. With page 0 the limit is max itself.
TEST(ScrollBar, ThePositionIsHeldWithinRangeAndPage) {
  struct Case {
    int min, max;
    UINT page;
    int set;
    int position;
  } cases[] = {
      {1120, 1152, 0, 2000, 1152}, {1120, 1152, 0, 0, 1120}, {0, 100, 10, 95, 91},
      {0, 100, 0, 100, 100},       {5, 5, 0, 7, 5},
  };
  HWND bar = CreateWindowExA(0, WC_SCROLLBAR, "", SBS_HORZ, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // The rows share one bar. The last leaves the range 5 to 5 at position 5, and the checks after
  // the loop start from there.
  for (const Case& c : cases) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, c.min, c.max, c.page, 0, 0};
    SetScrollInfo(bar, SB_CTL, &si, TRUE);
    SetScrollPos(bar, SB_CTL, c.set, TRUE);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), c.position) << c.min << ".." << c.max << " page " << c.page;
  }
  // A narrower range pulls the position in; the previous one is returned.
  SCROLLINFO si{sizeof si, SIF_PAGE, 0, 0, 0, 0, 0};
  SetScrollInfo(bar, SB_CTL, &si, TRUE);
  SetScrollRange(bar, SB_CTL, 0, 500, TRUE);
  // The answer is the previous position, the 5 left by the last row, which widening the range did
  // not disturb.
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 400, TRUE), 5);
  SetScrollRange(bar, SB_CTL, 0, 300, TRUE);
  int low = -1, high = -1;
  EXPECT_TRUE(GetScrollRange(bar, SB_CTL, &low, &high));
  EXPECT_EQ(std::make_pair(low, high), std::make_pair(0, 300));
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 300);
  // Only scroll bar controls exist.
  EXPECT_FALSE(SetScrollRange(bar, SB_HORZ, 0, 10, TRUE));
  // SB_HORZ names a window's built-in bar, not a control, so the call fails with this code.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SCROLLBARS));
  DestroyWindow(bar);
}

// The indexes depend on the calls before them. After the insertion the list is none, 23.976, 24,
// 25, 29.97, 30; after the deletion it is none, 24, 25, 29.97, 30.
TEST(ComboBox, ItemsSelectionAndData) {
  RunForm([](HWND d) {
    HWND list = GetDlgItem(d, 104);
    for (const char* s : {"23.976", "24", "25", "29.97", "30"}) SendMessageA(list, CB_ADDSTRING, 0, LPARAM(s));
    EXPECT_EQ(SendMessageA(list, CB_INSERTSTRING, 0, LPARAM("none")), 0);
    EXPECT_EQ(SendMessageA(list, CB_INSERTSTRING, 7, LPARAM("x")), CB_ERR);
    EXPECT_EQ(OrvDlgSelection(d, 104), -1);
    EXPECT_EQ(OrvDlgText(d, 104), "");
    EXPECT_EQ(SendMessageA(list, CB_SETCURSEL, 3, 0), 3);
    EXPECT_EQ(OrvDlgText(d, 104), "25");
    // The answer is the number of items left. The selection stays with its item, so 25 goes from
    // index 3 to 2.
    EXPECT_EQ(SendMessageA(list, CB_DELETESTRING, 1, 0), 5);  // an item above the selection goes
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 2);
    // This search compares beginnings, so 29 finds 29.97, which the exact search below does not.
    // Both ignore case, and -1 starts them at the first item.
    EXPECT_EQ(SendMessageA(list, CB_FINDSTRING, WPARAM(-1), LPARAM("29")), 3);
    EXPECT_EQ(SendMessageA(list, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("29")), CB_ERR);
    EXPECT_EQ(SendMessageA(list, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("NONE")), 0);
    // Index 4 holds 30, which does not match; the search goes on with none at 0 and stops at 24,
    // index 1.
    EXPECT_EQ(SendMessageA(list, CB_FINDSTRING, 3, LPARAM("2")), 1);  // from after 3, wrapping
    EXPECT_EQ(SendMessageA(list, CB_SETITEMDATA, 4, 0x20010), CB_OKAY);
    EXPECT_EQ(SendMessageA(list, CB_GETITEMDATA, 4, 0), 0x20010);
    EXPECT_EQ(SendMessageA(list, CB_GETITEMDATA, 9, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(list, CB_SETCURSEL, 9, 0), CB_ERR);  // no selection then
    EXPECT_EQ(OrvDlgSelection(d, 104), -1);
    // CB_GETLBTEXT is given no buffer size, so the array must have room for the item and its
    // terminator. The returned length leaves the terminator out.
    char text[16];
    EXPECT_EQ(SendMessageA(list, CB_GETLBTEXT, 2, LPARAM(text)), 2);
    EXPECT_STREQ(text, "25");
    EXPECT_EQ(SendMessageA(list, CB_GETLBTEXTLEN, 3, 0), 5);
    // Sorted without regard to case.
    HWND sorted = GetDlgItem(d, 117);
    for (const char* s : {"b", "C", "a"}) SendMessageA(sorted, CB_ADDSTRING, 0, LPARAM(s));
    EXPECT_EQ(OrvDlgItems(d, 117), (Lines{"a", "b", "C"}));
    // The user picks: the focus moves, then the list tells its parent.
    OrvDlgFocus(d, 103);
    g_log.Take();
    EXPECT_TRUE(OrvDlgPickText(d, 104, "30"));
    EXPECT_EQ(g_log.Take(), (Lines{"EN_KILLFOCUS 103", "CBN_SETFOCUS 104", "CBN_DROPDOWN 104", "CBN_SELENDOK 104",
                                   "CBN_CLOSEUP 104", "CBN_SELCHANGE 104"}));
    EXPECT_EQ(OrvDlgSelection(d, 104), 4);
    EXPECT_FALSE(OrvDlgPick(d, 104, 5));
    EXPECT_FALSE(OrvDlgPickText(d, 104, "31"));
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    EXPECT_TRUE(OrvDlgItems(d, 104).empty());
    EndDialog(d, IDOK);
  });
  g_log.Take();
}

// One form serves the rows, each setting style, limit and text anew. Typing replaces the old text;
// a read-only box keeps it, though OrvDlgType still returns TRUE.
TEST(Edit, TypingFollowsTheKindOfBoxAndItsLimit) {
  struct Case {
    DWORD style;
    WPARAM limit;
    const char* typed;
    const char* text;
    // A character that does not fit brings one EN_MAXTEXT: with limit 2, 12345 loses 3, 4 and 5,
    // hence 3. With limit 4, the first 3-byte character fits and the other two would each reach 6
    // bytes, hence 2.
    long maxTextNotes;
  } cases[] = {
      {ES_NUMBER, 0, "12abc3", "123", 0},
      {ES_NUMBER, 2, "12345", "12", 3},
      {0, 0, "a-b c", "a-b c", 0},
      {ES_UPPERCASE, 0, "Mpeg", "MPEG", 0},
      {ES_READONLY, 0, "x", "old", 0},
      {0, 4, "日本語", "日", 2},  // the limit counts bytes, a character goes whole or not at all
      {0, 0, "", "", 0},           // typing nothing over the selection deletes it
  };
  RunForm([&](HWND d) {
    HWND edit = GetDlgItem(d, 103);
    for (const Case& c : cases) {
      // This replaces the whole style word, so the child, visible and tab-stop bits are given
      // again beside the one under test.
      SetWindowLongA(edit, GWL_STYLE, LONG(WS_CHILD | WS_VISIBLE | WS_TABSTOP | c.style));
      SendMessageA(edit, EM_LIMITTEXT, c.limit, 0);
      SetWindowTextA(edit, "old");
      g_log.Take();
      EXPECT_TRUE(OrvDlgType(d, 103, c.typed));
      EXPECT_EQ(OrvDlgText(d, 103), c.text) << c.typed;
      Lines log = g_log.Take();
      EXPECT_EQ(std::count(log.begin(), log.end(), "EN_MAXTEXT 103"), c.maxTextNotes) << c.typed;
    }
    SetWindowLongA(edit, GWL_STYLE, LONG(WS_CHILD | WS_VISIBLE));
    // The result is a lone Z, so this relies on the last row leaving no text behind; the backspace
    // takes the y away again.
    SendMessageA(edit, WM_CHAR, 'Z', 0);  // at the caret, after the typing
    SendMessageA(edit, WM_CHAR, 'y', 0);
    SendMessageA(edit, WM_CHAR, VK_BACK, 0);
    EXPECT_EQ(OrvDlgText(d, 103), "Z");
    EXPECT_TRUE(SendMessageA(edit, EM_GETMODIFY, 0, 0));
    EndDialog(d, IDOK);
  });
  g_log.Take();
}

// The rows are a chain on one bar: each starts from the position, range and step left before it,
// so they cannot be reordered. For example, -95 from 100 gives 5, which is held at the lower limit
// 10.
TEST(ProgressBar, PositionsStayInTheRange) {
  HWND bar = CreateWindowExA(0, PROGRESS_CLASS, "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  struct Case {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    // The answer is the old value of what the message changes: the position for moves, the step
    // (10 at first) for PBM_SETSTEP, the packed limits for a new range.
    LRESULT answer;
    // Steps of 60 go 10, 70, 130, 190; the next would be 250, which passes 200 by 50 and comes out
    // at 10 + 50 = 60.
    int position;
  } cases[] = {
      {PBM_SETPOS, 50, 0, 0, 50},
      {PBM_SETPOS, 150, 0, 50, 100},  // 0 to 100 at first
      {PBM_SETRANGE32, 10, 200, MAKELRESULT(0, 100), 100},
      {PBM_DELTAPOS, WPARAM(-95), 0, 100, 10},
      {PBM_SETSTEP, 60, 0, 10, 10},
      {PBM_STEPIT, 0, 0, 10, 70},
      {PBM_STEPIT, 0, 0, 70, 130},
      {PBM_STEPIT, 0, 0, 130, 190},
      {PBM_STEPIT, 0, 0, 190, 60},  // past the end: on from the start
      {PBM_SETRANGE, 0, MAKELPARAM(0, 100), MAKELRESULT(10, 200), 60},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SendMessageA(bar, c.msg, c.wParam, c.lParam), c.answer) << c.msg;
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), c.position) << c.msg;
  }
  PBRANGE range{};
  EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, LPARAM(&range)), 0);
  EXPECT_EQ(range.iHigh, 100);
  DestroyWindow(bar);
}

}  // namespace
