// The video renderer: an input pin that queues the samples it receives and
// a thread that shows each one when the clock reaches it.
#include "dshow/src/video_renderer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "dshow/base.h"
#include "dshow/formats.h"
#include "dshow/interfaces.h"
#include "dshow/src/renderer_base.h"
#include "ui/ui.h"

namespace orv::dshow {

namespace {

constexpr DWORD kYuy2Fourcc = 0x32595559;  // "YUY2"
// With both sides bounded by this, the largest frame is 16384 rows of 65536 bytes, 2^30 in all, so
// the size products below fit even in 32 bits.
constexpr LONG kLargestSide = 16384;
// Receive waits while this many entries are queued. EndOfStream adds its mark without waiting, so
// the queue can hold four.
constexpr size_t kQueueLimit = 3;

uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

bool IsShowableVideo(const AM_MEDIA_TYPE* type, ShownFormat* format) {
  if (!type || !IsEqualGUID(type->majortype, MEDIATYPE_Video) ||
      !IsEqualGUID(type->formattype, FORMAT_VideoInfo) || !type->pbFormat ||
      type->cbFormat < sizeof(VIDEOINFOHEADER))
    return false;
  // Copied out rather than cast, because the format block is plain bytes with no promised
  // alignment.
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, type->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& bmi = vih.bmiHeader;
  ShownFormat f;
  f.yuy2 = IsEqualGUID(type->subtype, MEDIASUBTYPE_YUY2);
  if (f.yuy2) {
    // Two YUY2 pixels share one pair of colour samples, so an odd width would leave half a group.
    if (bmi.biBitCount != 16 || bmi.biCompression != kYuy2Fourcc || bmi.biWidth % 2 != 0) return false;
  } else if (IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB32)) {
    if (bmi.biBitCount != 32 || bmi.biCompression != BI_RGB) return false;
  } else {
    return false;
  }
  // The lower bound on biHeight also keeps the negation below from overflowing.
  if (bmi.biWidth <= 0 || bmi.biWidth > kLargestSide || bmi.biHeight == 0 || bmi.biHeight > kLargestSide ||
      bmi.biHeight < -kLargestSide)
    return false;
  f.width = bmi.biWidth;
  f.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  // In RGB a positive height means the bottom row comes first. YUY2 rows run top down whatever the
  // sign.
  f.topDown = f.yuy2 || bmi.biHeight < 0;
  // Rows are rounded up to whole 32-bit words. Six YUY2 pixels are 96 bits, so (96 + 31) / 32 * 4
  // = 12 bytes. An even YUY2 width and any RGB32 width already fill whole words, so no padding
  // arises.
  f.stride = (size_t(bmi.biWidth) * bmi.biBitCount + 31) / 32 * 4;
  f.avgTimePerFrame = vih.AvgTimePerFrame;
  if (format) *format = f;
  return true;
}

void Yuy2RowToRgb32(const uint8_t* yuy2, LONG width, uint32_t* rgb) {
  for (LONG x = 0; x < width; x += 2, yuy2 += 4) {
    // Four bytes hold Y0 U Y1 V. The factors are 16.16 fixed point for video-range luma (16 to
    // 235), and 32768 rounds to nearest. With U = V = 128, Y = 235 gives (76309 * 219 + 32768) >>
    // 16 = 255 and Y = 16 gives 0. Strong colours can leave 0 to 255, hence the clamp.
    const int d = yuy2[1] - 128, e = yuy2[3] - 128;
    const int r = 104597 * e + 32768, g = -25675 * d - 53279 * e + 32768, b = 132201 * d + 32768;
    for (int i = 0; i < 2; ++i) {
      const int c = 76309 * (yuy2[2 * i] - 16);
      rgb[x + i] = uint32_t(Clamp255((c + r) >> 16)) << 16 | uint32_t(Clamp255((c + g) >> 16)) << 8 |
                   Clamp255((c + b) >> 16);
    }
  }
}

namespace {

// The video window's place in its owner's client area.
struct Position {
  long left, top, width, height;
};

// A picture as drawn: RGB32 rows, top down.
struct Picture {
  std::vector<uint32_t> pixels;
  LONG width = 0, height = 0;
};

// Three mutexes split the state: lock_ for the stream and its queue, windowLock_ for the window's
// settings, recordLock_ for what was shown. The code here never holds two of them at once, so they
// need no locking order; keep it that way. Samples are released with none of them held.
class VideoRenderer : public BaseFilter, public IVideoWindow, public IOrvShownVideo, public RendererSink {
 public:
  VideoRenderer()
      : BaseFilter(CLSID_OrvVideoRenderer),
        shown_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    pin_ = static_cast<RendererInputPin*>(
        AddPin(std::make_unique<RendererInputPin>(this, this, L"Input", MEDIATYPE_Video)));
    // Started last, in the constructor's body, because the thread uses the members at once and
    // they are all initialized by then.
    device_ = CreateThread(nullptr, 0, &VideoRenderer::DeviceMain, this, 0, nullptr);
  }
  // The order matters: quit is set and the device thread woken and joined before the clock, the
  // queue and the event it uses go away. Only then can the samples still queued be released
  // without a race.
  ~VideoRenderer() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      st_.quit = true;
    }
    clockWait_.Wake();
    space_.notify_all();
    if (device_) {
      WaitForSingleObject(device_, INFINITE);
      CloseHandle(device_);
    }
    BaseFilter::SetSyncSource(nullptr);
    std::deque<Entry> left;
    {
      std::lock_guard<std::mutex> g(lock_);
      left.swap(queue_);
    }
    for (Entry& e : left)
      if (e.sample) e.sample->Release();
    if (shown_) CloseHandle(shown_);
  }
  ORV_DSHOW_FILTER_UNKNOWN

  void* FindInterface(REFIID riid) override {
    if (IsEqualIID(riid, IID_IVideoWindow)) return static_cast<IVideoWindow*>(this);
    if (IsEqualIID(riid, IID_IOrvShownVideo)) return static_cast<IOrvShownVideo*>(this);
    return nullptr;
  }

  HRESULT OnStateChange(FILTER_STATE next) override {
    std::deque<Entry> dropped;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (next == State_Stopped) {
        // Swapped out under the lock and released by Let after it, so that a sample's last Release
        // never runs under lock_.
        dropped.swap(queue_);
        st_.endOfStream = st_.flushing = false;
        lastStop_ = 0;
        posterDue_ = true;
      }
      st_.state = next;
      // Every change counts, a pause or a run included, so an entry the device thread was waiting
      // on is looked at again under the new state.
      ++generation_;
    }
    if (next != State_Stopped) {
      bool show = false;
      {
        std::lock_guard<std::mutex> g(windowLock_);
        if (autoShow_ && !visible_) show = visible_ = true;
      }
      // Called after the block above because Repaint takes windowLock_ itself, and the mutex is
      // not recursive.
      if (show) Repaint();
    }
    Let(dropped);
    return S_OK;
  }

  // ---- IVideoWindow
  STDMETHODIMP put_AutoShow(long v) override {
    return OnWindow([&] { autoShow_ = v != OAFALSE; });
  }
  STDMETHODIMP get_AutoShow(long* v) override {
    if (!v) return E_POINTER;
    return OnWindow([&] { *v = autoShow_ ? OATRUE : OAFALSE; });
  }
  STDMETHODIMP put_Visible(long v) override {
    bool show = false;
    const HRESULT hr = OnWindow([&] {
      // Only a change from hidden to visible draws. Hiding just stops later drawing, since
      // WindowPlacement then gives no owner.
      show = v != OAFALSE && !visible_;
      visible_ = v != OAFALSE;
    });
    if (show) Repaint();
    return hr;
  }
  STDMETHODIMP get_Visible(long* v) override {
    if (!v) return E_POINTER;
    return OnWindow([&] { *v = visible_ ? OATRUE : OAFALSE; });
  }
  STDMETHODIMP put_WindowStyle(long v) override {
    if (DWORD(v) & (WS_DISABLED | WS_HSCROLL | WS_VSCROLL | WS_MAXIMIZE | WS_MINIMIZE)) return E_INVALIDARG;
    return OnWindow([&] { style_ = v; });
  }
  STDMETHODIMP get_WindowStyle(long* v) override {
    if (!v) return E_POINTER;
    return OnWindow([&] { *v = style_; });
  }
  STDMETHODIMP put_Owner(OAHWND v) override {
    const HRESULT hr = OnWindow([&] { owner_ = reinterpret_cast<HWND>(v); });
    if (SUCCEEDED(hr)) Repaint();
    return hr;
  }
  STDMETHODIMP get_Owner(OAHWND* v) override {
    if (!v) return E_POINTER;
    return OnWindow([&] { *v = reinterpret_cast<OAHWND>(owner_); });
  }
  STDMETHODIMP put_MessageDrain(OAHWND v) override {
    return OnWindow([&] { drain_ = reinterpret_cast<HWND>(v); });
  }
  STDMETHODIMP get_MessageDrain(OAHWND* v) override {
    if (!v) return E_POINTER;
    return OnWindow([&] { *v = reinterpret_cast<OAHWND>(drain_); });
  }
  STDMETHODIMP SetWindowPosition(long l, long t, long w, long h) override {
    if (w < 0 || h < 0) return E_INVALIDARG;
    const HRESULT hr = OnWindow([&] {
      position_ = {l, t, w, h};
      // From now on a new connection leaves the position alone instead of resetting it to the
      // video's size.
      positionSet_ = true;
    });
    if (SUCCEEDED(hr)) Repaint();
    return hr;
  }
  STDMETHODIMP GetWindowPosition(long* l, long* t, long* w, long* h) override {
    if (!l || !t || !w || !h) return E_POINTER;
    return OnWindow([&] {
      *l = position_.left;
      *t = position_.top;
      *w = position_.width;
      *h = position_.height;
    });
  }

  // ---- IOrvShownVideo
  STDMETHODIMP_(ULONG) PictureCount() override {
    std::lock_guard<std::mutex> g(recordLock_);
    return ULONG(pictures_.size());
  }
  STDMETHODIMP GetPicture(ULONG index, ORV_SHOWN_PICTURE* picture) override {
    if (!picture) return E_POINTER;
    std::lock_guard<std::mutex> g(recordLock_);
    if (index >= pictures_.size()) return E_INVALIDARG;
    *picture = pictures_[index];
    return S_OK;
  }
  STDMETHODIMP WaitPictures(ULONG count, DWORD msTimeout) override {
    // shown_ is also set for dropped samples and for the end of the stream, so a signal alone
    // doesn't mean a new picture; the count decides.
    return WaitForCount([this] { return PictureCount(); }, count, shown_, msTimeout);
  }
  STDMETHODIMP_(ULONG) DropCount() override {
    std::lock_guard<std::mutex> g(recordLock_);
    return drops_;
  }
  STDMETHODIMP GetLastPicture(DWORD* pixels, ULONG capacity, LONG* width, LONG* height) override {
    if (!width || !height || (!pixels && capacity)) return E_POINTER;
    std::lock_guard<std::mutex> g(recordLock_);
    *width = last_.width;
    *height = last_.height;
    // The capacity counts pixels, not bytes. For a 4 x 2 picture a capacity of 5 copies five
    // pixels. The size is reported in any case, so a call with null and 0 asks for it alone.
    const size_t n = std::min<size_t>(capacity, last_.pixels.size());
    if (n) std::memcpy(pixels, last_.pixels.data(), n * sizeof(DWORD));
    return last_.pixels.empty() ? S_FALSE : S_OK;
  }
  STDMETHODIMP GetCompletions(ULONG* count, REFERENCE_TIME* lastAt) override {
    std::lock_guard<std::mutex> g(recordLock_);
    return completions_.Get(count, lastAt);
  }
  // Clears the counts and records but keeps the last picture, which can still be read and
  // repainted.
  STDMETHODIMP Forget() override {
    std::lock_guard<std::mutex> g(recordLock_);
    pictures_.clear();
    drops_ = 0;
    completions_ = CompletionRecord{};
    return S_OK;
  }

  // ---- From the pin.
  bool Accepts(const AM_MEDIA_TYPE* type) override { return IsShowableVideo(type, nullptr); }
  void Connected(const AM_MEDIA_TYPE& type) override {
    ShownFormat f;
    if (!IsShowableVideo(&type, &f)) return;
    {
      std::lock_guard<std::mutex> g(lock_);
      format_ = std::make_shared<const ShownFormat>(f);
    }
    std::lock_guard<std::mutex> g(windowLock_);
    if (!positionSet_) position_ = {0, 0, f.width, f.height};
  }
  HRESULT Receive(IMediaSample* sample) override {
    std::shared_ptr<const ShownFormat> changed;
    // A sample may bring a new media type. It is only noted here and becomes format_ under lock_
    // below, once the stream's state has been checked.
    const HRESULT admitted = pin_->AdmitSample(sample, [&](const AM_MEDIA_TYPE& type) {
      ShownFormat f;
      if (!IsShowableVideo(&type, &f)) return false;
      changed = std::make_shared<const ShownFormat>(f);
      return true;
    });
    if (admitted != S_OK) return admitted;
    const long length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    if (length < 0 || FAILED(sample->GetPointer(&data)) || !data) return E_INVALIDARG;
    Entry e{};
    e.sample = sample;
    const HRESULT timed = sample->GetTime(&e.start, &e.stop);
    e.timed = timed == S_OK || timed == VFW_S_NO_STOP_TIME;
    if (!e.timed) e.start = e.stop = 0;
    // A missing or backward stop becomes start + 1: start 500 with stop 400 gives 501. Device
    // takes a length of 1 as no length at all.
    if (timed == VFW_S_NO_STOP_TIME || (e.timed && e.stop < e.start)) e.stop = e.start + 1;

    std::unique_lock<std::mutex> g(lock_);
    if (const HRESULT hr = st_.Refusal(); hr != S_OK) return hr;
    if (changed) format_ = changed;
    e.format = format_;
    // Show reads whole rows without further checks, so the data must cover them all: 640 x 480 in
    // RGB32 needs 2560 * 480 = 1228800 bytes.
    if (!e.format || size_t(length) < e.format->stride * size_t(e.format->height)) return E_INVALIDARG;
    // The wait gives up lock_, so a stop or flush can happen meanwhile. It ends the wait too, and
    // the state is asked again before the sample is queued.
    space_.wait(g, [&] { return queue_.size() < kQueueLimit || st_.Refusal() != S_OK; });
    if (const HRESULT hr = st_.Refusal(); hr != S_OK) return hr;
    // The reference is taken only now that nothing can refuse the sample, so the returns above
    // have nothing to release.
    sample->AddRef();
    queue_.push_back(e);
    if (e.timed) lastStop_ = e.stop;
    g.unlock();
    clockWait_.Wake();
    return S_OK;
  }
  HRESULT EndOfStream() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      // A second end of stream is answered with S_OK and queues nothing, so completion isn't
      // reported twice.
      if (const HRESULT hr = st_.Refusal(); hr != S_OK) return hr == VFW_E_SAMPLE_REJECTED_EOS ? S_OK : hr;
      st_.endOfStream = true;
      Entry end{};
      end.timed = true;
      // The end falls due at the last timed sample's stop: if that is 400 ms, completion comes at
      // stream time 400 ms, not when the sample is shown.
      end.start = end.stop = lastStop_;
      queue_.push_back(end);
    }
    clockWait_.Wake();
    return S_OK;
  }
  HRESULT BeginFlush() override {
    std::deque<Entry> dropped;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Set before Let wakes the senders, so one waiting for space in Receive finds the refusal
      // and returns.
      st_.flushing = true;
      st_.endOfStream = false;
      dropped.swap(queue_);
      ++generation_;
    }
    Let(dropped);
    return S_OK;
  }
  HRESULT EndFlush() override {
    std::lock_guard<std::mutex> g(lock_);
    st_.flushing = false;
    lastStop_ = 0;
    // The stream starts over, so while paused its first new sample is shown at once again.
    posterDue_ = true;
    return S_OK;
  }

 private:
  // The queue owns one reference for each sample. Copying an Entry doesn't add one, so whoever
  // takes an entry off the queue must release its sample.
  struct Entry {
    IMediaSample* sample;  // null: the end of the stream
    bool timed;
    REFERENCE_TIME start, stop;
    std::shared_ptr<const ShownFormat> format;
  };

  // Runs a video-window call under its lock, once connected.
  template <class F>
  HRESULT OnWindow(F call) {
    if (!pin_->Connected()) return VFW_E_NOT_CONNECTED;
    std::lock_guard<std::mutex> g(windowLock_);
    // The call must not repaint, which would lock windowLock_ a second time. The setters do that
    // after this returns.
    call();
    return S_OK;
  }

  // After a change of state or a flush: wakes the device and the senders,
  // and lets the dropped samples go.
  void Let(std::deque<Entry>& dropped) {
    clockWait_.Wake();
    space_.notify_all();
    for (Entry& e : dropped)
      if (e.sample) e.sample->Release();
  }

  static DWORD WINAPI DeviceMain(LPVOID self) {
    static_cast<VideoRenderer*>(self)->Device();
    return 0;
  }
  // Shows the queue's first entry when the clock reaches it, while
  // running; while paused, the first sample after a stop or flush at once.
  void Device() {
    for (;;) {
      Entry e{};
      uint64_t generation;
      bool idle, poster = false;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (st_.quit) return;
        idle = queue_.empty() || st_.state == State_Stopped;
        if (!idle && st_.state == State_Paused) {
          // The entry stays queued after this showing, so it is shown again, and recorded, when
          // its time comes in the running state. An end mark at the front is never a poster.
          poster = posterDue_ && queue_.front().sample;
          idle = !poster;
          if (poster) posterDue_ = false;
        }
        if (!idle) e = queue_.front();
        if (poster) e.sample->AddRef();  // a flush may let the queue's reference go meanwhile
        // Taken together with the entry; if the number has changed after the wait, a stop, flush
        // or other state change has made the entry stale.
        generation = generation_;
      }
      if (idle) {
        clockWait_.Idle();
        continue;
      }
      if (poster) {
        Show(e, nullptr);
        e.sample->Release();
        continue;
      }
      IReferenceClock* clock = Clock();
      const bool clocked = clock != nullptr;
      // With a start time of 1010 ms on the clock, a sample stamped 40 ms is due at 1050 ms.
      const REFERENCE_TIME due = StartTime() + e.start;
      const bool ready = !clock || !e.timed || clockWait_.WaitFor(clock, due);
      REFERENCE_TIME now = 0;
      if (clock) {
        clock->GetTime(&now);
        clock->Release();
      }
      // The entry is still queued, so nothing is lost: the loop starts again and judges it by the
      // current state.
      if (!ready) continue;
      {
        std::lock_guard<std::mutex> g(lock_);
        // No reference was held during the wait, so e.sample must not be touched before this
        // check. An unchanged generation means the queue wasn't emptied, and as only this thread
        // pops, its front is still e. Popping passes the queue's reference to e.
        if (generation != generation_ || st_.quit || st_.state != State_Running || queue_.empty()) continue;
        queue_.pop_front();
        posterDue_ = false;
      }
      space_.notify_all();
      if (!e.sample) {
        {
          // Recorded before the event goes out, so whoever receives EC_COMPLETE already finds the
          // completion counted.
          std::lock_guard<std::mutex> g(recordLock_);
          ++completions_.count;
          completions_.lastAt = now;
        }
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
        SetEvent(shown_);
        continue;
      }
      const REFERENCE_TIME late = clocked && e.timed ? now - due : 0;
      // The frame's length in 100 ns units: the format's figure if it has one, else the sample's
      // own duration, else 0 for unknown.
      const REFERENCE_TIME period =
          e.format->avgTimePerFrame > 0 ? e.format->avgTimePerFrame : e.stop > e.start + 1 ? e.stop - e.start : 0;
      // Upstream hears of the lateness first, so that it has when the
      // record shows the sample.
      if (e.timed && clocked) SendQuality(late, period, e.start);
      // One full period of lateness is still shown: at 400000 (25 frames a second) a sample 400000
      // late is drawn and one 400001 late is dropped. With an unknown period nothing is dropped.
      if (period > 0 && late > period) {
        std::lock_guard<std::mutex> g(recordLock_);
        ++drops_;
      } else {
        ORV_SHOWN_PICTURE shown{e.start, e.stop, e.timed ? TRUE : FALSE, e.timed ? due : now, now,
                                e.format->width, e.format->height};
        Show(e, &shown);
      }
      e.sample->Release();
      SetEvent(shown_);
    }
  }
  // Converts the sample's picture, keeps it as the last one, draws it and
  // records it as shown (a paused showing, `shown` null, is not recorded).
  void Show(const Entry& e, const ORV_SHOWN_PICTURE* shown) {
    const ShownFormat& f = *e.format;
    Picture p;
    p.width = f.width;
    p.height = f.height;
    BYTE* data = nullptr;
    if (SUCCEEDED(e.sample->GetPointer(&data)) && data) {
      p.pixels.resize(size_t(f.width) * size_t(f.height));
      for (LONG y = 0; y < f.height; ++y) {
        // For a bottom-up picture of 4 rows, y = 0 reads row 3 and y = 3 reads row 0.
        const BYTE* row = data + size_t(f.topDown ? y : f.height - 1 - y) * f.stride;
        uint32_t* to = p.pixels.data() + size_t(y) * size_t(f.width);
        if (f.yuy2) {
          Yuy2RowToRgb32(row, f.width, to);
        } else {
          std::memcpy(to, row, size_t(f.width) * 4);
          // The fourth byte of RGB32 has no defined meaning; clearing it gives both formats the
          // same 0x00RRGGBB pixels.
          for (LONG x = 0; x < f.width; ++x) to[x] &= 0x00FFFFFFu;
        }
      }
    }
    const Placement at = WindowPlacement();
    // Storing, drawing and recording share one lock, so a caller who sees the new count also finds
    // this picture as the last one.
    std::lock_guard<std::mutex> g(recordLock_);
    last_ = std::move(p);
    DrawLocked(at);
    if (shown) pictures_.push_back(*shown);
  }
  // Where the picture goes: the owner (null: nowhere) and the window position.
  struct Placement {
    HWND owner;
    Position at;
  };
  Placement WindowPlacement() {
    std::lock_guard<std::mutex> g(windowLock_);
    return {visible_ ? owner_ : nullptr, position_};
  }
  // Draws the last picture again (the window was shown or moved).
  void Repaint() {
    const Placement at = WindowPlacement();
    std::lock_guard<std::mutex> g(recordLock_);
    DrawLocked(at);
  }
  // Draws the last picture into the owner's surface at the window
  // position, when the window is visible. Under recordLock_, so that the
  // window holds a picture by the time it is the last one.
  void DrawLocked(const Placement& p) {
    if (!p.owner || last_.pixels.empty() || p.at.width <= 0 || p.at.height <= 0) return;
    // Limits each value so that a position plus a size still fits an int: 0x3FFFFFFF twice is
    // 0x7FFFFFFE.
    const auto fit = [](long v) { return int(std::clamp<long>(v, -0x3FFFFFFF, 0x3FFFFFFF)); };
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = last_.width;
    // A negative height tells GDI that the rows run top down, as Picture keeps them.
    info.bmiHeader.biHeight = -last_.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(p.owner);
    if (!dc) return;
    StretchDIBits(dc, fit(p.at.left), fit(p.at.top), fit(p.at.width), fit(p.at.height), 0, 0, last_.width,
                  last_.height, last_.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(p.owner, dc);
  }
  // Tells the pin upstream how late a sample was (quality control).
  void SendQuality(REFERENCE_TIME late, REFERENCE_TIME period, REFERENCE_TIME stamp) {
    IPin* upstream = pin_->Upstream();
    if (!upstream) return;
    IQualityControl* qc = nullptr;
    if (SUCCEEDED(upstream->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc))) && qc) {
      Quality q{};
      q.Type = late > 0 ? Famine : Flood;
      // The share of the current rate to aim for, in thousandths: one period late gives 1000 *
      // 400000 / 800000 = 500, three periods late 250. It stays at least 1, and is 1000 when on
      // time or when the period is unknown.
      q.Proportion = late <= 0 || period <= 0 ? 1000 : long(std::max<REFERENCE_TIME>(1, 1000 * period / (period + late)));
      q.Late = late;
      q.TimeStamp = stamp;
      qc->Notify(static_cast<IBaseFilter*>(this), q);
      qc->Release();
    }
    upstream->Release();
  }

  // Not owned through this pointer: the constructor handed the pin over to AddPin.
  RendererInputPin* pin_;
  ClockWait clockWait_;
  HANDLE shown_;
  HANDLE device_ = nullptr;

  // Guards the members from st_ to format_; space_ waits on it.
  std::mutex lock_;
  std::condition_variable space_;
  RendererState st_;
  // Whether a paused renderer may show the front sample early. Set at first and by a stop or
  // flush, cleared by the first entry shown or taken off the queue.
  bool posterDue_ = true;
  uint64_t generation_ = 0;
  std::deque<Entry> queue_;
  REFERENCE_TIME lastStop_ = 0;
  std::shared_ptr<const ShownFormat> format_;

  std::mutex windowLock_;
  HWND owner_ = nullptr;
  HWND drain_ = nullptr;
  long style_ = long(WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW);
  bool autoShow_ = true;
  bool visible_ = false;
  bool positionSet_ = false;
  Position position_{};

  std::mutex recordLock_;
  // Grows by one for each picture shown while running, until Forget empties it.
  std::vector<ORV_SHOWN_PICTURE> pictures_;
  ULONG drops_ = 0;
  Picture last_;
  CompletionRecord completions_;
};

}  // namespace

IUnknown* NewVideoRenderer() {
  auto* renderer = new (std::nothrow) VideoRenderer;
  // The class reaches IUnknown through several bases, so the cast names the one to use.
  return renderer ? static_cast<IBaseFilter*>(renderer) : nullptr;
}

}  // namespace orv::dshow
