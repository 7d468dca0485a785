// Buttons, static controls, edit boxes and combo boxes.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "ui_internal.h"

namespace orv::ui {
namespace {

// Tells the parent that the control gained (WM_SETFOCUS) or lost the focus.
void NotifyFocus(HWND h, UINT msg, WORD onSet, WORD onKill) {
  NotifyParent(h, msg == WM_SETFOCUS ? onSet : onKill);
}

// ---------------------------------------------------------------------
// Buttons.
struct ButtonData : WindowData {
  // Holds a BST_ value. ClickButton does arithmetic on it for BS_AUTO3STATE, which counts on
  // unchecked, checked and indeterminate being 0, 1 and 2.
  int check = BST_UNCHECKED;
  // The raw value from BM_SETIMAGE, handed back by BM_GETIMAGE; the button code does not free it.
  LPARAM image = 0;
};

// Button kinds are numbers within the type bits, not separate flags, so the masked value must be
// compared with ==.
DWORD ButtonKind(DWORD style) { return style & BS_TYPEMASK; }

// Decides which kinds have a check state: for the others BM_SETCHECK is ignored, BM_GETCHECK gives
// 0 and ButtonCheckLocked gives -1.
bool HasCheck(DWORD kind) {
  switch (kind) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
    case BS_3STATE:
    case BS_AUTO3STATE:
      return true;
    default:
      return false;
  }
}

bool ThreeState(DWORD kind) { return kind == BS_3STATE || kind == BS_AUTO3STATE; }

// The automatic radio buttons of h's group, h excluded: the siblings from
// the last WS_GROUP at or before h up to the next WS_GROUP.
std::vector<HWND> RadioGroupLocked(HWND h) {
  std::vector<HWND> out;
  Window* w = FindLocked(h);
  Window* p = w ? FindLocked(w->parent) : nullptr;
  if (!p) return out;
  const auto& c = p->children;
  auto at = std::find(c.begin(), c.end(), h);
  if (at == c.end()) return out;
  // The walk back tests h itself first, so a button with WS_GROUP starts its own group. With no
  // WS_GROUP before h, the group starts at the first child.
  auto first = at;
  while (first != c.begin() && !(FindLocked(*first)->style & WS_GROUP)) --first;
  for (auto it = first; it != c.end(); ++it) {
    Window* s = FindLocked(*it);
    // The first member normally carries WS_GROUP itself and must not end the loop. For children A
    // (group), B, C, D (group), clicking B covers A to C.
    if (it != first && (s->style & WS_GROUP)) break;
    // The class test matters because other classes give the same low style bits other meanings.
    if (*it != h && ButtonKind(s->style) == BS_AUTORADIOBUTTON && s->cls->name == WC_BUTTON) out.push_back(*it);
  }
  return out;
}

void ClickButton(HWND h) {
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(h);
    // Disabled buttons and group boxes ignore the click before the focus moves.
    if (!w || (w->style & WS_DISABLED) || ButtonKind(w->style) == BS_GROUPBOX) return;
  }
  // SetFocus runs between two locked blocks because focus messages reach window procedures that
  // take the lock. Those handlers may also destroy the button, hence the second lookup of w and d.
  SetFocus(h);
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(h);
    auto* d = DataLocked<ButtonData>(h);
    if (!w || !d) return;
    switch (ButtonKind(w->style)) {
      case BS_AUTOCHECKBOX:
        d->check = d->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        break;
      case BS_AUTO3STATE:
        // Cycles unchecked, checked, indeterminate and back to unchecked.
        d->check = (d->check + 1) % 3;
        break;
      case BS_AUTORADIOBUTTON:
        d->check = BST_CHECKED;
        // The other members are cleared directly, so they send no notification of their own.
        for (HWND other : RadioGroupLocked(h))
          if (auto* od = DataLocked<ButtonData>(other)) od->check = BST_UNCHECKED;
        break;
      // Push buttons and the non-automatic kinds keep their state; the parent changes it, if it
      // wants to, on BN_CLICKED.
      default:
        break;
    }
  }
  // Comes after the state change and outside the lock, so a handler that sends BM_GETCHECK gets
  // the new state.
  NotifyParent(h, BN_CLICKED);
}

