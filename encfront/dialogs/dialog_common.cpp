/*
 * Wraps the Win32 calls that the dialogs share. The state given to RunDialog travels as the LPARAM
 * of WM_INITDIALOG, is kept in the dialog's DWLP_USER slot and is read from there for later
 * messages. Templates come from the module and texts from the loaded strings, so both must be in
 * place before a dialog runs.
 */
#include "dialogs/dialog_common.h"

#include "base/instance.h"
#include "base/module.h"

namespace encfront {

INT_PTR RunDialog(const char* templateName, HWND owner, DLGPROC proc, void* state) {
  return DialogBoxParamA(Module().module, templateName, owner, proc, reinterpret_cast<LPARAM>(state));
}

void KeepDialogState(HWND dialog, LPARAM state) { SetWindowLongPtrA(dialog, DWLP_USER, state); }

void ShowNotice(HWND owner, UINT messageId) {
  MessageBoxA(owner, MessageText(messageId), MessageText(MSG_CAPTION), MB_OK | MB_ICONEXCLAMATION);
}

bool AskDiscardSettings(HWND owner) {
  return MessageBoxA(owner, MessageText(MSG_DISCARD_SETTINGS), MessageText(MSG_CAPTION),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ShowHelp(HWND owner, DWORD context) { WinHelpA(owner, Module().helpPath, HELP_CONTEXT, context); }

void EnableItem(HWND dialog, int id, bool enable) { EnableWindow(GetDlgItem(dialog, id), enable); }
void ShowItem(HWND dialog, int id, bool show) { ShowWindow(GetDlgItem(dialog, id), show ? SW_SHOW : SW_HIDE); }
bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void CheckItem(HWND dialog, int id, bool check) { CheckDlgButton(dialog, id, check ? BST_CHECKED : BST_UNCHECKED); }

void AddItem(HWND dialog, int id, const char* text) {
  // Callers take an item's position for its meaning, which holds as long as the control does not
  // sort its list.
  SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}
// The result is -1 (CB_ERR) when no item is selected.
int Selection(HWND dialog, int id) { return int(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0)); }
void Select(HWND dialog, int id, int item) { SendDlgItemMessageA(dialog, id, CB_SETCURSEL, WPARAM(item), 0); }

}  // namespace encfront
