// The graph running its filters: states downstream first, the clock it
// chooses and gives every filter, the start time it passes, the one
// EC_COMPLETE it posts for all its renderers, and the default renderer it
// adds for an audio pin nothing in it takes.
#include <gtest/gtest.h>

#include "dshow/audio_renderer.h"
#include "stream_fakes.h"

namespace {

using namespace orv::dshowtest;
using Lines = std::vector<std::string>;

// The pointer handed back carries the reference QueryInterface added, so the caller has to release
// it. A failed query records a test failure without ending the test, and the caller then gets
// whatever the query left in out, which starts as null.
template <class I>
I* Ask(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

// Both input specs name their pin "In", which Graph::Connect relies on; the media type tells an
// audio input from a video one.
const PinSpec kIn{L"In", PINDIR_INPUT, MEDIATYPE_Audio};
const PinSpec kOut{L"Out", PINDIR_OUTPUT, MEDIATYPE_Audio};
const PinSpec kVideoIn{L"In", PINDIR_INPUT, MEDIATYPE_Video};
const PinSpec kVideoOut{L"Video", PINDIR_OUTPUT, MEDIATYPE_Video};

// A graph of shaped fakes: added in order, then connected by (from, pin) -> to.
struct Graph {
  // The classes have to be registered before CoCreateInstance can find the filter graph. The three
  // interfaces asked for afterwards each hold a reference of their own on that one graph.
  Graph() {
    OrvRegisterMediaClasses();
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&builder)),
              S_OK);
    control = Ask<IMediaControl>(builder, IID_IMediaControl);
    filter = Ask<IMediaFilter>(builder, IID_IMediaFilter);
    events = Ask<IMediaEventEx>(builder, IID_IMediaEventEx);
  }
  // Stop comes first, while the fakes are still connected and alive. The creation reference of
  // each fake goes last, so a fake is still there while the graph lets go of it.
  ~Graph() {
    control->Stop();
    events->Release();
    filter->Release();
    control->Release();
    builder->Release();
    for (ShapedFake* f : fakes) f->Release();
  }
  // The order of calls is the order in which the graph learns of its filters. The struct keeps the
  // creation reference, so the pointer returned is borrowed and must not be released by the test.
  // The name is widened character by character, which holds for plain ASCII names.
  ShapedFake* Add(const std::string& name, std::vector<PinSpec> pins, IReferenceClock* clock = nullptr) {
    auto* f = new ShapedFake(name, pins, clock);
    EXPECT_EQ(builder->AddFilter(f, std::wstring(name.begin(), name.end()).c_str()), S_OK);
    fakes.push_back(f);
    return f;
  }
  // The receiving pin is looked up as "In", so the target needs an input of that name.
  // ConnectDirect adds no filters in between, which keeps the graph exactly as the test shaped it.
  void Connect(ShapedFake* from, const wchar_t* pin, ShapedFake* to) {
    EXPECT_EQ(builder->ConnectDirect(from->Pin(pin), to->Pin(L"In"), nullptr), S_OK);
  }
  // The events waiting, as "code p1 p2".
  Lines Events() {
    // A timeout of 0 makes GetEvent return at once, so this empties the queue and never waits. An
    // empty result therefore means that nothing had been posted by this moment.
    Lines out;
    long code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
      out.push_back(std::to_string(code) + " " + std::to_string(p1) + " " + std::to_string(p2));
    return out;
  }
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaFilter* filter = nullptr;
  IMediaEventEx* events = nullptr;
  std::vector<ShapedFake*> fakes;
};

struct TestClock {
  explicit TestClock(REFERENCE_TIME start = 5000000) { EXPECT_EQ(OrvCreateTestClock(start, &clock), S_OK); }
  ~TestClock() { clock->Release(); }
  // The cast through IReferenceClock settles which IUnknown is meant, so that the address can be
  // compared with what a fake's ClockIdentity returns.
  IUnknown* Identity() { return static_cast<IReferenceClock*>(clock); }
  IOrvTestClock* clock = nullptr;
};

