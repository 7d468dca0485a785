// The platform's video renderer behind the push source, in a graph on the
// test clock: each picture shown when the clock reaches its start time and
// in order, late ones dropped and reported upstream, one EC_COMPLETE after
// the end of the stream, flushes, the paused picture, YUY2's colours, the
// picture in the owner window's surface, and the video window the graph
// forwards to it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dshow/clocks.h"
#include "dshow/video_renderer.h"
#include "test_filters.h"
#include "ui/ui.h"

namespace {

using namespace orv::dshow::test;

// REFERENCE_TIME counts units of 100 ns, so 10000 of them make one millisecond.
constexpr REFERENCE_TIME kMs = 10000;
// The clock starts well away from zero, so a stream time mistaken for a clock time cannot compare
// equal in the checks below.
constexpr REFERENCE_TIME kClockAtRun = 1000 * kMs;
// This holds only while the clock still reads kClockAtRun when Run is called. A test that moves
// the clock first has to work out its own zero.
constexpr REFERENCE_TIME kStart = kClockAtRun + 10 * kMs;  // stream time 0 after the graph's Run
constexpr REFERENCE_TIME kPeriod = 40 * kMs;
// The characters Y, U, Y, 2 with the first in the lowest byte, the way biCompression holds a
// FOURCC.
constexpr DWORD kYuy2 = 0x32595559;

// The caller owns the reference that comes back and must release it. A failed query is recorded as
// a test failure but does not stop the test, and the result may then be null.
template <class I>
I* Ask(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

// A FORMAT_VideoInfo type: RGB32 (height's sign as given) or YUY2.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame = kPeriod) {
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = avgTimePerFrame;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  const bool yuy2 = IsEqualGUID(subtype, MEDIASUBTYPE_YUY2);
  vih.bmiHeader.biBitCount = yuy2 ? 16 : 32;
  vih.bmiHeader.biCompression = yuy2 ? kYuy2 : BI_RGB;
  // The sign of the height only tells the row order, so the size uses its absolute value: RGB32 of
  // 4 x -2 gives 4 * 2 * 4 = 32 bytes, and YUY2 of 22 x 2 gives 22 * 2 * 2 = 88.
  vih.bmiHeader.biSizeImage = DWORD(width * (height < 0 ? -height : height) * (yuy2 ? 2 : 4));
  return MakeType(MEDIATYPE_Video, subtype, FORMAT_VideoInfo, &vih, sizeof vih);
}

// An RGB32 picture of one colour, in memory order.
std::vector<uint8_t> Plain(LONG width, LONG height, uint32_t colour) {
  // The height must be positive here even for a top-down type, because a negative product would
  // turn into a huge size_t.
  std::vector<uint8_t> bytes(size_t(width * height) * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], &colour, 4);
  return bytes;
}

// A window whose client area is the renderer's owner, as a player's is.
struct OwnerWindow {
  // The child is the owner handed to the renderer and its client area is exactly width x height.
  // Tests declare this object before the Playback, so the graph is stopped and released while the
  // window still exists.
  OwnerWindow(int width, int height) {
    parent = CreateWindowExA(0, WC_DIALOG, "player", WS_OVERLAPPED, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                             nullptr);
    child = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parent, nullptr, nullptr,
                            nullptr);
  }
  ~OwnerWindow() {
    // Destroying the parent destroys the child with it, so the child needs no call of its own.
    if (IsWindow(parent)) DestroyWindow(parent);
  }
  std::vector<uint32_t> Pixels() {
    // The zeroed record leaves pixels null when the call fills nothing in. The result is then an
    // empty vector, and the caller's comparison fails instead of reading through a null pointer.
    OrvSurface s{};
    EXPECT_TRUE(OrvGetWindowSurface(child, &s));
    return s.pixels ? std::vector<uint32_t>(s.pixels, s.pixels + size_t(s.width) * s.height)
                    : std::vector<uint32_t>();
  }
  HWND parent, child;
};

