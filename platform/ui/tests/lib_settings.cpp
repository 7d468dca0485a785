// A small library whose dialog behaves as the system's settings pages do:
// a numbers-only box with a spin that refuses values above 20 with a beep,
// a bit-rate bar in kbit/s steps with its label, a list, and help.
#include <string>

#include "lib_settings.h"

namespace {

constexpr int kGroup = 1020, kGroupSpin = 1019, kPictureRate = 1024, kRateBar = 1034, kRateText = 1043,
              kHelp = 9;

// The dialog edits only the working copy. The caller's record, reached through out, is written on
// OK alone, so Cancel leaves it as it was.
struct State {
  TestSettings* out;
  TestSettings working;
};

// The label shows thousands with three decimals: 1130 gives " 1.130". The zero padding keeps 1005
// from reading as 1.5.
void ShowRate(HWND d, int kbps) {
  char text[32];
  wsprintfA(text, "%2d.%03d", kbps / 1000, kbps % 1000);
  SetDlgItemTextA(d, kRateText, text);
}

// The box's value when it is one the settings take; else a beep and the
// previous value back.
void TakeGroup(HWND d, State* s) {
  BOOL ok = FALSE;
  // ok turns FALSE for an empty box or text that is no number, so such input takes the same way
  // back as a number out of range.
  const UINT v = GetDlgItemInt(d, kGroup, &ok, FALSE);
  if (ok && v >= 1 && v <= 20) {
    s->working.group = int(v);
    return;
  }
  MessageBeep(MB_OK);
  // The last accepted number returns to the box. With 17 held and five spin steps up, 18 to 20 are
  // taken, then 21 is refused twice, each time going back to 20.
  SetDlgItemInt(d, kGroup, UINT(s->working.group), FALSE);
}

void Scroll(HWND d, State* s, WORD code, int thumb) {
  int kbps = s->working.rateKbps;
  switch (code) {
    case SB_LINELEFT: kbps -= 1; break;
    case SB_LINERIGHT: kbps += 1; break;
    case SB_PAGELEFT: kbps -= 100; break;
    case SB_PAGERIGHT: kbps += 100; break;
    // A thumb outside the range falls to the low end, not the nearest one: with 1120 to 1152, a
    // thumb at 1200 gives 1120.
    case SB_THUMBTRACK: kbps = thumb >= s->working.rateLow && thumb <= s->working.rateHigh ? thumb : s->working.rateLow; break;
    // Other codes, such as the end of a scroll, leave rate, bar and label alone.
    default: return;
  }
  // Steps stop at the ends: a page left from 1131 would be 1031 and becomes 1120.
  if (kbps < s->working.rateLow) kbps = s->working.rateLow;
  if (kbps > s->working.rateHigh) kbps = s->working.rateHigh;
  s->working.rateKbps = kbps;
  SetScrollPos(GetDlgItem(d, kRateBar), SB_CTL, kbps, TRUE);
  ShowRate(d, kbps);
}

INT_PTR CALLBACK SettingsProc(HWND d, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer; messages that come earlier must not use it.
  auto* s = reinterpret_cast<State*>(GetWindowLongPtrA(d, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<State*>(lParam);
      SetWindowLongPtrA(d, DWLP_USER, lParam);
      // UDM_SETRANGE takes the upper limit in the low word and the lower one in the high word, so
      // this is 1 to 30.
      SendDlgItemMessageA(d, kGroupSpin, UDM_SETRANGE, 0, MAKELPARAM(30, 1));
      SetDlgItemInt(d, kGroup, UINT(s->working.group), FALSE);
      // pictureRate is an index into this list, so the order of the items gives it its meaning: 4
      // selects "30".
      for (const char* r : {"23.976", "24", "25", "29.97", "30"}) SendDlgItemMessageA(d, kPictureRate, CB_ADDSTRING, 0, LPARAM(r));
      SendDlgItemMessageA(d, kPictureRate, CB_SETCURSEL, WPARAM(s->working.pictureRate), 0);
      HWND bar = GetDlgItem(d, kRateBar);
      // The range goes in before the position, since a scroll bar holds its position within its
      // current range.
      SetScrollRange(bar, SB_CTL, s->working.rateLow, s->working.rateHigh, TRUE);
      SetScrollPos(bar, SB_CTL, s->working.rateKbps, TRUE);
      ShowRate(d, s->working.rateKbps);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kGroup:
          if (HIWORD(wParam) == EN_KILLFOCUS) TakeGroup(d, s);
          return TRUE;
        case kPictureRate:
          if (HIWORD(wParam) == CBN_SELCHANGE)
            s->working.pictureRate = int(SendDlgItemMessageA(d, kPictureRate, CB_GETCURSEL, 0, 0));
          return TRUE;
        case IDOK:
          // The box is read once more, because OK can arrive without the box having lost the
          // focus. A refused number leaves the last accepted one to be stored.
          TakeGroup(d, s);
          *s->out = s->working;
          EndDialog(d, IDOK);
          return TRUE;
        case IDCANCEL:
          EndDialog(d, IDCANCEL);
          return TRUE;
        case kHelp: {
          char path[MAX_PATH];
          // The path is asked for this library's module, not for the host program, so the help
          // file is looked for beside the library.
          DWORD n = GetModuleFileNameA(ORV_THIS_MODULE(), path, MAX_PATH);
          std::string help = std::string(OrvPathFolder(std::string(path, n))) + "Test.HLP";
          WinHelpA(d, help.c_str(), HELP_CONTEXT, 10000);
          return TRUE;
        }
        default:
          return FALSE;
      }
    case WM_VSCROLL:
      // By now the spin has put its new number in the box, so it passes the same check as a typed
      // one.
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == kGroupSpin && LOWORD(wParam) == SB_THUMBPOSITION) TakeGroup(d, s);
      return TRUE;
    case WM_HSCROLL:
      // The thumb travels in the high 16 bits of wParam and is read as signed, so it reaches 32767
      // at most.
      Scroll(d, s, LOWORD(wParam), SHORT(HIWORD(wParam)));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

ORV_API INT_PTR RunSettings(HWND owner, TestSettings* settings) {
  // The state can live on the stack because DialogBoxParamA returns only after the dialog has
  // ended.
  State state{settings, *settings};
  return DialogBoxParamA(ORV_THIS_MODULE(), "SETTINGS", owner, SettingsProc, reinterpret_cast<LPARAM>(&state));
}

namespace {
// The dialog's result becomes the thread's exit code.
DWORD WINAPI SettingsThread(LPVOID settings) {
  return DWORD(RunSettings(nullptr, static_cast<TestSettings*>(settings)));
}
}  // namespace

// The caller keeps the settings alive until the thread ends, since OK writes to them from there,
// and closes the returned handle.
ORV_API HANDLE StartSettingsThread(TestSettings* settings) {
  return CreateThread(nullptr, 0, SettingsThread, settings, 0, nullptr);
}
