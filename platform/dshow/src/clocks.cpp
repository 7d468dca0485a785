// The system clock and the test clock, over one list of advises.
#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "dshow/clocks.h"
#include "dshow/src/dshow_internal.h"

namespace orv::dshow {
namespace {

// Stands for no due time: NextDue returns it for an empty list, and a periodic advise that would
// overflow is parked there.
constexpr REFERENCE_TIME kNever = std::numeric_limits<REFERENCE_TIME>::max();

// The advises of a clock, by due time. The owner holds its lock around
// every call.
class Advises {
 public:
  HRESULT Once(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    // The sign of offset is tested before the subtraction, so the overflow test cannot itself
    // overflow. The sum is then at most kNever.
    if (!event || base < 0 || offset < 0 || base > kNever - offset) return E_INVALIDARG;
    return Add(base + offset, 0, event, cookie);
  }
  HRESULT Periodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE handle, DWORD_PTR* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    // A period of zero is refused because zero marks a one-shot advise in the list.
    if (!handle || start < 0 || period <= 0) return E_INVALIDARG;
    return Add(start, period, handle, cookie);
  }
  HRESULT Remove(DWORD_PTR cookie) {
    const auto it = std::find_if(list_.begin(), list_.end(), [&](const Advise& a) { return a.cookie == cookie; });
    // A one-shot advise that has already fired is gone from the list, so removing it gives
    // S_FALSE.
    if (it == list_.end()) return S_FALSE;
    list_.erase(it);
    return S_OK;
  }
  // Sets every advise due at now, earliest first; a periodic one moves to
  // its first period after now, a one-shot one goes.
  void Fire(REFERENCE_TIME now) {
    std::stable_sort(list_.begin(), list_.end(), [](const Advise& a, const Advise& b) { return a.due < b.due; });
    std::vector<Advise> kept;
    for (Advise& a : list_) {
      if (a.due > now) {
        kept.push_back(a);
        continue;
      }
      SetEvent(reinterpret_cast<HANDLE>(a.handle));
      if (a.period == 0) continue;
      // Missed periods are skipped, not made up for. With due 100, period 30 and now 170, periods
      // is 70 / 30 + 1 = 3 and the new due time is 190. When now equals the due time, it moves by
      // one period.
      const REFERENCE_TIME periods = (now - a.due) / a.period + 1;
      // Dividing the remaining range by the period finds an overflow before the multiplication
      // could cause it.
      a.due = periods > (kNever - a.due) / a.period ? kNever : a.due + periods * a.period;
      kept.push_back(a);
    }
    list_ = std::move(kept);
  }
  REFERENCE_TIME NextDue() const {
    REFERENCE_TIME next = kNever;
    // A full scan is needed because Add appends without regard to due time.
    for (const Advise& a : list_) next = std::min(next, a.due);
    return next;
  }
  ULONG Count() const { return ULONG(list_.size()); }

 private:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due, period;
    DWORD_PTR handle;
  };
  HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, DWORD_PTR handle, DWORD_PTR* cookie) {
    // The counter is raised before use, so the first cookie is 1 and zero can mean no advise.
    list_.push_back({++lastCookie_, due, period, handle});
    *cookie = lastCookie_;
    return S_OK;
  }
  std::vector<Advise> list_;
  DWORD_PTR lastCookie_ = 0;
};

REFERENCE_TIME PlatformTime() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);  // 10 MHz: 100 ns units
  return now.QuadPart;
}

