// Scroll bars, up-down (spin) controls and progress bars.
#include <algorithm>
#include <cstdlib>

#include "ui_internal.h"

namespace orv::ui {
namespace {

// ---------------------------------------------------------------------
// Scroll bars.
struct ScrollData : WindowData {
  // With page at 0 or 1 the position may reach max; a larger page lowers the top position in
  // Clamp.
  int min = 0;
  int max = 0;
  UINT page = 0;
  int pos = 0;
  // Written by ScrollTrack and handed out for SIF_TRACKPOS. It is neither clamped nor copied into
  // pos.
  int track = 0;
};

// The highest position leaves a full page in view: range 0..100 with page 10 stops at 91. The
// outer max keeps top from falling below min when the page is large or max is less than min, since
// std::clamp needs ordered bounds.
int Clamp(const ScrollData& d, int pos) {
  const int top = std::max(d.min, d.max - std::max(int(d.page) - 1, 0));
  return std::clamp(pos, d.min, top);
}

// ---------------------------------------------------------------------
// Up-down controls.
struct UpDownData : WindowData {
  int lower = 100;  // the range a new control has: the up arrow counts down
  int upper = 0;
  int pos = 0;
  HWND buddy = nullptr;
  // UpDownClick steps by nInc of the first entry; further entries are kept for UDM_GETACCEL.
  std::vector<UDACCEL> accel{UDACCEL{0, 1}};
  // Either 10 or 16, as UDM_SETBASE refuses other values. It governs both writing and reading the
  // buddy's text.
  int base = 10;
};

// The range may run backwards (lower 100, upper 0), so comparisons and clamping use Low and High.
// The direction of the arrows comes from the raw lower and upper instead.
int Low(const UpDownData& d) { return std::min(d.lower, d.upper); }
int High(const UpDownData& d) { return std::max(d.lower, d.upper); }

std::string FormatPosition(int pos, int base, bool thousands) {
  char digits[32];
  if (base == 16) {
    wsprintfA(digits, "%X", pos);
    return digits;
  }
  // The sign is held back until the separators are in, or -123 would come out as "-,123".
  wsprintfA(digits, "%d", pos < 0 ? -pos : pos);
  std::string s(digits);
  // Working from the right keeps the remaining insertion points valid: 1234567 gets a comma at 4,
  // then at 1, giving "1,234,567".
  if (thousands)
    for (int at = int(s.size()) - 3; at > 0; at -= 3) s.insert(s.begin() + at, ',');
  if (pos < 0) s.insert(s.begin(), '-');
  return s;
}

// The number a buddy's text holds (separators allowed), or false.
bool ParsePosition(std::string text, int base, int* out) {
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  if (!*p) return false;
  char* end = nullptr;
  // strtol stops at the first character that is no digit of the base, so the number counts when
  // nothing but spaces follows it.
  long v = std::strtol(p, &end, base);
  while (*end == ' ') ++end;
  // long can be wider than int, so the value is checked before it is narrowed. *out stays
  // untouched on failure.
  if (*end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = int(v);
  return true;
}

// Takes the number the buddy shows as the position when it is a valid
// one; false when the buddy holds none. Under the lock.
bool RefreshFromBuddyLocked(HWND h, UpDownData* d) {
  Window* w = FindLocked(h);
  // Without UDS_SETBUDDYINT, or without a living buddy, the stored position stands and counts as
  // valid.
  if (!w || !(w->style & UDS_SETBUDDYINT)) return true;
  Window* b = FindLocked(d->buddy);
  if (!b) return true;
  int v;
  // Text outside the range is refused, not clamped: with range 0..10, "50" keeps the old position
  // and returns false. v is read after a successful parse, as the tests run left to right.
  if (!ParsePosition(b->text, d->base, &v) || v < Low(*d) || v > High(*d)) return false;
  d->pos = v;
  return true;
}

// Shows the position in the buddy (UDS_SETBUDDYINT).
void UpdateBuddy(HWND h) {
  HWND buddy;
  std::string text;
  {
    // The text is built under the lock, but SetWindowTextA runs after it is released: the buddy's
    // window procedure takes the same non-recursive mutex.
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(h);
    auto* d = DataLocked<UpDownData>(h);
    if (!w || !d || !(w->style & UDS_SETBUDDYINT) || !FindLocked(d->buddy)) return;
    buddy = d->buddy;
    text = FormatPosition(d->pos, d->base, !(w->style & UDS_NOTHOUSANDS));
  }
  SetWindowTextA(buddy, text.c_str());
}

// Sets the position, held within the range; returns the previous one.
int SetUpDownPosition(HWND h, int pos) {
  int old;
  {
    std::lock_guard<std::mutex> g(Lock());
    auto* d = DataLocked<UpDownData>(h);
    // A window without up-down data gives 0, which callers can't tell from a previous position of
    // 0.
    if (!d) return 0;
    old = d->pos;
    d->pos = std::clamp(pos, Low(*d), High(*d));
  }
  // This must stay outside the block above, because UpdateBuddy takes the lock itself.
  UpdateBuddy(h);
  return old;
}

// ---------------------------------------------------------------------
// Progress bars.
struct ProgressData : WindowData {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
};

// If high is below low, the range shrinks to the single value low, which keeps the bounds of
// std::clamp in order.
int Clamp(const ProgressData& d, int pos) { return std::clamp(pos, d.low, std::max(d.low, d.high)); }

}  // namespace

LRESULT CALLBACK ScrollBarProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  // This first switch sorts out the scroll bar messages, so that others reach DefWindowProcA
  // without the lock held.
  switch (msg) {
    case SBM_SETPOS:
    case SBM_GETPOS:
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW:
    case SBM_GETRANGE:
    case SBM_SETSCROLLINFO:
    case SBM_GETSCROLLINFO:
    case SBM_ENABLE_ARROWS:
      break;
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
  std::lock_guard<std::mutex> g(Lock());
  auto* d = DataLocked<ScrollData>(h);
  if (!d) return 0;
  switch (msg) {
    case SBM_SETPOS:
      // Clamp is evaluated before the exchange stores, so the result is the position from before
      // the call.
      return std::exchange(d->pos, Clamp(*d, int(wParam)));
    case SBM_GETPOS:
      return d->pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      const int old = d->pos;
      d->min = int(wParam);
      d->max = int(lParam);
      // A narrower range can move the position, yet the old one is returned: at 80 with no page, a
      // new range of 0..50 stores 50 and returns 80.
      d->pos = Clamp(*d, d->pos);
      return old;
    }
    case SBM_GETRANGE:
      if (wParam) *reinterpret_cast<LPINT>(wParam) = d->min;
      if (lParam) *reinterpret_cast<LPINT>(lParam) = d->max;
      return 0;
    case SBM_SETSCROLLINFO: {
      auto* si = reinterpret_cast<LPCSCROLLINFO>(lParam);
      if (!si) return 0;
      if (si->fMask & SIF_RANGE) {
        d->min = si->nMin;
        d->max = si->nMax;
      }
      // The range has to be stored first, since the page is capped at its size: 0..99 with nPage
      // 500 gives 100.
      if (si->fMask & SIF_PAGE) d->page = std::min<UINT>(si->nPage, UINT(d->max - d->min + 1));
      if (si->fMask & SIF_POS) d->pos = si->nPos;
      // Clamped even without SIF_POS, because a new range or page can push the old position out:
      // at 95 in 0..99, a page of 10 moves it to 90.
      d->pos = Clamp(*d, d->pos);
      return d->pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* si = reinterpret_cast<LPSCROLLINFO>(lParam);
      if (!si) return FALSE;
      if (si->fMask & SIF_RANGE) {
        si->nMin = d->min;
        si->nMax = d->max;
      }
      if (si->fMask & SIF_PAGE) si->nPage = d->page;
      if (si->fMask & SIF_POS) si->nPos = d->pos;
      if (si->fMask & SIF_TRACKPOS) si->nTrackPos = d->track;
      return TRUE;
    }
    default:
      return TRUE;  // SBM_ENABLE_ARROWS
  }
}

LRESULT CALLBACK UpDownProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The messages here either manage the lock themselves or call helpers that take it; the second
  // switch runs under one lock.
  switch (msg) {
    case WM_CREATE: {
      {
        std::lock_guard<std::mutex> g(Lock());
        Window* w = FindLocked(h);
        auto* d = DataLocked<UpDownData>(h);
        Window* p = w ? FindLocked(w->parent) : nullptr;
        if (!w || !d || !p || !(w->style & UDS_AUTOBUDDY)) return 0;
        auto at = std::find(p->children.begin(), p->children.end(), h);
        // As the first child of its parent, the control has no sibling before it and stays without
        // a buddy.
        if (at == p->children.begin()) return 0;
        d->buddy = *(at - 1);  // the control made just before
      }
      UpdateBuddy(h);
      return 0;
    }
    case UDM_SETPOS:
      // The 16-bit message carries a signed word, so 0xFFFF means -1.
      return SetUpDownPosition(h, SHORT(LOWORD(lParam)));
    case UDM_SETPOS32:
      return SetUpDownPosition(h, int(lParam));
    case UDM_SETBUDDY: {
      std::lock_guard<std::mutex> g(Lock());
      auto* d = DataLocked<UpDownData>(h);
      // The handle is stored as given; each use looks it up again with FindLocked, so a buddy that
      // has gone away is noticed there.
      return d ? reinterpret_cast<LRESULT>(std::exchange(d->buddy, reinterpret_cast<HWND>(wParam))) : 0;
    }
    default:
      break;
  }
  std::lock_guard<std::mutex> g(Lock());
  auto* d = DataLocked<UpDownData>(h);
  if (!d) return DefWindowProcA(h, msg, wParam, lParam);
  switch (msg) {
    case UDM_SETRANGE:
      // The low word is the upper end and the high word the lower one, both signed.
      d->upper = SHORT(LOWORD(lParam));
      d->lower = SHORT(HIWORD(lParam));
      return 0;
    case UDM_GETRANGE:
      return MAKELRESULT(d->upper, d->lower);
    case UDM_SETRANGE32:
      d->lower = int(wParam);
      d->upper = int(lParam);
      return 0;
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<int*>(wParam) = d->lower;
      if (lParam) *reinterpret_cast<int*>(lParam) = d->upper;
      return 0;
    case UDM_GETPOS: {
      const bool ok = RefreshFromBuddyLocked(h, d);
      // A high word of 1 says that the buddy shows no valid number; the low word then holds the
      // last stored position.
      return MAKELRESULT(d->pos, ok ? 0 : 1);
    }
    case UDM_GETPOS32: {
      const bool ok = RefreshFromBuddyLocked(h, d);
      if (lParam) *reinterpret_cast<BOOL*>(lParam) = ok ? FALSE : TRUE;
      return d->pos;
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(d->buddy);
    case UDM_SETACCEL: {
      auto* a = reinterpret_cast<const UDACCEL*>(lParam);
      if (!a || wParam == 0) return FALSE;
      d->accel.assign(a, a + wParam);
      return TRUE;
    }
    case UDM_GETACCEL: {
      auto* a = reinterpret_cast<UDACCEL*>(lParam);
      // Copies no more than the caller has room for but returns the full count, so a null array
      // can be used to ask for the size.
      for (size_t i = 0; a && i < wParam && i < d->accel.size(); ++i) a[i] = d->accel[i];
      return LRESULT(d->accel.size());
    }
    case UDM_SETBASE:
      // 0 signals refusal, as it can't be a previous base.
      if (wParam != 10 && wParam != 16) return 0;
      return std::exchange(d->base, int(wParam));
    case UDM_GETBASE:
      return d->base;
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

LRESULT CALLBACK ProgressProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Relies on the PBM_ numbers running without gaps from PBM_SETRANGE to PBM_GETPOS.
  if (msg < PBM_SETRANGE || msg > PBM_GETPOS) return DefWindowProcA(h, msg, wParam, lParam);
  std::lock_guard<std::mutex> g(Lock());
  auto* d = DataLocked<ProgressData>(h);
  if (!d) return 0;
  switch (msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      const LRESULT old = MAKELRESULT(d->low, d->high);
      // PBM_SETRANGE packs two unsigned words into lParam; PBM_SETRANGE32 uses one parameter for
      // each end.
      d->low = msg == PBM_SETRANGE ? int(LOWORD(lParam)) : int(wParam);
      d->high = msg == PBM_SETRANGE ? int(HIWORD(lParam)) : int(lParam);
      d->pos = Clamp(*d, d->pos);
      return old;
    }
    case PBM_GETRANGE:
      if (auto* r = reinterpret_cast<PPBRANGE>(lParam)) *r = PBRANGE{d->low, d->high};
      return wParam ? d->low : d->high;
    case PBM_SETPOS:
      return std::exchange(d->pos, Clamp(*d, int(wParam)));
    case PBM_DELTAPOS:
      return std::exchange(d->pos, Clamp(*d, d->pos + int(wParam)));
    case PBM_SETSTEP:
      return std::exchange(d->step, int(wParam));
    case PBM_STEPIT: {
      // In 0..100 with step 10, 95 goes to 105 and wraps to 5, while landing exactly on 100 stays
      // there. Clamp catches a negative step or an overshoot longer than the range.
      int next = d->pos + d->step;
      if (next > d->high) next = d->low + (next - d->high);  // past the end: from the start again
      return std::exchange(d->pos, Clamp(*d, next));
    }
    default:
      return d->pos;  // PBM_GETPOS
  }
}

void UpDownClick(HWND h, bool up) {
  HWND parent;
  int id, old, proposed;
  bool vertical;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(h);
    auto* d = DataLocked<UpDownData>(h);
    if (!w || !d) return;
    // A number the user typed into the buddy is the starting point; if it is invalid, the click
    // starts from the stored position.
    RefreshFromBuddyLocked(h, d);
    parent = w->parent;
    id = int(w->id);
    vertical = !(w->style & UDS_HORZ);
    const int step = d->accel.empty() ? 1 : int(d->accel[0].nInc);
    // With the default range (lower 100, upper 0) this is -1, so the up arrow takes 50 to 49.
    const int toward = d->upper >= d->lower ? 1 : -1;
    old = d->pos;
    proposed = old + (up ? toward : -toward) * step;
    // Wrapping drops the overshoot: in 0..10, 9 plus a step of 5 goes to 0 with UDS_WRAP and to 10
    // without it.
    if (proposed > High(*d)) proposed = (w->style & UDS_WRAP) ? Low(*d) : High(*d);
    if (proposed < Low(*d)) proposed = (w->style & UDS_WRAP) ? High(*d) : Low(*d);
  }
  const UINT scroll = vertical ? WM_VSCROLL : WM_HSCROLL;
  NMUPDOWN nm{NMHDR{h, UINT_PTR(id), UDN_DELTAPOS}, old, proposed - old};
  // Sent without the lock, so that the parent can query the control from its handler. A nonzero
  // answer cancels the click before anything is stored or scrolled.
  if (SendMessageA(parent, WM_NOTIFY, WPARAM(id), reinterpret_cast<LPARAM>(&nm))) return;
  if (proposed != old) {
    SetUpDownPosition(h, proposed);
    SendMessageA(parent, scroll, MAKEWPARAM(SB_THUMBPOSITION, proposed), reinterpret_cast<LPARAM>(h));
  }
  // Sent even when the position was already at its end and did not change.
  SendMessageA(parent, scroll, MAKEWPARAM(SB_ENDSCROLL, proposed), reinterpret_cast<LPARAM>(h));
}

