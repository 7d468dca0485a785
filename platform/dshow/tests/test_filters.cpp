// The test filters.
#include "test_filters.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

#include "slowdown.h"

namespace orv::dshow::test {

// Supplies the filters that surround a filter under test: a source that plays scripted steps from
// its own thread, a sink that records what reaches it, a sink that just counts, and a filter that
// copies samples from input to output. The pins do the streaming work and keep their findings in
// the filter, or in the pin itself, under a mutex separate from the filter's m_lock. Test threads
// read copies of that state or wait on a condition variable. Steps should be queued before the
// graph starts, since the player ends once it finds no next step.
int DefaultWaitMs() { return 60000 * orv::test::kSlowdown; }

CMediaType MakeType(const GUID& major, const GUID& sub, const GUID& format, const void* block, ULONG blockSize) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&format);
  // The type keeps its own copy of the block, so the caller's may be a local, as it is in PcmType.
  // A null or empty block leaves the type without one.
  if (block && blockSize) mt.SetFormat(static_cast<const BYTE*>(block), blockSize);
  return mt;
}

CMediaType PcmType(int rate, int channels, int bits) {
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = static_cast<WORD>(channels);
  wf.nSamplesPerSec = static_cast<DWORD>(rate);
  wf.wBitsPerSample = static_cast<WORD>(bits);
  // Bytes for one frame over all channels: 2 channels of 16 bits give 4, and at 44100 Hz the byte
  // rate below becomes 176400.
  wf.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
  CMediaType mt = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, &wf, sizeof wf);
  // Marks the samples as fixed in size, one frame being the unit.
  mt.SetSampleSize(wf.nBlockAlign);
  return mt;
}

