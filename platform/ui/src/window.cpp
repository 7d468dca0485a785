// Windows: the table, classes, creation and destruction, fields, text,
// enabling, showing and the keyboard focus.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <unordered_map>

#include "ui_internal.h"

namespace orv::ui {
namespace {

// Keeps the process-wide tables of windows and classes and carries out the window calls on them. A
// call takes Lock(), looks the handle up and reads or changes its record; where a window must be
// told, the lock is released first and the message sent after, so state is read again once a
// handler has run. Creation enters a window in the table before its first message, and destruction
// removes it only after WM_NCDESTROY. Focus and active window belong to a thread's queue, the
// foreground window to the whole process.
struct Tables {
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::map<std::string, std::shared_ptr<WindowClass>> classes;  // upper-case names
  // Handles go up by 0x10 (0x10010, 0x10020, ...) and are not reused, so a stale handle is simply
  // not found instead of naming a newer window.
  uintptr_t nextHandle = 0x10010;
  HWND foreground = nullptr;
};

// The static is built once even when threads race to the first call; the contents still need
// Lock().
Tables& T() {
  static auto* t = new Tables;  // lives until the process ends
  return *t;
}

// Makes class names compare without regard to case. The cast matters: toupper is undefined for a
// negative char.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::shared_ptr<WindowClass> FindClass(LPCSTR name) {
  if (!name) return nullptr;
  // Must come before the lock is taken: AddSystemClass locks the same mutex, which one thread
  // cannot take twice.
  EnsureSystemClasses();
  std::lock_guard<std::mutex> g(Lock());
  auto it = T().classes.find(Upper(name));
  return it == T().classes.end() ? nullptr : it->second;
}

BOOL AddClass(std::shared_ptr<WindowClass> cls) {
  if (cls->name.empty() || !cls->proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(Lock());
  // operator[] makes an empty slot for a new name, so a filled slot means the name is taken, by a
  // system class or another one.
  auto& slot = T().classes[Upper(cls->name)];
  if (slot) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return FALSE;
  }
  slot = std::move(cls);
  return TRUE;
}

// FindLocked that also sets the last error, for the public calls. The pointer is good only while
// the caller holds Lock().
Window* Checked(HWND h) {
  Window* w = FindLocked(h);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// Removes a window from the table and from its parent, with its timers.
void RemoveLocked(HWND h) {
  auto it = T().windows.find(h);
  if (it == T().windows.end()) return;
  // Keeps the record alive after the erase, as the rest of the function still reads its parent and
  // queue.
  std::shared_ptr<Window> w = it->second;
  T().windows.erase(it);
  if (Window* p = FindLocked(w->parent)) {
    auto& c = p->children;
    c.erase(std::remove(c.begin(), c.end(), h), c.end());
  }
  auto& timers = w->queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [h](const Timer& t) { return t.hwnd == h; }),
               timers.end());
  // No queue may go on naming a window that has left the table, so focus, active and foreground
  // are cleared with it.
  if (w->queue->focus == h) w->queue->focus = nullptr;
  if (w->queue->active == h) w->queue->active = nullptr;
  if (T().foreground == h) T().foreground = nullptr;
}

// WM_DESTROY to the window, then to its children.
void SendDestroy(HWND h) {
  // Sent before the children are listed, so the handler still has them all, and those it destroys
  // itself are not visited again.
  SendMessageA(h, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (Window* w = FindLocked(h)) children = w->children;
    // Marked before their own WM_DESTROY: a handler that calls DestroyWindow on one of these
    // children then gets TRUE at once instead of starting a second destruction.
    for (HWND c : children)
      if (Window* cw = FindLocked(c)) cw->destroying = true;
  }
  for (HWND c : children) SendDestroy(c);
}

// WM_NCDESTROY to the children, then to the window, which then goes.
void FinishDestroy(HWND h) {
  // Works bottom up, the reverse of SendDestroy. For A with child B and grandchild C, WM_DESTROY
  // goes A, B, C and WM_NCDESTROY goes C, B, A. The list is a copy because RemoveLocked takes each
  // child out of its parent's own list.
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (Window* w = FindLocked(h)) children = w->children;
  }
  for (HWND c : children) FinishDestroy(c);
  SendMessageA(h, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> g(Lock());
  // Only now does the handle stop working; during WM_NCDESTROY the window can still be looked up.
  RemoveLocked(h);
}

}  // namespace

