// The audio renderer: an input pin that queues the samples it receives and
// a thread that plays each one when the clock reaches it.
#include "dshow/src/audio_renderer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "dshow/base.h"
#include "dshow/clocks.h"
#include "dshow/formats.h"
#include "dshow/src/renderer_base.h"

namespace orv::dshow {

bool IsPlayablePcm(const AM_MEDIA_TYPE* type, WAVEFORMATEX* format) {
  if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Audio) || !IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ||
      !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
      type->cbFormat < sizeof(PCMWAVEFORMAT))
    return false;
  WAVEFORMATEX wf{};
  std::memcpy(&wf, type->pbFormat, std::min<size_t>(type->cbFormat, sizeof wf));
  if (wf.wFormatTag != WAVE_FORMAT_PCM || wf.wBitsPerSample != 16 || wf.nChannels == 0 || wf.nSamplesPerSec == 0 ||
      wf.nBlockAlign != wf.nChannels * 2 || wf.nAvgBytesPerSec != wf.nSamplesPerSec * wf.nBlockAlign)
    return false;
  if (format) *format = wf;
  return true;
}

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

class AudioRenderer : public BaseFilter, public IReferenceClock, public IOrvPlayedAudio, public RendererSink {
 public:
  AudioRenderer()
      : BaseFilter(CLSID_OrvAudioRenderer),
        played_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    OrvCreateSystemClock(&platformClock_);
    pin_ = static_cast<RendererInputPin*>(
        AddPin(std::make_unique<RendererInputPin>(this, this, L"Audio Input pin (rendered)", MEDIATYPE_Audio)));
    device_ = CreateThread(nullptr, 0, &AudioRenderer::DeviceMain, this, 0, nullptr);
  }
  ~AudioRenderer() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      st_.quit = true;
    }
    clockWait_.Wake();
    if (device_) {
      WaitForSingleObject(device_, INFINITE);
      CloseHandle(device_);
    }
    BaseFilter::SetSyncSource(nullptr);
    for (Entry& e : TakeQueue())
      if (e.sample) e.sample->Release();
    if (platformClock_) platformClock_->Release();
    if (played_) CloseHandle(played_);
  }
  ORV_DSHOW_FILTER_UNKNOWN

  void* FindInterface(REFIID riid) override {
    if (IsEqualIID(riid, IID_IReferenceClock)) return static_cast<IReferenceClock*>(this);
    if (IsEqualIID(riid, IID_IOrvPlayedAudio)) return static_cast<IOrvPlayedAudio*>(this);
    return nullptr;
  }

  HRESULT OnStateChange(FILTER_STATE next) override {
    std::vector<Entry> dropped;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (next == State_Stopped) {
        dropped = TakeQueueLocked();
        st_.endOfStream = st_.flushing = false;
        queuedEnd_ = 0;
      }
      st_.state = next;
      ++generation_;
    }
    Dropped(dropped);
    return S_OK;
  }

  // Given its own clock, the renderer follows the platform clock behind it
  // directly (holding itself would keep it alive).
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
    followsOwn_ = clock == static_cast<IReferenceClock*>(this);
    return BaseFilter::SetSyncSource(followsOwn_ ? platformClock_ : clock);
  }
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
    if (!clock || !followsOwn_) return BaseFilter::GetSyncSource(clock);
    *clock = this;
    AddRef();
    return S_OK;
  }

  // IReferenceClock: the platform's clock.
  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    return platformClock_ ? platformClock_->GetTime(time) : E_OUTOFMEMORY;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) override {
    return platformClock_ ? platformClock_->AdviseTime(base, offset, event, cookie) : E_OUTOFMEMORY;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE handle,
                              DWORD_PTR* cookie) override {
    return platformClock_ ? platformClock_->AdvisePeriodic(start, period, handle, cookie) : E_OUTOFMEMORY;
  }
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
    return platformClock_ ? platformClock_->Unadvise(cookie) : E_OUTOFMEMORY;
  }

  // IOrvPlayedAudio
  STDMETHODIMP_(ULONG) PieceCount() override {
    std::lock_guard<std::mutex> g(recordLock_);
    return ULONG(pieces_.size());
  }
  STDMETHODIMP GetPiece(ULONG index, ORV_PLAYED_PIECE* piece) override {
    if (!piece) return E_POINTER;
    std::lock_guard<std::mutex> g(recordLock_);
    if (index >= pieces_.size()) return E_INVALIDARG;
    *piece = pieces_[index];
    return S_OK;
  }
  STDMETHODIMP GetBytes(BYTE* buffer, ULONG size, ULONG* total) override {
    if (!total || (!buffer && size)) return E_POINTER;
    std::lock_guard<std::mutex> g(recordLock_);
    *total = ULONG(bytes_.size());
    if (size) std::memcpy(buffer, bytes_.data(), std::min<size_t>(size, bytes_.size()));
    return S_OK;
  }
  STDMETHODIMP WaitPieces(ULONG count, DWORD msTimeout) override {
    return WaitForCount([this] { return PieceCount(); }, count, played_, msTimeout);
  }
  STDMETHODIMP GetCompletions(ULONG* count, REFERENCE_TIME* lastAt) override {
    std::lock_guard<std::mutex> g(recordLock_);
    return completions_.Get(count, lastAt);
  }
  STDMETHODIMP Forget() override {
    std::lock_guard<std::mutex> g(recordLock_);
    pieces_.clear();
    bytes_.clear();
    completions_ = CompletionRecord{};
    return S_OK;
  }

  // ---- From the pin.
  bool Accepts(const AM_MEDIA_TYPE* type) override { return IsPlayablePcm(type, nullptr); }
  void Connected(const AM_MEDIA_TYPE& type) override {
    WAVEFORMATEX wf;
    if (!IsPlayablePcm(&type, &wf)) return;
    std::lock_guard<std::mutex> g(lock_);
    format_ = wf;
  }
  HRESULT Receive(IMediaSample* sample) override {
    WAVEFORMATEX changed{};
    bool hasChange = false;
    const HRESULT admitted = pin_->AdmitSample(sample, [&](const AM_MEDIA_TYPE& type) {
      hasChange = IsPlayablePcm(&type, &changed);
      return hasChange;
    });
    if (admitted != S_OK) return admitted;
    const long length = sample->GetActualDataLength();
    if (length < 0) return E_INVALIDARG;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = sample->GetTime(&start, &stop);

    std::unique_lock<std::mutex> g(lock_);
    if (const HRESULT hr = st_.Refusal(); hr != S_OK) return hr;
    if (hasChange) format_ = changed;
    const REFERENCE_TIME duration = REFERENCE_TIME(length) * kUnitsPerSecond / format_.nAvgBytesPerSec;
    if (timed == S_OK) {
      stop = std::max(stop, start);
    } else if (timed == VFW_S_NO_STOP_TIME) {
      stop = start + duration;
    } else {
      start = queuedEnd_;
      stop = start + duration;
    }
    // A second of audio waits at most; past that the sender waits for
    // the device (or for a stop or flush).
    const size_t limit = std::max<size_t>(format_.nAvgBytesPerSec, 1);
    space_.wait(g, [&] { return queuedBytes_ < limit || st_.quit || st_.state == State_Stopped || st_.flushing; });
    if (const HRESULT hr = st_.Refusal(); hr != S_OK) return hr;
    sample->AddRef();
    queue_.push_back({sample, start, stop, ULONG(length)});
    queuedBytes_ += size_t(length);
    queuedEnd_ = stop;
    g.unlock();
    clockWait_.Wake();
    return S_OK;
  }
  HRESULT EndOfStream() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (const HRESULT hr = st_.Refusal(); hr != S_OK) return hr == VFW_E_SAMPLE_REJECTED_EOS ? S_OK : hr;
      st_.endOfStream = true;
      queue_.push_back({nullptr, queuedEnd_, queuedEnd_, 0});
    }
    clockWait_.Wake();
    return S_OK;
  }
  HRESULT BeginFlush() override {
    std::vector<Entry> dropped;
    {
      std::lock_guard<std::mutex> g(lock_);
      st_.flushing = true;
      st_.endOfStream = false;
      dropped = TakeQueueLocked();
      ++generation_;
    }
    Dropped(dropped);
    return S_OK;
  }
  HRESULT EndFlush() override {
    std::lock_guard<std::mutex> g(lock_);
    st_.flushing = false;
    queuedEnd_ = 0;
    return S_OK;
  }

 private:
  struct Entry {
    IMediaSample* sample;  // null: the end of the stream
    REFERENCE_TIME start, stop;
    ULONG bytes;
  };

  std::vector<Entry> TakeQueueLocked() {
    std::vector<Entry> taken(queue_.begin(), queue_.end());
    queue_.clear();
    queuedBytes_ = 0;
    return taken;
  }
  std::vector<Entry> TakeQueue() {
    std::lock_guard<std::mutex> g(lock_);
    return TakeQueueLocked();
  }
  // After a change of state or a flush: wakes the device and the senders,
  // and lets the dropped samples go.
  void Dropped(std::vector<Entry>& dropped) {
    clockWait_.Wake();
    space_.notify_all();
    for (Entry& e : dropped)
      if (e.sample) e.sample->Release();
  }

  static DWORD WINAPI DeviceMain(LPVOID self) {
    static_cast<AudioRenderer*>(self)->Device();
    return 0;
  }
  // Plays the queue's first entry when the clock reaches it, while running.
  void Device() {
    for (;;) {
      Entry e{};
      uint64_t generation;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (st_.quit) return;
        const bool idle = st_.state != State_Running || queue_.empty();
        if (!idle) e = queue_.front();
        generation = generation_;
        if (idle) e.bytes = ULONG(-1);
      }
      if (e.bytes == ULONG(-1)) {
        clockWait_.Idle();
        continue;
      }
      IReferenceClock* clock = Clock();
      REFERENCE_TIME playedAt = 0;
      const bool due = !clock || clockWait_.WaitFor(clock, StartTime() + e.start);
      if (clock) {
        clock->GetTime(&playedAt);
        clock->Release();
      }
      if (!due) continue;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (generation != generation_ || st_.quit || st_.state != State_Running || queue_.empty()) continue;
        queue_.pop_front();
        queuedBytes_ -= e.bytes;
      }
      space_.notify_all();
      Record(e, playedAt);
      if (e.sample) {
        e.sample->Release();
      } else {
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
      }
      SetEvent(played_);
    }
  }
  void Record(const Entry& e, REFERENCE_TIME playedAt) {
    std::lock_guard<std::mutex> g(recordLock_);
    if (!e.sample) {
      ++completions_.count;
      completions_.lastAt = playedAt;
      return;
    }
    pieces_.push_back({e.start, e.stop, playedAt, e.bytes});
    BYTE* data = nullptr;
    if (SUCCEEDED(e.sample->GetPointer(&data)) && data) bytes_.insert(bytes_.end(), data, data + e.bytes);
  }

  RendererInputPin* pin_;
  IReferenceClock* platformClock_ = nullptr;
  std::atomic<bool> followsOwn_{false};
  ClockWait clockWait_;
  HANDLE played_;
  HANDLE device_ = nullptr;

  std::mutex lock_;
  std::condition_variable space_;
  RendererState st_;
  uint64_t generation_ = 0;
  std::deque<Entry> queue_;
  size_t queuedBytes_ = 0;
  REFERENCE_TIME queuedEnd_ = 0;
  WAVEFORMATEX format_{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

  std::mutex recordLock_;
  std::vector<ORV_PLAYED_PIECE> pieces_;
  std::vector<BYTE> bytes_;
  CompletionRecord completions_;
};

}  // namespace

IUnknown* NewAudioRenderer() {
  auto* renderer = new (std::nothrow) AudioRenderer;
  return renderer ? static_cast<IBaseFilter*>(renderer) : nullptr;
}

}  // namespace orv::dshow