class SystemClock : public com::Unknown<SystemClock, IReferenceClock> {
 public:
  // The event resets itself and starts unset. A wake sent while the thread is busy stays set, so
  // the next wait returns at once.
  SystemClock() : wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~SystemClock() override {
    if (thread_) {
      {
        // The lock is dropped before the wait below, since the thread needs it to read quit_.
        // Holding it would deadlock. The event is closed last because the thread waits on it.
        std::lock_guard<std::mutex> g(lock_);
        quit_ = true;
      }
      SetEvent(wake_);
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
    }
    if (wake_) CloseHandle(wake_);
  }
  void* Find(REFIID riid) {
    return IsEqualIID(riid, IID_IReferenceClock) ? static_cast<IReferenceClock*>(this) : nullptr;
  }

  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = PlatformTime();
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) override {
    return Changed([&] { return advises_.Once(base, offset, event, cookie); });
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE handle,
                              DWORD_PTR* cookie) override {
    return Changed([&] { return advises_.Periodic(start, period, handle, cookie); });
  }
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
    // The thread is not woken for a removal. At worst it wakes at the old due time, finds nothing
    // to fire and waits again.
    std::lock_guard<std::mutex> g(lock_);
    return advises_.Remove(cookie);
  }

 private:
  // Changes the list under the lock, then wakes the thread (started on the
  // first advise) to look at the new first due time.
  template <class F>
  HRESULT Changed(F change) {
    std::lock_guard<std::mutex> g(lock_);
    const HRESULT hr = change();
    if (FAILED(hr)) return hr;
    // The new thread blocks on the lock until this call leaves, so its first pass sees the
    // finished list.
    if (!thread_) thread_ = CreateThread(nullptr, 0, &SystemClock::Main, this, 0, nullptr);
    if (!thread_) return E_OUTOFMEMORY;
    SetEvent(wake_);
    return hr;
  }
  static DWORD WINAPI Main(LPVOID self) {
    static_cast<SystemClock*>(self)->Loop();
    return 0;
  }
  void Loop() {
    for (;;) {
      DWORD wait = INFINITE;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (quit_) return;
        const REFERENCE_TIME now = PlatformTime();
        // Firing comes before the next due time is read, so what remains lies after now and the
        // wait is at least 1 ms.
        advises_.Fire(now);
        const REFERENCE_TIME next = advises_.NextDue();
        if (next != kNever) {
          // Rounds 100 ns units up to milliseconds: 25000 units give 3 ms. Rounding down would
          // wake the thread early and make it loop until the due time.
          const REFERENCE_TIME ms = (next - now + 9999) / 10000;
          // A distant due time is waited for in steps of at most a minute, which also keeps the
          // value within a DWORD.
          wait = DWORD(std::min<REFERENCE_TIME>(std::max<REFERENCE_TIME>(ms, 1), 60000));
        }
      }
      // The wait is outside the lock, so advises can be added and removed meanwhile.
      WaitForSingleObject(wake_, wait);
    }
  }

  std::mutex lock_;
  Advises advises_;
  HANDLE wake_;
  HANDLE thread_ = nullptr;
  bool quit_ = false;
};

// A clock that stands still until SetTime or Advance moves it. Advises fire on the calling thread,
// before the call returns, so no thread or wake event is needed.
class TestClock : public com::Unknown<TestClock, IOrvTestClock> {
 public:
  explicit TestClock(REFERENCE_TIME start) : now_(start) {}
  void* Find(REFIID riid) {
    return IsEqualIID(riid, IID_IReferenceClock) || IsEqualIID(riid, IID_IOrvTestClock)
               ? static_cast<IOrvTestClock*>(this)
               : nullptr;
  }

  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *time = now_;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) override {
    std::lock_guard<std::mutex> g(lock_);
    const HRESULT hr = advises_.Once(base, offset, event, cookie);
    // An advise already due at the current time is signalled before the call returns, and a
    // one-shot one is then no longer pending.
    advises_.Fire(now_);
    return hr;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE handle,
                              DWORD_PTR* cookie) override {
    std::lock_guard<std::mutex> g(lock_);
    const HRESULT hr = advises_.Periodic(start, period, handle, cookie);
    advises_.Fire(now_);
    return hr;
  }
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
    std::lock_guard<std::mutex> g(lock_);
    return advises_.Remove(cookie);
  }
  STDMETHODIMP SetTime(REFERENCE_TIME time) override {
    std::lock_guard<std::mutex> g(lock_);
    return MoveTo(time);
  }
  STDMETHODIMP Advance(REFERENCE_TIME by) override {
    std::lock_guard<std::mutex> g(lock_);
    // Testing for a negative step first keeps the subtraction from overflowing.
    if (by < 0 || now_ > kNever - by) return E_INVALIDARG;
    return MoveTo(now_ + by);
  }
  // Periodic advises count until they are removed, one-shot ones until they fire.
  STDMETHODIMP_(ULONG) PendingAdvises() override {
    std::lock_guard<std::mutex> g(lock_);
    return advises_.Count();
  }

 private:
  // The caller must hold the lock, which is not recursive. Time may stay the same but not go back.
  HRESULT MoveTo(REFERENCE_TIME time) {
    if (time < now_) return E_INVALIDARG;
    now_ = time;
    advises_.Fire(now_);
    return S_OK;
  }

  std::mutex lock_;
  REFERENCE_TIME now_;
  Advises advises_;
};

}  // namespace

// A failed allocation gives null, which the class factory turns into E_OUTOFMEMORY.
IUnknown* NewSystemClock() { return static_cast<IReferenceClock*>(new (std::nothrow) SystemClock); }

}  // namespace orv::dshow

HRESULT OrvCreateSystemClock(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = new (std::nothrow) orv::dshow::SystemClock;
  // The reference the object is created with passes to the caller, so there is no AddRef.
  return *clock ? S_OK : E_OUTOFMEMORY;
}

HRESULT OrvCreateTestClock(REFERENCE_TIME start, IOrvTestClock** clock) {
  if (!clock) return E_POINTER;
  *clock = new (std::nothrow) orv::dshow::TestClock(start);
  return *clock ? S_OK : E_OUTOFMEMORY;
}
