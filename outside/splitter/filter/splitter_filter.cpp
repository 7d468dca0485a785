// "Orv Splitter" (OrvSplitter.ax): a source filter over the splitter's
// core. Load opens a file; the filter then has an output pin "Video" and an
// output pin "Audio" for the streams the file holds, each offering the
// core's media type. From Pause on, the filter's own thread walks the file
// and delivers each payload unit as a sample on its stream's pin, times
// relative to the segment; seeking flushes downstream and starts a new
// segment at the I picture at or before the target.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dshow/baseclasses.h"
#include "outside/splitter/filter/orv_splitter.h"
#include "media_types.h"
#include "positions.h"
#include "splitter.h"

using orv::splitter::kAudio;
using orv::splitter::kStreams;
using orv::splitter::kVideo;
using orv::splitter::OpenResult;
using orv::splitter::Positions;
using orv::splitter::Splitter;
using orv::splitter::Unit;

namespace {

constexpr DWORD kMerit = 0x00200001;
constexpr long kBuffers = 8;
// Stands for no stop position. As the largest time it loses each std::min against the duration,
// and no unit's time is ever greater than it, so Deliver's stop test never fires.
constexpr REFERENCE_TIME kNoStop = INT64_MAX;

// Results of Load for files the core refuses.

std::string Utf8(const WCHAR* w) {
  // Each WCHAR is encoded by itself as one code point, with the length chosen by its value. For
  // example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC: 0x20AC >> 12 is 2, the middle six
  // bits are 0x02 and the low six are 0x2C.
  std::string out;
  for (; *w; ++w) {
    const uint32_t c = static_cast<uint32_t>(*w);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Only declared here because the two classes need each other. StreamPin's seeking methods call
// into the filter, so their bodies have to come after its full definition.
class SplitterFilter;

// An output pin: one stream's type, buffers for its largest unit, and the
// filter's seeking.
class StreamPin : public CBaseOutputPin, public IMediaSeeking {
 public:
  StreamPin(SplitterFilter* filter, CCritSec* lock, int stream, LPCWSTR name, const AM_MEDIA_TYPE& type,
            size_t maxUnit, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // Only the three GUIDs are compared. The contents of the format block, such as picture size or
    // bit rate, may differ from the offered type and the connection is still accepted.
    return IsEqualGUID(pmt->majortype, m_type.majortype) && IsEqualGUID(pmt->subtype, m_type.subtype) &&
                   IsEqualGUID(pmt->formattype, m_type.formattype)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_type);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want = *request, got{};
    // The downstream pin's wishes can raise these figures but not lower them: a request for 2
    // buffers becomes 8, one for 20 stays 20.
    want.cBuffers = std::max(want.cBuffers, kBuffers);
    // With room for the stream's largest unit, Deliver can put a whole unit into one sample and
    // its splitting loop runs once.
    want.cbBuffer = std::max(want.cbBuffer, static_cast<long>(m_maxUnit));
    if (want.cbAlign <= 0) want.cbAlign = 1;
    const HRESULT hr = alloc->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than it was asked for, so the granted figures are checked, not
    // the wanted ones. Fewer buffers than kBuffers will do, but a buffer smaller than the largest
    // unit fails the connection.
    return got.cBuffers >= 1 && got.cbBuffer >= static_cast<long>(m_maxUnit) ? S_OK : E_FAIL;
  }

  // IMediaSeeking: the filter's.
  STDMETHODIMP GetCapabilities(DWORD* c) override;
  STDMETHODIMP CheckCapabilities(DWORD* c) override;
  STDMETHODIMP IsFormatSupported(const GUID* f) override;
  STDMETHODIMP QueryPreferredFormat(GUID* f) override;
  STDMETHODIMP GetTimeFormat(GUID* f) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override;
  STDMETHODIMP SetTimeFormat(const GUID* f) override;
  STDMETHODIMP GetDuration(LONGLONG* d) override;
  STDMETHODIMP GetStopPosition(LONGLONG* s) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* c) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override;
  STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override;
  STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override;
  STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override;
  STDMETHODIMP SetRate(double r) override;
  STDMETHODIMP GetRate(double* r) override;
  STDMETHODIMP GetPreroll(LONGLONG* p) override;

  int Stream() const { return m_stream; }

 private:
  // Not counted: the filter owns its pins through m_pins, so it outlives them.
  SplitterFilter* m_splitter;
  int m_stream;
  CMediaType m_type;
  size_t m_maxUnit;
};

// Callers' threads enter through the state and seeking methods, while one delivery thread runs
// Deliver. The core has no lock of its own here: Restart and StartThread join the thread before
// they move the core, so the two sides never use it together. What both sides touch while the
// thread runs is the segment start, current position and stop, under m_positionLock, and the
// atomic m_stopping.
class SplitterFilter : public CBaseFilter, public IFileSourceFilter, public IMediaSeeking {
 public:
  SplitterFilter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter(L"Orv Splitter", outer, &m_stateLock, CLSID_OrvSplitter, phr) {}
  // The thread uses the core, the pins and the positions, so it must have ended before those
  // members are destroyed. Destroying a std::thread that is still joinable would also terminate
  // the process.
  ~SplitterFilter() override { Stop(); }

