// "Orv Splitter" as other programs use it: the module loaded with
// LoadLibrary and its filter made through DllGetClassObject, files of each
// kind made by ffmpeg loaded into it, its pins connected to recording
// sinks; what reaches them against ffmpeg's stream copies and ffprobe's
// picture times, seeks by time and by frame, refused files, and the module
// registered by graphrun and found by the mapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <string>
#include <vector>

#include "outside/splitter/filter/orv_splitter.h"
#include "ffmpeg_files.h"
#include "peers.h"
#include "positions.h"
#include "scoped_env.h"
#include "splitter.h"
#include "test_filters.h"
#include "win32/modules.h"

namespace {

namespace test = orv::test;
using orv::dshow::test::RecordingSink;
using orv::dshow::test::StreamEvent;
using Bytes = std::vector<uint8_t>;

constexpr REFERENCE_TIME kSecond = 10000000;

// Six seconds at 25 frames/s, a group of pictures every 12 frames, two B
// pictures between references; made once for the whole program.
class Files {
 public:
  Files() {
    const std::string video = "testsrc2=size=352x288:rate=25";
    const test::Args gop = {"-g", "12", "-bf", "2"};
    Make({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=440", "-t", "6",
          "-c:v", "mpeg2video", "-b:v", "2M"},
         gop, {"-c:a", "mp2", "-b:a", "192k", "-f", "vob"}, "program.vob");
    Make({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=sample_rate=44100:frequency=440", "-t", "6",
          "-c:v", "mpeg1video", "-b:v", "1500k"},
         gop, {"-c:a", "mp2", "-ac", "1", "-b:a", "128k", "-f", "mpeg"}, "system.mpg");
    Make({"-f", "lavfi", "-i", video, "-t", "6", "-c:v", "mpeg2video"}, gop, {"-f", "mpeg2video"}, "video.m2v");
    Make({"-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=440", "-t", "6", "-c:a", "mp2", "-b:a", "192k"}, {},
         {"-f", "mp2"}, "audio.mp2");
    Make({"-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=440", "-t", "1"}, {}, {"-f", "wav"}, "sine.wav");
    // A program stream whose packets carry neither video nor MPEG audio.
    Bytes packs = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0x62, 0x73, 0xF8};
    const Bytes padding = {0, 0, 1, 0xBE, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 100; ++i) packs.insert(packs.end(), padding.begin(), padding.end());
    test::WriteFile(dir_ / "padding.mpg", packs);
  }
  std::filesystem::path operator()(const std::string& name) const { return dir_ / name; }

 private:
  void Make(test::Args head, const test::Args& middle, const test::Args& tail, const std::string& name) {
    test::MakeWithFfmpeg(dir_.path(), std::move(head), middle, tail, name);
  }
  test::TempDir dir_{"splitfilter"};
};

const Files& TheFiles() {
  static const Files* files = new Files();
  return *files;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

template <class I>
I* Ask(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  return SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(&out))) ? out : nullptr;
}

// The module, loaded as a host loads it.
class Module {
 public:
  Module() : module_(LoadLibraryA("OrvSplitter.ax")) {
    if (module_)
      getClassObject_ = reinterpret_cast<GetClassObjectFn>(
          reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
  }
  ~Module() {
    if (module_) FreeLibrary(module_);
  }
  // A new filter with one reference (null when it cannot be made).
  IBaseFilter* NewFilter() {
    if (!getClassObject_) return nullptr;
    IClassFactory* factory = nullptr;
    if (getClassObject_(CLSID_OrvSplitter, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
      return nullptr;
    IBaseFilter* filter = nullptr;
    factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    factory->Release();
    return filter;
  }

 private:
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  HMODULE module_;
  GetClassObjectFn getClassObject_ = nullptr;
};

Module& TheModule() {
  static Module* module = new Module();
  return *module;
}

HRESULT Load(IBaseFilter* filter, const std::filesystem::path& file) {
  IFileSourceFilter* source = Ask<IFileSourceFilter>(filter, IID_IFileSourceFilter);
  if (!source) return E_NOINTERFACE;
  const HRESULT hr = source->Load(Wide(file.string()).c_str(), nullptr);
  source->Release();
  return hr;
}

std::vector<IPin*> Pins(IBaseFilter* filter) {
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e))) return pins;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK && got == 1) pins.push_back(pin);
  e->Release();
  return pins;
}