// The push source's script rendered by the graph (which adds the video
// renderer), on a test clock the graph is told to use.
struct Playback {
  // The order matters: the classes are registered before the graph is created, the source is in
  // the graph before its pin is rendered, and the renderer can be looked up only after Render has
  // added it. The script is still empty at this point; tests fill it before they call Run or
  // Pause.
  explicit Playback(const CMediaType& type) : source(PushSource::Create({type})) {
    OrvRegisterMediaClasses();
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    EXPECT_EQ(graph->AddFilter(source, L"source"), S_OK);
    EXPECT_EQ(graph->Render(source->OutputPin()), S_OK);
    EXPECT_EQ(graph->FindFilterByName(L"Video Renderer", &renderer), S_OK);
    // Left null when no renderer was found, which is why some tests assert on it first and the
    // destructor checks it.
    if (renderer) shown = Ask<IOrvShownVideo>(renderer, IID_IOrvShownVideo);
    control = Ask<IMediaControl>(graph, IID_IMediaControl);
    events = Ask<IMediaEvent>(graph, IID_IMediaEvent);
    // Asked of the graph and not of the renderer, so each call a test makes through it also
    // exercises the graph's forwarding.
    window = Ask<IVideoWindow>(graph, IID_IVideoWindow);
    EXPECT_EQ(OrvCreateTestClock(kClockAtRun, &clock), S_OK);
    IMediaFilter* f = Ask<IMediaFilter>(graph, IID_IMediaFilter);
    // Set before any Run, so stream time is counted on the test clock and moves only when a test
    // moves it.
    EXPECT_EQ(f->SetSyncSource(clock), S_OK);
    f->Release();
  }
  ~Playback() {
    // Streaming ends first, so nothing is being delivered or drawn while the references below are
    // given back.
    control->Stop();
    if (shown) shown->Release();
    if (renderer) renderer->Release();
    window->Release();
    events->Release();
    control->Release();
    graph->Release();
    source->Release();
    clock->Release();
  }
  void AddPicture(std::vector<uint8_t> bytes, REFERENCE_TIME start, REFERENCE_TIME stop) {
    source->AddChunk(Chunk::Data(std::move(bytes)).Times(start, stop).Sync());
  }
  // Until the renderer waits on the clock.
  void UntilWaiting() {
    // The renderer gets to its wait on another thread, so this polls about once a millisecond up
    // to the limit. The ASSERT leaves only this helper; the calling test goes on after a failure.
    for (int waited = 0; clock->PendingAdvises() == 0 && waited < DefaultWaitMs(); ++waited) Sleep(1);
    ASSERT_GT(clock->PendingAdvises(), 0u);
  }
  // The clock moves to stream time t; then the pictures shown number n.
  void ShowTo(REFERENCE_TIME t, ULONG n) {
    // n is the total shown since the start, not the number added by this step. Pictures are drawn
    // on another thread, so the count has to be waited for after the clock has moved.
    ASSERT_EQ(clock->SetTime(kStart + t), S_OK);
    ASSERT_EQ(shown->WaitPictures(n, DWORD(DefaultWaitMs())), S_OK) << "stream time " << t;
  }
  ORV_SHOWN_PICTURE Picture(ULONG i) {
    ORV_SHOWN_PICTURE p{};
    EXPECT_EQ(shown->GetPicture(i, &p), S_OK);
    return p;
  }
  // The last picture drawn, waiting for one to come.
  std::vector<uint32_t> LastPicture(LONG* width = nullptr, LONG* height = nullptr) {
    LONG w = 0, h = 0;
    // The call without a buffer only asks for the size and succeeds once there is a picture. It is
    // content with an older picture too, so a test that wants a particular one waits for the count
    // first, as ShowTo does.
    for (int waited = 0; shown->GetLastPicture(nullptr, 0, &w, &h) != S_OK && waited < DefaultWaitMs(); ++waited)
      Sleep(1);
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    // The capacity is given in pixels, not bytes.
    EXPECT_EQ(shown->GetLastPicture(reinterpret_cast<DWORD*>(pixels.data()), ULONG(pixels.size()), &w, &h), S_OK);
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
  }
  std::vector<Quality> QualityMessages(size_t n) {
    std::vector<Quality> q;
    // The condition fetches a fresh copy on each round and keeps it in q. After a timeout q holds
    // fewer than n entries, so callers assert the size before they index it.
    for (int waited = 0; (q = source->QualityReceived()).size() < n && waited < DefaultWaitMs(); ++waited) Sleep(1);
    return q;
  }
  long NextEvent(long waitMs) {
    long code = 0;
    LONG_PTR a = 0, b = 0;
    // 0 stands for no event within waitMs, and a wait of 0 only looks at what is already queued.
    // Whatever event is next is returned, not just EC_COMPLETE.
    return events->GetEvent(&code, &a, &b, waitMs) == S_OK ? code : 0;
  }

  // Each pointer from here to clock holds one reference, given back in the destructor.
  PushSource* source;
  IGraphBuilder* graph = nullptr;
  IBaseFilter* renderer = nullptr;
  IOrvShownVideo* shown = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IVideoWindow* window = nullptr;
  IOrvTestClock* clock = nullptr;
};