namespace {

// The first of the partial types that the type matches (any, for none).
bool Accepts(const std::vector<CMediaType>& accepts, const CMediaType* pmt) {
  if (accepts.empty()) return true;
  // Fields left as GUID_NULL in a partial type act as wildcards, so an entry with just a major
  // type takes any subtype.
  for (const CMediaType& partial : accepts)
    if (pmt->MatchesPartial(&partial)) return true;
  return false;
}

// Serves the pins' GetMediaType. With two types, 0 and 1 are filled in and 2 ends the enumeration.
// That end is a success code, so callers must compare it and not rely on SUCCEEDED.
HRESULT TypeAt(const std::vector<CMediaType>& types, int i, CMediaType* pmt) {
  if (i < 0) return E_INVALIDARG;
  if (static_cast<size_t>(i) >= types.size()) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(types[static_cast<size_t>(i)]);
}

// Takes a full copy of the sample, because its buffer goes back to the allocator and is filled
// again once the last reference is dropped.
Received Record(IMediaSample* s) {
  Received r;
  BYTE* data = nullptr;
  s->GetPointer(&data);
  const long n = s->GetActualDataLength();
  if (data && n > 0) r.bytes.assign(data, data + n);
  r.size = s->GetSize();
  // The result is kept beside the times, as it tells whether they mean anything: a sample may have
  // no time, or a start without a stop.
  r.timeResult = s->GetTime(&r.start, &r.stop);
  r.mediaTimeResult = s->GetMediaTime(&r.mediaStart, &r.mediaStop);
  r.sync = s->IsSyncPoint() == S_OK;
  r.preroll = s->IsPreroll() == S_OK;
  r.discontinuity = s->IsDiscontinuity() == S_OK;
  AM_MEDIA_TYPE* type = nullptr;
  // S_OK comes only with a type attached to this sample; S_FALSE means no change. The type
  // returned is allocated for the caller, so it is freed once copied.
  if (s->GetMediaType(&type) == S_OK && type) {
    r.type = std::make_shared<CMediaType>(*type);
    DeleteMediaType(type);
  }
  return r;
}

// The predicate runs with the mutex held and is tested before the first sleep, so a state already
// reached returns at once. It must not lock the mutex itself. The result is the predicate's last
// value, false after a timeout.
template <class Pred>
bool WaitFor(std::mutex& m, std::condition_variable& cv, int ms, Pred pred) {
  std::unique_lock<std::mutex> lock(m);
  return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

}  // namespace

// ---------------------------------------------------------------------
// PushSource

struct PushSource::Step {
  // The kind decides which fields count: the chunk for kChunk, the times and rate for kNewSegment,
  // and none of them for the other kinds.
  enum Kind { kChunk, kNewSegment, kBeginFlush, kEndFlush, kEndOfStream } kind;
  Chunk chunk;
  REFERENCE_TIME start = 0, stop = 0;
  double rate = 1.0;
};

// The source's one pin. It starts and stops the player along with the streaming state, and answers
// seeking calls by recording them; a seek doesn't move the player.
class PushSource::Output : public CBaseOutputPin, public IMediaSeeking {
 public:
  Output(PushSource* f, std::vector<CMediaType> types, long buffers, long size, HRESULT* phr)
      : CBaseOutputPin(L"PushSource output", f, &f->m_lock, phr, L"Output"),
        source_(f),
        types_(std::move(types)),
        buffers_(buffers),
        size_(size) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Seeking is implemented on the pin itself, so the query is answered here; other interfaces go
    // to the base class.
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // Compares major type and subtype but not the format block, so a proposal with another sample
    // rate still passes.
    for (const CMediaType& t : types_)
      if (IsEqualGUID(t.majortype, pmt->majortype) && IsEqualGUID(t.subtype, pmt->subtype)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override { return TypeAt(types_, i, pmt); }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    // Starts from the request so that the downstream pin's alignment and prefix survive; count and
    // size are replaced by the test's own.
    ALLOCATOR_PROPERTIES want = *request, got{};
    want.cBuffers = buffers_;
    want.cbBuffer = size_;
    if (want.cbAlign <= 0) want.cbAlign = 1;
    const HRESULT hr = alloc->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // An allocator may round up, which is fine, but fewer or smaller buffers than the test asked
    // for would change what it measures.
    return got.cBuffers >= buffers_ && got.cbBuffer >= size_ ? S_OK : E_FAIL;
  }
  HRESULT Active() override {
    // The base call commits the allocator. The thread must start after it, or its first
    // GetDeliveryBuffer could fail on an uncommitted allocator.
    const HRESULT hr = CBaseOutputPin::Active();
    if (SUCCEEDED(hr)) source_->StartThread();
    return hr;
  }
  HRESULT Inactive() override {
    // Must come before StopThread: decommitting wakes a player blocked in GetDeliveryBuffer.
    // Joining first could wait forever when a sink holds all the buffers.
    const HRESULT hr = CBaseOutputPin::Inactive();  // a waiting delivery gives up
    source_->StopThread();
    return hr;
  }
  STDMETHODIMP Notify(IBaseFilter*, Quality q) override {
    // Quality messages are stored for the test and don't change the pace. They can arrive on the
    // player's own thread during a delivery, which is why Play delivers without this mutex.
    std::lock_guard<std::mutex> lock(source_->m_mutex);
    source_->m_quality.push_back(q);
    source_->m_changed.notify_all();
    return S_OK;
  }

  // Seeking: a duration in media time, positions recorded.
  static constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                         AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                         AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  STDMETHODIMP GetCapabilities(DWORD* c) override {
    if (!c) return E_POINTER;
    *c = kCapabilities;
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD* c) override { return CheckSeekingCapabilities(kCapabilities, c); }
  STDMETHODIMP IsFormatSupported(const GUID* f) override {
    // A null format counts as unsupported, so SetTimeFormat answers it with E_INVALIDARG.
    return f && IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
  }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
  STDMETHODIMP GetTimeFormat(GUID* f) override {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  STDMETHODIMP SetTimeFormat(const GUID* f) override { return IsFormatSupported(f) == S_OK ? S_OK : E_INVALIDARG; }
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    if (!d) return E_POINTER;
    std::lock_guard<std::mutex> lock(source_->m_mutex);
    *d = source_->m_duration;
    return S_OK;
  }
  // The stop position is the duration, as SetPositions ignores the stop it is given.
  STDMETHODIMP GetStopPosition(LONGLONG* s) override { return GetDuration(s); }
  STDMETHODIMP GetCurrentPosition(LONGLONG* c) override {
    if (!c) return E_POINTER;
    std::lock_guard<std::mutex> lock(source_->m_mutex);
    *c = source_->m_positions.empty() ? 0 : source_->m_positions.back();
    return S_OK;
  }
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD flags, LONGLONG*, DWORD) override {
    // A call that leaves the current position alone is accepted and not recorded, even with a null
    // pointer. Otherwise the value is stored as given, whatever the other flags say.
    if ((flags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning) return S_OK;
    if (!current) return E_POINTER;
    std::lock_guard<std::mutex> lock(source_->m_mutex);
    source_->m_positions.push_back(*current);
    return S_OK;
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* to, LONGLONG source, const GUID* from) override {
    if (!target) return E_POINTER;
    // A null format stands for the current one. With media time as the sole format, the conversion
    // is a plain copy.
    if ((to && IsFormatSupported(to) != S_OK) || (from && IsFormatSupported(from) != S_OK)) return E_INVALIDARG;
    *target = source;
    return S_OK;
  }
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    const HRESULT hr = GetCurrentPosition(current);
    return FAILED(hr) ? hr : GetDuration(stop);
  }
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    if (earliest) *earliest = 0;
    return latest ? GetDuration(latest) : S_OK;
  }
  STDMETHODIMP SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
  STDMETHODIMP GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

 private:
  PushSource* source_;
  std::vector<CMediaType> types_;
  long buffers_;
  long size_;
};

