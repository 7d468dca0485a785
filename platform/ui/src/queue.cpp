// Message queues: sending within and across threads, posting, taking and
// dispatching messages, and timers.
#include <algorithm>
#include <cmath>
#include <map>

#include "ui_internal.h"
#include "win32/modules.h"

namespace orv::ui {
namespace {

// Gives each calling thread its own queue, made on first use and reached through a thread-local
// holder or, from another thread, through a map by thread id. A send runs the window procedure
// directly when the caller owns the window; otherwise it parks a record in the owner's incoming
// list and waits until it is marked done. Posts join the owner's posted list, and Take picks the
// next item for the get, peek and wait calls. One mutex guards queues and windows, one condition
// variable wakes all waiters to recheck their own state, and window procedures run with the mutex
// released.
struct Queues {
  std::map<DWORD, std::shared_ptr<ThreadQueue>> byThread;
  UINT_PTR nextThreadTimer = 0x7FF0;
};

Queues& Q() {
  static auto* q = new Queues;  // lives until the process ends
  return *q;
}

// Ends the queue of a thread that ends: waiting senders get 0, and the
// thread's windows go without messages.
void EndQueue(const std::shared_ptr<ThreadQueue>& q) {
  {
    // SendAcross tests `alive` under this same lock before it queues anything, so no sender can
    // slip a message in after the list is cleared and then wait forever.
    std::lock_guard<std::mutex> g(Lock());
    q->alive = false;
    for (auto& s : q->incoming) s->done = true;
    q->incoming.clear();
    ForgetWindowsOfLocked(q.get());
    Q().byThread.erase(q->threadId);
  }
  Signal().notify_all();
}

// The destructor of the thread-local instance is what notices that a thread ends. A thread that
// never needed a queue has nothing to end.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) EndQueue(queue);
  }
};
ORV_LOADED_THREAD_LOCAL QueueHolder t_queue;

// An internal message that runs a function on a window's thread (for the
// test driver); the cookie keeps it apart from any application message.
constexpr UINT kRunMessage = 0xBFFF;
constexpr WPARAM kRunCookie = 0x4F72764Eu;

// Call with Lock() held. A null filter passes everything; otherwise only the window itself and its
// descendants pass, so thread messages, which have no window, are held back.
bool InFilter(HWND filter, HWND h) {
  return !filter || (h && (h == filter || IsDescendantLocked(filter, h)));
}

bool InRange(UINT message, UINT low, UINT high) {
  return (low == 0 && high == 0) || (message >= low && message <= high);
}

// Handles one message sent by another thread.
void Serve(const std::shared_ptr<SentMessage>& s, const ThreadQueue* me) {
  // The window may have been destroyed between the send and now, so ownership is checked again. If
  // it no longer belongs to this thread the answer is 0, and the sender is still released.
  bool mine;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(s->hwnd);
    mine = w && w->queue.get() == me;
  }
  LRESULT r = mine ? Deliver(s->hwnd, s->message, s->wParam, s->lParam) : 0;
  {
    std::lock_guard<std::mutex> g(Lock());
    s->result = r;
    // Result and flag change under one lock, so a sender that sees `done` also sees the result.
    s->done = true;
  }
  Signal().notify_all();
}

// Serves the messages other threads have sent to this one. Called and
// returns with `lock` held. Returns true when it served any.
bool ServeIncoming(std::unique_lock<std::mutex>& lock, ThreadQueue* me) {
  bool any = false;
  while (!me->incoming.empty()) {
    auto s = me->incoming.front();
    // Taken off the list before the lock is dropped: the window procedure may itself send or fetch
    // messages, and that nested call must not serve the same record again.
    me->incoming.pop_front();
    lock.unlock();
    Serve(s, me);
    lock.lock();
    any = true;
  }
  return any;
}

LRESULT SendAcross(const std::shared_ptr<ThreadQueue>& target, HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Fetched before locking, because CurrentQueue takes the same non-recursive mutex when it has to
  // make the queue.
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  auto s = std::make_shared<SentMessage>(SentMessage{h, msg, w, l});
  std::unique_lock<std::mutex> lock(Lock());
  // The target thread may have ended since SendMessageA looked up the window; nobody would answer
  // then.
  if (!target->alive) return 0;
  target->incoming.push_back(s);
  Signal().notify_all();
  // While waiting, this thread still answers what is sent to it, so two
  // threads that send to each other do not lock up.
  while (!s->done) {
    // Serving releases the lock, so the reply may have arrived meanwhile. `done` is tested again
    // before sleeping, or that wake-up would be missed.
    if (ServeIncoming(lock, me.get())) continue;
    Signal().wait(lock);
  }
  return s->result;
}

// Clamps the milliseconds, scales them and keeps at least 1 ms, so a small time scale can't make a
// timer due without pause. For example, 50 ms at scale 0.5 gives 25000 us, and at scale 0.01 the
// 500 us is raised to 1000.
Clock::duration TimerPeriod(UINT elapse) {
  if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
  if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
  double us = double(elapse) * 1000.0 * OrvTimeScale();
  if (us < 1000.0) us = 1000.0;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(static_cast<long long>(us)));
}

