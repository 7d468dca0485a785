// HoxMPEG's players on the md path (no filters registered, so no graph can
// be built) through LoadLibrary and GetProcAddress, on ffmpeg-made files:
// what the child window shows is what the reader gives for the frame.
#include <gtest/gtest.h>

#include <string>

#include "md_api.h"
#include "player_host.h"
#include "shown_picture.h"

namespace {

using playtest::HeardMessage;
using playtest::PlayerHost;
using Heard = std::vector<HeardMessage>;

// kLastFrame below is 99 for 100 frames, because positions count from 0.
std::string VideoFile() { return mdtest::Fixture("vcd.mpg").string(); }  // 352 x 288, 100 frames at 25 Hz
constexpr uint32_t kLastFrame = 99;

// The picture the module's own reader gives for a frame.
mdtest::Picture ReaderPicture(PlayerHost& host, uint32_t frame) {
  // Each call opens a reader of its own on the file and closes it again, so fetching the expected
  // picture leaves the player's position alone.
  HoxMpegReader* reader = host.readBegin(VideoFile().c_str(), nullptr, 0);
  void* picture = nullptr;
  EXPECT_GE(host.read(reader, int32_t(frame), &picture, 0), 1);
  // The copy is taken before readEnd, so nothing points into the reader once it is closed. When
  // the read gives no picture, the result is an empty Picture instead of a copy from a null
  // pointer.
  mdtest::Picture p = picture ? mdtest::CopyPicture(picture) : mdtest::Picture{};
  host.readEnd(reader);
  return p;
}

// The child window shows that picture over its whole client area.
void ExpectChildShows(PlayerHost& host, HoxPlayer* player, uint32_t frame) {
  SCOPED_TRACE("frame " + std::to_string(frame));
  const mdtest::Picture p = ReaderPicture(host, frame);
  // The number drawn in the reader's picture is checked first. Without this, player and reader
  // could agree on the same wrong frame and the comparison below would still pass. A failed ASSERT
  // returns from this helper only; the calling test goes on.
  ASSERT_EQ(mdtest::PatternNumber(p), int(frame));
  RECT client{};
  ASSERT_TRUE(GetClientRect(player->child, &client));
  OrvSurface s{};
  ASSERT_TRUE(OrvGetWindowSurface(player->child, &s));
  // A client rectangle starts at 0, 0, so its right and bottom are the width and height the
  // surface must have.
  ASSERT_EQ(s.width, client.right);
  ASSERT_EQ(s.height, client.bottom);
  mdtest::ExpectShown(s, client, p, 0);
}

TEST(MdPlayers, GotoDrawsThePictureOfTheFrameIntoTheChildWindow) {
  PlayerHost host;
  ASSERT_TRUE(host.Bound());
  HoxPlayer* player = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->graphPath, 0u);
  EXPECT_EQ(player->noVideo, 0u);
  EXPECT_EQ(player->pictureWidth, 352u);
  // The rate is held in thousandths of a frame per second: 25000 is 25 Hz.
  EXPECT_EQ(player->frameRate, 25000u);
  EXPECT_TRUE(IsChild(host.parent, player->child));
  char cls[32];
  GetClassNameA(player->child, cls, sizeof cls);
  // The class name carries the slot number, so players open side by side each have a window class
  // of their own.
  EXPECT_EQ(std::string(cls), "HOXPLAYWND" + std::to_string(player->slot));
  RECT client{};
  GetClientRect(player->child, &client);
  EXPECT_EQ(client.right, 352);
  EXPECT_EQ(client.bottom, 288);

  for (uint32_t frame : {0u, 7u, 50u, kLastFrame}) {
    EXPECT_EQ(host.go(player, frame), 1);
    EXPECT_EQ(host.position(player), frame);
    ExpectChildShows(host, player, frame);
  }
  // Far beyond the end: the last picture, found without a seek per frame
  // (the count of seeks is the bisection's, shown on its own). KxDecode
  // accepts a few frames past the last picture and shows the last one
  // there: the position is the last frame it accepts.
  EXPECT_EQ(host.go(player, 1000000), 1);
  // With the last picture at 99, the accepted end may lie from 99 to 148. Its exact value is left
  // to the decoder, so the test keeps what it got and requires the same answer from the second
  // request, 1000 frames further on.
  const uint32_t end = host.position(player);
  EXPECT_GE(end, kLastFrame);
  EXPECT_LT(end, kLastFrame + 50);
  ExpectChildShows(host, player, kLastFrame);
  EXPECT_EQ(host.go(player, end + 1000), 1);
  EXPECT_EQ(host.position(player), end);
  EXPECT_EQ(host.Pump(), Heard{});  // going somewhere notifies nobody
  host.end(player);
}

