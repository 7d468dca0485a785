// The filter graph: its filters by name, pin connections, states and the
// clock, the seeking and video window of its filters, and its event queue
// (where the renderers' ends of stream become one EC_COMPLETE).
#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/audio_renderer.h"
#include "dshow/base.h"
#include "dshow/clocks.h"
#include "dshow/dshow.h"
#include "dshow/seeking.h"
#include "dshow/video_renderer.h"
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

// The filters a filter's output pins are connected to.
std::vector<IBaseFilter*> DownstreamOf(IBaseFilter* filter) {
  std::vector<IBaseFilter*> out;
  std::vector<IPin*> pins = PinsOf(filter);
  for (IPin* p : pins) {
    IPin* peer = nullptr;
    if (DirectionOf(p) != PINDIR_OUTPUT || p->ConnectedTo(&peer) != S_OK) continue;
    if (IBaseFilter* owner = OwnerOf(peer)) {
      out.push_back(owner);
      owner->Release();  // the graph holds it
    }
    peer->Release();
  }
  ReleaseAll(pins);
  return out;
}

// A renderer: a filter that takes a stream (a connected input pin) and
// passes none on (no connected output pin).
bool IsRenderer(IBaseFilter* filter) {
  bool input = false, output = false;
  std::vector<IPin*> pins = PinsOf(filter);
  for (IPin* p : pins) {
    if (!IsConnected(p)) continue;
    (DirectionOf(p) == PINDIR_INPUT ? input : output) = true;
  }
  ReleaseAll(pins);
  return input && !output;
}

// The major types a pin proposes, in its order.
std::vector<GUID> MajorTypesOf(IPin* pin) {
  std::vector<GUID> majors;
  IEnumMediaTypes* e = nullptr;
  if (FAILED(pin->EnumMediaTypes(&e)) || !e) return majors;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  while (e->Next(1, &mt, &got) == S_OK && got == 1) {
    if (std::find(majors.begin(), majors.end(), mt->majortype) == majors.end()) majors.push_back(mt->majortype);
    DeleteMediaType(mt);
  }
  e->Release();
  return majors;
}

// The renderer the graph adds for a stream of a major type that no filter
// in it takes.
struct DefaultRenderer {
  const GUID* major;
  const CLSID* clsid;
  const wchar_t* name;
};
constexpr DefaultRenderer kDefaultRenderers[] = {
    {&MEDIATYPE_Audio, &CLSID_OrvAudioRenderer, L"Audio Renderer"},
    {&MEDIATYPE_Video, &CLSID_OrvVideoRenderer, L"Video Renderer"},
};

// The stream starts this long after Run, so that every filter is running
// by the time its first sample is due.
constexpr REFERENCE_TIME kRunDelay = 100000;  // 10 ms

