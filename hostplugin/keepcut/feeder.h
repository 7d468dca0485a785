// The thread that feeds a Keepcut job's coded audio to the session beside
// the video: its start, its suspension, its stop request and its end.
#pragma once

#include <atomic>

#include "hostplugin/src/job_state.h"
#include "win32/win32.h"

namespace hox {

// The feeder's wait for a thread that was asked to stop, twice over when
// it has to be abandoned.
inline constexpr DWORD kFeederStopWaitMs = 30000;
// The job's code when the feeder cannot be started.
inline constexpr DWORD kFeederStartFailed = 6;

struct AudioFeederThread {
  HANDLE thread = nullptr;
  DWORD id = 0;
  std::atomic<bool> stopRequest{false};
  // Let go after its time-out: it may still run up to its next wait.
  bool abandoned = false;
};
AudioFeederThread& AudioFeeder();

// Creates the thread suspended (the platform's default stack), gives it
// the lowest priority and lets it run: 1, or 0 with the job's code 6 in
// `values` and a log line.
int StartAudioFeeder(JobValues& values, LPTHREAD_START_ROUTINE routine);
// 1, or 0 with a log line carrying the system's error code.
int SuspendAudioCode_Func();
int ResumeAudioCode_Func();
bool AudioFeederStopRequested();

// The normal end: waits for the thread without limit and closes it.
void WaitAudioFeeder();
// The end after a failure: the stop request, `wake` (so that a feeder
// still waiting for the first video goes on), up to 30 s for the thread,
// then abandonment (marked in the record) and again up to 30 s.
void StopAudioFeeder(void (*wake)());

}  // namespace hox