Window* FindLocked(HWND h) {
  if (!h) return nullptr;
  auto it = T().windows.find(h);
  return it == T().windows.end() ? nullptr : it->second.get();
}

// Follows parent links only, not owners, so a dialog is no descendant of the window that owns it.
bool IsDescendantLocked(HWND ancestor, HWND h) {
  for (Window* w = FindLocked(h); w && w->parent; w = FindLocked(w->parent))
    if (w->parent == ancestor) return true;
  return false;
}

// Returns NULL for an unknown handle; when a parent is no longer in the table, the last window
// found counts as the root.
HWND RootLocked(HWND h) {
  Window* w = FindLocked(h);
  while (w && w->parent) {
    Window* p = FindLocked(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->handle : nullptr;
}

bool VisibleLocked(HWND h) {
  for (Window* w = FindLocked(h); w; w = FindLocked(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (!w->parent) return true;
  }
  // Reached when h is unknown or the chain breaks before a top-level window; both count as not
  // visible.
  return false;
}

bool ReachableLocked(HWND h) {
  for (Window* w = FindLocked(h); w; w = FindLocked(w->parent)) {
    if (!(w->style & WS_VISIBLE) || (w->style & WS_DISABLED) || w->destroying) return false;
    if (!w->parent) return true;
  }
  return false;
}

// Looks at direct children only; with duplicate identifiers the one made first wins.
HWND ChildByIdLocked(HWND parent, int id) {
  Window* p = FindLocked(parent);
  if (!p) return nullptr;
  for (HWND c : p->children)
    if (Window* w = FindLocked(c); w && int(w->id) == id) return c;
  return nullptr;
}

// The shared pointers keep the records alive even if the windows are removed meanwhile. The order
// is that of the hash table, so callers cannot rely on it.
std::vector<std::shared_ptr<Window>> WindowsOfLocked(const ThreadQueue* q) {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [h, w] : T().windows)
    if (w->queue.get() == q) out.push_back(w);
  return out;
}

std::vector<std::shared_ptr<Window>> AllWindowsLocked() {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [h, w] : T().windows) out.push_back(w);
  return out;
}

void ForgetWindowsOfLocked(const ThreadQueue* q) {
  // Walks the copied list, since RemoveLocked erases from the table itself.
  for (auto& w : WindowsOfLocked(q)) RemoveLocked(w->handle);
}

HWND ParentOf(HWND h) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(h);
  return w ? w->parent : nullptr;
}

DWORD StyleOf(HWND h) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(h);
  return w ? w->style : 0;
}

std::string ClassOf(HWND h) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(h);
  return w ? w->cls->name : std::string();
}

// Unlike AddClass it replaces an entry of the same name. The system mark is what makes
// UnregisterClassA refuse the class.
void AddSystemClass(const char* name, WNDPROC proc, int wndExtra,
                    std::function<std::unique_ptr<WindowData>()> makeData) {
  auto cls = std::make_shared<WindowClass>();
  cls->name = name;
  cls->proc = proc;
  cls->wndExtra = wndExtra;
  cls->system = true;
  cls->makeData = std::move(makeData);
  std::lock_guard<std::mutex> g(Lock());
  T().classes[Upper(name)] = std::move(cls);
}

// Other threads wait here until the first call has finished. RegisterControlClasses must not come
// back here, so it cannot use RegisterClassA or create windows: re-entering call_once on the same
// flag deadlocks.
void EnsureSystemClasses() {
  static std::once_flag once;
  std::call_once(once, RegisterControlClasses);
}