// ---------------------------------------------------------------------
// Static controls.
struct StaticData : WindowData {
  // One slot serves bitmaps and icons alike: STM_SETICON replaces what STM_SETIMAGE stored, and
  // the reverse.
  LPARAM image = 0;
};

// ---------------------------------------------------------------------
// Edit boxes.
struct EditData : WindowData {
  // Counted in bytes, not characters, since it is compared with the size of a UTF-8 string.
  // EditKey applies it to typing; WM_SETTEXT does not.
  size_t limit = 32767;
  bool modified = false;
  // Byte offsets into the window text, equal when there is just a caret. They can lie past the end
  // once the text gets shorter by another route, so read them through Selection.
  size_t selStart = 0;
  size_t selEnd = 0;
};

// The cap for EM_LIMITTEXT, and also the limit that a request of 0 selects.
constexpr size_t kLargestLimit = 0x7FFFFFFE;

// Bytes of the UTF-8 character that starts at s[i].
size_t CharBytes(const std::string& s, size_t i) {
  // Continuation bytes have the form 10xxxxxx; "é" (C3 A9) gives 2. The result is at least 1, so
  // the loop in EditType moves forward even on malformed text.
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Gives start <= end <= size, which the erase and replace calls in EditKey depend on. A stored
// 8..10 on a text of 5 bytes becomes 5..5.
void Selection(const EditData& d, const std::string& text, size_t* start, size_t* end) {
  *start = std::min(d.selStart, text.size());
  *end = std::min(std::max(d.selEnd, *start), text.size());
}

// One character typed (ch empty: the Backspace key). Returns whether the
// text changed.
bool EditKey(HWND h, const std::string& ch) {
  // Remembers a refusal for lack of room, so that EN_MAXTEXT can be sent after the lock is
  // released.
  bool full = false;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(h);
    auto* d = DataLocked<EditData>(h);
    if (!w || !d || (w->style & ES_READONLY)) return false;
    // ES_NUMBER restricts what is inserted; Backspace passes, as ch is empty then.
    if (!ch.empty() && (w->style & ES_NUMBER) && !(ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9'))
      return false;
    std::string& text = w->text;
    size_t start, end;
    Selection(*d, text, &start, &end);
    if (ch.empty()) {
      if (start == end) {
        if (start == 0) return false;
        // With no selection, Backspace removes one whole character: in "aé" with the caret at 3,
        // it steps from 2 over the continuation byte to 1 and erases two bytes.
        size_t back = start - 1;
        while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        start = back;
      }
      text.erase(start, end - start);
      d->selStart = d->selEnd = start;
    } else if (text.size() - (end - start) + ch.size() > d->limit) {
      // The selected bytes count as free, since they would be replaced: with limit 5 and a text of
      // 5 bytes, one more character fits while two are selected.
      full = true;
    } else {
      // Case is changed byte by byte. The casts to unsigned char are needed because toupper and
      // tolower are undefined for negative values.
      std::string put = ch;
      if (w->style & (ES_UPPERCASE | ES_LOWERCASE))
        for (char& c : put)
          c = char((w->style & ES_UPPERCASE) ? std::toupper(static_cast<unsigned char>(c))
                                             : std::tolower(static_cast<unsigned char>(c)));
      text.replace(start, end - start, put);
      d->selStart = d->selEnd = start + put.size();
    }
    if (!full) d->modified = true;
  }
  if (full) {
    NotifyParent(h, EN_MAXTEXT);
    return false;
  }
  // EN_UPDATE comes before EN_CHANGE, and both go out without the lock, so the parent may read or
  // set the text in its handler.
  NotifyParent(h, EN_UPDATE);
  NotifyParent(h, EN_CHANGE);
  return true;
}

// ---------------------------------------------------------------------
// Combo boxes.
struct ComboItem {
  std::string text;
  ULONG_PTR data = 0;
};

struct ComboData : WindowData {
  std::vector<ComboItem> items;
  // Index into items, or -1 for none. Code that inserts or removes items must shift it, so that it
  // stays on the same item.
  int selection = -1;
};

// The combo kind is a number in the two low bits, so CBS_DROPDOWNLIST has to be compared as a
// whole. This kind takes its text from the selected item, while the others keep their own in
// w->text.
bool IsDropDownList(DWORD style) { return (style & 3) == CBS_DROPDOWNLIST; }

int CompareNoCase(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()); }

bool StartsNoCase(const std::string& text, const std::string& prefix) {
  // An empty prefix matches any item.
  return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// The first item after `start` (wrapping round; -1: from the first) that
// matches, or CB_ERR.
int FindItem(const ComboData& d, WPARAM start, LPCSTR s, bool exact) {
  if (!s || d.items.empty()) return CB_ERR;
  const std::string key(s);
  const int n = int(d.items.size());
  // The search begins after start and reaches start last: with three items and start 1 the order
  // is 2, 0, 1. When start is the last item, from equals n and the modulo brings it back to 0.
  const int from = (int(start) < 0 || int(start) >= n) ? 0 : int(start) + 1;
  for (int k = 0; k < n; ++k) {
    const int i = (from + k) % n;
    const std::string& t = d.items[size_t(i)].text;
    if (exact ? CompareNoCase(t, key) == 0 : StartsNoCase(t, key)) return i;
  }
  return CB_ERR;
}

// Selects an item (-1: none); the edit part of a drop-down combo box shows
// it. Under the lock.
void SelectLocked(Window* w, ComboData* d, int index) {
  // The index must be -1 or valid, as it is not checked here. Going to -1 leaves the text of the
  // edit part as it was.
  d->selection = index;
  if (!IsDropDownList(w->style) && index >= 0) w->text = d->items[size_t(index)].text;
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case BM_GETCHECK:
    case BM_GETSTATE: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindLocked(h);
      auto* d = DataLocked<ButtonData>(h);
      if (!w || !d) return 0;
      LRESULT r = HasCheck(ButtonKind(w->style)) ? d->check : 0;
      // The focus is kept per message queue, so the window's own queue is asked.
      if (msg == BM_GETSTATE && w->queue->focus == h) r |= BST_FOCUS;
      return r;
    }
    case BM_SETCHECK: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindLocked(h);
      auto* d = DataLocked<ButtonData>(h);
      // Three-state kinds cap the value at BST_INDETERMINATE; for the others any nonzero value
      // means checked. Unlike a click, this neither clears the rest of a radio group nor notifies
      // the parent.
      if (w && d && HasCheck(ButtonKind(w->style)))
        d->check = ThreeState(ButtonKind(w->style)) ? int(std::min<WPARAM>(wParam, BST_INDETERMINATE))
                                                    : (wParam ? BST_CHECKED : BST_UNCHECKED);
      return 0;
    }
    case BM_SETSTATE:
      return 0;
    case BM_SETSTYLE: {
      std::lock_guard<std::mutex> g(Lock());
      // The button styles occupy the low word; the WS_ bits in the high word, such as WS_DISABLED
      // and WS_GROUP, must survive.
      if (Window* w = FindLocked(h)) w->style = (w->style & 0xFFFF0000u) | LOWORD(wParam);
      return 0;
    }
    case BM_CLICK:
      // Takes the same path as a user's click, including the focus change and BN_CLICKED. The lock
      // must not be held here.
      ClickButton(h);
      return 0;
    case BM_SETIMAGE: {
      std::lock_guard<std::mutex> g(Lock());
      auto* d = DataLocked<ButtonData>(h);
      return d ? std::exchange(d->image, lParam) : 0;
    }
    case BM_GETIMAGE: {
      std::lock_guard<std::mutex> g(Lock());
      auto* d = DataLocked<ButtonData>(h);
      return d ? d->image : 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Focus notifications are opt-in for buttons, whereas edit and combo boxes send them without
      // a style bit.
      if (StyleOf(h) & BS_NOTIFY) NotifyFocus(h, msg, BN_SETFOCUS, BN_KILLFOCUS);
      return 0;
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      if ((StyleOf(h) & SS_TYPEMASK) != SS_BITMAP) return 0;
      auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      // For SS_BITMAP the window title names a bitmap resource of the creating instance. It is
      // loaded before the lock is taken; an empty title leaves no image.
      HBITMAP bitmap = cs->lpszName && *cs->lpszName ? LoadBitmapA(cs->hInstance, cs->lpszName) : nullptr;
      std::lock_guard<std::mutex> g(Lock());
      if (auto* d = DataLocked<StaticData>(h)) d->image = reinterpret_cast<LPARAM>(bitmap);
      return 0;
    }
    case STM_SETIMAGE:
    case STM_SETICON: {
      std::lock_guard<std::mutex> g(Lock());
      auto* d = DataLocked<StaticData>(h);
      // STM_SETICON carries its handle in wParam, STM_SETIMAGE in lParam.
      return d ? std::exchange(d->image, msg == STM_SETICON ? LPARAM(wParam) : lParam) : 0;
    }
    case STM_GETIMAGE:
    case STM_GETICON: {
      std::lock_guard<std::mutex> g(Lock());
      auto* d = DataLocked<StaticData>(h);
      return d ? d->image : 0;
    }
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT: {
      // Stores the text first, because the caret below is placed at the end of the new text.
      DefWindowProcA(h, msg, wParam, lParam);
      {
        std::lock_guard<std::mutex> g(Lock());
        Window* w = FindLocked(h);
        if (auto* d = DataLocked<EditData>(h)) {
          // Text set by the program counts as unmodified, while an edit through EditKey sets the
          // flag.
          d->modified = false;
          d->selStart = d->selEnd = w->text.size();
        }
      }
      NotifyParent(h, EN_UPDATE);
      NotifyParent(h, EN_CHANGE);
      return TRUE;
    }
    case WM_CHAR:
      if (wParam == VK_BACK) {
        EditKey(h, std::string());
      } else if (wParam >= 0x20 && wParam < 0x7F) {
        // Just printable ASCII arrives this way, one byte at a time; multi-byte characters come in
        // through EditType.
        EditKey(h, std::string(1, char(wParam)));
      }
      return 0;
    case EM_LIMITTEXT: {
      std::lock_guard<std::mutex> g(Lock());
      // A new limit does not shorten text that is already there.
      if (auto* d = DataLocked<EditData>(h)) d->limit = wParam ? std::min<size_t>(wParam, kLargestLimit) : kLargestLimit;
      return 0;
    }
    case EM_GETLIMITTEXT: {
      std::lock_guard<std::mutex> g(Lock());
      auto* d = DataLocked<EditData>(h);
      return d ? LRESULT(d->limit) : 0;
    }
    case EM_SETSEL: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindLocked(h);
      auto* d = DataLocked<EditData>(h);
      if (!w || !d) return 0;
      const size_t size = w->text.size();
      if (int(wParam) < 0) {
        d->selStart = d->selEnd = size;  // no selection
      } else {
        size_t a = std::min<size_t>(wParam, size);
        // A negative end means the end of the text, so 0 and -1 select everything, as EditType
        // does.
        size_t b = int(lParam) < 0 ? size : std::min<size_t>(size_t(lParam), size);
        // Ends given in reverse are swapped, so selStart never exceeds selEnd here.
        d->selStart = std::min(a, b);
        d->selEnd = std::max(a, b);
      }
      return 0;
    }
    case EM_GETSEL: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindLocked(h);
      auto* d = DataLocked<EditData>(h);
      if (!w || !d) return 0;
      size_t start, end;
      Selection(*d, w->text, &start, &end);
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = DWORD(start);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = DWORD(end);
      // The return value has 16 bits for each end; the pointers above receive the full offsets.
      return MAKELRESULT(start, end);
    }
    case EM_GETMODIFY: {
      std::lock_guard<std::mutex> g(Lock());
      auto* d = DataLocked<EditData>(h);
      return d && d->modified ? TRUE : FALSE;
    }
    case EM_SETMODIFY: {
      std::lock_guard<std::mutex> g(Lock());
      if (auto* d = DataLocked<EditData>(h)) d->modified = wParam != 0;
      return 0;
    }
    case EM_SETREADONLY: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindLocked(h);
      if (!w) return FALSE;
      // EditKey checks this bit, so typing is blocked while WM_SETTEXT still works.
      w->style = wParam ? (w->style | DWORD(ES_READONLY)) : (w->style & ~DWORD(ES_READONLY));
      return TRUE;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      NotifyFocus(h, msg, EN_SETFOCUS, EN_KILLFOCUS);
      return 0;
    default:
      return DefWindowProcA(h, msg, wParam, lParam);
  }
}