// The clock is stepped to one unit before each start time and then onto it, which pins the moment
// of display to 100 ns. The same is done with the last stop time for the completion.
TEST(VideoRenderer, ShowsEachPictureWhenTheClockReachesItInOrderAndCompletesOnceAfterTheLast) {
  Playback p(VideoType(MEDIASUBTYPE_RGB32, 4, 2));
  ASSERT_NE(p.shown, nullptr);
  // Each picture has a colour of its own, from 0x00010203 for the first to 0x00050A0F for the
  // fifth, so a picture out of order shows up in the pixels.
  for (int i = 0; i < 5; ++i) p.AddPicture(Plain(4, 2, 0x00010203u * (i + 1)), i * kPeriod, (i + 1) * kPeriod);
  p.source->AddEndOfStream();
  ASSERT_EQ(p.control->Run(), S_OK);

  // Without this the count of 0 below could be read before the renderer had received anything, and
  // would prove nothing.
  p.UntilWaiting();
  EXPECT_EQ(p.shown->PictureCount(), 0u);  // nothing before stream time 0
  for (ULONG i = 0; i < 5; ++i) {
    ASSERT_EQ(p.clock->SetTime(kStart + i * kPeriod - 1), S_OK);  // not due yet
    EXPECT_EQ(p.shown->PictureCount(), i);
    p.ShowTo(i * kPeriod, i + 1);
    EXPECT_EQ(p.LastPicture(), std::vector<uint32_t>(8, 0x00010203u * (i + 1))) << i;
  }
  for (ULONG i = 0; i < 5; ++i) {
    const ORV_SHOWN_PICTURE shown = p.Picture(i);
    EXPECT_EQ(shown.start, i * kPeriod) << i;
    EXPECT_EQ(shown.stop, (i + 1) * kPeriod) << i;
    EXPECT_TRUE(shown.timed) << i;
    // due is in clock time and start in stream time. For the third picture start is 80 ms and due
    // is 1000 + 10 + 80 = 1090 ms.
    EXPECT_EQ(shown.due, kStart + shown.start) << i;
    EXPECT_EQ(shown.shownAt, shown.due) << i;  // neither early nor late
    EXPECT_EQ(shown.width, 4);
    EXPECT_EQ(shown.height, 2);
  }
  EXPECT_EQ(p.shown->DropCount(), 0u);
  // On time: each picture told upstream so.
  const std::vector<Quality> q = p.QualityMessages(5);
  ASSERT_EQ(q.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // Flood with a proportion of 1000 and no lateness is the neutral report: the source should
    // keep its present rate.
    EXPECT_EQ(q[i].Type, Flood) << i;
    EXPECT_EQ(q[i].Proportion, 1000) << i;
    EXPECT_EQ(q[i].Late, 0) << i;
    EXPECT_EQ(q[i].TimeStamp, REFERENCE_TIME(i) * kPeriod) << i;
  }

  // The end completes when the last picture's stop time comes, once.
  ASSERT_EQ(p.clock->SetTime(kStart + 5 * kPeriod - 1), S_OK);
  EXPECT_EQ(p.NextEvent(0), 0);
  ASSERT_EQ(p.clock->Advance(1), S_OK);
  EXPECT_EQ(p.NextEvent(DefaultWaitMs()), EC_COMPLETE);
  ULONG completions = 0;
  REFERENCE_TIME at = 0;
  ASSERT_EQ(p.shown->GetCompletions(&completions, &at), S_OK);
  EXPECT_EQ(completions, 1u);
  EXPECT_EQ(at, kStart + 5 * kPeriod);
  // Another second on the clock would bring out a second completion or a repeated picture.
  ASSERT_EQ(p.clock->Advance(1000 * kMs), S_OK);
  EXPECT_EQ(p.NextEvent(0), 0);
  EXPECT_EQ(p.shown->PictureCount(), 5u);
}

// A jump of the clock past several start times makes pictures late by known amounts. Those late by
// more than one period are dropped, the others are shown, and a quality message goes upstream for
// each, dropped or not.
TEST(VideoRenderer, APictureLaterThanAFramePeriodIsDroppedAndEveryLatenessGoesUpstream) {
  // The period from the type's AvgTimePerFrame, or from the samples' own times.
  struct Case {
    const char* what;
    REFERENCE_TIME avgTimePerFrame;
  };
  // Both ways of finding the period give 40 ms, so one table of expected values serves both cases.
  // An AvgTimePerFrame of 0 makes the renderer fall back on the sample's times.
  for (const Case& c : {Case{"AvgTimePerFrame", kPeriod}, Case{"the sample's stop - start", 0}}) {
    SCOPED_TRACE(c.what);
    Playback p(VideoType(MEDIASUBTYPE_RGB32, 2, 2, c.avgTimePerFrame));
    for (int i = 0; i < 5; ++i) p.AddPicture(Plain(2, 2, uint32_t(i + 1)), i * kPeriod, (i + 1) * kPeriod);
    p.source->AddEndOfStream();
    ASSERT_EQ(p.control->Run(), S_OK);
    p.UntilWaiting();
    p.ShowTo(0, 1);
    // At 121 ms the pictures of 40 and 80 ms are more than a period late;
    // that of 120 ms is 1 ms late and shown; that of 160 ms waits.
    p.ShowTo(121 * kMs, 2);
    EXPECT_EQ(p.shown->DropCount(), 2u);
    // The index counts shown pictures only. After the two drops, index 1 is the fourth picture of
    // the script, whose colour is 4.
    const ORV_SHOWN_PICTURE late = p.Picture(1);
    EXPECT_EQ(late.start, 120 * kMs);
    EXPECT_EQ(late.shownAt, kStart + 121 * kMs);
    EXPECT_EQ(p.LastPicture(), std::vector<uint32_t>(4, 4u));
    p.ShowTo(160 * kMs, 3);

    struct Expected {
      QualityMessageType type;
      long proportion;
      REFERENCE_TIME late, stamp;
    };
    // The proportion is 1000 * period / (period + lateness) with the fraction cut off: 40000 / 81
    // = 493.8 gives 493, and 40000 / 41 = 975.6 gives 975.
    const Expected expected[] = {
        {Flood, 1000, 0, 0},
        {Famine, 330, 81 * kMs, 40 * kMs},  // 1000 x 40 / (40 + 81)
        {Famine, 493, 41 * kMs, 80 * kMs},
        {Famine, 975, 1 * kMs, 120 * kMs},
        {Flood, 1000, 0, 160 * kMs},
    };
    const std::vector<Quality> q = p.QualityMessages(5);
    ASSERT_EQ(q.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(q[i].Type, expected[i].type) << i;
      EXPECT_EQ(q[i].Proportion, expected[i].proportion) << i;
      EXPECT_EQ(q[i].Late, expected[i].late) << i;
      EXPECT_EQ(q[i].TimeStamp, expected[i].stamp) << i;
    }
    ASSERT_EQ(p.clock->SetTime(kStart + 200 * kMs), S_OK);
    EXPECT_EQ(p.NextEvent(DefaultWaitMs()), EC_COMPLETE);
    EXPECT_EQ(p.shown->PictureCount(), 3u);
  }
}

