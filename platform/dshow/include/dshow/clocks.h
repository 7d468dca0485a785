// Reference clocks: the platform's own (the system clock, also made by
// CoCreateInstance of CLSID_SystemClock) and a test clock that moves only
// when a test moves it, so that what waits on time can be tested by
// counts instead of by the real time passing.
#pragma once

#include "dshow/dshow.h"

// {6A0C5B10-3E7D-4F2B-9C61-4D8E2A9F7B01}
inline constexpr IID IID_IOrvTestClock = {0x6A0C5B10, 0x3E7D, 0x4F2B, {0x9C, 0x61, 0x4D, 0x8E, 0x2A, 0x9F, 0x7B, 0x01}};

// The test clock. Its time starts where it was created and changes only
// through SetTime and Advance, which set every advise that falls due (in
// order of due time, on the calling thread) before they return.
struct IOrvTestClock : IReferenceClock {
  // E_INVALIDARG for a time before the clock's (it never goes back).
  STDMETHOD(SetTime)(REFERENCE_TIME time) PURE;
  STDMETHOD(Advance)(REFERENCE_TIME by) PURE;
  // The advises waiting (one-shot and periodic), so that a test can tell
  // when a filter has started to wait.
  STDMETHOD_(ULONG, PendingAdvises)() PURE;

 protected:
  ~IOrvTestClock() = default;
};

// The system clock: the platform's performance counter (100 ns units), its
// advises set by a thread of its own. A new object each call.
ORV_DSHOW HRESULT OrvCreateSystemClock(IReferenceClock** clock);
// A test clock that starts at the given time.
ORV_DSHOW HRESULT OrvCreateTestClock(REFERENCE_TIME start, IOrvTestClock** clock);
