// Dialog boxes: creation from templates, the dialog window procedure, the
// modal loop, keys, and the item functions.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "ui/driver.h"
#include "ui_internal.h"

namespace orv::ui {

// Builds a dialog and its controls from a template, runs it until it is ended, and reads or sets
// its controls by id. CreateDialogFromTemplate makes the windows, sends WM_INITDIALOG and only
// then marks the dialog initialised; DialogBoxParamA goes on to RunModal, which disables the
// owner, calls the driver and pumps messages. A shared ModalState carries the ended flag and the
// result, so the loop can read them after the window is gone. Lock() guards window data and is
// released before a message is sent, because handlers come back into these functions.
OrvDialogDriver CurrentDriver();  // driver.cpp

namespace {

std::atomic<unsigned long> g_serial{0};

// Takes the state rather than the window handle, so the answer holds after the dialog is
// destroyed. It takes Lock(), so the caller must not hold it.
bool Ended(const std::shared_ptr<ModalState>& s) {
  std::lock_guard<std::mutex> g(Lock());
  return s->ended;
}

// Check boxes, radio buttons and group boxes share the button class; only the type bits tell them
// from push buttons.
bool IsPushButton(HWND h) {
  if (ClassOf(h) != WC_BUTTON) return false;
  const DWORD kind = StyleOf(h) & BS_TYPEMASK;
  return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON;
}

bool IsChildDialogLocked(const Window* w) {
  return dynamic_cast<DialogData*>(w->data.get()) && (w->style & WS_CHILD);
}

// The controls the Tab key visits, in order: the children that are tab
// stops, looking into child dialogs (property pages) that are shown.
void TabStopsLocked(HWND parent, std::vector<HWND>* out) {
  Window* p = FindLocked(parent);
  if (!p) return;
  for (HWND c : p->children) {
    Window* w = FindLocked(c);
    // A hidden child is skipped with everything inside it, so a property page that is not shown
    // adds no stops.
    if (!w || !(w->style & WS_VISIBLE)) continue;
    if (IsChildDialogLocked(w)) {
      // The page itself is no stop; its stops go in at its place. Children A, page (B, C) and OK
      // give A, B, C, OK.
      TabStopsLocked(c, out);
    } else if ((w->style & WS_TABSTOP) && !(w->style & WS_DISABLED)) {
      out->push_back(c);
    }
  }
}

}  // namespace

// A handle without dialog data gets a fresh state that is already ended with result 0, so callers
// skip their work without a null test.
std::shared_ptr<ModalState> ModalStateOf(HWND dialog) {
  std::lock_guard<std::mutex> g(Lock());
  auto* d = DataLocked<DialogData>(dialog);
  return d ? d->state : std::make_shared<ModalState>(ModalState{true, 0});
}

// The dialog procedure sees each message first, and a non-zero return means it dealt with it. The
// switch below supplies the defaults for the rest.
LRESULT CALLBACK DialogProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(IsWindow(h) ? GetWindowLongPtrA(h, DWLP_DLGPROC) : 0);
  const INT_PTR handled = proc ? proc(h, msg, wParam, lParam) : FALSE;
  if (handled) {
    // For this message the return value is itself the answer: CreateDialogFromTemplate reads it as
    // whether to focus the first tab stop.
    if (msg == WM_INITDIALOG) return handled;
    // The procedure may have destroyed the window, so the handle is tested again before the stored
    // result is read.
    return IsWindow(h) ? GetWindowLongPtrA(h, DWLP_MSGRESULT) : 0;
  }
  switch (msg) {
    case WM_INITDIALOG:
      return FALSE;
    case WM_CLOSE:
      // Closing acts as pressing Cancel. Nothing is destroyed here, so a procedure that ignores
      // the command keeps its dialog open.
      SendMessageA(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(h, IDCANCEL)));
      return 0;
    case DM_GETDEFID: {
      std::lock_guard<std::mutex> g(Lock());
      auto* d = DataLocked<DialogData>(h);
      // The low word is the id and the high word the DC_HASDEFID mark; 0 means there is no default
      // button. DialogKey tests the high word.
      return d && d->defaultId ? MAKELRESULT(d->defaultId, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
      std::lock_guard<std::mutex> g(Lock());
      if (auto* d = DataLocked<DialogData>(h)) d->defaultId = int(wParam);
      return TRUE;
    }
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& t, const std::string& name,
                              HWND parent, DLGPROC proc, LPARAM param, bool show) {
  // WS_VISIBLE is held back so that the dialog stays hidden until its controls exist and
  // WM_INITDIALOG has run; the original style is looked at again below.
  HWND dlg = CreateWindowExA(t.exStyle, WC_DIALOG, t.caption.c_str(), t.style & ~DWORD(WS_VISIBLE), 0, 0, 0,
                             0, parent, nullptr, instance, nullptr);
  if (!dlg) return nullptr;
  // Set before the controls are made, so that a message they cause already finds the procedure.
  SetWindowLongPtrA(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  int defaultId = 0;
  for (const ControlTemplate& c : t.controls) {
    HWND control = CreateWindowExA(c.exStyle, c.cls.c_str(), c.text.c_str(), c.style | WS_CHILD, 0, 0, 0, 0,
                                   dlg, reinterpret_cast<HMENU>(intptr_t(c.id)), instance, nullptr);
    if (!control) {
      std::fprintf(stderr, "[Dialog] %s: control %d of class \"%s\" cannot be made\n", name.c_str(), c.id,
                   c.cls.c_str());
      std::fflush(stderr);
      DestroyWindow(dlg);
      return nullptr;
    }
    // The first default push button in the template wins. 0 stands for "none yet".
    if (!defaultId && c.cls == WC_BUTTON && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) defaultId = c.id;
  }
  {
    std::lock_guard<std::mutex> g(Lock());
    auto* d = DataLocked<DialogData>(dlg);
    d->templateName = name;
    d->defaultId = defaultId;
    d->serial = ++g_serial;
  }
  // Starting from no control gives the first tab stop, or NULL if there is none. The dialog being
  // hidden does not matter, since only the children's own visible bits are tested.
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  const LRESULT focusFirst = SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  // The WM_INITDIALOG handler may have destroyed the dialog, or called EndDialog; in the second
  // case it is neither focused nor shown below.
  if (!IsWindow(dlg)) return nullptr;
  std::shared_ptr<ModalState> state = ModalStateOf(dlg);
  if (focusFirst && first && IsWindow(first) && !Ended(state)) SetFocus(first);
  if ((show || (t.style & WS_VISIBLE)) && !Ended(state)) ShowWindow(dlg, SW_SHOW);
  {
    std::lock_guard<std::mutex> g(Lock());
    // Set last, because DialogsLocked passes over dialogs without it: a test never finds one whose
    // WM_INITDIALOG is still running. The notify below wakes OrvWaitForDialog.
    if (auto* d = DataLocked<DialogData>(dlg)) d->initialised = true;
  }
  Signal().notify_all();
  return dlg;
}

// Returns the result given to EndDialog, or 0 when the loop stopped without one, as after WM_QUIT.
INT_PTR RunModal(HWND dialog, HWND owner, INT_PTR cancelled) {
  std::shared_ptr<ModalState> state = ModalStateOf(dialog);
  bool reenable = false;
  // The owner is enabled again only if this call disabled it, so one that was already disabled
  // stays that way.
  if (owner && IsWindowEnabled(owner) && !Ended(state)) {
    EnableWindow(owner, FALSE);
    reenable = true;
  }
  if (!Ended(state)) ShowWindow(dialog, SW_SHOW);
  if (!Ended(state)) {
    if (OrvDialogDriver driver = CurrentDriver()) {
      // Runs before the loop, on this thread. If the driver ends the dialog, the loop below is
      // never entered.
      driver(dialog);
    } else {
      char caption[256];
      GetWindowTextA(dialog, caption, sizeof caption);
      std::fprintf(stderr, "[Dialog] %s: no one to answer it, closed as cancelled\n", caption);
      std::fflush(stderr);
      // Without a driver nobody would end the dialog and the loop could wait forever, so it is
      // ended at once with the caller's cancel value.
      EndDialog(dialog, cancelled);
    }
  }
  bool quit = false;
  WPARAM quitCode = 0;
  MSG msg;
  while (IsWindow(dialog) && !Ended(state)) {
    // Zero means WM_QUIT. Its code is kept and posted again after the clean-up, so that the outer
    // message loop stops too.
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      quit = true;
      quitCode = msg.wParam;
      break;
    }
    if (!IsDialogMessageA(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  {
    std::shared_ptr<ThreadQueue> me = CurrentQueue();
    std::lock_guard<std::mutex> g(Lock());
    // EndDialog raised this flag to stir the loop; it is cleared so that it does not carry over
    // into the thread's next wait.
    me->wake = false;
  }
  // The owner is enabled before the dialog goes, so a window that accepts input is there when it
  // disappears.
  if (reenable) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (quit) PostQuitMessage(int(quitCode));
  std::lock_guard<std::mutex> g(Lock());
  return state->ended ? state->result : 0;
}

void DialogKey(HWND dialog, UINT vk) {
  switch (vk) {
    case VK_ESCAPE:
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      break;
    case VK_RETURN: {
      // The focused push button, else the default button, else IDOK. A
      // disabled default button takes no Return.
      HWND focus = GetFocus();
      HWND button = nullptr;
      int id = IDOK;
      if (focus && IsChild(dialog, focus) && IsPushButton(focus)) {
        button = focus;
        id = GetDlgCtrlID(focus);
      } else if (LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0); HIWORD(def) == DC_HASDEFID) {
        id = LOWORD(def);
        button = GetDlgItem(dialog, id);
        if (button && !IsWindowEnabled(button)) break;
      } else {
        button = GetDlgItem(dialog, IDOK);
      }
      // The command is sent even when no such button exists; the handle is then NULL and the id
      // alone tells the procedure what was chosen.
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
      break;
    }
    case VK_TAB:
      if (HWND next = GetNextDlgTabItem(dialog, GetFocus(), FALSE)) {
        SetFocus(next);
        // Selects the whole text, so that typing replaces it.
        if (ClassOf(next) == WC_EDIT) SendMessageA(next, EM_SETSEL, 0, -1);
      }
      break;
    default:
      break;
  }
}

}  // namespace orv::ui

using namespace orv::ui;

// Returns -1 when the template cannot be loaded or the dialog cannot be made, otherwise what
// RunModal returns.
INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  DialogTemplate t;
  if (!LoadDialogTemplate(hInstance, lpTemplateName, &t)) return -1;
  // The top-level ancestor becomes the owner, so that RunModal disables the whole window and not
  // just one child of it.
  HWND owner = hWndParent ? GetAncestor(hWndParent, GA_ROOT) : nullptr;
  t.style &= ~DWORD(WS_CHILD);
  HWND dialog = CreateDialogFromTemplate(hInstance, t, TemplateName(lpTemplateName), owner, lpDialogFunc,
                                         dwInitParam, false);
  if (!dialog) return -1;
  return RunModal(dialog, owner, IDCANCEL);
}

// Unlike DialogBoxParamA, it keeps WS_CHILD and the parent as given and runs no loop. The dialog
// is shown only if its template has WS_VISIBLE.
HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
  DialogTemplate t;
  if (!LoadDialogTemplate(hInstance, lpTemplateName, &t)) return nullptr;
  return CreateDialogFromTemplate(hInstance, t, TemplateName(lpTemplateName), hWndParent, lpDialogFunc,
                                  dwInitParam, false);
}

