/*
 * Runs a progress dialog on its own thread and fills its controls from a timer.
 * DoFileEncMonitorBegin reads the registry switches and starts the thread; Open then publishes the
 * window in MonitorState and signals the ready event. Each tick reads the model, the session and
 * the two worker contexts and turns their counters into percentages and times. CloseMonitorDialog
 * waits for ready, sends the dialog a cancel command and joins the thread before it closes the
 * handles. The order matters because the threads share one MonitorState: autoOff and ready are set
 * before the thread starts, and the window pointer is atomic.
 */
#include "session/monitor.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "common/registry_dword.h"
#include "dialogs/dialog_common.h"
#include "base/instance.h"
#include "params/model.h"
#include "base/module.h"
#include "params/rates.h"
#include "session/rings.h"
#include "session/session.h"
#include "base/session_log.h"

namespace encfront {
namespace {

// The OK, OVER and SKIP ids of a stream must stay consecutive, because ShowRadio hands the first
// and the last to CheckRadioButton as a range: 1200 to 1202 for video, 1204 to 1206 for audio.
enum : int {
  IDC_VIDEO_SLOTS = 1124,
  IDC_AUDIO_SLOTS = 1125,
  IDC_LOG_WRITTEN = 1132,
  IDC_VIDEO_PROGRESS = 1133,
  IDC_AUDIO_PROGRESS = 1134,
  IDC_PROGRESS_TEXT = 1116,
  IDC_VIDEO_RING = 1109,
  IDC_AUDIO_RING = 1110,
  IDC_VIDEO_TIME = 1112,
  IDC_AUDIO_TIME = 1113,
  IDC_VIDEO_ACCEPTED = 1114,
  IDC_AUDIO_ACCEPTED = 1115,
  IDC_DIFFERENCE = 1127,
  IDC_SYSTEM_TIME = 1117,
  IDC_WAITS_VIDEO = 1121,
  IDC_WAITS_AUDIO = 1122,
  IDC_VIDEO_ENDED = 1128,
  IDC_AUDIO_ENDED = 1129,
  IDC_VIDEO_OK = 1200,
  IDC_VIDEO_OVER = 1201,
  IDC_VIDEO_SKIP = 1202,
  IDC_AUDIO_OK = 1204,
  IDC_AUDIO_OVER = 1205,
  IDC_AUDIO_SKIP = 1206,
};

// With creation flags of 0 this is the stack committed at the start, not a limit on its growth.
constexpr DWORD kMonitorStack = 8192;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTickMilliseconds = 165;
constexpr DWORD kStartPause = 500;
constexpr const char* kClosingText = "ファイル圧縮のモニタを終了します";
constexpr const char* kClosingCaption = "ファイルモニタ";

// A thread handle that is not null means a monitor was started and still has to be joined, even if
// the user has closed its window.
struct MonitorState {
  std::atomic<HWND> window{nullptr};
  HANDLE thread = nullptr;
  HANDLE ready = nullptr;  // the window is known, or the dialog is over
  bool autoOff = false;
  // The dialog thread's own.
  DWORD start = 0;  // milliseconds
  // The largest wait counts seen by the ticks, shown in brackets behind the current ones.
  LONG largestWaitVideo = 0, largestWaitAudio = 0;
  bool secondPassSeen = false;
  // Requests processed when a tick first saw the second pass; subtracted so that the bar counts
  // that pass alone.
  DWORD secondPassBase = 0;
};

MonitorState& Monitor() {
  static MonitorState state;
  return state;
}

bool Has(const ParamModel& m, DWORD stream) { return (m.streamMode & stream) != 0; }

// The time a byte count takes at a rate, in milliseconds.
int64_t Milliseconds(ULONGLONG bytes, DWORD rate) { return rate ? int64_t(bytes * 8 * 1000 / rate) : 0; }

// 83456 ms shows as "83.456". The time must not be negative, as both parts would carry the sign;
// Tick therefore formats its difference itself.
void ShowTime(HWND d, int id, int64_t ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%ld.%03ld", long(ms / 1000), long(ms % 1000));
  SetDlgItemTextA(d, id, text);
}

// Truncates and does not cap: 150 of 120 gives 125. An unknown whole of 0 gives 0 instead of a
// division by zero.
int Percent(ULONGLONG part, double whole) { return whole > 0 ? int(double(part) * 100 / whole) : 0; }

void SetBar(HWND d, int id, int percent) { SendDlgItemMessageA(d, id, PBM_SETPOS, WPARAM(percent), 0); }

void ShowRadio(HWND d, int first, int last, int shown) { CheckRadioButton(d, first, last, shown); }

void Tick(HWND d) {
  ParamModel& m = Model();
  MonitorState& mon = Monitor();
  EncodeSession& s = Session();
  if (SessionLogWritten()) CheckItem(d, IDC_LOG_WRITTEN, true);
  const DWORD now = GetTickCount();
  const DWORD pictures = s.typeBlock.pictureCount;
  if (Has(m, STREAM_VIDEO)) {
    DWORD requests = s.videoRequestsProcessed;
    // The request counter runs on across both passes. If it stood at 1500 when the second pass was
    // first seen, 1800 later counts as 300 pictures, and the elapsed time restarts with it.
    if (TwoPassSession(m) && !BeforeSecondPass(m, s)) {
      if (!mon.secondPassSeen) {  // the second pass starts its own progress
        mon.secondPassSeen = true;
        mon.secondPassBase = requests;
        mon.start = now;
        SetBar(d, IDC_VIDEO_PROGRESS, 0);
      }
      requests -= mon.secondPassBase;
    }
    const int p = Percent(requests, pictures);
    SetBar(d, IDC_VIDEO_PROGRESS, p);
    // The unsigned subtraction stays right when GetTickCount wraps to 0 between the two readings.
    const int elapsed = int((now - mon.start) / 1000);
    char text[128];
    // The remaining time is extrapolated from the share done, so it needs p above 0: 25% after 30
    // seconds gives 75 * 30 / 25 = 90 seconds to go.
    if (p <= 0)
      std::snprintf(text, sizeof text, "%d%%終了(今まで%d秒)", p, elapsed);
    else
      std::snprintf(text, sizeof text, "%d%%終了(今まで%d秒:後%d秒)", p, elapsed,
                    int(std::trunc(double(100 - p) * elapsed / p)));
    SetDlgItemTextA(d, IDC_PROGRESS_TEXT, text);
    const WorkerContext& v = VideoContext();
    SetBar(d, IDC_VIDEO_RING, Percent(ULONGLONG(v.pending > 0 ? v.pending.load() : 0), v.n));
    // Stream time is derived from bytes at the set bit rate: 1,000,000 bytes at 4,000,000 bit/s
    // show as "2.000".
    ShowTime(d, IDC_VIDEO_TIME, Milliseconds(s.videoTotal, m.sets.video.word[VPB_BITRATE]));
  }
  const DWORD audioRate = AudioBitRate(m.sets.audio.param.bitRateIndex);
  if (Has(m, STREAM_AUDIO)) {
    if (Has(m, STREAM_VIDEO)) {
      // The expected sample count comes from the picture count: 300 pictures at 30 per second and
      // 48000 Hz give 480000. Without video there is no such figure, and the bar is left alone.
      const double expected =
          s.inputRate > 0 ? double(pictures) / s.inputRate * s.audioFormat.wf.nSamplesPerSec : 0;
      SetBar(d, IDC_AUDIO_PROGRESS, Percent(s.audioSamplesCoded, expected));
    }
    const WorkerContext& a = AudioContext();
    SetBar(d, IDC_AUDIO_RING, Percent(ULONGLONG(a.pending > 0 ? a.pending.load() : 0), a.n));
    ShowTime(d, IDC_AUDIO_TIME, Milliseconds(s.audioTotal, audioRate));
  }
  if (Has(m, STREAM_SYSTEM)) {
    const SystemShared& y = s.system;
    const int64_t video = Milliseconds(y.videoAccepted, m.sets.video.word[VPB_BITRATE]);
    const int64_t audio = Milliseconds(y.audioAccepted, audioRate);
    ShowTime(d, IDC_VIDEO_ACCEPTED, video);
    ShowTime(d, IDC_AUDIO_ACCEPTED, audio);
    // Positive when the multiplexer has accepted more audio time than video time. At 30 pictures
    // per second, -1500 ms shows as "-1.500(-45F)".
    const int64_t difference = audio - video;
    const int64_t magnitude = difference < 0 ? -difference : difference;
    const long frames = long(std::trunc(double(difference) / 1000 * s.outputRate));
    char text[64];
    // The sign is part of the format because the whole seconds of -500 ms are 0 and would lose it.
    std::snprintf(text, sizeof text, difference < 0 ? "-%ld.%03ld(%ldF)" : "%ld.%03ld(%ldF)",
                  long(magnitude / 1000), long(magnitude % 1000), frames);
    SetDlgItemTextA(d, IDC_DIFFERENCE, text);
    ShowTime(d, IDC_SYSTEM_TIME, Milliseconds(s.systemTotal, m.sets.system.bitRate));
    // Copied once, so that the current figure and the maximum come from the same reading.
    const LONG waitsVideo = y.waitsWithoutVideo, waitsAudio = y.waitsWithoutAudio;
    if (waitsVideo > mon.largestWaitVideo) mon.largestWaitVideo = waitsVideo;
    if (waitsAudio > mon.largestWaitAudio) mon.largestWaitAudio = waitsAudio;
    std::snprintf(text, sizeof text, "%ld(%ld)", long(waitsVideo), long(mon.largestWaitVideo));
    SetDlgItemTextA(d, IDC_WAITS_VIDEO, text);
    std::snprintf(text, sizeof text, "%ld(%ld)", long(waitsAudio), long(mon.largestWaitAudio));
    SetDlgItemTextA(d, IDC_WAITS_AUDIO, text);
    CheckItem(d, IDC_VIDEO_ENDED, y.videoEnded);
    CheckItem(d, IDC_AUDIO_ENDED, y.audioEnded);
    // The states are crossed: a need for audio marks video as over, and a need for video marks
    // audio. Either need takes precedence over a hold.
    ShowRadio(d, IDC_VIDEO_OK, IDC_VIDEO_SKIP,
              y.needsAudio ? IDC_VIDEO_OVER : y.holdVideo ? IDC_VIDEO_SKIP : IDC_VIDEO_OK);
    ShowRadio(d, IDC_AUDIO_OK, IDC_AUDIO_SKIP,
              y.needsVideo ? IDC_AUDIO_OVER : y.holdAudio ? IDC_AUDIO_SKIP : IDC_AUDIO_OK);
  }
}

void Open(HWND d) {
  MonitorState& mon = Monitor();
  // MonitorState outlives a session, so the figures of the previous one are cleared here.
  mon.largestWaitVideo = mon.largestWaitAudio = 0;
  mon.secondPassSeen = false;
  mon.secondPassBase = 0;
  char text[64];
  std::snprintf(text, sizeof text, "バッファ数：%2ld", long(VideoContext().n));
  SetDlgItemTextA(d, IDC_VIDEO_SLOTS, text);
  std::snprintf(text, sizeof text, "バッファ数：%2ld", long(AudioContext().n));
  SetDlgItemTextA(d, IDC_AUDIO_SLOTS, text);
  SetForegroundWindow(d);
  mon.start = GetTickCount();
  SetTimer(d, kTimerId, kTickMilliseconds, nullptr);
  // Stored before the event is set: CloseMonitorDialog reads the window right after its wait and
  // would otherwise find null and send no cancel.
  mon.window = d;
  SetEvent(mon.ready);
}

// The timer stops before the message box, whose own message loop would keep the ticks coming.
// Without autoOff, a CloseMonitorDialog that sent the command stays blocked until the user
// dismisses the box.
void Close(HWND d) {
  MonitorState& mon = Monitor();
  KillTimer(d, kTimerId);
  mon.window = nullptr;
  if (SessionLogWritten()) CheckItem(d, IDC_LOG_WRITTEN, true);
  if (!mon.autoOff) MessageBoxA(d, kClosingText, kClosingCaption, MB_OK | MB_SETFOREGROUND);
  EndDialog(d, IDCANCEL);
}

INT_PTR CALLBACK MonitorProc(HWND d, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Open(d);
      return TRUE;
    case WM_TIMER:
      if (wParam == kTimerId) Tick(d);
      return TRUE;
    case WM_COMMAND:
      // IDCANCEL arrives both from the user closing the dialog and from CloseMonitorDialog.
      if (LOWORD(wParam) != IDCANCEL) return FALSE;
      Close(d);
      return TRUE;
    default:
      return FALSE;
  }
}

DWORD WINAPI MonitorThread(LPVOID) {
  RunDialog("IDD_MONITOR", nullptr, MonitorProc, nullptr);
  SetEvent(Monitor().ready);  // also when the dialog never opened
  return 0;
}

}  // namespace

