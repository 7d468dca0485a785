// The filter graph over fake filters: adding and rendering, running,
// seeking, the video window, and events posted to a window.
#include <gtest/gtest.h>

#include "fake_filters.h"
#include "ui/ui.h"

namespace {

using namespace orv::dshowtest;
using Lines = std::vector<std::string>;

// The object starts with one reference, which belongs to the caller. A failed creation is recorded
// as a test failure and doesn't stop the test.
template <class I>
I* Make(const CLSID& clsid, REFIID iid) {
  I* out = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

// The interface returned has a reference of its own and is released apart from the graph it came
// from.
template <class I>
I* Ask(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

// A graph with fakes in it, by name.
struct GraphWith {
  // The list fixes both the order of adding and the index into filters, which PeerOf and the tests
  // use. Each fake gets its own class identifier, counting up from 40.
  explicit GraphWith(std::vector<std::pair<Role, const wchar_t*>> fakes) {
    graph = Make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    BYTE n = 40;
    for (auto& [role, name] : fakes) {
      auto* f = new FakeFilter(FakeClsid(n++), role);
      EXPECT_EQ(graph->AddFilter(f, name), S_OK);
      filters.push_back(f);
    }
    // The log is shared by all fakes and Take empties it, so a test sees only the lines its own
    // calls cause.
    Log().Take();
  }
  // The fakes' creation references may go first because the graph holds its own on the filters
  // added to it; its release comes last and lets them go.
  ~GraphWith() {
    for (FakeFilter* f : filters) f->Release();
    graph->Release();
  }
  // Which filter a pin of filter i is connected to ("" when none).
  std::string PeerOf(size_t i, const wchar_t* pin) {
    IPin* p = nullptr;
    // A missing pin gives "no pin", so a mistyped pin name can't pass for a pin that is merely not
    // connected.
    if (filters[i]->FindPin(pin, &p) != S_OK) return "no pin";
    IPin* peer = nullptr;
    std::string out;
    if (p->ConnectedTo(&peer) == S_OK) {
      PIN_INFO info{};
      peer->QueryPinInfo(&info);
      FILTER_INFO fi{};
      info.pFilter->QueryFilterInfo(&fi);
      // The name is the one the filter was added to the graph under, such as "OrvKxVideo", and not
      // the role's name that the log lines use.
      out = Narrow(fi.achName);
      // QueryFilterInfo adds a reference to the graph when the filter is in one, and QueryPinInfo
      // adds one to the filter. Both have to be given back, or the graph and its fakes outlive the
      // test.
      if (fi.pGraph) fi.pGraph->Release();
      info.pFilter->Release();
      peer->Release();
    }
    p->Release();
    return out;
  }
  IGraphBuilder* graph;
  std::vector<FakeFilter*> filters;
};

TEST(FilterGraph, RenderingAFileLoadsItIntoTheSourceAndConnectsItsPinsByMediaType) {
  // The decoders come first: rendering finds them whatever the order.
  GraphWith g({{VideoDecoderRole(), L"OrvKxVideo"}, {AudioDecoderRole(), L"OrvKxAudio"},
               {SplitterRole(true, true), L"Orv Splitter"}});
  EXPECT_EQ(g.graph->RenderFile(L"/clips/x.mpg", nullptr), S_OK);
  // The path reaches the splitter alone, unchanged, and is loaded once.
  EXPECT_EQ(Log().Take(), (Lines{"splitter.Load /clips/x.mpg"}));
  EXPECT_EQ(g.PeerOf(2, L"Video"), "OrvKxVideo");
  EXPECT_EQ(g.PeerOf(2, L"Audio"), "OrvKxAudio");
  // Looking from the decoder's side as well shows that both ends know of the connection.
  EXPECT_EQ(g.PeerOf(0, L"In"), "Orv Splitter");

  IBaseFilter* found = nullptr;
  EXPECT_EQ(g.graph->FindFilterByName(L"OrvKxAudio", &found), S_OK);
  EXPECT_EQ(found, static_cast<IBaseFilter*>(g.filters[1]));
  found->Release();
  EXPECT_EQ(g.graph->FindFilterByName(L"Orv Clipmere Reader", &found), VFW_E_NOT_FOUND);
  // The class identifier differs from those in the graph, so the name alone is the reason for the
  // refusal. The graph did not take this fake, and the test's release is the only one it needs.
  auto* another = new FakeFilter(FakeClsid(60), AudioDecoderRole());
  EXPECT_EQ(g.graph->AddFilter(another, L"OrvKxAudio"), VFW_E_DUPLICATE_NAME);
  another->Release();
}

TEST(FilterGraph, RenderingFailsWithoutASourceOrAFilterThatTakesThePin) {
  struct Case {
    const char* what;
    std::vector<std::pair<Role, const wchar_t*>> fakes;
    HRESULT renderFile;
  };
  // A source that refuses the file ends the rendering, and its own error code comes back in place
  // of a general one.
  Role failingLoad = SplitterRole(true, true);
  failingLoad.loadResult = E_FAIL;
  const Case cases[] = {
      {"no source", {{VideoDecoderRole(), L"v"}, {AudioDecoderRole(), L"a"}}, VFW_E_CANNOT_RENDER},
      {"the source refuses the file", {{failingLoad, L"s"}, {VideoDecoderRole(), L"v"}}, E_FAIL},
      {"nothing takes any pin", {{SplitterRole(true, true), L"s"}}, VFW_E_CANNOT_RENDER},
      {"the audio pin is not taken", {{SplitterRole(true, true), L"s"}, {VideoDecoderRole(), L"v"}},
       VFW_S_PARTIAL_RENDER},
  };
  for (const Case& c : cases) {
    // A fresh graph for each case keeps connections from carrying over. With two pins to render,
    // none taken is VFW_E_CANNOT_RENDER and one taken is VFW_S_PARTIAL_RENDER, which is a success
    // code.
    GraphWith g(c.fakes);
    EXPECT_EQ(g.graph->RenderFile(L"x.mpg", nullptr), c.renderFile) << c.what;
  }

  // A reader's pins rendered one by one; a pin twice is refused.
  GraphWith g({{ReaderRole(), L"Orv Clipmere Reader"}, {VideoDecoderRole(), L"OrvKxVideo"}});
  IPin* video = nullptr;
  IPin* audio = nullptr;
  ASSERT_EQ(g.filters[0]->FindPin(L"Video", &video), S_OK);
  ASSERT_EQ(g.filters[0]->FindPin(L"Audio", &audio), S_OK);
  EXPECT_EQ(g.graph->Render(video), S_OK);
  EXPECT_EQ(g.graph->Render(video), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(g.graph->Render(audio), VFW_E_CANNOT_RENDER);
  // One call on the reader's pin is enough: the decoder's end is checked next and is free as well.
  EXPECT_EQ(g.graph->Disconnect(video), S_OK);
  EXPECT_EQ(g.PeerOf(1, L"In"), "");
  video->Release();
  audio->Release();
}

TEST(FilterGraph, FiltersPassThroughPauseBothWaysAndAFailureStopsTheRun) {
  Role failing = AudioDecoderRole();
  // The second filter fails, so the first is already running when the error appears.
  failing.runResult = E_FAIL;
  GraphWith g({{VideoDecoderRole(), L"v"}, {failing, L"a"}});
  IMediaControl* control = Ask<IMediaControl>(g.graph, IID_IMediaControl);
  EXPECT_EQ(control->Run(), E_FAIL);
  // Unconnected filters change state in the order they were added. Both are paused before either
  // runs, and nothing is logged after the failing Run: the graph doesn't stop or pause the filters
  // again by itself.
  EXPECT_EQ(Log().Take(), (Lines{"video.Pause", "audio.Pause", "video.Run", "audio.Run"}));
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  // The graph had reached paused with all its filters, and that is the state it keeps reporting
  // although video has been told to run.
  EXPECT_EQ(state, State_Paused);
  control->Release();

  GraphWith ok({{VideoDecoderRole(), L"v"}, {AudioDecoderRole(), L"a"}});
  control = Ask<IMediaControl>(ok.graph, IID_IMediaControl);
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_EQ(control->Stop(), S_OK);
  // Stop on a running graph goes through pause too, so eight calls result: pause, run, pause and
  // stop, each for both filters before the next begins.
  EXPECT_EQ(Log().Take(), (Lines{"video.Pause", "audio.Pause", "video.Run", "audio.Run", "video.Pause",
                                 "audio.Pause", "video.Stop", "audio.Stop"}));
  EXPECT_EQ(ok.filters[0]->State(), State_Stopped);
  control->Release();
}

TEST(FilterGraph, SeekingIsThatOfTheFiltersThatSeek) {
  GraphWith g({{VideoDecoderRole(), L"v"}, {SplitterRole(true, false), L"s"}});
  IMediaSeeking* seeking = Ask<IMediaSeeking>(g.graph, IID_IMediaSeeking);
  struct Case {
    const GUID* format;
    HRESULT supported;
  };
  const GUID sample = TIME_FORMAT_SAMPLE;
  for (const Case& c : {Case{&TIME_FORMAT_FRAME, S_OK}, Case{&TIME_FORMAT_BYTE, S_OK}, Case{&sample, S_FALSE}})
    EXPECT_EQ(seeking->IsFormatSupported(c.format), c.supported) << FakeFilter::FormatName(*c.format);
  // The graph turns down a format it doesn't support without passing it on; the log below holds
  // only the frame format.
  EXPECT_EQ(seeking->SetTimeFormat(&sample), E_INVALIDARG);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  // The stop is the largest LONGLONG and must reach the filter undamaged, as 9223372036854775807
  // in the log.
  LONGLONG current = 120, stop = 0x7FFFFFFFFFFFFFFF;
  EXPECT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(Log().Take(), (Lines{"splitter.SetTimeFormat frame",
                                 "splitter.SetPositions 120 1 9223372036854775807 1"}));
  LONGLONG now = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&now), S_OK);
  // The position read back is the 120 set above, in frames, the format now in use.
  EXPECT_EQ(now, 120);
  seeking->Release();

  // A graph without a filter that seeks supports no format.
  GraphWith none({{VideoDecoderRole(), L"v"}});
  seeking = Ask<IMediaSeeking>(none.graph, IID_IMediaSeeking);
  // Asking about a format is a question with the answer no, hence S_FALSE, while a position needs
  // a filter to supply it and fails with E_NOTIMPL.
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_FALSE);
  EXPECT_EQ(seeking->GetCurrentPosition(&now), E_NOTIMPL);
  seeking->Release();
}

// The capabilities are those every filter seeking in the graph's format
// has; conversions between two formats and the rate go to the filters.
TEST(FilterGraph, SeekingCapabilitiesConversionsAndRateAreTheFilters) {
  Role reader = ReaderRole();
  // The two filters share only CanSeekAbsolute; duration and current position are each offered by
  // one of them. The graph must report the common part, not the sum.
  reader.seekCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  Role splitter = SplitterRole(true, false);
  splitter.seekCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos;
  GraphWith g({{reader, L"r"}, {splitter, L"s"}});
  IMediaSeeking* seeking = Ask<IMediaSeeking>(g.graph, IID_IMediaSeeking);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  Log().Take();
  DWORD capabilities = 0;
  EXPECT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
  EXPECT_EQ(capabilities, DWORD(AM_SEEKING_CanSeekAbsolute));
  struct Check {
    DWORD asked;
    HRESULT result;
    DWORD kept;
  };
  for (const Check& c : {Check{AM_SEEKING_CanSeekAbsolute, S_OK, AM_SEEKING_CanSeekAbsolute},
                         Check{AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_FALSE,
                               AM_SEEKING_CanSeekAbsolute},
                         Check{AM_SEEKING_CanGetDuration, E_FAIL, 0}}) {
    // CheckCapabilities writes its answer over the question, so it works on a copy. All wanted
    // flags present gives S_OK, some gives S_FALSE with only those kept, and none gives E_FAIL
    // with 0 left.
    DWORD asked = c.asked;
    EXPECT_EQ(seeking->CheckCapabilities(&asked), c.result) << c.asked;
    EXPECT_EQ(asked, c.kept) << c.asked;
  }
  EXPECT_EQ(seeking->GetCapabilities(nullptr), E_POINTER);

  // The same format needs no filter; two go to the first seeking filter.
  LONGLONG out = 0;
  // A null format stands for the graph's current one, here media time. Source and target are then
  // the same and 77 comes back as it went in.
  EXPECT_EQ(seeking->ConvertTimeFormat(&out, nullptr, 77, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(Log().Take(), Lines{});
  // The source format is null and so media time, the target is bytes. The reader was added first
  // and is the only one asked; the fake turns 5 into 10.
  EXPECT_EQ(seeking->ConvertTimeFormat(&out, &TIME_FORMAT_BYTE, 5, nullptr), S_OK);
  EXPECT_EQ(out, 10);
  EXPECT_EQ(Log().Take(), (Lines{"reader.ConvertTimeFormat byte 5 time"}));

  double rate = 0;
  EXPECT_EQ(seeking->SetRate(2.0), S_OK);
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  // The graph itself refuses a rate of 0, so the log below has no line for it. The -1.0 after it
  // does reach both filters, and the splitter is asked even though the reader has refused.
  EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
  EXPECT_EQ(seeking->SetRate(-1.0), E_INVALIDARG);  // refused by the filters: the rate stays
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  EXPECT_EQ(Log().Take(), (Lines{"reader.SetRate 2.000000", "splitter.SetRate 2.000000", "reader.SetRate -1.000000",
                                 "splitter.SetRate -1.000000"}));
  LONGLONG earliest = -1, latest = -1, preroll = -1;
  EXPECT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(seeking->GetPreroll(&preroll), S_OK);
  EXPECT_EQ(preroll, 0);
  seeking->Release();

  GraphWith none({{VideoDecoderRole(), L"v"}});
  seeking = Ask<IMediaSeeking>(none.graph, IID_IMediaSeeking);
  // A value other than 0 beforehand shows that the graph clears the flags even when the call
  // fails.
  capabilities = 1;
  EXPECT_EQ(seeking->GetCapabilities(&capabilities), E_NOTIMPL);
  EXPECT_EQ(capabilities, 0u);
  EXPECT_EQ(seeking->SetRate(1.0), E_NOTIMPL);
  seeking->Release();
}

TEST(FilterGraph, TheVideoWindowIsTheDecodersAndAbsentWithoutOne) {
  GraphWith g({{AudioDecoderRole(), L"a"}, {VideoDecoderRole(), L"v"}});
  IVideoWindow* window = Ask<IVideoWindow>(g.graph, IID_IVideoWindow);
  EXPECT_EQ(window->put_Owner(0x1230), S_OK);
  EXPECT_EQ(window->SetWindowPosition(0, 0, 352, 288), S_OK);
  // The owner is logged in decimal: 0x1230 is 4656. The audio decoder was added first and is
  // passed over, since the calls go to the filter that has a window.
  EXPECT_EQ(Log().Take(), (Lines{"video.put_Owner 4656", "video.SetWindowPosition 0 0 352 288"}));
  window->Release();

  GraphWith audioOnly({{AudioDecoderRole(), L"a"}});
  window = Ask<IVideoWindow>(audioOnly.graph, IID_IVideoWindow);
  // The graph offers IVideoWindow whatever filters it holds, so Ask succeeds. The lack of a window
  // shows only when a method is called.
  EXPECT_EQ(window->put_Visible(OATRUE), E_NOINTERFACE);
  window->Release();
}

// A window that logs the notifications it gets.
std::vector<std::pair<UINT, LPARAM>> g_notes;
// Messages from WM_USER up are recorded with their LPARAM and go no further. The rest must reach
// DefWindowProcA, without which CreateWindowExA would not succeed.
LRESULT CALLBACK NoteProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg >= WM_USER) {
    g_notes.emplace_back(msg, l);
    return 0;
  }
  return DefWindowProcA(h, msg, w, l);
}

TEST(FilterGraph, EventsQueueInOrderAndEachPostsTheNotificationMessage) {
  WNDCLASSA c{};
  c.lpfnWndProc = NoteProc;
  c.lpszClassName = "DSHOWNOTE";
  ASSERT_NE(RegisterClassA(&c), 0);
  HWND window = CreateWindowExA(0, "DSHOWNOTE", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);

  GraphWith g({{VideoDecoderRole(), L"v"}});
  IMediaEventEx* events = Ask<IMediaEventEx>(g.graph, IID_IMediaEventEx);
  OAEVENT handle = 0;
  ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
  // A wait of 0 only reads the state of the handle: not signalled while no event is queued.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), DWORD(WAIT_TIMEOUT));
  // The last argument comes back as the LPARAM of each notification, which lets a window tell
  // apart the graphs that report to it.
  EXPECT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), WM_USER + 15, 77), S_OK);

  // Filters report; a test thread can too, through the sink.
  EXPECT_EQ(g.filters[0]->NotifyEvent(EC_COMPLETE, 1, 2), S_OK);
  IMediaEventSink* sink = Ask<IMediaEventSink>(g.graph, IID_IMediaEventSink);
  EXPECT_EQ(sink->Notify(EC_USERABORT, 0, 0), S_OK);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), DWORD(WAIT_OBJECT_0));

  g_notes.clear();
  // The notifications are posted, not sent, so the window procedure sees them only once the
  // messages are pumped, one for each of the two events.
  EXPECT_EQ(OrvPumpMessages(window), 2);
  // Both notes are identical: the message says that something is waiting but not what, so the
  // receiver has to fetch the events with GetEvent.
  EXPECT_EQ(g_notes, (std::vector<std::pair<UINT, LPARAM>>{{WM_USER + 15, 77}, {WM_USER + 15, 77}}));

  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, 1);
  EXPECT_EQ(p2, 2);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_USERABORT);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  // With the last event taken, the handle is no longer signalled, so a waiting thread would sleep
  // until the next one.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), DWORD(WAIT_TIMEOUT));

  // Without notification the events still queue.
  EXPECT_EQ(events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
  EXPECT_EQ(sink->Notify(EC_ERRORABORT, 5, 0), S_OK);
  // No message arrives although the window is still set; the event is fetched directly instead.
  EXPECT_EQ(OrvPumpMessages(window), 0);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);

  sink->Release();
  events->Release();
  DestroyWindow(window);
  UnregisterClassA("DSHOWNOTE", nullptr);
}

}  // namespace