// max counts the terminating zero, so max 1 yields an empty string and returns 0. Without a usable
// buffer nothing is written.
int CopyText(const std::string& text, LPSTR out, int max) {
  if (!out || max <= 0) return 0;
  size_t n = text.size();
  if (n > size_t(max - 1)) {
    // Backs up over UTF-8 continuation bytes (10xxxxxx). For the bytes 61 C3 A9 and max 3, n
    // starts at 2, where A9 continues a character; n becomes 1, where C3 starts one, so only 61 is
    // copied.
    n = size_t(max - 1);
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // not inside a character
  }
  memcpy(out, text.data(), n);
  out[n] = '\0';
  return int(n);
}

// Parent and identifier are read under the lock and the message sent after it. MAKEWPARAM puts the
// identifier in the low word and the code in the high word: id 5 with code 1 gives 0x00010005. A
// control without a parent notifies nobody.
void NotifyParent(HWND control, WORD code) {
  HWND parent;
  int id;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(control);
    if (!w || !w->parent) return;
    parent = w->parent;
    id = int(w->id);
  }
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

void LoseFocusWithin(HWND h) {
  std::shared_ptr<ThreadQueue> q;
  HWND focus;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(h);
    if (!w) return;
    // Holds the window's own queue, which may not be the caller's, and keeps it usable if the
    // handler destroys the window.
    q = w->queue;
    focus = q->focus;
    if (!focus || (focus != h && !IsDescendantLocked(h, focus))) return;
  }
  // The window still has the focus while it hears of the loss; a handler
  // that moves the focus elsewhere keeps its move.
  SendMessageA(focus, WM_KILLFOCUS, 0, 0);
  std::lock_guard<std::mutex> g(Lock());
  if (q->focus == focus) q->focus = nullptr;
}

}  // namespace orv::ui

using namespace orv::ui;

