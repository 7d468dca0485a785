// The plug-in's readers and playing calls on files ffmpeg writes, through a
// copy of the plug-in beside the real playback module and file access.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostplugin/tests/plugin_folder.h"
#include "peers.h"
#include "ui/pump.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;
using orv::test::Ffmpeg;

// Frames count from 0, so the clip has 951 pictures, about 38 seconds at 25 a second, while its
// tone ends after one second.
constexpr DWORD kLastFrame = 950;
constexpr DWORD kRate = 44100;

// The clip is written once for the whole suite because the tests just read it, whereas the plug-in
// is loaded anew for each test and starts with no readers open.
class PluginReadingFiles : public testing::Test {
 protected:
  // The picture source has no end of its own; -frames:v stops it after 951 pictures. The tone is
  // made stereo by -ac 2, which the audio test relies on for its 4 bytes a sample.
  static void SetUpTestSuite() {
    files_ = new orv::test::TempDir("hoxreading");
    // 951 pictures (0 to 950), each showing its number, and a second of
    // tone. The file access wants the sequence header's rate and buffer set.
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100:duration=1", "-frames:v", std::to_string(kLastFrame + 1), "-ac",
            "2", "-c:v", "mpeg2video", "-q:v", "4", "-maxrate", "8M", "-bufsize", "1835k", "-g", "15", "-bf", "2", "-c:a", "mp2", "-b:a", "192k", "-f",
            "vob", (*files_ / "clip.vob").string()});
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // test opens it.
    std::ofstream(*files_ / "text.mpg") << "not an MPEG file\n";
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  // A fatal failure here keeps the test body from running with a plug-in that did not load.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(folder_.LoadPlugin(&plugin_, &error)) << error;
  }
  static std::string File(const char* name) { return (*files_ / name).string(); }

  static orv::test::TempDir* files_;
  // Declared before plugin_ so that it is destroyed after it: the plug-in object goes first, then
  // the folder it was loaded from.
  hox_test::PluginFolder folder_;
  hoxhost::Plugin plugin_;
};
orv::test::TempDir* PluginReadingFiles::files_ = nullptr;

// Returns a copy, since a later read may reuse the buffer behind the picture and two pictures
// could not be compared otherwise.
std::vector<BYTE> PictureBytes(const void* picture) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, picture, sizeof h);
  // Rows are padded to a multiple of 4 bytes: 97 pixels of 24 bits take 291 bytes and are stored
  // as 292. The height may be negative in a top-down bitmap, hence its absolute value.
  const size_t bytes = sizeof h + size_t((h.biWidth * h.biBitCount / 8 + 3) / 4 * 4) * std::abs(h.biHeight);
  const BYTE* p = static_cast<const BYTE*>(picture);
  return std::vector<BYTE>(p, p + bytes);
}

