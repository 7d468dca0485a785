// The values a write job shares between its steps, the one test of the
// front end's statuses, and the report of a failed job.
#pragma once

#include "hostplugin/hostapi.h"
#include "win32/types.h"

namespace hox {

// String ids of the plug-in's messages.
enum : UINT {
  IDS_NO_MEMORY = 4004,
  IDS_ERROR_HAPPENED = 4008,
  IDS_RATE_TOO_SMALL = 4019,
  IDS_RATE_TOO_SMALL_FRAME = 4023,
  IDS_WRITE_FAILED = 4029,
  IDS_OUTPUT_IN_USE = 4032,
  IDS_DISK_FULL = 4033,
  IDS_OVER_4GB = 4034,
  IDS_ERROR_CODE = 4035,
  IDS_CAPTION = 4036,
  IDS_ANALYSIS_FAILED = 4039,
};

// Codes a failed job ends with: the front end's, and the plug-in's own for
// coded data it cannot parse.
enum : DWORD {
  JOB_OK = 0,
  JOB_STOPPED = 1,
  JOB_ANALYSIS_FIRST = 0x50,
  JOB_ANALYSIS_LAST = 0x54,
};

// Characters of a message text.
inline constexpr size_t kMessageChars = 512;

// The process-wide values of the job that runs.
struct JobValues {
  DWORD totalFrames = 0;
  DWORD totalSamples = 0;      // raised to cover the video when the host gives both
  DWORD remainingSamples = 0;  // the host's own count
  DWORD bVideo = 0;
  DWORD bAudio = 0;
  DWORD firstFrame = 0;
  DWORD firstSample = 0;
  DWORD jobKind = 0;
  DWORD frontEndWrites = 1;  // the front end writes the output file
  DWORD handOffTimeout = 0;  // INFINITE
  DWORD errorCode = JOB_OK;
  DWORD bWaitCallBack = 0;
  DWORD dwFilterMode = 0;
  DWORD dwYuvMode = 0;
  // What the Keepcut check found: the video rate of the copied scenes and
  // their aspect code (0 until that check runs).
  DWORD keepcutVideoBitRate = 0;
  DWORD keepcutAspectCode = 0;
};

JobValues& Job();

struct PluginState;

// What the steps of a write job work on: the plug-in's state (the front
// end's session, the host mode, the option key and flags) and the job's
// values. The entry point that runs the job fetches both once and hands
// them down; the steps fetch no process-wide state of their own.
struct JobScope {
  PluginState& plugin;
  JobValues& values;
};

// The job values for the host record at the start of a job, the switches
// read again from the option key.
JobValues StartJobValues(const HoxHostInfo& host, DWORD jobKind, const char* optionKey);

// 0 for the statuses that are not errors (0, 16 to 19, 48, 49); any other
// status unchanged.
DWORD EncodeStatusIsError(DWORD status);

// The message of a failed job's code.
void GetEncodeErrorMessage(DWORD code, char (&text)[kMessageChars]);

// The plug-in's message box: no owner, caption string 4036, an exclamation
// icon and one OK button, brought to the foreground.
void ShowEncodeErrorBox(const char* text);

// What the end of a failed job shows: a log line for 0 and for a stop
// (1), else the message box of the code.
void ReportFailedJob(DWORD code);

}  // namespace hox