WORD RegisterClassA(const WNDCLASSA* c) {
  if (!c || !c->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // System classes go in first, so that a program class with one of their names is refused as a
  // duplicate.
  EnsureSystemClasses();
  auto cls = std::make_shared<WindowClass>();
  cls->name = c->lpszClassName;
  cls->proc = c->lpfnWndProc;
  cls->style = c->style;
  // A negative size becomes 0, because CreateWindowExA converts it to size_t when it allocates the
  // extra bytes.
  cls->wndExtra = c->cbWndExtra > 0 ? c->cbWndExtra : 0;
  cls->instance = c->hInstance;
  static std::atomic<WORD> atom{0xC000};
  // The atom only signals success, as FindClass goes by name; a refused class uses none up.
  return AddClass(std::move(cls)) ? atom.fetch_add(1) : 0;
}

WORD RegisterClassExA(const WNDCLASSEXA* c) {
  if (!c || c->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Positional, so the order must match WNDCLASSA. The structure size and the small icon are
  // dropped.
  WNDCLASSA plain{c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance,
                  c->hIcon, c->hCursor, c->hbrBackground, c->lpszMenuName, c->lpszClassName};
  return RegisterClassA(&plain);
}

BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
  if (!lpClassName) return FALSE;
  std::lock_guard<std::mutex> g(Lock());
  auto it = T().classes.find(Upper(lpClassName));
  // System classes are reported as if they did not exist, so a program cannot remove them.
  if (it == T().classes.end() || it->second->system) {
    SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
    return FALSE;
  }
  // A class stays registered while any window of it is in the table, including one still being
  // destroyed.
  for (auto& [h, w] : T().windows)
    if (w->cls == it->second) {
      SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
      return FALSE;
    }
  T().classes.erase(it);
  return TRUE;
}

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                     int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam) {
  std::shared_ptr<WindowClass> cls = FindClass(lpClassName);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  w->proc = cls->proc;
  // Ties the window to the creating thread; DestroyWindow and SetFocus refuse it to others.
  w->queue = CurrentQueue();
  w->style = dwStyle;
  w->exStyle = dwExStyle;
  w->instance = hInstance;
  w->text = lpWindowName ? lpWindowName : "";
  w->extra.assign(size_t(cls->wndExtra), 0);
  // CW_USEDEFAULT is a marker, not a size, and must not enter the sums below. X 10 and width 100
  // give left 10, right 110; a default width gives right 10.
  auto coordinate = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
  w->rect = RECT{coordinate(X), coordinate(Y), coordinate(X) + coordinate(nWidth),
                 coordinate(Y) + coordinate(nHeight)};
  // Made before the first message, so the class's procedure finds its data already in WM_NCCREATE.
  if (cls->makeData) w->data = cls->makeData();
  const bool child = (dwStyle & WS_CHILD) != 0;
  HWND h;
  {
    std::lock_guard<std::mutex> g(Lock());
    // A child needs a living parent, and this is checked before the window enters the table, so
    // failure leaves nothing to undo. For a child, hMenu carries the identifier.
    if (child) {
      Window* p = FindLocked(hWndParent);
      if (!p) {
        SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
        return nullptr;
      }
      w->parent = hWndParent;
      w->id = reinterpret_cast<LONG_PTR>(hMenu);
    } else if (hWndParent) {
      // The owner is stored as a top-level window even when the caller passes a control inside it.
      w->owner = RootLocked(hWndParent);
    }
    h = reinterpret_cast<HWND>(T().nextHandle);
    T().nextHandle += 0x10;
    w->handle = h;
    // In the table before any message goes out, so handlers can use the new handle at once.
    T().windows[h] = w;
    if (child) FindLocked(hWndParent)->children.push_back(h);
  }
  // Carries the caller's raw values, CW_USEDEFAULT included, unlike the stored rect.
  CREATESTRUCTA cs{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X, LONG(dwStyle),
                   lpWindowName, lpClassName, dwExStyle};
  // A zero answer drops the window without WM_DESTROY or WM_NCDESTROY; a -1 from WM_CREATE below
  // takes the full way through DestroyWindow.
  if (!SendMessageA(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    std::lock_guard<std::mutex> g(Lock());
    RemoveLocked(h);
    return nullptr;
  }
  if (SendMessageA(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    // Set after DestroyWindow, whose handlers may change the last error.
    SetLastError(1400);
    return nullptr;
  }
  return h;
}

// Only the creating thread may destroy a window. Owned windows go first, then the focus leaves,
// then WM_DESTROY runs down the tree and WM_NCDESTROY up it.
BOOL DestroyWindow(HWND hWnd) {
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = Checked(hWnd);
    if (!w) return FALSE;
    if (w->queue != me) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler that calls DestroyWindow again during destruction gets TRUE and causes no second
    // round.
    if (w->destroying) return TRUE;
    w->destroying = true;
    // Only collected here, because destroying them sends messages and changes the table being
    // walked. Windows they own in turn follow by recursion.
    for (auto& [h, other] : T().windows)
      if (other->owner == hWnd && !other->destroying) owned.push_back(h);
  }
  for (HWND o : owned) DestroyWindow(o);
  // Before WM_DESTROY, so that the focused window hears WM_KILLFOCUS while the whole tree still
  // stands.
  LoseFocusWithin(hWnd);
  SendDestroy(hWnd);
  FinishDestroy(hWnd);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  std::lock_guard<std::mutex> g(Lock());
  return FindLocked(hWnd) ? TRUE : FALSE;
}

BOOL IsChild(HWND hWndParent, HWND hWnd) {
  std::lock_guard<std::mutex> g(Lock());
  return IsDescendantLocked(hWndParent, hWnd) ? TRUE : FALSE;
}

// Falls back to the owner for a top-level window, where ParentOf gives NULL.
HWND GetParent(HWND hWnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hWnd);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hWnd);
  if (!w) return nullptr;
  // Children are kept in the order they were made; the last is on top.
  if (uCmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.back();
  Window* p = FindLocked(w->parent);
  if (!p || (uCmd != GW_HWNDNEXT && uCmd != GW_HWNDPREV)) return nullptr;
  const auto& c = p->children;
  const auto at = std::find(c.begin(), c.end(), hWnd);
  if (at == c.end()) return nullptr;
  // Next means lower, hence earlier in the list. With children made A, B, C, GW_CHILD gives C,
  // next of C is B, next of A is NULL, and previous of B is C.
  if (uCmd == GW_HWNDNEXT) return at == c.begin() ? nullptr : *(at - 1);
  return at + 1 == c.end() ? nullptr : *(at + 1);
}

