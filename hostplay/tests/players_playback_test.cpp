// HoxMPEG's players playing in time through the real filters: "Orv
// Splitter", OrvKxVideo and OrvKxAudio registered from a folder of the
// test's own into a registry of its own, the graph's video and audio
// renderers on the real clock. A four-second 29.97 Hz program stream made
// by ffmpeg shows every picture once at its time in the player's window
// and completes once; a position gone to plays on from there; a file
// without video plays for its length with no video window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dshow/audio_renderer.h"
#include "dshow/dshow.h"
#include "dshow/video_renderer.h"
#include "peers.h"
#include "player_host.h"
#include "scoped_env.h"
#include "slowdown.h"
#include "ui/gdi.h"

namespace {

namespace test = orv::test;

constexpr int kWidth = 352, kHeight = 240;
constexpr int kFrames = 120;  // four seconds
constexpr REFERENCE_TIME kPeriod = 333667;
constexpr REFERENCE_TIME kMs = 10000;
constexpr REFERENCE_TIME kSecond = 1000 * kMs;
// How late a picture may be shown, and how far a run's length may be off.
// Nothing is ever early; lateness comes from the machine as well as from
// the player, so a busy machine (the whole suite at once) may stall some
// pictures and stretch a run: a few late pictures and a longer run are let
// pass, never an early picture or a short run.
constexpr REFERENCE_TIME kLateness = 50 * kMs * test::kSlowdown;
constexpr REFERENCE_TIME kLengthSlack = 300 * kMs * test::kSlowdown;
constexpr REFERENCE_TIME kStallSlack = 5 * kSecond * test::kSlowdown;
// At most one shown picture in this many may be later than kLateness.
constexpr size_t kStalledShare = 10;

// A run's length: not short by more than kLengthSlack, and not longer than
// a busy machine's stalls make it.
void ExpectRunLength(REFERENCE_TIME length, REFERENCE_TIME expected) {
  EXPECT_GE(length, expected - kLengthSlack);
  EXPECT_LE(length, expected + kStallSlack);
}
// How long to wait for a run's end before giving up (polls, not a budget).
constexpr DWORD kPatienceMs = 30000 * test::kSlowdown;

test::fs::path ProgramFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return test::fs::path(std::string(path, n)).parent_path();
}

// The filters a player looks for, with the libraries they copy, registered
// by their own DllRegisterServer from a folder of the test's own (where
// their library copies go) into a registry of the test's own; and the
// test's files made by ffmpeg beside them.
class PlaybackFolder {
 public:
  PlaybackFolder() {
    OrvRegisterMediaClasses();  // the mapper the registrations write through
    const test::fs::path bin = ProgramFolder();
    test::CopyPlatformLibraries(bin, dir_.path());
    for (const char* file : {"OrvSplitter.ax", "OrvKxVideo.ax", "OrvKxVideo.dll", "OrvKxDisp.dll", "OrvKxAudio.ax",
                             "KxAudio.dll"})
      test::fs::copy_file(bin / file, dir_ / file, test::fs::copy_options::overwrite_existing);
    for (const char* module : {"OrvSplitter.ax", "OrvKxVideo.ax", "OrvKxAudio.ax"}) {
      HMODULE h = LoadLibraryA((dir_ / module).string().c_str());
      auto call = h ? reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(h, "DllRegisterServer")))
                    : nullptr;
      registered_ = registered_ && call && call() == S_OK;
      if (h) FreeLibrary(h);
    }
  }
  ~PlaybackFolder() { CoFreeUnusedLibraries(); }
  bool Registered() const { return registered_; }

  // Four seconds of ffmpeg's pattern (a group of pictures every 12, two B
  // pictures between references) with a tone, in an MPEG-2 program stream.
  std::string Program() {
    const test::fs::path out = dir_ / "program.mpg";
    test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001", "-f", "lavfi", "-i",
                  "sine=sample_rate=44100:frequency=440", "-t", "4", "-c:v", "mpeg2video", "-g", "12", "-bf", "2",
                  "-b:v", "2M", "-c:a", "mp2", "-b:a", "192k", "-f", "vob", out.string()});
    return out.string();
  }
  // Three seconds of a tone alone in a program stream.
  std::string AudioOnly() {
    const test::fs::path out = dir_ / "tone.mpg";
    test::Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100:frequency=440", "-t", "3", "-c:a", "mp2", "-b:a",
                  "192k", "-f", "vob", out.string()});
    return out.string();
  }

 private:
  test::TempDir dir_{"playback"};
  test::ScopedEnv registry_{"ORV_REGISTRY", (dir_ / "registry").c_str()};
  bool registered_ = true;
};

