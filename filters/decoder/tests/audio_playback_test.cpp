// The audio playback chain as a player builds it: "Orv Splitter" with a
// Layer II file loaded, its "Audio" pin connected to OrvKxAudio, and the
// decoder's output rendered by the graph (which adds the platform's audio
// renderer), all on a test clock the test moves in steps. What the renderer
// played covers the file's stream time once, one EC_COMPLETE reaches the
// application, and a seek through the graph plays on from the new position.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "audio_filter_fixture.h"
#include "dshow/audio_renderer.h"
#include "dshow/clocks.h"
#include "outside/splitter/filter/orv_splitter.h"
#include "slowdown.h"
#include "win32/modules.h"

namespace {

using namespace audiofiltertest;

constexpr REFERENCE_TIME kMs = 10000;
constexpr REFERENCE_TIME kSecond = 1000 * kMs;
constexpr REFERENCE_TIME kClockAtRun = 1000 * kMs;
constexpr REFERENCE_TIME kStart = kClockAtRun + 10 * kMs;  // stream time 0 of the first run
// The decoder stamps its output this far on from its input.
constexpr REFERENCE_TIME kDecoderLead = 200 * kMs;
// How far the clock moves at each step, and the most steps one play may take.
constexpr REFERENCE_TIME kStep = 10 * kMs;
constexpr int kMaxSteps = 5000;
// How long a step waits for the chain to reach the clock (polls, not a budget).
constexpr long kPatienceMs = 10000 * orv::test::kSlowdown;

// The splitter module, registered from the test's folder beside the decoder.
HRESULT RegisterSplitter(const test::fs::path& dir) {
  const test::fs::path module = dir / "OrvSplitter.ax";
  test::fs::copy_file(audiotest::ProgramFolder() / "OrvSplitter.ax", module);
  HMODULE h = LoadLibraryA(module.string().c_str());
  if (!h) return E_FAIL;
  auto call = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(h, "DllRegisterServer")));
  const HRESULT hr = call ? call() : E_NOTIMPL;
  FreeLibrary(h);
  return hr;
}

struct Played {
  std::vector<ORV_PLAYED_PIECE> pieces;
  std::set<long> events;  // the codes the application got
  int completions = 0;
};

class AudioPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegisterSplitter(module_.Dir()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph_)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_OrvSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&splitter_)),
              S_OK);
    decoder_ = module_.Create();
    ASSERT_NE(decoder_, nullptr);
    ASSERT_EQ(graph_->AddFilter(splitter_, L"Orv Splitter"), S_OK);
    ASSERT_EQ(graph_->AddFilter(decoder_, L"OrvKxAudio"), S_OK);
    ASSERT_EQ(OrvCreateTestClock(kClockAtRun, &clock_), S_OK);
    IMediaFilter* media = Ask<IMediaFilter>(graph_, IID_IMediaFilter);
    ASSERT_EQ(media->SetSyncSource(clock_), S_OK);
    media->Release();
    control_ = Ask<IMediaControl>(graph_, IID_IMediaControl);
    events_ = Ask<IMediaEvent>(graph_, IID_IMediaEvent);
    seeking_ = Ask<IMediaSeeking>(graph_, IID_IMediaSeeking);
  }
  void TearDown() override {
    if (control_) {
      control_->Stop();
      control_->Release();
    }
    if (played_) played_->Release();
    if (seeking_) seeking_->Release();
    if (events_) events_->Release();
    if (graph_) graph_->Release();
    if (decoder_) decoder_->Release();
    if (splitter_) splitter_->Release();
    if (clock_) clock_->Release();
  }

  // Loads the file, connects the splitter's audio to the decoder and
  // renders the decoder's output.
  void Build(const test::fs::path& file) {
    IFileSourceFilter* source = Ask<IFileSourceFilter>(splitter_, IID_IFileSourceFilter);
    const std::string name = file.string();
    ASSERT_EQ(source->Load(std::wstring(name.begin(), name.end()).c_str(), nullptr), S_OK);
    source->Release();
    IPin* audio = PinOf(splitter_, L"Audio");
    IPin* input = PinOf(decoder_, L"Input");
    IPin* output = PinOf(decoder_, L"Output");
    EXPECT_EQ(graph_->ConnectDirect(audio, input, nullptr), S_OK);
    EXPECT_EQ(graph_->Render(output), S_OK);
    audio->Release();
    input->Release();
    output->Release();
    IBaseFilter* renderer = nullptr;
    ASSERT_EQ(graph_->FindFilterByName(L"Audio Renderer", &renderer), S_OK);
    played_ = Ask<IOrvPlayedAudio>(renderer, IID_IOrvPlayedAudio);
    renderer->Release();
    ASSERT_NE(played_, nullptr);
  }

  // Moves the clock a step at a time, each once the chain waits on it (or
  // an event came), until the application gets EC_COMPLETE.
  Played PlayToCompletion() {
    Played p;
    for (int step = 0; step < kMaxSteps && p.completions == 0; ++step) {
      for (long waited = 0; waited < kPatienceMs; ++waited) {
        long code = 0;
        LONG_PTR a = 0, b = 0;
        if (events_->GetEvent(&code, &a, &b, 1) == S_OK) {
          events_->FreeEventParams(code, a, b);
          p.events.insert(code);
          if (code == EC_COMPLETE) ++p.completions;
          break;
        }
        if (clock_->PendingAdvises() > 0) break;
      }
      if (p.completions == 0) EXPECT_EQ(clock_->Advance(kStep), S_OK);
    }
    // Time goes on: no second completion comes.
    EXPECT_EQ(clock_->Advance(kSecond), S_OK);
    long code = 0;
    LONG_PTR a = 0, b = 0;
    while (events_->GetEvent(&code, &a, &b, 0) == S_OK) {
      events_->FreeEventParams(code, a, b);
      p.events.insert(code);
      if (code == EC_COMPLETE) ++p.completions;
    }
    for (ULONG i = 0; i < played_->PieceCount(); ++i) {
      ORV_PLAYED_PIECE piece{};
      EXPECT_EQ(played_->GetPiece(i, &piece), S_OK);
      p.pieces.push_back(piece);
    }
    return p;
  }

  // The pieces follow one another without a gap or an overlap; the
  // longest one's duration.
  static REFERENCE_TIME CheckContiguous(const std::vector<ORV_PLAYED_PIECE>& pieces) {
    REFERENCE_TIME longest = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      longest = std::max(longest, pieces[i].stop - pieces[i].start);
      if (i > 0) EXPECT_NEAR(double(pieces[i].start), double(pieces[i - 1].stop), 1.0) << i;
    }
    return longest;
  }

  RegisteredFilter module_;
  test::TempDir dir_{"audioplayback"};
  IGraphBuilder* graph_ = nullptr;
  IBaseFilter* splitter_ = nullptr;
  IBaseFilter* decoder_ = nullptr;
  IOrvTestClock* clock_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEvent* events_ = nullptr;
  IMediaSeeking* seeking_ = nullptr;
  IOrvPlayedAudio* played_ = nullptr;
};