// One pass over the queue: sent messages are served, then a posted
// message, WM_QUIT or a due timer is looked for. With `wait` it blocks
// until one comes.
bool Take(LPMSG out, HWND filter, UINT low, UINT high, bool remove, bool wait) {
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  std::unique_lock<std::mutex> lock(Lock());
  for (;;) {
    // Must come before the scans below, since it drops the lock and other threads may then change
    // the lists being iterated.
    ServeIncoming(lock, me.get());
    for (auto it = me->posted.begin(); it != me->posted.end(); ++it) {
      if (!InFilter(filter, it->hwnd) || !InRange(it->message, low, high)) continue;
      *out = *it;
      if (remove) me->posted.erase(it);
      return true;
    }
    // Quit is a flag, not a list entry: it surfaces only once no matching posted message is left,
    // and repeated requests merge into one with the last exit code. The window filter does not
    // apply to it, but the message range does.
    if (me->quit && InRange(WM_QUIT, low, high)) {
      *out = MSG{nullptr, WM_QUIT, WPARAM(me->quitCode), 0, GetTickCount(), {}};
      if (remove) me->quit = false;
      return true;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    if (InRange(WM_TIMER, low, high))
      for (Timer& t : me->timers) {
        if (!InFilter(filter, t.hwnd)) continue;
        if (t.due <= now) {
          *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), GetTickCount(), {}};
          // Counted from now rather than from the missed time, so a late timer does not fire in a
          // burst. With a 100 ms period, due at 100 and taken at 350, it fires once and is next
          // due at 450.
          if (remove) t.due = now + t.period;
          return true;
        }
        next = std::min(next, t.due);
      }
    // Comes last and ignores both filters; the empty WM_NULL lets a blocked call return.
    if (me->wake) {
      *out = MSG{nullptr, WM_NULL, 0, 0, GetTickCount(), {}};
      if (remove) me->wake = false;
      return true;
    }
    if (!wait) return false;
    // No matching timer is running. Waiting until the largest time point may overflow inside the
    // library, so the wait is left open-ended.
    if (next == Clock::time_point::max()) {
      Signal().wait(lock);
    } else {
      Signal().wait_until(lock, next);
    }
  }
}

}  // namespace

std::mutex& Lock() {
  static auto* m = new std::mutex;  // lives until the process ends
  return *m;
}

std::condition_variable& Signal() {
  static auto* c = new std::condition_variable;
  return *c;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!t_queue.queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> g(Lock());
    Q().byThread[q->threadId] = q;
    t_queue.queue = std::move(q);
  }
  return t_queue.queue;
}

LRESULT Deliver(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunMessage && wParam == kRunCookie) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
  }
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(h);
    if (!w) return 0;
    // Copied out under the lock and called after it, because the procedure may take the lock again
    // or destroy its own window.
    proc = w->proc;
  }
  return proc ? proc(h, message, wParam, lParam) : 0;
}

// Passing the address of `fn` works because the send returns only after the function has run or
// the request was dropped. With an unknown window it does not run at all.
void OnWindowThread(HWND h, const std::function<void()>& fn) {
  SendMessageA(h, kRunMessage, kRunCookie, reinterpret_cast<LPARAM>(&fn));
}

}  // namespace orv::ui

using namespace orv::ui;

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> target;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    target = w->queue;
  }
  if (target == CurrentQueue()) return Deliver(hWnd, Msg, wParam, lParam);
  return SendAcross(target, hWnd, Msg, wParam, lParam);
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    w->queue->posted.push_back(MSG{hWnd, Msg, wParam, lParam, GetTickCount(), {}});
  }
  Signal().notify_all();
  return TRUE;
}

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // A thread may post to itself before it has a queue, so one is made here. Another thread must
  // already have its own, or the post fails.
  if (idThread == GetCurrentThreadId()) CurrentQueue();
  {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Q().byThread.find(idThread);
    if (it == Q().byThread.end()) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    it->second->posted.push_back(MSG{nullptr, Msg, wParam, lParam, GetTickCount(), {}});
  }
  Signal().notify_all();
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  {
    std::lock_guard<std::mutex> g(Lock());
    me->quit = true;
    me->quitCode = nExitCode;
  }
  Signal().notify_all();
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Take(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) return FALSE;
  return Take(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false) ? TRUE
                                                                                             : FALSE;
}

BOOL WaitMessage() {
  MSG m;
  // Nothing is removed, so the item that ended the wait is still there for the next fetch. Serving
  // sent messages alone does not end it.
  Take(&m, nullptr, 0, 0, false, true);
  return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  // Take puts the timer procedure in lParam, so such a timer bypasses the window procedure and
  // works without a window.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  if (!lpMsg->hwnd) return 0;
  {
    std::shared_ptr<ThreadQueue> me = CurrentQueue();
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindLocked(lpMsg->hwnd);
    if (!w || w->queue != me) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  return Deliver(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  const Clock::duration period = TimerPeriod(uElapse);
  std::lock_guard<std::mutex> g(Lock());
  if (hWnd) {
    Window* w = FindLocked(hWnd);
    if (!w || w->queue != me) {
      SetLastError(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  const Clock::time_point due = Clock::now() + period;
  for (Timer& t : me->timers)
    if (t.hwnd == hWnd && t.id == nIDEvent && (hWnd || nIDEvent)) {
      t.proc = lpTimerFunc;
      t.period = period;
      t.due = due;
      return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
    }
  UINT_PTR id = nIDEvent;
  if (!hWnd) id = Q().nextThreadTimer++;
  me->timers.push_back(Timer{hWnd, id, lpTimerFunc, period, due});
  Signal().notify_all();
  return hWnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  std::shared_ptr<ThreadQueue> q;
  std::lock_guard<std::mutex> g(Lock());
  if (hWnd) {
    Window* w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = w->queue;
  } else {
    // Looked up in the map because the lock is already held here and CurrentQueue might take it
    // again. A thread without a queue has no timers to kill.
    auto it = Q().byThread.find(GetCurrentThreadId());
    if (it == Q().byThread.end()) return FALSE;
    q = it->second;
  }
  auto& timers = q->timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  if (it == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  timers.erase(it);
  return TRUE;
}