// An interface of the filter the graph holds under a name (null when there
// is none).
template <class I>
I* RendererOf(HoxPlayer* player, const wchar_t* name, REFIID iid) {
  IBaseFilter* filter = nullptr;
  if (player->graph->FindFilterByName(name, &filter) != S_OK) return nullptr;
  I* out = nullptr;
  filter->QueryInterface(iid, reinterpret_cast<void**>(&out));
  filter->Release();
  return out;
}

// Pumps the host's windows until a completion or an abort reaches it (or
// the patience runs out): the player's notifications heard, in order.
std::vector<WPARAM> WaitForTheEnd(playtest::PlayerHost& host) {
  std::vector<WPARAM> notes;
  for (DWORD waited = 0; waited < kPatienceMs; waited += 10) {
    for (const playtest::HeardMessage& m : host.Pump())
      if (m.window == host.notify && m.message == WM_COMMAND) notes.push_back(m.wParam);
    if (!notes.empty()) break;
    Sleep(10);
  }
  return notes;
}

std::vector<ORV_SHOWN_PICTURE> Shown(IOrvShownVideo* video) {
  std::vector<ORV_SHOWN_PICTURE> pictures(video->PictureCount());
  for (ULONG i = 0; i < pictures.size(); ++i) EXPECT_EQ(video->GetPicture(i, &pictures[i]), S_OK);
  return pictures;
}

// The pictures of a run: every one of `count` shown once at its time when
// the machine keeps up; on a busy one some come too late and are reported
// dropped (by the renderer, or by the decoder told of the lateness), none
// ever shown twice or from outside the run. Those shown are in order,
// whole frame periods apart, each shown no earlier than it was due and not
// much after. Answers the clock's time of the run's start.
REFERENCE_TIME ExpectShownInTime(IOrvShownVideo* video, int count) {
  const std::vector<ORV_SHOWN_PICTURE> pictures = Shown(video);
  const ULONG drops = video->DropCount();
  if (drops == 0) {
    EXPECT_EQ(pictures.size(), size_t(count));
  } else {
    std::printf("%lu of %d pictures came too late to be shown\n", static_cast<unsigned long>(drops), count);
    EXPECT_LE(pictures.size() + drops, size_t(count));
  }
  if (pictures.empty()) return 0;
  const REFERENCE_TIME first = pictures.front().start;
  size_t stalled = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const ORV_SHOWN_PICTURE& p = pictures[i];
    EXPECT_TRUE(p.timed);
    EXPECT_EQ(p.width, kWidth);
    EXPECT_EQ(p.height, kHeight);
    const REFERENCE_TIME frames = (p.start - first + kPeriod / 2) / kPeriod;
    // (90 kHz stamps put a picture a few units off a whole number of periods)
    EXPECT_NEAR(double(p.start - first), double(frames * kPeriod), kPeriod / 100) << "whole periods on";
    EXPECT_LT(frames, REFERENCE_TIME(count)) << "within the run";
    if (i > 0) {
      EXPECT_GT(p.start, pictures[i - 1].start);
    }
    EXPECT_GE(p.shownAt, p.due);
    stalled += p.shownAt - p.due > kLateness;
  }
  EXPECT_LE(stalled * kStalledShare, pictures.size()) << "pictures shown more than 50 ms late";
  return pictures.front().due - pictures.front().start;
}

// The player's window shows the renderer's last picture, and that one is
// the file's last.
void ExpectWindowHoldsTheLastPicture(HoxPlayer* player, IOrvShownVideo* video) {
  std::vector<DWORD> last(size_t(kWidth) * kHeight);
  LONG width = 0, height = 0;
  ASSERT_EQ(video->GetLastPicture(last.data(), ULONG(last.size()), &width, &height), S_OK);
  ASSERT_EQ(width, kWidth);
  ASSERT_EQ(height, kHeight);
  const std::vector<ORV_SHOWN_PICTURE> pictures = Shown(video);
  ASSERT_FALSE(pictures.empty());
  OrvSurface surface{};
  ASSERT_TRUE(OrvGetWindowSurface(player->child, &surface));
  ASSERT_EQ(surface.width, kWidth);
  ASSERT_EQ(surface.height, kHeight);
  size_t differing = 0, dark = 0;
  for (size_t i = 0; i < last.size(); ++i) {
    differing += (surface.pixels[i] & 0xFFFFFF) != (last[i] & 0xFFFFFF);
    dark += (last[i] & 0xFFFFFF) == 0;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_LT(dark, last.size() / 2) << "a picture, not the black of a new surface";
}

class PlayersInTime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Registered());
    ASSERT_TRUE(host_.Bound());
  }
  PlaybackFolder folder_;
  playtest::PlayerHost host_{kWidth, kHeight};
};

