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
#include "dshow/src/simple_allocator.h"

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

class AudioRenderer;

class AudioInputPin : public BasePin, public IMemInputPin {
 public:
  AudioInputPin(AudioRenderer* renderer);
  ~AudioInputPin() override {
    FreeMediaType(type_);
    if (allocator_) allocator_->Release();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMemInputPin)) {
      *ppv = static_cast<IMemInputPin*>(this);
      AddRef();
      return S_OK;
    }
    return BasePin::QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return BasePin::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return BasePin::Release(); }

  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override {
    if (!connector || !pmt) return E_POINTER;
    if (Connected()) return VFW_E_ALREADY_CONNECTED;
    WAVEFORMATEX wf;
    if (!IsPlayablePcm(pmt, &wf)) return VFW_E_TYPE_NOT_ACCEPTED;
    const HRESULT hr = BasePin::ReceiveConnection(connector, pmt);
    if (FAILED(hr)) return hr;
    ChangeType(*pmt);
    SetFormat(wf);
    return S_OK;
  }
  STDMETHODIMP Disconnect() override {
    const HRESULT hr = BasePin::Disconnect();
    std::lock_guard<std::mutex> g(lock_);
    FreeMediaType(type_);
    type_ = AM_MEDIA_TYPE{};
    return hr;
  }
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    *pmt = AM_MEDIA_TYPE{};
    if (!Connected()) return VFW_E_NOT_CONNECTED;
    std::lock_guard<std::mutex> g(lock_);
    return CopyMediaType(pmt, &type_);
  }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    return IsPlayablePcm(pmt, nullptr) ? S_OK : S_FALSE;
  }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // A sample brought a new type: the connection has it from now on.
  void ChangeType(const AM_MEDIA_TYPE& type) {
    AM_MEDIA_TYPE copy{};
    if (FAILED(CopyMediaType(&copy, &type))) return;
    std::lock_guard<std::mutex> g(lock_);
    FreeMediaType(type_);
    type_ = copy;
  }

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** out) override {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    if (!allocator_) allocator_ = NewSimpleAllocator();
    *out = allocator_;
    if (!allocator_) return E_OUTOFMEMORY;
    allocator_->AddRef();
    return S_OK;
  }
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL) override {
    if (!allocator) return E_POINTER;
    allocator->AddRef();
    std::lock_guard<std::mutex> g(lock_);
    if (allocator_) allocator_->Release();
    allocator_ = allocator;
    return S_OK;
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* done) override {
    if (!samples || !done) return E_POINTER;
    *done = 0;
    HRESULT hr = S_OK;
    while (*done < count && hr == S_OK) {
      hr = Receive(samples[*done]);
      if (hr == S_OK) ++*done;
    }
    return hr;
  }
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

 private:
  void SetFormat(const WAVEFORMATEX& wf);

  AudioRenderer* renderer_;
  std::mutex lock_;
  AM_MEDIA_TYPE type_{};
  IMemAllocator* allocator_ = nullptr;
};