HWND GetAncestor(HWND hwnd, UINT gaFlags) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hwnd);
  if (!w) return nullptr;
  switch (gaFlags) {
    case GA_PARENT:
      return w->parent;
    case GA_ROOT:
      return RootLocked(hwnd);
    case GA_ROOTOWNER: {
      HWND h = RootLocked(hwnd);
      // Climbs from owner to owner; each was stored as a root by CreateWindowExA, so parent links
      // need no second look.
      for (Window* r = FindLocked(h); r && r->owner; r = FindLocked(r->owner)) h = r->owner;
      return h;
    }
    default:
      return nullptr;
  }
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hWnd);
  if (!w) return 0;
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return w->queue->threadId;
}

int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hWnd);
  return w ? CopyText(w->cls->name, lpClassName, nMaxCount) : 0;
}

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE:
      // CreateWindowExA gives up on zero, so a procedure that passes WM_NCCREATE on relies on this
      // answer.
      return TRUE;
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindLocked(hWnd);
      if (!w) return FALSE;
      w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindLocked(hWnd);
      return w ? CopyText(w->text, reinterpret_cast<LPSTR>(lParam), int(wParam)) : 0;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindLocked(hWnd);
      return w ? LRESULT(w->text.size()) : 0;
    }
    case WM_CLOSE:
      // Closing means destroying unless the window's procedure handles WM_CLOSE itself.
      DestroyWindow(hWnd);
      return 0;
    default:
      // Zero for WM_CREATE lets creation go on, since only -1 stops it.
      return 0;
  }
}

LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

// Negative indices name fixed fields; others are byte offsets into the class's extra bytes. Zero
// can be a stored value as well as a failure.
LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hWnd);
  if (!w) return 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return LONG_PTR(w->style);
    case GWL_EXSTYLE:
      return LONG_PTR(w->exStyle);
    case GWLP_USERDATA:
      return w->userData;
    default:
      break;
  }
  // The whole value must fit. With 16 extra bytes and an 8-byte LONG_PTR, offset 8 passes (8 + 8 =
  // 16) and 9 fails. The sign is tested first, as the cast would make a negative index huge.
  if (nIndex < 0 || size_t(nIndex) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR v;
  // memcpy because the offset need not be aligned for a LONG_PTR.
  memcpy(&v, w->extra.data() + nIndex, sizeof v);
  return v;
}

// Returns the previous value. Style changes here set the bits only: no message is sent and the
// focus stays, unlike EnableWindow and ShowWindow. The instance and parent can be read but not
// set, and end in the index error.
LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hWnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // Takes effect with the next message. A caller that subclasses a window keeps the returned
      // procedure and passes messages on through CallWindowProcA.
      w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = dwNewLong;
      return old;
    case GWL_STYLE:
      old = LONG_PTR(w->style);
      w->style = DWORD(dwNewLong);
      return old;
    case GWL_EXSTYLE:
      old = LONG_PTR(w->exStyle);
      w->exStyle = DWORD(dwNewLong);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = dwNewLong;
      return old;
    default:
      break;
  }
  if (nIndex < 0 || size_t(nIndex) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  memcpy(&old, w->extra.data() + nIndex, sizeof old);
  memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
  return old;
}