PushSource* PushSource::Create(std::vector<CMediaType> types, long buffers, long bufferSize) {
  HRESULT hr = S_OK;
  auto* f = new PushSource(std::move(types), buffers, bufferSize, &hr);
  // The base class starts an object with no references, so this one becomes the caller's, who must
  // release it.
  f->NonDelegatingAddRef();
  return f;
}

PushSource::PushSource(std::vector<CMediaType> types, long buffers, long bufferSize, HRESULT* phr)
    : CBaseFilter(L"PushSource", nullptr, &m_lock, GUID_NULL, phr),
      m_pOutput(std::make_unique<Output>(this, std::move(types), buffers, bufferSize, phr)) {}

// A std::thread destroyed while joinable ends the process, and the player uses the pin, so it must
// be finished before the members go.
PushSource::~PushSource() { StopThread(); }

IPin* PushSource::OutputPin() { return m_pOutput.get(); }

// The pointer is lent without a reference; the pin lives as long as the filter that owns it.
CBasePin* PushSource::GetPin(int n) { return n == 0 ? m_pOutput.get() : nullptr; }

void PushSource::AddChunk(const Chunk& chunk) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The step holds a copy of the chunk, so the caller may reuse or change its own afterwards.
  Step s{Step::kChunk, chunk};
  m_steps.push_back(s);
}

void PushSource::AddNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Step s{Step::kNewSegment, Chunk{}};
  s.start = start, s.stop = stop, s.rate = rate;
  m_steps.push_back(s);
}

void PushSource::AddBeginFlush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Flushes are played on the same thread as the chunks. A queued flush therefore can't interrupt
  // a chunk that is blocked in delivery; it waits for its turn.
  m_steps.push_back(Step{Step::kBeginFlush, Chunk{}});
}

void PushSource::AddEndFlush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_steps.push_back(Step{Step::kEndFlush, Chunk{}});
}

void PushSource::AddEndOfStream() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_steps.push_back(Step{Step::kEndOfStream, Chunk{}});
}

void PushSource::StartThread() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A player that ran out of steps stays joinable until StopThread, so a repeated start doesn't
  // replay the script. After a stop, a new start plays from the first step again, and earlier
  // results stay in the list.
  if (m_thread.joinable()) return;
  m_stopping = false;
  m_done = false;
  m_thread = std::thread([this] { Play(); });
}

void PushSource::StopThread() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    // The thread is moved out under the lock and joined outside it, because Play needs this mutex
    // to finish. The move also leaves m_thread empty, so a second stop does nothing and a later
    // start works. Must not be called on the player's thread.
    t = std::move(m_thread);
  }
  if (t.joinable()) t.join();
}