std::string PinName(IPin* pin) {
  LPWSTR id = nullptr;
  if (pin->QueryId(&id) != S_OK) return "";
  std::string name;
  for (const WCHAR* c = id; *c; ++c) name += char(*c);
  CoTaskMemFree(id);
  return name;
}

// The first type a pin offers (the caller frees it with DeleteMediaType).
AM_MEDIA_TYPE* FirstType(IPin* pin) {
  IEnumMediaTypes* e = nullptr;
  if (pin->EnumMediaTypes(&e) != S_OK) return nullptr;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG got = 0;
  if (e->Next(1, &type, &got) != S_OK) type = nullptr;
  e->Release();
  return type;
}

// A loaded splitter whose pins each feed a recording sink.
struct Playback {
  explicit Playback(const std::filesystem::path& file) {
    filter = TheModule().NewFilter();
    if (!filter) return;
    loaded = Load(filter, file);
    if (FAILED(loaded)) return;
    seeking = Ask<IMediaSeeking>(filter, IID_IMediaSeeking);
    for (IPin* pin : Pins(filter)) {
      RecordingSink* sink = RecordingSink::Create();
      connected = connected && pin->Connect(sink->InputPin(), nullptr) == S_OK;
      sinks.push_back({PinName(pin), sink});
      outputs.push_back(pin);
    }
  }
  ~Playback() {
    if (filter) filter->Stop();
    for (auto& s : sinks) s.second->Stop();
    // Connected pins hold each other's filters: without a graph to break
    // the connections, the test does.
    for (size_t i = 0; i < outputs.size(); ++i) {
      outputs[i]->Disconnect();
      sinks[i].second->InputPin()->Disconnect();
      outputs[i]->Release();
    }
    for (auto& s : sinks) s.second->Release();
    if (seeking) seeking->Release();
    if (filter) filter->Release();
  }
  RecordingSink* Sink(const std::string& pin) const {
    for (auto& s : sinks)
      if (s.first == pin) return s.second;
    return nullptr;
  }
  // Downstream first, as a graph runs them.
  void Run() {
    for (auto& s : sinks) s.second->Run(0);
    filter->Run(0);
  }
  bool WaitForEnd() {
    bool all = true;
    for (auto& s : sinks) all = s.second->WaitForEndOfStream() && all;
    return all;
  }

  IBaseFilter* filter = nullptr;
  IMediaSeeking* seeking = nullptr;
  HRESULT loaded = E_FAIL;
  bool connected = true;
  std::vector<std::pair<std::string, RecordingSink*>> sinks;
  std::vector<IPin*> outputs;  // the splitter's pins, held
};

Bytes Payload(const std::vector<orv::dshow::test::Received>& samples) {
  Bytes all;
  for (const auto& s : samples) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
  return all;
}

