// HoxMPEG's players on the graph path, with fake filters registered under
// the system's names: which chain a file gets, its time format, what the
// exports ask of the graph, and the notifications its events give.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>

#include "common/registry_dword.h"
#include "fake_filters.h"
#include "fixtures.h"
#include "player_host.h"
#include "scoped_env.h"

namespace {

using namespace orv::dshowtest;
using playtest::HeardMessage;
using playtest::PlayerHost;
using Heard = std::vector<HeardMessage>;
using Lines = std::vector<std::string>;

// Players are checked from two sides: the fields and results the exports give, and the lines the
// fake filters write to a shared log. A player looks for its filters when it begins, so the fakes
// must be registered before host.begin. Taking the log also empties it, so each comparison covers
// the calls since the last Take, and a step whose lines don't matter still has to be followed by
// one. Players opened without usable fakes run on the md path and leave the log empty.
std::string VideoFile() { return mdtest::Fixture("vcd.mpg").string(); }
std::string AudioOnlyFile() { return mdtest::Fixture("audio_only.mpg").string(); }
// The stop a seek without an end is logged with; a play is logged with its real end instead.
const std::string kMaxStop = std::to_string(INT64_MAX);

// The system's four filters as fakes.
struct Fakes {
  // MERIT_DO_NOT_USE is the lowest merit at which a player still takes the reader or the splitter;
  // one less and it passes that filter over. With splitterVideo false the splitter offers audio
  // alone.
  explicit Fakes(DWORD readerMerit = MERIT_DO_NOT_USE, DWORD splitterMerit = MERIT_DO_NOT_USE,
                 bool splitterVideo = true)
      : reader(FakeClsid(1), L"Orv Clipmere Reader", readerMerit, ReaderRole()),
        video(FakeClsid(2), L"OrvKxVideo", MERIT_DO_NOT_USE, VideoDecoderRole()),
        audio(FakeClsid(3), L"OrvKxAudio", MERIT_NORMAL, AudioDecoderRole()),
        splitter(FakeClsid(4), L"Orv Splitter", splitterMerit, SplitterRole(splitterVideo, true)) {
    Log().Take();
  }
  // They stay registered as long as this object lives. Afterwards a new player finds none of them,
  // while a player built earlier goes on working.
  RegisteredFake reader, video, audio, splitter;
};

// A divided set of vcd.mpg: clip.mpg and clip.001.mpg.
struct DividedSet {
  // Cut at half the bytes, so a duration taken from the first part alone would come out at about
  // half. The folder is a member and therefore exists before this body writes into it.
  DividedSet() {
    mdtest::Split(VideoFile(), dir / "clip.mpg", {std::filesystem::file_size(VideoFile()) / 2});
  }
  std::string First() const { return (dir / "clip.mpg").string(); }
  orv::test::TempDir dir{"playset"};
};

bool Contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Plays the part of a filter reporting an event to the graph. A failed ASSERT leaves only this
// helper; the calling test goes on.
void Notify(HoxPlayer* player, long code) {
  IMediaEventSink* sink = nullptr;
  ASSERT_EQ(player->graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)), S_OK);
  sink->Notify(code, 0, 0);
  sink->Release();
}

// Window handles reach the log as decimal integers of pointer width, so the expected text is made
// the same way.
std::string Handle(HWND h) { return std::to_string(reinterpret_cast<LONG_PTR>(h)); }

