// Property sheets: the frame, its pages and their notifications.
#include <cstdio>
#include <memory>

#include "ui_internal.h"

// Runs a property sheet as a dialog whose own controls are just its buttons and whose pages are
// child dialogs, made when first activated. PropertySheetA copies the page records into a heap
// state and passes it to SheetProc through WM_INITDIALOG; the window then keeps it in DWLP_USER
// until WM_NCDESTROY deletes it. Buttons and PSM_ messages lead to the same routines, which notify
// the pages and let them refuse before switching, applying or closing. A modal sheet ends through
// EndDialog, while a modeless one is hidden and left to its owner.
struct _PSP {
  PROPSHEETPAGEA page;
};

namespace orv::ui {
namespace {

struct SheetPage {
  PROPSHEETPAGEA psp;  // the sheet's copy: WM_INITDIALOG points at it
  // Null until the page is first activated; the other routines use this to tell which pages exist.
  HWND hwnd = nullptr;
  bool changed = false;
};

struct SheetState {
  HWND sheet = nullptr;
  // Each page dialog was given the address of its `psp`, so a reallocation would leave it pointing
  // at freed memory.
  std::vector<SheetPage> pages;  // never resized once made
  int current = -1;
  // Stays set after the first successful apply, so that a later Cancel still reports a change.
  bool applied = false;
  bool modeless = false;
};

SheetState* StateOf(HWND sheet) { return reinterpret_cast<SheetState*>(GetWindowLongPtrA(sheet, DWLP_USER)); }

// Sends a notification to a page; its answer (DWLP_MSGRESULT, cleared
// first so that no earlier answer is taken for this one).
LRESULT Notify(SheetState* s, int page, UINT code, LPARAM lParam = 0) {
  // A page not made yet answers 0, which callers read as no objection. That lets PressCancel go
  // through all pages without checking.
  HWND h = s->pages[size_t(page)].hwnd;
  if (!h) return 0;
  SetWindowLongPtrA(h, DWLP_MSGRESULT, 0);
  PSHNOTIFY n{NMHDR{s->sheet, 0, code}, lParam};
  return SendMessageA(h, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

bool MakePage(SheetState* s, int index) {
  SheetPage& p = s->pages[size_t(index)];
  const std::string name = TemplateName(p.psp.pszTemplate);
  if (p.psp.dwFlags & PSP_DLGINDIRECT) {
    std::fprintf(stderr, "[PropertySheet] page %d: in-memory templates are not supported\n", index);
    return false;
  }
  // Runs before the template is loaded and gets the sheet's own copy, so the callback can still
  // change which template is used. A zero answer vetoes the page.
  if ((p.psp.dwFlags & PSP_USECALLBACK) && p.psp.pfnCallback && !p.psp.pfnCallback(nullptr, PSPCB_CREATE, &p.psp))
    return false;
  DialogTemplate t;
  if (!LoadDialogTemplate(p.psp.hInstance, p.psp.pszTemplate, &t)) {
    std::fprintf(stderr, "[PropertySheet] page %d: template %s not found\n", index, name.c_str());
    return false;
  }
  // Page templates may be written as free-standing dialogs. Frame styles go and WS_CHILD is added,
  // so WS_POPUP | WS_CAPTION | WS_DISABLED becomes WS_CHILD | WS_DISABLED. WS_VISIBLE goes too,
  // since Activate shows the page after it has been notified.
  t.style = (t.style & ~DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE)) | WS_CHILD;
  p.hwnd = CreateDialogFromTemplate(p.psp.hInstance, t, name, s->sheet, p.psp.pfnDlgProc,
                                    reinterpret_cast<LPARAM>(&p.psp), false);
  return p.hwnd != nullptr;
}

bool Activate(SheetState* s, int index) {
  // Failure here leaves the page now showing and `current` as they were.
  if (!s->pages[size_t(index)].hwnd && !MakePage(s, index)) return false;
  Notify(s, index, PSN_SETACTIVE);
  // At start-up `current` already equals `index`, so nothing is hidden.
  if (s->current >= 0 && s->current != index) ShowWindow(s->pages[size_t(s->current)].hwnd, SW_HIDE);
  s->current = index;
  ShowWindow(s->pages[size_t(index)].hwnd, SW_SHOW);
  HWND help = GetDlgItem(s->sheet, IDHELP);
  EnableWindow(help, (s->pages[size_t(index)].psp.dwFlags & PSP_HASHELP) ? TRUE : FALSE);
  return true;
}

// Leaves the current page for another (as a click on its tab).
bool Switch(SheetState* s, int index) {
  if (index < 0 || index >= int(s->pages.size())) return false;
  if (index == s->current) return true;
  // A nonzero answer means the page refuses to be left, for instance because its input is not
  // valid; nothing has changed by then.
  if (s->current >= 0 && Notify(s, s->current, PSN_KILLACTIVE)) return false;
  return Activate(s, index);
}

void UpdateApply(SheetState* s) {
  bool any = false;
  for (const SheetPage& p : s->pages) any = any || p.changed;
  EnableWindow(GetDlgItem(s->sheet, ID_APPLY_NOW), any ? TRUE : FALSE);
}

// OK (ok true) and Apply: the current page is left, then every page made
// so far applies; a page that refuses keeps the sheet open.
bool Apply(SheetState* s, bool ok) {
  if (s->current >= 0 && Notify(s, s->current, PSN_KILLACTIVE)) return false;
  for (int i = 0; i < int(s->pages.size()); ++i) {
    // A page that was never made cannot hold edits, so it is not asked.
    if (!s->pages[size_t(i)].hwnd) continue;
    const LRESULT r = Notify(s, i, PSN_APPLY, ok ? TRUE : FALSE);
    if (r == PSNRET_INVALID) {
      // The refusing page is brought to the front. Pages before it have already applied: if the
      // second of three refuses, the first has saved, the third is not asked, and all the changed
      // flags stay set.
      if (i != s->current) Activate(s, i);
      return false;
    }
    if (r == PSNRET_INVALID_NOCHANGEPAGE) return false;
  }
  s->applied = true;
  for (SheetPage& p : s->pages) p.changed = false;
  UpdateApply(s);
  return true;
}

void Close(SheetState* s, INT_PTR result) {
  // EndDialog would end a modal loop, and a modeless sheet has none, so it is only hidden.
  if (s->modeless) {
    if (s->current >= 0) ShowWindow(s->pages[size_t(s->current)].hwnd, SW_HIDE);
    s->current = -1;  // PSM_GETCURRENTPAGEHWND answers NULL: the owner destroys the sheet
    ShowWindow(s->sheet, SW_HIDE);
  } else {
    EndDialog(s->sheet, result);
  }
}

void PressOk(SheetState* s) {
  if (Apply(s, true)) Close(s, 1);
}

void PressCancel(SheetState* s) {
  if (s->current >= 0 && Notify(s, s->current, PSN_QUERYCANCEL)) return;
  for (int i = 0; i < int(s->pages.size()); ++i) Notify(s, i, PSN_RESET, FALSE);
  // An Apply before the Cancel cannot be taken back, so the caller gets 1 and learns that
  // something changed.
  Close(s, s->applied ? 1 : 0);
}

// A dialog procedure's return value says only whether it handled the message, so the real answer
// travels in DWLP_MSGRESULT.
INT_PTR Answer(HWND sheet, LRESULT result) {
  SetWindowLongPtrA(sheet, DWLP_MSGRESULT, result);
  return TRUE;
}

int PageIndex(SheetState* s, HWND page) {
  for (size_t i = 0; i < s->pages.size(); ++i)
    if (s->pages[i].hwnd == page) return int(i);
  return -1;
}

INT_PTR CALLBACK SheetProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* s = reinterpret_cast<SheetState*>(lParam);
    s->sheet = h;
    SetWindowLongPtrA(h, DWLP_USER, lParam);
    // `current` holds the start page at this point. If that page cannot be made, the sheet ends
    // with -1.
    if (!Activate(s, s->current)) EndDialog(h, -1);
    return FALSE;
  }
  SheetState* s = StateOf(h);
  // Messages can arrive before WM_INITDIALOG has stored the state and after WM_NCDESTROY has
  // cleared it.
  if (!s) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          PressOk(s);
          return TRUE;
        case IDCANCEL:
          PressCancel(s);
          return TRUE;
        case ID_APPLY_NOW:
          Apply(s, false);
          return TRUE;
        case IDHELP:
          if (s->current >= 0) Notify(s, s->current, PSN_HELP);
          return TRUE;
        default:
          return FALSE;
      }
    case PSM_SETCURSEL: {
      int index = int(wParam);
      if (lParam) {
        for (size_t i = 0; i < s->pages.size(); ++i)
          if (reinterpret_cast<HPROPSHEETPAGE>(lParam) == reinterpret_cast<HPROPSHEETPAGE>(&s->pages[i].psp))
            index = int(i);
      }
      return Answer(h, Switch(s, index) ? TRUE : FALSE);
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
      const int i = PageIndex(s, reinterpret_cast<HWND>(wParam));
      if (i >= 0) s->pages[size_t(i)].changed = msg == PSM_CHANGED;
      UpdateApply(s);
      return Answer(h, 0);
    }
    case PSM_APPLY:
      return Answer(h, Apply(s, false) ? TRUE : FALSE);
    case PSM_PRESSBUTTON:
      switch (wParam) {
        case PSBTN_OK:
          PressOk(s);
          break;
        case PSBTN_APPLYNOW:
          Apply(s, false);
          break;
        case PSBTN_CANCEL:
          PressCancel(s);
          break;
        case PSBTN_HELP:
          if (s->current >= 0) Notify(s, s->current, PSN_HELP);
          break;
        default:
          break;
      }
      return Answer(h, 0);
    case PSM_CANCELTOCLOSE:
      SetDlgItemTextA(h, IDCANCEL, "Close");
      return Answer(h, 0);
    case PSM_GETCURRENTPAGEHWND:
      return Answer(h, s->current >= 0 ? reinterpret_cast<LRESULT>(s->pages[size_t(s->current)].hwnd) : 0);
    case WM_NCDESTROY:
      for (SheetPage& p : s->pages)
        if ((p.psp.dwFlags & PSP_USECALLBACK) && p.psp.pfnCallback) p.psp.pfnCallback(nullptr, PSPCB_RELEASE, &p.psp);
      SetWindowLongPtrA(h, DWLP_USER, 0);
      delete s;
      return FALSE;
    default:
      return FALSE;
  }
}

