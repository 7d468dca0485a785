// Filters on the base classes connected and run directly, without a graph:
// type negotiation, samples with their times, flags and attached types,
// flushes, segments and end-of-stream, the streaming checks, state
// changes and the allocator they commit, quality messages and seeking
// passed upstream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "test_filters.h"

namespace {

using namespace orv::dshow::test;

// Types that differ in their subtype.
const GUID kSubA = {0x7A000001, 0x1111, 0x4222, {0x93, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
// The subtypes differ in Data1 and in the last byte. Type copies the low byte of Data1 into the
// format block, so full types made from them differ in their blocks as well.
const GUID kSubB = {0x7A000002, 0x1111, 0x4222, {0x93, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
const GUID kSubC = {0x7A000003, 0x1111, 0x4222, {0x93, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
const GUID kFormat = {0x7A0000FF, 0x1111, 0x4222, {0x93, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0xFF}};

// Builds a fully specified type with a four-byte format block. For kSubA the block is 1, 2, 3, 1
// and for kSubB it is 1, 2, 3, 2, so a comparison also notices a block that was mixed up or lost.
CMediaType Type(const GUID& sub) {
  const BYTE block[4] = {1, 2, 3, static_cast<BYTE>(sub.Data1)};
  return MakeType(MEDIATYPE_Video, sub, kFormat, block, sizeof block);
}
// GUID_NULL as the major type leaves it open, so such a type matches on the subtype alone. The
// tests use it to ask for a subtype in Connect and to limit what a filter accepts.
CMediaType Partial(const GUID& sub) { return MakeType(GUID_NULL, sub); }

// Fills n bytes that count up from first and wrap after 255. Bytes(4, 50) gives 50, 51, 52, 53, so
// different chunks can be told apart by content.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Stops the filters (downstream first), disconnects every pin and lets the
// filters go.
void TearDownChain(std::vector<CBaseFilter*> downstreamFirst) {
  // All filters stop before any pin is disconnected, because a pin of a filter that is not stopped
  // answers Disconnect with VFW_E_NOT_STOPPED and would keep its peer.
  for (CBaseFilter* f : downstreamFirst) f->Stop();
  for (CBaseFilter* f : downstreamFirst)
    for (int i = 0; i < f->GetPinCount(); ++i) f->GetPin(i)->Disconnect();
  // Connected pins hold each other, so a count of 0 is expected after the disconnects. A reference
  // that a test forgot to release shows up here.
  for (CBaseFilter* f : downstreamFirst) EXPECT_EQ(f->Release(), 0u);
}

// Callers list the sink first so that it already takes samples when the source begins to push; a
// stopped input pin would answer VFW_E_WRONG_STATE. The first failure ends the loop and leaves the
// filters before it running, for TearDownChain to stop.
HRESULT RunAll(std::vector<CBaseFilter*> downstreamFirst, REFERENCE_TIME start = 0) {
  for (CBaseFilter* f : downstreamFirst) {
    const HRESULT hr = f->Run(start);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// ConnectionMediaType fills mt with a copy the caller owns, so the subtype is saved before the
// format block is freed. If the call fails, the expectation reports it and the zeroed mt is used.
GUID ConnectionSubtype(IPin* pin) {
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(pin->ConnectionMediaType(&mt), S_OK);
  const GUID sub = mt.subtype;
  FreeMediaType(mt);
  return sub;
}

// ---------------------------------------------------------------------
// Negotiation.

TEST(Negotiation, TriesThePeersTypesFirstThenItsOwn) {
  // One negotiation: what both sides offer, what the pass-through accepts, and what must come out.
  // An empty passAccepts means it takes any type. proposedToPass lists, in order, the types its
  // input pin was asked about, which shows the path taken as well as the result.
  struct Case {
    const char* what;
    std::vector<GUID> sourceOffers;  // the source takes these too
    std::vector<GUID> passOffers;
    std::vector<GUID> passAccepts;
    const CMediaType* asked;  // the type given to Connect
    HRESULT result;
    GUID chosen;
    std::vector<GUID> proposedToPass;
  };
  // These two are named variables because the cases keep pointers to them, so they must live as
  // long as the table.
  const CMediaType partialB = Partial(kSubB);
  const CMediaType fullC = Type(kSubC);
  // In the first case the peer lists B before A, so B wins although the source lists A first. In
  // the third the peer offers nothing and accepts just B, so the source's A is proposed and
  // refused before B is taken. In the last the source itself refuses the full type, and the peer
  // is not asked at all.
  const Case cases[] = {
      {"the peer's first type", {kSubA, kSubB}, {kSubB, kSubA}, {}, nullptr, S_OK, kSubB, {kSubB}},
      {"the peer's types refused by the source, then the source's", {kSubA}, {kSubC}, {}, nullptr, S_OK, kSubA,
       {kSubA}},
      {"the peer refuses the source's first type", {kSubA, kSubB}, {}, {kSubB}, nullptr, S_OK, kSubB,
       {kSubA, kSubB}},
      {"a partial type picks among them", {kSubA, kSubB}, {kSubA, kSubB}, {}, &partialB, S_OK, kSubB, {kSubB}},
      {"nothing acceptable", {kSubA}, {kSubC}, {kSubB}, nullptr, VFW_E_NO_ACCEPTABLE_TYPES, GUID_NULL, {kSubA}},
      {"a full type the source does not take", {kSubA}, {kSubC}, {}, &fullC, VFW_E_TYPE_NOT_ACCEPTED, GUID_NULL,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Offers are full types, since a connection needs one, while the accept list uses partial
    // types that match by subtype.
    std::vector<CMediaType> sourceTypes, passTypes, accepts;
    for (const GUID& g : c.sourceOffers) sourceTypes.push_back(Type(g));
    for (const GUID& g : c.passOffers) passTypes.push_back(Type(g));
    for (const GUID& g : c.passAccepts) accepts.push_back(Partial(g));
    PushSource* source = PushSource::Create(sourceTypes);
    PassThrough* pass = PassThrough::Create(accepts, passTypes);

    EXPECT_EQ(source->OutputPin()->Connect(pass->InputPin(), c.asked), c.result);
    std::vector<GUID> proposed;
    for (const CMediaType& t : pass->Proposed()) proposed.push_back(t.subtype);
    EXPECT_EQ(proposed, c.proposedToPass);
    IPin* peer = nullptr;
    if (c.result == S_OK) {
      EXPECT_TRUE(IsEqualGUID(ConnectionSubtype(source->OutputPin()), c.chosen));
      EXPECT_TRUE(IsEqualGUID(ConnectionSubtype(pass->InputPin()), c.chosen));
      // ConnectedTo returns a counted pointer. Without the Release below, the source's count would
      // not reach 0 in TearDownChain.
      ASSERT_EQ(pass->InputPin()->ConnectedTo(&peer), S_OK);
      EXPECT_EQ(peer, source->OutputPin());
      peer->Release();
    } else {
      // A failed attempt must leave both ends unconnected, including the input pin that had
      // already been asked about types.
      EXPECT_EQ(source->OutputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
      EXPECT_EQ(pass->InputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
      AM_MEDIA_TYPE mt{};
      EXPECT_EQ(pass->InputPin()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    }
    TearDownChain({pass, source});
  }
}

TEST(Negotiation, TheConnectionTypeCarriesItsFormatBlock) {
  PushSource* source = PushSource::Create({Type(kSubA)});
  RecordingSink* sink = RecordingSink::Create();
  ASSERT_EQ(source->OutputPin()->Connect(sink->InputPin(), nullptr), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&mt), S_OK);
  const CMediaType expected = Type(kSubA);
  // The temporary CMediaType makes its own copy of mt, so mt still owns its block and is freed
  // separately below.
  EXPECT_TRUE(CMediaType(mt) == expected);
  EXPECT_NE(mt.pbFormat, expected.pbFormat);
  FreeMediaType(mt);

  // The sink offered nothing: the source's type was the one proposed.
  ASSERT_EQ(sink->Proposed().size(), 1u);
  EXPECT_TRUE(sink->Proposed()[0] == expected);

  // The enumerator gives the pin's types as copies.
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(source->OutputPin()->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* got[2] = {};
  ULONG fetched = 0;
  // Two types are asked for and the pin has one, so Next answers S_FALSE with fetched at 1. The
  // entry is a separate allocation, which is why DeleteMediaType is used rather than
  // FreeMediaType: it frees the structure as well as the block.
  EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_TRUE(CMediaType(*got[0]) == expected);
  DeleteMediaType(got[0]);
  types->Release();
  TearDownChain({sink, source});
}

TEST(Negotiation, RefusesWhatCannotConnect) {
  PushSource* source = PushSource::Create({Type(kSubA)});
  PushSource* other = PushSource::Create({Type(kSubA)});
  RecordingSink* sink = RecordingSink::Create();
  RecordingSink* second = RecordingSink::Create();

  EXPECT_EQ(source->OutputPin()->Connect(other->OutputPin(), nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(source->OutputPin()->Connect(nullptr, nullptr), E_POINTER);
  ASSERT_EQ(source->OutputPin()->Connect(sink->InputPin(), nullptr), S_OK);
  EXPECT_EQ(source->OutputPin()->Connect(second->InputPin(), nullptr), VFW_E_ALREADY_CONNECTED);
  // ReceiveConnection is called directly here, so the input pin records the source as its peer
  // while the source stays connected to the first sink. The disconnect that follows therefore
  // undoes just one side, and a repeated one answers S_FALSE.
  EXPECT_EQ(second->InputPin()->ReceiveConnection(source->OutputPin(), &sink->Proposed()[0]), S_OK);
  EXPECT_EQ(second->InputPin()->Disconnect(), S_OK);
  EXPECT_EQ(second->InputPin()->Disconnect(), S_FALSE);

  // Running pins keep their connections.
  ASSERT_EQ(RunAll({sink, source}), S_OK);
  // Both of these filters are stopped, so they can connect while the other pair runs. Once second
  // runs, its pin refuses to disconnect too.
  EXPECT_EQ(other->OutputPin()->Connect(second->InputPin(), nullptr), S_OK);
  EXPECT_EQ(sink->InputPin()->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(other->Stop(), S_OK);
  ASSERT_EQ(second->Run(0), S_OK);
  EXPECT_EQ(second->InputPin()->Disconnect(), VFW_E_NOT_STOPPED);
  TearDownChain({second, other, sink, source});
}

// A sink whose check writes its verdict into the proposed format block, as
// decoders that announce their output format there do.
class RewritingSink : public CBaseFilter {
 public:
  // The base class gets the address of lock_ before that member is constructed, so it may store
  // the pointer but not lock it yet. The AddRef in the body gives the creator the first reference,
  // which TearDownChain releases.
  RewritingSink() : CBaseFilter(L"RewritingSink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {
    NonDelegatingAddRef();
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  IPin* Input() { return &pin_; }

 private:
  class Pin : public CBaseInputPin {
   public:
    Pin(CBaseFilter* f, CCritSec* lock) : CBaseInputPin(L"RewritingSink input", f, lock, nullptr, L"Input") {}
    // The pointer to the type is const but the bytes behind pbFormat are not, so the write lands
    // in whichever block the caller passed. The length check keeps it from touching an empty
    // block.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
      if (pmt->cbFormat < 1) return VFW_E_INVALIDMEDIATYPE;
      pmt->pbFormat[0] = 0xEE;
      return S_OK;
    }
  };
  // Declared before pin_, so the lock exists when the pin is constructed with it and is destroyed
  // after the pin.
  CCritSec lock_;
  Pin pin_;
};

// The check writes 0xEE over the first byte of the block, which starts as 1. Seeing 0xEE in asked
// afterwards proves that the pin checked the caller's own block and not a private copy.
TEST(Negotiation, ACheckThatRewritesTheProposedTypeReachesTheProposer) {
  auto* sink = new RewritingSink;
  PushSource* source = PushSource::Create({Type(kSubA)});
  CMediaType asked = Type(kSubA);
  EXPECT_EQ(sink->Input()->QueryAccept(&asked), S_OK);
  EXPECT_EQ(asked.pbFormat[0], 0xEE);

  // Restores the first byte to 1, so the 0xEE seen after Connect must come from that call and not
  // from the QueryAccept above.
  asked = Type(kSubA);
  ASSERT_EQ(source->OutputPin()->Connect(sink->Input(), &asked), S_OK);
  EXPECT_EQ(asked.pbFormat[0], 0xEE);
  AM_MEDIA_TYPE sinkType{}, sourceType{};
  ASSERT_EQ(sink->Input()->ConnectionMediaType(&sinkType), S_OK);
  ASSERT_EQ(source->OutputPin()->ConnectionMediaType(&sourceType), S_OK);
  EXPECT_EQ(sinkType.pbFormat[0], 0xEE);
  EXPECT_EQ(sourceType.pbFormat[0], 1);  // the source kept what it proposed
  FreeMediaType(sinkType);
  FreeMediaType(sourceType);
  TearDownChain({sink, source});
}

// ---------------------------------------------------------------------
// Streaming through source -> pass-through -> sink.

struct Chain {
  // Builds and connects the three filters. The pass-through has empty lists, so the source's first
  // type decides the connection. EXPECT is used because a fatal assertion cannot return from a
  // constructor.
  explicit Chain(std::vector<CMediaType> types, long buffers = 4) {
    source = PushSource::Create(std::move(types), buffers);
    pass = PassThrough::Create({}, {}, buffers);
    sink = RecordingSink::Create();
    EXPECT_EQ(source->OutputPin()->Connect(pass->InputPin(), nullptr), S_OK);
    EXPECT_EQ(pass->OutputPin()->Connect(sink->InputPin(), nullptr), S_OK);
  }
  // Runs on each way out of a test, also when an ASSERT returns early, so the filters are stopped
  // and released in those cases too.
  ~Chain() { TearDownChain({sink, pass, source}); }
  HRESULT Run() { return RunAll({sink, pass, source}); }

  PushSource* source;
  PassThrough* pass;
  RecordingSink* sink;
};

TEST(Streaming, TimesFlagsAndAttachedTypesArrive) {
  Chain chain({Type(kSubA), Type(kSubB)});
  const CMediaType changed = Type(kSubB);
  // The source's script is queued before Run, so the order of the events is fixed: a segment, four
  // samples and the end of stream.
  chain.source->AddNewSegment(1000, 90000000, 1.0);
  chain.source->AddChunk(Chunk::Data(Bytes(100, 0)).Times(0, 400000).MediaTimes(0, 3).Sync().Discontinuity());
  chain.source->AddChunk(Chunk::Data(Bytes(200, 7)).Times(400000, 800000).Preroll());
  chain.source->AddChunk(Chunk::Data(Bytes(50, 9)).StartOnly(800000).Attach(changed).Sync());
  chain.source->AddChunk(Chunk::Data(Bytes(10, 1)));
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForEndOfStream());

  const std::vector<Received> got = chain.sink->Samples();
  ASSERT_EQ(got.size(), 4u);
  // times is the result expected from GetTime. start and stop are compared just when that result
  // is a success; type tells whether a media type came attached to the sample.
  struct Expected {
    size_t bytes;
    HRESULT times;
    REFERENCE_TIME start, stop;
    bool sync, preroll, discontinuity, mediaTime, type;
  };
  // The third chunk has a start and no stop: GetTime then answers VFW_S_NO_STOP_TIME, which is
  // still a success, and gives a stop one unit after the start, 800001. The last chunk has no
  // times, so its zeros are not compared.
  const Expected expected[] = {
      {100, S_OK, 0, 400000, true, false, true, true, false},
      {200, S_OK, 400000, 800000, false, true, false, false, false},
      {50, VFW_S_NO_STOP_TIME, 800000, 800001, true, false, false, false, true},
      {10, VFW_E_SAMPLE_TIME_NOT_SET, 0, 0, false, false, false, false, false},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Received& r = got[i];
    const Expected& e = expected[i];
    EXPECT_EQ(r.bytes.size(), e.bytes);
    EXPECT_EQ(r.timeResult, e.times);
    if (SUCCEEDED(e.times)) {
      EXPECT_EQ(r.start, e.start);
      EXPECT_EQ(r.stop, e.stop);
    }
    EXPECT_EQ(r.sync, e.sync);
    EXPECT_EQ(r.preroll, e.preroll);
    EXPECT_EQ(r.discontinuity, e.discontinuity);
    EXPECT_EQ(r.mediaTimeResult == S_OK, e.mediaTime);
    EXPECT_EQ(r.type != nullptr, e.type);
  }
  EXPECT_EQ(got[0].bytes, Bytes(100, 0));
  EXPECT_EQ(got[0].mediaStop, 3);
  // An ASSERT, because the next line dereferences the type.
  ASSERT_TRUE(got[2].type);
  EXPECT_TRUE(*got[2].type == changed);
  // The sink checked the attached type (and took it: it takes any).
  ASSERT_FALSE(chain.sink->Proposed().empty());
  EXPECT_TRUE(chain.sink->Proposed().back() == changed);

  const std::vector<StreamEvent> events = chain.sink->Events();
  // One segment, four samples and one end of stream make six events, and the segment must come
  // ahead of the first sample.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, StreamEvent::kNewSegment);
  EXPECT_EQ(events[0].start, 1000);
  EXPECT_EQ(events[0].stop, 90000000);
  EXPECT_EQ(events[0].rate, 1.0);
  for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(events[i].kind, StreamEvent::kSample);
  EXPECT_EQ(events[5].kind, StreamEvent::kEndOfStream);
  EXPECT_EQ(chain.sink->EndOfStreamCount(), 1);
  // Waits for the source as well as the sink, so that the results of all four deliveries are in
  // before they are compared.
  ASSERT_TRUE(chain.source->WaitUntilDone());
  EXPECT_EQ(chain.source->DeliveryResults(), (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK}));
}

// The second of three chunks is sent between the begin and the end of a flush. It must be answered
// with S_FALSE and leave no trace at the sink, while the chunk after the flush arrives as usual.
TEST(Streaming, AFlushDropsWhatArrivesInsideIt) {
  Chain chain({Type(kSubA)});
  chain.source->AddChunk(Chunk::Data(Bytes(8, 1)).Times(0, 10));
  chain.source->AddBeginFlush();
  chain.source->AddChunk(Chunk::Data(Bytes(8, 2)).Times(10, 20));
  chain.source->AddEndFlush();
  chain.source->AddNewSegment(0, 500, 2.0);
  chain.source->AddChunk(Chunk::Data(Bytes(8, 3)).Times(20, 30));
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForEndOfStream());
  ASSERT_TRUE(chain.source->WaitUntilDone());

  // The pass-through answered S_FALSE for the sample inside the flush.
  EXPECT_EQ(chain.source->DeliveryResults(), (std::vector<HRESULT>{S_OK, S_FALSE, S_OK}));
  const std::vector<StreamEvent> events = chain.sink->Events();
  std::vector<StreamEvent::Kind> kinds;
  for (const StreamEvent& e : events) kinds.push_back(e.kind);
  // No sample stands between the two flush events, and the new segment comes before the sample
  // that belongs to it.
  EXPECT_EQ(kinds, (std::vector<StreamEvent::Kind>{StreamEvent::kSample, StreamEvent::kBeginFlush,
                                                   StreamEvent::kEndFlush, StreamEvent::kNewSegment,
                                                   StreamEvent::kSample, StreamEvent::kEndOfStream}));
  EXPECT_EQ(events[3].rate, 2.0);
  const std::vector<Received> got = chain.sink->Samples();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].bytes, Bytes(8, 3));
}

TEST(Streaming, AOneBufferAllocatorWaitsUntilTheSinkLetsGo) {
  // One buffer from the source to the pass-through, one from there on.
  Chain chain({Type(kSubA)}, 1);
  ALLOCATOR_PROPERTIES props{};
  // Set before the chain runs, so that the very first sample is kept and its buffer does not
  // return to the allocator.
  chain.sink->HoldSamples(true);
  // Three chunks with times 0 to 10, 10 to 20 and 20 to 30. With one buffer on each connection,
  // the second cannot reach the sink until the first is let go.
  for (uint8_t i = 0; i < 3; ++i) chain.source->AddChunk(Chunk::Data(Bytes(4, i)).Times(i * 10, i * 10 + 10));
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForSamples(1));

  IMemInputPin* input = nullptr;
  ASSERT_EQ(chain.sink->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
  input->Release();
  ASSERT_EQ(allocator->GetProperties(&props), S_OK);
  // Every buffer of the sink's allocator is out: asking without waiting fails.
  IMediaSample* extra = nullptr;
  // With one buffer in all, the sample the sink holds is the whole pool. AM_GBF_NOWAIT turns what
  // would be an endless wait in this thread into VFW_E_TIMEOUT.
  EXPECT_EQ(props.cBuffers, 1);
  EXPECT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  allocator->Release();

  // However long the pass-through waits, nothing more arrives while the
  // sink holds the buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(chain.sink->Samples().size(), 1u);
  EXPECT_EQ(chain.sink->HeldCount(), 1u);

  // Holding is switched off before the held sample is released. The other way round, the next
  // sample could arrive in between, be held as well and stall the stream before its end.
  chain.sink->HoldSamples(false);
  chain.sink->ReleaseHeld();
  ASSERT_TRUE(chain.sink->WaitForEndOfStream());
  EXPECT_EQ(chain.sink->Samples().size(), 3u);
}

TEST(Streaming, QualityMessagesGoUpstream) {
  Chain chain({Type(kSubA)});
  // Makes the sink report each sample as 200000 late. The one sample starts at 5000, so the source
  // should receive a single Famine message with that lateness and that time stamp.
  chain.sink->SetLateness(200000);
  chain.source->AddChunk(Chunk::Data(Bytes(4, 0)).Times(5000, 6000));
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.sink->WaitForEndOfStream());
  ASSERT_TRUE(chain.source->WaitUntilDone());
  const std::vector<Quality> q = chain.source->QualityReceived();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Type, Famine);
  EXPECT_EQ(q[0].Late, 200000);
  EXPECT_EQ(q[0].TimeStamp, 5000);

  // The fields are type, proportion, lateness and time stamp. The message is sent by hand from the
  // sink and must pass through the middle filter to become the second one at the source.
  Quality flood{Flood, 800, -100, 42};
  EXPECT_EQ(chain.sink->SendQuality(flood), S_OK);
  ASSERT_EQ(chain.source->QualityReceived().size(), 2u);
  EXPECT_EQ(chain.source->QualityReceived()[1].Proportion, 800);
}

// Seeking is asked of the pass-through's output pin, which has no answer of its own: it fails
// until the input pin is connected and then reports the source's duration. The output pin itself
// stays unconnected throughout.
TEST(Streaming, SeekingPassesUpstream) {
  PushSource* source = PushSource::Create({Type(kSubA)});
  PassThrough* pass = PassThrough::Create();
  source->SetDuration(70000000);

  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(pass->OutputPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);

  ASSERT_EQ(source->OutputPin()->Connect(pass->InputPin(), nullptr), S_OK);
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 70000000);
  LONGLONG to = 30000000;
  // Just the current position is set; AM_SEEKING_NoPositioning leaves the stop alone, so a null
  // pointer can be given for it. The source must then have seen one position, 30000000.
  EXPECT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(source->PositionsSet(), (std::vector<LONGLONG>{30000000}));

  // The pass-through object is part of the pin: same identity, same count.
  IPin* pin = nullptr;
  ASSERT_EQ(seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)), S_OK);
  EXPECT_EQ(pin, pass->OutputPin());
  pin->Release();
  seeking->Release();
  TearDownChain({pass, source});
}

// ---------------------------------------------------------------------
// States and the streaming checks, driven by hand.

// A sample from an allocator of its own.
struct LooseSample {
  // Makes an allocator with a single 64-byte buffer and takes that buffer out. While sample is
  // held, a further waiting GetBuffer on this allocator would block.
  LooseSample() {
    EXPECT_EQ(CreateMemoryAllocator(&allocator), S_OK);
    ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
    EXPECT_EQ(allocator->SetProperties(&want, &got), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  }
  // The sample goes back before the allocator is released, so the count can reach 0. sample is
  // used unchecked, so a test that releases it must put another in its place.
  ~LooseSample() {
    sample->Release();
    allocator->Decommit();
    EXPECT_EQ(allocator->Release(), 0u);
  }
  IMemAllocator* allocator = nullptr;
  IMediaSample* sample = nullptr;
};

// Walks one input pin through its states with the same sample: unconnected, stopped, paused,
// flushing and running. Receive is called directly, so each answer comes from the pin's own
// checks.
TEST(StreamingChecks, ReceiveAnswersAsTheStateAllows) {
  PushSource* source = PushSource::Create({Type(kSubA)});
  RecordingSink* sink = RecordingSink::Create();
  IMemInputPin* input = nullptr;
  ASSERT_EQ(sink->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  LooseSample loose;

  EXPECT_EQ(input->Receive(loose.sample), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(source->OutputPin()->Connect(sink->InputPin(), nullptr), S_OK);
  EXPECT_EQ(input->Receive(loose.sample), VFW_E_WRONG_STATE);
  EXPECT_EQ(sink->InputPin()->EndOfStream(), VFW_E_WRONG_STATE);
  ASSERT_EQ(sink->Pause(), S_OK);
  EXPECT_EQ(input->Receive(loose.sample), S_OK);
  ASSERT_EQ(sink->InputPin()->BeginFlush(), S_OK);
  EXPECT_EQ(input->Receive(loose.sample), S_FALSE);
  ASSERT_EQ(sink->InputPin()->EndFlush(), S_OK);
  ASSERT_EQ(sink->Run(0), S_OK);
  long done = -1;
  // The same sample is sent twice, so done must be 2. It starts at -1 to show that the call wrote
  // it.
  IMediaSample* two[2] = {loose.sample, loose.sample};
  EXPECT_EQ(input->ReceiveMultiple(two, 2, &done), S_OK);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(sink->Samples().size(), 3u);  // the one paused and the two running
  // A renderer with no output pin may block.
  EXPECT_EQ(input->ReceiveCanBlock(), S_OK);

  // A type the sink does not take, attached to a sample: a run-time error.
  RecordingSink* picky = RecordingSink::Create({Partial(kSubA)});
  IMemInputPin* pickyInput = nullptr;
  ASSERT_EQ(picky->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pickyInput)), S_OK);
  PushSource* other = PushSource::Create({Type(kSubA)});
  ASSERT_EQ(other->OutputPin()->Connect(picky->InputPin(), nullptr), S_OK);
  ASSERT_EQ(picky->Run(0), S_OK);
  CMediaType wrong = Type(kSubC);
  loose.sample->SetMediaType(&wrong);
  EXPECT_EQ(pickyInput->Receive(loose.sample), VFW_E_INVALIDMEDIATYPE);
  loose.sample->SetMediaType(nullptr);
  // The attached type is gone, yet the pin still refuses: the earlier bad type has put it into an
  // error state that a good sample does not clear.
  EXPECT_EQ(pickyInput->Receive(loose.sample), VFW_E_RUNTIME_ERROR);
  pickyInput->Release();
  input->Release();
  TearDownChain({picky, other});
  TearDownChain({sink, source});
}

// A clock that stands still until the test sets now, which makes stream times exact. Just GetTime
// works; the advise methods answer E_NOTIMPL, so it cannot serve a filter that waits on the clock.
class ManualClock : public orv::com::Unknown<ManualClock, IReferenceClock> {
 public:
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IReferenceClock) ? static_cast<IReferenceClock*>(this) : nullptr; }
  STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
    *t = now;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
  REFERENCE_TIME now = 0;
};

TEST(FilterStates, PauseCommitsStopDecommitsAndStreamTimeFollowsTheClock) {
  PushSource* source = PushSource::Create({Type(kSubA)}, 2);
  RecordingSink* sink = RecordingSink::Create();
  ASSERT_EQ(source->OutputPin()->Connect(sink->InputPin(), nullptr), S_OK);
  IMemInputPin* input = nullptr;
  ASSERT_EQ(sink->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
  input->Release();

  IMediaSample* sample = nullptr;
  // AM_GBF_NOWAIT makes GetBuffer return at once, so its result tells whether the allocator is
  // committed. A connection alone does not commit it.
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
  FILTER_STATE state;
  struct Step {
    HRESULT (*change)(CBaseFilter*);
    FILTER_STATE expected;
    bool committed;
  };
  // Every step applies to both filters and then probes the allocator. The fourth runs straight
  // from stopped and must still find it committed, since Run passes through the paused state,
  // where the commit happens.
  const Step steps[] = {
      {[](CBaseFilter* f) { return f->Pause(); }, State_Paused, true},
      {[](CBaseFilter* f) { return f->Run(0); }, State_Running, true},
      {[](CBaseFilter* f) { return f->Stop(); }, State_Stopped, false},
      {[](CBaseFilter* f) { return f->Run(0); }, State_Running, true},  // through paused
      {[](CBaseFilter* f) { return f->Pause(); }, State_Paused, true},
      {[](CBaseFilter* f) { return f->Stop(); }, State_Stopped, false},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(s.change(sink), S_OK);
    ASSERT_EQ(s.change(source), S_OK);
    ASSERT_EQ(source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, s.expected);
    const HRESULT got = allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
    EXPECT_EQ(got, s.committed ? S_OK : VFW_E_NOT_COMMITTED) << s.expected;
    // The probe's buffer is returned at once, so that the next steps and the wait below start with
    // both buffers free.
    if (got == S_OK) sample->Release();
  }

  // A delivery waiting for a buffer gives up when the filter stops.
  ASSERT_EQ(source->Pause(), S_OK);
  // Takes both of the allocator's two buffers, so the thread below has to wait in GetBuffer.
  IMediaSample* held[2] = {};
  ASSERT_EQ(allocator->GetBuffer(&held[0], nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&held[1], nullptr, nullptr, 0), S_OK);
  std::atomic<HRESULT> waited{S_OK};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    IMediaSample* s = nullptr;
    waited = allocator->GetBuffer(&s, nullptr, nullptr, 0);
    returned = true;
  });
  // Gives the thread time to reach GetBuffer. It must still be waiting then, as no buffer has come
  // back.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  // Stopping the source decommits the allocator, which wakes the waiter with VFW_E_NOT_COMMITTED.
  // The test joins the thread before it reads the result, and the buffers still held are released
  // after that.
  ASSERT_EQ(source->Stop(), S_OK);
  waiter.join();
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  held[0]->Release();
  held[1]->Release();
  allocator->Release();

  // Stream time: the clock's time since the start given to Run.
  CRefTime t;
  EXPECT_EQ(sink->StreamTime(t), VFW_E_NO_CLOCK);
  auto* clock = new ManualClock;
  clock->now = 5000000;
  ASSERT_EQ(sink->SetSyncSource(clock), S_OK);
  // With the clock at 5000000 and a start of 1000000, the stream time is the difference, 4000000.
  ASSERT_EQ(sink->Run(1000000), S_OK);
  ASSERT_EQ(sink->StreamTime(t), S_OK);
  EXPECT_EQ(static_cast<REFERENCE_TIME>(t), 4000000);
  IReferenceClock* got = nullptr;
  ASSERT_EQ(sink->GetSyncSource(&got), S_OK);
  EXPECT_EQ(got, clock);
  got->Release();
  // Makes the sink drop its reference to the clock, so that the test's own Release on the next
  // line is the last one.
  ASSERT_EQ(sink->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(clock->Release(), 0u);
  TearDownChain({sink, source});
}

TEST(FilterPins, AreFoundByIndexNameAndEnumeration) {
  PassThrough* pass = PassThrough::Create();
  EXPECT_EQ(pass->GetPin(0), pass->InputPin());
  EXPECT_EQ(pass->GetPin(1), pass->OutputPin());
  EXPECT_EQ(pass->GetPin(2), nullptr);

  IEnumPins* pins = nullptr;
  ASSERT_EQ(pass->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // Three pins are asked for and two exist, so Next gives S_FALSE with fetched at 2. Each returned
  // pin carries a reference, released below.
  EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], pass->InputPin());
  EXPECT_EQ(got[1], pass->OutputPin());
  got[0]->Release();
  got[1]->Release();
  EXPECT_EQ(pins->Reset(), S_OK);
  // After Reset the enumerator is back at the first pin, and skipping three of two again answers
  // S_FALSE.
  EXPECT_EQ(pins->Skip(3), S_FALSE);
  pins->Release();

  IPin* found = nullptr;
  ASSERT_EQ(pass->FindPin(L"Output", &found), S_OK);
  EXPECT_EQ(found, pass->OutputPin());
  found->Release();
  // found still holds the old pointer before this call. A failed search must set it to null, so
  // that a caller cannot use a stale pin.
  EXPECT_EQ(pass->FindPin(L"Nothing", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  PIN_INFO info{};
  ASSERT_EQ(pass->InputPin()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(pass));
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_STREQ(info.achName, L"Input");
  // QueryPinInfo hands out the filter with a reference, which has to be released before the counts
  // are checked at the end.
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(pass->OutputPin()->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"Output");
  CoTaskMemFree(id);

  // Outside a graph there is no one to tell.
  EXPECT_EQ(pass->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
  // A pin counts on its filter.
  pass->InputPin()->AddRef();
  // The pin's AddRef raised the filter's count from 1 to 2, so this leaves 1. The pin's Release
  // then reaches 0 and destroys the filter, so neither may be used afterwards and TearDownChain is
  // not called.
  EXPECT_EQ(pass->Release(), 1u);
  EXPECT_EQ(pass->InputPin()->Release(), 0u);
}

// ---------------------------------------------------------------------
// Samples and allocators by themselves.

TEST(Allocator, RefusesChangesItCannotMake) {
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  // The fields are buffer count, size, alignment and prefix. An alignment of 3 is refused because
  // it is not a power of two.
  ALLOCATOR_PROPERTIES want{2, 100, 3, 0}, got{};
  EXPECT_EQ(allocator->SetProperties(&want, &got), VFW_E_BADALIGN);
  want.cbAlign = 16;
  want.cbPrefix = 8;
  ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
  EXPECT_EQ(got.cBuffers, 2);
  // 100 bytes and a prefix of 8 make 108, rounded up to 112 as a multiple of 16. Less the prefix,
  // 104 bytes remain for data.
  EXPECT_EQ(got.cbBuffer, 104);  // with the prefix, whole units of 16
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);

  IMediaSample* a = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
  BYTE* data = nullptr;
  a->GetPointer(&data);
  // The alignment applies to the start of the prefix, 8 bytes before the data, so the data pointer
  // itself is not a multiple of 16.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data - 8) % 16, 0u);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  // A decommit is not enough to change the properties: a buffer that is still out blocks it with a
  // different error, and the change succeeds once that buffer is back.
  EXPECT_EQ(allocator->SetProperties(&want, &got), VFW_E_BUFFERS_OUTSTANDING);
  a->Release();
  EXPECT_EQ(allocator->SetProperties(&want, &got), S_OK);
  EXPECT_EQ(allocator->Release(), 0u);
}

// Sets everything a sample can carry, sends it back and takes it out again. The allocator has one
// buffer, so the second GetBuffer can only return the same sample, and whatever it still carried
// would show.
TEST(Allocator, ASampleComesBackWithNothingOfItsLastUse) {
  LooseSample loose;
  IMediaSample* s = loose.sample;
  EXPECT_EQ(s->GetSize(), 64);
  EXPECT_EQ(s->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(10), S_OK);
  REFERENCE_TIME start = 5, stop = 9;
  LONGLONG ms = 1, me = 2;
  s->SetTime(&start, &stop);
  s->SetMediaTime(&ms, &me);
  s->SetSyncPoint(TRUE);
  s->SetPreroll(TRUE);
  s->SetDiscontinuity(TRUE);
  CMediaType t = Type(kSubA);
  s->SetMediaType(&t);
  AM_MEDIA_TYPE* attached = nullptr;
  ASSERT_EQ(s->GetMediaType(&attached), S_OK);
  EXPECT_TRUE(CMediaType(*attached) == t);
  DeleteMediaType(attached);

  // Back to the allocator and out again.
  s->AddRef();
  // An extra reference taken and dropped leaves 1, so the sample stays out. The next Release is
  // the last one and returns it to the allocator.
  EXPECT_EQ(s->Release(), 1u);
  loose.sample->Release();
  loose.sample = nullptr;
  ASSERT_EQ(loose.allocator->GetBuffer(&loose.sample, &start, nullptr, 0), S_OK);
  s = loose.sample;
  // The length is back to the full 64 bytes, not the 10 set before.
  EXPECT_EQ(s->GetActualDataLength(), 64);
  REFERENCE_TIME a = 0, b = 0;
  EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);  // the start GetBuffer was given
  EXPECT_EQ(a, 5);
  EXPECT_EQ(s->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->GetMediaType(&attached), S_FALSE);
  EXPECT_EQ(attached, nullptr);
  EXPECT_EQ(s->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
}

// ---------------------------------------------------------------------
// Media types.

class Counted : public orv::com::Unknown<Counted, IPersist> {
 public:
  void* Find(REFIID) { return nullptr; }
  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  // Reads the count by adding a reference and returning what Release reports. With two holders it
  // goes 2, 3, 2 and gives 2.
  ULONG Count() {
    AddRef();
    return Release();
  }
};

TEST(MediaTypes, CopiesOwnTheirBlockAndHoldTheirObject) {
  auto* unk = new Counted;
  CMediaType original = Type(kSubA);
  // No AddRef here: the type takes over the reference from creation and gives it up when it is
  // destroyed, so the test does not release unk itself.
  original.pUnk = unk;  // the type holds the reference made above

  AM_MEDIA_TYPE copy{};
  ASSERT_EQ(CopyMediaType(&copy, &original), S_OK);
  EXPECT_NE(copy.pbFormat, original.pbFormat);
  EXPECT_TRUE(CMediaType(copy) == original);
  EXPECT_EQ(unk->Count(), 2u);  // the original's and the copy's (the temporary has gone)
  // Frees the block, releases the object and clears those fields, but leaves the structure alone,
  // as it is a local variable. DeleteMediaType below also frees the structure that CreateMediaType
  // allocated.
  FreeMediaType(copy);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(unk->Count(), 1u);

  AM_MEDIA_TYPE* task = CreateMediaType(&original);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(unk->Count(), 2u);
  DeleteMediaType(task);
  EXPECT_EQ(unk->Count(), 1u);

  CMediaType assigned;
  assigned = original;
  EXPECT_TRUE(assigned == original);
  // Grows the block from 4 to 6 bytes. The old bytes stay, so byte 3 is still the low byte of
  // kSubA.Data1, and the new ones are zero. Changing this copy must not touch the original, which
  // now compares as different.
  assigned.ReallocFormatBuffer(6);
  EXPECT_EQ(assigned.FormatLength(), 6u);
  EXPECT_EQ(assigned.Format()[3], static_cast<BYTE>(kSubA.Data1));
  EXPECT_EQ(assigned.Format()[5], 0);
  EXPECT_TRUE(assigned != original);

  // An open field in the partial type matches anything: video has a major type and no subtype, the
  // other two the reverse. partialB fails because its subtype is set and differs.
  const CMediaType partialA = Partial(kSubA), partialB = Partial(kSubB);
  const CMediaType video = MakeType(MEDIATYPE_Video, GUID_NULL);
  EXPECT_TRUE(original.MatchesPartial(&partialA));
  EXPECT_FALSE(original.MatchesPartial(&partialB));
  EXPECT_TRUE(original.MatchesPartial(&video));
  EXPECT_TRUE(partialA.IsPartiallySpecified());
  EXPECT_FALSE(original.IsPartiallySpecified());
}

// ---------------------------------------------------------------------
// The recording sink's files.

TEST(RecordingSinkFiles, WritesWaveAndRawData) {
  PushSource* source = PushSource::Create({PcmType(48000, 2)});
  RecordingSink* sink = RecordingSink::Create();
  ASSERT_EQ(source->OutputPin()->Connect(sink->InputPin(), nullptr), S_OK);
  // At 48000 Hz with two 16-bit channels a frame is 4 bytes, so 8 bytes are two frames, about 416
  // units of 100 ns. The next 4 bytes add one frame and end at 625.
  source->AddChunk(Chunk::Data(Bytes(8, 10)).Times(0, 416));
  source->AddChunk(Chunk::Data(Bytes(4, 50)).Times(416, 625));
  source->AddEndOfStream();
  ASSERT_EQ(RunAll({sink, source}), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream());

  // The process id keeps test programs that run at the same time from writing the same files.
  const std::string base = ::testing::TempDir() + "dshowbase-sink-" + std::to_string(getpid());
  ASSERT_TRUE(sink->WriteWav(base + ".wav"));
  ASSERT_TRUE(sink->WriteRaw(base + ".raw"));
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<uint8_t> data = Bytes(8, 10);
  const std::vector<uint8_t> tail = Bytes(4, 50);
  data.insert(data.end(), tail.begin(), tail.end());
  EXPECT_EQ(read(base + ".raw"), data);
  const std::vector<uint8_t> wav = read(base + ".wav");
  // A 44-byte header and the 12 bytes of the two chunks. This is an ASSERT because the reads below
  // index the vector without a bounds check.
  ASSERT_EQ(wav.size(), 44u + 12u);
  // WAVE fields are little-endian. The top byte is made unsigned before the shift, as shifting a
  // value of 128 or more by 24 would not fit in an int.
  auto u32 = [&wav](size_t at) { return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | uint32_t(wav[at + 3]) << 24; };
  auto u16 = [&wav](size_t at) { return wav[at] | wav[at + 1] << 8; };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 56 less 8 is 48.
  EXPECT_EQ(u32(4), 36u + 12u);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1);       // PCM
  EXPECT_EQ(u16(22), 2);       // channels
  EXPECT_EQ(u32(24), 48000u);  // rate
  // Bytes per second: 48000 frames of 4 bytes each, from two channels of 2 bytes.
  EXPECT_EQ(u32(28), 192000u);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(u32(40), 12u);
  EXPECT_EQ(std::vector<uint8_t>(wav.begin() + 44, wav.end()), data);
  std::remove((base + ".wav").c_str());
  std::remove((base + ".raw").c_str());

  // A connection without a wave format writes no WAVE file.
  PushSource* video = PushSource::Create({Type(kSubA)});
  RecordingSink* other = RecordingSink::Create();
  ASSERT_EQ(video->OutputPin()->Connect(other->InputPin(), nullptr), S_OK);
  EXPECT_FALSE(other->WriteWav(base + "-none.wav"));
  TearDownChain({other, video});
  TearDownChain({sink, source});
}

// ---------------------------------------------------------------------
// The null sink.

TEST(NullSink, TakesTheChosenTypeAndCountsWhatIsNotFlushed) {
  // A type it was not given is refused.
  PushSource* stranger = PushSource::Create({Type(kSubB)});
  NullSink* picky = NullSink::Create({Partial(kSubA)});
  EXPECT_EQ(stranger->OutputPin()->Connect(picky->InputPin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  TearDownChain({picky, stranger});

  // The source lists kSubB first, but the sink accepts just kSubA, so the connection has to move
  // on to the second type.
  PushSource* source = PushSource::Create({Type(kSubB), Type(kSubA)});
  NullSink* sink = NullSink::Create({Partial(kSubA)});
  ASSERT_EQ(source->OutputPin()->Connect(sink->InputPin(), nullptr), S_OK);
  EXPECT_EQ(ConnectionSubtype(sink->InputPin()), kSubA);
  source->AddChunk(Chunk::Data(Bytes(100, 1)).Times(0, 10).Sync());
  // An empty chunk still counts as a sample, though it adds no bytes.
  source->AddChunk(Chunk::Data({}).Times(10, 10));
  source->AddBeginFlush();
  source->AddChunk(Chunk::Data(Bytes(7, 1)).Times(10, 20));  // refused: flushing
  source->AddEndFlush();
  source->AddNewSegment(0, 100, 1.0);
  source->AddChunk(Chunk::Data(Bytes(30, 1)).Times(0, 10));
  source->AddEndOfStream();
  ASSERT_EQ(RunAll({sink, source}), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream());
  ASSERT_TRUE(source->WaitUntilDone());
  // The samples of 100, 0 and 30 bytes count, giving 3 samples and 130 bytes. The 7 bytes sent
  // during the flush are in neither total and appear as S_FALSE in the source's results.
  EXPECT_EQ(sink->SampleCount(), 3u);
  EXPECT_EQ(sink->ByteCount(), 130u);
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  EXPECT_EQ(source->DeliveryResults(), (std::vector<HRESULT>{S_OK, S_OK, S_FALSE, S_OK}));
  TearDownChain({sink, source});
}

}  // namespace
