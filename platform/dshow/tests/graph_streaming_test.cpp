// The test filters in the landed graph: connected by the graph, run by it,
// and the sink's end of stream reported through the graph's events.
#include <gtest/gtest.h>

#include "test_filters.h"

namespace {

using namespace orv::dshow::test;

template <class I>
I* Ask(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

TEST(GraphStreaming, TheSinksEndOfStreamReachesTheApplication) {
  OrvRegisterMediaClasses();
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  PushSource* source = PushSource::Create({PcmType(44100, 1)});
  PassThrough* pass = PassThrough::Create();
  RecordingSink* sink = RecordingSink::Create();
  source->AddChunk(Chunk::Data(std::vector<uint8_t>(882, 7)).Times(0, 100000).Sync());
  source->AddEndOfStream();

  // The graph changes its filters in the order they were added: sink first.
  ASSERT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
  ASSERT_EQ(graph->AddFilter(pass, L"Pass"), S_OK);
  ASSERT_EQ(graph->AddFilter(source, L"Source"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), pass->InputPin(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(pass->OutputPin(), sink->InputPin(), nullptr), S_OK);
  FILTER_INFO info{};
  ASSERT_EQ(sink->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Sink");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph));
  info.pGraph->Release();

  IMediaControl* control = Ask<IMediaControl>(graph, IID_IMediaControl);
  IMediaEvent* events = Ask<IMediaEvent>(graph, IID_IMediaEvent);
  ASSERT_EQ(control->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // The sink is the graph's one renderer: the graph takes its completion
  // and posts its own, which names no filter.
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, DefaultWaitMs()), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, S_OK);
  EXPECT_EQ(p2, 0);
  events->FreeEventParams(code, p1, p2);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  ASSERT_EQ(sink->Samples().size(), 1u);
  EXPECT_EQ(sink->Samples()[0].bytes, std::vector<uint8_t>(882, 7));

  ASSERT_EQ(control->Stop(), S_OK);
  control->Release();
  events->Release();
  EXPECT_EQ(graph->Release(), 0u);  // it disconnects and lets go of its filters
  EXPECT_EQ(source->Release(), 0u);
  EXPECT_EQ(pass->Release(), 0u);
  EXPECT_EQ(sink->Release(), 0u);
}

LONG_PTR Id(IBaseFilter* filter) { return reinterpret_cast<LONG_PTR>(filter); }

TEST(GraphStreaming, TwoSinksGiveTheApplicationOneCompletion) {
  OrvRegisterMediaClasses();
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  PushSource* sources[2];
  RecordingSink* sinks[2];
  for (int i = 0; i < 2; ++i) {
    sources[i] = PushSource::Create({PcmType(44100, 1)});
    sinks[i] = RecordingSink::Create();
    sources[i]->AddChunk(Chunk::Data(std::vector<uint8_t>(441 * (i + 1), 1)).Times(0, 100000 * (i + 1)).Sync());
    sources[i]->AddEndOfStream();
    const std::wstring n = std::to_wstring(i);
    ASSERT_EQ(graph->AddFilter(sinks[i], (L"Sink" + n).c_str()), S_OK);
    ASSERT_EQ(graph->AddFilter(sources[i], (L"Source" + n).c_str()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(sources[i]->OutputPin(), sinks[i]->InputPin(), nullptr), S_OK);
  }

  IMediaControl* control = Ask<IMediaControl>(graph, IID_IMediaControl);
  IMediaEvent* events = Ask<IMediaEvent>(graph, IID_IMediaEvent);
  ASSERT_EQ(control->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, DefaultWaitMs()), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, S_OK);
  EXPECT_EQ(p2, 0);
  events->FreeEventParams(code, p1, p2);
  // Both sinks had their end of stream before it, and only it came.
  EXPECT_EQ(sinks[0]->EndOfStreamCount(), 1);
  EXPECT_EQ(sinks[1]->EndOfStreamCount(), 1);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);

  // A renderer that reports again is counted once; an EC_COMPLETE that
  // names a filter which renders nothing keeps its name and passes as it
  // is.
  EXPECT_EQ(sinks[0]->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(sources[0]->NotifyEvent(EC_COMPLETE, E_FAIL, Id(sources[1])), S_OK);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, E_FAIL);
  EXPECT_EQ(p2, Id(sources[1]));
  events->FreeEventParams(code, p1, p2);

  ASSERT_EQ(control->Stop(), S_OK);
  control->Release();
  events->Release();
  EXPECT_EQ(graph->Release(), 0u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sources[i]->Release(), 0u);
    EXPECT_EQ(sinks[i]->Release(), 0u);
  }
}

}  // namespace
