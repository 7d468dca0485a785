/*
 * Keeps one process-wide set of job values, fills a fresh set from the host's record and the
 * registry, and turns the code of a failed job into a log line or a message box. StartJobValues
 * returns its set by value, so the caller decides when it replaces the shared one. The texts come
 * from the plug-in's string resources.
 */
#include "hostplugin/src/job_state.h"

#include <string>

#include "common/registry_dword.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/win32.h"

namespace hox {
namespace {

constexpr DWORD kNoErrorStatuses[] = {0, 16, 17, 18, 19, 48, 49};
constexpr DWORD kNoFilterMode = 0xFFFFFFFFu;

// The codes that have a message of their own, without the code text.
struct OwnMessage {
  DWORD code;
  UINT string;
};
constexpr OwnMessage kOwnMessages[] = {
    {3, IDS_NO_MEMORY},     {20, IDS_RATE_TOO_SMALL}, {24, IDS_RATE_TOO_SMALL_FRAME}, {28, IDS_OVER_4GB},
    {37, IDS_WRITE_FAILED}, {40, IDS_OUTPUT_IN_USE},  {41, IDS_DISK_FULL},
};

// A string that cannot be loaded becomes an empty text, so callers can join or show the buffer
// without a test.
void LoadPluginString(UINT id, char* out, int size) {
  if (LoadStringA(PluginModule(), id, out, size) == 0) out[0] = 0;
}

}  // namespace

JobValues& Job() {
  static JobValues values;
  return values;
}

JobValues StartJobValues(const HoxHostInfo& host, DWORD jobKind, const char* optionKey) {
  JobValues v;
  v.totalFrames = host.dwFrameCount;
  v.totalSamples = host.dwSampleCount;
  v.remainingSamples = host.dwSampleCount;
  v.bVideo = host.bVideo;
  v.bAudio = host.bAudio;
  if (host.bVideo && host.bAudio && host.dwFrameRate != 0) {
    // The frame rate counts frames per 1000 s. 300 frames at 29970 last 10.01 s, which at 44100 Hz
    // is 441441 samples; a host count of 441000 is raised to that, while remainingSamples stays
    // 441000.
    const double covering =
        double(host.dwFrameCount) / (double(host.dwFrameRate) / 1000.0) * double(host.audio.wf.nSamplesPerSec);
    if (covering > double(v.totalSamples)) v.totalSamples = static_cast<DWORD>(covering);
  }
  v.jobKind = jobKind;
  v.handOffTimeout = INFINITE;
  // The preset goes in before the registry is read; written afterwards, it would wipe out the
  // user's value.
  v.dwFilterMode = kNoFilterMode;
  orv::ReadRegistryDword(optionKey, "bWaitCallBack", &v.bWaitCallBack);
  orv::ReadRegistryDword(optionKey, "dwFilterMode", &v.dwFilterMode);
  orv::ReadRegistryDword(optionKey, "dwYuvMode", &v.dwYuvMode);
  return v;
}

DWORD EncodeStatusIsError(DWORD status) {
  for (DWORD s : kNoErrorStatuses)
    if (s == status) return 0;
  return status;
}

void GetEncodeErrorMessage(DWORD code, char (&text)[kMessageChars]) {
  for (const OwnMessage& m : kOwnMessages) {
    if (m.code != code) continue;
    LoadPluginString(m.string, text, int(kMessageChars));
    return;
  }
  const bool analysis = code >= JOB_ANALYSIS_FIRST && code <= JOB_ANALYSIS_LAST;
  char message[kMessageChars];
  char format[kMessageChars];
  LoadPluginString(analysis ? IDS_ANALYSIS_FAILED : IDS_ERROR_HAPPENED, message, int(kMessageChars));
  LoadPluginString(IDS_ERROR_CODE, format, int(kMessageChars));
  char codeText[kMessageChars];
  wsprintfA(codeText, format, code);
  // Two texts of up to 511 characters can exceed the buffer together, so they are joined in a
  // string and cut to 511 characters and the terminator. Only analysis codes, such as 0x52, get a
  // line break before the code text.
  const std::string joined = std::string(message) + (analysis ? "\n" : "") + codeText;
  lstrcpynA(text, joined.c_str(), int(kMessageChars));
}

void ShowEncodeErrorBox(const char* text) {
  char caption[kMessageChars];
  LoadPluginString(IDS_CAPTION, caption, int(kMessageChars));
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

void ReportFailedJob(DWORD code) {
  if (code == JOB_OK) {
    OutputLogFile("HOXDRIVER_Write", LOG_STOPPED_WITHOUT_CODE);
  } else if (code == JOB_STOPPED) {
    OutputLogFile("HOXDRIVER_Write", LOG_STOPPED);
  } else {
    char text[kMessageChars];
    GetEncodeErrorMessage(code, text);
    ShowEncodeErrorBox(text);
  }
}

}  // namespace hox
