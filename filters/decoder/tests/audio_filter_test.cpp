// OrvKxAudio.ax through COM, as a player sees it: its registration, the
// class factory, the pins and the types they take and offer, the buffers it
// asks for, the answers of Receive and Run, the rate property and the
// settings interface. Every filter is made by CoCreateInstance from a
// module registered into the test's own registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_filter_fixture.h"
#include "dshow/formats.h"
#include "test_filters.h"
#include "win32/registry.h"

namespace {

using namespace audiofiltertest;
using orv::dshow::test::PushSource;
using orv::dshow::test::RecordingSink;
using orv::dshow::test::StreamEvent;

TEST(AudioFilterModule, RegistersTheFilterWithItsPinsAndTypesAndThePage) {
  RegisteredFilter module;
  const std::string filterKey = "CLSID\\" + GuidText(CLSID_OrvKxAudio);
  const std::string pageKey = "CLSID\\" + GuidText(CLSID_OrvKxAudioPropertyPage);
  EXPECT_EQ(Text(ClassesValue(filterKey, nullptr)), "OrvKxAudio");
  EXPECT_EQ(Text(ClassesValue(filterKey + "\\InprocServer32", nullptr)), module.ModulePath());
  EXPECT_EQ(Text(ClassesValue(pageKey, nullptr)), "OrvMPEGAudio Property Page");
  EXPECT_EQ(Text(ClassesValue(pageKey + "\\InprocServer32", nullptr)), module.ModulePath());

  // The filter's record is not under its own class key but under the category's Instance key, so
  // it needs a separate look here and again after unregistering.
  const std::string instance =
      "CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + GuidText(CLSID_OrvKxAudio);
  EXPECT_EQ(Text(ClassesValue(instance, "FriendlyName")), "OrvKxAudio");
  const RegisteredRecord r = ParseFilterData(ClassesValue(instance, "FilterData"));
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.merit, 0x00200001u);
  ASSERT_EQ(r.pins.size(), 2u);
  EXPECT_EQ(r.pins[0].flags, 0u);  // not rendered, input, not zero, not many
  EXPECT_EQ(r.pins[0].name, "Input");
  EXPECT_TRUE(IsEqualGUID(r.pins[0].connectsToFilter, GUID_NULL));
  EXPECT_EQ(r.pins[0].connectsToPin, "Output");
  // The order matters, because the registered types are compared index by index. The stream type
  // at the end is registered although the input pin turns it down when it is proposed.
  const std::vector<std::pair<GUID, GUID>> inputs = {
      {MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_AUDIO},
      {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO},
      {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet},
      {MEDIATYPE_Audio, {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}},
      {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio},
  };
  ASSERT_EQ(r.pins[0].types.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_TRUE(IsEqualGUID(r.pins[0].types[i].first, inputs[i].first)) << "type " << i;
    EXPECT_TRUE(IsEqualGUID(r.pins[0].types[i].second, inputs[i].second)) << "type " << i;
  }
  EXPECT_EQ(r.pins[1].flags, 2u);  // output
  EXPECT_EQ(r.pins[1].name, "Output");
  EXPECT_EQ(r.pins[1].connectsToPin, "Input");
  ASSERT_EQ(r.pins[1].types.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(r.pins[1].types[0].first, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(r.pins[1].types[0].second, MEDIASUBTYPE_PCM));

  // Registration was done by the fixture's constructor; here it is undone by the same module. The
  // class key, the page's key and the category's record must all go, after which COM no longer
  // finds the class.
  EXPECT_EQ(module.CallEntry("DllUnregisterServer"), S_OK);
  EXPECT_TRUE(ClassesValue(filterKey, nullptr).empty());
  EXPECT_TRUE(ClassesValue(pageKey, nullptr).empty());
  EXPECT_TRUE(ClassesValue(instance, "FilterData").empty());
  IBaseFilter* gone = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_OrvKxAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&gone)),
            REGDB_E_CLASSNOTREG);
}

