// The Keepcut audio feeder's thread: started at the lowest priority,
// suspended and resumed, stopped on request, and abandoned when it does not
// stop within its time-out (every wait shrunk by ORV_TIME_SCALE).
#include "hostplugin/keepcut/feeder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/registry_dword.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "peers.h"
#include "scoped_env.h"

#include "hostplugin/src/job_state.h"
#include "win32/win32.h"

namespace {

using namespace hox;

// The ORV_TIME_SCALE the test runs with (its CMake property).
constexpr double kTimeScale = 0.01;

std::atomic<long> g_steps{0};
std::atomic<bool> g_woken{false};

// Counts until it is asked to stop, sleeping between steps (where a
// suspension takes hold).
DWORD WINAPI CountingFeeder(void*) {
  while (!AudioFeederStopRequested()) {
    ++g_steps;
    Sleep(1);
  }
  return 0;
}

// Never looks at its stop request.
DWORD WINAPI DeafFeeder(void*) {
  for (;;) {
    ++g_steps;
    Sleep(1);
  }
}

// Waits for the wake-up the job gives it, then stops at once.
DWORD WINAPI WaitingFeeder(void*) {
  while (!g_woken) Sleep(1);
  return 0;
}

// Steps counted after a pause of real time (not shrunk).
long StepsAfter(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return g_steps;
}

// Logs without pause, and never looks at its stop request.
DWORD WINAPI LoggingFeeder(void*) {
  for (;;) {
    ++g_steps;
    OutputLogFile("LoggingFeeder", LOG_STOP_REQUESTED);
  }
}

TEST(KeepcutFeeder, RunsAtTheLowestPriorityAndStopsOnRequest) {
  g_steps = 0;
  ASSERT_EQ(StartAudioFeeder(Job(), CountingFeeder), 1);
  EXPECT_EQ(GetThreadPriority(AudioFeeder().thread), THREAD_PRIORITY_LOWEST);
  while (g_steps == 0) Sleep(1);
  StopAudioFeeder(nullptr);
  EXPECT_EQ(AudioFeeder().thread, nullptr);
  EXPECT_FALSE(AudioFeeder().abandoned);
}

TEST(KeepcutFeeder, SuspendHoldsItAndResumeLetsItGoOn) {
  g_steps = 0;
  ASSERT_EQ(StartAudioFeeder(Job(), CountingFeeder), 1);
  while (g_steps == 0) Sleep(1);
  ASSERT_EQ(SuspendAudioCode_Func(), 1);
  // The step under way when it was suspended may still finish.
  const long held = StepsAfter(20);
  EXPECT_LE(StepsAfter(200), held + 1);
  ASSERT_EQ(ResumeAudioCode_Func(), 1);
  const long resumed = StepsAfter(0);
  while (g_steps < resumed + 5) Sleep(1);
  StopAudioFeeder(nullptr);
  EXPECT_EQ(AudioFeeder().thread, nullptr);
}

TEST(KeepcutFeeder, SuspendAndResumeWithoutAThreadFail) {
  EXPECT_EQ(SuspendAudioCode_Func(), 0);
  EXPECT_EQ(ResumeAudioCode_Func(), 0);
}

TEST(KeepcutFeeder, TheStopWakesAFeederWaitingForTheFirstVideo) {
  g_woken = false;
  ASSERT_EQ(StartAudioFeeder(Job(), WaitingFeeder), 1);
  StopAudioFeeder([] { g_woken = true; });
  EXPECT_EQ(AudioFeeder().thread, nullptr);
}

TEST(KeepcutFeeder, AFeederThatDoesNotStopIsAbandonedAfterItsTimeOut) {
  g_steps = 0;
  ASSERT_EQ(StartAudioFeeder(Job(), DeafFeeder), 1);
  while (g_steps == 0) Sleep(1);
  const auto start = std::chrono::steady_clock::now();
  StopAudioFeeder(nullptr);
  // The 30 s wait, shrunk, ran out before the thread was let go.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(waited.count(), long(kFeederStopWaitMs * kTimeScale * 0.9));
  EXPECT_EQ(AudioFeeder().thread, nullptr);
  EXPECT_TRUE(AudioFeeder().abandoned);
  // Abandoned at its next sleep: it counts no more.
  const long last = StepsAfter(20);
  EXPECT_LE(StepsAfter(100), last);
}

TEST(KeepcutFeeder, AnAbandonedFeederNeverKeepsTheLogLock) {
  orv::test::TempDir dir("hoxfeeder");
  orv::test::ScopedEnv registry("ORV_REGISTRY", (dir / "registry").c_str());
  orv::WriteRegistryDword(kDebugKey, "dwLogMode", LOG_NEW);
  const std::string folder = dir.path().string() + "/";
  PrepareLog(folder.c_str());
  CreateLogLock();
  g_steps = 0;
  ASSERT_EQ(StartAudioFeeder(Job(), LoggingFeeder), 1);
  while (g_steps < 10) Sleep(1);
  StopAudioFeeder(nullptr);
  // The job's thread still logs: the lock was not left held.
  OutputLogFile("AfterTheFeeder", LOG_FRAME_COUNT_CHANGE_FAILED);
  std::ifstream log(folder + kLogFileName);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Audioスレッドを強制終了します。"), std::string::npos);
  EXPECT_NE(text.find("AfterTheFeeder\r\n\t総フレーム数の変更に失敗しました。"), std::string::npos);
  DeleteLogLock();
}

}  // namespace
