// Filters for tests: one configurable fake that can be a reader of divided
// files, a splitter, a video decoder with its window or an audio decoder,
// registered in the class table and the mapper under a name, and a log of
// what the fakes were asked. Include it in one source file of a program.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/base.h"
#include "dshow/dshow.h"
#include "dshow/formats.h"
#include "dshow/seeking.h"

namespace orv::dshowtest {

// Keeps the low byte of each character, so it suits ASCII text; a null pointer gives an empty
// string.
inline std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; w && *w; ++w) s += char(*w);
  return s;
}

// What the fakes were asked, in order, one line each: "<role>.<call> <arguments>".
class CallLog {
 public:
  // The lock lets fakes called on different threads append whole lines, in the order in which they
  // get the mutex.
  void Add(std::string line) {
    std::lock_guard<std::mutex> g(m_);
    lines_.push_back(std::move(line));
  }
  // Hands over the lines and leaves the log empty, so the next Take returns only what was added
  // since. The result is built before the guard unlocks.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(m_);
    return std::move(lines_);
  }
  // Copies the lines under the lock and leaves them for a later Take or Peek.
  std::vector<std::string> Peek() {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};
// The fakes share this one log. It is built on first use and keeps its lines from one test to the
// next until Take empties it.
inline CallLog& Log() {
  static CallLog log;
  return log;
}
// The lines of a log that start with a prefix.
inline std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  // The order is kept, and a line shorter than the prefix never matches. With "video." the line
  // "video.Run" stays and "audio.Run" goes.
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

// Describes one pin for a Role. FakeFilter turns an output spec with a format block into an
// OfferingPin, and the others into plain pins that get just the name, direction and major type.
struct PinSpec {
  PinSpec(std::wstring n, PIN_DIRECTION d, const GUID& m, const GUID& sub = GUID{}, std::vector<BYTE> format = {})
      : name(std::move(n)), direction(d), major(m), subtype(sub), videoInfo(std::move(format)) {}
  std::wstring name;
  PIN_DIRECTION direction;
  GUID major;
  // An output pin with a format proposes one whole type: the major type,
  // this subtype and the format block as FORMAT_VideoInfo. Without one it
  // proposes the major type alone.
  GUID subtype;
  std::vector<BYTE> videoInfo;
};

// An output pin that proposes one whole video type.
class OfferingPin : public dshow::BasePin {
 public:
  // Keeps its own copy of the spec, because the media types it hands out point into that copy's
  // format bytes.
  OfferingPin(dshow::BaseFilter* owner, const PinSpec& spec)
      : BasePin(owner, spec.name, PINDIR_OUTPUT, spec.major), spec_(spec) {}
  // Ignores the type the caller suggests and offers its own. The peer is recorded only after the
  // receiving pin has accepted, so a refusal leaves this pin unconnected and free to try another.
  STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE*) override {
    if (!receive) return E_POINTER;
    if (Connected()) return VFW_E_ALREADY_CONNECTED;
    AM_MEDIA_TYPE t = Type();
    const HRESULT hr = receive->ReceiveConnection(this, &t);
    if (FAILED(hr)) return hr;
    SetPeer(receive);
    return S_OK;
  }
  // The result is cleared before the connection check, so a caller that gets VFW_E_NOT_CONNECTED
  // is left with an empty type and no stray format pointer.
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    *pmt = AM_MEDIA_TYPE{};
    if (!Connected()) return VFW_E_NOT_CONNECTED;
    AM_MEDIA_TYPE t = Type();
    // The copy gives the caller a format block of its own, which can be freed without touching the
    // pin's.
    return CopyMediaType(pmt, &t);
  }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) dshow::MediaTypeEnumerator({Type()});
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // The returned type borrows pbFormat from spec_, so it is valid only while the pin lives, and
  // its format block must not be freed.
  AM_MEDIA_TYPE Type() {
    AM_MEDIA_TYPE t{};
    t.majortype = spec_.major;
    t.subtype = spec_.subtype;
    t.bFixedSizeSamples = TRUE;
    t.formattype = FORMAT_VideoInfo;
    t.cbFormat = ULONG(spec_.videoInfo.size());
    t.pbFormat = spec_.videoInfo.data();
    return t;
  }
  PinSpec spec_;
};