TEST(GraphPlayers, ADividedSetWithVideoUsesTheReaderChainAndBytes) {
  // Locals go in reverse order: the host with its windows and module first, then the
  // registrations, and last the folder holding the files.
  DividedSet set;
  Fakes fakes;
  PlayerHost host;
  ASSERT_TRUE(host.Bound());
  HoxPlayer* player = host.begin(set.First().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->graphPath, 1u);
  EXPECT_EQ(player->readerChain, 1u);
  EXPECT_EQ(player->timeFormat, 2);
  // The margin allows for a duration that is an estimate; one part alone would give about 50
  // frames and fail.
  EXPECT_NEAR(double(player->duration), 100.0, 5.0);  // frames of the whole set
  const std::string child = Handle(player->child);
  const Lines built = Log().Take();
  EXPECT_EQ(Starting(built, "reader."), (Lines{"reader.Created", "reader.Load " + set.First(), "reader.SetTimeFormat byte"}));
  EXPECT_TRUE(Starting(built, "splitter.").empty());
  // 1342177280 is 0x50000000, WS_CHILD (0x40000000) with WS_VISIBLE (0x10000000).
  EXPECT_EQ(Starting(built, "video.put"),
            (Lines{"video.put_Owner " + child, "video.put_MessageDrain " + child, "video.put_WindowStyle 1342177280"}));
  EXPECT_TRUE(Contains(built, "video.SetWindowPosition 0 0 352 288"));

  // Positions go to the reader in bytes.
  const uint64_t bytesAt40 = uint64_t(player->byteRate) * 40 * 1000 / player->frameRate;
  // For example, a byte rate of 174000 and a frame rate of 25000 put frame 40 at 174000 x 40 x
  // 1000 / 25000 = 278400 bytes. The product passes 32 bits before the division, hence the
  // widening to 64.
  EXPECT_EQ(host.go(player, 40), 1);
  EXPECT_EQ(Starting(Log().Take(), "reader."), (Lines{"reader.SetBytePosition " + std::to_string(bytesAt40)}));
  EXPECT_EQ(player->readerPosition, 40u);
  EXPECT_EQ(host.position(player), 40u);

  EXPECT_EQ(host.play(player, 30), 1);
  const Lines played = Log().Take();
  // Playing seeks again to the stored position before it runs, so the same byte position is logged
  // a second time.
  EXPECT_EQ(Starting(played, "reader.SetBytePosition"), (Lines{"reader.SetBytePosition " + std::to_string(bytesAt40)}));
  EXPECT_EQ(Starting(played, "video."),
            (Lines{"video.Pause", "video.Run", "video.put_AutoShow -1", "video.put_Visible -1"}));
  // The argument of play is a count, not an end: 40 + 30 = 70.
  EXPECT_EQ(player->playRange[0], 40u);
  EXPECT_EQ(player->playRange[1], 70u);
  EXPECT_EQ(player->playing, 1u);

  host.end(player);
  // Hidden first, then released from its owner: a visible video window without an owner would show
  // up as a window of its own on the desktop.
  EXPECT_EQ(Starting(Log().Take(), "video.put"), (Lines{"video.put_Visible 0", "video.put_Owner 0"}));
}

