// Windows, message queues, sending across threads, and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "ui_test_support.h"

namespace orv::win32 {
// Declared by hand, so it must match the library's definition. The timer test calls it after each
// change of ORV_TIME_SCALE.
ORV_WIN32 void ReloadTimeScaleForTest();
}

namespace {

using Lines = std::vector<std::string>;

// A class whose windows log what they hear, by their text.
LRESULT CALLBACK LoggingProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  char name[32] = "";
  const char* what = nullptr;
  switch (msg) {
    case WM_CREATE:
      what = "WM_CREATE";
      break;
    case WM_DESTROY:
      what = "WM_DESTROY";
      break;
    case WM_NCDESTROY:
      what = "WM_NCDESTROY";
      break;
    case WM_USER:
      return LRESULT(GetCurrentThreadId()) + l;  // who answers, and what it was given
    case WM_USER + 1:
      // Asks the window in wParam (of another thread) while this thread is asked.
      return SendMessageA(reinterpret_cast<HWND>(w), WM_USER, 0, l) + 1;
    default:
      return DefWindowProcA(h, msg, w, l);
  }
  if (msg == WM_CREATE) {
    // On creation the name comes from the creation parameters, later from the window itself; both
    // calls cut it to 31 characters and a terminator.
    lstrcpynA(name, reinterpret_cast<const CREATESTRUCTA*>(l)->lpszName, sizeof name);
  } else {
    GetWindowTextA(h, name, sizeof name);
  }
  g_log.Add(std::string(what) + " " + name);
  return 0;
}

// The class stays registered for the whole process, so only the first call registers it and checks
// that a duplicate is refused. The flag has no lock: call this on the test's thread before
// starting threads that make windows.
void RegisterLoggingClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSA c{};
  c.lpfnWndProc = LoggingProc;
  c.lpszClassName = "OrvLogging";
  ASSERT_NE(RegisterClassA(&c), 0);
  done = true;
  EXPECT_EQ(RegisterClassA(&c), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
}