void PushSource::Play() {
  for (size_t i = 0;; ++i) {
    Step step;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping || i >= m_steps.size()) break;
      // The step is copied and looked up by index, since AddChunk and the others may grow the
      // vector meanwhile. The lock ends here because a delivery can call back into Notify or the
      // seeking methods, which take it.
      step = m_steps[i];
    }
    switch (step.kind) {
      case Step::kChunk: {
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_results.push_back(hr);
          // The break leaves just the switch; this flag is what ends the loop at its next check.
          m_stopping = true;  // stopped while waiting
          break;
        }
        const Chunk& c = step.chunk;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // A chunk larger than the buffer is cut: 5000 bytes into a buffer of 4096 deliver 4096,
        // and the rest is not sent.
        const long n = std::min<long>(static_cast<long>(c.bytes.size()), sample->GetSize());
        if (n > 0) std::memcpy(data, c.bytes.data(), static_cast<size_t>(n));
        sample->SetActualDataLength(n);
        // The setters take pointers to non-const values, and the chunk is const here, hence the
        // local copies.
        REFERENCE_TIME start = c.start, stop = c.stop;
        // Without hasStop the sample carries a start alone, which the receiver sees as
        // VFW_S_NO_STOP_TIME.
        if (c.hasTime) sample->SetTime(&start, c.hasStop ? &stop : nullptr);
        LONGLONG ms = c.mediaStart, me = c.mediaStop;
        if (c.hasMediaTime) sample->SetMediaTime(&ms, &me);
        sample->SetSyncPoint(c.sync);
        sample->SetPreroll(c.preroll);
        sample->SetDiscontinuity(c.discontinuity);
        // Attaching a type announces a format change that takes effect with this sample.
        if (c.type) sample->SetMediaType(c.type.get());
        hr = m_pOutput->Deliver(sample);
        sample->Release();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Played chunks add one result apiece, S_FALSE included, so results line up with chunks in
        // order. A refused sample doesn't end the script, and later steps such as an end-flush
        // still go out.
        m_results.push_back(hr);
        break;
      }
      case Step::kNewSegment:
        m_pOutput->DeliverNewSegment(step.start, step.stop, step.rate);
        break;
      case Step::kBeginFlush:
        m_pOutput->DeliverBeginFlush();
        break;
      case Step::kEndFlush:
        m_pOutput->DeliverEndFlush();
        break;
      case Step::kEndOfStream:
        m_pOutput->DeliverEndOfStream();
        break;
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Reached by running out of steps and by being stopped alike, so waiters wake in both cases.
  m_done = true;
  m_changed.notify_all();
}

// True says that the player has ended, not that its deliveries succeeded; DeliveryResults tells
// that.
bool PushSource::WaitUntilDone(int ms) { return WaitFor(m_mutex, m_changed, ms, [this] { return m_done; }); }

std::vector<HRESULT> PushSource::DeliveryResults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_results;
}

std::vector<Quality> PushSource::QualityReceived() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_quality;
}

void PushSource::SetDuration(LONGLONG d) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_duration = d;
}

std::vector<LONGLONG> PushSource::PositionsSet() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_positions;
}

// ---------------------------------------------------------------------
// RecordingSink

class RecordingSink::Input : public CBaseInputPin {
 public:
  Input(RecordingSink* f, std::vector<CMediaType> accepts, std::vector<CMediaType> offers, HRESULT* phr)
      : CBaseInputPin(L"RecordingSink input", f, &f->m_lock, phr, L"Input"),
        sink_(f),
        accepts_(std::move(accepts)),
        offers_(std::move(offers)) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    {
      std::lock_guard<std::mutex> lock(sink_->m_mutex);
      // Refused types are recorded too, and one type can appear several times, as a connection may
      // check it more than once.
      sink_->m_proposed.push_back(*pmt);
    }
    return Accepts(accepts_, pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override { return TypeAt(offers_, i, pmt); }

  STDMETHODIMP Receive(IMediaSample* s) override {
    // Called without the mutex: for a sample that carries a new type the base class calls
    // CheckMediaType, which locks the same mutex and would deadlock.
    const HRESULT hr = CBaseInputPin::Receive(s);
    if (hr != S_OK) return hr;
    REFERENCE_TIME late = 0;
    REFERENCE_TIME stamp = 0;
    {
      // A flush that began after the base check but before this lock
      // refuses the sample, so no sample lands between a begin-flush and
      // its end-flush in the record.
      std::lock_guard<std::mutex> lock(sink_->m_mutex);
      if (IsFlushing()) return S_FALSE;
      sink_->m_samples.push_back(Record(s));
      const Received& r = sink_->m_samples.back();
      // The index ties the event to its entry in m_samples, so the log shows where samples fell
      // among flushes and segments.
      sink_->m_events.push_back({StreamEvent::kSample, sink_->m_samples.size() - 1});
      if (sink_->m_hold) {
        // The extra reference keeps the buffer away from its allocator. With 2 buffers, two held
        // samples make the next request upstream wait until ReleaseHeld.
        s->AddRef();
        sink_->m_held.push_back(s);
      }
      late = sink_->m_lateness;
      // Copied while locked, because r refers into a vector that may move or be cleared once the
      // lock is gone.
      stamp = r.start;
      sink_->m_changed.notify_all();
    }
    if (late) {
      // Sent after the lock is dropped, as it calls into the upstream filter. A proportion of 1000
      // means the full rate, so the lateness is the message; a lateness of 0 sends nothing.
      Quality q{Famine, 1000, late, stamp};
      PassNotify(q);
    }
    return S_OK;
  }
  STDMETHODIMP EndOfStream() override {
    // Refuses the call while the pin is stopped or flushing, so such an end of stream is neither
    // counted nor reported.
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    {
      std::lock_guard<std::mutex> lock(sink_->m_mutex);
      sink_->m_events.push_back({StreamEvent::kEndOfStream});
      ++sink_->m_endOfStream;
      sink_->m_changed.notify_all();
    }
    // Tells the graph that this renderer has finished; the graph needs it to report completion. It
    // is sent outside the mutex, since it calls code beyond this filter.
    sink_->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    // The flag is up before the record, so a Receive that records after
    // this sees it (its check is under the same mutex).
    CBaseInputPin::BeginFlush();
    std::lock_guard<std::mutex> lock(sink_->m_mutex);
    sink_->m_events.push_back({StreamEvent::kBeginFlush});
    return S_OK;
  }
  STDMETHODIMP EndFlush() override {
    CBaseInputPin::EndFlush();
    std::lock_guard<std::mutex> lock(sink_->m_mutex);
    sink_->m_events.push_back({StreamEvent::kEndFlush});
    return S_OK;
  }
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    CBaseInputPin::NewSegment(start, stop, rate);
    std::lock_guard<std::mutex> lock(sink_->m_mutex);
    // The 0 fills the sample index, which has no meaning for a segment.
    sink_->m_events.push_back({StreamEvent::kNewSegment, 0, start, stop, rate});
    return S_OK;
  }

