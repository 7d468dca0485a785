// Events, mutexes, waits and critical sections.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

#include "sync_internal.h"
#include "win32/sync.h"
#include "win32/system.h"

namespace orv::win32 {

std::mutex& SyncLock() {
  static std::mutex* lock = new std::mutex;  // lives until the process ends
  return *lock;
}

std::condition_variable& SyncSignal() {
  static std::condition_variable* signal = new std::condition_variable;
  return *signal;
}

namespace {

// A waitable object that may carry a name. The name table counts the open
// handles of each named object, so a name disappears with its last handle
// and a lookup by name never meets an object that is being destroyed.
class NamedWaitable : public Waitable {
 public:
  using Waitable::Waitable;
  void OnHandleClosed() override;
  std::string name;   // empty: unnamed
  int handles = 0;    // open handles of a named object, under NameLock()
};

std::mutex& NameLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::unordered_map<std::string, NamedWaitable*>& Names() {
  static auto* names = new std::unordered_map<std::string, NamedWaitable*>;
  return *names;
}

void NamedWaitable::OnHandleClosed() {
  if (name.empty()) return;
  std::lock_guard<std::mutex> g(NameLock());
  if (--handles == 0) Names().erase(name);
}

class EventObject final : public NamedWaitable {
 public:
  EventObject(bool manual, bool initial)
      : NamedWaitable(ObjectKind::Event), manual_(manual), signaled_(initial) {}
  bool IsSignaled(const ThreadRecord*) const override { return signaled_; }
  bool Acquire(ThreadRecord*) override {
    if (!manual_) signaled_ = false;
    return false;
  }
  void Set() { signaled_ = true; }
  void Reset() { signaled_ = false; }