// The whole script, flush included, is delivered while the clock stands still 10 ms before stream
// time 0, so nothing from before the flush can have been shown.
TEST(VideoRenderer, AFlushDropsWhatWaitsAndTheNewSegmentPlaysFromItsOwnTimes) {
  Playback p(VideoType(MEDIASUBTYPE_RGB32, 2, 1));
  p.AddPicture(Plain(2, 1, 0xA0), 0, kPeriod);
  p.AddPicture(Plain(2, 1, 0xA1), kPeriod, 2 * kPeriod);
  // This end of stream is discarded by the flush along with the two pictures; only the later one
  // may complete.
  p.source->AddEndOfStream();
  p.source->AddBeginFlush();
  p.AddPicture(Plain(2, 1, 0xAF), 0, kPeriod);  // inside the flush: refused
  p.source->AddEndFlush();
  // The segment's start of 5000 ms does not delay its pictures: sample times count from stream
  // time 0, so the one starting at 0 is due at once when Run's zero comes.
  p.source->AddNewSegment(5000 * kMs, 6000 * kMs, 1.0);
  p.AddPicture(Plain(2, 1, 0xB0), 0, kPeriod);
  p.AddPicture(Plain(2, 1, 0xB1), kPeriod, 2 * kPeriod);
  p.source->AddEndOfStream();
  ASSERT_EQ(p.control->Run(), S_OK);
  // Delivery finishes without the clock moving, so the source is not held up until each picture is
  // shown.
  ASSERT_TRUE(p.source->WaitUntilDone());
  // One result for each picture in script order; the S_FALSE in the middle is the one sent during
  // the flush.
  EXPECT_EQ(p.source->DeliveryResults(), (std::vector<HRESULT>{S_OK, S_OK, S_FALSE, S_OK, S_OK}));

  // Only the new segment's pictures are shown, and its one end completes.
  p.ShowTo(0, 1);
  EXPECT_EQ(p.LastPicture(), std::vector<uint32_t>(2, 0xB0u));
  p.ShowTo(kPeriod, 2);
  EXPECT_EQ(p.LastPicture(), std::vector<uint32_t>(2, 0xB1u));
  ASSERT_EQ(p.clock->SetTime(kStart + 2 * kPeriod), S_OK);
  EXPECT_EQ(p.NextEvent(DefaultWaitMs()), EC_COMPLETE);
  ASSERT_EQ(p.clock->Advance(1000 * kMs), S_OK);
  EXPECT_EQ(p.NextEvent(0), 0);
  EXPECT_EQ(p.shown->PictureCount(), 2u);
  // Pictures thrown away by a flush do not count as drops, which are for lateness only.
  EXPECT_EQ(p.shown->DropCount(), 0u);
}