// Only marks the dialog ended and hides it; the destroying is left to RunModal, once its loop sees
// the flag. That lets a procedure call this from inside its own handler.
BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(hDlg);
    auto* d = DataLocked<DialogData>(hDlg);
    if (!d) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    d->state->ended = true;
    d->state->result = nResult;
    w->queue->wake = true;  // a loop waiting in GetMessage looks again
  }
  ShowWindow(hDlg, SW_HIDE);
  Signal().notify_all();
  return TRUE;
}

LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return DialogProc(hDlg, Msg, wParam, lParam);
}

BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
  if (!lpMsg) return FALSE;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!FindLocked(hDlg) || (lpMsg->hwnd != hDlg && !IsDescendantLocked(hDlg, lpMsg->hwnd))) return FALSE;
  }
  const WPARAM key = lpMsg->wParam;
  const bool dialogKey = key == VK_ESCAPE || key == VK_RETURN || key == VK_TAB;
  // The key goes to the dialog and never reaches the focused control.
  if (lpMsg->message == WM_KEYDOWN && dialogKey) {
    DialogKey(hDlg, UINT(key));
    return TRUE;
  }
  // The characters for these keys have the same codes as the keys (27, 13, 9). They are swallowed
  // because the key press was already acted on.
  if (lpMsg->message == WM_CHAR && dialogKey) return TRUE;
  DispatchMessageA(lpMsg);
  return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  std::lock_guard<std::mutex> g(Lock());
  HWND h = ChildByIdLocked(hDlg, nIDDlgItem);
  // Tells a missing control apart from a missing dialog.
  if (!h) SetLastError(FindLocked(hDlg) ? 1421 /* ERROR_CONTROL_ID_NOT_FOUND */ : ERROR_INVALID_WINDOW_HANDLE);
  return h;
}

