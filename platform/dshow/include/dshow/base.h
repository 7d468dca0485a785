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
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "dshow/dshow.h"

namespace orv::dshow {

// A copy of a wide text in memory the receiver frees with CoTaskMemFree.
inline LPWSTR TaskMemText(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (out) std::wmemcpy(out, text.c_str(), text.size() + 1);
  return out;
}

class BaseFilter;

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
    *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  // These pins carry no data: the stream's events are taken and dropped.
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  const std::wstring& Name() const { return name_; }
  bool Connected() const { return peer_ != nullptr; }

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
  virtual ~BaseFilter() = default;

  // Interfaces beyond IUnknown and IBaseFilter (null: not offered).
  virtual void* FindInterface(REFIID) { return nullptr; }
  // Called with each new state before it is taken; a failure keeps the old one.
  virtual HRESULT OnStateChange(FILTER_STATE) { return S_OK; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBaseFilter) ? static_cast<IBaseFilter*>(this)
                                                                                : FindInterface(riid);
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
  STDMETHODIMP Run(REFERENCE_TIME) override { return Enter(State_Running); }
  STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  // These filters keep no time of their own: the clock is not kept.
  STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    *clock = nullptr;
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

  // Reports an event to the graph the filter is in (E_UNEXPECTED outside one).
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    if (!graph_) return E_UNEXPECTED;
    IMediaEventSink* sink = nullptr;
    HRESULT hr = graph_->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink));
    if (FAILED(hr)) return hr;
    hr = sink->Notify(code, param1, param2);
    sink->Release();
    return hr;
  }

  BasePin* AddPin(std::wstring name, PIN_DIRECTION direction, const GUID& major) {
    pins_.push_back(std::make_unique<BasePin>(this, std::move(name), direction, major));
    return pins_.back().get();
  }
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
  FILTER_STATE state_ = State_Stopped;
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
