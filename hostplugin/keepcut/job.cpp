/*
 * Carries out a whole copy job, from the disk space check to the finished output. Audio is written
 * first into a temporary file beside the target, then video into the output itself; a job without
 * video moves the temporary file over the target instead. The buffers, file name and finished
 * flags are shared through DtrJob(), which is reset at the start and gives up its buffers at each
 * end. Failures pass through one routine that deletes the temporary file and sets the job's code.
 */
#include "hostplugin/keepcut/job.h"

#include <algorithm>
#include <cstring>

#include "common/registry_dword.h"
#include "encfront/file_tools.h"
#include "hostplugin/encode/pipeline.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/keepcut/audio.h"
#include "hostplugin/keepcut/feeder.h"
#include "hostplugin/keepcut/rules.h"
#include "hostplugin/keepcut/transfer.h"
#include "hostplugin/keepcut/video.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/win32.h"

namespace hox {
namespace {

constexpr const char* kFunction = "DTR_Write";

// Sets `bytes` only once the block is locked. After a failure the record is empty again, so a
// later Release does nothing with it.
bool Allocate(DtrBuffer* b, DWORD bytes) {
  b->block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  b->data = b->block ? static_cast<BYTE*>(GlobalLock(b->block)) : nullptr;
  if (!b->data) {
    if (b->block) GlobalFree(b->block);
    *b = {};
    return false;
  }
  b->bytes = bytes;
  return true;
}

// Emptying the record makes a second call harmless, which matters because buffers are released at
// the end of a job and again when the next one resets.
void Release(DtrBuffer* b) {
  if (b->block) {
    GlobalUnlock(b->block);
    GlobalFree(b->block);
  }
  *b = {};
}

void ReleaseBuffers() {
  DtrJobState& s = DtrJob();
  Release(&s.videoAnalysis);
  Release(&s.videoCode);
  if (AudioFeeder().abandoned) {
    // A feeder let go may still touch its buffers until its next wait:
    // they are left to it.
    s.audioAnalysis = {};
    s.audioCode = {};
    return;
  }
  Release(&s.audioAnalysis);
  Release(&s.audioCode);
}

void ResetJobState() {
  ReleaseBuffers();
  DtrJobState& s = DtrJob();
  s.targetDirectory[0] = 0;
  s.audioFileName[0] = 0;
  s.videoFinished = 0;
  s.audioFinished = 0;
  s.framesWritten = 0;
  s.bPreviewDTR = 0;
  s.videoCdOutput = false;
  s.hasVideo = s.hasAudio = false;
}

// Every failure: no temporary audio file is left, no buffer stays.
int Failed(JobValues& jv, DWORD code) {
  DtrJobState& s = DtrJob();
  if (s.audioFileName[0]) DeleteFileA(s.audioFileName);
  s.audioFileName[0] = 0;
  ReleaseBuffers();
  // JOB_OK means that no new code is given, so one already stored in the job values is kept.
  if (code != JOB_OK) jv.errorCode = code;
  return 0;
}

// The side's own code stands.
int SideFailed(JobValues& jv) { return Failed(jv, JOB_OK); }

int NoMemory(JobValues& jv) { return Failed(jv, DTR_NO_MEMORY); }
int NoMemory(JobValues& jv, LogText text) {
  OutputLogFile(kFunction, text);
  return NoMemory(jv);
}

// The temporary audio file, created empty beside the target.
bool CreateAudioFile() {
  DtrJobState& s = DtrJob();
  orv::MakeTempFileName(s.targetDirectory, kDtrAudioPrefix, 0, s.audioFileName);
  const HANDLE file = CreateFileA(s.audioFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    OutputLogFormat(kFunction, LOG_FILE_CREATE_FAILED, s.audioFileName);
    return false;
  }
  // The file was opened without sharing, so this handle has to go before the audio copy can open
  // the file by name.
  CloseHandle(file);
  return true;
}

// The transfers of the job's thread work in the job's code buffers and
// know when the other stream has nothing more to send.
void LinkTransfers(const JobScope& scope) {
  DtrJobState& s = DtrJob();
  s.link = {scope.plugin.session, &scope.values};
  VideoTransfer& video = ProcessVideoTransfer();
  video.job = s.link;
  video.buffer = s.videoCode.data;
  video.capacity = s.videoCode.bytes;
  // The flag is read at each call, not captured here, so the transfer notices when the audio ends
  // during the job.
  video.otherStreamEnded = [] { return DtrJob().audioFinished != 0; };
  video.firstSequenceHeader = &ProcessFirstSequenceHeader();
  AudioTransfer& audio = ProcessAudioTransfer();
  audio.buffer = s.audioCode.data;
  audio.capacity = s.audioCode.bytes;
  audio.scanner = &ProcessAudioScanner();
  audio.job = s.link;
  audio.otherStreamEnded = [] { return DtrJob().videoFinished != 0; };
  audio.stopRequested = nullptr;
}

void CorrectFrameCount(const char* outputName) {
  const DWORD r = ChangeTotalFrames(outputName, DtrJob().framesWritten);
  // An output that is not MPEG is accepted silently; other errors are logged, but the job still
  // succeeds.
  if (r != FILE_TOOL_OK && r != FILE_TOOL_NOT_MPEG) OutputLogFile(kFunction, LOG_FRAME_COUNT_CHANGE_FAILED);
}

// The audio-only output is the temporary file itself, moved over the
// target in one step: a failed move keeps both the old output and the
// new audio.
bool MoveAudioToOutput(const char* outputName) {
  DtrJobState& s = DtrJob();
  if (MoveFileExA(s.audioFileName, outputName, MOVEFILE_REPLACE_EXISTING)) {
    s.audioFileName[0] = 0;
    return true;
  }
  OutputLogFormat(kFunction, LOG_FILE_RENAME_FAILED, s.audioFileName);
  // Forgetting the name keeps the new audio: the caller goes on to Failed, which deletes whatever
  // file is still named here.
  s.audioFileName[0] = 0;
  return false;
}

}  // namespace

int DTR_Write(const JobScope& scope, EncodeJob* job, const char* outputName, const HoxHostInfo* host, void* reserved) {
  ResetJobState();
  ResetKeepcutSources();
  DtrJobState& s = DtrJob();
  s.hasVideo = host->bVideo != 0;
  s.hasAudio = host->bAudio != 0;
  orv::GetTargetDirectory(s.targetDirectory, outputName);
  orv::ReadRegistryDword(scope.plugin.optionKey, kPreviewDtrValue, &s.bPreviewDTR);
  JobValues& jv = scope.values;
  const HoxOptions& options = DtrOptions(job);

  double streamBytes = 0, fileBytes = 0;
  EstimateDtrOutputSize(host, options, &streamBytes, &fileBytes);
  // A nonzero answer is itself the job's code. The check comes before any buffer or file is
  // created, so a refusal leaves nothing behind.
  if (const DWORD code = CheckDtrVolume(outputName, s.targetDirectory, streamBytes, fileBytes)) return Failed(jv, code);
  s.videoCdOutput = options.dwStandard == HOX_STANDARD_VIDEO_CD;

  if (s.hasVideo) {
    if (!Allocate(&s.videoAnalysis, kDtrAnalysisBytes)) return NoMemory(jv, LOG_VIDEO_ANALYSIS_ALLOC_FAILED);
    if (!Allocate(&s.videoCode, VideoCodeBufferBytes(options.dwVideoBitRate))) return NoMemory(jv);
  } else {
    // A missing stream counts as finished from the start, so the other stream's transfer is told
    // at once that nothing more will come from it.
    s.videoFinished = 1;
  }
  if (s.hasAudio) {
    if (!Allocate(&s.audioAnalysis, kDtrAnalysisBytes)) return NoMemory(jv, LOG_AUDIO_ANALYSIS_ALLOC_FAILED);
    if (!Allocate(&s.audioCode, kDtrAudioCodeBytes)) return NoMemory(jv);
    if (!CreateAudioFile()) return Failed(jv, DTR_CANNOT_OPEN);
  } else {
    s.audioFinished = 1;
  }

  // Has to follow the allocations, because the transfers take copies of the buffers' addresses and
  // sizes.
  LinkTransfers(scope);

  const bool secondHost = scope.plugin.secondHostMode;
  if (s.hasAudio && !AudioDTR_Write(scope, job, s.audioFileName, host, reserved)) {
    // The second host keeps the audio written so far of an audio-only job
    // it stopped without cancelling.
    if (!secondHost || s.hasVideo || JobCancelRequested()) return SideFailed(jv);
  }
  if (s.hasVideo && !VideoDTR_Write(scope, job, outputName, host, reserved)) {
    // For the second host, a video copy that ended early without a cancel still reaches the normal
    // end: the temporary audio is deleted and the frame count is corrected with 0.
    if (!secondHost || JobCancelRequested()) return SideFailed(jv);
    s.framesWritten = 0;
  }

  if (s.hasVideo) {
    if (s.audioFileName[0]) DeleteFileA(s.audioFileName);
    s.audioFileName[0] = 0;
    CorrectFrameCount(outputName);
  } else if (!MoveAudioToOutput(outputName)) {
    return Failed(jv, DTR_CANNOT_RENAME);
  }
  ReleaseBuffers();
  // The second host gets 0 for a stopped job even though the output has been completed and kept.
  return secondHost && JobStopRequested() ? 0 : 1;
}

}  // namespace hox