// Times of the I pictures in display order from the file's first stamp,
// in milliseconds.
std::vector<int64_t> KeyMillis(const std::filesystem::path& file) {
  const double start =
      std::stod(test::Ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0", file}).out);
  std::vector<int64_t> times;
  for (const test::FrameInfo& f : test::ProbeFrames(file))
    if (f.pictType == 'I') times.push_back(int64_t((f.time - start) * 1000 + 0.5));
  return times;
}

int64_t Millis(REFERENCE_TIME t) { return (t + 5000) / 10000; }

// The events from the first of a kind on.
std::vector<StreamEvent> From(const std::vector<StreamEvent>& events, StreamEvent::Kind kind) {
  auto it = std::find_if(events.begin(), events.end(), [&](const StreamEvent& e) { return e.kind == kind; });
  return std::vector<StreamEvent>(it, events.end());
}

TEST(SplitterFilter, LoadingEachKindGivesThePinsOfItsStreams) {
  struct Case {
    const char* file;
    std::vector<std::string> pins;
    GUID videoSubtype, videoFormat;
    DWORD sampleRate;
    WORD channels;
  };
  const Case cases[] = {
      {"program.vob", {"Video", "Audio"}, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, 48000, 1},
      {"system.mpg", {"Video", "Audio"}, MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo, 44100, 1},
      {"video.m2v", {"Video"}, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, 0, 0},
      {"audio.mp2", {"Audio"}, GUID_NULL, GUID_NULL, 48000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    IBaseFilter* filter = TheModule().NewFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(Pins(filter).empty());
    const std::wstring name = Wide(TheFiles()(c.file).string());
    IFileSourceFilter* source = Ask<IFileSourceFilter>(filter, IID_IFileSourceFilter);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->Load(name.c_str(), nullptr), S_OK);
    EXPECT_EQ(source->Load(name.c_str(), nullptr), E_UNEXPECTED);  // one file per filter
    LPWSTR current = nullptr;
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(source->GetCurFile(&current, &type), S_OK);
    EXPECT_EQ(std::wstring(current), name);
    CoTaskMemFree(current);
    source->Release();

    std::vector<std::string> names;
    for (IPin* pin : Pins(filter)) {
      names.push_back(PinName(pin));
      PIN_DIRECTION dir;
      pin->QueryDirection(&dir);
      EXPECT_EQ(dir, PINDIR_OUTPUT);
      AM_MEDIA_TYPE* mt = FirstType(pin);
      ASSERT_NE(mt, nullptr);
      if (names.back() == "Video") {
        EXPECT_TRUE(IsEqualGUID(mt->majortype, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(mt->subtype, c.videoSubtype));
        EXPECT_TRUE(IsEqualGUID(mt->formattype, c.videoFormat));
      } else {
        EXPECT_TRUE(IsEqualGUID(mt->majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(mt->subtype, MEDIASUBTYPE_MPEG1AudioPayload));
        ASSERT_TRUE(IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx));
        ASSERT_GE(mt->cbFormat, sizeof(MPEG1WAVEFORMAT));
        const auto* wf = reinterpret_cast<const MPEG1WAVEFORMAT*>(mt->pbFormat);
        EXPECT_EQ(wf->wfx.wFormatTag, WAVE_FORMAT_MPEG);
        EXPECT_EQ(wf->wfx.nSamplesPerSec, c.sampleRate);
        EXPECT_EQ(wf->wfx.nChannels, c.channels);
      }
      DeleteMediaType(mt);
      // Every pin seeks for the filter.
      IMediaSeeking* seeking = Ask<IMediaSeeking>(pin, IID_IMediaSeeking);
      ASSERT_NE(seeking, nullptr);
      EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
      EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), c.videoSubtype != GUID_NULL ? S_OK : S_FALSE);
      EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
      LONGLONG duration = 0;
      EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
      EXPECT_NEAR(double(duration) / kSecond, 6.0, 0.1);
      DWORD capabilities = 0;
      EXPECT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
      EXPECT_EQ(capabilities, DWORD(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                     AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                     AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration | AM_SEEKING_Source));
      LONGLONG earliest = -1, latest = -1;
      EXPECT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
      EXPECT_EQ(earliest, 0);
      EXPECT_EQ(latest, duration);
      seeking->Release();
      pin->Release();
    }
    EXPECT_EQ(names, c.pins);
    filter->Release();
  }
}

