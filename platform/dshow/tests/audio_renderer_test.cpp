// The platform's audio renderer in a graph on the test clock: a PCM
// source's chunks are played when the clock reaches their start times (or,
// without times, one after the other at the format's rate), one
// EC_COMPLETE follows the last chunk's stop time, and what was played is
// what was sent.
#include <gtest/gtest.h>

#include <thread>

#include "dshow/audio_renderer.h"
#include "slowdown.h"
#include "stream_fakes.h"

namespace {

using namespace orv::dshowtest;

constexpr DWORD kPatienceMs = 10000 * orv::test::kSlowdown;
constexpr REFERENCE_TIME kMs = 10000;
constexpr REFERENCE_TIME kClockAtRun = 1000 * kMs;
constexpr REFERENCE_TIME kStart = kClockAtRun + 10 * kMs;  // stream time 0

template <class I>
I* Ask(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

std::vector<BYTE> Ramp(size_t n, BYTE first) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = BYTE(first + i * 7);
  return v;
}

// A PCM source rendered through the graph (which adds the audio renderer),
// on a test clock the graph is told to use.
struct Playback {
  explicit Playback(WAVEFORMATEX format = PcmFormat(2, 48000)) : source(new PcmSource(format, 16)) {
    OrvRegisterMediaClasses();
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    EXPECT_EQ(graph->AddFilter(source, L"source"), S_OK);
    EXPECT_EQ(graph->Render(source->Out()), S_OK);
    IBaseFilter* renderer = nullptr;
    EXPECT_EQ(graph->FindFilterByName(L"Audio Renderer", &renderer), S_OK);
    if (renderer) {
      played = Ask<IOrvPlayedAudio>(renderer, IID_IOrvPlayedAudio);
      renderer->Release();
    }
    control = Ask<IMediaControl>(graph, IID_IMediaControl);
    events = Ask<IMediaEvent>(graph, IID_IMediaEvent);
    EXPECT_EQ(OrvCreateTestClock(kClockAtRun, &clock), S_OK);
    IMediaFilter* f = Ask<IMediaFilter>(graph, IID_IMediaFilter);
    EXPECT_EQ(f->SetSyncSource(clock), S_OK);
    f->Release();
  }
  ~Playback() {
    control->Stop();
    if (sender.joinable()) sender.join();
    if (played) played->Release();
    events->Release();
    control->Release();
    graph->Release();
    source->Release();
    clock->Release();
  }
  // The clock moves to stream time t; then the pieces played number n.
  void PlayTo(REFERENCE_TIME t, ULONG n) {
    ASSERT_EQ(clock->SetTime(kStart + t), S_OK);
    ASSERT_EQ(played->WaitPieces(n, kPatienceMs), S_OK) << "stream time " << t;
  }
  ORV_PLAYED_PIECE Piece(ULONG i) {
    ORV_PLAYED_PIECE p{};
    EXPECT_EQ(played->GetPiece(i, &p), S_OK);
    return p;
  }
  std::vector<BYTE> Bytes() {
    ULONG total = 0;
    played->GetBytes(nullptr, 0, &total);
    std::vector<BYTE> out(total);
    played->GetBytes(out.data(), total, &total);
    return out;
  }
  // The next event within the patience (code, or 0 when none came).
  long NextEvent(long waitMs, LONG_PTR* p1 = nullptr) {
    long code = 0;
    LONG_PTR a = 0, b = 0;
    if (events->GetEvent(&code, &a, &b, waitMs) != S_OK) return 0;
    if (p1) *p1 = a;
    return code;
  }