LRESULT CALLBACK ComboProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto text = [&] { return lParam ? std::string(reinterpret_cast<LPCSTR>(lParam)) : std::string(); };
  if (msg == WM_SETFOCUS || msg == WM_KILLFOCUS) {
    // Handled before the lock is taken, because the parent may send messages back to the combo box
    // from its handler.
    NotifyFocus(h, msg, CBN_SETFOCUS, CBN_KILLFOCUS);
    return 0;
  }
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(h);
  auto* d = DataLocked<ComboData>(h);
  if (!w || !d) return CB_ERR;
  const int count = int(d->items.size());
  auto valid = [&](WPARAM i) { return int(i) >= 0 && int(i) < count; };
  switch (msg) {
    case CB_ADDSTRING: {
      size_t at = d->items.size();
      if (w->style & CBS_SORT) {
        // The new item goes after those that compare equal: adding "Apple" to "apple", "pear"
        // gives index 1.
        at = 0;
        while (at < d->items.size() && CompareNoCase(d->items[at].text, text()) <= 0) ++at;
      }
      d->items.insert(d->items.begin() + ptrdiff_t(at), ComboItem{text()});
      if (d->selection >= int(at)) ++d->selection;
      return LRESULT(at);
    }
    case CB_INSERTSTRING: {
      // A negative index appends. CBS_SORT is not consulted, so the caller's place is kept even in
      // a sorted list.
      int at = int(wParam) < 0 ? count : int(wParam);
      if (at > count) return CB_ERR;
      d->items.insert(d->items.begin() + at, ComboItem{text()});
      if (d->selection >= at) ++d->selection;
      return at;
    }
    case CB_DELETESTRING: {
      if (!valid(wParam)) return CB_ERR;
      const int at = int(wParam);
      d->items.erase(d->items.begin() + at);
      // Deleting the selected item leaves no selection; deleting one before it moves the index
      // down with its item.
      if (d->selection == at) {
        d->selection = -1;
      } else if (d->selection > at) {
        --d->selection;
      }
      return LRESULT(d->items.size());
    }
    case CB_RESETCONTENT:
      d->items.clear();
      d->selection = -1;
      w->text.clear();
      return CB_OKAY;
    case CB_GETCOUNT:
      return count;
    case CB_GETCURSEL:
      return d->selection;
    case CB_SETCURSEL:
      // Passing -1 to clear the selection ends here too, so CB_ERR is also the answer to a
      // deliberate clear.
      if (!valid(wParam)) {
        d->selection = -1;
        return CB_ERR;
      }
      // Sends no CBN_SELCHANGE; that notification comes from ComboPick.
      SelectLocked(w, d, int(wParam));
      return LRESULT(wParam);
    case CB_GETLBTEXT:
      if (!valid(wParam) || !lParam) return CB_ERR;
      strcpy(reinterpret_cast<LPSTR>(lParam), d->items[wParam].text.c_str());
      return LRESULT(d->items[wParam].text.size());
    case CB_GETLBTEXTLEN:
      return valid(wParam) ? LRESULT(d->items[wParam].text.size()) : CB_ERR;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
      return FindItem(*d, wParam, reinterpret_cast<LPCSTR>(lParam), msg == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      // Matches by prefix, ignoring case, and leaves the selection alone when nothing is found.
      int at = FindItem(*d, wParam, reinterpret_cast<LPCSTR>(lParam), false);
      if (at != CB_ERR) SelectLocked(w, d, at);
      return at;
    }
    case CB_SETITEMDATA:
      if (!valid(wParam)) return CB_ERR;
      d->items[wParam].data = ULONG_PTR(lParam);
      return CB_OKAY;
    case CB_GETITEMDATA:
      return valid(wParam) ? LRESULT(d->items[wParam].data) : CB_ERR;
    case CB_SHOWDROPDOWN:
    case CB_LIMITTEXT:
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return FALSE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      std::string shown = w->text;
      if (IsDropDownList(w->style)) shown = d->selection >= 0 ? d->items[size_t(d->selection)].text : "";
      if (msg == WM_GETTEXTLENGTH) return LRESULT(shown.size());
      return CopyText(shown, reinterpret_cast<LPSTR>(lParam), int(wParam));
    }
    case WM_SETTEXT:
      if (IsDropDownList(w->style)) {
        // A drop-down list can't show free text, so setting it means selecting the item with that
        // text, ignoring case. With no match the selection stays.
        int at = FindItem(*d, WPARAM(-1), reinterpret_cast<LPCSTR>(lParam), true);
        if (at == CB_ERR) return CB_ERR;
        d->selection = at;
        return TRUE;
      }
      w->text = text();
      return TRUE;
    // Needs its own case: the default result of 0 would make window creation fail.
    case WM_NCCREATE:
      return TRUE;
    default:
      return 0;
  }
}