  static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr) { return new SplitterFilter(outer, phr); }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return static_cast<int>(m_pinCount); }
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < static_cast<int>(m_pinCount) ? m_pins[n].get() : nullptr;
  }

  // States: the delivery thread runs from Pause until Stop.
  STDMETHODIMP Stop() override {
    CAutoLock seek(&m_seekLock);
    // Set before the pins are decommitted, so that a thread whose buffer request then fails finds
    // the flag and leaves without sending an end of stream.
    m_stopping = true;
    const HRESULT hr = CBaseFilter::Stop();  // decommits: a delivery waiting for a buffer gives up
    // The seek lock is still held during this wait. That works because the thread never takes it.
    JoinThread();
    return hr;
  }
  STDMETHODIMP Pause() override {
    CAutoLock seek(&m_seekLock);
    // Read before the base class changes the state. Going from running to paused must leave the
    // present thread alone, and only a start from stopped needs a new one.
    const bool start = m_State == State_Stopped;
    const HRESULT hr = CBaseFilter::Pause();
    // Comes after CBaseFilter::Pause because that call activates the pins and commits their
    // allocators. A thread started earlier could have its first buffer request refused and close
    // the stream.
    if (SUCCEEDED(hr) && start) StartThread();
    return hr;
  }
  STDMETHODIMP Run(REFERENCE_TIME tStart) override {
    // The base class's Run takes the state lock and calls Pause when the filter is stopped, and
    // Pause takes the seek lock. Taking the seek lock here first keeps the order of the two.
    // CCritSec lets the same thread enter again.
    CAutoLock seek(&m_seekLock);
    return CBaseFilter::Run(tStart);
  }

  // IFileSourceFilter
  STDMETHODIMP Load(LPCWSTR name, const AM_MEDIA_TYPE*) override {
    if (!name) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    CAutoLock state(&m_stateLock);
    if (m_core) return E_UNEXPECTED;  // one file per filter
    // The core and the pins are built in locals and moved into the members only once nothing can
    // fail any more. A Load that fails therefore leaves the filter empty, and another Load may
    // follow.
    auto core = std::make_unique<Splitter>();
    switch (core->OpenFile(Utf8(name))) {
      case OpenResult::kOpened:
        break;
      case OpenResult::kCannotRead:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      case OpenResult::kNotMpeg:
        return VFW_E_INVALID_FILE_FORMAT;
      case OpenResult::kNoStreams:
        return VFW_E_UNSUPPORTED_STREAM;
      default:
        return E_FAIL;
    }
    std::unique_ptr<StreamPin> pins[kStreams];
    // Shared by the pin constructors, which write to it only on failure, so it has to start as
    // S_OK.
    HRESULT hr = S_OK;
    for (int s : {kVideo, kAudio}) {
      AM_MEDIA_TYPE type{};
      const bool present = s == kVideo ? core->video().present : core->audio().present;
      if (!present) continue;
      const bool filled = s == kVideo ? orv::splitter::FillVideoMediaType(core->video(), &type)
                                      : orv::splitter::FillAudioMediaType(core->audio(), &type);
      if (!filled) return E_OUTOFMEMORY;
      pins[s] = std::make_unique<StreamPin>(this, &m_stateLock, s, s == kVideo ? L"Video" : L"Audio", type,
                                            core->MaxUnitBytes(s), &hr);
      // The pin's CMediaType has made its own copy of the format block by now, so this one is
      // released whether or not the pin was built properly.
      orv::splitter::FreeMediaTypeFormat(&type);
      if (FAILED(hr)) return hr;
    }
    m_name = name;
    m_core = std::move(core);
    // Has to follow the move into m_core, since m_positions is handed the core's pointer and goes
    // on being used for conversions after Load returns.
    m_positions.Reset(m_core.get());
    // The pins are packed without gaps, so an index into m_pins is not a stream number. In a file
    // with audio alone, the audio pin is m_pins[0]. PinOf does the lookup by stream.
    for (auto& p : pins)
      if (p) m_pins[m_pinCount++] = std::move(p);
    // Tells pin enumerators already handed out that their list is out of date.
    IncrementPinVersion();
    return S_OK;
  }
  STDMETHODIMP GetCurFile(LPWSTR* name, AM_MEDIA_TYPE* pmt) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    CAutoLock state(&m_stateLock);
    if (!m_core) return E_UNEXPECTED;
    *name = static_cast<LPWSTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(WCHAR)));
    if (!*name) return E_OUTOFMEMORY;
    std::copy(m_name.c_str(), m_name.c_str() + m_name.size() + 1, *name);
    if (pmt) {
      *pmt = AM_MEDIA_TYPE{};
      pmt->majortype = MEDIATYPE_Stream;
    }
    return S_OK;
  }

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* c) override {
    if (!c) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    *c = m_positions.Capabilities();
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD* c) override {
    CAutoLock seek(&m_seekLock);
    return CheckSeekingCapabilities(m_positions.Capabilities(), c);
  }
  STDMETHODIMP IsFormatSupported(const GUID* f) override {
    if (!f) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    return m_positions.IsFormatSupported(*f);
  }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* f) override {
    if (!f) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    *f = m_positions.TimeFormat();
    return S_OK;
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override {
    if (!f) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    // S_FALSE is a success code meaning "no", so callers must compare with S_OK and not use
    // SUCCEEDED.
    return IsEqualGUID(*f, m_positions.TimeFormat()) ? S_OK : S_FALSE;
  }
  STDMETHODIMP SetTimeFormat(const GUID* f) override {
    if (!f) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    return m_positions.SetTimeFormat(*f);
  }
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    if (!d) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    if (!m_core) return E_UNEXPECTED;
    *d = m_positions.Duration();
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG* s) override {
    if (!s) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    if (!m_core) return E_UNEXPECTED;
    *s = m_positions.FromTime(StopTime());
    // StopTime is in reference time, and FromTime turns it into the time format the caller has
    // selected.
    return S_OK;
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* c) override {
    if (!c) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    if (!m_core) return E_UNEXPECTED;
    *c = m_positions.FromTime(CurrentTime());
    return S_OK;
  }
  STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override {
    // Either pointer may be null to skip that value. The two are read under separate locks, so a
    // seek can fall between them.
    if (c) {
      const HRESULT hr = GetCurrentPosition(c);
      if (FAILED(hr)) return hr;
    }
    return s ? GetStopPosition(s) : S_OK;
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override {
    CAutoLock seek(&m_seekLock);
    return m_positions.Convert(target, targetFormat, source, sourceFormat);
  }
  // The whole file can be sought at once.
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    CAutoLock seek(&m_seekLock);
    if (!m_core) return E_UNEXPECTED;
    if (earliest) *earliest = 0;
    if (latest) *latest = m_positions.Duration();
    return S_OK;
  }
  // The splitter delivers at the normal rate only.
  STDMETHODIMP SetRate(double rate) override {
    if (rate <= 0.0) return E_INVALIDARG;
    // A rate of 1.0 is accepted, 2.0 gives E_NOTIMPL, and zero or a negative rate has already been
    // turned away as invalid.
    return rate == 1.0 ? S_OK : E_NOTIMPL;
  }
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
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
    // The mask leaves the kind of positioning and drops modifier flags such as
    // AM_SEEKING_ReturnTime. Relative and incremental moves are refused before anything changes.
    const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((how != AM_SEEKING_NoPositioning && how != AM_SEEKING_AbsolutePositioning) ||
        (stopHow != AM_SEEKING_NoPositioning && stopHow != AM_SEEKING_AbsolutePositioning))
      return E_INVALIDARG;
    if ((how && !current) || (stopHow && !stop)) return E_POINTER;
    CAutoLock seek(&m_seekLock);
    if (!m_core) return E_UNEXPECTED;
    if (stopHow) {
      // The stop is stored before Restart because Deliver copies it once, when its thread starts.
      // The other order could run the new segment to the old stop.
      std::lock_guard<std::mutex> g(m_positionLock);
      // The comparison is in the caller's time format, while m_stop is kept in reference time. A
      // stop at or past the end becomes kNoStop, so no unit is cut off by its time near the end of
      // the file.
      m_stop = *stop >= m_positions.Duration() ? kNoStop : m_positions.ToTime(*stop);
    }
    if (how) Restart(m_positions.Clamp(m_positions.ToTime(*current)));
    // Hands back the position after clamping, which can differ from the one asked for.
    if (how && (currentFlags & AM_SEEKING_ReturnTime)) *current = m_positions.FromTime(CurrentTime());
    if (stopHow && (stopFlags & AM_SEEKING_ReturnTime)) *stop = m_positions.FromTime(StopTime());
    return S_OK;
  }

 private:
  friend class StreamPin;

  // The stop position set, else the end.
  REFERENCE_TIME StopTime() {
    std::lock_guard<std::mutex> g(m_positionLock);
    // Turns kNoStop into the real end, so callers never see the sentinel.
    return std::min(m_stop, m_positions.duration());
  }
  REFERENCE_TIME CurrentTime() {
    std::lock_guard<std::mutex> g(m_positionLock);
    return m_current;
  }

  // A new segment from `time`: delivery under way is flushed downstream and
  // stopped, the core seeks, and delivery starts again.
  void Restart(REFERENCE_TIME time) {
    // Called with the seek lock held, which keeps Stop, Pause and Run from changing the state
    // halfway through.
    const bool active = m_State != State_Stopped;
    if (active) {
      // Flushing comes first: downstream lets go of its samples and refuses new ones, which frees
      // a thread blocked inside Deliver. Without it the join below could wait for ever on a paused
      // renderer.
      for (size_t i = 0; i < m_pinCount; ++i)
        if (m_pins[i]->IsConnected()) m_pins[i]->DeliverBeginFlush();
      // Raised before Inactive decommits the allocators, so that the failed buffer request is
      // taken as a stop and not as a refusal by the pin.
      m_stopping = true;
      for (size_t i = 0; i < m_pinCount; ++i)
        if (m_pins[i]->IsConnected()) m_pins[i]->Inactive();  // a waiting delivery gives up
      JoinThread();
    }
    // The thread has been joined or was never running, so the core can be moved without a lock.
    m_core->Seek(time);
    // The core already stands where the segment begins, so StartThread need not seek again.
    m_moved = false;
    {
      std::lock_guard<std::mutex> g(m_positionLock);
      m_segmentStart = m_current = time;
    }
    if (active) {
      for (size_t i = 0; i < m_pinCount; ++i)
        if (m_pins[i]->IsConnected()) {
          // The flush ends only after the old thread is gone, so no sample of the old segment can
          // follow it. Active then commits the allocator again, before the new thread asks for
          // buffers.
          m_pins[i]->DeliverEndFlush();
          m_pins[i]->Active();
        }
      StartThread();
    }
  }

  void StartThread() {
    // A thread that reached the end of the file by itself is finished but still joinable, and
    // assigning over a joinable std::thread terminates the process.
    JoinThread();
    if (!m_core) return;
    // Delivery again from a stop begins where the last segment began.
    if (m_moved) m_core->Seek(m_segmentStart);
    m_moved = true;
    // Cleared after the join, so the old thread cannot miss its stop, and before the new thread
    // exists, so that one does not quit at once.
    m_stopping = false;
    m_thread = std::thread([this] { Deliver(); });
  }
  void JoinThread() {
    if (m_thread.joinable()) m_thread.join();
  }

  StreamPin* PinOf(int stream) {
    for (size_t i = 0; i < m_pinCount; ++i)
      if (m_pins[i]->Stream() == stream) return m_pins[i].get();
    return nullptr;
  }

  // How long a unit plays: a picture's time for video, its bytes at the
  // stream's rate for audio.
  REFERENCE_TIME UnitLength(const Unit& u) const {
    if (u.stream == kVideo) return std::max<REFERENCE_TIME>(1, m_core->video().timePerFrame);
    const uint32_t rate = m_core->audio().bitRate;
    // Bytes times 8 are bits, and 10,000,000 units make a second: 1000 bytes at 128,000 bit/s last
    // 625,000 units, or 62.5 ms. The lower limit of 1 keeps a sample's end after its start, also
    // when the rate is unknown.
    return rate ? std::max<REFERENCE_TIME>(1, REFERENCE_TIME(u.bytes.size()) * 8 * 10000000 / rate) : 1;
  }

  // The thread: a new segment on each pin, the units up to the stop
  // position, then the end of the stream (unless stopped or flushed first).
  void Deliver() {
    REFERENCE_TIME segmentStart, stop;
    {
      // Both values are copied once and hold for the whole run of this thread. A new segment gets
      // a new thread.
      std::lock_guard<std::mutex> g(m_positionLock);
      segmentStart = m_segmentStart;
      stop = m_stop;
    }
    bool open[kStreams] = {};
    for (int s : {kVideo, kAudio}) {
      StreamPin* pin = PinOf(s);
      open[s] = pin && pin->IsConnected();
      if (open[s]) pin->DeliverNewSegment(segmentStart, std::min(stop, m_positions.duration()), 1.0);
    }
    // One stream alone moves the reported position, so the interleaved times of the other do not
    // make it jump about. Audio does so only in a file without video.
    const int clockStream = m_core->video().present ? kVideo : kAudio;
    bool refused = false;
    Unit unit;
    while (!m_stopping && (open[kVideo] || open[kAudio]) && m_core->Next(&unit)) {
      const int s = unit.stream;
      // Units of a closed or unconnected stream are still read and dropped, because the core hands
      // out both streams in one sequence.
      if (!open[s]) continue;
      // A unit exactly at the stop still goes out, and the first one past it closes its stream.
      // The loop runs on until the other stream is closed too. Units without a time are not
      // tested.
      if (unit.hasTime && unit.time > stop) {
        open[s] = false;
        continue;
      }
      StreamPin* pin = PinOf(s);
      size_t done = 0;
      bool first = true;
      while (done < unit.bytes.size() && open[s]) {
        IMediaSample* sample = nullptr;
        if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) {
          // Returning here skips the end of stream: after a stop or a seek, it would wrongly tell
          // downstream that the file is over.
          if (m_stopping) return;
          open[s] = false;
          refused = true;
          break;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // A unit larger than the buffer is spread over several samples. With 5000 bytes and
        // 2048-byte buffers the pieces are 2048, 2048 and 904.
        const size_t n = std::min(unit.bytes.size() - done, static_cast<size_t>(sample->GetSize()));
        std::memcpy(data, unit.bytes.data() + done, n);
        sample->SetActualDataLength(static_cast<long>(n));
        // Time, sync point and discontinuity belong to the unit as a whole, so only its first
        // piece carries them.
        if (first && unit.hasTime) {
          REFERENCE_TIME start = unit.time - segmentStart;
          REFERENCE_TIME end = start + UnitLength(unit);
          sample->SetTime(&start, &end);
        }
        sample->SetSyncPoint(first && unit.syncPoint);
        sample->SetDiscontinuity(first && unit.discontinuity);
        const HRESULT hr = pin->Deliver(sample);
        // Gives up this thread's reference whatever Deliver answered. A receiver that keeps the
        // sample holds its own.
        sample->Release();
        if (hr != S_OK) open[s] = false, refused = true;  // refused, or flushing
        done += n;
        first = false;
      }
      // Preroll units before the segment start are left out, so the position does not fall back
      // behind the seek target.
      if (s == clockStream && unit.hasTime && unit.time > segmentStart) {
        std::lock_guard<std::mutex> g(m_positionLock);
        m_current = std::min({unit.time, stop, m_positions.duration()});
      }
    }
    if (m_stopping) return;
    // Everything up to the stop went out: the position is the segment's
    // end, not the time of the last unit sent (in coded order a picture
    // before the last one shown).
    if (!refused) {
      std::lock_guard<std::mutex> g(m_positionLock);
      m_current = std::min(stop, m_positions.duration());
    }
    for (int s : {kVideo, kAudio}) {
      StreamPin* pin = PinOf(s);
      if (pin && pin->IsConnected()) pin->DeliverEndOfStream();
    }
  }

  CCritSec m_stateLock;
  // The thread must stay away from this lock because Stop and Restart hold it while joining the
  // thread, and each would wait for the other. That is why the position has its own mutex, held
  // only for short reads and writes.
  CCritSec m_seekLock;  // taken before the state lock; never by the thread
  std::unique_ptr<Splitter> m_core;
  std::wstring m_name;
  std::unique_ptr<StreamPin> m_pins[kStreams];
  size_t m_pinCount = 0;
  Positions m_positions;
  bool m_moved = false;  // the core has delivered since it last sought

  std::mutex m_positionLock;
  REFERENCE_TIME m_segmentStart = 0;
  REFERENCE_TIME m_current = 0;
  REFERENCE_TIME m_stop = kNoStop;

  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

