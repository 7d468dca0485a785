// HoxMPEG's graph path with the real "Orv Splitter": the module registered
// into the test's registry by its own DllRegisterServer, recording sinks in
// the class table standing in for the two decoder filters. The player finds
// the three by name, renders the file through the splitter, seeks in frames
// and plays a range to the end of its segment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "peers.h"
#include "player_host.h"
#include "scoped_env.h"
#include "test_filters.h"

namespace {

using orv::dshow::test::MakeType;
using orv::dshow::test::RecordingSink;
using orv::dshow::test::StreamEvent;

// {5E1F0101-7A11-4C0D-8E21-6B30945DC201}, {...02}
constexpr CLSID kVideoSinkClsid = {0x5E1F0101, 0x7A11, 0x4C0D, {0x8E, 0x21, 0x6B, 0x30, 0x94, 0x5D, 0xC2, 0x01}};
constexpr CLSID kAudioSinkClsid = {0x5E1F0102, 0x7A11, 0x4C0D, {0x8E, 0x21, 0x6B, 0x30, 0x94, 0x5D, 0xC2, 0x02}};

// Makes recording sinks that take one major type, and keeps each it made.
class SinkFactory : public orv::com::Unknown<SinkFactory, IClassFactory> {
 public:
  explicit SinkFactory(const GUID& major) : major_(major) {}
  ~SinkFactory() override {
    for (RecordingSink* s : made_) s->Release();
  }
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    RecordingSink* sink = RecordingSink::Create({MakeType(major_, GUID_NULL)});
    const HRESULT hr = sink->QueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) made_.push_back(sink);
    else sink->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  RecordingSink* Last() const { return made_.empty() ? nullptr : made_.back(); }

 private:
  GUID major_;
  std::vector<RecordingSink*> made_;
};

// A sink factory in the class table and in the mapper under a name.
class RegisteredSink {
 public:
  RegisteredSink(const CLSID& clsid, const wchar_t* name, const GUID& major)
      : clsid_(clsid), factory_(new SinkFactory(major)) {
    CoRegisterClassObject(clsid, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    if (CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                         reinterpret_cast<void**>(&mapper_)) == S_OK)
      mapper_->RegisterFilter(clsid, name, MERIT_DO_NOT_USE);
  }
  ~RegisteredSink() {
    if (mapper_) {
      mapper_->UnregisterFilter(clsid_);
      mapper_->Release();
    }
    CoRevokeClassObject(cookie_);
    factory_->Release();
  }
  RecordingSink* Last() const { return factory_->Last(); }

 private:
  CLSID clsid_;
  SinkFactory* factory_;
  IFilterMapper* mapper_ = nullptr;
  DWORD cookie_ = 0;
};

TEST(SplitterPlayers, ASingleFilePlaysThroughTheRegisteredSplitter) {
  orv::test::TempDir dir("playsplit");
  orv::test::ScopedEnv registry("ORV_REGISTRY", (dir / "registry").c_str());
  OrvRegisterMediaClasses();
  HMODULE splitter = LoadLibraryA("OrvSplitter.ax");
  ASSERT_NE(splitter, nullptr);
  auto registerServer =
      reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(splitter, "DllRegisterServer")));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_EQ(registerServer(), S_OK);
  {
    RegisteredSink video(kVideoSinkClsid, L"OrvKxVideo", MEDIATYPE_Video);
    RegisteredSink audio(kAudioSinkClsid, L"OrvKxAudio", MEDIATYPE_Audio);
    playtest::PlayerHost host;
    ASSERT_TRUE(host.Bound());
    const std::string file = mdtest::Fixture("vcd.mpg").string();
    HoxPlayer* player = host.begin(file.c_str(), host.parent, host.notify);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->graphPath, 1u);
    EXPECT_EQ(player->readerChain, 0u);
    EXPECT_EQ(player->timeFormat, 0);  // frames: the splitter offers them
    RecordingSink* videoSink = video.Last();
    ASSERT_NE(videoSink, nullptr);
    ASSERT_NE(audio.Last(), nullptr);

    EXPECT_EQ(host.go(player, 40), 1);
    EXPECT_EQ(host.position(player), 40u);
    ASSERT_EQ(host.play(player, 25), 1);
    ASSERT_TRUE(videoSink->WaitForEndOfStream());
    // The last segment begins at frame 40; the first picture after it is
    // the I picture at or before it, and nothing passes frame 65.
    const std::vector<StreamEvent> events = videoSink->Events();
    auto segment = std::find_if(events.rbegin(), events.rend(),
                                [](const StreamEvent& e) { return e.kind == StreamEvent::kNewSegment; });
    ASSERT_NE(segment, events.rend());
    const REFERENCE_TIME frame = 400000;  // 25 frames/s
    EXPECT_NEAR(double(segment->start), 40.0 * frame, frame / 2.0);
    const auto samples = videoSink->Samples();
    auto next = segment.base();
    ASSERT_NE(next, events.end());
    ASSERT_EQ(next->kind, StreamEvent::kSample);
    EXPECT_TRUE(samples[next->sample].sync);
    EXPECT_LE(samples[next->sample].start, 0);
    for (size_t i = next->sample; i < samples.size(); ++i)
      if (samples[i].timeResult == S_OK) EXPECT_LE(samples[i].start, 25 * frame + frame / 2) << i;
    EXPECT_EQ(events.back().kind, StreamEvent::kEndOfStream);
    // The end of the stream reaches the host as a completion (the sink
    // reports it to the graph just after it records it).
    std::vector<playtest::HeardMessage> heard;
    for (int waited = 0; heard.empty() && waited < orv::dshow::test::DefaultWaitMs(); waited += 10) {
      heard = host.Pump();
      if (heard.empty()) Sleep(10);
    }
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), host.Note(PLAYNOTIFY_COMPLETE));
    host.stop(player);
    host.end(player);
  }
  FreeLibrary(splitter);
}

}  // namespace
