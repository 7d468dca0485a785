// What the platform's renderers share: an input pin that takes samples
// through IMemInputPin and hands them to its renderer, the renderer's
// streaming state (why a sample is refused), the wait for the clock to
// reach a sample's time, and the record of the completions it posted.
#pragma once

#include <algorithm>
#include <mutex>

#include "dshow/base.h"

namespace orv::dshow {

// What a renderer's input pin asks of its renderer.
class RendererSink {
 public:
  // Whether the renderer takes the type (QueryAccept, connections).
  virtual bool Accepts(const AM_MEDIA_TYPE* type) = 0;
  // The pin was connected with the type (which Accepts took).
  virtual void Connected(const AM_MEDIA_TYPE& type) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;

 protected:
  ~RendererSink() = default;
};

// A renderer's input pin: keeps the connection's type (a sample may bring
// a new one), offers an allocator of its own or takes the upstream one,
// and passes the streaming calls to the renderer. Receive can block.
class RendererInputPin : public BasePin, public IMemInputPin {
 public:
  RendererInputPin(BaseFilter* owner, RendererSink* sink, std::wstring name, const GUID& major)
      : BasePin(owner, std::move(name), PINDIR_INPUT, major), sink_(sink) {}
  ~RendererInputPin() override;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return BasePin::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return BasePin::Release(); }

  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EndOfStream() override { return sink_->EndOfStream(); }
  STDMETHODIMP BeginFlush() override { return sink_->BeginFlush(); }
  STDMETHODIMP EndFlush() override { return sink_->EndFlush(); }

  // The connection has this type from now on.
  void ChangeType(const AM_MEDIA_TYPE& type);
  // Whether a sample may go to the renderer: E_POINTER without one,
  // VFW_E_NOT_CONNECTED, or S_OK. A type the sample brings goes to
  // take(const AM_MEDIA_TYPE&), and when it takes it (true) the connection
  // has it from now on; otherwise the sample is refused with
  // VFW_E_INVALIDMEDIATYPE.
  template <class Take>
  HRESULT AdmitSample(IMediaSample* sample, Take take) {
    if (!sample) return E_POINTER;
    if (!Connected()) return VFW_E_NOT_CONNECTED;
    AM_MEDIA_TYPE* attached = nullptr;
    if (sample->GetMediaType(&attached) == S_OK && attached) {
      const bool taken = take(static_cast<const AM_MEDIA_TYPE&>(*attached));
      if (taken) ChangeType(*attached);
      DeleteMediaType(attached);
      if (!taken) return VFW_E_INVALIDMEDIATYPE;
    }
    return S_OK;
  }
  // The pin upstream, with a reference (null when not connected).
  IPin* Upstream();

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** out) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* sample) override { return sink_->Receive(sample); }
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* done) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

 private:
  RendererSink* sink_;
  std::mutex lock_;
  AM_MEDIA_TYPE type_{};
  IMemAllocator* allocator_ = nullptr;
};

// A renderer's streaming state, kept under the renderer's lock.
struct RendererState {
  bool quit = false;
  FILTER_STATE state = State_Stopped;
  bool flushing = false, endOfStream = false;

  // Why a sample or end-of-stream is not taken now (S_OK: it is).
  HRESULT Refusal() const {
    if (quit || state == State_Stopped) return VFW_E_WRONG_STATE;
    if (flushing) return S_FALSE;
    if (endOfStream) return VFW_E_SAMPLE_REJECTED_EOS;
    return S_OK;
  }
};

// The events a renderer's thread waits on: wake (something changed) and
// the clock's advise.
class ClockWait {
 public:
  ClockWait();
  ~ClockWait();
  ClockWait(const ClockWait&) = delete;
  ClockWait& operator=(const ClockWait&) = delete;

  // Wakes the thread, from a wait for the clock or for work.
  void Wake() { SetEvent(wake_); }
  // Waits until woken.
  void Idle() { WaitForSingleObject(wake_, INFINITE); }
  // Waits until the clock reaches the time: true then, false when woken
  // for something else first.
  bool WaitFor(IReferenceClock* clock, REFERENCE_TIME target);

 private:
  HANDLE wake_, advise_;
};

// Polls count() until it reaches `count` (S_OK) or the time runs out
// (S_FALSE), waking on `event` at least every 10 ms: another waiter may
// take the event's signal.
template <class Count>
HRESULT WaitForCount(Count count, ULONG target, HANDLE event, DWORD msTimeout) {
  const DWORD begin = GetTickCount();
  for (;;) {
    if (count() >= target) return S_OK;
    const DWORD spent = GetTickCount() - begin;
    if (msTimeout != INFINITE && spent >= msTimeout) return S_FALSE;
    WaitForSingleObject(event, msTimeout == INFINITE ? 10 : std::min<DWORD>(10, msTimeout - spent));
  }
}

// The EC_COMPLETEs a renderer posted, kept under its record's lock.
struct CompletionRecord {
  ULONG count = 0;
  REFERENCE_TIME lastAt = 0;

  HRESULT Get(ULONG* outCount, REFERENCE_TIME* outLastAt) const {
    if (!outCount || !outLastAt) return E_POINTER;
    *outCount = count;
    *outLastAt = lastAt;
    return S_OK;
  }
};

}  // namespace orv::dshow
