// Base classes for filters and their pins (header only): a filter owns its
// pins, counts its references, passes through its states and reports
// events to the graph it joined; a pin carries one major media type and
// connects to a pin of the other direction that takes it.
//
// A filter with interfaces beyond IBaseFilter derives from them too,
// answers them in FindInterface, and puts ORV_DSHOW_FILTER_UNKNOWN in its
// class so that every interface shares the filter's count.
#pragma once

#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/dshow.h"
#include "dshow/task_media_type.h"

namespace orv::dshow {

// A copy of a wide text in memory the receiver frees with CoTaskMemFree.
inline LPWSTR TaskMemText(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (out) std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The types of a pin, in order, each handed out as a CoTaskMemAlloc'd copy.
class MediaTypeEnumerator : public com::Unknown<MediaTypeEnumerator, IEnumMediaTypes> {
 public:
  explicit MediaTypeEnumerator(const std::vector<AM_MEDIA_TYPE>& types, size_t next = 0) : next_(next) {
    for (const AM_MEDIA_TYPE& t : types) {
      AM_MEDIA_TYPE copy{};
      if (SUCCEEDED(CopyMediaType(&copy, &t))) types_.push_back(copy);
    }
  }
  ~MediaTypeEnumerator() override {
    for (AM_MEDIA_TYPE& t : types_) FreeMediaType(t);
  }
  void* Find(REFIID riid) {
    return IsEqualIID(riid, IID_IEnumMediaTypes) ? static_cast<IEnumMediaTypes*>(this) : nullptr;
  }
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG n = 0;
    while (n < count && next_ < types_.size()) {
      AM_MEDIA_TYPE* t = CreateMediaType(&types_[next_]);
      if (!t) break;
      out[n++] = t;
      ++next_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    next_ += count;
    return next_ <= types_.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    next_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) MediaTypeEnumerator(types_, next_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<AM_MEDIA_TYPE> types_;
  size_t next_;
};

class BaseFilter;

// A pin of one major type. Connection proposes and takes the major type
// alone; the streaming calls of an input pin are accepted and do nothing.
// Pins with more to do derive from it and go into their filter with
// BaseFilter::AddPin(std::unique_ptr<BasePin>).
class BasePin : public IPin {
 public:
  BasePin(BaseFilter* owner, std::wstring name, PIN_DIRECTION direction, const GUID& major)
      : owner_(owner), name_(std::move(name)), direction_(direction), major_(major) {}
  virtual ~BasePin() {
    if (peer_) peer_->Release();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin) ? static_cast<IPin*>(this) : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE* pmt) override {
    if (!receive) return E_POINTER;
    if (direction_ != PINDIR_OUTPUT) return E_UNEXPECTED;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (pmt && !IsEqualGUID(pmt->majortype, major_)) return VFW_E_TYPE_NOT_ACCEPTED;
    PIN_DIRECTION other;
    if (FAILED(receive->QueryDirection(&other)) || other != PINDIR_INPUT) return VFW_E_CANNOT_CONNECT;
    AM_MEDIA_TYPE proposed{};
    proposed.majortype = major_;
    const HRESULT hr = receive->ReceiveConnection(this, &proposed);
    if (FAILED(hr)) return hr;
    peer_ = receive;
    peer_->AddRef();
    return S_OK;
  }
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override {
    if (!connector || !pmt) return E_POINTER;
    if (direction_ != PINDIR_INPUT) return E_UNEXPECTED;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (!IsEqualGUID(pmt->majortype, major_)) return VFW_E_TYPE_NOT_ACCEPTED;
    peer_ = connector;
    peer_->AddRef();
    return S_OK;
  }
  STDMETHODIMP Disconnect() override {
    if (!peer_) return S_FALSE;
    peer_->Release();
    peer_ = nullptr;
    return S_OK;
  }
  STDMETHODIMP ConnectedTo(IPin** pin) override {
    if (!pin) return E_POINTER;
    *pin = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    *pmt = AM_MEDIA_TYPE{};
    if (!peer_) return VFW_E_NOT_CONNECTED;
    pmt->majortype = major_;
    return S_OK;
  }
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
    if (!dir) return E_POINTER;
    *dir = direction_;
    return S_OK;
  }
  STDMETHODIMP QueryId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = TaskMemText(name_);
    return *id ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    return IsEqualGUID(pmt->majortype, major_) ? S_OK : S_FALSE;
  }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    AM_MEDIA_TYPE mt{};
    mt.majortype = major_;
    *out = new (std::nothrow) MediaTypeEnumerator({mt});
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  const std::wstring& Name() const { return name_; }
  bool Connected() const { return peer_ != nullptr; }
  PIN_DIRECTION Direction() const { return direction_; }
  const GUID& Major() const { return major_; }

 protected:
  BaseFilter* Owner() const { return owner_; }
  IPin* Peer() const { return peer_; }
  // For a derived pin's own Connect: the peer it connected to (null: none).
  void SetPeer(IPin* peer) {
    if (peer) peer->AddRef();
    if (peer_) peer_->Release();
    peer_ = peer;
  }

 private:
  BaseFilter* owner_;
  std::wstring name_;
  PIN_DIRECTION direction_;
  GUID major_;
  IPin* peer_ = nullptr;
};

class BaseFilter : public IBaseFilter {
 public:
  explicit BaseFilter(const CLSID& clsid) : clsid_(clsid) {}
  virtual ~BaseFilter() { SetSyncSource(nullptr); }