TEST(GraphPlayers, ASingleFileUsesTheSplitterChainAndFrames) {
  Fakes fakes;
  PlayerHost host;
  HoxPlayer* player = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->graphPath, 1u);
  EXPECT_EQ(player->readerChain, 0u);
  EXPECT_EQ(player->timeFormat, 0);
  EXPECT_EQ(Starting(Log().Take(), "splitter."),
            (Lines{"splitter.Created", "splitter.Load " + VideoFile(), "splitter.SetTimeFormat frame"}));

  EXPECT_EQ(host.go(player, 10), 1);
  // The line reads start, its flags, stop, its flags; flag 1 means an absolute position.
  EXPECT_EQ(Starting(Log().Take(), "splitter.Set"), (Lines{"splitter.SetPositions 10 1 " + kMaxStop + " 1"}));
  EXPECT_EQ(host.play(player, 25), 1);
  // The start is the 10 gone to before, the stop 10 + 25 = 35.
  EXPECT_EQ(Starting(Log().Take(), "splitter.Set"), (Lines{"splitter.SetPositions 10 1 35 1"}));
  // Stopping reads the position and goes there.
  EXPECT_EQ(host.stop(player), 10u);
  const Lines stopped = Log().Take();
  // The stop goes back to the largest position, so the end at 35 set by the last play no longer
  // limits the graph.
  EXPECT_EQ(Starting(stopped, "splitter.Set"), (Lines{"splitter.SetPositions 10 1 " + kMaxStop + " 1"}));
  EXPECT_TRUE(Contains(stopped, "splitter.Stop"));

  struct Case {
    HoxPlayStatus status;
    int32_t result;
    Lines window;
  };
  // The rows share one player that has just been stopped, so even switching the video on leaves
  // the window hidden. A volume is accepted only at 100, and the audio row hides the window too,
  // since its video field is 0.
  const Case cases[] = {
      {{kHoxStatusVolume, 100, {}, 0, 0}, 1, {}},
      {{kHoxStatusVolume, 50, {}, 0, 0}, 0, {}},
      {{2, 0, {}, 0, 0}, 0, {}},
      {{4, 0, {}, 0, 0}, 0, {}},
      {{kHoxStatusVideo, 0, {}, 1, 0}, 1, {"video.put_Visible 0"}},  // not playing: hidden
      {{kHoxStatusAudio, 0, {}, 0, 0}, 1, {"video.put_Visible 0"}},
      {{32, 0, {}, 0, 0}, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host.setStatus(player, &c.status), c.result) << c.status.kind;
    EXPECT_EQ(Starting(Log().Take(), "video.put"), c.window) << c.status.kind;
  }
  // The same status now meets a playing player and shows the window instead.
  ASSERT_EQ(host.play(player, 5), 1);
  const HoxPlayStatus videoOn{kHoxStatusVideo, 0, {}, 1, 0};
  // Drops the lines of play itself, which shows the window too and would double the expected ones.
  Log().Take();
  EXPECT_EQ(host.setStatus(player, &videoOn), 1);
  EXPECT_EQ(Starting(Log().Take(), "video.put"), (Lines{"video.put_AutoShow -1", "video.put_Visible -1"}));

  // Resizing places the video window over the child.
  EXPECT_EQ(host.size(player, 176, 144), 1);
  EXPECT_EQ(Starting(Log().Take(), "video.Set"), (Lines{"video.SetWindowPosition 0 0 176 144"}));
  host.end(player);
}

TEST(GraphPlayers, AnAudioOnlyFileUsesMediaTimeSamplesAndNoVideoWindow) {
  Fakes fakes(MERIT_DO_NOT_USE, MERIT_DO_NOT_USE, false);
  PlayerHost host;
  HoxPlayer* player = host.begin(AudioOnlyFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->graphPath, 1u);
  EXPECT_EQ(player->timeFormat, 1);
  // Positions are samples here. At 48000 Hz, 48000 x 10^7 / 48000 = 10000000 units for the seek,
  // and 52800 x 10^7 / 48000 = 11000000 for the end of the play.
  EXPECT_EQ(host.go(player, 48000), 1);
  EXPECT_EQ(host.play(player, 4800), 1);
  EXPECT_EQ(host.position(player), 48000u);  // the fake stays where it was put
  host.stop(player);
  // The temporary status lives until the end of the full expression, long enough for the call.
  host.setStatus(player, std::make_unique<HoxPlayStatus>(HoxPlayStatus{kHoxStatusVideo, 0, {}, 1, 0}).get());
  host.size(player, 100, 100);
  host.end(player);
  // Taken once for the whole life of the player: the three seeks are those of go, play and stop,
  // and the loop below also covers the status, size and end calls.
  const Lines lines = Log().Take();
  EXPECT_EQ(Starting(lines, "splitter.SetPositions"),
            (Lines{"splitter.SetPositions 10000000 1 " + kMaxStop + " 1", "splitter.SetPositions 10000000 1 11000000 1",
                   "splitter.SetPositions 10000000 1 " + kMaxStop + " 1"}));
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("video.put"), std::string::npos) << l;
    EXPECT_EQ(l.find("video.SetWindow"), std::string::npos) << l;
  }
}