TEST(AudioFilterModule, MakesTheFilterWithItsInterfacesPinsAndPage) {
  RegisteredFilter module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_OrvKxAudio));
  // Asking through IUnknown is enough, as only the presence of the interface counts. Each
  // reference is given back at once, since the test ends by checking that the filter's last
  // Release returns 0.
  for (const IID& iid : {IID_IMpegAudioDecSettings, IID_ISpecifyPropertyPages, IID_IKsPropertySet, IID_IMediaFilter}) {
    IUnknown* i = Ask<IUnknown>(filter, iid);
    EXPECT_NE(i, nullptr) << GuidText(iid);
    if (i) i->Release();
  }

  // Two pins, input first; no third.
  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // Three pins are asked for, so S_FALSE with two fetched proves that the enumeration ends after
  // the second.
  EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  pins->Release();
  PIN_DIRECTION dir;
  got[0]->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_INPUT);
  got[1]->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  LPWSTR id = nullptr;
  got[0]->QueryId(&id);
  EXPECT_STREQ(id, L"Input");
  // QueryId hands out a string from the COM task allocator, which the caller has to free.
  CoTaskMemFree(id);
  got[1]->QueryId(&id);
  EXPECT_STREQ(id, L"Output");
  CoTaskMemFree(id);
  got[0]->Release();
  got[1]->Release();

  // The page the filter names is made by the module.
  ISpecifyPropertyPages* pages = Ask<ISpecifyPropertyPages>(filter, IID_ISpecifyPropertyPages);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(list.pElems[0], CLSID_OrvKxAudioPropertyPage));
  IPropertyPage* page = nullptr;
  // The page is made from the class id the filter reported, not from the constant, so this follows
  // the way a property frame would take. The list may be freed only after this call has read it.
  ASSERT_EQ(CoCreateInstance(list.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             reinterpret_cast<void**>(&page)),
            S_OK);
  CoTaskMemFree(list.pElems);
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"OrvKxAudio");
  CoTaskMemFree(info.pszTitle);
  // The page was made without being attached to the filter, so this is its last reference and the
  // count must fall to 0.
  EXPECT_EQ(page->Release(), 0u);
  pages->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// A pin that proposes types to the input pin, as an upstream output pin does.
class Proposer {
 public:
  // The source gets no types of its own because its pin only stands as the peer in direct
  // ReceiveConnection calls. The types come from the test, and undoing such a connection takes
  // just the input pin's Disconnect.
  Proposer() : source_(PushSource::Create({})) {}
  ~Proposer() { source_->Release(); }
  IPin* Pin() { return source_->OutputPin(); }

 private:
  PushSource* source_;
};