bool RangeLocked(HWND h, OrvRange* range) {
  // The caller holds the lock. The control's kind is found by trying each data type in turn; on
  // false, *range is untouched.
  if (auto* s = DataLocked<ScrollData>(h)) {
    *range = OrvRange{s->min, s->max, s->pos};
    return true;
  }
  if (auto* u = DataLocked<UpDownData>(h)) {
    *range = OrvRange{u->lower, u->upper, u->pos};
    return true;
  }
  if (auto* p = DataLocked<ProgressData>(h)) {
    *range = OrvRange{p->low, p->high, p->pos};
    return true;
  }
  return false;
}

void ScrollTrack(HWND h, int position) {
  std::lock_guard<std::mutex> g(Lock());
  if (auto* d = DataLocked<ScrollData>(h)) d->track = position;
}

void RegisterBarClasses() {
  // The type each factory makes must be the one its procedure asks DataLocked for.
  AddSystemClass(WC_SCROLLBAR, ScrollBarProc, 0, [] { return std::make_unique<ScrollData>(); });
  AddSystemClass(UPDOWN_CLASS, UpDownProc, 0, [] { return std::make_unique<UpDownData>(); });
  AddSystemClass(PROGRESS_CLASS, ProgressProc, 0, [] { return std::make_unique<ProgressData>(); });
}

}  // namespace orv::ui