TEST(MdPlayers, PlayShowsTheEndOfTheRangeAndCompletesOnce) {
  PlayerHost host;
  HoxPlayer* player = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(host.go(player, 10), 1);
  // Empties the queue, so that what the next Pump returns comes from the play alone.
  host.Pump();

  // The second argument is a length, not an end position: 20 frames from 10 stop at 30. Comparing
  // the whole list from Pump also catches a second completion.
  EXPECT_EQ(host.play(player, 20), 1);
  EXPECT_EQ(host.Pump(), Heard{host.Note(PLAYNOTIFY_COMPLETE)});
  EXPECT_EQ(host.position(player), 30u);
  ExpectChildShows(host, player, 30);

  // A range past the end stops at the last frame accepted, still with one
  // completion.
  EXPECT_EQ(host.play(player, 1000), 1);
  EXPECT_EQ(host.Pump(), Heard{host.Note(PLAYNOTIFY_COMPLETE)});
  const uint32_t stopped = host.stop(player);
  EXPECT_GE(stopped, kLastFrame);
  // The range asked for ran from 30 to 1030; a stop below that shows the file's end cut it short.
  EXPECT_LT(stopped, 1030u);
  ExpectChildShows(host, player, kLastFrame);
  EXPECT_EQ(host.Pump(), Heard{});

  uint32_t status = 0;
  EXPECT_EQ(host.getStatus(player, &status), 1);
  EXPECT_EQ(status, kHoxPlayStatusWord);
  const HoxPlayStatus both{kHoxStatusVideo | kHoxStatusAudio, 0, {}, 1, 1};
  EXPECT_EQ(host.setStatus(player, &both), 1);
  EXPECT_EQ(host.setStatus(player, nullptr), 0);
  host.end(player);
}

