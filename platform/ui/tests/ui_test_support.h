// What the window layer's tests share: a record of the messages procedures
// saw, and the procedures of the test dialogs (tests/test_dialogs.dlg).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ui/driver.h"

// Lines such as "EN_KILLFOCUS 101", "BN_CLICKED 1", "WM_HSCROLL 105
// SB_LINERIGHT 0", "UDN_DELTAPOS 102 15 1", "PSN_APPLY page1 1".
class MessageLog {
 public:
  void Add(const std::string& line);
  // The lines since the last Take.
  std::vector<std::string> Take();

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};
extern MessageLog g_log;

// "WM_COMMAND" and the other messages the tests follow, as a log line;
// empty for messages they ignore.
std::string DescribeMessage(UINT msg, WPARAM wParam, LPARAM lParam);

// FORM's procedure: logs what DescribeMessage names; IDOK and IDCANCEL end
// the dialog with their id; "More" (115) opens the nested dialog 300 and
// logs "nested <result>"; a UDN_DELTAPOS is answered with g_refuseSteps;
// WM_TIMER steps the progress bar 110.
INT_PTR CALLBACK FormProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
extern LRESULT g_refuseSteps;

// The nested dialog's procedure: OK ends it with IDOK.
INT_PTR CALLBACK NestedProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// Runs FORM modally with `driver` and returns its result.
INT_PTR RunForm(OrvDialogDriver driver, HWND owner = nullptr);
