// What the front end's dialogs share: running a template of the library,
// the state a dialog procedure keeps, the messages and questions, and help.
#pragma once

#include "base/build.h"
#include "ui/commdlg.h"
#include "ui/controls.h"
#include "ui/windows.h"

namespace encfront {

// Help contexts of the dialogs in "EncFront.HLP".
enum : DWORD {
  HELP_STANDARD_DIALOG = 8000,
  HELP_CUSTOM_DIALOG = 9000,
  HELP_VIDEO_PAGE = 10000,
  HELP_AUDIO_PAGE = 11000,
};

// A modal dialog of the library's templates; `state` reaches the procedure
// through DialogState once WM_INITDIALOG has kept it.
INT_PTR RunDialog(const char* templateName, HWND owner, DLGPROC proc, void* state);
// At WM_INITDIALOG: keeps the state passed to RunDialog.
void KeepDialogState(HWND dialog, LPARAM state);
template <class State>
State* DialogState(HWND dialog) {
  return reinterpret_cast<State*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// A notice of the string table (exclamation, OK) and the question whether
// the settings are to be discarded (true for Yes).
void ShowNotice(HWND owner, UINT messageId);
bool AskDiscardSettings(HWND owner);
// The help viewer with the front end's help file at a context.
void ShowHelp(HWND owner, DWORD context);

void EnableItem(HWND dialog, int id, bool enable);
void ShowItem(HWND dialog, int id, bool show);
bool IsChecked(HWND dialog, int id);
void CheckItem(HWND dialog, int id, bool check);
// Drop-down lists.
void AddItem(HWND dialog, int id, const char* text);
int Selection(HWND dialog, int id);
void Select(HWND dialog, int id, int item);

}  // namespace encfront