  PcmSource* source;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IOrvTestClock* clock = nullptr;
  IOrvPlayedAudio* played = nullptr;
  std::thread sender;
};

TEST(AudioRenderer, PlaysEachChunkWhenTheClockReachesItAndCompletesOnceAfterTheLastStopTime) {
  Playback p;
  ASSERT_NE(p.played, nullptr);
  ASSERT_EQ(p.control->Run(), S_OK);
  // Four chunks of 100 ms (48 kHz stereo: 19200 bytes), then the end, from the source's own thread.
  std::vector<BYTE> sent;
  std::vector<std::vector<BYTE>> chunks;
  for (int i = 0; i < 4; ++i) {
    chunks.push_back(Ramp(19200, BYTE(i * 31)));
    sent.insert(sent.end(), chunks.back().begin(), chunks.back().end());
  }
  p.sender = std::thread([&] {
    for (int i = 0; i < 4; ++i) {
      REFERENCE_TIME start = i * 100 * kMs, stop = start + 100 * kMs;
      EXPECT_EQ(p.source->Out()->Push(chunks[i], &start, &stop), S_OK) << i;
    }
    EXPECT_EQ(p.source->Out()->EndOfStream(), S_OK);
  });

  // Nothing plays before stream time 0, whatever the renderer has received.
  bool waiting = false;
  for (DWORD waited = 0; !(waiting = p.clock->PendingAdvises() > 0) && waited < kPatienceMs; ++waited) Sleep(1);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(p.played->PieceCount(), 0u);
  p.PlayTo(0, 1);
  for (int i = 1; i < 4; ++i) {
    ASSERT_EQ(p.clock->SetTime(kStart + (i * 100 - 50) * kMs), S_OK);  // half way: not due yet
    p.PlayTo(i * 100 * kMs, ULONG(i + 1));
  }
  p.sender.join();
  for (ULONG i = 0; i < 4; ++i) {
    const ORV_PLAYED_PIECE piece = p.Piece(i);
    EXPECT_EQ(piece.start, REFERENCE_TIME(i) * 100 * kMs) << i;
    EXPECT_EQ(piece.stop, REFERENCE_TIME(i + 1) * 100 * kMs) << i;
    EXPECT_EQ(piece.playedAt, kStart + piece.start) << i;  // neither early nor late
    EXPECT_EQ(piece.bytes, 19200u) << i;
  }
  EXPECT_EQ(p.Bytes(), sent);

  // The end of the stream completes when the last chunk has played out.
  ULONG completions = 9;
  REFERENCE_TIME at = 0;
  ASSERT_EQ(p.clock->SetTime(kStart + 400 * kMs - 1), S_OK);
  EXPECT_EQ(p.NextEvent(0), 0);
  ASSERT_EQ(p.clock->Advance(1), S_OK);
  LONG_PTR status = -1;
  EXPECT_EQ(p.NextEvent(kPatienceMs, &status), EC_COMPLETE);
  EXPECT_EQ(status, S_OK);
  ASSERT_EQ(p.played->GetCompletions(&completions, &at), S_OK);
  EXPECT_EQ(completions, 1u);
  EXPECT_EQ(at, kStart + 400 * kMs);
  ASSERT_EQ(p.clock->Advance(1000 * kMs), S_OK);
  EXPECT_EQ(p.NextEvent(0), 0);
  EXPECT_EQ(p.source->Out()->EndOfStream(), S_OK);  // a second end changes nothing
  EXPECT_EQ(p.NextEvent(0), 0);
}

TEST(AudioRenderer, ChunksWithoutTimesFollowOneAnotherAtTheFormatsRate) {
  // 44.1 kHz mono (88200 bytes a second), then 48 kHz stereo (192000).
  Playback p(PcmFormat(1, 44100));
  ASSERT_EQ(p.control->Run(), S_OK);
  const WAVEFORMATEX stereo = PcmFormat(2, 48000);
  struct Chunk {
    size_t bytes;
    REFERENCE_TIME start;  // -1: none
    REFERENCE_TIME stop;   // -1: none
    const WAVEFORMATEX* change;
    REFERENCE_TIME playedStart, playedStop;
  };
  const Chunk chunks[] = {
      {8820, -1, -1, nullptr, 0, 100 * kMs},                  // 100 ms from 0
      {4410, -1, -1, nullptr, 100 * kMs, 150 * kMs},          // 50 ms after it
      {8820, 400 * kMs, -1, nullptr, 400 * kMs, 500 * kMs},   // a start alone: the stop from the length
      {4410, -1, -1, nullptr, 500 * kMs, 550 * kMs},          // after that
      {882, 600 * kMs, 700 * kMs, nullptr, 600 * kMs, 700 * kMs},  // both given: kept
      {19200, -1, -1, &stereo, 700 * kMs, 800 * kMs},         // the new format's rate
  };
  for (const Chunk& c : chunks) {
    REFERENCE_TIME start = c.start, stop = c.stop;
    ASSERT_EQ(p.source->Out()->Push(Ramp(c.bytes, 1), c.start >= 0 ? &start : nullptr,
                                    c.stop >= 0 ? &stop : nullptr, c.change),
              S_OK);
  }
  ULONG n = 0;
  for (const Chunk& c : chunks) {
    p.PlayTo(c.playedStart, ++n);
    const ORV_PLAYED_PIECE piece = p.Piece(n - 1);
    EXPECT_EQ(piece.start, c.playedStart) << n;
    EXPECT_EQ(piece.stop, c.playedStop) << n;
    EXPECT_EQ(piece.playedAt, kStart + c.playedStart) << n;
    EXPECT_EQ(piece.bytes, c.bytes) << n;
  }

  // The connection has the format the samples changed to; a sample that
  // brings one the renderer cannot play is refused.
  IPin* in = nullptr;
  ASSERT_EQ(p.source->Out()->ConnectedTo(&in), S_OK);
  AM_MEDIA_TYPE now{};
  ASSERT_EQ(in->ConnectionMediaType(&now), S_OK);
  ASSERT_EQ(now.cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_EQ(std::memcmp(now.pbFormat, &stereo, sizeof stereo), 0);
  CoTaskMemFree(now.pbFormat);
  in->Release();
  WAVEFORMATEX eightBit = PcmFormat(2, 48000);
  eightBit.wBitsPerSample = 8;
  EXPECT_EQ(p.source->Out()->Push(Ramp(100, 1), nullptr, nullptr, &eightBit), VFW_E_INVALIDMEDIATYPE);
}

TEST(AudioRenderer, AFlushDropsWhatWaitsAndTheStreamStartsOverFromZero) {
  Playback p;
  ASSERT_EQ(p.control->Run(), S_OK);
  REFERENCE_TIME start = 0, stop = 100 * kMs;
  ASSERT_EQ(p.source->Out()->Push(Ramp(19200, 1), &start, &stop), S_OK);
  p.PlayTo(0, 1);
  for (REFERENCE_TIME t : {100 * kMs, 200 * kMs}) {
    start = t, stop = t + 100 * kMs;
    ASSERT_EQ(p.source->Out()->Push(Ramp(19200, 2), &start, &stop), S_OK);
  }
  ASSERT_EQ(p.source->Out()->EndOfStream(), S_OK);

  // Between the flush's two calls nothing is taken; after it the queue and
  // the end of stream are gone.
  IPin* in = p.source->Out()->Receiver();
  ASSERT_EQ(in->BeginFlush(), S_OK);
  start = 0, stop = 100 * kMs;
  EXPECT_EQ(p.source->Out()->Push(Ramp(19200, 3), &start, &stop), S_FALSE);
  EXPECT_EQ(in->EndOfStream(), S_FALSE);
  ASSERT_EQ(in->EndFlush(), S_OK);
  ASSERT_EQ(p.clock->SetTime(kStart + 300 * kMs), S_OK);  // the dropped chunks and end would be due
  EXPECT_EQ(p.NextEvent(0), 0);

  // A new stream from 0 (the graph would run it on from a new start).
  ASSERT_EQ(p.source->Out()->Push(Ramp(9600, 77), nullptr, nullptr), S_OK);  // untimed: from 0 again
  ASSERT_EQ(p.played->WaitPieces(2, kPatienceMs), S_OK);
  const ORV_PLAYED_PIECE piece = p.Piece(1);
  EXPECT_EQ(piece.start, 0);
  EXPECT_EQ(piece.stop, 50 * kMs);
  EXPECT_EQ(piece.playedAt, kStart + 300 * kMs);  // late: played at once
  ASSERT_EQ(p.source->Out()->EndOfStream(), S_OK);
  EXPECT_EQ(p.NextEvent(kPatienceMs), EC_COMPLETE);
  EXPECT_EQ(p.played->PieceCount(), 2u);
}

TEST(AudioRenderer, OnItsOwnClockItPlaysNothingEarlyAndCompletes) {
  // No clock set: the graph takes the renderer's, the platform's time.
  OrvRegisterMediaClasses();
  auto* source = new PcmSource(PcmFormat(2, 48000));
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
  ASSERT_EQ(graph->Render(source->Out()), S_OK);
  IBaseFilter* renderer = nullptr;
  ASSERT_EQ(graph->FindFilterByName(L"Audio Renderer", &renderer), S_OK);
  IOrvPlayedAudio* played = Ask<IOrvPlayedAudio>(renderer, IID_IOrvPlayedAudio);
  IMediaControl* control = Ask<IMediaControl>(graph, IID_IMediaControl);
  IMediaEvent* events = Ask<IMediaEvent>(graph, IID_IMediaEvent);
  // The stream starts 10 ms after Run on the renderer's clock, so no
  // earlier than 10 ms after the time read before it.
  IReferenceClock* own = Ask<IReferenceClock>(renderer, IID_IReferenceClock);
  REFERENCE_TIME beforeRun = 0;
  ASSERT_EQ(own->GetTime(&beforeRun), S_OK);
  own->Release();
  const REFERENCE_TIME earliestStart = beforeRun + 10 * kMs;
  ASSERT_EQ(control->Run(), S_OK);
  for (int i = 0; i < 3; ++i) {
    REFERENCE_TIME start = i * 20 * kMs, stop = start + 20 * kMs;
    ASSERT_EQ(source->Out()->Push(Ramp(3840, BYTE(i)), &start, &stop), S_OK);
  }
  ASSERT_EQ(source->Out()->EndOfStream(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, kPatienceMs), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(played->PieceCount(), 3u);
  for (ULONG i = 0; i < 3; ++i) {
    ORV_PLAYED_PIECE piece{};
    ASSERT_EQ(played->GetPiece(i, &piece), S_OK);
    EXPECT_GE(piece.playedAt, earliestStart + piece.start) << i;
  }
  ULONG completions = 0;
  REFERENCE_TIME at = 0;
  ASSERT_EQ(played->GetCompletions(&completions, &at), S_OK);
  EXPECT_EQ(completions, 1u);
  EXPECT_GE(at, earliestStart + 60 * kMs);  // after the last chunk's stop
  control->Stop();
  events->Release();
  control->Release();
  played->Release();
  renderer->Release();
  graph->Release();
  source->Release();
}

TEST(AudioRenderer, TakesOnlyConsistent16BitPcm) {
  IBaseFilter* renderer = nullptr;
  OrvRegisterMediaClasses();
  ASSERT_EQ(CoCreateInstance(CLSID_OrvAudioRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&renderer)),
            S_OK);
  IEnumPins* pins = nullptr;
  ASSERT_EQ(renderer->EnumPins(&pins), S_OK);
  IPin* in = nullptr;
  ASSERT_EQ(pins->Next(1, &in, nullptr), S_OK);
  pins->Release();

  struct Case {
    const char* what;
    void (*change)(AM_MEDIA_TYPE*, WAVEFORMATEX*);
    HRESULT accepted;
  };
  const Case cases[] = {
      {"48 kHz stereo", [](AM_MEDIA_TYPE*, WAVEFORMATEX*) {}, S_OK},
      {"44.1 kHz mono", [](AM_MEDIA_TYPE*, WAVEFORMATEX* w) { *w = PcmFormat(1, 44100); }, S_OK},
      {"6 channels", [](AM_MEDIA_TYPE*, WAVEFORMATEX* w) { *w = PcmFormat(6, 48000); }, S_OK},
      {"a 16-byte format block", [](AM_MEDIA_TYPE* t, WAVEFORMATEX*) { t->cbFormat = 16; }, S_OK},
      {"8 bits",
       [](AM_MEDIA_TYPE*, WAVEFORMATEX* w) {
         w->wBitsPerSample = 8;
         w->nBlockAlign = 2;
         w->nAvgBytesPerSec = 96000;
       },
       S_FALSE},
      {"a block size that is not channels x 2", [](AM_MEDIA_TYPE*, WAVEFORMATEX* w) { w->nBlockAlign = 6; },
       S_FALSE},
      {"a byte rate that is not the sample rate's", [](AM_MEDIA_TYPE*, WAVEFORMATEX* w) { w->nAvgBytesPerSec = 1; },
       S_FALSE},
      {"no channels",
       [](AM_MEDIA_TYPE*, WAVEFORMATEX* w) {
         w->nChannels = 0;
         w->nBlockAlign = 0;
       },
       S_FALSE},
      {"a rate of 0",
       [](AM_MEDIA_TYPE*, WAVEFORMATEX* w) {
         w->nSamplesPerSec = 0;
         w->nAvgBytesPerSec = 0;
       },
       S_FALSE},
      {"another tag", [](AM_MEDIA_TYPE*, WAVEFORMATEX* w) { w->wFormatTag = WAVE_FORMAT_MPEG; }, S_FALSE},
      {"another subtype", [](AM_MEDIA_TYPE* t, WAVEFORMATEX*) { t->subtype = MEDIASUBTYPE_MPEG1AudioPayload; }, S_FALSE},
      {"another format type", [](AM_MEDIA_TYPE* t, WAVEFORMATEX*) { t->formattype = FORMAT_None; }, S_FALSE},
      {"video", [](AM_MEDIA_TYPE* t, WAVEFORMATEX*) { t->majortype = MEDIATYPE_Video; }, S_FALSE},
      {"no format block", [](AM_MEDIA_TYPE* t, WAVEFORMATEX*) { t->pbFormat = nullptr; }, S_FALSE},
      {"a format block too short", [](AM_MEDIA_TYPE* t, WAVEFORMATEX*) { t->cbFormat = 14; }, S_FALSE},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX wf = PcmFormat(2, 48000);
    AM_MEDIA_TYPE mt = PcmType(&wf);
    c.change(&mt, &wf);
    EXPECT_EQ(in->QueryAccept(&mt), c.accepted) << c.what;
    PcmSource peer(PcmFormat(2, 48000));  // a stand-in connector; never released below 1
    const HRESULT connected = in->ReceiveConnection(peer.Out(), &mt);
    EXPECT_EQ(connected, c.accepted == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED) << c.what;
    if (connected == S_OK) {
      AM_MEDIA_TYPE got{};
      ASSERT_EQ(in->ConnectionMediaType(&got), S_OK);
      EXPECT_EQ(got.cbFormat, mt.cbFormat) << c.what;
      EXPECT_EQ(std::memcmp(got.pbFormat, mt.pbFormat, mt.cbFormat), 0) << c.what;
      CoTaskMemFree(got.pbFormat);
      EXPECT_EQ(in->Disconnect(), S_OK);
    }
  }
  in->Release();
  renderer->Release();
}

TEST(AudioRenderer, IsTheClockTheGraphChoosesAndAStopLetsAWaitingSenderGo) {
  OrvRegisterMediaClasses();
  auto* source = new PcmSource(PcmFormat(2, 8000), 8, 32000);  // 32000 bytes: a second
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
  ASSERT_EQ(graph->Render(source->Out()), S_OK);
  IMediaControl* control = Ask<IMediaControl>(graph, IID_IMediaControl);
  ASSERT_EQ(control->Pause(), S_OK);

  IBaseFilter* renderer = nullptr;
  ASSERT_EQ(graph->FindFilterByName(L"Audio Renderer", &renderer), S_OK);
  IReferenceClock* own = Ask<IReferenceClock>(renderer, IID_IReferenceClock);
  IMediaFilter* graphFilter = Ask<IMediaFilter>(graph, IID_IMediaFilter);
  IReferenceClock* chosen = nullptr;
  ASSERT_EQ(graphFilter->GetSyncSource(&chosen), S_OK);
  EXPECT_EQ(chosen, own);
  IReferenceClock* given = nullptr;
  ASSERT_EQ(renderer->GetSyncSource(&given), S_OK);
  EXPECT_EQ(given, own);
  // Its time is the platform's.
  LARGE_INTEGER before{}, after{};
  REFERENCE_TIME t = 0;
  QueryPerformanceCounter(&before);
  ASSERT_EQ(own->GetTime(&t), S_OK);
  QueryPerformanceCounter(&after);
  EXPECT_GE(t, before.QuadPart);
  EXPECT_LE(t, after.QuadPart);

  // Paused, the renderer holds a second of audio; the sender of more waits
  // until the graph stops, and is then refused.
  std::atomic<int> sent{0};
  HRESULT last = S_OK;
  std::thread sender([&] {
    for (int i = 0; i < 3; ++i) {
      last = source->Out()->Push(Ramp(32000, 0), nullptr, nullptr);
      if (last != S_OK) return;
      ++sent;
    }
  });
  for (DWORD waited = 0; sent < 1 && waited < kPatienceMs; ++waited) Sleep(1);
  EXPECT_EQ(sent, 1);
  ASSERT_EQ(control->Stop(), S_OK);
  sender.join();
  EXPECT_EQ(last, VFW_E_WRONG_STATE);
  IOrvPlayedAudio* played = Ask<IOrvPlayedAudio>(renderer, IID_IOrvPlayedAudio);
  EXPECT_EQ(played->PieceCount(), 0u);
  played->Release();

  given->Release();
  chosen->Release();
  graphFilter->Release();
  own->Release();
  renderer->Release();
  control->Release();
  graph->Release();
  source->Release();
}

}  // namespace
