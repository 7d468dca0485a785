// Internals of the window layer: the window table, thread queues, and the
// helpers the controls, dialogs and the test driver share.
//
// Every window, queue and timer is kept under one process-wide lock, and
// every change that a waiting thread may care for (a message posted or
// sent, a reply, a dialog ended) wakes all waiters through one condition
// variable; each re-checks what it waits for. Window procedures are always
// called without the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <utility>

#include "ui/driver.h"
#include "ui/ui.h"

namespace orv::ui {

using Clock = std::chrono::steady_clock;

std::mutex& Lock();
std::condition_variable& Signal();

// The state a class of window keeps beside the common fields.
struct WindowData {
  virtual ~WindowData() = default;
};

struct WindowClass {
  std::string name;
  WNDPROC proc = nullptr;
  UINT style = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  bool system = false;
  std::function<std::unique_ptr<WindowData>()> makeData;  // system classes
};

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  TIMERPROC proc;
  Clock::duration period;
  Clock::time_point due;
};

// The message queue of one thread.
struct ThreadQueue {
  DWORD threadId = 0;
  bool alive = true;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> incoming;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  // A modal loop of this thread may have ended: its GetMessage returns
  // WM_NULL once so that the loop looks.
  bool wake = false;
  HWND focus = nullptr;
  HWND active = nullptr;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  std::shared_ptr<ThreadQueue> queue;
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // top-level windows
  std::vector<HWND> children;  // in the order they were made
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  std::string text;
  std::vector<unsigned char> extra;
  RECT rect{};
  bool destroying = false;
  std::unique_ptr<WindowData> data;
  // The client area's pixels (ui/gdi.h), made at first use.
  std::vector<uint32_t> surface;
  int surfaceWidth = 0;
  int surfaceHeight = 0;
};

// ---------------------------------------------------------------------
// Under Lock():
Window* FindLocked(HWND h);
template <class T>
T* DataLocked(HWND h) {
  Window* w = FindLocked(h);
  return w ? dynamic_cast<T*>(w->data.get()) : nullptr;
}
// True when h lies below ancestor (not h == ancestor).
bool IsDescendantLocked(HWND ancestor, HWND h);
// The top-level window above h (h itself when it is one).
HWND RootLocked(HWND h);
// Shown, and every parent shown.
bool VisibleLocked(HWND h);
// Could the user reach it: shown and enabled, with every window above it.
bool ReachableLocked(HWND h);
// The child of `parent` with identifier `id` (NULL when none).
HWND ChildByIdLocked(HWND parent, int id);
std::vector<std::shared_ptr<Window>> WindowsOfLocked(const ThreadQueue* q);
std::vector<std::shared_ptr<Window>> AllWindowsLocked();
// Removes the windows of a thread that ended, without messages.
void ForgetWindowsOfLocked(const ThreadQueue* q);

// ---------------------------------------------------------------------
// Without the lock:
// The calling thread's queue (made at first use).
std::shared_ptr<ThreadQueue> CurrentQueue();
// Calls the window's procedure on the calling thread.
LRESULT Deliver(HWND h, UINT message, WPARAM wParam, LPARAM lParam);
// The focus leaves h or its descendants (WM_KILLFOCUS to the focused one).
void LoseFocusWithin(HWND h);
// Sends WM_COMMAND with a notification to the parent of a control.
void NotifyParent(HWND control, WORD code);
// The parent of a child window, NULL otherwise.
HWND ParentOf(HWND h);
DWORD StyleOf(HWND h);
std::string ClassOf(HWND h);
// Runs fn on the window's own thread (at once when that is the caller).
void OnWindowThread(HWND h, const std::function<void()>& fn);
// Registers a system class.
void AddSystemClass(const char* name, WNDPROC proc, int wndExtra,
                    std::function<std::unique_ptr<WindowData>()> makeData);
// Registers the system classes once.
void EnsureSystemClasses();
// Copies text into a caller's buffer of max bytes, never cutting a
// character; returns the bytes copied.
int CopyText(const std::string& text, LPSTR out, int max);

// ---------------------------------------------------------------------
// Control procedures and the internal actions of the user on them.
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK UpDownProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ProgressProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
void RegisterControlClasses();
void RegisterBarClasses();

// Typing: select all, then one character at a time.
void EditType(HWND edit, const std::string& text);
// Picking an item of a combo box as the user does.
void ComboPick(HWND combo, int index);
// Clicking an up-down control's arrow (up: toward its upper end).
void UpDownClick(HWND updown, bool up);
// The thumb position GetScrollInfo reports while the user drags it.
void ScrollTrack(HWND scrollBar, int position);
// Pressing a key in a dialog.
void DialogKey(HWND dialog, UINT vk);
// Whether a control takes the focus when the user acts on it.
bool TakesFocus(HWND control);

// Control states for the driver (under Lock()).
int ButtonCheckLocked(HWND h);  // -1: not a check or radio button
bool ComboItemsLocked(HWND h, std::vector<std::string>* items, int* selection);
bool RangeLocked(HWND h, OrvRange* range);
bool ComboTextLocked(HWND h, std::string* text);

// ---------------------------------------------------------------------
// Dialogs.
struct ModalState {
  bool ended = false;
  INT_PTR result = 0;
};

struct DialogData : WindowData {
  std::string templateName;
  std::shared_ptr<ModalState> state = std::make_shared<ModalState>();
  int defaultId = 0;
  bool initialised = false;
  unsigned long serial = 0;  // order of opening
};

// A parsed template.
struct ControlTemplate {
  std::string cls;
  std::string text;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
};
struct DialogTemplate {
  std::string caption;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::vector<ControlTemplate> controls;
};
// Parses one template ("DIALOG ..." to "END"); false with a message that
// names the line.
bool ParseDialogTemplate(const char* text, size_t size, DialogTemplate* out, std::string* error);
// The template of a module's RT_DIALOG resource; false when missing or
// wrong (reported on stderr).
bool LoadDialogTemplate(HINSTANCE instance, LPCSTR name, DialogTemplate* out);
std::string TemplateName(LPCSTR name);
// Makes a dialog from a template: controls, WM_INITDIALOG, shown when the
// template says so (or `show`). NULL on failure.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& t, const std::string& name,
                              HWND parent, DLGPROC proc, LPARAM param, bool show);
// Runs a modal dialog's loop (the driver, or without one ended at once
// with `cancelled`); destroys it.
INT_PTR RunModal(HWND dialog, HWND owner, INT_PTR cancelled);
// The driver's view.
std::shared_ptr<ModalState> ModalStateOf(HWND dialog);

}  // namespace orv::ui