// What a fake is: its name in the log, its pins and its interfaces.
struct Role {
  // Begins each log line of the filter, as in "reader.Run". Both video decoder roles use "video",
  // so their lines look alike in the log.
  std::string name;
  std::vector<PinSpec> pins;
  bool fileSource = false;
  bool readerPosition = false;
  bool videoWindow = false;
  // The order matters: QueryPreferredFormat answers with the first entry. An empty list hides
  // IMediaSeeking altogether, which keeps that call from reading the front of an empty vector.
  std::vector<GUID> seekFormats;  // none: no seeking
  DWORD seekCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
  // What Load returns. A failure code also leaves the current file name as it was.
  HRESULT loadResult = S_OK;
  // Returned only for the change to running; stopping and pausing succeed whatever this holds.
  HRESULT runResult = S_OK;
  LONGLONG duration = 0;
  std::function<void()> onLoad;  // runs in Load, before it answers
};

inline Role ReaderRole() {
  Role r;
  r.name = "reader";
  r.pins = {{L"Video", PINDIR_OUTPUT, MEDIATYPE_Video}, {L"Audio", PINDIR_OUTPUT, MEDIATYPE_Audio}};
  r.fileSource = r.readerPosition = true;
  // Media time comes first and is therefore the preferred format of the reader.
  r.seekFormats = {TIME_FORMAT_MEDIA_TIME, TIME_FORMAT_BYTE};
  return r;
}
// The flags choose the output pins; with both false the splitter has none but can still load a
// file and seek.
inline Role SplitterRole(bool video, bool audio) {
  Role r;
  r.name = "splitter";
  if (video) r.pins.push_back({L"Video", PINDIR_OUTPUT, MEDIATYPE_Video});
  if (audio) r.pins.push_back({L"Audio", PINDIR_OUTPUT, MEDIATYPE_Audio});
  r.fileSource = true;
  // Frames come first, so unlike the reader this role prefers to seek by frame.
  r.seekFormats = {TIME_FORMAT_FRAME, TIME_FORMAT_MEDIA_TIME, TIME_FORMAT_BYTE};
  return r;
}
inline Role VideoDecoderRole() {
  Role r;
  r.name = "video";
  r.pins = {{L"In", PINDIR_INPUT, MEDIATYPE_Video}};
  r.videoWindow = true;
  return r;
}
// A video decoder that passes RGB32 pictures of this size on: the graph
// renders its output with its default video renderer, whose video window
// the players then drive.
inline Role RenderingVideoDecoderRole(LONG width, LONG height) {
  Role r;
  r.name = "video";
  VIDEOINFOHEADER vih{};
  // In units of 100 ns this is 33.3667 ms a picture, about 29.97 pictures a second.
  vih.AvgTimePerFrame = 333667;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 32;
  vih.bmiHeader.biCompression = BI_RGB;
  // At four bytes a pixel each row already ends on a 4-byte boundary, so no padding is added: 320
  // by 240 gives 307200 bytes.
  vih.bmiHeader.biSizeImage = DWORD(width * height * 4);
  // The header is a local, so its bytes are copied into the pin spec's vector before the function
  // returns.
  const BYTE* block = reinterpret_cast<const BYTE*>(&vih);
  r.pins = {{L"In", PINDIR_INPUT, MEDIATYPE_Video},
            {L"Out", PINDIR_OUTPUT, MEDIATYPE_Video, MEDIASUBTYPE_RGB32, std::vector<BYTE>(block, block + sizeof vih)}};
  return r;
}
inline Role AudioDecoderRole() {
  Role r;
  r.name = "audio";
  r.pins = {{L"In", PINDIR_INPUT, MEDIATYPE_Audio}};
  return r;
}