LONG GetWindowLongA(HWND hWnd, int nIndex) { return LONG(GetWindowLongPtrA(hWnd, nIndex)); }
LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
  return LONG(SetWindowLongPtrA(hWnd, nIndex, dwNewLong));
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  // Emptied first, so the caller has a terminated string even when the handle is wrong or the
  // procedure writes nothing.
  lpString[0] = '\0';
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Asks by message instead of reading the field, so a procedure can supply its own text.
  return int(SendMessageA(hWnd, WM_GETTEXT, WPARAM(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthA(HWND hWnd) { return int(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

// Returns whether the window was disabled before, not whether the call succeeded.
BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  BOOL wasDisabled;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = Checked(hWnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    // No change, no messages: enabling an enabled window or disabling a disabled one ends here.
    if (bEnable ? !wasDisabled : wasDisabled) return wasDisabled;
    w->style = bEnable ? (w->style & ~DWORD(WS_DISABLED)) : (w->style | DWORD(WS_DISABLED));
  }
  // Also covers a focused descendant. It takes the lock itself, so it must stay outside the block
  // above.
  if (!bEnable) LoseFocusWithin(hWnd);
  SendMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return wasDisabled;
}

// Looks at the window's own bit only; ReachableLocked also asks the parents.
BOOL IsWindowEnabled(HWND hWnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(hWnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Every command but SW_HIDE counts as showing. The result is the earlier state of the window's own
// bit, whatever its parents' state.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  const bool show = nCmdShow != SW_HIDE;
  bool wasVisible;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = Checked(hWnd);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    if (show == wasVisible) return wasVisible;
    w->style = show ? (w->style | DWORD(WS_VISIBLE)) : (w->style & ~DWORD(WS_VISIBLE));
  }
  if (!show) LoseFocusWithin(hWnd);
  SendMessageA(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  return wasVisible;
}

BOOL IsWindowVisible(HWND hWnd) {
  std::lock_guard<std::mutex> g(Lock());
  return VisibleLocked(hWnd) ? TRUE : FALSE;
}

// NULL takes the focus away from the thread's window. The old window is told first, while it still
// holds the focus, and the new one only once the queue names it.
HWND SetFocus(HWND hWnd) {
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  HWND old;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (hWnd) {
      Window* w = Checked(hWnd);
      if (!w || w->queue != me) return nullptr;
    }
    old = me->focus;
    if (old == hWnd) return old;
  }
  if (old) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  {
    std::lock_guard<std::mutex> g(Lock());
    if (me->focus != old) return old;  // the loser's handler moved the focus itself
    // The WM_KILLFOCUS handler may have destroyed the window that was to get the focus; then
    // nobody gets it.
    if (hWnd && !FindLocked(hWnd)) hWnd = nullptr;
    me->focus = hWnd;
  }
  if (hWnd) SendMessageA(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  std::lock_guard<std::mutex> g(Lock());
  return me->focus;
}

BOOL SetForegroundWindow(HWND hWnd) {
  std::lock_guard<std::mutex> g(Lock());
  if (!Checked(hWnd)) return FALSE;
  // Stores the top-level window, even for a child. The thread's active window is left as it is.
  T().foreground = RootLocked(hWnd);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> g(Lock());
  return T().foreground;
}

// Reaches only windows of the calling thread; the return value is the window active before, NULL
// also when there was none.
HWND SetActiveWindow(HWND hWnd) {
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hWnd);
  if (!w || w->queue != me) return nullptr;
  HWND old = me->active;
  me->active = RootLocked(hWnd);
  return old;
}

HWND GetActiveWindow() {
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  std::lock_guard<std::mutex> g(Lock());
  return me->active;
}

BOOL SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = Checked(hWnd);
    if (!w) return FALSE;
    RECT& r = w->rect;
    if (!(uFlags & SWP_NOMOVE)) {
      // Right and bottom shift before left and top are overwritten, which keeps the size. Moving
      // left 10, right 110 to X 30 adds 20 to right, giving 30 and 130.
      r.right += X - r.left;
      r.bottom += Y - r.top;
      r.left = X;
      r.top = Y;
    }
    if (!(uFlags & SWP_NOSIZE)) {
      // Measured from left and top after the move, so one call can both move and resize.
      r.right = r.left + cx;
      r.bottom = r.top + cy;
    }
  }
  // After the lock is released, as ShowWindow takes it and sends messages.
  if (uFlags & SWP_SHOWWINDOW) ShowWindow(hWnd, SW_SHOWNA);
  if (uFlags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = w->rect;
  return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = Checked(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

// A NULL handle is accepted too; the call checks the handle and records no area to repaint.
BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) { return IsWindow(hWnd) || !hWnd; }
BOOL UpdateWindow(HWND hWnd) { return IsWindow(hWnd); }