TEST(VideoRenderer, PausedItShowsTheFirstPictureAtOnceAndHoldsItUntilRun) {
  OwnerWindow owner(4, 2);
  Playback p(VideoType(MEDIASUBTYPE_RGB32, 4, 2));
  ASSERT_EQ(p.window->put_Owner(reinterpret_cast<OAHWND>(owner.child)), S_OK);
  p.AddPicture(Plain(4, 2, 0x00112233), 0, kPeriod);
  p.AddPicture(Plain(4, 2, 0x00445566), kPeriod, 2 * kPeriod);
  p.source->AddEndOfStream();
  ASSERT_EQ(p.control->Pause(), S_OK);

  EXPECT_EQ(p.LastPicture(), std::vector<uint32_t>(8, 0x00112233u));
  EXPECT_EQ(owner.Pixels(), std::vector<uint32_t>(8, 0x00112233u));  // auto-shown in the owner
  EXPECT_EQ(p.shown->PictureCount(), 0u);                            // not counted as shown
  ASSERT_TRUE(p.source->WaitUntilDone());
  ASSERT_EQ(p.clock->Advance(5000 * kMs), S_OK);  // time passing moves nothing while paused
  // While paused the renderer has asked the clock for no wake-up, so a jump of 5 seconds cannot
  // release the picture.
  EXPECT_EQ(p.clock->PendingAdvises(), 0u);
  EXPECT_EQ(p.shown->PictureCount(), 0u);
  EXPECT_EQ(p.LastPicture(), std::vector<uint32_t>(8, 0x00112233u));

  // Run: stream time 0 is 10 ms on; the held picture is shown then.
  REFERENCE_TIME now = 0;
  ASSERT_EQ(p.clock->GetTime(&now), S_OK);
  ASSERT_EQ(p.control->Run(), S_OK);
  // kStart no longer applies because the clock moved during the pause: it reads 6000 ms at Run, so
  // zero is at 6010 ms. For the same reason ShowTo cannot be used below.
  const REFERENCE_TIME zero = now + 10 * kMs;
  ASSERT_EQ(p.clock->SetTime(zero), S_OK);
  ASSERT_EQ(p.shown->WaitPictures(1, DWORD(DefaultWaitMs())), S_OK);
  EXPECT_EQ(p.Picture(0).shownAt, zero);
  ASSERT_EQ(p.clock->SetTime(zero + kPeriod), S_OK);
  ASSERT_EQ(p.shown->WaitPictures(2, DWORD(DefaultWaitMs())), S_OK);
  EXPECT_EQ(owner.Pixels(), std::vector<uint32_t>(8, 0x00445566u));

  // Stopped, the renderer takes nothing more and the window keeps its picture.
  ASSERT_EQ(p.control->Stop(), S_OK);
  IPin* in = nullptr;
  ASSERT_EQ(p.source->OutputPin()->ConnectedTo(&in), S_OK);
  EXPECT_EQ(in->EndOfStream(), VFW_E_WRONG_STATE);
  in->Release();
  EXPECT_EQ(owner.Pixels(), std::vector<uint32_t>(8, 0x00445566u));
}

TEST(VideoRenderer, Yuy2BecomesRgbByBt601LimitedRangeTopDownWhateverTheHeightsSign) {
  struct Colour {
    const char* what;
    uint8_t y, u, v;
    uint32_t rgb;
  };
  // Red, for example, has Y 81 and V 240: 1.164 * (81 - 16) + 1.596 * (240 - 128) = 254.4, hence
  // FE. The cut to 0..255 comes after the sum. With all bytes 255, green is 278.3 - 152.9 = 125.4,
  // hence 7D; cutting the luma part to 255 first would give 102.
  const Colour colours[] = {
      {"black", 16, 128, 128, 0x000000},          {"white", 235, 128, 128, 0xFFFFFF},
      {"mid gray", 126, 128, 128, 0x808080},      {"75% yellow", 162, 44, 142, 0xC0C001},
      {"75% cyan", 131, 156, 44, 0x00BFBE},       {"75% green", 112, 72, 58, 0x00BF00},
      {"75% magenta", 84, 184, 198, 0xBF00C0},    {"red", 81, 90, 240, 0xFE0000},
      {"blue", 41, 240, 110, 0x0000FF},           {"above the range: cut", 255, 255, 255, 0xFF7DFF},
      {"below the range: cut", 0, 0, 0, 0x008800},
  };
  constexpr LONG kCount = LONG(sizeof colours / sizeof colours[0]);
  // Row 0: each colour as a pair of pixels; row 1: black.
  std::vector<uint8_t> yuy2;
  // Four bytes in the order Y, U, Y, V make two pixels that share one U and V, so each colour
  // fills a whole pair.
  for (const Colour& c : colours) yuy2.insert(yuy2.end(), {c.y, c.u, c.y, c.v});
  for (LONG i = 0; i < kCount; ++i) yuy2.insert(yuy2.end(), {16, 128, 16, 128});
  // The bytes are the same for both signs, so row 0 of the result must come from the first row in
  // memory each time.
  for (LONG height : {2, -2}) {
    SCOPED_TRACE(height);
    Playback p(VideoType(MEDIASUBTYPE_YUY2, 2 * kCount, height));
    p.AddPicture(yuy2, 0, kPeriod);
    ASSERT_EQ(p.control->Pause(), S_OK);
    LONG w = 0, h = 0;
    const std::vector<uint32_t> rgb = p.LastPicture(&w, &h);
    ASSERT_EQ(w, 2 * kCount);
    ASSERT_EQ(h, 2);
    for (LONG i = 0; i < kCount; ++i) {
      EXPECT_EQ(rgb[size_t(2 * i)], colours[i].rgb) << colours[i].what;
      EXPECT_EQ(rgb[size_t(2 * i + 1)], colours[i].rgb) << colours[i].what;
      // Row 1 starts after the 2 * kCount = 22 pixels of row 0. It is black, so swapped rows would
      // be noticed here.
      EXPECT_EQ(rgb[size_t(2 * kCount + 2 * i)], 0u) << i;
    }
  }
}

