// OrvKxAudio in a graph: a push source feeding it an MPEG audio stream in
// chunks and a recording sink behind it. Its output is compared with
// ffmpeg's decode of the same stream; its samples, their times and the
// events the graph sees are checked; new segments and seeking pass through;
// two filters in one process decode side by side with library copies of
// their own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_filter_fixture.h"
#include "dshow/formats.h"
#include "test_filters.h"

namespace {

using namespace audiofiltertest;
using orv::dshow::test::Chunk;
using orv::dshow::test::DefaultWaitMs;
using orv::dshow::test::PushSource;
using orv::dshow::test::Received;
using orv::dshow::test::RecordingSink;
using orv::dshow::test::StreamEvent;

constexpr double kSnrFloorDb = 60;
constexpr REFERENCE_TIME kOutputLead = 2000000;
// Layer II at 48 kHz: 1152 samples, 240000 units of 100 ns; 4608 bytes of
// 16-bit stereo PCM, 33 of them in a 153600-byte sample.
constexpr REFERENCE_TIME kFrameDuration = 240000;
constexpr size_t kStereoFrameBytes = 4608;
constexpr size_t kFramesPerSample = 33;
// The push source's chunks: its whole buffer, more than 113 Layer II frames
// of 576 bytes (192 kbit/s).
constexpr size_t kChunkBytes = 65536;

// ffmpeg's decode of a stream, as interleaved 16-bit samples.
std::vector<int16_t> FfmpegDecode(const test::TempDir& dir, const std::vector<uint8_t>& stream, const char* name) {
  const test::fs::path in = dir / (std::string(name) + ".mp2"), out = dir / (std::string(name) + ".wav");
  test::WriteFile(in, stream);
  test::DecodeToWav(in, out, {.inputFormat = "mp3"});
  return test::ReadWav(out).samples;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  const size_t end = std::min(bytes.size(), at + n);
  return std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(end));
}

// Push source, OrvKxAudio and recording sink, connected in a graph.
class Chain {
 public:
  Chain(RegisteredFilter& module, const CMediaType& inputType) {
    OrvRegisterMediaClasses();
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    source = PushSource::Create({inputType});
    sink = RecordingSink::Create();
    filter = module.Create();
    if (!graph || !filter) return;
    EXPECT_EQ(graph->AddFilter(sink, L"Sink"), S_OK);
    EXPECT_EQ(graph->AddFilter(filter, L"OrvKxAudio"), S_OK);
    EXPECT_EQ(graph->AddFilter(source, L"Source"), S_OK);
    IPin* input = PinOf(filter, L"Input");
    IPin* output = PinOf(filter, L"Output");
    EXPECT_EQ(graph->ConnectDirect(source->OutputPin(), input, nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(output, sink->InputPin(), nullptr), S_OK);
    input->Release();
    output->Release();
    control = Ask<IMediaControl>(graph, IID_IMediaControl);
    events = Ask<IMediaEvent>(graph, IID_IMediaEvent);
  }
  ~Chain() {
    if (control) {
      control->Stop();
      control->Release();
    }
    if (events) events->Release();
    if (graph) {
      EXPECT_EQ(graph->Release(), 0u);
    }
    if (filter) {
      EXPECT_EQ(filter->Release(), 0u);
    }
    source->Release();
    sink->Release();
  }
  bool Ready() const { return control && events; }

  // Chunks of `chunk` bytes, the first a sync point at `start`.
  void Feed(const std::vector<uint8_t>& stream, size_t chunk, REFERENCE_TIME start = 0) {
    for (size_t at = 0; at < stream.size(); at += chunk) {
      Chunk c = Chunk::Data(Slice(stream, at, chunk));
      if (at == 0) c.Times(start, start + 1).Sync();
      source->AddChunk(c);
    }
  }

  // The events the graph reported up to the sink's EC_COMPLETE (which ends
  // the list); empty when it never came.
  struct Event {
    long code;
    LONG_PTR param1, param2;
  };
  std::vector<Event> EventsToCompletion() {
    std::vector<Event> seen;
    for (;;) {
      long code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&code, &p1, &p2, DefaultWaitMs()) != S_OK) return {};
      events->FreeEventParams(code, p1, p2);
      seen.push_back({code, p1, p2});
      if (code == EC_COMPLETE) return seen;
    }
  }

  // The PCM that reached the sink.
  std::vector<int16_t> Pcm() {
    std::vector<int16_t> out;
    for (const Received& r : sink->Samples()) {
      const size_t n = out.size();
      out.resize(n + r.bytes.size() / 2);
      std::memcpy(out.data() + n, r.bytes.data(), r.bytes.size() / 2 * 2);
    }
    return out;
  }

  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  PushSource* source;
  RecordingSink* sink;
  IBaseFilter* filter = nullptr;
};

CMediaType EsType(WORD channels, DWORD rate) {
  return ProposedType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, MpegBlock(channels, rate));
}