using namespace orv::ui;

namespace {
// The scroll bar a call names: only scroll bar controls exist.
HWND ScrollControl(HWND hWnd, int nBar) {
  if (nBar == SB_CTL && ClassOf(hWnd) == WC_SCROLLBAR) return hWnd;
  // The wrappers below return 0 or FALSE in this case, so the error code is what tells a failure
  // from a real position of 0.
  SetLastError(ERROR_NO_SCROLLBARS);
  return nullptr;
}
}  // namespace

int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw) {
  HWND bar = ScrollControl(hWnd, nBar);
  return bar ? int(SendMessageA(bar, SBM_SETPOS, WPARAM(nPos), bRedraw)) : 0;
}

int GetScrollPos(HWND hWnd, int nBar) {
  HWND bar = ScrollControl(hWnd, nBar);
  return bar ? int(SendMessageA(bar, SBM_GETPOS, 0, 0)) : 0;
}

BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw) {
  HWND bar = ScrollControl(hWnd, nBar);
  if (!bar) return FALSE;
  // The ends pass through the message parameters and are cast back to int by ScrollBarProc, which
  // preserves negative values.
  SendMessageA(bar, bRedraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, WPARAM(nMinPos), nMaxPos);
  return TRUE;
}

BOOL GetScrollRange(HWND hWnd, int nBar, LPINT lpMinPos, LPINT lpMaxPos) {
  HWND bar = ScrollControl(hWnd, nBar);
  if (!bar) return FALSE;
  SendMessageA(bar, SBM_GETRANGE, reinterpret_cast<WPARAM>(lpMinPos), reinterpret_cast<LPARAM>(lpMaxPos));
  return TRUE;
}

int SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw) {
  HWND bar = ScrollControl(hwnd, nBar);
  // Returns the position after clamping, whereas SetScrollPos returns the previous one.
  return bar ? int(SendMessageA(bar, SBM_SETSCROLLINFO, WPARAM(redraw), reinterpret_cast<LPARAM>(lpsi))) : 0;
}

BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi) {
  HWND bar = ScrollControl(hwnd, nBar);
  return bar ? BOOL(SendMessageA(bar, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(lpsi))) : FALSE;
}