// Each case proposes one type directly to the input pin and looks at both the answer and the
// format block afterwards, because ReceiveConnection writes the filter's PCM format back into the
// proposal when it accepts.
TEST(AudioFilterPins, TheInputPinTakesMpegAudioAndLinearPcmInPesOnly) {
  RegisteredFilter module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* input = PinOf(filter, L"Input");
  Proposer upstream;
  struct Case {
    const char* what;
    GUID major, subtype;
    bool fixed = true, temporal = false;
    HRESULT expected;
  } cases[] = {
      {"PES MPEG-2 audio", MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_AUDIO, true, false, S_OK},
      {"MPEG-2 audio", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, true, false, S_OK},
      {"MPEG-1 packets", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet, true, false, S_OK},
      {"MPEG-1 payload", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, true, false, S_OK},
      {"MPEG-1 audio", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Audio, true, false, S_OK},
      {"a stream, although registered", MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio, true, false,
       VFW_E_INVALIDMEDIATYPE},
      {"variable-size samples", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, false, false, E_FAIL},
      {"temporal compression", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, true, true, E_FAIL},
      {"linear PCM in PES", MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DVD_LPCM_AUDIO, true, false, S_OK},
      {"linear PCM outside PES", MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO, true, false, VFW_E_INVALIDSUBTYPE},
      {"AC-3 in PES", MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DOLBY_AC3, true, false, VFW_E_INVALIDSUBTYPE},
      {"AC-3", MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, true, false, VFW_E_INVALIDSUBTYPE},
      {"PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, true, false, VFW_E_INVALIDSUBTYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Mono at 44100 Hz is chosen to differ from the stereo 48000 Hz that the linear PCM case must
    // yield, so the two ways of finding the output format cannot be confused.
    CMediaType proposed = ProposedType(c.major, c.subtype, MpegBlock(1, 44100));
    // ProposedType has already set fixed-size samples, so the flag must be changed after it.
    if (!c.fixed) proposed.SetVariableSize();
    proposed.SetTemporalCompression(c.temporal);
    EXPECT_EQ(input->ReceiveConnection(upstream.Pin(), &proposed), c.expected);
    const WAVEFORMATEX block = BlockOf(proposed);
    if (c.expected != S_OK) {
      EXPECT_EQ(block.wFormatTag, WAVE_FORMAT_MPEG) << "a refused type is left as it was";
      continue;
    }
    // The upstream's block now holds the PCM the filter will deliver.
    EXPECT_EQ(block.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(block.wBitsPerSample, 16);
    // For linear PCM the proposed channels and rate are not carried over: the block said 1 channel
    // at 44100 Hz and comes back as 2 at 48000 Hz. For the MPEG types both values are kept.
    const bool lpcm = IsEqualGUID(c.subtype, MEDIASUBTYPE_DVD_LPCM_AUDIO);
    EXPECT_EQ(block.nChannels, lpcm ? 2 : 1);
    EXPECT_EQ(block.nSamplesPerSec, lpcm ? 48000u : 44100u);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(input->ConnectionMediaType(&connected), S_OK);
    EXPECT_TRUE(IsEqualGUID(connected.subtype, c.subtype));
    // ConnectionMediaType returns a copy with its own format block. FreeMediaType frees that block
    // but not the structure, which is on the stack.
    FreeMediaType(connected);
    // The same pin serves all cases, and a pin that is still connected would refuse the next
    // proposal for that reason alone.
    EXPECT_EQ(input->Disconnect(), S_OK);
  }
  input->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// The filter writes an 18-byte PCM format into the proposer's block, so a smaller block must be
// refused before anything is written. The sizes cover no block at all, a single byte and 17 bytes,
// one short of enough.
TEST(AudioFilterPins, AFormatBlockTooShortForThePcmFormatIsRefusedUntouched) {
  RegisteredFilter module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* input = PinOf(filter, L"Input");
  Proposer upstream;
  for (ULONG size : {0u, 1u, 17u}) {
    SCOPED_TRACE(size);
    CMediaType proposed = ProposedType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, MpegBlock(2, 48000));
    std::vector<uint8_t> before;
    if (size == 0) {
      proposed.ResetFormatBuffer();
    } else {
      proposed.ReallocFormatBuffer(size);
      // The bytes are taken after the block has been shortened, so the later comparison covers
      // exactly what the filter was given. For size 0 the list stays empty and matches the missing
      // block.
      before.assign(proposed.pbFormat, proposed.pbFormat + size);
    }
    EXPECT_EQ(input->ReceiveConnection(upstream.Pin(), &proposed), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(std::vector<uint8_t>(proposed.pbFormat, proposed.pbFormat + proposed.cbFormat), before);
    IPin* peer = nullptr;
    // The refusal must also leave the pin unconnected, otherwise the next size would meet an
    // occupied pin.
    EXPECT_EQ(input->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  }
  input->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

TEST(AudioFilterPins, TheOutputPinOffersOnePcmTypeAndAsksDownstreamAboutInputChanges) {
  RegisteredFilter module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* output = PinOf(filter, L"Output");
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(output->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* got[2] = {};
  ULONG fetched = 0;
  // Asking for two types and getting S_FALSE with one shows that the list ends there.
  EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);  // position 1: no more items
  types->Release();
  const AM_MEDIA_TYPE& t = *got[0];
  EXPECT_TRUE(IsEqualGUID(t.majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(t.subtype, MEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(t.formattype, FORMAT_WaveFormatEx));
  EXPECT_TRUE(t.bFixedSizeSamples);
  EXPECT_FALSE(t.bTemporalCompression);
  // With nothing connected to the input, the offer is 16-bit stereo at 48000 Hz: 2 channels of 2
  // bytes make 4 bytes a frame and 192000 bytes a second, so a sample of 153600 bytes holds 0.8
  // seconds.
  EXPECT_EQ(t.lSampleSize, 153600u);
  ASSERT_EQ(t.cbFormat, 18u);
  const WAVEFORMATEX f = BlockOf(t);
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 48000u);
  EXPECT_EQ(f.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  // Frees the format block and the structure together. The reference t points into it, so all
  // checks on t come first.
  DeleteMediaType(got[0]);

  // Any audio type is taken, no other.
  CMediaType audio(&MEDIATYPE_Audio), video(&MEDIATYPE_Video);
  EXPECT_EQ(output->QueryAccept(&audio), S_OK);
  // A refusal by QueryAccept is S_FALSE, which counts as success for SUCCEEDED, so the exact value
  // is compared.
  EXPECT_EQ(output->QueryAccept(&video), S_FALSE);

  // Connected, a proposed input type is answered by the downstream pin,
  // asked with the PCM the filter would make of it.
  RecordingSink* sink = RecordingSink::Create();
  // The output is connected before the input, so that there is a downstream pin to ask when the
  // input type is proposed.
  ASSERT_EQ(output->Connect(sink->InputPin(), nullptr), S_OK);
  IPin* input = PinOf(filter, L"Input");
  Proposer upstream;
  CMediaType proposed = ProposedType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, MpegBlock(1, 32000));
  ASSERT_EQ(input->ReceiveConnection(upstream.Pin(), &proposed), S_OK);
  const std::vector<CMediaType> asked = sink->Proposed();
  ASSERT_EQ(asked.size(), 2u);  // the connection, then the question
  EXPECT_TRUE(IsEqualGUID(asked[1].subtype, MEDIASUBTYPE_PCM));
  // Mono at 32000 Hz comes from the proposed MPEG block and differs from the stereo 48000 Hz of
  // the existing connection, which shows that the question is about the new input.
  EXPECT_EQ(BlockOf(asked[1]).nChannels, 1);
  EXPECT_EQ(BlockOf(asked[1]).nSamplesPerSec, 32000u);
  EXPECT_EQ(BlockOf(asked[1]).wBitsPerSample, 16);
  input->Disconnect();
  // Without a graph the test has to disconnect both ends itself. Each pin holds a reference to its
  // peer, and one left over would keep the counts below from reaching 0.
  output->Disconnect();
  sink->InputPin()->Disconnect();
  input->Release();
  output->Release();
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(filter->Release(), 0u);
}

// ---------------------------------------------------------------------------
// A sink whose input pin offers an allocator of its own, which may grant
// less than it is asked or fail to commit.

class OfferedAllocator : public CMemAllocator {
 public:
  // The two limits cap what SetProperties grants, and failCommit makes Commit fail later, once the
  // allocator has already been agreed on.
  OfferedAllocator(long maxBuffers, long maxSize, bool failCommit, HRESULT* phr)
      : CMemAllocator(L"OfferedAllocator", nullptr, phr),
        maxBuffers_(maxBuffers),
        maxSize_(maxSize),
        failCommit_(failCommit) {}
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    // The request is stored before it is cut down, so tests see what the output pin really asked
    // for.
    requests.push_back(*request);
    ALLOCATOR_PROPERTIES granted = *request;
    // Only values above a limit are lowered. A request for 8 buffers under a limit of 7 is granted
    // 7, and the caller learns of it from the actual properties, not from an error code.
    if (granted.cBuffers > maxBuffers_) granted.cBuffers = maxBuffers_;
    if (granted.cbBuffer > maxSize_) granted.cbBuffer = maxSize_;
    return CMemAllocator::SetProperties(&granted, actual);
  }
  STDMETHODIMP Commit() override { return failCommit_ ? E_OUTOFMEMORY : CMemAllocator::Commit(); }
  std::vector<ALLOCATOR_PROPERTIES> requests;

 private:
  long maxBuffers_, maxSize_;
  bool failCommit_;
};

// A one-pin filter that offers its own allocator and keeps the one the output pin finally
// announces. Comparing the two pointers tells a test whether the offer was taken. It is made with
// new and holds its first reference from the constructor on, which the test gives up with Release.
class AllocatorSink : public CBaseFilter {
 public:
  AllocatorSink(long maxBuffers, long maxSize, bool failCommit)
      : CBaseFilter(L"AllocatorSink", nullptr, &lock_, GUID_NULL, nullptr), input_(this, &lock_) {
    HRESULT hr = S_OK;
    offered = new OfferedAllocator(maxBuffers, maxSize, failCommit, &hr);
    // Base class objects start with a count of 0. These calls create the sink's reference to its
    // allocator and the creator's reference to the sink, so that passing interfaces around during
    // a connection cannot delete either one.
    offered->NonDelegatingAddRef();
    NonDelegatingAddRef();
  }
  ~AllocatorSink() override {
    if (notified) notified->Release();
    offered->NonDelegatingRelease();
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &input_ : nullptr; }
  IPin* InputPin() { return &input_; }

  OfferedAllocator* offered;
  // Holds a reference, or stays null until an output pin calls NotifyAllocator.
  IMemAllocator* notified = nullptr;

 private:
  class Input : public CBaseInputPin {
   public:
    Input(AllocatorSink* sink, CCritSec* lock) : CBaseInputPin(L"AllocatorSink input", sink, lock, nullptr, L"In"), sink_(sink) {}
    // Accepts whatever is proposed, so the connection type is the one the output pin prefers and
    // its buffer size follows from that.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP GetAllocator(IMemAllocator** out) override {
      *out = sink_->offered;
      (*out)->AddRef();
      return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
      // The new allocator is referenced before the old one is released, so being told about the
      // same allocator twice cannot drop its last reference in between.
      allocator->AddRef();
      if (sink_->notified) sink_->notified->Release();
      sink_->notified = allocator;
      // The base class still has to record the allocator, since it is the one that handles the
      // pin's streaming.
      return CBaseInputPin::NotifyAllocator(allocator, readOnly);
    }

   private:
    AllocatorSink* sink_;
  };
  CCritSec lock_;
  Input input_;
};

// The filter needs 8 buffers of 153600 bytes. An allocator that grants less is passed over for
// another one, although its SetProperties succeeded. The limits sit one below each need: 7
// buffers, or 153599 bytes.
TEST(AudioFilterPins, TheOutputAsksForEightSamplesOfTheConnectionsSizeAndRefusesLess) {
  struct Case {
    const char* what;
    long maxBuffers, maxSize;
    bool used;
  } cases[] = {
      {"all that is asked", 100, 1 << 20, true},
      {"fewer buffers", 7, 1 << 20, false},
      {"smaller buffers", 100, 153599, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegisteredFilter module;
    IBaseFilter* filter = module.Create();
    ASSERT_NE(filter, nullptr);
    IPin* output = PinOf(filter, L"Output");
    auto* sink = new AllocatorSink(c.maxBuffers, c.maxSize, false);
    ASSERT_EQ(output->Connect(sink->InputPin(), nullptr), S_OK);
    ASSERT_FALSE(sink->offered->requests.empty());
    // The first request is the one made to the offered allocator, before its limits could
    // influence anything.
    EXPECT_EQ(sink->offered->requests[0].cBuffers, 8);
    EXPECT_EQ(sink->offered->requests[0].cbBuffer, 153600);
    ASSERT_NE(sink->notified, nullptr);
    // The cast brings both sides to the same interface pointer. When the offer is not used, the
    // sink was told about a different allocator.
    EXPECT_EQ(sink->notified == static_cast<IMemAllocator*>(sink->offered), c.used);
    ALLOCATOR_PROPERTIES in_use{};
    sink->notified->GetProperties(&in_use);
    // Checked in all three cases: whichever allocator won, the connection ends up with the full
    // number of buffers and the full size.
    EXPECT_EQ(in_use.cBuffers, 8);
    EXPECT_GE(in_use.cbBuffer, 153600);
    output->Disconnect();
    sink->InputPin()->Disconnect();
    output->Release();
    EXPECT_EQ(filter->Release(), 0u);
    sink->Release();
  }
}

// The allocator has generous limits, so the connection succeeds and uses it. It fails on Commit,
// which comes when the pins are made active, so the error must travel from there through Run to
// the caller.
TEST(AudioFilterStates, RunAnswersTheFailureOfPinsThatCannotBeMadeActive) {
  RegisteredFilter module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* output = PinOf(filter, L"Output");
  auto* sink = new AllocatorSink(100, 1 << 20, true);
  ASSERT_EQ(output->Connect(sink->InputPin(), nullptr), S_OK);
  EXPECT_EQ(filter->Run(0), E_OUTOFMEMORY);
  // Starting from State_Running shows that GetState really wrote the answer. After the failed
  // start the filter must report itself stopped, not half running.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(filter->Stop(), S_OK);
  output->Disconnect();
  sink->InputPin()->Disconnect();
  output->Release();
  EXPECT_EQ(filter->Release(), 0u);
  sink->Release();
}

// ---------------------------------------------------------------------------
// Receive's answers.

// A sample of the test's own allocator, holding a few bytes of nothing.
class SampleSource {
 public:
  // Two buffers are plenty as long as samples are released between uses; GetBuffer is called
  // without flags and would wait if both were still held.
  SampleSource() {
    CreateMemoryAllocator(&allocator_);
    ALLOCATOR_PROPERTIES want{2, 4096, 1, 0}, got{};
    allocator_->SetProperties(&want, &got);
    allocator_->Commit();
  }
  ~SampleSource() {
    allocator_->Decommit();
    allocator_->Release();
  }
  // The caller owns the returned reference. The 64 zero bytes contain no MPEG audio sync word, so
  // no frame comes out of them and the answer of Receive depends on the checks alone. A type given
  // here travels with the sample as a format change.
  IMediaSample* Sample(const AM_MEDIA_TYPE* attached = nullptr) {
    IMediaSample* s = nullptr;
    allocator_->GetBuffer(&s, nullptr, nullptr, 0);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memset(p, 0, 64);
    s->SetActualDataLength(64);
    if (attached) s->SetMediaType(const_cast<AM_MEDIA_TYPE*>(attached));
    return s;
  }

 private:
  IMemAllocator* allocator_ = nullptr;
};

// Walks one input pin through its states and checks the answer in each: unconnected, connected but
// stopped, paused, flushing, streaming again, and after a refused type change. The order matters,
// since each answer depends on the state the earlier steps left. The output pin stays unconnected
// throughout.
TEST(AudioFilterStates, ReceiveAnswersWhatTheStreamingChecksFound) {
  RegisteredFilter module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IPin* input = PinOf(filter, L"Input");
  IMemInputPin* memory = Ask<IMemInputPin>(input, IID_IMemInputPin);
  ASSERT_NE(memory, nullptr);
  Proposer upstream;
  SampleSource samples;
  CMediaType ac3 = ProposedType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, MpegBlock(2, 48000));
  // Releases its reference after every call, so the two buffers of the source suffice for all the
  // steps.
  auto receive = [&](const AM_MEDIA_TYPE* attached = nullptr) {
    IMediaSample* s = samples.Sample(attached);
    const HRESULT hr = memory->Receive(s);
    s->Release();
    return hr;
  };

  EXPECT_EQ(receive(), VFW_E_NOT_CONNECTED);
  CMediaType type = ProposedType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, MpegBlock(2, 48000));
  ASSERT_EQ(input->ReceiveConnection(upstream.Pin(), &type), S_OK);
  EXPECT_EQ(receive(), VFW_E_WRONG_STATE);
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(receive(), S_OK);
  ASSERT_EQ(input->BeginFlush(), S_OK);
  // S_FALSE is no failure: it tells the upstream filter to stop sending while the flush lasts.
  EXPECT_EQ(receive(), S_FALSE);
  ASSERT_EQ(input->EndFlush(), S_OK);
  EXPECT_EQ(receive(), S_OK);
  // A type change the input pin refuses stops the stream.
  EXPECT_EQ(receive(&ac3), VFW_E_INVALIDMEDIATYPE);
  // This sample carries no type and would have been accepted before. It fails because the pin
  // remembers the earlier error.
  EXPECT_EQ(receive(), VFW_E_RUNTIME_ERROR);

  EXPECT_EQ(filter->Stop(), S_OK);
  input->Disconnect();
  memory->Release();
  input->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

// ---------------------------------------------------------------------------
// The rate property.

// A clock that always tells the same time.
class FixedClock : public IReferenceClock {
 public:
  // The clock lives inside the test's objects and not on the heap, so AddRef and Release return
  // fixed numbers and never delete it. Whoever sets it on a filter must take it away again before
  // it is destroyed.
  explicit FixedClock(REFERENCE_TIME now) : now_(now) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IReferenceClock)) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
    *t = now_;
    return S_OK;
  }
  // The advise calls are refused, so this clock suits filters that read the time but do not wait
  // on it.
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

 private:
  REFERENCE_TIME now_;
};

// A running filter with both pins connected, a clock and its property sets.
class RateRig {
 public:
  // Only creates the filter and fetches the interfaces. Connecting is left to ConnectAndRun, so
  // that a test can also look at the unconnected filter. If creation fails, filter stays null and
  // the destructor does nothing, hence the check at the start of each test.
  RateRig() {
    filter = module.Create();
    if (!filter) return;
    input = PinOf(filter, L"Input");
    output = PinOf(filter, L"Output");
    pinSet = Ask<IKsPropertySet>(input, IID_IKsPropertySet);
    filterSet = Ask<IKsPropertySet>(filter, IID_IKsPropertySet);
    sink = RecordingSink::Create();
  }
  void ConnectAndRun() {
    CMediaType type = ProposedType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, MpegBlock(2, 48000));
    EXPECT_EQ(input->ReceiveConnection(upstream.Pin(), &type), S_OK);
    EXPECT_EQ(output->Connect(sink->InputPin(), nullptr), S_OK);
    filter->SetSyncSource(&clock);
    // The clock stands at 7000000 and the start is 2000000, so the stream time is 5000000 for as
    // long as the filter runs. The clock has to be set before this call.
    EXPECT_EQ(filter->Run(2000000), S_OK);
  }
  // The filter is stopped first, then loses its clock, which is a member of this rig. Connections
  // and interfaces go next, because each of them holds the filter and its final count is checked.
  ~RateRig() {
    if (!filter) return;
    filter->Stop();
    filter->SetSyncSource(nullptr);
    input->Disconnect();
    output->Disconnect();
    sink->InputPin()->Disconnect();
    pinSet->Release();
    filterSet->Release();
    input->Release();
    output->Release();
    EXPECT_EQ(filter->Release(), 0u);
    sink->Release();
  }
  // The rate record the input pin reports.
  AM_SimpleRateChange Current() {
    // Neither field can legitimately be -1 here, so a field the pin did not write shows up.
    AM_SimpleRateChange r{-1, -1};
    DWORD returned = 0;
    EXPECT_EQ(pinSet->Get(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &r, sizeof r,
                          &returned),
              S_OK);
    // The record is 8 bytes of start time, 4 bytes of rate and 4 bytes of padding.
    EXPECT_EQ(returned, 16u);
    return r;
  }

  // Declared first and so destroyed last, after the destructor has released the filter whose code
  // lies in this module.
  RegisteredFilter module;
  Proposer upstream;
  FixedClock clock{7000000};
  IBaseFilter* filter = nullptr;
  IPin* input = nullptr;
  IPin* output = nullptr;
  IKsPropertySet* pinSet = nullptr;
  IKsPropertySet* filterSet = nullptr;
  RecordingSink* sink = nullptr;
};