TEST(GraphPlayers, AFilterMissingOrBelowTheMeritSendsThePlayerToTheMdPath) {
  PlayerHost host;
  DividedSet set;
  struct Case {
    const char* what;
    // A function rather than a ready set, so that a row's filters are registered only while that
    // row runs.
    std::function<std::unique_ptr<Fakes>()> make;
    std::string file;
    uint32_t graphPath, readerChain;
  };
  // A single file needs the splitter. A divided set prefers the reader, falls back to the
  // splitter, and takes the md path only when both are ruled out.
  const Case cases[] = {
      {"no filters", [] { return nullptr; }, VideoFile(), 0, 0},
      {"the splitter below the merit", [] { return std::make_unique<Fakes>(MERIT_DO_NOT_USE, MERIT_DO_NOT_USE - 1); },
       VideoFile(), 0, 0},
      {"the reader below the merit: the splitter plays the set",
       [] { return std::make_unique<Fakes>(MERIT_DO_NOT_USE - 1, MERIT_DO_NOT_USE); }, set.First(), 1, 0},
      {"neither", [] { return std::make_unique<Fakes>(MERIT_DO_NOT_USE - 1, MERIT_DO_NOT_USE - 1); }, set.First(), 0,
       0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Fakes> fakes = c.make();
    // The row without fakes constructs nothing that would empty the log, so it is done here for
    // all rows.
    Log().Take();
    HoxPlayer* player = host.begin(c.file.c_str(), host.parent, host.notify);
    ASSERT_NE(player, nullptr) << c.what;
    EXPECT_EQ(player->graphPath, c.graphPath) << c.what;
    EXPECT_EQ(player->readerChain, c.readerChain) << c.what;
    EXPECT_EQ(player->graph != nullptr, c.graphPath == 1) << c.what;
    // A seek must succeed whichever path was chosen.
    EXPECT_EQ(host.go(player, 12), 1) << c.what;
    if (!c.graphPath) {
      EXPECT_EQ(host.position(player), 12u) << c.what;
      EXPECT_TRUE(Starting(Log().Take(), "splitter.Created").empty()) << c.what;
    }
    host.end(player);
  }
}

TEST(GraphPlayers, GraphEventsGiveOneNotificationEach) {
  Fakes fakes;
  PlayerHost host;
  HoxPlayer* player = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->graphPath, 1u);
  struct Case {
    long code;
    Heard heard;
  };
  // Both kinds of abort give the same notification, and an event that doesn't end playback gives
  // none.
  const Case cases[] = {
      {EC_COMPLETE, {host.Note(PLAYNOTIFY_COMPLETE)}},
      {EC_USERABORT, {host.Note(PLAYNOTIFY_ABORT)}},
      {EC_ERRORABORT, {host.Note(PLAYNOTIFY_ABORT)}},
      {EC_REPAINT, {}},
  };
  for (const Case& c : cases) {
    Notify(player, c.code);
    // Pump hands over the list of heard messages and leaves it empty, so a row sees only what its
    // own event caused.
    EXPECT_EQ(host.Pump(), c.heard) << c.code;
  }
  playtest::ExpectClickReachesParent(host, player);
  host.end(player);
}

// Each player keeps the path its own begin chose, whatever later begins
// find: an md player after a graph player, and a graph player after an md
// player.
TEST(GraphPlayers, EachPlayerKeepsItsOwnPath) {
  PlayerHost host;
  HoxPlayer* md = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(md, nullptr);
  HoxPlayer* graph;
  {
    // The fakes end with this scope, which leaves the graph player alive with its filters no
    // longer registered.
    Fakes fakes;
    graph = host.begin(VideoFile().c_str(), host.parent, host.notify);
    ASSERT_NE(graph, nullptr);
  }
  HoxPlayer* laterMd = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(laterMd, nullptr);
  EXPECT_EQ(md->graphPath, 0u);
  EXPECT_EQ(graph->graphPath, 1u);
  EXPECT_EQ(laterMd->graphPath, 0u);
  Log().Take();

  for (HoxPlayer* p : {md, laterMd}) {
    EXPECT_EQ(host.go(p, 20), 1);
    EXPECT_EQ(host.position(p), 20u);
    EXPECT_EQ(host.play(p, 5), 1);
    EXPECT_EQ(host.Pump(), Heard{host.Note(PLAYNOTIFY_COMPLETE)});
  }
  // Seeking and playing the md players reached no fake, not even those the graph player still
  // holds.
  EXPECT_TRUE(Log().Take().empty());
  // The registrations are gone, yet the seek arrives: the player works with the filters its graph
  // already has.
  EXPECT_EQ(host.go(graph, 20), 1);
  EXPECT_EQ(Starting(Log().Take(), "splitter.Set"), (Lines{"splitter.SetPositions 20 1 " + kMaxStop + " 1"}));
  for (HoxPlayer* p : {md, graph, laterMd}) host.end(p);
}