class Graph : public com::Unknown<Graph, IGraphBuilder, IMediaControl, IMediaSeeking, IMediaEventEx,
                                  IMediaEventSink, IVideoWindow, IMediaFilter> {
 public:
  Graph() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Graph() override {
    for (auto& f : filters_) f.filter->SetSyncSource(nullptr);
    if (clock_) clock_->Release();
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
    if (IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IPersist)) return static_cast<IMediaFilter*>(this);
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
    if (clock_) filter->SetSyncSource(clock_);
    FindRenderers();
    return S_OK;
  }
  STDMETHODIMP RemoveFilter(IBaseFilter* filter) override {
    for (auto it = filters_.begin(); it != filters_.end(); ++it)
      if (it->filter == filter) {
        std::vector<IPin*> pins = PinsOf(filter);
        for (IPin* p : pins) Disconnect(p);
        ReleaseAll(pins);
        filter->SetSyncSource(nullptr);
        filter->JoinFilterGraph(nullptr, nullptr);
        filters_.erase(it);
        if (clock_ && !clockChosen_ && IsClockOf(filter)) UseClock(nullptr);
        filter->Release();
        FindRenderers();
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
    const HRESULT hr = out->Connect(in, pmt);
    FindRenderers();
    return hr;
  }
  STDMETHODIMP Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) == S_OK) {
      peer->Disconnect();
      peer->Release();
    }
    const HRESULT hr = pin->Disconnect();
    FindRenderers();
    return hr;
  }
  STDMETHODIMP Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }
  STDMETHODIMP Render(IPin* out) override {
    const HRESULT hr = RenderPin(out);
    FindRenderers();
    return hr;
  }
  // Connects an output pin to the first free input pin of another filter
  // in the graph that takes it, then renders that filter's outputs; when
  // none does, to the graph's default renderer for the pin's major type.
  HRESULT RenderPin(IPin* out) {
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
    if (result != S_OK && AddDefaultRenderer(out)) result = S_OK;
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
      const HRESULT rendered = RenderOutputsOf(f.filter);
      FindRenderers();
      return rendered;
    }
    return VFW_E_CANNOT_RENDER;
  }

  // ---- IMediaControl, IMediaFilter. The filters change state downstream
  // first; from stopped they pass through pause, where the graph gives
  // them its clock, and on to running at a start time on that clock.
  STDMETHODIMP Run() override {
    if (state_ == State_Stopped) {
      const HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    REFERENCE_TIME start = 0;
    if (clock_) {
      REFERENCE_TIME now = 0;
      clock_->GetTime(&now);
      start = now + kRunDelay - pausedAt_;
    }
    return RunFrom(start);
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    if (state_ == State_Stopped) {
      const HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    return RunFrom(start);
  }
  STDMETHODIMP Pause() override {
    if (state_ == State_Stopped) Prepare();
    if (state_ == State_Running) pausedAt_ = StreamTime();
    return ToAll(State_Paused);
  }
  STDMETHODIMP Stop() override {
    if (state_ == State_Running) {
      const HRESULT hr = ToAll(State_Paused);
      if (FAILED(hr)) return hr;
    }
    const HRESULT hr = ToAll(State_Stopped);
    if (SUCCEEDED(hr)) {
      pausedAt_ = 0;
      ResetCompletion();
    }
    return hr;
  }
  STDMETHODIMP GetState(LONG, OAFilterState* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    *state = FILTER_STATE(state_);
    return S_OK;
  }
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
  }
  // The application's choice of clock (null: none) holds from now on;
  // without one the graph chooses when it leaves stopped.
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
    clockChosen_ = true;
    UseClock(clock);
    return S_OK;
  }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
  }

  // ---- IMediaSeeking: the filters that seek.
  // What every filter that seeks in the graph's format can do.
  STDMETHODIMP GetCapabilities(DWORD* capabilities) override {
    if (!capabilities) return E_POINTER;
    DWORD all = ~DWORD{0};
    bool any = false;
    ForSeekers([&](IMediaSeeking* s) {
      DWORD one = 0;
      if (s->IsUsingTimeFormat(&format_) != S_OK || FAILED(s->GetCapabilities(&one))) return;
      all &= one;
      any = true;
    });
    *capabilities = any ? all : 0;
    return any ? S_OK : E_NOTIMPL;
  }
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override {
    if (!capabilities) return E_POINTER;
    DWORD has = 0;
    const HRESULT hr = GetCapabilities(&has);
    if (FAILED(hr)) return hr;
    return CheckSeekingCapabilities(has, capabilities);
  }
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
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override {
    if (!target) return E_POINTER;
    const GUID& to = targetFormat ? *targetFormat : format_;
    const GUID& from = sourceFormat ? *sourceFormat : format_;
    if (IsEqualGUID(to, from)) {
      *target = source;
      return S_OK;
    }
    return FirstSeeker([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, &to, source, &from); });
  }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    return FirstSeeker([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
  }
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    return FirstSeeker([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
  }
  // Every filter that seeks takes the rate; the graph keeps it only when
  // none refuses.
  STDMETHODIMP SetRate(double rate) override {
    if (rate == 0.0) return E_INVALIDARG;
    HRESULT result = E_NOTIMPL;
    bool any = false;
    ForSeekers([&](IMediaSeeking* s) {
      const HRESULT hr = s->SetRate(rate);
      if (!any || (FAILED(hr) && SUCCEEDED(result))) result = hr;
      any = true;
    });
    if (SUCCEEDED(result)) rate_ = rate;
    return result;
  }
  STDMETHODIMP GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = rate_;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
    return FirstSeeker([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
  }
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
    // A new current position starts the stream over: a running graph
    // pauses for the seek and runs on with stream time 0 at the new
    // position, and the renderers' ends of stream count anew.
    const bool moves = current && (currentFlags & AM_SEEKING_PositioningBitsMask);
    const bool wasRunning = moves && state_ == State_Running;
    if (wasRunning) ToAll(State_Paused);
    // Every filter that seeks in the graph's format; the first failure counts.
    HRESULT result = E_NOTIMPL;
    bool any = false;
    ForSeekers([&](IMediaSeeking* s) {
      if (s->IsUsingTimeFormat(&format_) != S_OK) return;
      const HRESULT hr = s->SetPositions(current, currentFlags, stop, stopFlags);
      if (!any || (FAILED(hr) && SUCCEEDED(result))) result = hr;
      any = true;
    });
    if (moves) {
      ResetCompletion();
      pausedAt_ = 0;
    }
    if (wasRunning) Run();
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
  // A renderer's EC_COMPLETE (its IBaseFilter as the second parameter)
  // is held until every renderer has sent one; then the graph posts one
  // EC_COMPLETE with the first failure among them (or S_OK). Every other
  // event passes as it comes.
  STDMETHODIMP Notify(long code, LONG_PTR p1, LONG_PTR p2) override {
    HWND window;
    UINT message;
    LPARAM instance;
    {
      std::lock_guard<std::mutex> g(eventLock_);
      if (code == EC_COMPLETE) {
        const auto renderer = std::find(renderers_.begin(), renderers_.end(), p2);
        if (renderer != renderers_.end()) {
          if (std::find(completed_.begin(), completed_.end(), p2) != completed_.end()) return S_OK;
          completed_.push_back(p2);
          if (FAILED(p1) && SUCCEEDED(completeStatus_)) completeStatus_ = HRESULT(p1);
          if (completed_.size() < renderers_.size()) return S_OK;
          p1 = completeStatus_;
          p2 = 0;
        }
      }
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
      rendered += SUCCEEDED(RenderPin(p));
    }
    ReleaseAll(pins);
    if (rendered == 0) return VFW_E_CANNOT_RENDER;
    return rendered == tried ? S_OK : VFW_S_PARTIAL_RENDER;
  }

  // Every filter to a state, downstream first (a filter after every
  // filter its outputs feed; in the order they were added among equals).
  HRESULT ToAll(FILTER_STATE next, REFERENCE_TIME start = 0) {
    for (IBaseFilter* f : DownstreamFirst()) {
      HRESULT hr = next == State_Running ? f->Run(start)
                   : next == State_Paused ? f->Pause()
                                          : f->Stop();
      if (FAILED(hr)) return hr;
    }
    state_ = next;
    return S_OK;
  }
  std::vector<IBaseFilter*> DownstreamFirst() {
    std::vector<std::vector<IBaseFilter*>> downstream;
    for (const auto& f : filters_) downstream.push_back(DownstreamOf(f.filter));
    std::vector<IBaseFilter*> order;
    std::vector<bool> placed(filters_.size(), false);
    const auto isPlaced = [&](IBaseFilter* f) {
      for (size_t i = 0; i < filters_.size(); ++i)
        if (filters_[i].filter == f) return bool(placed[i]);
      return true;  // outside the graph
    };
    for (bool progress = true; progress && order.size() < filters_.size();) {
      progress = false;
      for (size_t i = 0; i < filters_.size(); ++i) {
        if (placed[i] || !std::all_of(downstream[i].begin(), downstream[i].end(), isPlaced)) continue;
        placed[i] = progress = true;
        order.push_back(filters_[i].filter);
      }
    }
    for (size_t i = 0; i < filters_.size(); ++i)  // in a loop of connections
      if (!placed[i]) order.push_back(filters_[i].filter);
    return order;
  }
  HRESULT RunFrom(REFERENCE_TIME start) {
    const HRESULT hr = ToAll(State_Running, start);
    if (SUCCEEDED(hr)) start_ = start;
    return hr;
  }
  // The stream time now (0 without a clock).
  REFERENCE_TIME StreamTime() {
    REFERENCE_TIME now = 0;
    if (!clock_ || FAILED(clock_->GetTime(&now))) return 0;
    return now - start_;
  }

  // Leaving stopped: the renderers as connected now, their ends of stream
  // not yet counted, and a clock for every filter: the application's
  // choice, else a renderer's own clock, else any filter's, else the
  // system clock.
  void Prepare() {
    FindRenderers();
    ResetCompletion();
    pausedAt_ = 0;
    if (clockChosen_) return;
    IReferenceClock* chosen = nullptr;
    for (int pass = 0; pass < 2 && !chosen; ++pass)
      for (IBaseFilter* f : DownstreamFirst()) {
        if (pass == 0 && !IsRenderer(f)) continue;
        if ((chosen = Query<IReferenceClock>(f, IID_IReferenceClock))) break;
      }
    if (!chosen && FAILED(OrvCreateSystemClock(&chosen))) chosen = nullptr;
    UseClock(chosen);
    if (chosen) chosen->Release();
  }
  void UseClock(IReferenceClock* clock) {
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    for (const auto& f : filters_) f.filter->SetSyncSource(clock);
  }
  bool IsClockOf(IBaseFilter* filter) {
    IReferenceClock* own = Query<IReferenceClock>(filter, IID_IReferenceClock);
    if (!own) return false;
    own->Release();
    return own == clock_;
  }

  void FindRenderers() {
    std::vector<LONG_PTR> found;
    for (const auto& f : filters_)
      if (IsRenderer(f.filter)) found.push_back(reinterpret_cast<LONG_PTR>(f.filter));
    std::lock_guard<std::mutex> g(eventLock_);
    renderers_ = std::move(found);
  }
  void ResetCompletion() {
    std::lock_guard<std::mutex> g(eventLock_);
    completed_.clear();
    completeStatus_ = S_OK;
  }

  // Adds the default renderer for a major type the pin proposes and
  // connects the pin to it; a renderer that does not take the pin leaves
  // the graph again.
  bool AddDefaultRenderer(IPin* out) {
    for (const GUID& major : MajorTypesOf(out))
      for (const DefaultRenderer& d : kDefaultRenderers) {
        if (!IsEqualGUID(major, *d.major)) continue;
        IBaseFilter* renderer = nullptr;
        if (FAILED(CoCreateInstance(*d.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&renderer))))
          continue;
        std::wstring name = d.name;
        HRESULT added = AddFilter(renderer, name.c_str());
        for (int n = 2; added == VFW_E_DUPLICATE_NAME && n < 100; ++n) {
          name = std::wstring(d.name) + L" " + std::to_wstring(n);
          added = AddFilter(renderer, name.c_str());
        }
        if (FAILED(added)) {
          renderer->Release();
          continue;
        }
        bool connected = false;
        std::vector<IPin*> pins = PinsOf(renderer);
        for (IPin* in : pins)
          if (!connected && DirectionOf(in) == PINDIR_INPUT && !IsConnected(in))
            connected = SUCCEEDED(out->Connect(in, nullptr));
        ReleaseAll(pins);
        if (!connected) RemoveFilter(renderer);
        renderer->Release();
        if (connected) return true;
      }
    return false;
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
  double rate_ = 1.0;

  IReferenceClock* clock_ = nullptr;
  bool clockChosen_ = false;
  REFERENCE_TIME start_ = 0;    // the reference time of stream time 0
  REFERENCE_TIME pausedAt_ = 0;  // the stream time the graph paused at

  std::mutex eventLock_;
  std::vector<LONG_PTR> renderers_;  // as IBaseFilter pointers
  std::vector<LONG_PTR> completed_;
  HRESULT completeStatus_ = S_OK;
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