// A parent makes the window a child unless WS_POPUP is given; then the parent becomes its owner.
// For a child, the menu argument carries the control id.
HWND Make(const char* name, HWND parent = nullptr, DWORD style = 0, int id = 0) {
  return CreateWindowExA(0, "OrvLogging", name, style | (parent && !(style & WS_POPUP) ? WS_CHILD : 0), 0, 0, 10, 10,
                         parent, reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
}

TEST(Windows, DestructionComesInTheOrderOfWindows) {
  RegisterLoggingClass();
  HWND top = Make("top");
  HWND a = Make("a", top, 0, 1);
  HWND b = Make("b", top, 0, 2);
  HWND a1 = Make("a1", a, 0, 3);
  HWND owned = Make("owned", top, WS_POPUP);
  EXPECT_EQ(GetParent(a1), a);
  EXPECT_EQ(GetParent(owned), top);  // a top-level window's parent is its owner
  EXPECT_EQ(GetAncestor(a1, GA_ROOT), top);
  EXPECT_TRUE(IsChild(top, a1));
  EXPECT_FALSE(IsChild(top, owned));
  EXPECT_EQ(GetDlgItem(top, 2), b);
  EXPECT_EQ(GetDlgCtrlID(a1), 3);
  EXPECT_EQ(g_log.Take(), (Lines{"WM_CREATE top", "WM_CREATE a", "WM_CREATE b", "WM_CREATE a1", "WM_CREATE owned"}));
  EXPECT_TRUE(DestroyWindow(top));
  // The owned window goes first, with both its messages. Then WM_DESTROY runs from parent to child
  // and WM_NCDESTROY from child to parent, so a1 hears the first after a and the second before a.
  EXPECT_EQ(g_log.Take(), (Lines{"WM_DESTROY owned", "WM_NCDESTROY owned", "WM_DESTROY top", "WM_DESTROY a",
                                 "WM_DESTROY a1", "WM_DESTROY b", "WM_NCDESTROY a1", "WM_NCDESTROY a",
                                 "WM_NCDESTROY b", "WM_NCDESTROY top"}));
  for (HWND h : {top, a, b, a1, owned}) EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(DestroyWindow(top));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(Windows, ChildrenAndSiblingsInTheirOrder) {
  RegisterLoggingClass();
  HWND top = Make("top");
  HWND a = Make("a", top);
  HWND b = Make("b", top);
  HWND c = Make("c", top);
  HWND owned = Make("owned", top, WS_POPUP);
  // A new child goes to the front of its siblings: creating a, b, c gives the order c, b, a. 42 is
  // no GW_ command and yields null.
  const struct {
    HWND from;
    UINT command;
    HWND expected;
  } cases[] = {
      {top, GW_CHILD, c},       {c, GW_HWNDNEXT, b},    {b, GW_HWNDNEXT, a},  {a, GW_HWNDNEXT, nullptr},
      {a, GW_HWNDPREV, b},      {c, GW_HWNDPREV, nullptr}, {a, GW_CHILD, nullptr}, {top, GW_HWNDNEXT, nullptr},
      {top, 42, nullptr},       {b, 42, nullptr},
  };
  for (const auto& t : cases) EXPECT_EQ(GetWindow(t.from, t.command), t.expected) << t.command;
  EXPECT_NE(GetWindow(top, GW_CHILD), owned) << "an owned window is no child";
  DestroyWindow(c);
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  DestroyWindow(top);
  EXPECT_EQ(GetWindow(top, GW_CHILD), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  // The log is shared by all tests, so the lines of this one are dropped.
  g_log.Take();
}

TEST(Queues, PostedMessagesComeInOrderThenTheQuit) {
  RegisterLoggingClass();
  HWND w = Make("w");
  PostMessageA(w, WM_USER + 5, 1, 0);
  PostMessageA(nullptr, WM_USER + 6, 2, 0);  // to the thread
  PostMessageA(w, WM_USER + 7, 3, 0);
  PostQuitMessage(9);
  MSG msg;
  // The filter skips the two earlier messages, and PM_NOREMOVE leaves the queue whole for the loop
  // below.
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 7, WM_USER + 7, PM_NOREMOVE));  // a range
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_TRUE(PeekMessageA(&msg, w, 0, 0, PM_NOREMOVE));  // the window's, not the thread's
  EXPECT_EQ(msg.wParam, 1u);
  std::vector<std::pair<UINT, WPARAM>> got;
  while (GetMessageA(&msg, nullptr, 0, 0)) got.emplace_back(msg.message, msg.wParam);
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER + 5, 1}, {WM_USER + 6, 2}, {WM_USER + 7, 3}}));
  // GetMessageA returns 0 for WM_QUIT but still fills msg, so the exit code 9 can be read after
  // the loop.
  EXPECT_EQ(msg.message, UINT(WM_QUIT));
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
  g_log.Take();
}

// A thread with a window of its own, serving its queue until WM_QUIT.
struct WindowThread {
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> id{0};
  std::thread thread;

  // Returns only once the far window exists. The window class must be registered first, since a
  // failed creation leaves the handle null and this wait would not end.
  WindowThread() {
    thread = std::thread([this] {
      HWND w = Make("far");
      id = GetCurrentThreadId();
      // Stored after id, so whoever sees a window also sees a valid thread id.
      window = w;
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
      // Has to happen here, because a window can be destroyed only by the thread that made it.
      DestroyWindow(w);
    });
    while (!window) std::this_thread::yield();
  }
  ~WindowThread() {
    // Ends the far thread's message loop; the join then waits until it has destroyed its window.
    PostThreadMessageA(id, WM_QUIT, 0, 0);
    thread.join();
  }
};

