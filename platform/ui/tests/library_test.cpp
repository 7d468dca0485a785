// A dialog among the resources of a library loaded with LoadLibrary,
// driven as a user drives the system's settings pages.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "lib_settings.h"
#include "peers.h"
#include "ui_test_support.h"

namespace {

namespace fs = orv::test::fs;

class SettingsLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("OrvUiTestSettings.dll");
    ASSERT_NE(module_, nullptr);
    run_ = reinterpret_cast<RunSettingsProc>(reinterpret_cast<void*>(GetProcAddress(module_, "RunSettings")));
    ASSERT_NE(run_, nullptr);
    OrvTakeBeeps();
    OrvTakeHelpCalls();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    unsetenv("LANG");
  }
  INT_PTR Run(TestSettings* s, OrvDialogDriver driver) {
    OrvScopedDialogDriver scoped(std::move(driver));
    return run_(nullptr, s);
  }

  HMODULE module_ = nullptr;
  RunSettingsProc run_ = nullptr;
};

TEST_F(SettingsLibrary, ItsTemplateComesInTheUsersLanguage) {
  struct Case {
    const char* lang;
    const char* caption;
    const char* cancel;
  } cases[] = {{"ja_JP.UTF-8", "設定", "ｷｬﾝｾﾙ"}, {"en_US.UTF-8", "Settings", "Cancel"}, {"C", "Settings", "Cancel"}};
  for (const Case& c : cases) {
    setenv("LANG", c.lang, 1);
    TestSettings s{15, 1130, 1120, 1152, 4};
    INT_PTR result = Run(&s, [&](HWND d) {
      char caption[64];
      GetWindowTextA(d, caption, sizeof caption);
      EXPECT_STREQ(caption, c.caption);
      EXPECT_EQ(OrvDlgText(d, 2), c.cancel);
      EXPECT_EQ(OrvDialogTemplate(d), "SETTINGS");
      OrvDlgClick(d, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL) << c.lang;
  }
}

TEST_F(SettingsLibrary, WithoutADriverTheSettingsStayAsTheyWere) {
  TestSettings s{15, 1130, 1120, 1152, 4};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_(nullptr, &s), IDCANCEL);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.group, 15);
  EXPECT_EQ(s.rateKbps, 1130);
  EXPECT_EQ(s.pictureRate, 4);
}

TEST_F(SettingsLibrary, TheUserEditsEverySetting) {
  TestSettings s{15, 1130, 1120, 1152, 4};
  INT_PTR result = Run(&s, [](HWND d) {
    EXPECT_EQ(OrvDlgText(d, 1020), "15");
    EXPECT_EQ(OrvDlgText(d, 1043), " 1.130");
    // 25 is refused with a beep when the box loses the focus, although the
    // spin reaches 30.
    OrvDlgType(d, 1020, "25");
    OrvDlgPick(d, 1024, 2);
    EXPECT_EQ(OrvTakeBeeps(), (std::vector<UINT>{MB_OK}));
    EXPECT_EQ(OrvDlgText(d, 1020), "15");
    EXPECT_EQ(OrvDlgText(d, 1024), "25");
    OrvDlgSpin(d, 1019, 2);
    EXPECT_EQ(OrvDlgText(d, 1020), "17");
    OrvDlgSpin(d, 1019, 5);  // up to 22: the steps past 20 beep and go back
    EXPECT_EQ(OrvDlgText(d, 1020), "20");
    EXPECT_EQ(OrvTakeBeeps().size(), 2u);
    // The bit-rate bar in kbit/s steps.
    struct Move {
      int code, thumb;
      const char* label;
    } moves[] = {{SB_LINERIGHT, 0, " 1.131"}, {SB_PAGELEFT, 0, " 1.120"}, {SB_THUMBTRACK, 1141, " 1.141"},
                 {SB_THUMBTRACK, 1200, " 1.120"}, {SB_PAGERIGHT, 0, " 1.152"}};
    for (const Move& m : moves) {
      EXPECT_TRUE(OrvDlgScroll(d, 1034, m.code, m.thumb));
      EXPECT_EQ(OrvDlgText(d, 1043), m.label) << m.code << " " << m.thumb;
    }
    EXPECT_EQ(OrvDlgRange(d, 1034), (OrvRange{1120, 1152, 1152}));
    EXPECT_TRUE(OrvDlgClick(d, 9));
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(s.group, 20);
  EXPECT_EQ(s.rateKbps, 1152);
  EXPECT_EQ(s.pictureRate, 2);
  std::vector<OrvHelpCall> help = OrvTakeHelpCalls();
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].command, UINT(HELP_CONTEXT));
  EXPECT_EQ(help[0].data, 10000u);
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  EXPECT_EQ(help[0].file, std::string(OrvPathFolder(std::string(exe, n))) + "Test.HLP");
}

bool StillMapped(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// A copy of the library in a folder of its own, beside the platform's
// libraries, as hosts load the system. Its dialog runs on a thread the
// library started; the host frees the library while the dialog is open.
TEST(SettingsLibraryCopy, StaysLoadedWhileItsDialogThreadRuns) {
  char exe[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  const fs::path built = fs::path(std::string(exe, n)).parent_path();
  orv::test::TempDir dir("orvui");
  orv::test::CopyPlatformLibraries(built, dir.path());
  const std::string copy = (dir / "Settings.dll").string();
  fs::copy_file(built / "OrvUiTestSettings.dll", copy);
  HMODULE module = LoadLibraryA(copy.c_str());
  ASSERT_NE(module, nullptr);
  auto start = reinterpret_cast<StartSettingsThreadProc>(
      reinterpret_cast<void*>(GetProcAddress(module, "StartSettingsThread")));
  ASSERT_NE(start, nullptr);

  // The driver leaves the dialog open and tells the test where it is.
  HANDLE shown = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> dialog{nullptr};
  OrvScopedDialogDriver driver([&](HWND d) {
    dialog = d;
    SetEvent(shown);
  });
  TestSettings s{15, 1130, 1120, 1152, 4};
  HANDLE thread = start(&s);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(shown, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(FreeLibrary(module));
  ASSERT_TRUE(StillMapped(copy)) << "unloaded under its open dialog";

  // The user goes on: the dialog's procedure in the freed copy answers.
  EXPECT_TRUE(OrvDlgType(dialog, 1020, "12"));
  EXPECT_TRUE(OrvDlgClick(dialog, IDOK));
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD result = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &result));
  EXPECT_EQ(result, DWORD(IDOK));
  EXPECT_EQ(s.group, 12);
  // The thread's end let the copy go.
  EXPECT_FALSE(StillMapped(copy));
  CloseHandle(thread);
  CloseHandle(shown);
}

}  // namespace