// Implements all the interfaces at once and lets the role decide which of them FindInterface
// admits to. The calls a test may want to check go through Say into the shared log; plain getters
// answer from the role or the fields and leave no line.
class FakeFilter : public dshow::BaseFilter,
                   public IFileSourceFilter,
                   public IMediaSeeking,
                   public IVideoWindow,
                   public IMpegReaderPosition {
 public:
  FakeFilter(const CLSID& clsid, Role role) : BaseFilter(clsid), role_(std::move(role)) {
    // Reads role_ and not the parameter, which has been moved from by now.
    for (const PinSpec& p : role_.pins) {
      if (p.direction == PINDIR_OUTPUT && !p.videoInfo.empty()) {
        AddPin(std::make_unique<OfferingPin>(this, p));
      } else {
        AddPin(p.name, p.direction, p.major);
      }
    }
  }
  ORV_DSHOW_FILTER_UNKNOWN

  void* FindInterface(REFIID riid) override {
    // Each cast selects the matching base of this object before it becomes a void pointer.
    // Returning plain this would give the caller the wrong function table.
    if (role_.fileSource && IsEqualIID(riid, IID_IFileSourceFilter)) return static_cast<IFileSourceFilter*>(this);
    if (!role_.seekFormats.empty() && IsEqualIID(riid, IID_IMediaSeeking)) return static_cast<IMediaSeeking*>(this);
    if (role_.videoWindow && IsEqualIID(riid, IID_IVideoWindow)) return static_cast<IVideoWindow*>(this);
    if (role_.readerPosition && IsEqualIID(riid, IID_IMpegReaderPosition))
      return static_cast<IMpegReaderPosition*>(this);
    return nullptr;
  }
  HRESULT OnStateChange(FILTER_STATE next) override {
    // Indexed by FILTER_STATE, whose values run stopped 0, paused 1, running 2; the order of the
    // names must follow them.
    static const char* const kNames[] = {"Stop", "Pause", "Run"};
    Say(kNames[next]);
    return next == State_Running ? role_.runResult : S_OK;
  }

  // IFileSourceFilter
  STDMETHODIMP Load(LPCWSTR file, const AM_MEDIA_TYPE*) override {
    // Logged before the hook runs, so lines that onLoad causes come after this one, and a failed
    // load is logged too.
    Say("Load " + Narrow(file));
    if (role_.onLoad) role_.onLoad();
    if (SUCCEEDED(role_.loadResult)) file_ = file;
    return role_.loadResult;
  }
  STDMETHODIMP GetCurFile(LPWSTR* file, AM_MEDIA_TYPE*) override {
    if (!file) return E_POINTER;
    *file = dshow::TaskMemText(file_);
    return S_OK;
  }

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* c) override {
    *c = role_.seekCapabilities;
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD* c) override { return CheckSeekingCapabilities(role_.seekCapabilities, c); }
  STDMETHODIMP IsFormatSupported(const GUID* f) override {
    for (const GUID& g : role_.seekFormats)
      if (IsEqualGUID(g, *f)) return S_OK;
    return S_FALSE;
  }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override {
    *f = role_.seekFormats.front();
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* f) override {
    *f = format_;
    return S_OK;
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsEqualGUID(*f, format_) ? S_OK : S_FALSE; }
  STDMETHODIMP SetTimeFormat(const GUID* f) override {
    // A refused format changes nothing and leaves no log line. Until a format is accepted, the
    // current one is TIME_FORMAT_NONE.
    if (IsFormatSupported(f) != S_OK) return E_INVALIDARG;
    format_ = *f;
    Say("SetTimeFormat " + FormatName(*f));
    return S_OK;
  }
  STDMETHODIMP GetDuration(LONGLONG* v) override {
    *v = role_.duration;
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG* v) override {
    *v = stop_;
    return S_OK;
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* v) override {
    *v = current_;
    return S_OK;
  }
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
    // A position is taken over only when its flags have positioning bits, and it is stored as
    // given, whichever kind of positioning they name.
    if (current && (currentFlags & AM_SEEKING_PositioningBitsMask)) current_ = *current;
    if (stop && (stopFlags & AM_SEEKING_PositioningBitsMask)) stop_ = *stop;
    // Logs what was passed, even if it was not stored, with -1 for a null pointer. A current of
    // 5000 with flags 1 and no stop with flags 0 gives "SetPositions 5000 1 -1 0".
    Say("SetPositions " + std::to_string(current ? *current : -1) + " " + std::to_string(currentFlags) + " " +
        std::to_string(stop ? *stop : -1) + " " + std::to_string(stopFlags));
    return S_OK;
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* to, LONGLONG source, const GUID* from) override {
    // A null format pointer stands for the current format, and the log names that one instead.
    Say("ConvertTimeFormat " + FormatName(to ? *to : format_) + " " + std::to_string(source) + " " +
        FormatName(from ? *from : format_));
    *target = source * 2;
    // The answer is twice the source whatever the formats, so 100 becomes 200 and a test can tell
    // a converted value from one passed through.
    return S_OK;
  }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current) *current = current_;
    if (stop) *stop = stop_;
    return S_OK;
  }
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    if (earliest) *earliest = 0;
    if (latest) *latest = role_.duration;
    return S_OK;
  }
  STDMETHODIMP SetRate(double rate) override {
    // The number is logged with six decimals, so 1.5 reads "SetRate 1.500000". Zero and negative
    // rates are logged and then refused, and GetRate reports 1.0 whatever was set.
    Say("SetRate " + std::to_string(rate));
    return rate > 0 ? S_OK : E_INVALIDARG;
  }
  STDMETHODIMP GetRate(double* rate) override {
    *rate = 1.0;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
    *preroll = 0;
    return S_OK;
  }
  // Lets a test move the position as if playback had gone on, without a SetPositions line in the
  // log.
  void SetCurrent(LONGLONG v) { current_ = v; }

  // IVideoWindow
  STDMETHODIMP put_AutoShow(long v) override { return Said("put_AutoShow", v); }
  // The getters of this interface answer 0 whatever was put before; the log is where a test sees
  // the values.
  STDMETHODIMP get_AutoShow(long* v) override { return Got(v, 0); }
  STDMETHODIMP put_Visible(long v) override { return Said("put_Visible", v); }
  STDMETHODIMP get_Visible(long* v) override { return Got(v, 0); }
  STDMETHODIMP put_WindowStyle(long v) override { return Said("put_WindowStyle", v); }
  STDMETHODIMP get_WindowStyle(long* v) override { return Got(v, 0); }
  STDMETHODIMP put_Owner(OAHWND v) override { return Said("put_Owner", v); }
  STDMETHODIMP get_Owner(OAHWND* v) override { return Got(v, 0); }
  STDMETHODIMP put_MessageDrain(OAHWND v) override { return Said("put_MessageDrain", v); }
  STDMETHODIMP get_MessageDrain(OAHWND* v) override { return Got(v, 0); }
  STDMETHODIMP SetWindowPosition(long l, long t, long w, long h) override {
    Say("SetWindowPosition " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(w) + " " +
        std::to_string(h));
    return S_OK;
  }
  STDMETHODIMP GetWindowPosition(long* l, long* t, long* w, long* h) override {
    *l = *t = *w = *h = 0;
    return S_OK;
  }

  // IMpegReaderPosition
  STDMETHODIMP SetBytePosition(DWORD high, DWORD low) override {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    bytePosition_ = (ULONGLONG(high) << 32) | low;
    Say("SetBytePosition " + std::to_string(bytePosition_));
    return S_OK;
  }
  STDMETHODIMP GetBytePosition(DWORD* high, DWORD* low) override {
    *high = DWORD(bytePosition_ >> 32);
    *low = DWORD(bytePosition_);
    return S_OK;
  }
  // Sets the position without a log line, unlike SetBytePosition.
  void SetByte(ULONGLONG v) { bytePosition_ = v; }

  static std::string FormatName(const GUID& f) {
    if (IsEqualGUID(f, TIME_FORMAT_FRAME)) return "frame";
    if (IsEqualGUID(f, TIME_FORMAT_MEDIA_TIME)) return "time";
    if (IsEqualGUID(f, TIME_FORMAT_BYTE)) return "byte";
    return "other";
  }

 private:
  void Say(const std::string& what) { Log().Add(role_.name + "." + what); }
  // Takes a LONG_PTR so that the same helper serves the long properties and the window handles,
  // which are wider than long in 64-bit programs.
  HRESULT Said(const char* what, LONG_PTR v) {
    Say(std::string(what) + " " + std::to_string(v));
    return S_OK;
  }
  template <class T>
  HRESULT Got(T* out, int v) {
    *out = T(v);
    return S_OK;
  }

  Role role_;
  std::wstring file_;
  GUID format_ = TIME_FORMAT_NONE;
  LONGLONG current_ = 0, stop_ = 0;
  ULONGLONG bytePosition_ = 0;
};

