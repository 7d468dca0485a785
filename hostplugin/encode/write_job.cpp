// The write job: the host's timeline encoded into an MPEG file.
#include <cstring>
#include <memory>

#include "hostplugin/hostapi.h"
#include "hostplugin/encode/pipeline.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/keepcut/checks.h"
#include "hostplugin/keepcut/job.h"
#include "hostplugin/src/option_rules.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/win32.h"

using namespace hox;

namespace {

constexpr const char* kFunction = "HOXDRIVER_Write";
// Host frame rates below the slowest listed rate are encoded at 30/s.
constexpr DWORD kSlowestFrameRate = 23976;
constexpr DWORD kFallbackFrameRate = 30000;
// The job kind of a plain encode.
constexpr DWORD kPlainEncode = 0;

// The plain encode: begin, the loop, the end, each only after the one
// before it succeeded.
int Comp_Write(const JobScope& scope, EncodeJob* job, const char* outputName, const HoxHostInfo*, void*) {
  return fnMpegEncodeBegin(scope, job, outputName) && fnMpegEncode(scope, job) && fnMpegEncodeEnd(scope, job) ? 1
                                                                                                                : 0;
}

// The job's options fitted to the host's picture and audio.
void FitOptions(PluginState& plugin, EncodeJob* job) {
  HoxOptions& o = job->options;
  if (o.dwAudioLayer == 0) {
    OutputLogFile(kFunction, LOG_EXTRA_OPTION_ZERO);
    InitOptionsFromHost(&o, &job->hostInfo, plugin.geometry);
  }
  switch (CheckOptionsForHost(&o, &job->hostInfo, &plugin.geometry)) {
    case OPTIONS_NOT_FITTING:
      OutputLogFile(kFunction, LOG_OPTIONS_ADJUSTED);
      AdjustOptionsToHost(&o, &job->hostInfo, plugin.geometry);
      break;
    case OPTIONS_INVALID:
      OutputLogFile(kFunction, LOG_OPTIONS_REBUILT);
      RebuildOptionsFromHost(&o, &job->hostInfo);
      break;
    default:
      break;
  }
}

}  // namespace

ORV_API DWORD HOXAPI HOXDRIVER_Write(void* host, const char* outputName, HoxHostInfo* info, void* reserved) {
  if (!info) return 0;
  // The one place of a write job that fetches the process-wide state: its
  // steps are handed the scope.
  const JobScope scope{Plugin(), Job()};
  PluginState& plugin = scope.plugin;
  PrepareLog(plugin.folder);

  std::unique_ptr<EncodeJob> job(new (std::nothrow) EncodeJob());
  if (!job) return 0;
  job->hostInfo = *info;
  job->options = info->options ? *info->options : plugin.current;
  job->callback = info->callback;
  job->host = host;
  if (job->hostInfo.dwFrameRate < kSlowestFrameRate) job->hostInfo.dwFrameRate = kFallbackFrameRate;

  scope.values = StartJobValues(job->hostInfo, kPlainEncode, plugin.optionKey);
  FitOptions(plugin, job.get());
  if (info->options) *info->options = job->options;

  scope.values = StartJobValues(job->hostInfo, kPlainEncode, plugin.optionKey);
  const DWORD kind = CheckDTR(scope, job.get(), outputName, &job->hostInfo, reserved);
  scope.values.jobKind = kind;
  // Copying sources when the timeline allows it, else the plain encode.
  const int result = kind != kPlainEncode ? DTR_Write(scope, job.get(), outputName, &job->hostInfo, reserved)
                                          : Comp_Write(scope, job.get(), outputName, &job->hostInfo, reserved);
  if (result > 0) return 1;

  fnMpegEncodeEnd(scope, job.get());
  job.reset();
  ReportFailedJob(scope.values.errorCode);
  return 0;
}