TEST(AudioFilterRate, TheInputPinTakesASimpleRateChangeAndReportsIt) {
  RateRig rig;
  ASSERT_NE(rig.filter, nullptr);
  rig.ConnectAndRun();
  IKsPropertySet* set = rig.pinSet;
  AM_SimpleRateChange change{0, 5000};
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, nullptr, 0), E_POINTER);
  EXPECT_EQ(set->Set(CLSID_OrvKxAudio, AM_RATE_SimpleRateChange, nullptr, 0, &change, sizeof change),
            E_PROP_SET_UNSUPPORTED);
  // Eight bytes cover the start time but not the rate.
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &change, 8), E_INVALIDARG)
      << "a record cut short is not read";
  // Follows the three refused calls, each of which carried or pointed at a rate of 5000 or
  // nothing; the value must still be the initial 10000.
  EXPECT_EQ(rig.Current().Rate, 10000);

  // A start time of 0 means now: the clock's time since the start given to Run.
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &change, sizeof change),
            S_OK);
  // The resolved time is also written back into the caller's record: 7000000 on the clock less the
  // start of 2000000 gives 5000000.
  EXPECT_EQ(change.StartTime, 5000000);
  const AM_SimpleRateChange now = rig.Current();
  EXPECT_EQ(now.StartTime, 5000000);
  EXPECT_EQ(now.Rate, 5000);
  // Slower than normal: what downstream holds is flushed.
  std::vector<StreamEvent> events = rig.sink->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, StreamEvent::kBeginFlush);
  EXPECT_EQ(events[1].kind, StreamEvent::kEndFlush);
  // A start time other than 0 is kept as given. The rate of 20000 lies above the normal 10000, so
  // the count of sink events must stay at the two from the slower change.
  change = {3000000, 20000};
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &change, sizeof change),
            S_OK);
  EXPECT_EQ(rig.sink->Events().size(), 2u) << "faster: no flush";
  EXPECT_EQ(rig.Current().StartTime, 3000000);
  EXPECT_EQ(rig.Current().Rate, 20000);

  // The other properties are taken without effect; no more exist.
  LONG word = 0;
  for (DWORD id : {2u, 3u, 4u})
    EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, id, nullptr, 0, &word, sizeof word), S_OK) << id;
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, 5, nullptr, 0, &word, sizeof word), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(rig.Current().Rate, 20000);
}