TEST(VideoRenderer, TheOwnersSurfaceHoldsThePictureAtTheWindowsPositionAndSize) {
  // A 4 x 2 picture, top row 1 2 3 4, bottom row 5 6 7 8, as RGB32
  // bottom-up (positive height) and top-down.
  const uint32_t top[4] = {1, 2, 3, 4}, bottom[4] = {5, 6, 7, 8};
  for (LONG height : {2, -2}) {
    SCOPED_TRACE(height);
    std::vector<uint8_t> bytes(32);
    // A positive height stores the bottom row first, a negative one the top row first. Both
    // buffers therefore describe the same picture, and all checks below are shared.
    std::memcpy(bytes.data(), height > 0 ? bottom : top, 16);
    std::memcpy(bytes.data() + 16, height > 0 ? top : bottom, 16);
    OwnerWindow owner(40, 30);
    Playback p(VideoType(MEDIASUBTYPE_RGB32, 4, height));
    ASSERT_EQ(p.window->put_Owner(reinterpret_cast<OAHWND>(owner.child)), S_OK);
    ASSERT_EQ(p.window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS), S_OK);
    ASSERT_EQ(p.window->SetWindowPosition(10, 20, 8, 4), S_OK);
    p.AddPicture(bytes, 0, kPeriod);
    ASSERT_EQ(p.control->Pause(), S_OK);
    EXPECT_EQ(p.LastPicture(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Doubled by nearest neighbour into 8 x 4 at (10, 20); the rest black.
    const std::vector<uint32_t> pixels = owner.Pixels();
    ASSERT_EQ(pixels.size(), 40u * 30u);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool inside = x >= 10 && x < 18 && y >= 20 && y < 24;
        // Each source pixel covers 2 x 2 in the window. At x = 13, y = 21 the column is (13 - 10)
        // / 2 = 1 in the top row, so 2 is expected.
        const uint32_t expected = !inside ? 0 : (y < 22 ? top : bottom)[(x - 10) / 2];
        ASSERT_EQ(pixels[size_t(y * 40 + x)], expected) << x << "," << y;
      }
    // Moved and shrunk: the last picture is drawn again at once.
    ASSERT_EQ(p.window->SetWindowPosition(36, 0, 4, 2), S_OK);
    const std::vector<uint32_t> moved = owner.Pixels();
    // The window now has the picture's own size and touches the right edge: columns 36 to 39 of
    // row 0 hold 1 to 4, and index 40 + 36 is the first pixel of row 1.
    EXPECT_EQ(moved[36], 1u);
    EXPECT_EQ(moved[39], 4u);
    EXPECT_EQ(moved[40 + 36], 5u);
    // Hidden, it draws nothing.
    ASSERT_EQ(p.window->put_Visible(OAFALSE), S_OK);
    OrvSurface s{};
    ASSERT_TRUE(OrvGetWindowSurface(owner.child, &s));
    // This writes straight into the owner's surface. Anything other than 0 after the next call
    // would have been drawn by the hidden window.
    std::fill_n(s.pixels, 40 * 30, 0u);
    ASSERT_EQ(p.window->SetWindowPosition(0, 0, 40, 30), S_OK);
    EXPECT_EQ(owner.Pixels(), std::vector<uint32_t>(40 * 30, 0u));
  }
}

