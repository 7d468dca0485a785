/*
 * Runs one worker thread whose handle, id and flags sit in a single static record that each
 * function here reaches through AudioFeeder(). A start must be followed by WaitAudioFeeder for a
 * normal end or StopAudioFeeder after a failure, since these wait for the thread and close its
 * handle. Stopping is cooperative first: the flag is raised, the thread is woken, and it is ended
 * by force only after a time-out.
 */
#include "hostplugin/keepcut/feeder.h"

#include "hostplugin/src/job_state.h"
#include "hostplugin/src/plugin_log.h"
#include "win32/win32.h"

namespace hox {
namespace {

// SuspendThread and ResumeThread return the previous suspend count, so 0 is a success and only
// this value is an error.
constexpr DWORD kSuspendFailed = DWORD(-1);

void CloseFeeder() {
  AudioFeederThread& f = AudioFeeder();
  if (f.thread) CloseHandle(f.thread);
  f.thread = nullptr;
  f.id = 0;
}

int FeederFailed(JobValues& values, LogText text) {
  OutputLogFormat("VideoDTR_Write", text, static_cast<unsigned long>(GetLastError()));
  values.errorCode = kFeederStartFailed;
  return 0;
}

}  // namespace

AudioFeederThread& AudioFeeder() {
  static AudioFeederThread feeder;
  return feeder;
}

int StartAudioFeeder(JobValues& values, LPTHREAD_START_ROUTINE routine) {
  AudioFeederThread& f = AudioFeeder();
  // Cleared before the thread exists, so that it cannot see a stop request left from an earlier
  // job.
  f.stopRequest = false;
  f.abandoned = false;
  // The default stack: the thread logs and calls the front end.
  f.thread = CreateThread(nullptr, 0, routine, nullptr, CREATE_SUSPENDED, &f.id);
  if (!f.thread) return FeederFailed(values, LOG_FEEDER_CREATE_FAILED);
  SetThreadPriority(f.thread, THREAD_PRIORITY_LOWEST);
  if (ResumeThread(f.thread) == kSuspendFailed) {
    // Logged before the clean-up, whose own system calls could replace the error code that
    // GetLastError reports.
    const int r = FeederFailed(values, LOG_FEEDER_START_FAILED);
    TerminateThread(f.thread, 0);
    CloseFeeder();
    return r;
  }
  return 1;
}

int SuspendAudioCode_Func() {
  AudioFeederThread& f = AudioFeeder();
  if (f.thread && SuspendThread(f.thread) != kSuspendFailed) return 1;
  OutputLogFormat("SuspendAudioCode_Func", LOG_FEEDER_SUSPEND_FAILED,
                  static_cast<unsigned long>(GetLastError()));
  return 0;
}

int ResumeAudioCode_Func() {
  AudioFeederThread& f = AudioFeeder();
  if (f.thread && ResumeThread(f.thread) != kSuspendFailed) return 1;
  OutputLogFormat("ResumeAudioCode_Func", LOG_FEEDER_RESUME_FAILED,
                  static_cast<unsigned long>(GetLastError()));
  return 0;
}

bool AudioFeederStopRequested() { return AudioFeeder().stopRequest; }

void WaitAudioFeeder() {
  AudioFeederThread& f = AudioFeeder();
  if (!f.thread) return;
  WaitForSingleObject(f.thread, INFINITE);
  CloseFeeder();
}

void StopAudioFeeder(void (*wake)()) {
  AudioFeederThread& f = AudioFeeder();
  if (!f.thread) return;
  f.stopRequest = true;
  // Called after the flag is set, so that a thread released from its wait already finds the
  // request.
  if (wake) wake();
  if (WaitForSingleObject(f.thread, kFeederStopWaitMs) == WAIT_TIMEOUT) {
    OutputLogFile("VideoDTR_Write", LOG_FEEDER_ENDED_BY_FORCE);
    if (!TerminateThread(f.thread, DWORD(-1))) {
      OutputLogFile("VideoDTR_Write", LOG_FEEDER_END_FAILED);
      return;
    }
    f.abandoned = true;
    WaitForSingleObject(f.thread, kFeederStopWaitMs);
  }
  CloseFeeder();
}

}  // namespace hox