  // Interfaces beyond IUnknown and IBaseFilter (null: not offered).
  virtual void* FindInterface(REFIID) { return nullptr; }
  // Called with each new state before it is taken; a failure keeps the old one.
  virtual HRESULT OnStateChange(FILTER_STATE) { return S_OK; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    const bool base = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBaseFilter) ||
                      IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IPersist);
    *ppv = base ? static_cast<IBaseFilter*>(this) : FindInterface(riid);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
  }
  STDMETHODIMP Stop() override { return Enter(State_Stopped); }
  STDMETHODIMP Pause() override { return Enter(State_Paused); }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    start_ = start;
    return Enter(State_Running);
  }
  STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  // A filter given its own clock holds it without a reference (it would
  // keep itself alive).
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
    bool own = false;
    if (clock) {
      IUnknown* identity = nullptr;
      if (SUCCEEDED(clock->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) {
        own = identity == static_cast<IUnknown*>(static_cast<IBaseFilter*>(this));
        identity->Release();
      }
      if (!own) clock->AddRef();
    }
    IReferenceClock* old;
    bool oldOwn;
    {
      std::lock_guard<std::mutex> g(clockLock_);
      old = clock_;
      oldOwn = ownClock_;
      clock_ = clock;
      ownClock_ = own;
    }
    if (old && !oldOwn) old->Release();
    return S_OK;
  }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    *clock = Clock();
    return S_OK;
  }
  STDMETHODIMP EnumPins(IEnumPins** out) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    for (auto& p : pins_)
      if (p->Name() == id) {
        *pin = p.get();
        p->AddRef();
        return S_OK;
      }
    return VFW_E_NOT_FOUND;
  }
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
    if (!info) return E_POINTER;
    *info = FILTER_INFO{};
    std::wcsncpy(info->achName, name_.c_str(), MAX_FILTER_NAME - 1);
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
  }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    graph_ = graph;
    name_ = graph && name ? name : L"";
    return S_OK;
  }
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
  }

  // Reports an event to the graph the filter is in (E_UNEXPECTED outside
  // one). An EC_COMPLETE without a second parameter names this filter, so
  // that the graph can count its renderers' ends of stream.
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    if (!graph_) return E_UNEXPECTED;
    if (code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    IMediaEventSink* sink = nullptr;
    HRESULT hr = graph_->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink));
    if (FAILED(hr)) return hr;
    hr = sink->Notify(code, param1, param2);
    sink->Release();
    return hr;
  }

  BasePin* AddPin(std::wstring name, PIN_DIRECTION direction, const GUID& major) {
    return AddPin(std::make_unique<BasePin>(this, std::move(name), direction, major));
  }
  BasePin* AddPin(std::unique_ptr<BasePin> pin) {
    pins_.push_back(std::move(pin));
    return pins_.back().get();
  }
  // The clock the graph gave (with a reference; null when none), and the
  // reference time of stream time 0 of the last Run.
  IReferenceClock* Clock() {
    std::lock_guard<std::mutex> g(clockLock_);
    if (clock_) clock_->AddRef();
    return clock_;
  }
  REFERENCE_TIME StartTime() const { return start_; }
  size_t PinCount() const { return pins_.size(); }
  BasePin* PinAt(size_t i) const { return i < pins_.size() ? pins_[i].get() : nullptr; }
  FILTER_STATE State() const { return state_; }
  IFilterGraph* Graph() const { return graph_; }

 private:
  HRESULT Enter(FILTER_STATE next) {
    const HRESULT hr = OnStateChange(next);
    if (SUCCEEDED(hr)) state_ = next;
    return hr;
  }

  std::atomic<ULONG> refs_{1};
  CLSID clsid_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::atomic<REFERENCE_TIME> start_{0};
  std::mutex clockLock_;
  IReferenceClock* clock_ = nullptr;
  bool ownClock_ = false;
  IFilterGraph* graph_ = nullptr;
  std::wstring name_;
  std::vector<std::unique_ptr<BasePin>> pins_;
};

inline ULONG BasePin::AddRef() { return owner_->AddRef(); }
inline ULONG BasePin::Release() { return owner_->Release(); }

inline HRESULT BasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  *info = PIN_INFO{};
  info->pFilter = owner_;
  owner_->AddRef();
  info->dir = direction_;
  std::wcsncpy(info->achName, name_.c_str(), MAX_PIN_NAME - 1);
  return S_OK;
}

// The pins of a filter, one after the other; it holds the filter.
class PinEnumerator : public com::Unknown<PinEnumerator, IEnumPins> {
 public:
  explicit PinEnumerator(BaseFilter* filter) : filter_(filter) { filter_->AddRef(); }
  ~PinEnumerator() override { filter_->Release(); }
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IEnumPins) ? static_cast<IEnumPins*>(this) : nullptr; }
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (!pins) return E_POINTER;
    ULONG n = 0;
    while (n < count && next_ < filter_->PinCount()) {
      pins[n] = filter_->PinAt(next_++);
      pins[n++]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    next_ += count;
    return next_ <= filter_->PinCount() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  BaseFilter* filter_;
  size_t next_ = 0;
};

inline HRESULT BaseFilter::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) PinEnumerator(this);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orv::dshow

// In a filter class with interfaces beyond IBaseFilter: one count and one
// query for all of them.
#define ORV_DSHOW_FILTER_UNKNOWN                                                          \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                         \
    return orv::dshow::BaseFilter::QueryInterface(riid, ppv);                             \
  }                                                                                       \
  STDMETHODIMP_(ULONG) AddRef() override { return orv::dshow::BaseFilter::AddRef(); }     \
  STDMETHODIMP_(ULONG) Release() override { return orv::dshow::BaseFilter::Release(); }