 private:
  const bool manual_;
  bool signaled_;  // under SyncLock()
};

// Creates a named or unnamed object, or opens the existing object of that
// name. `make` builds a fresh object; `initialise` runs for a fresh object
// only, before any other thread can see it.
template <class T, class Make>
HANDLE CreateNamed(ObjectKind kind, LPCSTR lpName, Make make) {
  if (!lpName || !*lpName) {
    T* object = make();
    SetLastError(ERROR_SUCCESS);
    return NewHandle(object);
  }
  std::lock_guard<std::mutex> g(NameLock());
  auto it = Names().find(lpName);
  if (it != Names().end()) {
    if (it->second->kind() != kind) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    ++it->second->handles;
    HANDLE h = NewHandle(it->second);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  T* object = make();
  object->name = lpName;
  object->handles = 1;
  Names().emplace(object->name, object);
  HANDLE h = NewHandle(object);
  SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE OpenNamed(ObjectKind kind, LPCSTR lpName) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(NameLock());
  auto it = Names().find(lpName);
  if (it == Names().end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (it->second->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second->handles;
  return NewHandle(it->second);
}

}  // namespace

class MutexObject final : public NamedWaitable {
 public:
  MutexObject() : NamedWaitable(ObjectKind::Mutex) {}
  bool IsSignaled(const ThreadRecord* waiter) const override {
    return owner_ == nullptr || owner_ == waiter;
  }
  bool Acquire(ThreadRecord* waiter) override {
    if (owner_ == waiter) {
      ++recursion_;
      return false;
    }
    owner_ = waiter;
    recursion_ = 1;
    AddRef();
    waiter->owned.push_back(this);
    bool wasAbandoned = abandoned_;
    abandoned_ = false;
    return wasAbandoned;
  }
  // Returns true when the calling thread gave the mutex up entirely; the
  // caller then drops the owner's reference after unlocking.
  bool Unlock(ThreadRecord* self, bool* notOwner) {
    if (owner_ != self) {
      *notOwner = true;
      return false;
    }
    *notOwner = false;
    if (--recursion_ > 0) return false;
    owner_ = nullptr;
    auto& list = self->owned;
    list.erase(std::find(list.begin(), list.end(), this));
    return true;
  }
  void Abandon() {
    owner_ = nullptr;
    recursion_ = 0;
    abandoned_ = true;
  }

 private:
  ThreadRecord* owner_ = nullptr;  // under SyncLock()
  int recursion_ = 0;
  bool abandoned_ = false;
};

std::vector<MutexObject*> AbandonMutexesLocked(ThreadRecord* t) {
  std::vector<MutexObject*> list;
  list.swap(t->owned);
  for (MutexObject* m : list) m->Abandon();
  return list;
}

void DropMutexReferences(const std::vector<MutexObject*>& list) {
  for (MutexObject* m : list) m->Release();
}

Ref<Waitable> LookupWaitable(HANDLE h) {
  if (h == GetCurrentThread()) {
    ThreadRecord* self = CurrentThread();
    self->AddRef();
    return Ref<Waitable>(self);
  }
  Ref<KernelObject> r = LookupHandle(h);
  if (!r) return Ref<Waitable>();
  switch (r->kind()) {
    case ObjectKind::Event:
    case ObjectKind::Mutex:
    case ObjectKind::Thread: {
      auto* w = static_cast<Waitable*>(r.get());
      w->AddRef();
      return Ref<Waitable>(w);
    }
    default:
      return Ref<Waitable>();
  }
}

}  // namespace orv::win32

using namespace orv::win32;

// ---------------------------------------------------------------------
// Events

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return CreateNamed<EventObject>(ObjectKind::Event, lpName, [&] {
    return new EventObject(bManualReset != FALSE, bInitialState != FALSE);
  });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) { return OpenNamed(ObjectKind::Event, lpName); }

static BOOL ChangeEvent(HANDLE hEvent, bool set) {
  Ref<EventObject> e = LookupAs<EventObject>(hEvent, ObjectKind::Event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(SyncLock());
    if (set) {
      e->Set();
    } else {
      e->Reset();
    }
  }
  if (set) SyncSignal().notify_all();
  return TRUE;
}

BOOL SetEvent(HANDLE hEvent) { return ChangeEvent(hEvent, true); }
BOOL ResetEvent(HANDLE hEvent) { return ChangeEvent(hEvent, false); }

// ---------------------------------------------------------------------
// Mutexes

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  return CreateNamed<MutexObject>(ObjectKind::Mutex, lpName, [&] {
    auto* m = new MutexObject;
    if (bInitialOwner) {
      // Nobody else can see the object yet; the lock keeps the owner's
      // list consistent with a concurrent abandonment of this thread.
      std::lock_guard<std::mutex> g(SyncLock());
      m->Acquire(CurrentThread());
    }
    return m;
  });
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) { return OpenNamed(ObjectKind::Mutex, lpName); }

BOOL ReleaseMutex(HANDLE hMutex) {
  Ref<MutexObject> m = LookupAs<MutexObject>(hMutex, ObjectKind::Mutex);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ThreadRecord* self = CurrentThread();
  bool notOwner = false;
  bool freed;
  {
    std::lock_guard<std::mutex> g(SyncLock());
    freed = m->Unlock(self, &notOwner);
  }
  if (notOwner) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (freed) {
    SyncSignal().notify_all();
    m->Release();  // the owner's reference, taken when it was acquired
  }
  return TRUE;
}

// ---------------------------------------------------------------------
// Waits

namespace {

// Waits until `ready` (run under the lock) gives a result or the deadline
// passes (WAIT_TIMEOUT). A suspended thread neither takes a signal nor
// returns until resumed. A terminated thread gets kStopped and must stop.
constexpr DWORD kStopped = 0xFFFFFFF0u;

template <class Ready>
DWORD WaitLoop(DWORD dwMilliseconds, Ready ready) {
  ThreadRecord* self = CurrentThread();
  const bool infinite = dwMilliseconds == INFINITE;
  const Clock::time_point deadline = infinite ? Clock::time_point::max()
                                              : Now() + ScaledDuration(dwMilliseconds);
  std::unique_lock<std::mutex> lock(SyncLock());
  for (;;) {
    if (self->terminated) return kStopped;
    if (self->suspendCount == 0) {
      std::optional<DWORD> result = ready(self);
      if (result) return *result;
      if (!infinite && Now() >= deadline) return WAIT_TIMEOUT;
    }
    if (infinite || self->suspendCount > 0) {
      SyncSignal().wait(lock);
    } else {
      SyncSignal().wait_until(lock, deadline);
    }
  }
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
  // A terminated thread stops before it looks at handles its terminator
  // may already have closed.
  StopIfTerminated();
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Ref<Waitable> objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < nCount; ++i) {
    objects[i] = LookupWaitable(lpHandles[i]);
    if (!objects[i]) {
      // Closed after this thread was terminated: stop rather than fail.
      for (auto& r : objects) r = Ref<Waitable>();
      StopIfTerminated();
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  DWORD result;
  if (bWaitAll) {
    // The same object twice cannot be taken "all at once".
    for (DWORD i = 0; i < nCount; ++i) {
      for (DWORD j = i + 1; j < nCount; ++j) {
        if (objects[i].get() == objects[j].get()) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    result = WaitLoop(dwMilliseconds, [&](ThreadRecord* self) -> std::optional<DWORD> {
      for (DWORD i = 0; i < nCount; ++i) {
        if (!objects[i]->IsSignaled(self)) return std::nullopt;
      }
      std::optional<DWORD> result = WAIT_OBJECT_0;
      for (DWORD i = 0; i < nCount; ++i) {
        if (objects[i]->Acquire(self) && *result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
      }
      return result;
    });
  } else {
    result = WaitLoop(dwMilliseconds, [&](ThreadRecord* self) -> std::optional<DWORD> {
      for (DWORD i = 0; i < nCount; ++i) {
        if (objects[i]->IsSignaled(self)) {
          return objects[i]->Acquire(self) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
        }
      }
      return std::nullopt;
    });
  }
  if (result == kStopped) {
    for (auto& r : objects) r = Ref<Waitable>();
    StopTerminatedThread(CurrentThread());
  }
  return result;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

void Sleep(DWORD dwMilliseconds) {
  ThreadRecord* self = CurrentThread();
  if (dwMilliseconds == 0) {
    // A yield that still passes the suspension gate.
    bool go;
    {
      std::unique_lock<std::mutex> lock(SyncLock());
      go = PassGate(lock, self);
    }
    if (!go) StopTerminatedThread(self);
    std::this_thread::yield();
    return;
  }
  if (WaitLoop(dwMilliseconds, [](ThreadRecord*) -> std::optional<DWORD> { return std::nullopt; }) ==
      kStopped) {
    StopTerminatedThread(self);
  }
}

// ---------------------------------------------------------------------
// Critical sections: a recursive mutex in a block of their own, made on
// first use when the record was only zeroed.

namespace {

std::recursive_mutex* SectionLock(LPCRITICAL_SECTION cs) {
  void* p = __atomic_load_n(&cs->DebugInfo, __ATOMIC_ACQUIRE);
  if (p) return static_cast<std::recursive_mutex*>(p);
  auto* fresh = new std::recursive_mutex;
  void* expected = nullptr;
  if (__atomic_compare_exchange_n(&cs->DebugInfo, &expected, static_cast<void*>(fresh), false,
                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return fresh;
  }
  delete fresh;
  return static_cast<std::recursive_mutex*>(expected);
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  std::memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
  lpCriticalSection->DebugInfo = new std::recursive_mutex;
  lpCriticalSection->LockCount = -1;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  InitializeCriticalSection(lpCriticalSection);
  lpCriticalSection->SpinCount = dwSpinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  StopIfTerminated();
  SectionLock(lpCriticalSection)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  SectionLock(lpCriticalSection)->unlock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  return SectionLock(lpCriticalSection)->try_lock() ? TRUE : FALSE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  void* p = __atomic_exchange_n(&lpCriticalSection->DebugInfo, nullptr, __ATOMIC_ACQ_REL);
  delete static_cast<std::recursive_mutex*>(p);
}