void EditType(HWND edit, const std::string& text) {
  // Everything is selected first, so the first accepted character replaces the old text and the
  // following ones are appended. If none is accepted, the old text stays.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  if (text.empty()) {
    EditKey(edit, std::string());  // the selection is deleted
    return;
  }
  for (size_t i = 0; i < text.size();) {
    const size_t n = CharBytes(text, i);
    // A refused character is skipped and the loop goes on: "12a3" typed into an ES_NUMBER box
    // leaves "123".
    EditKey(edit, text.substr(i, n));
    i += n;
  }
}

void ComboPick(HWND combo, int index) {
  if (TakesFocus(combo)) SetFocus(combo);
  // The parent may fill the list in reply to this, so the index is checked afterwards, against the
  // items present then.
  NotifyParent(combo, CBN_DROPDOWN);
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(combo);
    auto* d = DataLocked<ComboData>(combo);
    if (!w || !d || index < 0 || index >= int(d->items.size())) return;
    SelectLocked(w, d, index);
  }
  // The selection is already in place, so handlers of these three notifications can read it.
  NotifyParent(combo, CBN_SELENDOK);
  NotifyParent(combo, CBN_CLOSEUP);
  NotifyParent(combo, CBN_SELCHANGE);
}

int ButtonCheckLocked(HWND h) {
  Window* w = FindLocked(h);
  auto* d = DataLocked<ButtonData>(h);
  // -1 stands for a window without a check state. The caller holds the lock.
  return w && d && HasCheck(ButtonKind(w->style)) ? d->check : -1;
}

