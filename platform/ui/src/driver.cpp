// The test driver: acting as the user, and reading controls back.
#include <algorithm>

#include "ui/driver.h"
#include "ui_internal.h"

namespace orv::ui {
namespace {

// Lets a test act as the user: it finds dialogs, works their controls and reads their state back.
// Actions on a control go through Act, which checks under Lock() that the user could reach the
// control, releases the lock and then runs the action by OnWindowThread. The OrvDlg readers hold
// Lock() for their whole look and call helpers that expect it to be held. The driver callback sits
// under a lock of its own, apart from the windows.
struct DriverSlot {
  std::mutex lock;
  OrvDialogDriver driver;
};

DriverSlot& Slot() {
  static auto* s = new DriverSlot;  // lives until the process ends
  return *s;
}

std::vector<std::shared_ptr<Window>> DialogsLocked(LPCSTR caption) {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& w : AllWindowsLocked()) {
    auto* d = dynamic_cast<DialogData*>(w->data.get());
    // Leaves out dialogs still being set up, those on their way out, and child dialogs such as
    // property pages.
    if (!d || !d->initialised || w->destroying || (w->style & WS_CHILD)) continue;
    // A null caption matches every dialog; otherwise the whole text must be equal.
    if (caption && w->text != caption) continue;
    out.push_back(w);
  }
  return out;
}

// The highest serial is the dialog created last, so of nested dialogs with the same caption the
// inner one is found.
HWND NewestLocked(LPCSTR caption) {
  HWND best = nullptr;
  unsigned long serial = 0;
  for (auto& w : DialogsLocked(caption)) {
    auto* d = static_cast<DialogData*>(w->data.get());
    if (d->serial >= serial) {
      serial = d->serial;
      best = w->handle;
    }
  }
  return best;
}

// The control `id` of `dialog` when the user can reach it and `fits` says
// it is of the right kind; NULL otherwise.
HWND Reachable(HWND dialog, int id, const std::function<bool(const Window&)>& fits) {
  // `fits` runs with Lock() held, so it may look only at the Window it is given and must not call
  // anything that takes the lock.
  std::lock_guard<std::mutex> g(Lock());
  HWND h = ChildByIdLocked(dialog, id);
  Window* w = FindLocked(h);
  if (!w || !ReachableLocked(h) || !fits(*w)) return nullptr;
  return h;
}

bool OfClass(const Window& w, const char* cls) { return w.cls->name == cls; }

// Runs an action on the control's thread when the user can reach it.
BOOL Act(HWND dialog, int id, const std::function<bool(const Window&)>& fits,
         const std::function<void(HWND)>& action) {
  // Lock() is free again by the time the action runs, as it must be: actions send messages, and
  // their handlers take it.
  HWND h = Reachable(dialog, id, fits);
  if (!h) return FALSE;
  // The lambda refers to locals of this function, so it has to finish before the call returns.
  OnWindowThread(h, [&] { action(h); });
  // TRUE says that the action was run, not that the dialog did anything with it.
  return TRUE;
}

}  // namespace

// Returns a copy, so the driver runs without the slot's lock and may itself install another
// driver.
OrvDialogDriver CurrentDriver() {
  std::lock_guard<std::mutex> g(Slot().lock);
  return Slot().driver;
}

}  // namespace orv::ui

using namespace orv::ui;

// An empty driver is allowed: RunModal then closes dialogs as cancelled.
void OrvSetDialogDriver(OrvDialogDriver driver) {
  std::lock_guard<std::mutex> g(Slot().lock);
  Slot().driver = std::move(driver);
}

HWND OrvFindDialog(LPCSTR caption) {
  std::lock_guard<std::mutex> g(Lock());
  return NewestLocked(caption);
}

HWND OrvWaitForDialog(LPCSTR caption, DWORD milliseconds) {
  // The wait is stretched by the time scale: 200 ms at a scale of 1.5 becomes 300000 microseconds.
  const auto deadline =
      Clock::now() + std::chrono::microseconds(static_cast<long long>(milliseconds * 1000.0 * OrvTimeScale()));
  std::unique_lock<std::mutex> lock(Lock());
  for (;;) {
    // Looked up before each wait and under the same lock that guards `initialised`, so a dialog
    // that is ready already is found without a notification.
    if (HWND h = NewestLocked(caption)) return h;
    // Any notification, whatever its cause, leads to a new lookup. At the deadline there is one
    // last look, for a dialog that became ready just then.
    if (Signal().wait_until(lock, deadline) == std::cv_status::timeout) return NewestLocked(caption);
  }
}