TEST(SplitterFilter, AFileTheCoreRefusesFailsLoadAndMakesNoPins) {
  struct Case {
    std::filesystem::path file;
    HRESULT result;
  };
  const Case cases[] = {
      {TheFiles()("sine.wav"), VFW_E_INVALID_FILE_FORMAT},
      {TheFiles()("padding.mpg"), VFW_E_UNSUPPORTED_STREAM},
      {TheFiles()("missing.mpg"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    IBaseFilter* filter = TheModule().NewFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(Load(filter, c.file), c.result);
    EXPECT_TRUE(Pins(filter).empty());
    IFileSourceFilter* source = Ask<IFileSourceFilter>(filter, IID_IFileSourceFilter);
    LPWSTR current = nullptr;
    EXPECT_EQ(source->GetCurFile(&current, nullptr), E_UNEXPECTED);
    EXPECT_EQ(current, nullptr);
    source->Release();
    // Nothing to seek in: positions are refused, not made up.
    IMediaSeeking* seeking = Ask<IMediaSeeking>(filter, IID_IMediaSeeking);
    LONGLONG value = 0;
    EXPECT_EQ(seeking->GetDuration(&value), E_UNEXPECTED);
    EXPECT_EQ(seeking->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_UNEXPECTED);
    EXPECT_EQ(seeking->GetAvailable(&value, &value), E_UNEXPECTED);
    DWORD capabilities = AM_SEEKING_CanSeekAbsolute;
    EXPECT_EQ(seeking->CheckCapabilities(&capabilities), E_FAIL);
    EXPECT_EQ(capabilities, 0u);
    seeking->Release();
    filter->Release();
  }
}

// The whole file through the pins: the payloads equal ffmpeg's stream
// copies byte for byte, in one segment from 0 that ends with the end of
// the stream; the first video sample is a sync point at the start.
TEST(SplitterFilter, DeliversThePayloadsOfAProgramStream) {
  test::TempDir dir;
  const auto file = TheFiles()("program.vob");
  test::Ffmpeg({"-i", file, "-map", "0:v", "-c", "copy", "-f", "mpeg2video", dir / "v.es"});
  test::Ffmpeg({"-i", file, "-map", "0:a", "-c", "copy", "-f", "mp2", dir / "a.es"});
  Playback p(file);
  ASSERT_EQ(p.loaded, S_OK);
  ASSERT_TRUE(p.connected);
  p.Run();
  ASSERT_TRUE(p.WaitForEnd());
  LONGLONG duration = 0;
  ASSERT_EQ(p.seeking->GetDuration(&duration), S_OK);

  RecordingSink* video = p.Sink("Video");
  const auto samples = video->Samples();
  ASSERT_GT(samples.size(), 100u);
  EXPECT_TRUE(Payload(samples) == test::ReadFile(dir / "v.es"));
  EXPECT_TRUE(Payload(p.Sink("Audio")->Samples()) == test::ReadFile(dir / "a.es"));
  EXPECT_TRUE(samples[0].sync);
  EXPECT_TRUE(samples[0].discontinuity);
  ASSERT_EQ(samples[0].timeResult, S_OK);
  EXPECT_GE(samples[0].start, 0);
  EXPECT_LT(samples[0].start, kSecond / 5);
  EXPECT_EQ(samples[0].stop - samples[0].start, kSecond / 25);
  // The I pictures' samples rise, at ffprobe's times for them.
  std::vector<int64_t> syncTimes;
  for (const auto& s : samples)
    if (s.sync && s.timeResult == S_OK) syncTimes.push_back(Millis(s.start));
  EXPECT_TRUE(std::is_sorted(syncTimes.begin(), syncTimes.end()));
  EXPECT_EQ(syncTimes, KeyMillis(file));

  for (RecordingSink* sink : {video, p.Sink("Audio")}) {
    const auto events = sink->Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, StreamEvent::kNewSegment);
    EXPECT_EQ(events.front().start, 0);
    EXPECT_EQ(events.front().stop, duration);
    EXPECT_EQ(events.back().kind, StreamEvent::kEndOfStream);
    EXPECT_EQ(sink->EndOfStreamCount(), 1);
  }
  // Stopped and run again, the filter delivers the same again.
  p.filter->Stop();
  video->Clear();
  p.Run();
  ASSERT_TRUE(video->WaitForEndOfStream());
  EXPECT_TRUE(Payload(video->Samples()) == test::ReadFile(dir / "v.es"));
}

// A seek while samples are held downstream: the delivery is flushed, a new
// segment begins at 3 s, and its first video sample is the I picture at or
// before 3 s (ffprobe's time), sync point and discontinuity, its time
// relative to the segment; the video from there is the tail of the whole.
TEST(SplitterFilter, ASeekFlushesAndStartsANewSegmentAtTheIPictureAtOrBefore) {
  const auto file = TheFiles()("program.vob");
  Bytes whole;
  {
    Playback all(file);
    all.Run();
    ASSERT_TRUE(all.WaitForEnd());
    whole = Payload(all.Sink("Video")->Samples());
  }
  Playback p(file);
  ASSERT_EQ(p.loaded, S_OK);
  RecordingSink* video = p.Sink("Video");
  video->HoldSamples(true);
  p.Run();
  ASSERT_TRUE(video->WaitForSamples(1));

  LONGLONG target = 3 * kSecond;
  ASSERT_EQ(p.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  LONGLONG current = 0;
  ASSERT_EQ(p.seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_GE(current, 3 * kSecond);
  video->HoldSamples(false);
  video->ReleaseHeld();
  ASSERT_TRUE(p.WaitForEnd());

  const auto events = From(video->Events(), StreamEvent::kBeginFlush);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[1].kind, StreamEvent::kEndFlush);
  EXPECT_EQ(events[2].kind, StreamEvent::kNewSegment);
  EXPECT_EQ(events[2].start, 3 * kSecond);
  ASSERT_EQ(events[3].kind, StreamEvent::kSample);
  const auto samples = video->Samples();
  const auto& first = samples[events[3].sample];
  EXPECT_TRUE(first.sync);
  EXPECT_TRUE(first.discontinuity);
  int64_t expected = -1;
  for (int64_t t : KeyMillis(file))
    if (t <= 3000) expected = t;
  EXPECT_EQ(Millis(first.start + 3 * kSecond), expected);
  EXPECT_LE(first.start, 0);
  const Bytes tail = Payload({samples.begin() + long(events[3].sample), samples.end()});
  ASSERT_LE(tail.size(), whole.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.end() - tail.size()));
  // The audio pin was flushed and started the same segment.
  const auto audio = From(p.Sink("Audio")->Events(), StreamEvent::kBeginFlush);
  ASSERT_GE(audio.size(), 3u);
  EXPECT_EQ(audio[2].kind, StreamEvent::kNewSegment);
  EXPECT_EQ(audio[2].start, 3 * kSecond);
}

// Stop while every buffer is held downstream: the waiting delivery gives
// up, the thread ends without an end of stream, and a new run delivers
// the segment again from its start.
TEST(SplitterFilter, StopEndsADeliveryWaitingForABuffer) {
  Playback p(TheFiles()("video.m2v"));
  ASSERT_EQ(p.loaded, S_OK);
  RecordingSink* video = p.Sink("Video");
  video->HoldSamples(true);
  p.Run();
  ASSERT_TRUE(video->WaitForSamples(1));
  EXPECT_EQ(p.filter->Stop(), S_OK);
  EXPECT_EQ(video->EndOfStreamCount(), 0);
  const size_t held = video->HeldCount();
  EXPECT_GE(held, 1u);
  video->HoldSamples(false);
  video->ReleaseHeld();
  video->Clear();
  video->Stop();
  p.Run();
  ASSERT_TRUE(video->WaitForEndOfStream());
  const auto samples = video->Samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples[0].sync);
  EXPECT_TRUE(Payload(samples) == test::ReadFile(TheFiles()("video.m2v")));
}