TEST(RunningGraph, FiltersChangeStateDownstreamFirstAndPauseBetweenStoppedAndRunning) {
  // Added upstream first; a branch to two renderers, one behind a decoder.
  Graph g;
  ShapedFake* source = g.Add("source", {kOut, kVideoOut});
  ShapedFake* decoder = g.Add("decoder", {kVideoIn, {L"Out", PINDIR_OUTPUT, MEDIATYPE_Video}});
  ShapedFake* video = g.Add("video", {kVideoIn});
  ShapedFake* audio = g.Add("audio", {kIn});
  g.Connect(source, L"Video", decoder);
  g.Connect(decoder, L"Out", video);
  g.Connect(source, L"Out", audio);
  // Taking the log drops what adding and connecting wrote, so the list expected below begins with
  // the first line of Run.
  Log().Take();

  EXPECT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.control->Pause(), S_OK);
  EXPECT_EQ(g.control->Stop(), S_OK);
  // The four filters give sixteen lines: eight for Run, which pauses all before it runs the first,
  // then four for Pause and four for Stop. The source comes last each time although it was added
  // first, because the filters it feeds have to be ready before it sends anything.
  EXPECT_EQ(Log().Take(),
            (Lines{"video.Pause", "audio.Pause", "decoder.Pause", "source.Pause",  // run from stopped
                   "video.Run", "audio.Run", "decoder.Run", "source.Run",          //
                   "video.Pause", "audio.Pause", "decoder.Pause", "source.Pause",  // pause
                   "video.Stop", "audio.Stop", "decoder.Stop", "source.Stop"}));
  // Starting from -1 shows that GetState wrote the value, since State_Stopped is 0 and a zeroed
  // variable would match unwritten.
  OAFilterState state = -1;
  EXPECT_EQ(g.control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // The graph's own IMediaFilter runs them the same way with the start given.
  EXPECT_EQ(g.filter->Run(123456), S_OK);
  EXPECT_EQ(Log().Take(), (Lines{"video.Pause", "audio.Pause", "decoder.Pause", "source.Pause", "video.Run",
                                 "audio.Run", "decoder.Run", "source.Run"}));
  // The start given to IMediaFilter::Run arrives unchanged, whereas IMediaControl::Run works one
  // out from the clock.
  for (ShapedFake* f : g.fakes) EXPECT_EQ(f->StartTime(), 123456);
  FILTER_STATE fs = State_Stopped;
  EXPECT_EQ(g.filter->GetState(0, &fs), S_OK);
  EXPECT_EQ(fs, State_Running);
  CLSID clsid{};
  EXPECT_EQ(g.filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_FilterGraph);
}

TEST(RunningGraph, EveryFilterGetsTheClockARendererOffersElseAnotherFiltersElseTheSystemClock) {
  // The two flags say which fake is built with a clock. The expected name is turned into an object
  // further down, as the filters don't exist yet when the table is made.
  struct Case {
    const char* what;
    bool sourceClock, rendererClock;
    const char* expected;  // "source", "renderer" or "system"
  };
  const Case cases[] = {
      {"a renderer's clock comes before the source's", true, true, "renderer"},
      {"the source's clock without a renderer's", true, false, "source"},
      {"the system clock without either", false, false, "system"},
  };
  for (const Case& c : cases) {
    TestClock sourceTime, rendererTime;
    Graph g;
    ShapedFake* source = g.Add("source", {kOut}, c.sourceClock ? sourceTime.clock : nullptr);
    ShapedFake* renderer = g.Add("renderer", {kIn}, c.rendererClock ? rendererTime.clock : nullptr);
    g.Connect(source, L"Out", renderer);
    EXPECT_EQ(source->ClockIdentity(), nullptr) << c.what;  // none before the graph leaves stopped
    ASSERT_EQ(g.control->Pause(), S_OK) << c.what;

    // GetSyncSource tells which clock the graph settled on when Pause took it out of stopped.
    IReferenceClock* chosen = nullptr;
    ASSERT_EQ(g.filter->GetSyncSource(&chosen), S_OK) << c.what;
    ASSERT_NE(chosen, nullptr) << c.what;
    IUnknown* id = nullptr;
    // COM promises equal addresses for one object only through IID_IUnknown, so the chosen clock
    // is asked for that before anything is compared.
    chosen->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
    const std::string expected = c.expected;
    // The test has no pointer to the system clock to compare with, so this case only rules out
    // both filters. The checks after it still require that the two fakes were given the same
    // clock.
    if (expected == "system") {
      EXPECT_NE(id, static_cast<IUnknown*>(static_cast<IBaseFilter*>(source))) << c.what;
      EXPECT_NE(id, static_cast<IUnknown*>(static_cast<IBaseFilter*>(renderer))) << c.what;
    } else {
      // The identity expected is the filter's and not that of the TestClock passed to it: the
      // clock is an interface of the filter that offers it.
      EXPECT_EQ(id, static_cast<IUnknown*>(static_cast<IBaseFilter*>(expected == "source" ? source : renderer)))
          << c.what;
    }
    EXPECT_EQ(source->ClockIdentity(), id) << c.what;
    EXPECT_EQ(renderer->ClockIdentity(), id) << c.what;
    id->Release();
    chosen->Release();
  }
}