DialogTemplate SheetTemplate(LPCPROPSHEETHEADERA psh) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.caption = psh->pszCaption && !IS_INTRESOURCE(psh->pszCaption) ? psh->pszCaption : "";
  if (psh->dwFlags & PSH_PROPTITLE) t.caption += " Properties";
  const DWORD button = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  t.controls.push_back(ControlTemplate{WC_BUTTON, "OK", IDOK, button | BS_DEFPUSHBUTTON, 0});
  t.controls.push_back(ControlTemplate{WC_BUTTON, "Cancel", IDCANCEL, button, 0});
  // Nothing has changed yet, so Apply starts disabled and UpdateApply enables it later.
  // PSH_NOAPPLYNOW only hides the button; it still exists for GetDlgItem.
  DWORD apply = button | WS_DISABLED;
  if (psh->dwFlags & PSH_NOAPPLYNOW) apply &= ~DWORD(WS_VISIBLE);
  t.controls.push_back(ControlTemplate{WC_BUTTON, "&Apply", ID_APPLY_NOW, apply, 0});
  DWORD help = button | WS_DISABLED;
  if (!(psh->dwFlags & PSH_HASHELP)) help &= ~DWORD(WS_VISIBLE);
  t.controls.push_back(ControlTemplate{WC_BUTTON, "Help", IDHELP, help, 0});
  return t;
}

}  // namespace
}  // namespace orv::ui