 private:
  RecordingSink* sink_;
  std::vector<CMediaType> accepts_;
  std::vector<CMediaType> offers_;
};

RecordingSink* RecordingSink::Create(std::vector<CMediaType> accepts, std::vector<CMediaType> offers) {
  HRESULT hr = S_OK;
  auto* f = new RecordingSink(std::move(accepts), std::move(offers), &hr);
  f->NonDelegatingAddRef();
  return f;
}

RecordingSink::RecordingSink(std::vector<CMediaType> accepts, std::vector<CMediaType> offers, HRESULT* phr)
    : CBaseFilter(L"RecordingSink", nullptr, &m_lock, GUID_NULL, phr),
      m_pInput(std::make_unique<Input>(this, std::move(accepts), std::move(offers), phr)) {}

// Samples still held own references to buffers, which would otherwise never return to their
// allocator.
RecordingSink::~RecordingSink() { ReleaseHeld(); }

IPin* RecordingSink::InputPin() { return m_pInput.get(); }

CBasePin* RecordingSink::GetPin(int n) { return n == 0 ? m_pInput.get() : nullptr; }

void RecordingSink::HoldSamples(bool hold) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Switching off affects later samples; those already held stay until ReleaseHeld.
  m_hold = hold;
}

void RecordingSink::ReleaseHeld() {
  std::vector<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list is swapped out so that the releases run unlocked: each may wake an upstream thread
    // that waits for a buffer and then delivers to this sink.
    held.swap(m_held);
  }
  for (IMediaSample* s : held) s->Release();
}

size_t RecordingSink::HeldCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_held.size();
}

void RecordingSink::SetLateness(REFERENCE_TIME late) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // In units of 100 ns, so 100000 reports 10 ms late. It applies to each sample received from then
  // on, and 0 turns the reports off.
  m_lateness = late;
}

HRESULT RecordingSink::SendQuality(const Quality& q) {
  // PassNotify takes a non-const reference, so the caller's message is copied first.
  Quality copy = q;
  return m_pInput->PassNotify(copy);
}

std::vector<Received> RecordingSink::Samples() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_samples;
}

std::vector<StreamEvent> RecordingSink::Events() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

std::vector<CMediaType> RecordingSink::Proposed() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_proposed;
}

int RecordingSink::EndOfStreamCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endOfStream;
}

bool RecordingSink::WaitForSamples(size_t n, int ms) {
  // Counts samples since the last Clear and is satisfied by more than n, so a fast source can't
  // overshoot the wait.
  return WaitFor(m_mutex, m_changed, ms, [this, n] { return m_samples.size() >= n; });
}