std::string OrvDialogTemplate(HWND dialog) {
  std::lock_guard<std::mutex> g(Lock());
  auto* d = DataLocked<DialogData>(dialog);
  return d ? d->templateName : std::string();
}

HWND OrvCurrentPage(HWND sheet) { return PropSheet_GetCurrentPageHwnd(sheet); }

BOOL OrvDlgClick(HWND dialog, int id) {
  // Group boxes have the button class too, but there is nothing on them to click.
  return Act(
      dialog, id, [](const Window& w) { return OfClass(w, WC_BUTTON) && (w.style & BS_TYPEMASK) != BS_GROUPBOX; },
      [](HWND h) { SendMessageA(h, BM_CLICK, 0, 0); });
}

BOOL OrvDlgFocus(HWND dialog, int id) {
  HWND h = GetDlgItem(dialog, id);
  // Asked here and not in the test given to Act, because that test runs under Lock().
  if (!h || !TakesFocus(h)) return FALSE;
  return Act(dialog, id, [](const Window&) { return true; }, [](HWND c) { SetFocus(c); });
}

BOOL OrvDlgType(HWND dialog, int id, const std::string& text) {
  return Act(
      dialog, id, [](const Window& w) { return OfClass(w, WC_EDIT); },
      [&](HWND h) {
        // Focus comes first, as it does for a user who clicks into the field before typing.
        SetFocus(h);
        EditType(h, text);
      });
}

BOOL OrvDlgPick(HWND dialog, int id, int index) {
  std::vector<std::string> items = OrvDlgItems(dialog, id);
  // The index is checked against the current items, so neither -1 nor one past the end reaches
  // ComboPick.
  if (index < 0 || index >= int(items.size())) return FALSE;
  return Act(
      dialog, id, [](const Window& w) { return OfClass(w, WC_COMBOBOX); },
      [&](HWND h) { ComboPick(h, index); });
}

BOOL OrvDlgPickText(HWND dialog, int id, const std::string& text) {
  std::vector<std::string> items = OrvDlgItems(dialog, id);
  // Takes the first item that matches exactly, so a later duplicate can be picked only by its
  // index.
  auto at = std::find(items.begin(), items.end(), text);
  return at == items.end() ? FALSE : OrvDlgPick(dialog, id, int(at - items.begin()));
}

BOOL OrvDlgScroll(HWND dialog, int id, int code, int position) {
  return Act(
      dialog, id, [](const Window& w) { return OfClass(w, WC_SCROLLBAR); },
      [&](HWND h) {
        // A bar that takes no focus is still scrolled; the focus then stays where it was.
        if (TakesFocus(h)) SetFocus(h);
        HWND parent = ParentOf(h);
        // Scroll messages go to the bar's parent, and the bar's own handle in lParam tells it
        // which bar moved.
        const UINT msg = (StyleOf(h) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
        auto send = [&](int c, int pos) {
          SendMessageA(parent, msg, MAKEWPARAM(c, pos), reinterpret_cast<LPARAM>(h));
        };
        if (code == SB_THUMBTRACK) {
          // A drag is played in full: the bar itself is moved, then the parent hears of the
          // tracking, the release and, below, the end of the scroll.
          ScrollTrack(h, position);
          send(SB_THUMBTRACK, position);
          send(SB_THUMBPOSITION, position);
        } else {
          // Only the thumb codes carry a position; line and page steps send 0.
          send(code, code == SB_THUMBPOSITION ? position : 0);
        }
        // Each gesture closes with one SB_ENDSCROLL, which is not repeated when the caller asked
        // for just that code.
        if (code != SB_ENDSCROLL) send(SB_ENDSCROLL, 0);
      });
}

BOOL OrvDlgSpin(HWND dialog, int id, int clicks) {
  return Act(
      dialog, id, [](const Window& w) { return OfClass(w, UPDOWN_CLASS); },
      [&](HWND h) {
        // The sign gives the direction and the size the count: -3 makes three calls with false.
        for (int i = 0; i < std::abs(clicks); ++i) UpDownClick(h, clicks > 0);
      });
}

BOOL OrvDlgKey(HWND dialog, UINT virtualKey) {
  // Keys belong to the top-level dialog, so the handle of a property page works here too.
  HWND root = GetAncestor(dialog, GA_ROOT);
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!ReachableLocked(root)) return FALSE;
  }
  OnWindowThread(root, [&] { DialogKey(root, virtualKey); });
  return TRUE;
}