// Sets one rate and reads all the properties back into a block filled with 0xEE, so that both the
// reported length and the exact bytes touched can be checked.
TEST(AudioFilterRate, TheInputPinReportsEachRateProperty) {
  RateRig rig;
  ASSERT_NE(rig.filter, nullptr);
  rig.ConnectAndRun();
  IKsPropertySet* set = rig.pinSet;
  AM_SimpleRateChange change{4000000, 15000};
  ASSERT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, &change, sizeof change),
            S_OK);
  struct Case {
    DWORD id;
    HRESULT expected;
    // Checked apart from the data, because the two can differ: AM_RATE_Step reports 1 byte but
    // leaves the block alone, and the unknown property 5 does not touch the count at all.
    DWORD returned;
    std::vector<uint8_t> data;  // the bytes written, empty: none
  };
  auto bytes = [](const auto& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof record);
  };
  const AM_SimpleRateChange simple{4000000, 15000};
  const LONG maxFullRate = 8;
  const Case cases[] = {
      {AM_RATE_SimpleRateChange, S_OK, 16, bytes(simple)},
      {AM_RATE_ExactRateChange, S_OK, 16, bytes(simple)},
      {AM_RATE_MaxFullDataRate, S_OK, 4, bytes(maxFullRate)},
      {AM_RATE_Step, S_OK, 1, {}},
      {5, E_PROP_SET_UNSUPPORTED, 0xEEEEEEEE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<uint8_t> data(32, 0xEE);
    DWORD returned = 0xEEEEEEEE;
    EXPECT_EQ(set->Get(AM_KSPROPSETID_TSRateChange, c.id, nullptr, 0, data.data(), DWORD(data.size()), &returned),
              c.expected);
    EXPECT_EQ(returned, c.returned);
    std::vector<uint8_t> expected = c.data;
    // Extends the expected bytes with the filler. For AM_RATE_MaxFullDataRate that means 4 bytes
    // of value followed by 28 bytes of 0xEE.
    expected.resize(32, 0xEE);
    // Bytes 12 to 15 lie behind the rate and have no defined content, so they are taken over from
    // the result instead of being compared.
    if (c.id == AM_RATE_SimpleRateChange || c.id == AM_RATE_ExactRateChange)
      for (size_t i = 12; i < 16; ++i) expected[i] = data[i];  // the record's padding
    EXPECT_EQ(data, expected);
  }
  // Blocks that cannot take the record are not written.
  std::vector<uint8_t> small(15, 0xEE);
  // The block is 15 bytes, one less than the record needs, and must stay filled with 0xEE.
  DWORD returned = 0;
  EXPECT_EQ(set->Get(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, nullptr, 0, small.data(), 15, &returned),
            E_INVALIDARG);
  EXPECT_EQ(small, std::vector<uint8_t>(15, 0xEE));
  EXPECT_EQ(set->Get(AM_KSPROPSETID_TSRateChange, AM_RATE_MaxFullDataRate, nullptr, 0, nullptr, 4, &returned),
            E_POINTER);
  // Another set is no business of the pin's.
  EXPECT_EQ(set->Get(CLSID_OrvKxAudio, AM_RATE_SimpleRateChange, nullptr, 0, small.data(), 15, &returned), S_OK);
  EXPECT_EQ(small, std::vector<uint8_t>(15, 0xEE));

  DWORD support = 0;
  for (DWORD id = 1; id <= 4; ++id) {
    support = 0;
    EXPECT_EQ(set->QuerySupported(AM_KSPROPSETID_TSRateChange, id, &support), S_OK);
    EXPECT_EQ(support, DWORD(KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET));
  }
  // A null result pointer is accepted for a known property, which then serves as a plain question
  // of support.
  EXPECT_EQ(set->QuerySupported(AM_KSPROPSETID_TSRateChange, 1, nullptr), S_OK);
  // QuerySupported tells an unknown property from an unknown set by different codes, whereas Get
  // and Set answer E_PROP_SET_UNSUPPORTED for property 5.
  EXPECT_EQ(set->QuerySupported(AM_KSPROPSETID_TSRateChange, 5, &support), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(set->QuerySupported(CLSID_OrvKxAudio, 1, &support), E_PROP_SET_UNSUPPORTED);
}

// The filter's own property set is named by the filter's class id. Its property 1 takes the same
// record as the pin's rate change and hands it on, so the effect is read through the pin's set.
TEST(AudioFilterRate, TheFiltersOwnSetPassesPropertyOneToAConnectedInputPin) {
  RateRig rig;
  ASSERT_NE(rig.filter, nullptr);
  IKsPropertySet* set = rig.filterSet;
  AM_SimpleRateChange change{1000000, 12000};
  // Unconnected: taken, and nothing changes.
  EXPECT_EQ(set->Set(CLSID_OrvKxAudio, 1, nullptr, 0, &change, sizeof change), S_OK);
  EXPECT_EQ(rig.Current().Rate, 10000);

  // The same record that had no effect before is sent again, so the connection is the only thing
  // that changed.
  rig.ConnectAndRun();
  EXPECT_EQ(set->Set(CLSID_OrvKxAudio, 1, nullptr, 0, &change, sizeof change), S_OK);
  EXPECT_EQ(rig.Current().Rate, 12000);
  EXPECT_EQ(rig.Current().StartTime, 1000000);
  EXPECT_EQ(set->Set(CLSID_OrvKxAudio, 1, nullptr, 0, nullptr, 0), E_POINTER);
  // A rate different from the stored 12000 is used for the two refused calls, so a change let
  // through by mistake would be seen in the check after them.
  change.Rate = 30000;
  EXPECT_EQ(set->Set(AM_KSPROPSETID_TSRateChange, 1, nullptr, 0, &change, sizeof change), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(set->Set(CLSID_OrvKxAudio, 2, nullptr, 0, &change, sizeof change), E_PROP_SET_UNSUPPORTED);
  EXPECT_EQ(rig.Current().Rate, 12000);
  // Get and QuerySupported answer and write nothing.
  DWORD word = 0xEEEEEEEE, returned = 0xEEEEEEEE;
  EXPECT_EQ(set->Get(CLSID_OrvKxAudio, 1, nullptr, 0, &word, sizeof word, &returned), S_OK);
  EXPECT_EQ(set->QuerySupported(CLSID_OrvKxAudio, 1, &word), S_OK);
  EXPECT_EQ(word, 0xEEEEEEEEu);
  EXPECT_EQ(returned, 0xEEEEEEEEu);
}

// ---------------------------------------------------------------------------
// The settings interface.

TEST(AudioFilterSettings, ReportTheEnginesSettingsAndStoreChangesOnly) {
  RegisteredFilter module;
  IBaseFilter* filter = module.Create();
  ASSERT_NE(filter, nullptr);
  IMpegAudioDecSettings* settings = Ask<IMpegAudioDecSettings>(filter, IID_IMpegAudioDecSettings);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->GetSettings(nullptr), E_POINTER);
  EXPECT_EQ(settings->SetSettings(nullptr), E_POINTER);
  MpegAudioDecSettings s{};
  ASSERT_EQ(settings->GetSettings(&s), S_OK);
  // Before an input is connected there is no stream kind. The other two values are what the engine
  // reports before this test has stored anything.
  EXPECT_EQ(s.dwStreamKind, uint32_t(kAudioStreamNone));
  EXPECT_EQ(s.RFMODE, 0u);
  EXPECT_EQ(s.KARAOKE, 1u);

  IPin* input = PinOf(filter, L"Input");
  Proposer upstream;
  CMediaType type = ProposedType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, MpegBlock(2, 48000));
  ASSERT_EQ(input->ReceiveConnection(upstream.Pin(), &type), S_OK);
  // The 9s stand in the fields a caller cannot set. None of them may come back from GetSettings,
  // while the 1 and the 3 must.
  const MpegAudioDecSettings wanted{9, 1, 3, 9, 9};
  ASSERT_EQ(settings->SetSettings(&wanted), S_OK);
  // The default of 7 differs from every value stored here, so a missing registry value cannot pass
  // for a written one.
  EXPECT_EQ(RegReadDword("RFMODE", 7), 1u);
  EXPECT_EQ(RegReadDword("KARAOKE", 7), 3u);
  ASSERT_EQ(settings->GetSettings(&s), S_OK);
  EXPECT_EQ(s.dwStreamKind, uint32_t(kAudioStreamMpeg)) << "word 0 is the engine's";
  EXPECT_EQ(s.RFMODE, 1u);
  EXPECT_EQ(s.KARAOKE, 3u);
  EXPECT_EQ(s.dwKaraokeCapable, 0u);
  EXPECT_EQ(s.dwAc3Available, 0u);
  // Unchanged values are not written again.
  RegWriteDword("RFMODE", 0);
  // The registry is changed behind the filter's back to 0 and 2, while the filter still holds 1
  // and 3. Setting 1 and 3 again is no change for the filter, so the registry must keep 0 and 2; a
  // write without comparing would put 1 and 3 back.
  RegWriteDword("KARAOKE", 2);
  ASSERT_EQ(settings->SetSettings(&wanted), S_OK);
  EXPECT_EQ(RegReadDword("RFMODE", 7), 0u);
  EXPECT_EQ(RegReadDword("KARAOKE", 7), 2u);

  input->Disconnect();
  input->Release();
  settings->Release();
  EXPECT_EQ(filter->Release(), 0u);
}

}  // namespace