TEST(RunningGraph, RunStartsTheStreamAMomentAheadOnTheClockAndResumesWhereItPaused) {
  TestClock time(5000000);
  Graph g;
  ShapedFake* source = g.Add("source", {kOut});
  ShapedFake* renderer = g.Add("renderer", {kIn});
  g.Connect(source, L"Out", renderer);
  // A clock set by the application reaches the filters at once, while the graph is still stopped,
  // as the next line checks.
  ASSERT_EQ(g.filter->SetSyncSource(time.clock), S_OK);
  EXPECT_EQ(renderer->ClockIdentity(), time.Identity());

  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(renderer->StartTime(), 5000000 + 100000);  // 10 ms ahead
  EXPECT_EQ(source->StartTime(), 5000000 + 100000);
  // Paused at stream time 0.5 s for 3 s: running again, stream time goes on from 0.5 s.
  time.clock->SetTime(5600000);
  ASSERT_EQ(g.control->Pause(), S_OK);
  time.clock->Advance(30000000);
  ASSERT_EQ(g.control->Run(), S_OK);
  // The clock now reads 5600000 + 30000000 = 35600000. The start becomes 35200000, so that when
  // the clock reaches 35700000, 10 ms ahead, stream time is again 500000.
  EXPECT_EQ(renderer->StartTime(), 35600000 + 100000 - 500000);
  // Stopped, it starts over.
  ASSERT_EQ(g.control->Stop(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  // The clock has not moved since the last Run, so the only difference from the start before is
  // that the 500000 of stream time is no longer taken off.
  EXPECT_EQ(renderer->StartTime(), 35600000 + 100000);
  EXPECT_EQ(source->ClockIdentity(), time.Identity());  // the application's choice holds

  // Without a clock the filters get none and run from 0.
  ASSERT_EQ(g.control->Stop(), S_OK);
  // Setting null is a choice too: the graph must not fall back to a filter's clock or the system
  // clock, as it does when nothing was set.
  ASSERT_EQ(g.filter->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(renderer->ClockIdentity(), nullptr);
  EXPECT_EQ(renderer->StartTime(), 0);
}

// The address of an object can differ between its base classes. EC_COMPLETE names a filter by its
// IBaseFilter pointer, so the cast has to go through that type.
LONG_PTR Id(ShapedFake* f) { return reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(f)); }

TEST(RunningGraph, OneCompletionIsPostedOnceEveryRendererHasCompleted) {
  Graph g;
  ShapedFake* source = g.Add("source", {kOut, kVideoOut});
  ShapedFake* audio = g.Add("audio", {kIn});
  ShapedFake* video = g.Add("video", {kVideoIn});
  g.Add("unconnected", {kIn});  // takes no stream: not waited for
  g.Connect(source, L"Out", audio);
  g.Connect(source, L"Video", video);
  ASSERT_EQ(g.control->Run(), S_OK);

  const std::string complete = std::to_string(EC_COMPLETE);
  EXPECT_EQ(audio->NotifyEvent(EC_COMPLETE, S_OK, Id(audio)), S_OK);
  EXPECT_EQ(audio->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);  // the same renderer twice (named by the base)
  EXPECT_EQ(audio->NotifyEvent(EC_REPAINT, 0, 0), S_OK);              // others pass
  // Only the repaint is in the queue: audio has reported twice but counts as one of two renderers,
  // so its completion is held back.
  EXPECT_EQ(g.Events(), (Lines{std::to_string(EC_REPAINT) + " 0 0"}));
  EXPECT_EQ(video->NotifyEvent(EC_COMPLETE, S_OK, Id(video)), S_OK);
  EXPECT_EQ(g.Events(), (Lines{complete + " 0 0"}));
  // The completion for this run has been posted, so a further report from a renderer is taken and
  // leaves no event.
  EXPECT_EQ(video->NotifyEvent(EC_COMPLETE, S_OK, Id(video)), S_OK);
  EXPECT_EQ(g.Events(), Lines{});

  // A stop counts anew; the first failure is the status.
  ASSERT_EQ(g.control->Stop(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  // Video fails first and audio succeeds after it. The one event must carry E_FAIL, so a later
  // S_OK may not overwrite the status.
  video->NotifyEvent(EC_COMPLETE, E_FAIL, Id(video));
  EXPECT_EQ(g.Events(), Lines{});
  audio->NotifyEvent(EC_COMPLETE, S_OK, Id(audio));
  EXPECT_EQ(g.Events(), (Lines{complete + " " + std::to_string(LONG_PTR(E_FAIL)) + " 0"}));

  // So does a seek (here of no filter: the graph's own count still starts over).
  ASSERT_EQ(g.control->Stop(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  // Audio's report comes before the seek and must be forgotten by it. Video's report alone then
  // posts nothing, and audio has to report again to complete the pair.
  audio->NotifyEvent(EC_COMPLETE, S_OK, Id(audio));
  IMediaSeeking* seeking = Ask<IMediaSeeking>(g.builder, IID_IMediaSeeking);
  LONGLONG to = 0;
  seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  seeking->Release();
  video->NotifyEvent(EC_COMPLETE, S_OK, Id(video));
  EXPECT_EQ(g.Events(), Lines{});
  audio->NotifyEvent(EC_COMPLETE, S_OK, Id(audio));
  EXPECT_EQ(g.Events(), (Lines{complete + " 0 0"}));

  // An EC_COMPLETE that names no renderer of the graph passes as it is.
  source->NotifyEvent(EC_COMPLETE, S_OK, Id(source));
  EXPECT_EQ(g.Events(), (Lines{complete + " 0 " + std::to_string(Id(source))}));
}

TEST(RunningGraph, ASeekWhileRunningStartsTheStreamOverAtTheNewPosition) {
  TestClock time(5000000);
  Graph g;
  // This fake is not made through Graph::Add, so the test holds its creation reference and
  // releases it at the end. It takes part in seeking, as the log below shows.
  auto* splitter = new FakeFilter(FakeClsid(92), SplitterRole(false, true));
  ASSERT_EQ(g.builder->AddFilter(splitter, L"splitter"), S_OK);
  ShapedFake* renderer = g.Add("renderer", {kIn});
  IPin* out = nullptr;
  ASSERT_EQ(splitter->FindPin(L"Audio", &out), S_OK);
  ASSERT_EQ(g.builder->ConnectDirect(out, renderer->Pin(L"In"), nullptr), S_OK);
  out->Release();
  IMediaSeeking* seeking = Ask<IMediaSeeking>(g.builder, IID_IMediaSeeking);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  ASSERT_EQ(g.filter->SetSyncSource(time.clock), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  // The clock moves from 5000000 to 25000000, so the stream has been running for a while when the
  // seek comes.
  time.clock->Advance(20000000);
  Log().Take();

  LONGLONG to = 30000000;
  ASSERT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // The filters are paused before the position changes and run again after it. In the SetPositions
  // line, 30000000 1 is the new position with the absolute flag; -1 0 stands where the stop would
  // be, for which a null pointer and no positioning were passed.
  EXPECT_EQ(Log().Take(), (Lines{"renderer.Pause", "splitter.Pause", "splitter.SetPositions 30000000 1 -1 0",
                                 "renderer.Run", "splitter.Run"}));
  // Stream time starts at zero again, 10 ms ahead of the clock: 25100000. Resuming as after a
  // plain pause would take off the 19900000 already played and give 5200000.
  EXPECT_EQ(renderer->StartTime(), 25000000 + 100000);
  seeking->Release();
  g.control->Stop();
  splitter->Release();
}

TEST(RunningGraph, RenderingAnAudioPinNothingTakesAddsTheDefaultAudioRenderer) {
  // A fake under the renderer's class identifier stands in for it.
  Role fakeRenderer;
  fakeRenderer.name = "renderer";
  fakeRenderer.pins = {{L"In", PINDIR_INPUT, MEDIATYPE_Audio}};
  {
    // MERIT_DO_NOT_USE keeps the class out of the ordinary search by merit, so the graph must have
    // asked for this identifier itself. The block ends the fake's life before the parts below,
    // which need other renderers under the same identifier.
    RegisteredFake registered(CLSID_OrvAudioRenderer, L"Audio Renderer", MERIT_DO_NOT_USE, fakeRenderer);
    Graph g;
    auto* splitter = new FakeFilter(FakeClsid(93), SplitterRole(true, true));
    ASSERT_EQ(g.builder->AddFilter(splitter, L"splitter"), S_OK);
    g.Add("video", {kVideoIn});
    // It occupies the name the default renderer would get, so the graph has to find a free one;
    // the lookup below expects "Audio Renderer 2".
    g.Add("Audio Renderer", {kVideoIn});  // a filter of that name that takes no audio
    Log().Take();

    EXPECT_EQ(g.builder->RenderFile(L"x.mpg", nullptr), S_OK);
    // Exactly one renderer is created, for the audio pin. The video pin goes to the filter already
    // there.
    EXPECT_EQ(Log().Take(), (Lines{"splitter.Load x.mpg", "renderer.Created"}));
    IBaseFilter* added = nullptr;
    ASSERT_EQ(g.builder->FindFilterByName(L"Audio Renderer 2", &added), S_OK);
    CLSID clsid{};
    added->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_OrvAudioRenderer);
    IPin* audio = nullptr;
    ASSERT_EQ(splitter->FindPin(L"Audio", &audio), S_OK);
    IPin* peer = nullptr;
    ASSERT_EQ(audio->ConnectedTo(&peer), S_OK);
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    // The connection is followed from the splitter's audio pin to the filter behind its peer.
    // QueryPinInfo adds a reference to pFilter, hence the release that follows.
    EXPECT_EQ(info.pFilter, added);
    info.pFilter->Release();
    peer->Release();
    audio->Release();
    added->Release();
    splitter->Release();

    // A video pin has no default renderer (yet).
    Graph v;
    auto* videoOnly = new FakeFilter(FakeClsid(94), SplitterRole(true, false));
    ASSERT_EQ(v.builder->AddFilter(videoOnly, L"splitter"), S_OK);
    IPin* video = nullptr;
    ASSERT_EQ(videoOnly->FindPin(L"Video", &video), S_OK);
    EXPECT_EQ(v.builder->Render(video), VFW_E_CANNOT_RENDER);
    // The fake renderer is still registered here, so an empty log shows that the graph didn't even
    // create one for the video pin.
    EXPECT_EQ(Log().Take(), Lines{});
    video->Release();
    videoOnly->Release();
  }

  // A renderer that cannot join the graph is not connected outside it.
  {
    struct Refusing : ShapedFake {
      Refusing() : ShapedFake("refusing", {kIn}) {}
      // Joining a graph fails, but the call with a null graph, which tells a filter that it has
      // left, goes through to the base.
      STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        return graph ? E_FAIL : ShapedFake::JoinFilterGraph(graph, name);
      }
    };
    auto* factory = new orv::com::Factory<Refusing>;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_OrvAudioRenderer, static_cast<IClassFactory*>(factory),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    Graph g;
    auto* splitter = new FakeFilter(FakeClsid(95), SplitterRole(false, true));
    ASSERT_EQ(g.builder->AddFilter(splitter, L"splitter"), S_OK);
    IPin* audio = nullptr;
    ASSERT_EQ(splitter->FindPin(L"Audio", &audio), S_OK);
    EXPECT_EQ(g.builder->Render(audio), VFW_E_CANNOT_RENDER);
    IPin* peer = nullptr;
    // Render has to give up before it connects: the pin must be left free, not tied to a renderer
    // the graph doesn't hold.
    EXPECT_EQ(audio->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    audio->Release();
    splitter->Release();
    // The registration is withdrawn before the last part, which needs the platform's own class
    // under this identifier.
    CoRevokeClassObject(cookie);
    factory->Release();
  }

  // The platform's own renderer takes only PCM: a pin that proposes none
  // leaves the file partly rendered and no renderer behind.
  Graph g;
  auto* splitter = new FakeFilter(FakeClsid(96), SplitterRole(true, true));
  ASSERT_EQ(g.builder->AddFilter(splitter, L"splitter"), S_OK);
  g.Add("video", {kVideoIn});
  // The video pin is taken and the audio pin is not, which gives a success code for a partial
  // result and not an error.
  EXPECT_EQ(g.builder->RenderFile(L"x.mpg", nullptr), VFW_S_PARTIAL_RENDER);
  IBaseFilter* none = nullptr;
  EXPECT_EQ(g.builder->FindFilterByName(L"Audio Renderer", &none), VFW_E_NOT_FOUND);
  splitter->Release();
}

}  // namespace