TEST_F(AudioPlayback, PlaysFiveSecondsOnceCompletesOnceAndPlaysOnFromASeek) {
  const test::fs::path file = dir_ / "tone.mp2";
  test::WriteFile(file, audiotest::MakeMp2(dir_, 48000, 2, "192k", 5.0));
  Build(file);
  ASSERT_EQ(control_->Run(), S_OK);

  const Played whole = PlayToCompletion();
  EXPECT_EQ(whole.completions, 1);
  EXPECT_EQ(whole.events, std::set<long>{EC_COMPLETE});
  ULONG completions = 0;
  REFERENCE_TIME at = 0;
  ASSERT_EQ(played_->GetCompletions(&completions, &at), S_OK);
  EXPECT_EQ(completions, 1u);
  ASSERT_FALSE(whole.pieces.empty());
  const REFERENCE_TIME longest = CheckContiguous(whole.pieces);
  EXPECT_EQ(whole.pieces.front().start, kDecoderLead);
  const REFERENCE_TIME covered = whole.pieces.back().stop - whole.pieces.front().start;
  EXPECT_NEAR(double(covered), double(5 * kSecond), double(longest));
  // Each piece played once the clock reached it, within a step.
  for (const ORV_PLAYED_PIECE& piece : whole.pieces) {
    EXPECT_GE(piece.playedAt, kStart + piece.start) << piece.start;
    EXPECT_LE(piece.playedAt, kStart + piece.start + kStep) << piece.start;
  }
  ULONG bytes = 0;
  played_->GetBytes(nullptr, 0, &bytes);
  // 16-bit stereo at 48 kHz: the bytes are the stream time played.
  EXPECT_NEAR(double(bytes) / 192000 * kSecond, double(covered), double(kMs));

  // A seek to 3 s while running: the stream starts over there.
  ASSERT_EQ(played_->Forget(), S_OK);
  LONGLONG target = 3 * kSecond;
  ASSERT_EQ(seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
            S_OK);
  LONGLONG current = 0;
  ASSERT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
  EXPECT_NEAR(double(current), double(3 * kSecond), double(30 * kMs));
  const Played rest = PlayToCompletion();
  EXPECT_EQ(rest.completions, 1);
  EXPECT_EQ(rest.events, std::set<long>{EC_COMPLETE});
  ASSERT_FALSE(rest.pieces.empty());
  // Stream time starts over at the seek: the first piece is the frame at
  // 3 s (a frame boundary), played from the segment's start as the first
  // run was, the pieces follow one another without a hole, and the file
  // ends 3 s earlier than before.
  EXPECT_EQ(rest.pieces.front().start, kDecoderLead);
  CheckContiguous(rest.pieces);
  EXPECT_NEAR(double(rest.pieces.back().stop), double(whole.pieces.back().stop - 3 * kSecond), double(kMs));
  played_->GetBytes(nullptr, 0, &bytes);
  EXPECT_NEAR(double(bytes) / 192000 * kSecond, double(rest.pieces.back().stop - rest.pieces.front().start),
              double(kMs));
}

}  // namespace
