// The plain allocator: samples with their times, flags and attached types
// over buffers of one size.
#include "dshow/src/simple_allocator.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "dshow/base.h"

namespace orv::dshow {
namespace {

class SimpleAllocator;

// A sample belongs to its allocator's pool for its whole life. When its count reaches zero it goes
// back to the pool instead of being deleted.
class Sample : public IMediaSample {
 public:
  Sample(SimpleAllocator* home, long size) : home_(home), data_(size_t(size)), size_(size) {}
  ~Sample() { Clear(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = data_.data();
    return S_OK;
  }
  STDMETHODIMP_(long) GetSize() override { return size_; }
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    if (!start || !stop) return E_POINTER;
    if (!hasStart_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    // A sample with only a start gets a nominal stop one unit later: start 1000 reads as 1000 to
    // 1001, with a success code that tells the caller so.
    if (!hasStop_) {
      *stop = start_ + 1;
      return VFW_S_NO_STOP_TIME;
    }
    *stop = stop_;
    return S_OK;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    // A null start clears both times, and a stop given without a start is ignored. Old values may
    // remain in the fields, but the flags keep them from being read.
    hasStart_ = start != nullptr;
    hasStop_ = start && stop;
    if (start) start_ = *start;
    if (hasStop_) stop_ = *stop;
    return S_OK;
  }
  STDMETHODIMP IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL on) override {
    sync_ = on != FALSE;
    return S_OK;
  }
  STDMETHODIMP IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL on) override {
    preroll_ = on != FALSE;
    return S_OK;
  }
  STDMETHODIMP_(long) GetActualDataLength() override { return length_; }
  STDMETHODIMP SetActualDataLength(long length) override {
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    length_ = length;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!type_) return S_FALSE;
    *out = CreateMediaType(type_.get());
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    // Copied first, so when memory runs out the sample keeps the type it had.
    auto copy = std::make_unique<AM_MEDIA_TYPE>();
    if (FAILED(CopyMediaType(copy.get(), type))) return E_OUTOFMEMORY;
    DropType();
    type_ = std::move(copy);
    return S_OK;
  }
  STDMETHODIMP IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL on) override {
    discontinuity_ = on != FALSE;
    return S_OK;
  }
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    if (!start || !stop) return E_POINTER;
    if (!hasMediaTime_) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = mediaStart_;
    *stop = mediaStop_;
    return S_OK;
  }
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
    // Both ends are needed; if either is null, the media time becomes unset.
    hasMediaTime_ = start && stop;
    if (hasMediaTime_) {
      mediaStart_ = *start;
      mediaStop_ = *stop;
    }
    return S_OK;
  }

  // Ready to be handed out again: one reference, nothing set.
  void Clear() {
    // The buffer's bytes are left alone, so a reused sample still holds old data while its length
    // reads 0.
    hasStart_ = hasStop_ = hasMediaTime_ = sync_ = preroll_ = discontinuity_ = false;
    length_ = 0;
    DropType();
  }
  // Sets the count outright, as a pooled sample stands at 0. The one reference belongs to the
  // caller of GetBuffer.
  void Revive() { refs_ = 1; }

 private:
  void DropType() {
    // Frees what the record points to; the reset below frees the record itself.
    if (type_) FreeMediaType(*type_);
    type_.reset();
  }

  SimpleAllocator* home_;
  std::atomic<ULONG> refs_{0};
  std::vector<BYTE> data_;
  long size_, length_ = 0;
  bool hasStart_ = false, hasStop_ = false, hasMediaTime_ = false;
  bool sync_ = false, preroll_ = false, discontinuity_ = false;
  REFERENCE_TIME start_ = 0, stop_ = 0;
  LONGLONG mediaStart_ = 0, mediaStop_ = 0;
  std::unique_ptr<AM_MEDIA_TYPE> type_;
};

// The order of use is SetProperties, Commit, GetBuffer, Decommit. The allocator may be
// decommitted, and even released by its users, while samples are out: each of those holds a
// reference to it until it returns.
class SimpleAllocator : public com::Unknown<SimpleAllocator, IMemAllocator> {
 public:
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IMemAllocator) ? static_cast<IMemAllocator*>(this) : nullptr; }

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    if (!request || !actual) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (out_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbPrefix < 0) return E_INVALIDARG;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 24 & 23 is
    // 16 and is refused.
    if (request->cbAlign > 1 && (request->cbAlign & (request->cbAlign - 1))) return VFW_E_BADALIGN;
    props_ = *request;
    // Buffers are plain vectors handed out from their first byte, so no alignment or prefix is
    // promised. A request for 16 and 8 is answered with 1 and 0, which the caller reads in actual.
    props_.cbAlign = 1;
    props_.cbPrefix = 0;
    *actual = props_;
    set_ = true;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *props = props_;
    return S_OK;
  }
  STDMETHODIMP Commit() override {
    std::lock_guard<std::mutex> g(lock_);
    if (!set_) return VFW_E_SIZENOTSET;
    if (committed_) return S_OK;
    // Rebuilding destroys the old samples, so it happens only when none is out. Otherwise the pool
    // is reused as it stands, and its sizes still fit because SetProperties refuses changes while
    // samples are out.
    if (out_ == 0) {
      all_.clear();
      free_.clear();
      for (long i = 0; i < props_.cBuffers; ++i) {
        all_.push_back(std::make_unique<Sample>(this, props_.cbBuffer));
        free_.push_back(all_.back().get());
      }
    }
    committed_ = true;
    return S_OK;
  }
  STDMETHODIMP Decommit() override {
    std::lock_guard<std::mutex> g(lock_);
    committed_ = false;
    // Wakes every thread blocked in GetBuffer so that it can fail. Samples still out are not
    // waited for; they return through ReleaseBuffer later.
    ready_.notify_all();
    return S_OK;
  }
  STDMETHODIMP GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::unique_lock<std::mutex> g(lock_);
    // Blocks while committed with no sample free. Before Commit it does not wait, and after
    // Decommit it fails even if samples are free.
    ready_.wait(g, [&] { return !committed_ || !free_.empty(); });
    if (!committed_) return VFW_E_NOT_COMMITTED;
    Sample* s = free_.back();
    free_.pop_back();
    ++out_;
    s->Revive();
    AddRef();  // each sample out keeps its allocator
    *out = s;
    return S_OK;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    {
      // The lock's scope must close before the Release below, which may drop the last reference
      // and destroy the allocator together with this mutex.
      std::lock_guard<std::mutex> g(lock_);
      auto* s = static_cast<Sample*>(sample);
      s->Clear();
      free_.push_back(s);
      --out_;
      ready_.notify_all();
    }
    Release();
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  ALLOCATOR_PROPERTIES props_{};
  bool set_ = false, committed_ = false;
  // Samples handed out and not yet returned.
  long out_ = 0;
  // Owns the samples, whereas free_ merely points at those not handed out. The last one returned
  // is the first to go out again.
  std::vector<std::unique_ptr<Sample>> all_;
  std::vector<Sample*> free_;
};

ULONG Sample::Release() {
  // Kept in a local because ReleaseBuffer may hand the sample to another thread, or destroy it
  // along with the allocator, so no member may be touched afterwards.
  const ULONG left = --refs_;
  if (left == 0) home_->ReleaseBuffer(this);
  return left;
}

}  // namespace

IMemAllocator* NewSimpleAllocator() { return new (std::nothrow) SimpleAllocator; }

}  // namespace orv::dshow