bool RecordingSink::WaitForEndOfStream(int ms) {
  return WaitFor(m_mutex, m_changed, ms, [this] { return m_endOfStream > 0; });
}

void RecordingSink::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Samples and events go together, because events hold indices into the samples. Held samples,
  // the hold switch and the lateness are left as they are.
  m_samples.clear();
  m_events.clear();
  m_proposed.clear();
  m_endOfStream = 0;
}

bool RecordingSink::WriteRaw(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (const Received& r : Samples()) out.write(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  // False if the file couldn't be opened or a write failed. With no samples the result is an empty
  // file and true.
  return static_cast<bool>(out);
}

bool RecordingSink::WriteWav(const std::string& path) {
  const CMediaType& mt = m_pInput->CurrentMediaType();
  // WAVEFORMATEX is 18 bytes, and its last 2, cbSize, may be absent from a plain PCM block, so 16
  // bytes are enough. The zeroed struct covers the missing field.
  if (!IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || mt.cbFormat < sizeof(WAVEFORMATEX) - 2) return false;
  WAVEFORMATEX wf{};
  std::memcpy(&wf, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof wf));
  uint32_t dataBytes = 0;
  // One snapshot serves both the size and the data, so the header agrees with the contents even if
  // samples are still arriving.
  const std::vector<Received> samples = Samples();
  for (const Received& r : samples) dataBytes += static_cast<uint32_t>(r.bytes.size());
  std::ofstream out(path, std::ios::binary);
  // Writes the bytes in memory order, which on Windows is the little-endian order that RIFF uses.
  auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // Counts what follows this field: "WAVE", the fmt header and body, the data header and the data.
  // For 1000 data bytes it is 1036, in a file of 1044.
  u32(4 + 8 + 16 + 8 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(wf.wFormatTag);
  u16(wf.nChannels);
  u32(wf.nSamplesPerSec);
  u32(wf.nAvgBytesPerSec);
  u16(wf.nBlockAlign);
  u16(wf.wBitsPerSample);
  out.write("data", 4);
  u32(dataBytes);
  for (const Received& r : samples) out.write(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  return static_cast<bool>(out);
}

// ---------------------------------------------------------------------
// NullSink

class NullSink::Input : public CBaseInputPin {
 public:
  Input(NullSink* f, std::vector<CMediaType> accepts, HRESULT* phr)
      : CBaseInputPin(L"NullSink input", f, &f->m_lock, phr, L"Input"), sink_(f), accepts_(std::move(accepts)) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return Accepts(accepts_, pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  STDMETHODIMP Receive(IMediaSample* s) override {
    const HRESULT hr = CBaseInputPin::Receive(s);
    if (hr != S_OK) return hr;
    const long n = s->GetActualDataLength();
    std::lock_guard<std::mutex> lock(sink_->m_mutex);
    // Checked under the mutex that BeginFlush holds while raising the flag, so once BeginFlush has
    // returned no sample is counted until the flush ends.
    if (IsFlushing()) return S_FALSE;
    ++sink_->m_samples;
    if (n > 0) sink_->m_bytes += static_cast<uint64_t>(n);
    return S_OK;
  }
  STDMETHODIMP EndOfStream() override {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    {
      std::lock_guard<std::mutex> lock(sink_->m_mutex);
      ++sink_->m_endOfStream;
      // Only the end of stream wakes waiters; the sample and byte counts have to be polled.
      sink_->m_changed.notify_all();
    }
    sink_->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    // Raising the flag under the mutex makes a Receive count its sample either wholly before the
    // flush or not at all.
    std::lock_guard<std::mutex> lock(sink_->m_mutex);
    return CBaseInputPin::BeginFlush();
  }

 private:
  NullSink* sink_;
  std::vector<CMediaType> accepts_;
};

NullSink* NullSink::Create(std::vector<CMediaType> accepts) {
  HRESULT hr = S_OK;
  auto* f = new NullSink(std::move(accepts), &hr);
  f->NonDelegatingAddRef();
  return f;
}

NullSink::NullSink(std::vector<CMediaType> accepts, HRESULT* phr)
    : CBaseFilter(L"NullSink", nullptr, &m_lock, GUID_NULL, phr),
      m_pInput(std::make_unique<Input>(this, std::move(accepts), phr)) {}

NullSink::~NullSink() = default;

IPin* NullSink::InputPin() { return m_pInput.get(); }

CBasePin* NullSink::GetPin(int n) { return n == 0 ? m_pInput.get() : nullptr; }

uint64_t NullSink::SampleCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_samples;
}

uint64_t NullSink::ByteCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}

int NullSink::EndOfStreamCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endOfStream;
}