// In frames: the duration is the pictures' count, frame 90 is where the
// new segment starts and the delivery begins at frame 84's I picture; a
// stop position ends the delivery there.
TEST(SplitterFilter, SeeksAndStopsInFrames) {
  const auto file = TheFiles()("program.vob");
  const auto frames = test::ProbeFrames(file);
  const double start =
      std::stod(test::Ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0", file}).out);
  Playback p(file);
  ASSERT_EQ(p.loaded, S_OK);
  EXPECT_EQ(p.seeking->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
  ASSERT_EQ(p.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  GUID format{};
  EXPECT_EQ(p.seeking->GetTimeFormat(&format), S_OK);
  EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_FRAME));
  EXPECT_EQ(p.seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(p.seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, LONGLONG(frames.size()));
  // Conversion between the formats it offers, a null one being frames.
  LONGLONG converted = 0;
  ASSERT_EQ(p.seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 90, nullptr), S_OK);
  EXPECT_EQ(Millis(converted), int64_t((frames[90].time - start) * 1000 + 0.5));
  LONGLONG back = 0;
  EXPECT_EQ(p.seeking->ConvertTimeFormat(&back, nullptr, converted, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(back, 90);
  EXPECT_EQ(p.seeking->ConvertTimeFormat(&back, &TIME_FORMAT_BYTE, 90, nullptr), E_INVALIDARG);
  // It asks of the capabilities which it has; backwards play it has not.
  DWORD asked = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  EXPECT_EQ(p.seeking->CheckCapabilities(&asked), S_OK);
  EXPECT_EQ(asked, DWORD(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration));
  asked = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(p.seeking->CheckCapabilities(&asked), S_FALSE);
  EXPECT_EQ(asked, DWORD(AM_SEEKING_CanSeekAbsolute));
  // Only the normal rate.
  EXPECT_EQ(p.seeking->SetRate(1.0), S_OK);
  EXPECT_EQ(p.seeking->SetRate(2.0), E_NOTIMPL);
  EXPECT_EQ(p.seeking->SetRate(0.0), E_INVALIDARG);
  double rate = 0;
  EXPECT_EQ(p.seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);

  LONGLONG target = 90, stop = 120;
  ASSERT_EQ(p.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  LONGLONG current = 0, stopped = 0;
  ASSERT_EQ(p.seeking->GetPositions(&current, &stopped), S_OK);
  EXPECT_EQ(current, 90);
  EXPECT_EQ(stopped, 120);
  p.Run();
  ASSERT_TRUE(p.WaitForEnd());

  RecordingSink* video = p.Sink("Video");
  const auto events = video->Events();
  ASSERT_GE(events.size(), 2u);
  ASSERT_EQ(events[0].kind, StreamEvent::kNewSegment);
  EXPECT_EQ(Millis(events[0].start), int64_t((frames[90].time - start) * 1000 + 0.5));
  const auto samples = video->Samples();
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples[0].sync);
  EXPECT_EQ(Millis(samples[0].start + events[0].start), int64_t((frames[84].time - start) * 1000 + 0.5));
  // Nothing later than the stop position.
  const REFERENCE_TIME stopTime = REFERENCE_TIME((frames[120].time - start) * 1000 + 0.5) * 10000;
  for (const auto& s : samples)
    if (s.timeResult == S_OK) EXPECT_LE(s.start + events[0].start, stopTime + 5000);
  EXPECT_EQ(events.back().kind, StreamEvent::kEndOfStream);
}

// The positions behind the filter's seeking: conversions between frames
// and media time, capabilities, and what an audio stream offers.
TEST(SplitterFilter, PositionsConvertBetweenFramesAndMediaTime) {
  using orv::splitter::Positions;
  orv::splitter::Splitter video, audio;
  ASSERT_EQ(video.OpenFile(TheFiles()("video.m2v")), orv::splitter::OpenResult::kOpened);
  ASSERT_EQ(audio.OpenFile(TheFiles()("audio.mp2")), orv::splitter::OpenResult::kOpened);
  const Positions v(&video), a(&audio), none;

  struct Case {
    const Positions* positions;
    const GUID* to;
    LONGLONG source;
    const GUID* from;
    HRESULT result;
    LONGLONG expected;
  };
  const Case cases[] = {
      {&v, &TIME_FORMAT_MEDIA_TIME, 25, &TIME_FORMAT_FRAME, S_OK, kSecond},
      {&v, &TIME_FORMAT_FRAME, kSecond, &TIME_FORMAT_MEDIA_TIME, S_OK, 25},
      {&v, &TIME_FORMAT_FRAME, kSecond - 1, &TIME_FORMAT_MEDIA_TIME, S_OK, 24},  // the frame showing then
      {&v, &TIME_FORMAT_FRAME, 100 * kSecond, &TIME_FORMAT_MEDIA_TIME, S_OK, 150},  // the end
      {&v, &TIME_FORMAT_MEDIA_TIME, 1LL << 62, &TIME_FORMAT_FRAME, S_OK, 6 * kSecond},
      {&v, &TIME_FORMAT_BYTE, 0, &TIME_FORMAT_FRAME, E_INVALIDARG, 0},
      {&a, &TIME_FORMAT_FRAME, kSecond, &TIME_FORMAT_MEDIA_TIME, E_INVALIDARG, 0},
      {&a, &TIME_FORMAT_MEDIA_TIME, kSecond, nullptr, S_OK, kSecond},
  };
  for (const Case& c : cases) {
    LONGLONG out = 0;
    EXPECT_EQ(c.positions->Convert(&out, c.to, c.source, c.from), c.result) << c.source;
    if (c.result == S_OK) EXPECT_EQ(out, c.expected) << c.source;
  }
  Positions frames(&video);
  ASSERT_EQ(frames.SetTimeFormat(TIME_FORMAT_FRAME), S_OK);
  LONGLONG out = 0;
  EXPECT_EQ(frames.Convert(&out, &TIME_FORMAT_MEDIA_TIME, 50, nullptr), S_OK);
  EXPECT_EQ(out, 2 * kSecond);
  EXPECT_EQ(frames.Duration(), 150);
  EXPECT_EQ(frames.Convert(nullptr, nullptr, 0, nullptr), E_POINTER);

  constexpr DWORD kSeeks = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                           AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  EXPECT_EQ(v.Capabilities() & kSeeks, kSeeks);
  EXPECT_EQ(v.Capabilities() & AM_SEEKING_CanPlayBackwards, 0u);
  EXPECT_EQ(a.Capabilities() & kSeeks, kSeeks);
  EXPECT_EQ(none.Capabilities(), 0u);
  EXPECT_EQ(none.IsFormatSupported(TIME_FORMAT_FRAME), S_FALSE);
}

// graphrun registers the module into a registry of the test's own; this
// process's mapper then lists "Orv Splitter" at its merit and makes it
// from the module the registry names.
TEST(SplitterFilter, RegisteredByGraphrunTheMapperFindsItAtItsMerit) {
  test::TempDir dir("splitreg");
  const std::string registry = (dir / "registry").string();
  test::RunOptions options;
  options.env = {{"ORV_REGISTRY", registry}};
  const auto graphrun = test::RequireBuiltProgram("graphrun").string();
  const auto registered = test::RunCommand({graphrun, "register", "OrvSplitter.ax"}, options);
  ASSERT_TRUE(registered.ok()) << registered.Describe();

  test::ScopedEnv env("ORV_REGISTRY", registry.c_str());
  OrvRegisterMediaClasses();
  auto listed = [](DWORD merit) {
    std::vector<std::pair<std::string, CLSID>> out;
    IFilterMapper* mapper = nullptr;
    if (CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                         reinterpret_cast<void**>(&mapper)) != S_OK)
      return out;
    IEnumRegFilters* e = nullptr;
    if (mapper->EnumMatchingFilters(&e, merit, FALSE, GUID{}, GUID{}, FALSE, TRUE, MEDIATYPE_Video, GUID{}) ==
        S_OK) {
      REGFILTER* r = nullptr;
      ULONG got = 0;
      while (e->Next(1, &r, &got) == S_OK && got == 1) {
        std::string name;
        for (const WCHAR* c = r->Name; *c; ++c) name += char(*c);
        out.push_back({name, r->Clsid});
        CoTaskMemFree(r);
      }
      e->Release();
    }
    mapper->Release();
    return out;
  };
  const auto atMerit = listed(0x00200001);
  ASSERT_EQ(atMerit.size(), 1u);
  EXPECT_EQ(atMerit[0].first, "Orv Splitter");
  EXPECT_TRUE(IsEqualCLSID(atMerit[0].second, CLSID_OrvSplitter));
  EXPECT_TRUE(listed(0x00200002).empty());

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_OrvSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  EXPECT_EQ(Load(filter, TheFiles()("system.mpg")), S_OK);
  std::vector<IPin*> pins = Pins(filter);
  EXPECT_EQ(pins.size(), 2u);
  for (IPin* pin : pins) pin->Release();
  filter->Release();

  const auto removed = test::RunCommand({graphrun, "unregister", "OrvSplitter.ax"}, options);
  ASSERT_TRUE(removed.ok()) << removed.Describe();
  EXPECT_TRUE(listed(0x00200000).empty());
}

}  // namespace