StreamPin::StreamPin(SplitterFilter* filter, CCritSec* lock, int stream, LPCWSTR name, const AM_MEDIA_TYPE& type,
                     size_t maxUnit, HRESULT* phr)
    : CBaseOutputPin(L"Orv Splitter output", filter, lock, phr, name),
      m_splitter(filter),
      m_stream(stream),
      m_type(type, phr),
      m_maxUnit(std::max<size_t>(maxUnit, 1)) {}

// Both pins forward to the one filter, so a seek through either of them starts a new segment on
// both.
STDMETHODIMP StreamPin::GetCapabilities(DWORD* c) { return m_splitter->GetCapabilities(c); }
STDMETHODIMP StreamPin::CheckCapabilities(DWORD* c) { return m_splitter->CheckCapabilities(c); }
STDMETHODIMP StreamPin::IsFormatSupported(const GUID* f) { return m_splitter->IsFormatSupported(f); }
STDMETHODIMP StreamPin::QueryPreferredFormat(GUID* f) { return m_splitter->QueryPreferredFormat(f); }
STDMETHODIMP StreamPin::GetTimeFormat(GUID* f) { return m_splitter->GetTimeFormat(f); }
STDMETHODIMP StreamPin::IsUsingTimeFormat(const GUID* f) { return m_splitter->IsUsingTimeFormat(f); }
STDMETHODIMP StreamPin::SetTimeFormat(const GUID* f) { return m_splitter->SetTimeFormat(f); }
STDMETHODIMP StreamPin::GetDuration(LONGLONG* d) { return m_splitter->GetDuration(d); }
STDMETHODIMP StreamPin::GetStopPosition(LONGLONG* s) { return m_splitter->GetStopPosition(s); }
STDMETHODIMP StreamPin::GetCurrentPosition(LONGLONG* c) { return m_splitter->GetCurrentPosition(c); }
STDMETHODIMP StreamPin::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
  return m_splitter->SetPositions(c, cf, s, sf);
}
STDMETHODIMP StreamPin::GetPositions(LONGLONG* c, LONGLONG* s) { return m_splitter->GetPositions(c, s); }
STDMETHODIMP StreamPin::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
  return m_splitter->ConvertTimeFormat(t, tf, s, sf);
}
STDMETHODIMP StreamPin::GetAvailable(LONGLONG* e, LONGLONG* l) { return m_splitter->GetAvailable(e, l); }
STDMETHODIMP StreamPin::SetRate(double r) { return m_splitter->SetRate(r); }
STDMETHODIMP StreamPin::GetRate(double* r) { return m_splitter->GetRate(r); }
STDMETHODIMP StreamPin::GetPreroll(LONGLONG* p) { return m_splitter->GetPreroll(p); }

const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
// The third flag lets a pin be absent, since a file may hold only one of the streams. The type
// counts, 2 and 1, must match the arrays above.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Video"), FALSE, TRUE, TRUE, FALSE, &GUID_NULL, nullptr, 2, kVideoTypes},
    {const_cast<LPWSTR>(L"Audio"), FALSE, TRUE, TRUE, FALSE, &GUID_NULL, nullptr, 1, kAudioTypes}};
const AMOVIESETUP_FILTER kSetup = {&CLSID_OrvSplitter, L"Orv Splitter", kMerit, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Orv Splitter", &CLSID_OrvSplitter, SplitterFilter::Create, nullptr, &kSetup},
};
// Must equal the number of entries in g_Templates, because the base classes use it to walk the
// table.
int g_cTemplates = 1;

ORV_API HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
ORV_API HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
