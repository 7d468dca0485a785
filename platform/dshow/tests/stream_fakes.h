// Filters for the tests of a running graph, beside fake_filters.h: a
// filter of any shape that logs its states and may offer a clock of its
// own, and a source of 16-bit PCM that pushes chunks with times into the
// peer's IMemInputPin. Include it in one source file of a program.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "dshow/clocks.h"
#include "dshow/formats.h"
#include "fake_filters.h"

namespace orv::dshowtest {

// A filter with the given pins that logs "<name>.Pause", "<name>.Run" and
// "<name>.Stop" and, when made with a clock, offers it as its own.
class ShapedFake : public dshow::BaseFilter, public IReferenceClock {
 public:
  ShapedFake(std::string name, const std::vector<PinSpec>& pins, IReferenceClock* clock = nullptr)
      : BaseFilter(FakeClsid(90)), name_(std::move(name)), clock_(clock) {
    for (const PinSpec& p : pins) AddPin(p.name, p.direction, p.major);
    if (clock_) clock_->AddRef();
  }
  ~ShapedFake() override {
    SetSyncSource(nullptr);
    if (clock_) clock_->Release();
  }
  ORV_DSHOW_FILTER_UNKNOWN

  void* FindInterface(REFIID riid) override {
    return clock_ && IsEqualIID(riid, IID_IReferenceClock) ? static_cast<IReferenceClock*>(this) : nullptr;
  }
  HRESULT OnStateChange(FILTER_STATE next) override {
    static const char* const kNames[] = {"Stop", "Pause", "Run"};
    Log().Add(name_ + "." + kNames[next]);
    return S_OK;
  }
  STDMETHODIMP GetTime(REFERENCE_TIME* t) override { return clock_->GetTime(t); }
  STDMETHODIMP AdviseTime(REFERENCE_TIME b, REFERENCE_TIME s, HEVENT e, DWORD_PTR* c) override {
    return clock_->AdviseTime(b, s, e, c);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME b, REFERENCE_TIME p, HSEMAPHORE h, DWORD_PTR* c) override {
    return clock_->AdvisePeriodic(b, p, h, c);
  }
  STDMETHODIMP Unadvise(DWORD_PTR c) override { return clock_->Unadvise(c); }

  // The clock the graph gave, compared by identity (null when none).
  IUnknown* ClockIdentity() {
    IReferenceClock* clock = nullptr;
    GetSyncSource(&clock);
    if (!clock) return nullptr;
    IUnknown* id = nullptr;
    clock->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
    clock->Release();
    id->Release();  // the graph holds it
    return id;
  }
  IPin* Pin(const wchar_t* name) {
    IPin* pin = nullptr;
    FindPin(name, &pin);
    if (pin) pin->Release();  // the filter holds it
    return pin;
  }

 private:
  std::string name_;
  IReferenceClock* clock_;
};

inline WAVEFORMATEX PcmFormat(WORD channels, DWORD rate) {
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = WORD(channels * 2);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  return wf;
}

// An AM_MEDIA_TYPE over a wave format that the caller keeps.
inline AM_MEDIA_TYPE PcmType(WAVEFORMATEX* wf) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = wf->nBlockAlign;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = sizeof(WAVEFORMATEX);
  mt.pbFormat = reinterpret_cast<BYTE*>(wf);
  return mt;
}

// The output pin of the PCM source: proposes its PCM type, and once
// connected uses the peer's allocator (buffers of bufferSize bytes).
class PcmOutputPin : public dshow::BasePin {
 public:
  PcmOutputPin(dshow::BaseFilter* owner, WAVEFORMATEX format, long buffers, long bufferSize)
      : BasePin(owner, L"Out", PINDIR_OUTPUT, MEDIATYPE_Audio),
        format_(format),
        buffers_(buffers),
        bufferSize_(bufferSize) {}
  ~PcmOutputPin() override { Drop(); }

  STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE*) override {
    if (!receive) return E_POINTER;
    if (Connected()) return VFW_E_ALREADY_CONNECTED;
    AM_MEDIA_TYPE mt = PcmType(&format_);
    HRESULT hr = receive->ReceiveConnection(this, &mt);
    if (FAILED(hr)) return hr;
    hr = receive->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
    if (SUCCEEDED(hr)) hr = input_->GetAllocator(&allocator_);
    ALLOCATOR_PROPERTIES want{buffers_, bufferSize_, 1, 0}, got{};
    if (SUCCEEDED(hr)) hr = allocator_->SetProperties(&want, &got);
    if (SUCCEEDED(hr)) hr = input_->NotifyAllocator(allocator_, FALSE);
    if (SUCCEEDED(hr)) hr = allocator_->Commit();
    if (FAILED(hr)) {
      receive->Disconnect();
      Drop();
      return hr;
    }
    SetPeer(receive);
    return S_OK;
  }
  STDMETHODIMP Disconnect() override {
    Drop();
    return BasePin::Disconnect();
  }
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
    if (!out) return E_POINTER;
    *out = new dshow::MediaTypeEnumerator({PcmType(&format_)});
    return S_OK;
  }

  // One chunk: its bytes, its times (none, a start, or both) and, when
  // given, a format it changes to.
  HRESULT Push(const std::vector<BYTE>& bytes, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
               const WAVEFORMATEX* change = nullptr) {
    if (!allocator_) return VFW_E_NOT_CONNECTED;
    IMediaSample* sample = nullptr;
    HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength(long(bytes.size()));
    REFERENCE_TIME s = start ? *start : 0, e = stop ? *stop : 0;
    sample->SetTime(start ? &s : nullptr, stop ? &e : nullptr);
    if (change) {
      WAVEFORMATEX wf = *change;
      AM_MEDIA_TYPE mt = PcmType(&wf);
      sample->SetMediaType(&mt);
    }
    hr = input_->Receive(sample);
    sample->Release();
    return hr;
  }
  HRESULT EndOfStream() { return Peer() ? Peer()->EndOfStream() : VFW_E_NOT_CONNECTED; }
  HRESULT Flush() {
    if (!Peer()) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = Peer()->BeginFlush();
    return FAILED(hr) ? hr : Peer()->EndFlush();
  }
  IPin* Receiver() const { return Peer(); }

 private:
  void Drop() {
    if (allocator_) {
      allocator_->Decommit();
      allocator_->Release();
    }
    if (input_) input_->Release();
    allocator_ = nullptr;
    input_ = nullptr;
  }

  WAVEFORMATEX format_;
  long buffers_, bufferSize_;
  IMemInputPin* input_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
};

// A source of 16-bit PCM with one output pin, "Out".
class PcmSource : public dshow::BaseFilter {
 public:
  explicit PcmSource(WAVEFORMATEX format, long buffers = 4, long bufferSize = 1 << 16) : BaseFilter(FakeClsid(91)) {
    out_ = static_cast<PcmOutputPin*>(AddPin(std::make_unique<PcmOutputPin>(this, format, buffers, bufferSize)));
  }
  PcmOutputPin* Out() const { return out_; }

 private:
  PcmOutputPin* out_;
};

}  // namespace orv::dshowtest
