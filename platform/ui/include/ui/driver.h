// Test support: acting as the user of dialogs, and the records of what the
// dialogs asked of the system (beeps, help, file names).
//
// The driver is called on a modal dialog's own thread, once the dialog is
// initialised and shown (property sheets: with their start page active).
// It acts as the user with the calls below and returns; when the dialog is
// still open then, its message loop runs until something ends it (a
// timer, or another thread). Without a driver a modal dialog ends at once
// with IDCANCEL.
//
// The actions may be called from any thread: they are carried out on the
// window's own thread (as sent messages are). Each returns FALSE, doing
// nothing, when the user could not take it: the control is missing, not
// of the right kind, hidden, or disabled (itself, its dialog, or an owner
// window while a modal dialog above it is open).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

using OrvDialogDriver = std::function<void(HWND dialog)>;
// An empty function removes the driver.
ORV_UI void OrvSetDialogDriver(OrvDialogDriver driver);

// Sets a driver for the lifetime of the object and removes it afterwards.
class OrvScopedDialogDriver {
 public:
  explicit OrvScopedDialogDriver(OrvDialogDriver driver) { OrvSetDialogDriver(std::move(driver)); }
  ~OrvScopedDialogDriver() { OrvSetDialogDriver(nullptr); }
  OrvScopedDialogDriver(const OrvScopedDialogDriver&) = delete;
  OrvScopedDialogDriver& operator=(const OrvScopedDialogDriver&) = delete;
};

// ---------------------------------------------------------------------
// Finding dialogs.

// The most recently opened dialog (modal or modeless, not a property page)
// whose caption is `caption` (NULL: any), or NULL.
ORV_UI HWND OrvFindDialog(LPCSTR caption);
// The same, waiting up to `milliseconds` (scaled by ORV_TIME_SCALE) for it
// to open and be initialised.
ORV_UI HWND OrvWaitForDialog(LPCSTR caption, DWORD milliseconds);
// The name of the template a dialog was made from: "IDD_CUSTOM", or "#201"
// for an integer name; "" for a window that is no dialog.
ORV_UI std::string OrvDialogTemplate(HWND dialog);
// The page a property sheet shows.
ORV_UI HWND OrvCurrentPage(HWND sheet);

// ---------------------------------------------------------------------
// Acting as the user. `id` names a control of `dialog` (for a property
// sheet's page: pass the page).

// A button, check box or radio button: the focus moves to it, then the
// click (BM_CLICK).
ORV_UI BOOL OrvDlgClick(HWND dialog, int id);
// The focus moves to the control (an edit, combo box, button, or scroll
// bar with WS_TABSTOP).
ORV_UI BOOL OrvDlgFocus(HWND dialog, int id);
// An edit box: the focus moves to it, its
// text is selected and `text` typed over it, character by character.
// Characters the box refuses are dropped. The focus stays: the box hears
// of its loss when the user acts elsewhere (or with OrvDlgFocus).
ORV_UI BOOL OrvDlgType(HWND dialog, int id, const std::string& text);
// A combo box: the focus moves to it and the item `index` is picked.
ORV_UI BOOL OrvDlgPick(HWND dialog, int id, int index);
// The same for the first item whose text is exactly `text`.
ORV_UI BOOL OrvDlgPickText(HWND dialog, int id, const std::string& text);
// A scroll bar: one action of the user with its scroll code, followed by
// SB_ENDSCROLL when the mouse button is released. SB_THUMBTRACK drags the
// thumb to `position` and lets go there (SB_THUMBTRACK, SB_THUMBPOSITION,
// SB_ENDSCROLL). The position is passed as given, also outside the range.
ORV_UI BOOL OrvDlgScroll(HWND dialog, int id, int code, int position = 0);
// An up-down control: `clicks` clicks of the up arrow (negative: the down
// arrow).
ORV_UI BOOL OrvDlgSpin(HWND dialog, int id, int clicks);
// A key pressed in the dialog: VK_RETURN, VK_ESCAPE or VK_TAB.
ORV_UI BOOL OrvDlgKey(HWND dialog, UINT virtualKey);

// ---------------------------------------------------------------------
// Reading controls back (safe from any thread).

// The control's text; for a drop-down list the selected item's ("" when
// none is selected).
ORV_UI std::string OrvDlgText(HWND dialog, int id);
// BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE; -1 for no such button.
ORV_UI int OrvDlgCheck(HWND dialog, int id);
ORV_UI BOOL OrvDlgEnabled(HWND dialog, int id);
// The control and every window above it are shown.
ORV_UI BOOL OrvDlgVisible(HWND dialog, int id);
// The id of the control that has the focus, 0 when none of the dialog's.
ORV_UI int OrvDlgFocused(HWND dialog);
// A combo box's items and selected index (-1: none).
ORV_UI std::vector<std::string> OrvDlgItems(HWND dialog, int id);
ORV_UI int OrvDlgSelection(HWND dialog, int id);
// A scroll bar's, up-down control's or progress bar's range and position.
struct OrvRange {
  int low = 0;
  int high = 0;
  int position = 0;
  bool operator==(const OrvRange&) const = default;
};
ORV_UI OrvRange OrvDlgRange(HWND dialog, int id);
// Every control of a dialog, one line each (kind, id, text, state), for
// failure messages.
ORV_UI std::string OrvDescribeDialog(HWND dialog);

// ---------------------------------------------------------------------
// Records of the calls that reach the system. Each Take returns what was
// recorded since the last one and starts afresh.
ORV_UI std::vector<UINT> OrvTakeBeeps();

struct OrvHelpCall {
  std::string file;
  UINT command = 0;
  ULONG_PTR data = 0;
  bool operator==(const OrvHelpCall&) const = default;
};
ORV_UI std::vector<OrvHelpCall> OrvTakeHelpCalls();

// Answers the open (save false) and save (save true) file dialogs: the
// name chosen, or std::nullopt for Cancel. The record may be read (filter,
// title, flags) and its nFilterIndex set. An empty function removes it.
using OrvFileDialogHook = std::function<std::optional<std::string>(OPENFILENAMEA* ofn, bool save)>;
ORV_UI void OrvSetFileDialogHook(OrvFileDialogHook hook);
