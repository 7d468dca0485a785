// The monitor of a session through the exports: bMonitor starts it with
// the session, and the session's end closes it from the client's thread.
#include <gtest/gtest.h>

#include "dialog_client.h"
#include "scripted_session.h"

namespace encfront_test {
namespace {

// The value is created under the current user's key as a REG_DWORD. A failed ASSERT_EQ leaves only
// this helper, so the calling test runs on with the switch unset.
void SetMonitorSwitch(const char* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\BRAXEL2\\FileEnc Option\\Monitor Option", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// The three cases are monitor on, monitor on with bMonAutoOff, and monitor off: the first closes
// with the message, the second silently, and the third shows neither window nor message.
TEST(Monitor, ASessionShowsItAndItsEndClosesIt) {
  struct Case {
    DWORD monitor, autoOff;
    bool shown, message;
  } cases[] = {{1, 0, true, true}, {1, 1, true, false}, {0, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.monitor) + " " + std::to_string(c.autoOff));
    CpuFeatures cpu(kSse2);
    FrontEnd fe(ScriptedLibraries());
    SetMonitorSwitch("bMonitor", c.monitor);
    SetMonitorSwitch("bMonAutoOff", c.autoOff);
    Session s(fe, ScriptedSetup(2));
    ASSERT_EQ(s.configured(), ENC_OK);
    MessageBoxes boxes;
    // Atomic because the dialog callback writes them on the monitor's thread while the test reads
    // them on its own.
    std::atomic<DWORD> monitorThread{0};
    std::atomic<HWND> monitor{nullptr};
    DialogUser user;
    user.On("IDD_MONITOR", [&](HWND d) {
      monitorThread = GetCurrentThreadId();
      monitor = d;
    });
    ASSERT_EQ(s.Begin(0, ""), ENC_OK);
    // Checked straight after Begin with no waiting, so Begin may return only once the dialog has
    // opened.
    EXPECT_EQ(monitor != nullptr, c.shown);
    if (c.shown) {
      EXPECT_NE(monitorThread, GetCurrentThreadId());
      EXPECT_EQ(OrvDlgText(monitor, 1125).rfind("バッファ数：", 0), 0u);
      EXPECT_TRUE(IsWindow(monitor));
    }
    EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);
    if (c.shown) {
      EXPECT_FALSE(IsWindow(monitor));
    }
    const std::vector<MessageBoxRecord> shown = boxes.Take();
    // Fatal on a wrong count, which keeps shown[0] below from reading an empty vector.
    ASSERT_EQ(shown.size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(shown[0].text, "ファイル圧縮のモニタを終了します");
      EXPECT_EQ(shown[0].caption, "ファイルモニタ");
    }
  }
}

}  // namespace
}  // namespace encfront_test