TEST(AudioFilterStream, DecodesLayerIIAsFfmpegDoesInFullSamples) {
  test::TempDir dir("orvaudiofilter");
  const std::vector<uint8_t> stream = audiotest::MakeMp2(dir, 48000, 2, "192k", 4.0);
  const std::vector<int16_t> reference = FfmpegDecode(dir, stream, "ref");
  RegisteredFilter module;
  Chain chain(module, EsType(2, 48000));
  ASSERT_TRUE(chain.Ready());
  chain.Feed(stream, kChunkBytes);
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.control->Run(), S_OK);
  const auto events = chain.EventsToCompletion();
  ASSERT_EQ(events.size(), 1u) << "the end of the stream and nothing else";

  const std::vector<int16_t> ours = chain.Pcm();
  EXPECT_EQ(ours.size(), reference.size()) << "as long as ffmpeg's decode";
  const test::SnrResult snr = test::PcmSnr(reference, ours, 2, 1200);
  EXPECT_GT(snr.snrDb, kSnrFloorDb);
  EXPECT_EQ(snr.lag, 0);

  // A sample holds at most 33 whole frames and is filled before the next
  // one is begun: the first chunk's 113 frames make three full samples. The
  // samples follow each other on one timeline that starts 200 ms after the
  // input's.
  const std::vector<Received> samples = chain.sink->Samples();
  ASSERT_GT(samples.size(), 3u);
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const Received& s = samples[i];
    EXPECT_EQ(s.size, 153600);
    if (i < 3) {
      EXPECT_EQ(s.bytes.size(), kFramesPerSample * kStereoFrameBytes);
    }
    EXPECT_LE(s.bytes.size(), kFramesPerSample * kStereoFrameBytes);
    EXPECT_EQ(s.bytes.size() % kStereoFrameBytes, 0u);
    EXPECT_TRUE(s.sync);
    ASSERT_EQ(s.timeResult, S_OK);
    EXPECT_EQ(s.stop - s.start, REFERENCE_TIME(s.bytes.size() / kStereoFrameBytes) * kFrameDuration);
    EXPECT_EQ(s.start, i == 0 ? kOutputLead : samples[i - 1].stop);
    EXPECT_FALSE(s.type) << "the connection's format throughout";
  }
  EXPECT_EQ(chain.sink->EndOfStreamCount(), 1);
}

TEST(AudioFilterStream, TheFirstSampleAfterASeekStartsAtItsSyncPointPlusTheLead) {
  test::TempDir dir("orvaudiofilter");
  const std::vector<uint8_t> stream = audiotest::MakeMp2(dir, 48000, 2, "192k", 2.0);
  RegisteredFilter module;
  Chain chain(module, EsType(2, 48000));
  ASSERT_TRUE(chain.Ready());
  // 20 frames (576 bytes each at 192 kbit/s), a seek, the rest from a frame
  // boundary with its time.
  const size_t seekAt = 20 * 576;
  const REFERENCE_TIME t = 30000000;
  chain.Feed(Slice(stream, 0, seekAt), kChunkBytes);
  chain.source->AddBeginFlush();
  chain.source->AddEndFlush();
  chain.Feed(Slice(stream, seekAt, stream.size()), kChunkBytes, t);
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_FALSE(chain.EventsToCompletion().empty());

  const std::vector<StreamEvent> events = chain.sink->Events();
  const std::vector<Received> samples = chain.sink->Samples();
  size_t after = events.size();
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == StreamEvent::kEndFlush) after = i + 1;
  ASSERT_LT(after, events.size());
  ASSERT_EQ(events[after].kind, StreamEvent::kSample);
  const Received& first = samples[events[after].sample];
  // Nothing was buffered after the flush: the first frame out is the one
  // the time belongs to.
  EXPECT_EQ(first.start, t + kOutputLead);
  EXPECT_EQ(first.bytes.size(), kFramesPerSample * kStereoFrameBytes);
  EXPECT_EQ(first.stop, first.start + REFERENCE_TIME(kFramesPerSample) * kFrameDuration);
}

TEST(AudioFilterStream, ACorruptPesPacketReachesTheGraphAsAStreamErrorAndPlayingGoesOn) {
  RegisteredFilter module;
  Chain chain(module, ProposedType(MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_AUDIO, MpegBlock(2, 48000)));
  ASSERT_TRUE(chain.Ready());
  const std::vector<uint8_t> frames = audiotest::SilentLayerII(40);
  chain.source->AddChunk(Chunk::Data(audiotest::PesPacket(0xC0, Slice(frames, 0, 20 * 576))).Times(0, 1).Sync());
  // A packet whose length does not even cover its own header.
  std::vector<uint8_t> corrupt = audiotest::PesPacket(0xC0, Slice(frames, 0, 576));
  corrupt[4] = 0;
  corrupt[5] = 2;
  chain.source->AddChunk(Chunk::Data(corrupt));
  chain.source->AddChunk(Chunk::Data(audiotest::PesPacket(0xC0, Slice(frames, 20 * 576, 20 * 576))));
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.control->Run(), S_OK);
  const auto events = chain.EventsToCompletion();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, EC_STREAM_ERROR_STILLPLAYING);
  EXPECT_EQ(events[0].param1, LONG_PTR(E_INVALIDARG));
  EXPECT_EQ(events[0].param2, 0);
  EXPECT_EQ(events[1].code, EC_COMPLETE);
  for (HRESULT hr : chain.source->DeliveryResults()) EXPECT_EQ(hr, S_OK) << "the upstream filter goes on";
  // All 40 frames of silence were decoded: the corrupt packet took nothing.
  EXPECT_EQ(chain.Pcm(), std::vector<int16_t>(40 * kStereoFrameBytes / 2, 0));
}