TEST(VideoRenderer, RenderAddsItForAVideoPinAndTheGraphsVideoWindowReachesIt) {
  OwnerWindow owner(64, 48);
  OwnerWindow drain(8, 8);
  Playback p(VideoType(MEDIASUBTYPE_RGB32, 32, -24));
  ASSERT_NE(p.renderer, nullptr);
  IPin* in = nullptr;
  ASSERT_EQ(p.source->OutputPin()->ConnectedTo(&in), S_OK);
  AM_MEDIA_TYPE type{};
  ASSERT_EQ(in->ConnectionMediaType(&type), S_OK);
  EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB32));
  // ConnectionMediaType hands the caller its own format block, which the caller has to free.
  CoTaskMemFree(type.pbFormat);
  in->Release();
  CLSID clsid{};
  ASSERT_EQ(p.renderer->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_OrvVideoRenderer));

  // Values are set through the graph's interface and read back through this one, which shows that
  // both reach the same window.
  IVideoWindow* own = Ask<IVideoWindow>(p.renderer, IID_IVideoWindow);
  long l = -1, t = -1, w = -1, h = -1, v = 0;
  OAHWND hwnd = 0;
  // At first: the picture's size at 0, 0, hidden, shown automatically, no owner.
  ASSERT_EQ(own->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ((std::vector<long>{l, t, w, h}), (std::vector<long>{0, 0, 32, 24}));
  ASSERT_EQ(own->get_Visible(&v), S_OK);
  EXPECT_EQ(v, OAFALSE);
  ASSERT_EQ(own->get_AutoShow(&v), S_OK);
  EXPECT_EQ(v, OATRUE);
  ASSERT_EQ(own->get_Owner(&hwnd), S_OK);
  EXPECT_EQ(hwnd, 0);
  ASSERT_EQ(own->get_WindowStyle(&v), S_OK);
  EXPECT_EQ(DWORD(v), DWORD(WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW));

  // What a player sets through the graph is the renderer's.
  ASSERT_EQ(p.window->put_Owner(reinterpret_cast<OAHWND>(owner.child)), S_OK);
  ASSERT_EQ(p.window->put_MessageDrain(reinterpret_cast<OAHWND>(drain.child)), S_OK);
  ASSERT_EQ(p.window->SetWindowPosition(2, 3, 60, 40), S_OK);
  // WS_VISIBLE in the style does not show the window: get_Visible still gives OAFALSE below, until
  // put_Visible is called.
  ASSERT_EQ(p.window->put_WindowStyle(long(WS_CHILD | WS_VISIBLE)), S_OK);
  ASSERT_EQ(p.window->put_AutoShow(OAFALSE), S_OK);
  ASSERT_EQ(own->get_Owner(&hwnd), S_OK);
  EXPECT_EQ(hwnd, reinterpret_cast<OAHWND>(owner.child));
  ASSERT_EQ(own->get_MessageDrain(&hwnd), S_OK);
  EXPECT_EQ(hwnd, reinterpret_cast<OAHWND>(drain.child));
  ASSERT_EQ(own->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ((std::vector<long>{l, t, w, h}), (std::vector<long>{2, 3, 60, 40}));
  ASSERT_EQ(own->get_WindowStyle(&v), S_OK);
  EXPECT_EQ(DWORD(v), DWORD(WS_CHILD | WS_VISIBLE));
  ASSERT_EQ(own->get_AutoShow(&v), S_OK);
  EXPECT_EQ(v, OAFALSE);
  // Without auto-show a pause leaves it hidden until it is shown.
  ASSERT_EQ(p.control->Pause(), S_OK);
  ASSERT_EQ(p.window->get_Visible(&v), S_OK);
  EXPECT_EQ(v, OAFALSE);
  ASSERT_EQ(p.window->put_Visible(OATRUE), S_OK);
  ASSERT_EQ(own->get_Visible(&v), S_OK);
  EXPECT_EQ(v, OATRUE);

  // Refused: styles a child video window cannot have, a negative size, null pointers.
  for (DWORD style : {DWORD(WS_DISABLED), DWORD(WS_VSCROLL), DWORD(WS_HSCROLL), DWORD(WS_MAXIMIZE),
                      DWORD(WS_MINIMIZE)})
    EXPECT_EQ(p.window->put_WindowStyle(long(WS_CHILD | style)), E_INVALIDARG) << std::hex << style;
  EXPECT_EQ(p.window->SetWindowPosition(0, 0, -1, 10), E_INVALIDARG);
  // A refused call leaves the earlier position in force, so the width is still 60.
  EXPECT_EQ(own->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(w, 60);
  EXPECT_EQ(own->get_Owner(nullptr), E_POINTER);
  own->Release();

  // A renderer not connected has no video window yet.
  IVideoWindow* loose = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_OrvVideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IVideoWindow,
                             reinterpret_cast<void**>(&loose)),
            S_OK);
  EXPECT_EQ(loose->put_Owner(reinterpret_cast<OAHWND>(owner.child)), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(loose->get_Visible(&v), VFW_E_NOT_CONNECTED);
  loose->Release();
}

TEST(VideoRenderer, TakesRgb32AndYuy2InAVideoInfoOnly) {
  IBaseFilter* renderer = nullptr;
  // There is no Playback in this test to register the classes, and CoCreateInstance needs them.
  OrvRegisterMediaClasses();
  ASSERT_EQ(CoCreateInstance(CLSID_OrvVideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&renderer)),
            S_OK);
  IPin* in = nullptr;
  ASSERT_EQ(renderer->FindPin(L"Input", &in), S_OK);
  struct Case {
    const char* what;
    CMediaType type;
    HRESULT accepted;
  };
  // The type comes in by value, so a change touches only this case's copy and the shared rgb and
  // yuy2 types stay as they are.
  const auto changed = [](CMediaType t, void (*change)(CMediaType*, VIDEOINFOHEADER*)) {
    change(&t, reinterpret_cast<VIDEOINFOHEADER*>(t.Format()));
    return t;
  };
  const CMediaType rgb = VideoType(MEDIASUBTYPE_RGB32, 720, 480);
  const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, 720, 480);
  // Most refused cases spoil one property of an accepted type, so a wrong answer points at one
  // check. The oversized width of 16386 is even, and the block of 87 bytes is one short of a
  // VIDEOINFOHEADER.
  const Case cases[] = {
      {"RGB32 bottom-up", rgb, S_OK},
      {"RGB32 top-down", VideoType(MEDIASUBTYPE_RGB32, 720, -480), S_OK},
      {"YUY2", yuy2, S_OK},
      {"YUY2 of an odd width", VideoType(MEDIASUBTYPE_YUY2, 7, 4), S_FALSE},
      {"UYVY", changed(yuy2, [](CMediaType* t, VIDEOINFOHEADER*) { t->subtype = MEDIASUBTYPE_UYVY; }), S_FALSE},
      {"RGB24", changed(rgb, [](CMediaType* t, VIDEOINFOHEADER* v) {
         t->subtype = MEDIASUBTYPE_RGB24;
         v->bmiHeader.biBitCount = 24;
       }), S_FALSE},
      {"RGB32 of 24 bits", changed(rgb, [](CMediaType*, VIDEOINFOHEADER* v) { v->bmiHeader.biBitCount = 24; }),
       S_FALSE},
      {"RGB32 with bit fields",
       changed(rgb, [](CMediaType*, VIDEOINFOHEADER* v) { v->bmiHeader.biCompression = BI_BITFIELDS; }), S_FALSE},
      {"YUY2 without its FOURCC",
       changed(yuy2, [](CMediaType*, VIDEOINFOHEADER* v) { v->bmiHeader.biCompression = BI_RGB; }), S_FALSE},
      {"no width", changed(rgb, [](CMediaType*, VIDEOINFOHEADER* v) { v->bmiHeader.biWidth = 0; }), S_FALSE},
      {"no height", changed(rgb, [](CMediaType*, VIDEOINFOHEADER* v) { v->bmiHeader.biHeight = 0; }), S_FALSE},
      {"a width past 16384",
       changed(rgb, [](CMediaType*, VIDEOINFOHEADER* v) { v->bmiHeader.biWidth = 16386; }), S_FALSE},
      {"a height past -16384",
       changed(rgb, [](CMediaType*, VIDEOINFOHEADER* v) { v->bmiHeader.biHeight = -16386; }), S_FALSE},
      {"VIDEOINFOHEADER2", changed(rgb, [](CMediaType* t, VIDEOINFOHEADER*) { t->formattype = FORMAT_VideoInfo2; }),
       S_FALSE},
      {"a format block too short", changed(rgb, [](CMediaType* t, VIDEOINFOHEADER*) { t->cbFormat = 87; }), S_FALSE},
      {"audio", changed(rgb, [](CMediaType* t, VIDEOINFOHEADER*) { t->majortype = MEDIATYPE_Audio; }), S_FALSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in->QueryAccept(&c.type), c.accepted) << c.what;
    PushSource* peer = PushSource::Create({c.type});
    const HRESULT connected = in->ReceiveConnection(peer->OutputPin(), &c.type);
    // The two calls refuse in different ways: QueryAccept answers S_FALSE, ReceiveConnection fails
    // with VFW_E_TYPE_NOT_ACCEPTED.
    EXPECT_EQ(connected, c.accepted == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED) << c.what;
    if (connected == S_OK) {
      // The same input pin serves every case and must be free again before the next connection.
      EXPECT_EQ(in->Disconnect(), S_OK);
    }
    peer->Release();
  }
  in->Release();
  renderer->Release();
}

