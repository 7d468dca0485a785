/*
 * Turns window messages into text lines and collects them in one process-wide log that tests
 * compare with the lines they expect. RunForm shows the FORM dialog under a driver; meanwhile
 * FormProc passes each message it gets to DescribeMessage and stores a non-empty result before
 * acting on the message. Take hands the lines over and empties the log. The log and the answer to
 * up-down steps are globals, so they carry over between tests unless reset.
 */
#include "ui_test_support.h"

#include <map>
#include <utility>

MessageLog g_log;
LRESULT g_refuseSteps = 0;

void MessageLog::Add(const std::string& line) {
  std::lock_guard<std::mutex> g(lock_);
  lines_.push_back(line);
}

std::vector<std::string> MessageLog::Take() {
  std::lock_guard<std::mutex> g(lock_);
  // Moves the lines out and leaves an empty list under one lock, so a line added by another thread
  // lands in this result or the next, never in neither.
  return std::exchange(lines_, {});
}

namespace {

std::string NotificationName(const std::string& cls, WORD code) {
  static const std::map<std::pair<std::string, WORD>, const char*> names = {
      {{WC_EDIT, EN_SETFOCUS}, "EN_SETFOCUS"},     {{WC_EDIT, EN_KILLFOCUS}, "EN_KILLFOCUS"},
      {{WC_EDIT, EN_CHANGE}, "EN_CHANGE"},         {{WC_EDIT, EN_UPDATE}, "EN_UPDATE"},
      {{WC_EDIT, EN_MAXTEXT}, "EN_MAXTEXT"},       {{WC_BUTTON, BN_CLICKED}, "BN_CLICKED"},
      {{WC_COMBOBOX, CBN_SELCHANGE}, "CBN_SELCHANGE"}, {{WC_COMBOBOX, CBN_SETFOCUS}, "CBN_SETFOCUS"},
      {{WC_COMBOBOX, CBN_KILLFOCUS}, "CBN_KILLFOCUS"}, {{WC_COMBOBOX, CBN_DROPDOWN}, "CBN_DROPDOWN"},
      {{WC_COMBOBOX, CBN_CLOSEUP}, "CBN_CLOSEUP"},     {{WC_COMBOBOX, CBN_SELENDOK}, "CBN_SELENDOK"},
  };
  // Notification codes are numbered per control class, so the class is part of the key. A pair
  // outside the table keeps its number: code 0 from a "Static" gives "Static 0".
  auto it = names.find({cls, code});
  return it != names.end() ? it->second : cls + " " + std::to_string(code);
}

std::string ScrollCode(WORD code) {
  static const char* names[] = {"SB_LINEUP", "SB_LINEDOWN", "SB_PAGEUP", "SB_PAGEDOWN", "SB_THUMBPOSITION",
                                "SB_THUMBTRACK", "SB_TOP", "SB_BOTTOM", "SB_ENDSCROLL"};
  // The SB_ codes 0 to 8 index the table directly, so its order must stay.
  return code <= SB_ENDSCROLL ? names[code] : std::to_string(code);
}

}  // namespace

std::string DescribeMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      return "WM_INITDIALOG";
    case WM_DESTROY:
      return "WM_DESTROY";
    case WM_COMMAND: {
      char cls[64] = "";
      if (lParam) GetClassNameA(reinterpret_cast<HWND>(lParam), cls, sizeof cls);
      const std::string name = lParam ? NotificationName(cls, HIWORD(wParam)) : "command";
      return name + " " + std::to_string(LOWORD(wParam));
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The high word holds a signed position: 0xFFFF is logged as -1.
      return std::string(msg == WM_HSCROLL ? "WM_HSCROLL " : "WM_VSCROLL ") +
             std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))) + " " + ScrollCode(LOWORD(wParam)) + " " +
             std::to_string(SHORT(HIWORD(wParam)));
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (hdr->code == UDN_DELTAPOS) {
        auto* nm = reinterpret_cast<const NMUPDOWN*>(lParam);
        return "UDN_DELTAPOS " + std::to_string(hdr->idFrom) + " " + std::to_string(nm->iPos) + " " +
               std::to_string(nm->iDelta);
      }
      return "WM_NOTIFY " + std::to_string(int(hdr->code));
    }
    default:
      return std::string();
  }
}

INT_PTR CALLBACK FormProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (std::string line = DescribeMessage(msg, wParam, lParam); !line.empty()) g_log.Add(line);
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
      } else if (LOWORD(wParam) == 115) {
        // Blocks until the nested dialog ends, so its result is logged after the click that opened
        // it.
        INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(300), dialog, NestedProc, 0);
        g_log.Add("nested " + std::to_string(r));
      }
      return TRUE;
    case WM_NOTIFY:
      if (reinterpret_cast<const NMHDR*>(lParam)->code != UDN_DELTAPOS) return FALSE;
      // The return value only says the message was handled; the reply itself travels in
      // DWLP_MSGRESULT, where non-zero refuses the step.
      SetWindowLongPtrA(dialog, DWLP_MSGRESULT, g_refuseSteps);
      return TRUE;
    case WM_TIMER:
      SendDlgItemMessageA(dialog, 110, PBM_DELTAPOS, 1, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK NestedProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) EndDialog(dialog, IDOK);
  return msg == WM_INITDIALOG || msg == WM_COMMAND;
}

INT_PTR RunForm(OrvDialogDriver driver, HWND owner) {
  OrvScopedDialogDriver scoped(std::move(driver));
  return DialogBoxParamA(nullptr, "FORM", owner, FormProc, 0);
}