TEST(AudioFilterStream, TwoFiltersInOneProcessDecodeSideBySideWithCopiesOfTheirOwn) {
  test::TempDir dir("orvaudiofilter");
  struct Stream {
    std::vector<uint8_t> bytes;
    WORD channels;
    DWORD rate;
    std::vector<int16_t> reference;
  };
  Stream streams[] = {{audiotest::MakeMp2(dir, 48000, 2, "192k", 2.0), 2, 48000, {}},
                      {audiotest::MakeMp2(dir, 44100, 1, "96k", 2.0), 1, 44100, {}}};
  streams[0].reference = FfmpegDecode(dir, streams[0].bytes, "stereo");
  streams[1].reference = FfmpegDecode(dir, streams[1].bytes, "mono");
  RegisteredFilter module;
  {
    std::unique_ptr<Chain> chains[2];
    for (int i = 0; i < 2; ++i) {
      chains[i] = std::make_unique<Chain>(module, EsType(streams[i].channels, streams[i].rate));
      ASSERT_TRUE(chains[i]->Ready());
      chains[i]->Feed(streams[i].bytes, 2000);
      chains[i]->source->AddEndOfStream();
    }
    EXPECT_EQ(LibraryCopies(module.Dir()), (std::vector<std::string>{"KxAudio-DS-0.dll", "KxAudio-DS-1.dll"}));
    // Both run at once, each library copy decoding in its own PCM form.
    ASSERT_EQ(chains[0]->control->Run(), S_OK);
    ASSERT_EQ(chains[1]->control->Run(), S_OK);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(chains[i]->EventsToCompletion().size(), 1u);
      const std::vector<int16_t> ours = chains[i]->Pcm();
      EXPECT_EQ(ours.size(), streams[i].reference.size());
      const test::SnrResult snr = test::PcmSnr(streams[i].reference, ours, streams[i].channels, 1200);
      EXPECT_GT(snr.snrDb, kSnrFloorDb);
      EXPECT_EQ(snr.lag, 0);
    }
  }
  EXPECT_TRUE(LibraryCopies(module.Dir()).empty()) << "each filter deletes its copy";
}

TEST(AudioFilterStream, ANewSegmentReachesDownstreamAfterAFlushAndSeekingGoesUpstream) {
  test::TempDir dir("orvaudiofilter");
  const std::vector<uint8_t> stream = audiotest::MakeMp2(dir, 48000, 2, "192k", 1.0);
  RegisteredFilter module;
  Chain chain(module, EsType(2, 48000));
  ASSERT_TRUE(chain.Ready());
  chain.source->SetDuration(30000000);
  chain.source->AddNewSegment(10000000, 40000000, 1.0);
  chain.Feed(stream, kChunkBytes);
  chain.source->AddEndOfStream();
  ASSERT_EQ(chain.control->Run(), S_OK);
  ASSERT_FALSE(chain.EventsToCompletion().empty());
  const std::vector<StreamEvent> events = chain.sink->Events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].kind, StreamEvent::kBeginFlush);
  EXPECT_EQ(events[1].kind, StreamEvent::kEndFlush);
  ASSERT_EQ(events[2].kind, StreamEvent::kNewSegment);
  EXPECT_EQ(events[2].start, 10000000);
  EXPECT_EQ(events[2].stop, 40000000);
  EXPECT_EQ(events[2].rate, 1.0);
  EXPECT_EQ(events[3].kind, StreamEvent::kSample);
  EXPECT_EQ(events.back().kind, StreamEvent::kEndOfStream);

  // The output pin's seeking is the upstream pin's.
  IPin* output = PinOf(chain.filter, L"Output");
  IMediaSeeking* seeking = Ask<IMediaSeeking>(output, IID_IMediaSeeking);
  ASSERT_NE(seeking, nullptr);
  LONGLONG duration = 0, position = 5000000;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 30000000);
  EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  EXPECT_EQ(chain.source->PositionsSet(), std::vector<LONGLONG>{5000000});
  DWORD capabilities = 0;
  EXPECT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
  EXPECT_EQ(capabilities & (AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration),
            DWORD(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration));
  DWORD asked = AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(seeking->CheckCapabilities(&asked), E_FAIL);
  LONGLONG earliest = -1, latest = -1;
  EXPECT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(latest, 30000000);
  EXPECT_EQ(seeking->SetRate(2.0), E_NOTIMPL);
  double rate = 0;
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  seeking->Release();
  output->Release();
}

}  // namespace