bool ComboItemsLocked(HWND h, std::vector<std::string>* items, int* selection) {
  auto* d = DataLocked<ComboData>(h);
  if (!d) return false;
  // Earlier contents are dropped and the strings copied, so the caller may go on using them once
  // it releases the lock.
  items->clear();
  for (const ComboItem& i : d->items) items->push_back(i.text);
  *selection = d->selection;
  return true;
}

bool ComboTextLocked(HWND h, std::string* text) {
  Window* w = FindLocked(h);
  auto* d = DataLocked<ComboData>(h);
  // Follows the same rule as WM_GETTEXT in ComboProc, but works for a caller that already holds
  // the lock; sending the message would try to take it again.
  if (!w || !d) return false;
  *text = IsDropDownList(w->style) ? (d->selection >= 0 ? d->items[size_t(d->selection)].text : "") : w->text;
  return true;
}

bool TakesFocus(HWND control) {
  // Takes the lock itself, so it must not be called with it held. WS_DISABLED plays no part in the
  // answer.
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(control);
  if (!w) return false;
  const std::string& cls = w->cls->name;
  if (cls == WC_BUTTON) return ButtonKind(w->style) != BS_GROUPBOX;
  if (cls == WC_EDIT || cls == WC_COMBOBOX) return true;
  // Scroll bars accept the focus when they are tab stops; static, up-down and progress controls
  // fall through to false.
  if (cls == WC_SCROLLBAR) return (w->style & WS_TABSTOP) != 0;
  return false;
}

void RegisterControlClasses() {
  // As with the bar classes, each factory must create the data type that its procedure looks up.
  AddSystemClass(WC_BUTTON, ButtonProc, 0, [] { return std::make_unique<ButtonData>(); });
  AddSystemClass(WC_STATIC, StaticProc, 0, [] { return std::make_unique<StaticData>(); });
  AddSystemClass(WC_EDIT, EditProc, 0, [] { return std::make_unique<EditData>(); });
  AddSystemClass(WC_COMBOBOX, ComboProc, 0, [] { return std::make_unique<ComboData>(); });
  RegisterBarClasses();
  AddSystemClass(WC_DIALOG, DialogProc, DLGWINDOWEXTRA, [] { return std::make_unique<DialogData>(); });
}

}  // namespace orv::ui

void InitCommonControls() { orv::ui::EnsureSystemClasses(); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  orv::ui::EnsureSystemClasses();
  // The classes are registered whatever the argument is; the result just reports whether the
  // structure was given with the expected size.
  return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