TEST(Queues, AMessageSentToAnotherThreadIsHandledOnThatThread) {
  RegisterLoggingClass();
  WindowThread far;
  EXPECT_EQ(SendMessageA(far.window, WM_USER, 0, 7), LRESULT(far.id) + 7);
  // The far window asks back a window of this thread while this thread
  // waits for its answer: this thread still answers.
  HWND near = Make("near");
  // The far thread sends WM_USER with 100 to near, whose procedure runs here inside this waiting
  // call and returns this thread's id + 100; the far side adds 1.
  EXPECT_EQ(SendMessageA(far.window, WM_USER + 1, reinterpret_cast<WPARAM>(near), 100),
            LRESULT(GetCurrentThreadId()) + 100 + 1);
  // SetWindowText reaches the far window on its thread too.
  EXPECT_TRUE(SetWindowTextA(far.window, "renamed"));
  char text[16];
  EXPECT_EQ(GetWindowTextA(far.window, text, sizeof text), 7);
  EXPECT_STREQ(text, "renamed");
  EXPECT_FALSE(DestroyWindow(far.window)) << "only its own thread destroys a window";
  DestroyWindow(near);
  g_log.Take();
}

TEST(Queues, ASenderToAThreadThatEndsGetsZero) {
  RegisterLoggingClass();
  std::atomic<HWND> window{nullptr};
  std::thread silent([&] {
    window = Make("silent");
    // The pause gives the sender time to get its message in while the window still exists.
    Sleep(50);  // takes no message, then ends
  });
  while (!window) std::this_thread::yield();
  // LoggingProc would have answered with the thread id + 7, so 0 shows that it never ran.
  EXPECT_EQ(SendMessageA(window, WM_USER, 0, 7), 0);  // waits until the thread has ended
  silent.join();
  EXPECT_FALSE(IsWindow(window)) << "a thread's windows end with it";
  g_log.Take();
}

void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) { g_log.Add("tick"); }

TEST(Timers, TicksFollowTheScaledClockUntilKilled) {
  setenv("ORV_TIME_SCALE", "0.01", 1);
  orv::win32::ReloadTimeScaleForTest();
  RegisterLoggingClass();
  HWND w = Make("timed");
  EXPECT_EQ(SetTimer(w, 5, 3000, nullptr), 5u);  // 30 ms once scaled
  // Without a window the id passed in is ignored; the returned one is needed to kill the timer.
  // Its period is 20 ms once scaled.
  const UINT_PTR threadTimer = SetTimer(nullptr, 0, 2000, CountTick);
  EXPECT_NE(threadTimer, 0u);
  const DWORD start = GetTickCount();
  int windowTicks = 0;
  MSG msg;
  while (windowTicks < 3 && GetMessageA(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_TIMER && msg.hwnd == w) {
      EXPECT_EQ(msg.wParam, 5u);
      ++windowTicks;
    }
    // Dispatching is what calls CountTick; the thread timer's messages carry no window and are not
    // counted above.
    DispatchMessageA(&msg);
  }
  const DWORD took = GetTickCount() - start;
  // Three periods make 90 ms; the bound leaves 10 ms for coarse clocks.
  EXPECT_GE(took, 80u);    // three periods of 30 ms
  EXPECT_LT(took, 1500u);  // not three of 3 s
  EXPECT_GE(g_log.Take().size(), 3u);  // the thread timer's procedure ran beside
  EXPECT_TRUE(KillTimer(w, 5));
  EXPECT_TRUE(KillTimer(nullptr, threadTimer));
  EXPECT_FALSE(KillTimer(w, 5));
  // Over three periods of the slower timer, so one still alive would have posted a tick by now.
  Sleep(100);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // A timer on another thread's window cannot be set.
  WindowThread far;
  EXPECT_EQ(SetTimer(far.window, 1, 100, nullptr), 0u);
  DestroyWindow(w);
  g_log.Take();
  unsetenv("ORV_TIME_SCALE");
  // The scale holds for the whole process, so it is read again once the variable is gone;
  // otherwise later tests would keep the fast clock.
  orv::win32::ReloadTimeScaleForTest();
}

}  // namespace
