// The "Video option" dialog of the options page: the motion search range,
// the half-D1 picture and I-pictures at scene changes, edited on a copy of
// the page's options that OK writes back.
#include "hostplugin/src/option_rules.h"
#include "hostplugin/src/options_page.h"
#include "hostplugin/src/plugin_state.h"
#include "ui/ui.h"

namespace hox {
namespace {

using namespace details;

constexpr DWORD kMaxMpeg1Search = 31;
constexpr DWORD kMaxMpeg2Search = 63;
// A picture higher than this gets the PAL half-D1 code.
constexpr DWORD kNtscLines = 480;

struct DetailsState {
  HoxOptions* target = nullptr;  // the page's options, written on OK
  HoxOptions edited = {};
  // The plug-in's state (the help file, the rules' geometry), handed in by
  // the dialog procedure.
  PluginState* plugin = nullptr;
};

DetailsState& Details() {
  static DetailsState state;
  return state;
}

DWORD MaxSearch(const HoxOptions& o) { return o.dwMpegType == HOX_MPEG1 ? kMaxMpeg1Search : kMaxMpeg2Search; }

bool HalfD1Choosable(const HoxOptions& o) {
  if (o.dwMpegType != HOX_MPEG2) return false;
  switch (o.wSizeIndex) {
    case HOX_SIZE_HOST:
    case HOX_SIZE_352:
    case HOX_SIZE_704:
    case HOX_SIZE_DVD:
      return true;
    default:
      return false;
  }
}

DWORD HalfD1CodeOf(WORD tv) { return tv == HOX_TV_PAL ? HOX_SIZE_CODE_352x576 : HOX_SIZE_CODE_352x480; }
DWORD FullCodeOf(WORD tv) { return tv == HOX_TV_PAL ? HOX_SIZE_CODE_720x576 : HOX_SIZE_CODE_720x480; }

bool HalfD1Checked(const HoxOptions& o) {
  if (o.wSizeIndex == HOX_SIZE_HOST) return IsHalfD1SizeCode(o.dwFrameSizeCode);
  return o.dwFrameSizeCode == HalfD1CodeOf(o.wTvSystem);
}

// The search range of the edit box; outside the type's range the box
// shows the previous value again, with a beep. False when refused.
bool TakeSearchRange(HWND dialog) {
  HoxOptions& o = Details().edited;
  BOOL translated = FALSE;
  const UINT value = GetDlgItemInt(dialog, IDC_SEARCH, &translated, FALSE);
  if (translated && value <= MaxSearch(o)) {
    o.dwSearchRange = value;
    return true;
  }
  MessageBeep(MB_OK);
  SetDlgItemInt(dialog, IDC_SEARCH, o.dwSearchRange, FALSE);
  return false;
}

void OnHalfD1(HWND dialog) {
  HoxOptions& o = Details().edited;
  const bool checked = IsDlgButtonChecked(dialog, IDC_HALF_D1) == BST_CHECKED;
  if (o.wSizeIndex == HOX_SIZE_HOST) {
    const bool palLines = Details().plugin->geometry.height > kNtscLines;
    o.dwFrameSizeCode = !checked ? DWORD(0) : palLines ? DWORD(HOX_SIZE_CODE_352x576) : DWORD(HOX_SIZE_CODE_352x480);
  } else {
    o.dwFrameSizeCode = checked ? HalfD1CodeOf(o.wTvSystem) : FullCodeOf(o.wTvSystem);
  }
}

void Open(HWND dialog, HoxOptions* target) {
  DetailsState& s = Details();
  s.target = target;
  s.edited = *target;
  HoxOptions& o = s.edited;
  if (o.dwMpegType == HOX_MPEG1 && o.dwSearchRange > kMaxMpeg1Search) o.dwSearchRange = kMaxMpeg1Search;
  SendDlgItemMessageA(dialog, IDC_SEARCH_SPIN, UDM_SETRANGE32, 0, LPARAM(MaxSearch(o)));
  SendDlgItemMessageA(dialog, IDC_SEARCH_SPIN, UDM_SETPOS32, 0, LPARAM(o.dwSearchRange));
  SetDlgItemInt(dialog, IDC_SEARCH, o.dwSearchRange, FALSE);
  const bool choosable = HalfD1Choosable(o);
  CheckDlgButton(dialog, IDC_HALF_D1, choosable && HalfD1Checked(o) ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(dialog, IDC_HALF_D1), choosable ? TRUE : FALSE);
  CheckDlgButton(dialog, IDC_SCENE_CHANGE_I, o.bSceneChangeI ? BST_CHECKED : BST_UNCHECKED);
}

INT_PTR OnCommand(HWND dialog, int id, int code) {
  switch (id) {
    case IDC_HALF_D1:
      if (code == BN_CLICKED) OnHalfD1(dialog);
      return TRUE;
    case IDC_SCENE_CHANGE_I:
      if (code == BN_CLICKED) Details().edited.bSceneChangeI = IsDlgButtonChecked(dialog, IDC_SCENE_CHANGE_I) == BST_CHECKED;
      return TRUE;
    case IDC_SEARCH:
      if (code == EN_KILLFOCUS) TakeSearchRange(dialog);
      return TRUE;
    case IDOK:
      // Return pressed in the edit box leaves it no chance to lose the
      // focus first: its value is taken here, and a refused one keeps the
      // dialog open.
      if (!TakeSearchRange(dialog)) return TRUE;
      *Details().target = Details().edited;
      EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case IDHELP:
      WinHelpA(dialog, Details().plugin->helpFile, HELP_CONTEXT, kDetailsHelpContext);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR CALLBACK DetailsParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  Details().plugin = &Plugin();
  switch (message) {
    case WM_INITDIALOG:
      Open(dialog, reinterpret_cast<HoxOptions*>(lParam));
      return TRUE;
    case WM_COMMAND:
      return OnCommand(dialog, LOWORD(wParam), HIWORD(wParam));
    case WM_VSCROLL:
      if (LOWORD(wParam) == SB_THUMBPOSITION && reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_SEARCH_SPIN))
        TakeSearchRange(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace hox
