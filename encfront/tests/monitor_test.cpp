// The monitor dialog on counters the test sets: what each tick shows, and
// its close from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>

#include "common/registry_dword.h"
#include "params/model.h"
#include "base/module.h"
#include "session/monitor.h"
#include "peers.h"
#include "session/rings.h"
#include "scoped_env.h"
#include "session/session.h"
#include "ui/driver.h"
#include "ui/ui.h"

namespace encfront {
namespace {

// The monitor's controls.
enum : int {
  VIDEO_PROGRESS = 1133, AUDIO_PROGRESS = 1134, PROGRESS_TEXT = 1116, VIDEO_RING = 1109, AUDIO_RING = 1110,
  VIDEO_TIME = 1112, AUDIO_TIME = 1113, VIDEO_ACCEPTED = 1114, AUDIO_ACCEPTED = 1115, DIFFERENCE = 1127,
  SYSTEM_TIME = 1117, WAITS_VIDEO = 1121, WAITS_AUDIO = 1122, VIDEO_ENDED = 1128, AUDIO_ENDED = 1129,
};

// The tick table fills these members by position, so one inserted or moved in the middle shifts
// every value after it in each row.
struct Counters {
  DWORD pictures = 0;           // of the type block
  DWORD requests = 0;           // processed by the video worker
  ULONGLONG samples = 0;        // handed to the audio library
  LONG videoPending = 0, audioPending = 0;
  ULONGLONG videoBytes = 0, audioBytes = 0, systemBytes = 0;
  ULONGLONG videoAccepted = 0, audioAccepted = 0;
  LONG waitsVideo = 0, waitsAudio = 0;
  // At most one flag of each stream's pair is set in a row. needsAudio and holdVideo choose the
  // video radio button, needsVideo and holdAudio the audio one.
  bool videoEnded = false, audioEnded = false, needsAudio = false, holdVideo = false, needsVideo = false,
       holdAudio = false;
};

// The counters the workers keep (atomic: the monitor may be ticking).
void Apply(const Counters& c) {
  // Every counter is copied except `pictures`, which the tests put into the type block themselves.
  // Members left out of the initialiser are zero, so Apply({}) clears whatever an earlier row left
  // in the shared session.
  EncodeSession& s = Session();
  s.videoRequestsProcessed = c.requests;
  s.audioSamplesCoded = c.samples;
  VideoContext().pending = c.videoPending;
  AudioContext().pending = c.audioPending;
  s.videoTotal = c.videoBytes;
  s.audioTotal = c.audioBytes;
  s.systemTotal = c.systemBytes;
  SystemShared& y = s.system;
  y.videoAccepted = c.videoAccepted;
  y.audioAccepted = c.audioAccepted;
  y.waitsWithoutVideo = c.waitsVideo;
  y.waitsWithoutAudio = c.waitsAudio;
  y.videoEnded = c.videoEnded;
  y.audioEnded = c.audioEnded;
  y.needsAudio = c.needsAudio;
  y.holdVideo = c.holdVideo;
  y.needsVideo = c.needsVideo;
  y.holdAudio = c.holdAudio;
}

// The progress text for a percentage, with the seconds the text gives.
std::string ProgressText(int p, const std::string& shown) {
  // The elapsed seconds depend on the wall clock, so they are taken from the shown text and the
  // rest is rebuilt around them. A text without them gives a string that cannot match, which fails
  // the comparison and shows what was there.
  std::smatch m;
  const std::regex elapsed("今まで([0-9]+)秒");
  if (!std::regex_search(shown, m, elapsed)) return "(no elapsed time in " + shown + ")";
  const int e = std::stoi(m[1]);
  char text[128];
  // At zero per cent no remaining time is given, and the division by p is avoided. Otherwise it is
  // integer arithmetic: 50% after 4 seconds leaves 50 * 4 / 50 = 4, and 99% after 3 seconds leaves
  // 1 * 3 / 99 = 0.
  if (p <= 0) std::snprintf(text, sizeof text, "%d%%終了(今まで%d秒)", p, e);
  else std::snprintf(text, sizeof text, "%d%%終了(今まで%d秒:後%d秒)", p, e, (100 - p) * e / p);
  return text;
}

// The model, the session and both ring contexts are process-wide, so the constructor sets what the
// monitor reads and the destructor empties the rings for the next test.
class MonitorTest : public testing::Test {
 protected:
  MonitorTest() : registry_("ORV_REGISTRY", (dir_ / "registry").c_str()) {
    Module().module = GetModuleHandleA(nullptr);
    Model() = ParamModel{};
    ParamModel& m = Model();
    m.streamMode = STREAM_MULTIPLEXED;
    m.sets.video.word[VPB_BITRATE] = 4000000;
    m.sets.audio.param.bitRateIndex = 10;  // 192 kbit/s
    // 4390912 bits are 548864 bytes, the system byte count of the half-way row, which therefore
    // shows exactly 1.000 second.
    m.sets.system.bitRate = 4390912;
    EncodeSession& s = Session();
    s.inputRate = s.outputRate = 30000.0 / 1001;
    s.audioFormat.wf.nSamplesPerSec = 44100;
    VideoContext().n = 10;
    AudioContext().n = 8;
  }
  ~MonitorTest() override {
    VideoContext().n = AudioContext().n = 0;
    VideoContext().pending = AudioContext().pending = 0;
  }