TEST(GraphPlayers, OverlayMixerIsZeroWhileTheGraphIsBuiltAndRestoredAfter) {
  orv::test::TempDir dir("playreg");
  // A registry in the test's own folder, so the value written below disturbs no other setting.
  orv::test::ScopedEnv registry("ORV_REGISTRY", (dir / "registry").c_str());
  const char* key = "Software\\Orv\\DVD Player\\MPEG2";
  ASSERT_EQ(orv::WriteRegistryDword(key, "OverlayMixer", 5), 1);
  Fakes fakes;
  // Neither 0 nor 5, so a callback that never ran can't pass for either value.
  DWORD during = 99;
  // Runs inside host.begin, when the splitter loads the file, which is the moment the value has to
  // be 0.
  fakes.splitter.role().onLoad = [&] { orv::ReadRegistryDword(key, "OverlayMixer", &during); };
  PlayerHost host;
  HoxPlayer* player = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(during, 0u);
  DWORD after = 0;
  EXPECT_EQ(orv::ReadRegistryDword(key, "OverlayMixer", &after), 1);
  EXPECT_EQ(after, 5u);
  host.end(player);
}

// With a video decoder that passes pictures on, the graph renders them
// with its own video renderer, and the player's window calls reach it.
TEST(GraphPlayers, TheVideoWindowIsTheGraphsRendererWhenTheDecoderPassesPicturesOn) {
  Fakes fakes;
  // Replaced before begin, because the player's graph is connected there and the decoder's role
  // decides whether a renderer is needed.
  fakes.video.role() = RenderingVideoDecoderRole(352, 288);
  PlayerHost host;
  HoxPlayer* player = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->graphPath, 1u);
  IBaseFilter* renderer = nullptr;
  ASSERT_EQ(player->graph->FindFilterByName(L"Video Renderer", &renderer), S_OK);
  IVideoWindow* window = nullptr;
  ASSERT_EQ(renderer->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)), S_OK);
  // The window interface holds its own reference to the renderer, so this one can go.
  renderer->Release();

  OAHWND owner = 0, drain = 0;
  // Starting values differ from the expected ones, so a getter that succeeds without writing is
  // caught.
  long style = 0, visible = 1, l = -1, t = -1, w = -1, h = -1;
  ASSERT_EQ(window->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, reinterpret_cast<OAHWND>(player->child));
  ASSERT_EQ(window->get_MessageDrain(&drain), S_OK);
  EXPECT_EQ(drain, reinterpret_cast<OAHWND>(player->child));
  ASSERT_EQ(window->get_WindowStyle(&style), S_OK);
  EXPECT_EQ(DWORD(style), DWORD(WS_CHILD | WS_VISIBLE));
  RECT client{};
  ASSERT_TRUE(GetClientRect(player->child, &client));
  ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ((std::vector<long>{l, t, w, h}), (std::vector<long>{0, 0, client.right, client.bottom}));
  ASSERT_EQ(window->get_Visible(&visible), S_OK);
  // Built but not yet played, the window stays hidden although its style includes WS_VISIBLE.
  EXPECT_EQ(visible, OAFALSE);

  // Playing shows it; resizing the player moves it; the video status off hides it.
  ASSERT_EQ(host.play(player, 30), 1);
  ASSERT_EQ(window->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OATRUE);
  EXPECT_EQ(host.size(player, 176, 144), 1);
  ASSERT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ((std::vector<long>{l, t, w, h}), (std::vector<long>{0, 0, 176, 144}));
  const HoxPlayStatus videoOff{kHoxStatusVideo, 0, {}, 0, 0};
  EXPECT_EQ(host.setStatus(player, &videoOff), 1);
  ASSERT_EQ(window->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OAFALSE);
  // None of it went to the decoder.
  for (const std::string& line : Log().Take()) EXPECT_EQ(line.find("video.put"), std::string::npos) << line;
  // Given back before the player ends, so the test doesn't keep the renderer alive beyond its
  // graph.
  window->Release();
  host.end(player);
}

}  // namespace