using namespace orv::ui;

HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA page) {
  if (!page) return nullptr;
  // Only the record is copied; strings and templates it points to must outlive the page. The
  // handle is freed by DestroyPropertySheetPage or by a modal PropertySheetA.
  return new _PSP{*page};
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage) {
  delete hPSPage;
  return hPSPage ? TRUE : FALSE;
}

INT_PTR PropertySheetA(LPCPROPSHEETHEADERA psh) {
  if (!psh || psh->nPages == 0) return -1;
  auto state = std::make_unique<SheetState>();
  state->pages.resize(psh->nPages);
  for (UINT i = 0; i < psh->nPages; ++i) {
    if (psh->dwFlags & PSH_PROPSHEETPAGE) {
      // Each record is as long as its own dwSize says.
      const auto* base = reinterpret_cast<const unsigned char*>(psh->ppsp);
      size_t offset = 0;
      // Adds up the sizes of the records before this one: with sizes 40, 40 and 52, the third
      // starts at byte 80.
      for (UINT k = 0; k < i; ++k)
        offset += reinterpret_cast<const PROPSHEETPAGEA*>(base + offset)->dwSize;
      state->pages[i].psp = *reinterpret_cast<const PROPSHEETPAGEA*>(base + offset);
    } else if (psh->phpage && psh->phpage[i]) {
      state->pages[i].psp = psh->phpage[i]->page;
    }
  }
  // WM_INITDIALOG activates the start page, whose index `current` holds
  // until then.
  state->current = (psh->dwFlags & PSH_USEPSTARTPAGE) || psh->nStartPage >= psh->nPages ? 0 : int(psh->nStartPage);
  // Kept in a local because the state is handed over below and may already be deleted when the
  // flag is needed.
  const bool modeless = (psh->dwFlags & PSH_MODELESS) != 0;
  state->modeless = modeless;
  HWND owner = psh->hwndParent ? GetAncestor(psh->hwndParent, GA_ROOT) : nullptr;
  // The sheet's window owns the state from here (freed at WM_NCDESTROY).
  HWND sheet = CreateDialogFromTemplate(psh->hInstance, SheetTemplate(psh), "(property sheet)", owner, SheetProc,
                                        reinterpret_cast<LPARAM>(state.release()), false);
  INT_PTR result = -1;
  if (sheet && modeless) {
    ShowWindow(sheet, SW_SHOW);
    result = reinterpret_cast<INT_PTR>(sheet);
  } else if (sheet) {
    result = RunModal(sheet, owner, 0);
  }
  // A modal sheet uses up its page handles, even when it could not be created. With
  // PSH_PROPSHEETPAGE the pages are the caller's own records, so there are no handles to free.
  if (!(psh->dwFlags & PSH_PROPSHEETPAGE) && psh->phpage && !modeless)
    for (UINT i = 0; i < psh->nPages; ++i) DestroyPropertySheetPage(psh->phpage[i]);
  return result;
}