TEST(VideoRenderer, ASampleMayBringANewSizeAndOneShorterThanItsPictureIsRefused) {
  Playback p(VideoType(MEDIASUBTYPE_RGB32, 2, 2));
  p.AddPicture(Plain(2, 2, 0x11), 0, kPeriod);
  // The connection's 2 x 2 type needs 16 bytes and this sample holds 8, so it is refused with
  // E_INVALIDARG and its time slot stays open for the next one.
  p.source->AddChunk(Chunk::Data(Plain(2, 1, 0x22)).Times(kPeriod, 2 * kPeriod));  // half a picture
  p.source->AddChunk(
      Chunk::Data(Plain(3, 1, 0x33)).Times(kPeriod, 2 * kPeriod).Attach(VideoType(MEDIASUBTYPE_RGB32, 3, 1)));
  // Two bytes would be too short for this picture as well, yet the result is
  // VFW_E_INVALIDMEDIATYPE: the attached type is judged before the length.
  p.source->AddChunk(
      Chunk::Data({1, 2}).Times(2 * kPeriod, 3 * kPeriod).Attach(VideoType(MEDIASUBTYPE_RGB24, 3, 1)));
  p.source->AddEndOfStream();
  ASSERT_EQ(p.control->Run(), S_OK);
  ASSERT_TRUE(p.source->WaitUntilDone());
  EXPECT_EQ(p.source->DeliveryResults(), (std::vector<HRESULT>{S_OK, E_INVALIDARG, S_OK, VFW_E_INVALIDMEDIATYPE}));
  p.ShowTo(0, 1);
  // The refused samples are not counted, so the 3 x 1 picture is the second shown and has index 1.
  p.ShowTo(kPeriod, 2);
  LONG w = 0, h = 0;
  EXPECT_EQ(p.LastPicture(&w, &h), std::vector<uint32_t>(3, 0x33u));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(p.Picture(1).width, 3);
  // The connection has the type the sample brought.
  IPin* in = nullptr;
  ASSERT_EQ(p.source->OutputPin()->ConnectedTo(&in), S_OK);
  AM_MEDIA_TYPE now{};
  ASSERT_EQ(in->ConnectionMediaType(&now), S_OK);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(now.pbFormat)->bmiHeader.biWidth, 3);
  CoTaskMemFree(now.pbFormat);
  in->Release();
}

}  // namespace
