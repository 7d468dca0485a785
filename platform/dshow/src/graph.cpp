// The filter graph: its filters by name, pin connections, states, the
// seeking and video window of its filters, and its event queue.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/dshow.h"
#include "dshow/src/dshow_internal.h"
#include "ui/ui.h"

namespace orv::dshow {
namespace {

template <class I>
I* Query(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&out)))) return nullptr;
  return out;
}

struct Event {
  long code;
  LONG_PTR param1, param2;
};

// The pins of a filter, each with a reference.
std::vector<IPin*> PinsOf(IBaseFilter* filter) {
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e))) return pins;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK && got == 1) pins.push_back(pin);
  e->Release();
  return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION d = PINDIR_INPUT;
  pin->QueryDirection(&d);
  return d;
}

bool IsConnected(IPin* pin) {
  IPin* peer = nullptr;
  if (pin->ConnectedTo(&peer) != S_OK) return false;
  peer->Release();
  return true;
}

IBaseFilter* OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;  // with its reference
}

class Graph : public com::Unknown<Graph, IGraphBuilder, IMediaControl, IMediaSeeking, IMediaEventEx,
                                  IMediaEventSink, IVideoWindow> {
 public:
  Graph() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Graph() override {
    for (auto& f : filters_) {
      std::vector<IPin*> pins = PinsOf(f.filter);
      for (IPin* p : pins) p->Disconnect();
      ReleaseAll(pins);
      f.filter->JoinFilterGraph(nullptr, nullptr);
      f.filter->Release();
    }
    if (event_) CloseHandle(event_);
  }

  void* Find(REFIID riid) {
    if (IsEqualIID(riid, IID_IFilterGraph) || IsEqualIID(riid, IID_IGraphBuilder))
      return static_cast<IGraphBuilder*>(this);
    if (IsEqualIID(riid, IID_IMediaControl)) return static_cast<IMediaControl*>(this);
    if (IsEqualIID(riid, IID_IMediaSeeking)) return static_cast<IMediaSeeking*>(this);
    if (IsEqualIID(riid, IID_IMediaEvent) || IsEqualIID(riid, IID_IMediaEventEx))
      return static_cast<IMediaEventEx*>(this);
    if (IsEqualIID(riid, IID_IMediaEventSink)) return static_cast<IMediaEventSink*>(this);
    if (IsEqualIID(riid, IID_IVideoWindow)) return static_cast<IVideoWindow*>(this);
    return nullptr;
  }

  // ---- IFilterGraph, IGraphBuilder
  STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    if (!filter) return E_POINTER;
    std::wstring given = name ? name : L"";
    if (given.empty()) given = L"Filter " + std::to_wstring(++unnamed_);
    for (const auto& f : filters_) {
      if (f.filter == filter) return VFW_E_WRONG_STATE;
      if (f.name == given) return VFW_E_DUPLICATE_NAME;
    }
    const HRESULT hr = filter->JoinFilterGraph(this, given.c_str());
    if (FAILED(hr)) return hr;
    filter->AddRef();
    filters_.push_back({filter, given});
    return S_OK;
  }
  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override {
    for (auto it = filters_.begin(); it != filters_.end(); ++it)
      if (it->filter == filter) {
        std::vector<IPin*> pins = PinsOf(filter);
        for (IPin* p : pins) Disconnect(p);
        ReleaseAll(pins);
        filter->JoinFilterGraph(nullptr, nullptr);
        filters_.erase(it);
        filter->Release();
        return S_OK;
      }
    return VFW_E_NOT_FOUND;
  }
  STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** out) override {
    if (!name || !out) return E_POINTER;
    *out = nullptr;
    for (const auto& f : filters_)
      if (f.name == name) {
        *out = f.filter;
        f.filter->AddRef();
        return S_OK;
      }
    return VFW_E_NOT_FOUND;
  }
  STDMETHODIMP ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) override {
    if (!out || !in) return E_POINTER;
    if (!InGraph(out) || !InGraph(in)) return VFW_E_NOT_IN_GRAPH;
    return out->Connect(in, pmt);
  }
  STDMETHODIMP Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) == S_OK) {
      peer->Disconnect();
      peer->Release();
    }
    return pin->Disconnect();
  }
  STDMETHODIMP Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }
  STDMETHODIMP Render(IPin* out) override {
    if (!out) return E_POINTER;
    if (DirectionOf(out) != PINDIR_OUTPUT) return VFW_E_CANNOT_RENDER;
    if (IsConnected(out)) return VFW_E_ALREADY_CONNECTED;
    IBaseFilter* owner = OwnerOf(out);
    HRESULT result = VFW_E_CANNOT_RENDER;
    for (const auto& f : std::vector<Entry>(filters_)) {
      if (f.filter == owner) continue;
      std::vector<IPin*> pins = PinsOf(f.filter);
      for (IPin* in : pins) {
        if (DirectionOf(in) != PINDIR_INPUT || IsConnected(in)) continue;
        if (SUCCEEDED(out->Connect(in, nullptr))) {
          result = S_OK;
          RenderOutputsOf(f.filter);
          break;
        }
      }
      ReleaseAll(pins);
      if (result == S_OK) break;
    }
    if (owner) owner->Release();
    return result;
  }
  STDMETHODIMP RenderFile(LPCWSTR file, LPCWSTR) override {
    if (!file) return E_POINTER;
    for (const auto& f : filters_) {
      IFileSourceFilter* source = Query<IFileSourceFilter>(f.filter, IID_IFileSourceFilter);
      if (!source) continue;
      const HRESULT hr = source->Load(file, nullptr);
      source->Release();
      if (FAILED(hr)) return hr;
      return RenderOutputsOf(f.filter);
    }
    return VFW_E_CANNOT_RENDER;
  }

  // ---- IMediaControl
  STDMETHODIMP Run() override {
    if (state_ == State_Stopped) {
      const HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    return ToAll(State_Running);
  }
  STDMETHODIMP Pause() override { return ToAll(State_Paused); }
  STDMETHODIMP Stop() override {
    if (state_ == State_Running) {
      const HRESULT hr = ToAll(State_Paused);
      if (FAILED(hr)) return hr;
    }
    return ToAll(State_Stopped);
  }
  STDMETHODIMP GetState(LONG, OAFilterState* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }

  // ---- IMediaSeeking: the filters that seek.
  STDMETHODIMP IsFormatSupported(const GUID* format) override {
    if (!format) return E_POINTER;
    bool any = false;
    ForSeekers([&](IMediaSeeking* s) { any = any || s->IsFormatSupported(format) == S_OK; });
    return any ? S_OK : S_FALSE;
  }
  STDMETHODIMP QueryPreferredFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = format_;
    return S_OK;
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    return IsEqualGUID(*format, format_) ? S_OK : S_FALSE;
  }
  STDMETHODIMP SetTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    bool any = false;
    ForSeekers([&](IMediaSeeking* s) {
      if (s->IsFormatSupported(format) == S_OK && SUCCEEDED(s->SetTimeFormat(format))) any = true;
    });
    if (!any) return E_INVALIDARG;
    format_ = *format;
    return S_OK;
  }
  STDMETHODIMP GetDuration(LONGLONG* v) override {
    return FirstSeeker([&](IMediaSeeking* s) { return s->GetDuration(v); });
  }
  STDMETHODIMP GetStopPosition(LONGLONG* v) override {
    return FirstSeeker([&](IMediaSeeking* s) { return s->GetStopPosition(v); });
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* v) override {
    return FirstSeeker([&](IMediaSeeking* s) { return s->GetCurrentPosition(v); });
  }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    return FirstSeeker([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
  }
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
    // Every filter that seeks in the graph's format; the first failure counts.
    HRESULT result = E_NOTIMPL;
    bool any = false;
    ForSeekers([&](IMediaSeeking* s) {
      if (s->IsUsingTimeFormat(&format_) != S_OK) return;
      const HRESULT hr = s->SetPositions(current, currentFlags, stop, stopFlags);
      if (!any || (FAILED(hr) && SUCCEEDED(result))) result = hr;
      any = true;
    });
    return result;
  }

  // ---- IMediaEvent, IMediaEventEx, IMediaEventSink
  STDMETHODIMP GetEventHandle(OAEVENT* handle) override {
    if (!handle) return E_POINTER;
    *handle = reinterpret_cast<OAEVENT>(event_);
    return S_OK;
  }
  STDMETHODIMP GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long msTimeout) override {
    if (!code || !p1 || !p2) return E_POINTER;
    if (msTimeout != 0) WaitForSingleObject(event_, msTimeout < 0 ? INFINITE : DWORD(msTimeout));
    std::lock_guard<std::mutex> g(eventLock_);
    if (events_.empty()) return E_ABORT;
    const Event e = events_.front();
    events_.pop_front();
    if (events_.empty()) ResetEvent(event_);
    *code = e.code;
    *p1 = e.param1;
    *p2 = e.param2;
    return S_OK;
  }
  STDMETHODIMP FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }
  STDMETHODIMP SetNotifyWindow(OAHWND hwnd, long message, LONG_PTR instance) override {
    std::lock_guard<std::mutex> g(eventLock_);
    notifyWindow_ = reinterpret_cast<HWND>(hwnd);
    notifyMessage_ = UINT(message);
    notifyInstance_ = instance;
    return S_OK;
  }
  STDMETHODIMP SetNotifyFlags(long flags) override {
    if (flags & ~long(AM_MEDIAEVENT_NONOTIFY)) return E_INVALIDARG;
    notifyFlags_ = flags;
    return S_OK;
  }
  STDMETHODIMP GetNotifyFlags(long* flags) override {
    if (!flags) return E_POINTER;
    *flags = notifyFlags_;
    return S_OK;
  }
  STDMETHODIMP Notify(long code, LONG_PTR p1, LONG_PTR p2) override {
    HWND window;
    UINT message;
    LPARAM instance;
    {
      std::lock_guard<std::mutex> g(eventLock_);
      events_.push_back({code, p1, p2});
      SetEvent(event_);
      window = notifyFlags_ & AM_MEDIAEVENT_NONOTIFY ? nullptr : notifyWindow_;
      message = notifyMessage_;
      instance = notifyInstance_;
    }
    if (window) PostMessageA(window, message, 0, instance);
    return S_OK;
  }

  // ---- IVideoWindow: the first filter that offers one.
  STDMETHODIMP put_AutoShow(long v) override { return OnWindow([&](IVideoWindow* w) { return w->put_AutoShow(v); }); }
  STDMETHODIMP get_AutoShow(long* v) override { return OnWindow([&](IVideoWindow* w) { return w->get_AutoShow(v); }); }
  STDMETHODIMP put_Visible(long v) override { return OnWindow([&](IVideoWindow* w) { return w->put_Visible(v); }); }
  STDMETHODIMP get_Visible(long* v) override { return OnWindow([&](IVideoWindow* w) { return w->get_Visible(v); }); }
  STDMETHODIMP put_WindowStyle(long v) override {
    return OnWindow([&](IVideoWindow* w) { return w->put_WindowStyle(v); });
  }
  STDMETHODIMP get_WindowStyle(long* v) override {
    return OnWindow([&](IVideoWindow* w) { return w->get_WindowStyle(v); });
  }
  STDMETHODIMP put_Owner(OAHWND v) override { return OnWindow([&](IVideoWindow* w) { return w->put_Owner(v); }); }
  STDMETHODIMP get_Owner(OAHWND* v) override { return OnWindow([&](IVideoWindow* w) { return w->get_Owner(v); }); }
  STDMETHODIMP put_MessageDrain(OAHWND v) override {
    return OnWindow([&](IVideoWindow* w) { return w->put_MessageDrain(v); });
  }
  STDMETHODIMP get_MessageDrain(OAHWND* v) override {
    return OnWindow([&](IVideoWindow* w) { return w->get_MessageDrain(v); });
  }
  STDMETHODIMP SetWindowPosition(long l, long t, long w, long h) override {
    return OnWindow([&](IVideoWindow* v) { return v->SetWindowPosition(l, t, w, h); });
  }
  STDMETHODIMP GetWindowPosition(long* l, long* t, long* w, long* h) override {
    return OnWindow([&](IVideoWindow* v) { return v->GetWindowPosition(l, t, w, h); });
  }

 private:
  struct Entry {
    IBaseFilter* filter;
    std::wstring name;
  };

  bool InGraph(IPin* pin) {
    IBaseFilter* owner = OwnerOf(pin);
    bool in = false;
    for (const auto& f : filters_) in = in || f.filter == owner;
    if (owner) owner->Release();
    return in;
  }

  // Renders every free output pin of a filter: S_OK when all connected,
  // VFW_S_PARTIAL_RENDER when some, VFW_E_CANNOT_RENDER when none (or
  // the filter has no free output pin).
  HRESULT RenderOutputsOf(IBaseFilter* filter) {
    std::vector<IPin*> pins = PinsOf(filter);
    int tried = 0, rendered = 0;
    for (IPin* p : pins) {
      if (DirectionOf(p) != PINDIR_OUTPUT || IsConnected(p)) continue;
      ++tried;
      rendered += SUCCEEDED(Render(p));
    }
    ReleaseAll(pins);
    if (rendered == 0) return VFW_E_CANNOT_RENDER;
    return rendered == tried ? S_OK : VFW_S_PARTIAL_RENDER;
  }

  HRESULT ToAll(FILTER_STATE next) {
    for (const auto& f : filters_) {
      HRESULT hr = next == State_Running ? f.filter->Run(0)
                   : next == State_Paused ? f.filter->Pause()
                                          : f.filter->Stop();
      if (FAILED(hr)) return hr;
    }
    state_ = next;
    return S_OK;
  }

  template <class F>
  void ForSeekers(F each) {
    for (const auto& f : filters_) {
      IMediaSeeking* s = Query<IMediaSeeking>(f.filter, IID_IMediaSeeking);
      if (!s) continue;
      each(s);
      s->Release();
    }
  }
  template <class F>
  HRESULT FirstSeeker(F call) {
    for (const auto& f : filters_) {
      IMediaSeeking* s = Query<IMediaSeeking>(f.filter, IID_IMediaSeeking);
      if (!s) continue;
      const bool using_ = s->IsUsingTimeFormat(&format_) == S_OK;
      const HRESULT hr = using_ ? call(s) : S_OK;
      s->Release();
      if (using_) return hr;
    }
    return E_NOTIMPL;
  }
  template <class F>
  HRESULT OnWindow(F call) {
    for (const auto& f : filters_) {
      IVideoWindow* w = Query<IVideoWindow>(f.filter, IID_IVideoWindow);
      if (!w) continue;
      const HRESULT hr = call(w);
      w->Release();
      return hr;
    }
    return E_NOINTERFACE;
  }

  std::vector<Entry> filters_;
  int unnamed_ = 0;
  OAFilterState state_ = State_Stopped;
  GUID format_ = TIME_FORMAT_MEDIA_TIME;

  std::mutex eventLock_;
  std::deque<Event> events_;
  HANDLE event_;
  HWND notifyWindow_ = nullptr;
  UINT notifyMessage_ = 0;
  LONG_PTR notifyInstance_ = 0;
  long notifyFlags_ = 0;
};

}  // namespace

IUnknown* NewFilterGraph() { return static_cast<IGraphBuilder*>(new (std::nothrow) Graph); }

}  // namespace orv::dshow