int GetDlgCtrlID(HWND hWnd) { return int(GetWindowLongPtrA(hWnd, GWLP_ID)); }

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND h = GetDlgItem(hDlg, nIDDlgItem);
  return h ? SendMessageA(h, Msg, wParam, lParam) : 0;
}

UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  // Emptied first, so a missing control leaves an empty string in the buffer.
  if (lpString && cchMax > 0) lpString[0] = '\0';
  HWND h = GetDlgItem(hDlg, nIDDlgItem);
  return h ? UINT(GetWindowTextA(h, lpString, cchMax)) : 0;
}

BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND h = GetDlgItem(hDlg, nIDDlgItem);
  return h ? SetWindowTextA(h, lpString) : FALSE;
}

// Reads leading blanks, an optional minus if signed, then digits, and ignores what follows: "12ab"
// gives 12. Failure returns 0, so only lpTranslated tells it from a real 0.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  if (lpTranslated) *lpTranslated = FALSE;
  HWND h = GetDlgItem(hDlg, nIDDlgItem);
  if (!h) return 0;
  std::string text(size_t(GetWindowTextLengthA(h)) + 1, '\0');
  text.resize(size_t(GetWindowTextA(h, text.data(), int(text.size()))));
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const bool negative = bSigned && i < text.size() && text[i] == '-';
  if (negative) ++i;
  // No digit here means no number. For an unsigned read the minus was not skipped, so "-5" fails
  // at this test.
  if (i == text.size() || text[i] < '0' || text[i] > '9') return 0;
  unsigned long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + unsigned(text[i] - '0');
    // Testing after each digit keeps v far below the 64-bit limit, however long the text is.
    if (v > 0xFFFFFFFFull) return 0;
  }
  // The negative side reaches one further: 2147483648 passes only with a minus.
  if (bSigned && v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
  if (lpTranslated) *lpTranslated = TRUE;
  // Negated as unsigned, which wraps without overflow: "-5" gives 4294967291, the bits of -5.
  return negative ? UINT(0u - UINT(v)) : UINT(v);
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  char text[16];
  wsprintfA(text, bSigned ? "%d" : "%u", uValue);
  return SetDlgItemTextA(hDlg, nIDDlgItem, text);
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND h = GetDlgItem(hDlg, nIDButton);
  if (!h) return FALSE;
  SendMessageA(h, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  return UINT(SendDlgItemMessageA(hDlg, nIDButton, BM_GETCHECK, 0, 0));
}

// Ids in the range with no control are skipped. If nIDCheckButton lies outside the range, every
// button in it is cleared.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  if (!IsWindow(hDlg)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
    if (HWND h = GetDlgItem(hDlg, id)) SendMessageA(h, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  std::vector<HWND> stops;
  {
    std::lock_guard<std::mutex> g(Lock());
    TabStopsLocked(hDlg, &stops);
  }
  if (stops.empty()) return nullptr;
  auto at = std::find(stops.begin(), stops.end(), hCtl);
  // With no current stop, going forward starts at the first and going back at the last.
  if (at == stops.end()) return bPrevious ? stops.back() : stops.front();
  size_t i = size_t(at - stops.begin());
  // Wraps at both ends. The size is added before 1 is taken off, so the unsigned index cannot go
  // below zero: of 3 stops, index 0 goes back to 2.
  return bPrevious ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}
