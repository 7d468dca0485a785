/*
 * Implements the receiving end of a renderer: an input pin that settles type and allocator, and
 * the wait that holds a thread until a clock time. A connection is offered to the sink, then to
 * the base pin, and only when both agree is the type stored and the sink told. The pin's lock
 * covers the stored type and the allocator; calls into the sink are made outside it. ClockWait
 * pairs a wake event with a clock event so that a waiting thread can be released early.
 */
#include "dshow/src/renderer_base.h"

#include "dshow/src/simple_allocator.h"

namespace orv::dshow {

RendererInputPin::~RendererInputPin() {
  FreeMediaType(type_);
  if (allocator_) allocator_->Release();
}

HRESULT RendererInputPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IMemInputPin)) {
    *ppv = static_cast<IMemInputPin*>(this);
    AddRef();
    return S_OK;
  }
  return BasePin::QueryInterface(riid, ppv);
}

HRESULT RendererInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
  if (!connector || !pmt) return E_POINTER;
  if (Connected()) return VFW_E_ALREADY_CONNECTED;
  if (!sink_->Accepts(pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
  const HRESULT hr = BasePin::ReceiveConnection(connector, pmt);
  if (FAILED(hr)) return hr;
  ChangeType(*pmt);
  sink_->Connected(*pmt);
  return S_OK;
}

HRESULT RendererInputPin::Disconnect() {
  const HRESULT hr = BasePin::Disconnect();
  std::lock_guard<std::mutex> g(lock_);
  FreeMediaType(type_);
  // Zeroed so that the next ChangeType or the destructor does not free the same format block
  // again. The allocator is kept across a disconnect.
  type_ = AM_MEDIA_TYPE{};
  return hr;
}

HRESULT RendererInputPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  *pmt = AM_MEDIA_TYPE{};
  if (!Connected()) return VFW_E_NOT_CONNECTED;
  std::lock_guard<std::mutex> g(lock_);
  return CopyMediaType(pmt, &type_);
}

HRESULT RendererInputPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  return sink_->Accepts(pmt) ? S_OK : S_FALSE;
}

void RendererInputPin::ChangeType(const AM_MEDIA_TYPE& type) {
  // Copied before the old type is freed, so a failed copy leaves the connection's type as it was.
  AM_MEDIA_TYPE copy{};
  if (FAILED(CopyMediaType(&copy, &type))) return;
  std::lock_guard<std::mutex> g(lock_);
  FreeMediaType(type_);
  type_ = copy;
}

IPin* RendererInputPin::Upstream() {
  IPin* peer = nullptr;
  return ConnectedTo(&peer) == S_OK ? peer : nullptr;
}

HRESULT RendererInputPin::GetAllocator(IMemAllocator** out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  if (!allocator_) allocator_ = NewSimpleAllocator();
  *out = allocator_;
  if (!allocator_) return E_OUTOFMEMORY;
  allocator_->AddRef();
  return S_OK;
}

HRESULT RendererInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
  if (!allocator) return E_POINTER;
  // Taken before the old reference is dropped, since both may be the same allocator.
  allocator->AddRef();
  std::lock_guard<std::mutex> g(lock_);
  if (allocator_) allocator_->Release();
  allocator_ = allocator;
  return S_OK;
}

HRESULT RendererInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* done) {
  if (!samples || !done) return E_POINTER;
  *done = 0;
  HRESULT hr = S_OK;
  // Stops at the first result other than S_OK, S_FALSE included: if the third of 4 samples gives
  // S_FALSE, done is 2 and S_FALSE is returned.
  while (*done < count && hr == S_OK) {
    hr = Receive(samples[*done]);
    if (hr == S_OK) ++*done;
  }
  return hr;
}

// Both events reset themselves when a wait takes them, so a Wake made before the wait is kept, and
// several collapse into one.
ClockWait::ClockWait()
    : wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)), advise_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

ClockWait::~ClockWait() {
  for (HANDLE h : {wake_, advise_})
    if (h) CloseHandle(h);
}

bool ClockWait::WaitFor(IReferenceClock* clock, REFERENCE_TIME target) {
  for (;;) {
    REFERENCE_TIME now = 0;
    if (FAILED(clock->GetTime(&now)) || now >= target) return true;
    // An advise from an earlier wait may have fired after that wait ended; its leftover signal
    // must not end this one.
    ResetEvent(advise_);
    DWORD_PTR cookie = 0;
    if (FAILED(clock->AdviseTime(target, 0, reinterpret_cast<HEVENT>(advise_), &cookie))) return true;
    const HANDLE handles[2] = {wake_, advise_};
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    clock->Unadvise(cookie);
    // The lowest signalled index is reported, so wake_ wins when both are set. After an advise the
    // loop reads the clock again before it returns true.
    if (woke != WAIT_OBJECT_0 + 1) return false;
  }
}

}  // namespace orv::dshow