bool NullSink::WaitForEndOfStream(int ms) {
  return WaitFor(m_mutex, m_changed, ms, [this] { return m_endOfStream > 0; });
}

// ---------------------------------------------------------------------
// PassThrough

class PassThrough::Input : public CBaseInputPin {
 public:
  Input(PassThrough* f, std::vector<CMediaType> accepts, std::vector<CMediaType> offers, HRESULT* phr)
      : CBaseInputPin(L"PassThrough input", f, &f->m_lock, phr, L"Input"),
        filter_(f),
        accepts_(std::move(accepts)),
        offers_(std::move(offers)) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The list has a mutex of its own in the pin, so recording a proposal doesn't touch the
      // locks used for streaming.
      proposed_.push_back(*pmt);
    }
    return Accepts(accepts_, pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override { return TypeAt(offers_, i, pmt); }
  STDMETHODIMP Receive(IMediaSample* s) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  std::vector<CMediaType> Proposed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return proposed_;
  }
  long BufferSize() {
    ALLOCATOR_PROPERTIES p{};
    // Gives the output the size of the input's buffers, so that a full input sample fits into its
    // copy. 65536 serves when no allocator has been agreed or it reports no size.
    if (m_pAllocator && SUCCEEDED(m_pAllocator->GetProperties(&p)) && p.cbBuffer > 0) return p.cbBuffer;
    return 65536;
  }

 private:
  PassThrough* filter_;
  std::vector<CMediaType> accepts_;
  std::vector<CMediaType> offers_;
  std::mutex mutex_;
  std::vector<CMediaType> proposed_;
};

class PassThrough::Output : public CBaseOutputPin {
 public:
  Output(PassThrough* f, long buffers, HRESULT* phr)
      : CBaseOutputPin(L"PassThrough output", f, &f->m_lock, phr, L"Output"), filter_(f), buffers_(buffers) {}
  // The pin owns the seeking helper outright. Being aggregated, the helper passes outside
  // references on to the pin, so it is deleted here and not released.
  ~Output() override { delete seeking_; }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IMediaSeeking)) {
      // Made at the first request and kept for the life of the pin, so later queries get the same
      // object.
      if (!seeking_) {
        HRESULT hr = S_OK;
        // Aggregated: its IUnknown is this pin's.
        seeking_ = new (std::nothrow) CPosPassThru(L"PassThrough seeking", GetOwner(), &hr, filter_->InputPin());
        if (!seeking_) return E_OUTOFMEMORY;
      }
      // The non-delegating query is needed: the ordinary one would come back to this pin and
      // recurse without end.
      return seeking_->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    CBasePin* in = filter_->m_pInput.get();
    // The output type follows the input's, so the input has to be connected first. As in
    // PushSource, the format block isn't compared.
    if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
    const CMediaType& t = in->CurrentMediaType();
    return IsEqualGUID(t.majortype, pmt->majortype) && IsEqualGUID(t.subtype, pmt->subtype)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    CBasePin* in = filter_->m_pInput.get();
    if (i < 0) return E_INVALIDARG;
    // Offers exactly one type, the one the input is connected with; index 1 already ends the list.
    if (i > 0 || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(in->CurrentMediaType());
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want = *request, got{};
    want.cBuffers = buffers_;
    want.cbBuffer = filter_->m_pInput->BufferSize();
    if (want.cbAlign <= 0) want.cbAlign = 1;
    const HRESULT hr = alloc->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    return got.cBuffers >= want.cBuffers && got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
  }
  // Quality messages arrive from downstream and are handed on to the filter upstream, so a source
  // sees what the sink reported.
  STDMETHODIMP Notify(IBaseFilter*, Quality q) override { return filter_->m_pInput->PassNotify(q); }

 private:
  PassThrough* filter_;
  long buffers_;
  CPosPassThru* seeking_ = nullptr;
};