  // Declared before registry_, whose path lies inside this folder: members are built in this order
  // and destroyed in reverse. Each test gets a new folder and so starts with no switches written.
  orv::test::TempDir dir_;
  orv::test::ScopedEnv registry_;
};

TEST_F(MonitorTest, TicksShowTheCounters) {
  orv::WriteRegistryDword(kMonitorOptionKey, kMonitorValue, 1);
  orv::WriteRegistryDword(kMonitorOptionKey, kMonitorAutoOffValue, 1);
  std::atomic<HWND> opened{nullptr};
  OrvScopedDialogDriver driver([&](HWND d) { opened = d; });  // the monitor stays open
  // The picture count is the session's own: it is set while no monitor runs.
  HWND d = nullptr;
  DWORD pictures = 0;
  // Closes a running monitor, zeroes the counters, sets the new count and opens another. The close
  // has to come first, because the count must not change under a live monitor.
  auto start = [&](DWORD count) {
    if (d) CloseMonitorDialog();
    Apply({});
    Session().typeBlock.pictureCount = pictures = count;
    DoFileEncMonitorBegin();
    d = MonitorWindow();
  };
  start(300);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(opened, d);
  // The ring sizes from the fixture, padded to two places: 10 fills the field and 8 gets a leading
  // space.
  EXPECT_EQ(OrvDlgText(d, 1124), "バッファ数：10");
  EXPECT_EQ(OrvDlgText(d, 1125), "バッファ数： 8");

  struct Tick {
    const char* what;
    Counters c;
    // Percentages are cut, not rounded. Half way, 220500 samples are 5 seconds of the 10.01 that
    // 300 pictures last, giving 49; one pending of 8 audio buffers is 12.5, giving 12. Without a
    // picture count both progress bars stay at 0.
    int video, audio, videoRing, audioRing;
    // Times are bytes * 8 / bit rate: 500000 video bytes at 4000000 give 1.000, and 36000 audio
    // bytes at 192000 give 1.500. The difference is accepted audio minus accepted video, its
    // frames cut towards zero: 0.5 * 29.97 = 14.99 shows as 14.
    const char *videoTime, *audioTime, *videoAccepted, *audioAccepted, *difference, *systemTime;
    // The current count with the highest seen in brackets: video waits of 3 and then 1 show as
    // 3(3) and 1(3).
    const char *waitsVideo, *waitsAudio;
    // 1200 and 1204 stand for no flag set, 1201 for needsAudio, 1202 for holdVideo, 1205 for
    // needsVideo and 1206 for holdAudio.
    int videoRadio, audioRadio;
  } ticks[] = {
      {"at the start", {300}, 0, 0, 0, 0, "0.000", "0.000", "0.000", "0.000", "0.000(0F)", "0.000", "0(0)", "0(0)",
       1200, 1204},
      {"half way",
       {300, 150, 220500, 5, 2, 500000, 24000, 548864, 250000, 36000, 3, 1, false, false, true, false, false, true},
       50, 49, 50, 25, "1.000", "1.000", "0.500", "1.500", "1.000(29F)", "1.000", "3(3)", "1(1)", 1201, 1206},
      {"audio behind",
       {300, 297, 441000, 0, 0, 1000000, 48000, 1097728, 500000, 12000, 1, 0, true, false, false, true, true, false},
       99, 99, 0, 0, "2.000", "2.000", "1.000", "0.500", "-0.500(-14F)", "2.000", "1(3)", "0(1)", 1202, 1205},
      {"no picture count",
       {0, 40, 1000, 1, 1, 0, 0, 0, 0, 0, 0, 0, true, true, false, false, false, false},
       0, 0, 10, 12, "0.000", "0.000", "0.000", "0.000", "0.000(0F)", "0.000", "0(0)", "0(0)", 1200, 1204},
  };
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.what);
    // The monitor is reopened only when the count changes, so the two middle rows share one window
    // and the highest waits carry over. The last row's new window must start again from 0(0).
    if (t.c.pictures != pictures) start(t.c.pictures);
    ASSERT_NE(d, nullptr);
    Apply(t.c);
    // SendMessageA returns only after the dialog has handled the tick, even on another thread, so
    // the controls read below reflect the counters just applied.
    SendMessageA(d, WM_TIMER, 1, 0);
    EXPECT_EQ(OrvDlgRange(d, VIDEO_PROGRESS).position, t.video);
    EXPECT_EQ(OrvDlgRange(d, AUDIO_PROGRESS).position, t.audio);
    EXPECT_EQ(OrvDlgRange(d, VIDEO_RING).position, t.videoRing);
    EXPECT_EQ(OrvDlgRange(d, AUDIO_RING).position, t.audioRing);
    const std::string progress = OrvDlgText(d, PROGRESS_TEXT);
    EXPECT_EQ(progress, ProgressText(t.video, progress));
    EXPECT_EQ(OrvDlgText(d, VIDEO_TIME), t.videoTime);
    EXPECT_EQ(OrvDlgText(d, AUDIO_TIME), t.audioTime);
    EXPECT_EQ(OrvDlgText(d, VIDEO_ACCEPTED), t.videoAccepted);
    EXPECT_EQ(OrvDlgText(d, AUDIO_ACCEPTED), t.audioAccepted);
    EXPECT_EQ(OrvDlgText(d, DIFFERENCE), t.difference);
    EXPECT_EQ(OrvDlgText(d, SYSTEM_TIME), t.systemTime);
    EXPECT_EQ(OrvDlgText(d, WAITS_VIDEO), t.waitsVideo);
    EXPECT_EQ(OrvDlgText(d, WAITS_AUDIO), t.waitsAudio);
    EXPECT_EQ(OrvDlgCheck(d, VIDEO_ENDED), t.c.videoEnded ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(OrvDlgCheck(d, AUDIO_ENDED), t.c.audioEnded ? BST_CHECKED : BST_UNCHECKED);
    for (int id : {1200, 1201, 1202})
      EXPECT_EQ(OrvDlgCheck(d, id), id == t.videoRadio ? BST_CHECKED : BST_UNCHECKED) << id;
    for (int id : {1204, 1205, 1206})
      EXPECT_EQ(OrvDlgCheck(d, id), id == t.audioRadio ? BST_CHECKED : BST_UNCHECKED) << id;
  }
  CloseMonitorDialog();
  EXPECT_EQ(MonitorWindow(), nullptr);
  EXPECT_FALSE(IsWindow(d));
}

// The session's end closes the monitor from the client's thread; the
// closing message comes unless bMonAutoOff is set.
TEST_F(MonitorTest, ClosedFromAnotherThread) {
  for (DWORD autoOff : {0u, 1u}) {
    SCOPED_TRACE(autoOff);
    orv::WriteRegistryDword(kMonitorOptionKey, kMonitorValue, 1);
    orv::WriteRegistryDword(kMonitorOptionKey, kMonitorAutoOffValue, autoOff);
    // Static so that the hook below can use it without a capture. It outlives a round of the loop
    // and is therefore cleared in each.
    static std::vector<std::string> shown;
    shown.clear();
    OrvSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR caption, UINT) {
      shown.push_back(std::string(text) + "|" + caption);
      return IDOK;
    });
    std::atomic<DWORD> dialogThread{0};
    OrvScopedDialogDriver driver([&](HWND d) { dialogThread = GetWindowThreadProcessId(d, nullptr); });
    Apply({300, 10});
    Session().typeBlock.pictureCount = 300;
    DoFileEncMonitorBegin();
    ASSERT_NE(MonitorWindow(), nullptr);
    // Proves that the close below really crosses threads.
    EXPECT_NE(dialogThread, GetCurrentThreadId());
    CloseMonitorDialog();
    OrvSetMessageBoxHook(nullptr);
    EXPECT_EQ(MonitorWindow(), nullptr);
    // Read right after the close, so CloseMonitorDialog may return only when the message has been
    // shown and answered.
    EXPECT_EQ(shown, autoOff ? std::vector<std::string>{}
                             : std::vector<std::string>{"ファイル圧縮のモニタを終了します|ファイルモニタ"});
  }
}

TEST_F(MonitorTest, OffUnlessSwitchedOn) {
  OrvScopedDialogDriver driver([](HWND) { ADD_FAILURE() << "no monitor without bMonitor"; });
  // First with no value in the new registry, then with an explicit 0: both must leave the monitor
  // off. CloseMonitorDialog is also called each time with nothing open.
  DoFileEncMonitorBegin();
  EXPECT_EQ(MonitorWindow(), nullptr);
  CloseMonitorDialog();
  orv::WriteRegistryDword(kMonitorOptionKey, kMonitorValue, 0);
  DoFileEncMonitorBegin();
  EXPECT_EQ(MonitorWindow(), nullptr);
  CloseMonitorDialog();
}

}  // namespace
}  // namespace encfront
