// The Keepcut job: the host's timeline written by copying the coded
// pictures and audio frames of matching MPEG sources and re-encoding the
// rest. The audio comes first, into a temporary file beside the target
// (one front-end session); the output follows (a second session), with a
// feeder thread handing that file's audio to it beside the video.
#pragma once

#include <atomic>

#include "common/temp_names.h"
#include "hostplugin/hostapi.h"
#include "hostplugin/keepcut/transfer.h"
#include "hostplugin/src/job_state.h"
#include "win32/types.h"

namespace hox {

// The job's codes of its own (the front end's codes pass through as they
// come).
enum : DWORD {
  DTR_FAILED = 6,
  DTR_CANNOT_OPEN = 35,
  DTR_CANNOT_READ = 36,
  DTR_CANNOT_RENAME = 38,
};

// Sizes of the job's buffers.
inline constexpr DWORD kDtrAnalysisBytes = 0x20000;
inline constexpr DWORD kDtrAudioCodeBytes = 2 * 0x20000 + 8;
// The prefix of the temporary audio file.
inline constexpr const char* kDtrAudioPrefix = "ABS";
// The registry value that asks for every copied picture from the host too.
inline constexpr const char* kPreviewDtrValue = "bPreviewDTR";

// A movable, zero-filled block locked for the whole job.
struct DtrBuffer {
  HGLOBAL block = nullptr;
  BYTE* data = nullptr;
  DWORD bytes = 0;
};

struct DtrJobState {
  char targetDirectory[orv::kNameBuffer] = {};
  char audioFileName[orv::kNameBuffer] = {};  // empty without audio
  DtrBuffer videoAnalysis, videoCode, audioAnalysis, audioCode;
  // Set when a side has nothing more to send (at once for a stream the
  // host does not have); read across threads.
  std::atomic<DWORD> videoFinished{0}, audioFinished{0};
  DWORD framesWritten = 0;
  DWORD bPreviewDTR = 0;
  bool videoCdOutput = false;
  bool hasVideo = false, hasAudio = false;
  // The job the transfers work for (the session and the job's values),
  // linked by DTR_Write; the audio feeder's transfer takes it too.
  TransferJob link;
};
DtrJobState& DtrJob();

// The options the job works with: those of the host record when the host
// keeps them, else the job's own.
const HoxOptions& DtrOptions(const EncodeJob* job);

// The video code buffer's size for the options' video rate.
DWORD VideoCodeBufferBytes(DWORD videoKbps);

// The Keepcut job: 1 success, 0 failure (the job's code says why; 0 with
// no code is a stop).
int DTR_Write(const JobScope& scope, EncodeJob* job, const char* outputName, const HoxHostInfo* host, void* reserved);

}  // namespace hox