void DoFileEncMonitorBegin() {
  DWORD on = 0, autoOff = 0;
  orv::ReadRegistryDword(kMonitorOptionKey, kMonitorValue, &on);
  if (!on) return;
  orv::ReadRegistryDword(kMonitorOptionKey, kMonitorAutoOffValue, &autoOff);
  MonitorState& mon = Monitor();
  mon.autoOff = autoOff != 0;
  mon.window = nullptr;
  // Manual reset: the event stays signalled however often it is set and whenever the closer comes
  // to wait for it.
  mon.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!mon.ready) return;
  mon.thread = CreateThread(nullptr, kMonitorStack, MonitorThread, nullptr, 0, nullptr);
  if (!mon.thread) {
    CloseHandle(mon.ready);
    mon.ready = nullptr;
    return;
  }
  // Gives the dialog time to appear, but guarantees nothing; the real handshake is the wait for
  // ready in CloseMonitorDialog.
  Sleep(kStartPause);
}

void CloseMonitorDialog() {
  MonitorState& mon = Monitor();
  if (!mon.thread) return;
  WaitForSingleObject(mon.ready, INFINITE);
  // The window is null when the dialog never opened or the user has already closed it; then just
  // the thread is waited for.
  if (HWND window = mon.window) SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  WaitForSingleObject(mon.thread, INFINITE);
  CloseHandle(mon.thread);
  CloseHandle(mon.ready);
  // Cleared so that a further call returns at once.
  mon.thread = mon.ready = nullptr;
}

HWND MonitorWindow() { return Monitor().window; }

}  // namespace encfront