TEST_F(PlayersInTime, AProgramStreamShowsEveryPictureAtItsTimeAndCompletesOnce) {
  const std::string file = folder_.Program();
  HoxPlayer* player = host_.begin(file.c_str(), host_.parent, host_.notify);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->graphPath, 1u);
  ASSERT_EQ(player->timeFormat, 0);  // frames
  IOrvShownVideo* video = RendererOf<IOrvShownVideo>(player, L"Video Renderer", IID_IOrvShownVideo);
  ASSERT_NE(video, nullptr) << "the decoder's pictures go to the graph's video renderer";
  IBaseFilter* decoder = nullptr;
  ASSERT_EQ(player->graph->FindFilterByName(L"OrvKxVideo", &decoder), S_OK);
  decoder->Release();

  ASSERT_EQ(host_.play(player, kFrames), 1);
  const std::vector<WPARAM> notes = WaitForTheEnd(host_);
  ASSERT_EQ(notes, std::vector<WPARAM>{PLAYNOTIFY_COMPLETE});
  const REFERENCE_TIME runStart = ExpectShownInTime(video, kFrames);
  ULONG completions = 0;
  REFERENCE_TIME completedAt = 0;
  ASSERT_EQ(video->GetCompletions(&completions, &completedAt), S_OK);
  EXPECT_EQ(completions, 1u);
  ExpectRunLength(completedAt - runStart, kFrames * kPeriod);
  ExpectWindowHoldsTheLastPicture(player, video);
  // The first and the last picture of the file are a run less one period apart.
  const std::vector<ORV_SHOWN_PICTURE> pictures = Shown(video);
  ASSERT_FALSE(pictures.empty());
  if (video->DropCount() == 0) {
    EXPECT_NEAR(double(pictures.back().start - pictures.front().start), double((kFrames - 1) * kPeriod), kPeriod / 100);
  }

  // Gone back to frame 60, the player plays on from there to the end.
  ASSERT_EQ(host_.go(player, 60), 1);
  EXPECT_EQ(host_.position(player), 60u);
  ASSERT_EQ(video->Forget(), S_OK);
  host_.Pump();
  ASSERT_EQ(host_.play(player, kFrames - 60), 1);
  EXPECT_EQ(WaitForTheEnd(host_), std::vector<WPARAM>{PLAYNOTIFY_COMPLETE});
  const REFERENCE_TIME resumedAt = ExpectShownInTime(video, kFrames - 60);
  ASSERT_EQ(video->GetCompletions(&completions, &completedAt), S_OK);
  EXPECT_EQ(completions, 1u);
  ExpectRunLength(completedAt - resumedAt, (kFrames - 60) * kPeriod);
  ExpectWindowHoldsTheLastPicture(player, video);

  video->Release();
  host_.stop(player);
  host_.end(player);
}

TEST_F(PlayersInTime, AFileWithoutVideoPlaysForItsLengthWithNoVideoWindow) {
  const std::string file = folder_.AudioOnly();
  HoxPlayer* player = host_.begin(file.c_str(), host_.parent, host_.notify);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->graphPath, 1u);
  EXPECT_EQ(player->noVideo, 1u);
  IBaseFilter* renderer = nullptr;
  EXPECT_EQ(player->graph->FindFilterByName(L"Video Renderer", &renderer), VFW_E_NOT_FOUND);
  IOrvPlayedAudio* audio = RendererOf<IOrvPlayedAudio>(player, L"Audio Renderer", IID_IOrvPlayedAudio);
  ASSERT_NE(audio, nullptr);

  const uint32_t length = 3 * 44100;  // positions are samples
  ASSERT_EQ(host_.play(player, length), 1);
  EXPECT_EQ(WaitForTheEnd(host_), std::vector<WPARAM>{PLAYNOTIFY_COMPLETE});
  ULONG completions = 0;
  REFERENCE_TIME completedAt = 0;
  ASSERT_EQ(audio->GetCompletions(&completions, &completedAt), S_OK);
  EXPECT_EQ(completions, 1u);
  ASSERT_GT(audio->PieceCount(), 0u);
  ORV_PLAYED_PIECE first{};
  ASSERT_EQ(audio->GetPiece(0, &first), S_OK);
  ExpectRunLength(completedAt - first.playedAt, 3 * kSecond);
  ORV_PLAYED_PIECE last{};
  ASSERT_EQ(audio->GetPiece(audio->PieceCount() - 1, &last), S_OK);
  EXPECT_NEAR(double(last.stop - first.start), double(3 * kSecond), double(100 * kMs)) << "the whole tone, once";
  audio->Release();
  host_.stop(player);
  host_.end(player);
}

}  // namespace