HRESULT PassThrough::Input::Receive(IMediaSample* s) {
  // Held through the whole copy and delivery, so samples, end of stream and end-flush pass through
  // one at a time and in order.
  CAutoLock lock(&filter_->m_receive);
  HRESULT hr = CBaseInputPin::Receive(s);
  if (hr != S_OK) return hr;
  Output* out = filter_->m_pOutput.get();
  IMediaSample* copy = nullptr;
  // Waits while the output's buffers are all in use downstream; a decommitted allocator ends the
  // wait with an error.
  hr = out->GetDeliveryBuffer(&copy, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE *from = nullptr, *to = nullptr;
  s->GetPointer(&from);
  copy->GetPointer(&to);
  // Copies no more than the output buffer holds, whatever the input sample's length.
  const long n = std::min(s->GetActualDataLength(), copy->GetSize());
  if (n > 0) std::memcpy(to, from, static_cast<size_t>(n));
  copy->SetActualDataLength(n);
  REFERENCE_TIME start = 0, stop = 0;
  // Both times, a start alone, or no time at all are carried over as they are, so the copy never
  // claims a stop time that the original lacked.
  const HRESULT times = s->GetTime(&start, &stop);
  if (times == S_OK) copy->SetTime(&start, &stop);
  else if (times == VFW_S_NO_STOP_TIME) copy->SetTime(&start, nullptr);
  LONGLONG ms = 0, me = 0;
  if (s->GetMediaTime(&ms, &me) == S_OK) copy->SetMediaTime(&ms, &me);
  copy->SetSyncPoint(s->IsSyncPoint() == S_OK);
  copy->SetPreroll(s->IsPreroll() == S_OK);
  copy->SetDiscontinuity(s->IsDiscontinuity() == S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  if (s->GetMediaType(&type) == S_OK && type) {
    copy->SetMediaType(type);
    DeleteMediaType(type);
  }
  // The downstream answer goes back to the caller, so a refusal such as S_FALSE during a flush
  // reaches the source.
  hr = out->Deliver(copy);
  copy->Release();
  return hr;
}

HRESULT PassThrough::Input::EndOfStream() {
  // Waits for a sample still being delivered, so the end of stream can't overtake it.
  CAutoLock lock(&filter_->m_receive);
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return filter_->m_pOutput->IsConnected() ? filter_->m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT PassThrough::Input::BeginFlush() {
  // Takes no m_receive lock: a Receive may hold it while blocked downstream, and this flush is
  // what frees it. The input's flag goes up first, so new samples are refused before the flush
  // travels on.
  CBaseInputPin::BeginFlush();
  return filter_->m_pOutput->IsConnected() ? filter_->m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT PassThrough::Input::EndFlush() {
  CAutoLock lock(&filter_->m_receive);  // a Receive in progress ends first
  // Downstream leaves the flush before this input does. The other order could let in a sample that
  // the next pin still refuses.
  const HRESULT hr = filter_->m_pOutput->IsConnected() ? filter_->m_pOutput->DeliverEndFlush() : S_OK;
  CBaseInputPin::EndFlush();
  return hr;
}

HRESULT PassThrough::Input::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBaseInputPin::NewSegment(start, stop, rate);
  return filter_->m_pOutput->IsConnected() ? filter_->m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}

PassThrough* PassThrough::Create(std::vector<CMediaType> accepts, std::vector<CMediaType> offers, long buffers) {
  HRESULT hr = S_OK;
  auto* f = new PassThrough(std::move(accepts), std::move(offers), buffers, &hr);
  // As with the other filters, this reference belongs to the caller.
  f->NonDelegatingAddRef();
  return f;
}

PassThrough::PassThrough(std::vector<CMediaType> accepts, std::vector<CMediaType> offers, long buffers,
                         HRESULT* phr)
    : CBaseFilter(L"PassThrough", nullptr, &m_lock, GUID_NULL, phr),
      m_pInput(std::make_unique<Input>(this, std::move(accepts), std::move(offers), phr)),
      m_pOutput(std::make_unique<Output>(this, buffers, phr)) {}

PassThrough::~PassThrough() = default;

IPin* PassThrough::InputPin() { return m_pInput.get(); }

IPin* PassThrough::OutputPin() { return m_pOutput.get(); }

std::vector<CMediaType> PassThrough::Proposed() { return m_pInput->Proposed(); }

CBasePin* PassThrough::GetPin(int n) {
  // Pin 0 is the input and pin 1 the output; other numbers give null.
  if (n == 0) return m_pInput.get();
  if (n == 1) return m_pOutput.get();
  return nullptr;
}

}  // namespace orv::dshow::test