TEST(MdPlayers, SetWindowSizeResizesTheChildAndRedrawsThePicture) {
  PlayerHost host;
  HoxPlayer* player = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(host.go(player, 25), 1);
  EXPECT_EQ(host.size(player, 176, 144), 1);
  RECT r{};
  // The new size must leave the child's top left corner where it was put. ExpectChildShows then
  // fetches the client area afresh, so the picture is expected over the size the child has now.
  GetWindowRect(player->child, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  ExpectChildShows(host, player, 25);  // at 176 x 144
  // Going elsewhere keeps the new size.
  ASSERT_EQ(host.go(player, 60), 1);
  ExpectChildShows(host, player, 60);
  // An update redraws without moving, so frame 60 must still be there afterwards.
  EXPECT_EQ(host.update(player), 1);
  ExpectChildShows(host, player, 60);
  host.end(player);
}

TEST(MdPlayers, TheChildPassesClicksOnAndTurnsDeviceNotificationsIntoNotifications) {
  PlayerHost host;
  HoxPlayer* player = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  playtest::ExpectClickReachesParent(host, player);
  struct Case {
    WPARAM outcome;
    Heard heard;
  };
  // The four MCI outcomes are the values 1, 2, 4 and 8. Success alone becomes a completion and the
  // other three an abort; 0x10 is none of them and must reach nobody.
  const Case cases[] = {
      {MCI_NOTIFY_SUCCESSFUL, {host.Note(PLAYNOTIFY_COMPLETE)}},
      {MCI_NOTIFY_SUPERSEDED, {host.Note(PLAYNOTIFY_ABORT)}},
      {MCI_NOTIFY_ABORTED, {host.Note(PLAYNOTIFY_ABORT)}},
      {MCI_NOTIFY_FAILURE, {host.Note(PLAYNOTIFY_ABORT)}},
      {0x10, {}},
  };
  for (const Case& c : cases) {
    // Posting only queues the message, so its effect is looked for after the queue has been
    // pumped.
    PostMessageA(player->child, MM_MCINOTIFY, c.outcome, 0);
    EXPECT_EQ(host.Pump(), c.heard) << c.outcome;
  }
  host.end(player);
}

TEST(MdPlayers, EndDestroysTheWindowAndUnregistersItsClass) {
  PlayerHost host;
  HoxPlayer* player = host.begin(VideoFile().c_str(), host.parent, host.notify);
  ASSERT_NE(player, nullptr);
  // Window and class name are copied now, because the player's record must not be read once it has
  // ended.
  const HWND child = player->child;
  const std::string cls = player->className;
  host.end(player);
  EXPECT_FALSE(IsWindow(child));
  WNDCLASSA c{};
  c.lpfnWndProc = DefWindowProcA;
  c.lpszClassName = cls.c_str();
  // Registering a name that is already taken returns 0, so success here proves that end removed
  // the class. The test's own class is then unregistered to leave the name free.
  EXPECT_NE(RegisterClassA(&c), 0) << cls << " is still registered";
  UnregisterClassA(cls.c_str(), nullptr);
  // The ended player is no player.
  EXPECT_EQ(host.go(player, 3), 0);
  EXPECT_EQ(host.position(player), 0u);
  EXPECT_EQ(host.play(player, 3), 0);
  host.end(player);
}

TEST(MdPlayers, BeginRefusesWhatItCannotPlayAndLeavesNothingBehind) {
  PlayerHost host;
  // This name is 5 + 300 + 4 = 309 characters. The three strings are named locals because the
  // table keeps only their c_str pointers.
  const std::string longName = "/tmp/" + std::string(300, 'n') + ".mpg";
  const std::string limitName = "/tmp/" + std::string(251, 'n') + ".mpg";  // 260 characters: not there
  const std::string layer3 = mdtest::Fixture("layer3.mp3").string();
  struct Case {
    const char* what;
    const char* name;
  };
  const Case cases[] = {
      {"no name", nullptr},
      {"a name longer than 260 characters", longName.c_str()},
      {"a name of 260 characters that is no file", limitName.c_str()},
      {"a file that is not there", "/nonexistent/clip.mpg"},
      {"a file without a stream KxDecode reads", layer3.c_str()},
  };
  // No player is open in this loop, so each attempt would use slot 0. If a refused begin left its
  // class behind, registering HOXPLAYWND0 would fail. The test's class has to go again before the
  // next case.
  for (const Case& c : cases) {
    EXPECT_EQ(host.begin(c.name, host.parent, host.notify), nullptr) << c.what;
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "HOXPLAYWND0";
    EXPECT_NE(RegisterClassA(&cls), 0) << c.what << ": the first slot's class stayed";
    UnregisterClassA("HOXPLAYWND0", nullptr);
  }
  EXPECT_EQ(host.Pump(), Heard{});

  // Audio alone: positions count samples.
  HoxPlayer* sound = host.begin(mdtest::Fixture("audio_only.mpg").c_str(), host.parent, host.notify);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->noVideo, 1u);
  EXPECT_EQ(sound->samplingRate, 48000u);
  // 96000 samples at 48000 Hz is two seconds into the sound.
  EXPECT_EQ(host.go(sound, 96000), 1);
  EXPECT_EQ(host.position(sound), 96000u);
  host.end(sound);
}

TEST(MdPlayers, TheHundredAndFirstPlayerIsNull) {
  PlayerHost host;
  const std::string file = mdtest::Fixture("audio_only.mpg").string();
  std::vector<HoxPlayer*> players;
  // Slots are handed out in rising order from 0, and once all are taken begin returns null.
  for (int i = 0; i < kHoxPlayerSlots; ++i) {
    players.push_back(host.begin(file.c_str(), host.parent, host.notify));
    ASSERT_NE(players.back(), nullptr) << "player " << i;
    EXPECT_EQ(players.back()->slot, uint32_t(i));
  }
  EXPECT_EQ(host.begin(file.c_str(), host.parent, host.notify), nullptr);
  // Ending one player in the middle leaves slot 50 as the single free one, so the next begin must
  // reuse it.
  host.end(players[50]);
  HoxPlayer* again = host.begin(file.c_str(), host.parent, host.notify);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->slot, 50u);
  // The new pointer replaces the ended one, so the loop below ends each open player exactly once.
  players[50] = again;
  for (HoxPlayer* p : players) host.end(p);
}

}  // namespace