std::string OrvDlgText(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  HWND h = ChildByIdLocked(dialog, id);
  Window* w = FindLocked(h);
  if (!w) return std::string();
  std::string text;
  // A combo box gives its text through the helper; other controls use their window text.
  return ComboTextLocked(h, &text) ? text : w->text;
}

int OrvDlgCheck(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  return ButtonCheckLocked(ChildByIdLocked(dialog, id));
}

BOOL OrvDlgEnabled(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(ChildByIdLocked(dialog, id));
  // Looks only at the control's own flag; a disabled parent does not count.
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL OrvDlgVisible(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  return VisibleLocked(ChildByIdLocked(dialog, id)) ? TRUE : FALSE;
}

int OrvDlgFocused(HWND dialog) {
  std::lock_guard<std::mutex> g(Lock());
  Window* d = FindLocked(dialog);
  if (!d) return 0;
  // The focus is read from the queue of the dialog's own thread, so a test may ask from another
  // thread. 0 means that the focus is outside the dialog.
  Window* f = FindLocked(d->queue->focus);
  return f && IsDescendantLocked(dialog, f->handle) ? int(f->id) : 0;
}

std::vector<std::string> OrvDlgItems(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  std::vector<std::string> items;
  int selection;
  ComboItemsLocked(ChildByIdLocked(dialog, id), &items, &selection);
  return items;
}

int OrvDlgSelection(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  std::vector<std::string> items;
  // Starts at -1, so a control for which the helper sets nothing reads as having no selection.
  int selection = -1;
  ComboItemsLocked(ChildByIdLocked(dialog, id), &items, &selection);
  return selection;
}

OrvRange OrvDlgRange(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  OrvRange range;
  RangeLocked(ChildByIdLocked(dialog, id), &range);
  return range;
}

namespace {
// Writes one line per control and goes into its children before the next sibling, two spaces
// deeper each level. A focused OK button directly in the dialog reads `  Button 1 "OK" focused`.
// The caller holds Lock().
void DescribeLocked(HWND parent, int depth, std::string* out) {
  Window* p = FindLocked(parent);
  if (!p) return;
  for (HWND c : p->children) {
    Window* w = FindLocked(c);
    if (!w) continue;
    out->append(size_t(depth) * 2, ' ');
    *out += w->cls->name + " " + std::to_string(w->id) + " \"";
    std::string text;
    *out += (ComboTextLocked(c, &text) ? text : w->text) + "\"";
    if (int check = ButtonCheckLocked(c); check > 0) *out += check == BST_CHECKED ? " checked" : " indeterminate";
    OrvRange range;
    if (RangeLocked(c, &range))
      *out += " range " + std::to_string(range.low) + ".." + std::to_string(range.high) + " at " +
              std::to_string(range.position);
    std::vector<std::string> items;
    int selection;
    if (ComboItemsLocked(c, &items, &selection)) *out += " items " + std::to_string(items.size()) + " selected " + std::to_string(selection);
    if (w->style & WS_DISABLED) *out += " disabled";
    // The marks show the control's own style bits, so a control inside a hidden page is not itself
    // marked hidden.
    if (!(w->style & WS_VISIBLE)) *out += " hidden";
    if (w->queue->focus == c) *out += " focused";
    *out += "\n";
    DescribeLocked(c, depth + 1, out);
  }
}
}  // namespace

std::string OrvDescribeDialog(HWND dialog) {
  std::lock_guard<std::mutex> g(Lock());
  Window* d = FindLocked(dialog);
  if (!d) return "(no dialog)\n";
  std::string out = "dialog \"" + d->text + "\"\n";
  DescribeLocked(dialog, 1, &out);
  return out;
}