// The factory of a fake: each creation makes a filter of the role it holds
// at that moment (tests change it between creations).
class FakeFactory : public com::Unknown<FakeFactory, IClassFactory> {
 public:
  // Holds the role as a template: CreateInstance copies it into each filter, so a change made
  // through role() reaches later filters but not those already made.
  FakeFactory(const CLSID& clsid, Role role) : clsid_(clsid), role_(std::move(role)) {}
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* f = new FakeFilter(clsid_, role_);
    const HRESULT hr = f->QueryInterface(riid, ppv);
    // Drops the creation reference. On success the caller's reference from QueryInterface keeps
    // the filter alive; on failure this destroys it.
    f->Release();
    // Only a creation that hands out an interface is logged, so a refused interface or an attempt
    // at aggregation leaves no line.
    if (SUCCEEDED(hr)) Log().Add(role_.name + ".Created");
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  // Gives the live role, not a copy, and takes no lock, so change it while no other thread is
  // creating a filter.
  Role& role() { return role_; }

 private:
  CLSID clsid_;
  Role role_;
};

// A fake in the class table and in the mapper under a friendly name, for
// the lifetime of the object.
class RegisteredFake {
 public:
  RegisteredFake(const CLSID& clsid, const wchar_t* name, DWORD merit, Role role) : clsid_(clsid) {
    OrvRegisterMediaClasses();
    // The object keeps this reference until its destructor, so role() stays valid even apart from
    // the class table.
    factory_ = new FakeFactory(clsid, std::move(role));
    CoRegisterClassObject(clsid, static_cast<IClassFactory*>(factory_), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                          &cookie_);
    if (CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                         reinterpret_cast<void**>(&mapper_)) == S_OK)
      mapper_->RegisterFilter(clsid, name, merit);
  }
  ~RegisteredFake() {
    // The mapper entry goes before the class object, so the mapper does not list a filter that can
    // no longer be created. The pointer is null if the constructor could not get a mapper.
    if (mapper_) {
      mapper_->UnregisterFilter(clsid_);
      mapper_->Release();
    }
    CoRevokeClassObject(cookie_);
    factory_->Release();
  }
  // A copy would unregister the same fake and release the same pointers a second time.
  RegisteredFake(const RegisteredFake&) = delete;
  RegisteredFake& operator=(const RegisteredFake&) = delete;
  Role& role() { return factory_->role(); }

 private:
  CLSID clsid_;
  FakeFactory* factory_;
  IFilterMapper* mapper_ = nullptr;
  DWORD cookie_ = 0;
};

// The number goes into both the first field and the last byte, so different numbers give different
// class ids: 3 gives 0x5E1F0003 at the front and 3 at the end.
inline CLSID FakeClsid(BYTE n) { return {0x5E1F0000u + n, 0x7A11, 0x4C0D, {0x8E, 0x21, 0x6B, 0x30, 0x94, 0x5D, 0xC2, n}}; }

}  // namespace orv::dshowtest