class AudioRenderer : public BaseFilter, public IReferenceClock, public IOrvPlayedAudio {
 public:
  AudioRenderer()
      : BaseFilter(CLSID_OrvAudioRenderer),
        wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        advise_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        played_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    OrvCreateSystemClock(&platformClock_);
    pin_ = static_cast<AudioInputPin*>(AddPin(std::make_unique<AudioInputPin>(this)));
    device_ = CreateThread(nullptr, 0, &AudioRenderer::DeviceMain, this, 0, nullptr);
  }
  ~AudioRenderer() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      quit_ = true;
    }
    SetEvent(wake_);
    if (device_) {
      WaitForSingleObject(device_, INFINITE);
      CloseHandle(device_);
    }
    BaseFilter::SetSyncSource(nullptr);
    for (Entry& e : TakeQueue())
      if (e.sample) e.sample->Release();
    if (platformClock_) platformClock_->Release();
    for (HANDLE h : {wake_, advise_, played_})
      if (h) CloseHandle(h);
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
        endOfStream_ = flushing_ = false;
        queuedEnd_ = 0;
      }
      state_ = next;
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
    const DWORD begin = GetTickCount();
    for (;;) {
      if (PieceCount() >= count) return S_OK;
      const DWORD spent = GetTickCount() - begin;
      if (msTimeout != INFINITE && spent >= msTimeout) return S_FALSE;
      // Short waits: another waiter may take the event's signal.
      WaitForSingleObject(played_, msTimeout == INFINITE ? 10 : std::min<DWORD>(10, msTimeout - spent));
    }
  }
  STDMETHODIMP GetCompletions(ULONG* count, REFERENCE_TIME* lastAt) override {
    if (!count || !lastAt) return E_POINTER;
    std::lock_guard<std::mutex> g(recordLock_);
    *count = completions_;
    *lastAt = lastCompleteAt_;
    return S_OK;
  }
  STDMETHODIMP Forget() override {
    std::lock_guard<std::mutex> g(recordLock_);
    pieces_.clear();
    bytes_.clear();
    completions_ = 0;
    lastCompleteAt_ = 0;
    return S_OK;
  }

  // ---- From the pin.
  void SetFormat(const WAVEFORMATEX& wf) {
    std::lock_guard<std::mutex> g(lock_);
    format_ = wf;
  }
  HRESULT Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    if (!pin_->Connected()) return VFW_E_NOT_CONNECTED;
    WAVEFORMATEX changed{};
    bool hasChange = false;
    AM_MEDIA_TYPE* attached = nullptr;
    if (sample->GetMediaType(&attached) == S_OK && attached) {
      hasChange = IsPlayablePcm(attached, &changed);
      if (hasChange) pin_->ChangeType(*attached);
      DeleteMediaType(attached);
      if (!hasChange) return VFW_E_INVALIDMEDIATYPE;
    }
    const long length = sample->GetActualDataLength();
    if (length < 0) return E_INVALIDARG;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = sample->GetTime(&start, &stop);

    std::unique_lock<std::mutex> g(lock_);
    if (const HRESULT hr = Refusal(); hr != S_OK) return hr;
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
    space_.wait(g, [&] { return queuedBytes_ < limit || quit_ || state_ == State_Stopped || flushing_; });
    if (const HRESULT hr = Refusal(); hr != S_OK) return hr;
    sample->AddRef();
    queue_.push_back({sample, start, stop, ULONG(length)});
    queuedBytes_ += size_t(length);
    queuedEnd_ = stop;
    g.unlock();
    SetEvent(wake_);
    return S_OK;
  }
  HRESULT EndOfStream() {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (const HRESULT hr = Refusal(); hr != S_OK) return hr == VFW_E_SAMPLE_REJECTED_EOS ? S_OK : hr;
      endOfStream_ = true;
      queue_.push_back({nullptr, queuedEnd_, queuedEnd_, 0});
    }
    SetEvent(wake_);
    return S_OK;
  }
  HRESULT BeginFlush() {
    std::vector<Entry> dropped;
    {
      std::lock_guard<std::mutex> g(lock_);
      flushing_ = true;
      endOfStream_ = false;
      dropped = TakeQueueLocked();
      ++generation_;
    }
    Dropped(dropped);
    return S_OK;
  }
  HRESULT EndFlush() {
    std::lock_guard<std::mutex> g(lock_);
    flushing_ = false;
    queuedEnd_ = 0;
    return S_OK;
  }

 private:
  struct Entry {
    IMediaSample* sample;  // null: the end of the stream
    REFERENCE_TIME start, stop;
    ULONG bytes;
  };

  // Why a sample or end-of-stream is not taken now (S_OK: it is).
  HRESULT Refusal() const {
    if (quit_ || state_ == State_Stopped) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    if (endOfStream_) return VFW_E_SAMPLE_REJECTED_EOS;
    return S_OK;
  }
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
    SetEvent(wake_);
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
        if (quit_) return;
        const bool idle = state_ != State_Running || queue_.empty();
        if (!idle) e = queue_.front();
        generation = generation_;
        if (idle) e.bytes = ULONG(-1);
      }
      if (e.bytes == ULONG(-1)) {
        WaitForSingleObject(wake_, INFINITE);
        continue;
      }
      IReferenceClock* clock = Clock();
      REFERENCE_TIME playedAt = 0;
      const bool due = !clock || WaitFor(clock, StartTime() + e.start);
      if (clock) {
        clock->GetTime(&playedAt);
        clock->Release();
      }
      if (!due) continue;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (generation != generation_ || quit_ || state_ != State_Running || queue_.empty()) continue;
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
  // Waits until the clock reaches the time: true then, false when woken
  // for something else first.
  bool WaitFor(IReferenceClock* clock, REFERENCE_TIME target) {
    for (;;) {
      REFERENCE_TIME now = 0;
      if (FAILED(clock->GetTime(&now)) || now >= target) return true;
      ResetEvent(advise_);
      DWORD_PTR cookie = 0;
      if (FAILED(clock->AdviseTime(target, 0, reinterpret_cast<HEVENT>(advise_), &cookie))) return true;
      const HANDLE handles[2] = {wake_, advise_};
      const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      clock->Unadvise(cookie);
      if (woke != WAIT_OBJECT_0 + 1) return false;
    }
  }
  void Record(const Entry& e, REFERENCE_TIME playedAt) {
    std::lock_guard<std::mutex> g(recordLock_);
    if (!e.sample) {
      ++completions_;
      lastCompleteAt_ = playedAt;
      return;
    }
    pieces_.push_back({e.start, e.stop, playedAt, e.bytes});
    BYTE* data = nullptr;
    if (SUCCEEDED(e.sample->GetPointer(&data)) && data) bytes_.insert(bytes_.end(), data, data + e.bytes);
  }

  AudioInputPin* pin_;
  IReferenceClock* platformClock_ = nullptr;
  std::atomic<bool> followsOwn_{false};
  HANDLE wake_, advise_, played_;
  HANDLE device_ = nullptr;

  std::mutex lock_;
  std::condition_variable space_;
  bool quit_ = false;
  FILTER_STATE state_ = State_Stopped;
  bool flushing_ = false, endOfStream_ = false;
  uint64_t generation_ = 0;
  std::deque<Entry> queue_;
  size_t queuedBytes_ = 0;
  REFERENCE_TIME queuedEnd_ = 0;
  WAVEFORMATEX format_{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

  std::mutex recordLock_;
  std::vector<ORV_PLAYED_PIECE> pieces_;
  std::vector<BYTE> bytes_;
  ULONG completions_ = 0;
  REFERENCE_TIME lastCompleteAt_ = 0;
};

AudioInputPin::AudioInputPin(AudioRenderer* renderer)
    : BasePin(renderer, L"Audio Input pin (rendered)", PINDIR_INPUT, MEDIATYPE_Audio), renderer_(renderer) {}
void AudioInputPin::SetFormat(const WAVEFORMATEX& wf) { renderer_->SetFormat(wf); }
HRESULT AudioInputPin::Receive(IMediaSample* sample) { return renderer_->Receive(sample); }
HRESULT AudioInputPin::EndOfStream() { return renderer_->EndOfStream(); }
HRESULT AudioInputPin::BeginFlush() { return renderer_->BeginFlush(); }
HRESULT AudioInputPin::EndFlush() { return renderer_->EndFlush(); }

}  // namespace

IUnknown* NewAudioRenderer() {
  auto* renderer = new (std::nothrow) AudioRenderer;
  return renderer ? static_cast<IBaseFilter*>(renderer) : nullptr;
}

}  // namespace orv::dshow