TEST_F(PluginReadingFiles, AFramePastTheEndGetsTheLastPicture) {
  const std::string clip = File("clip.vob");
  BITMAPINFOHEADER header = {};
  HoxVideoReader* reader = plugin_.readVideoBegin(clip.c_str(), &header, 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(header.biWidth, 96);
  void* picture = nullptr;
  ASSERT_EQ(plugin_.readVideo(reader, kLastFrame - 1, &picture, 0), 1u);
  const std::vector<BYTE> before = PictureBytes(picture);
  ASSERT_EQ(plugin_.readVideo(reader, kLastFrame, &picture, 0), 1u);
  const std::vector<BYTE> last = PictureBytes(picture);
  // If the last two pictures were alike, the comparisons below could not tell the last picture
  // from the one before it.
  ASSERT_NE(last, before) << "the pictures carry their numbers";
  ASSERT_EQ(plugin_.readVideo(reader, kLastFrame + 1, &picture, 0), 1u);
  EXPECT_EQ(PictureBytes(picture), last);
  for (DWORD frame : {1000u, 5000u, 1000000u}) {
    // Cleared so that a pointer left over from the previous read cannot pass for this one's
    // answer.
    picture = nullptr;
    ASSERT_EQ(plugin_.readVideo(reader, frame, &picture, 0), 1u) << frame;
    EXPECT_EQ(PictureBytes(picture), last) << frame;
  }
  plugin_.readVideoEnd(reader);
}

TEST_F(PluginReadingFiles, SilenceAtTheEndOfTheAudio) {
  const std::string clip = File("clip.vob");
  WAVEFORMATEX format = {};
  HoxAudioReader* reader = plugin_.readAudioBegin(clip.c_str(), &format, 0);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(format.nChannels, 2);
  ASSERT_EQ(format.nSamplesPerSec, kRate);
  ASSERT_EQ(format.wBitsPerSample, 16);
  void* pcm = nullptr;
  ASSERT_EQ(plugin_.readAudio(reader, 0, 4410, &pcm, 0), 1u);
  const int16_t* tone = static_cast<const int16_t*>(pcm);
  int loud = 0;
  // A tenth of a second in stereo is 8820 values. Finding enough loud ones shows that the zeros
  // expected later are not just what this reader gives everywhere.
  for (int i = 0; i < 2 * 4410; ++i) loud += std::abs(tone[i]) > 1000;
  EXPECT_GT(loud, 1000) << "the tone is there";

  // A second past the end, and ten seconds of it; more is refused.
  const DWORD end = 2 * kRate;
  struct Case {
    DWORD count, answer;
  };
  // The counts are 44100, 441000 and 441001; the last is one sample over ten seconds.
  for (const Case c : {Case{kRate, 1}, Case{10 * kRate, 1}, Case{10 * kRate + 1, 0}}) {
    SCOPED_TRACE(c.count);
    pcm = nullptr;
    ASSERT_EQ(plugin_.readAudio(reader, end, c.count, &pcm, 0), c.answer);
    if (!c.answer) continue;
    const BYTE* bytes = static_cast<const BYTE*>(pcm);
    const size_t n = size_t(c.count) * 4;
    size_t nonzero = 0;
    for (size_t i = 0; i < n; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u) << "of " << n << " bytes";
  }
  plugin_.readAudioEnd(reader);
}

TEST_F(PluginReadingFiles, TheEleventhReaderOfAKindWaitsForAnEnd) {
  const std::string clip = File("clip.vob");
  std::vector<HoxVideoReader*> video;
  std::vector<HoxAudioReader*> audio;
  // Both kinds are opened in turn, so ten of each are held on the same file together.
  for (DWORD i = 0; i < HOX_READERS_OF_A_KIND; ++i) {
    video.push_back(plugin_.readVideoBegin(clip.c_str(), nullptr, 0));
    audio.push_back(plugin_.readAudioBegin(clip.c_str(), nullptr, 0));
    ASSERT_NE(video.back(), nullptr);
    ASSERT_NE(audio.back(), nullptr);
  }
  EXPECT_EQ(plugin_.readVideoBegin(clip.c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(plugin_.readAudioBegin(clip.c_str(), nullptr, 0), nullptr);
  plugin_.readVideoEnd(video[0]);
  video[0] = plugin_.readVideoBegin(clip.c_str(), nullptr, 0);
  EXPECT_NE(video[0], nullptr);
  // A picture reader was just ended and its place filled again, which must not have opened a place
  // for audio.
  EXPECT_EQ(plugin_.readAudioBegin(clip.c_str(), nullptr, 0), nullptr) << "the audio count is its own";
  plugin_.readAudioEnd(audio[0]);
  audio[0] = plugin_.readAudioBegin(clip.c_str(), nullptr, 0);
  EXPECT_NE(audio[0], nullptr);
  void* picture = nullptr;
  // The last reader opened still decodes with the others open beside it.
  EXPECT_EQ(plugin_.readVideo(video[9], 3, &picture, 0), 1u);
  for (HoxVideoReader* r : video) plugin_.readVideoEnd(r);
  for (HoxAudioReader* r : audio) plugin_.readAudioEnd(r);
}

TEST_F(PluginReadingFiles, FilesThatCannotBeReadGiveNoReader) {
  for (const std::string& name : {File("text.mpg"), File("missing.mpg")}) {
    SCOPED_TRACE(name);
    BITMAPINFOHEADER header = {};
    EXPECT_EQ(plugin_.readVideoBegin(name.c_str(), &header, 0), nullptr);
    EXPECT_EQ(plugin_.readAudioBegin(name.c_str(), nullptr, 0), nullptr);
  }
  // A refused begin leaves no place taken.
  std::vector<HoxVideoReader*> video;
  // Two picture begins were refused above. Had they kept their places, just eight would be left
  // and the begin at i = 8 would fail.
  for (DWORD i = 0; i < HOX_READERS_OF_A_KIND; ++i) {
    video.push_back(plugin_.readVideoBegin(File("clip.vob").c_str(), nullptr, 0));
    EXPECT_NE(video.back(), nullptr) << i;
  }
  for (HoxVideoReader* r : video) plugin_.readVideoEnd(r);
}

// The parent window of the players: it keeps the notifications it hears.
std::vector<WPARAM>& Notifications() {
  static std::vector<WPARAM> heard;
  return heard;
}
LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    Notifications().push_back(wParam);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Drives one player from begin to end, with a single window as both its parent and the receiver of
// its notifications. The order matters: the position set by playGoto is where play starts.
TEST_F(PluginReadingFiles, ThePlayingCallsReachThePlayers) {
  WNDCLASSA c = {};
  c.lpfnWndProc = ParentProc;
  c.lpszClassName = "HoxReadingParent";
  RegisterClassA(&c);
  HWND parent = CreateWindowExA(0, c.lpszClassName, "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 96, 64, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  Notifications().clear();
  EXPECT_EQ(plugin_.playBegin(nullptr, parent, parent), nullptr);
  HoxPlayer* player = plugin_.playBegin(File("clip.vob").c_str(), parent, parent);
  ASSERT_NE(player, nullptr);
  // The player shows itself as a child of the parent window, which is how the test gets at a
  // window the calls do not return.
  HWND child = GetWindow(parent, GW_CHILD);
  ASSERT_NE(child, nullptr);

  EXPECT_EQ(plugin_.playGoto(player, 100), 1u);
  EXPECT_EQ(plugin_.playGetCurrentPos(player), 100u);
  DWORD status = 0;
  EXPECT_EQ(plugin_.playGetStatus(player, &status), 1u);
  EXPECT_EQ(status, 20u);
  EXPECT_EQ(plugin_.playSetWindowSize(player, 48, 32), 1u);
  RECT client = {};
  GetClientRect(child, &client);
  // A client rectangle starts at 0, 0, so right and bottom are the width and height just set.
  EXPECT_EQ(client.right, 48);
  EXPECT_EQ(client.bottom, 32);
  EXPECT_EQ(plugin_.playUpdate(player), 1u);
  const HoxPlayerStatus both = {8 | 16, 0, {}, 1, 1};
  EXPECT_EQ(plugin_.playSetStatus(player, &both), 1u);
  // Messages still waiting are delivered before the list is checked; without this an unwanted
  // notification could sit unseen in the queue.
  OrvPumpMessages(nullptr);
  EXPECT_TRUE(Notifications().empty());

  EXPECT_EQ(plugin_.play(player, 10), 1u);
  OrvPumpMessages(nullptr);
  // Comparing the whole list checks the number of notifications along with the value.
  EXPECT_EQ(Notifications(), std::vector<WPARAM>{0x31319797}) << "one completion";
  // The player started at 100 and played 10 frames, so the stop call answers position 110.
  EXPECT_EQ(plugin_.playStop(player), 110u);
  plugin_.playEnd(player);
  EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr) << "the player's window is gone";

  // The still display calls have no effect in the module.
  int a = 0;
  EXPECT_EQ(plugin_.displayBegin(&a), 0u);
  EXPECT_EQ(plugin_.display(&a, &a, &a), 0u);
  EXPECT_EQ(plugin_.displayFromFile(&a, &a, &a), 0u);
  plugin_.displayEnd(&a);
  DestroyWindow(parent);
}

}  // namespace
