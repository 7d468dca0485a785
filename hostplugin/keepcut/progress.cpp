// Progress of the copied ranges of a Keepcut job, reported to the host as
// the encode loops report theirs.
#include <algorithm>
#include <cstring>

#include "hostplugin/encode/pipeline.h"
#include "hostplugin/src/file_info.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/keepcut/transfer.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "hostplugin/keepcut/audio.h"
#include "hostplugin/keepcut/copy.h"
#include "hostplugin/keepcut/job.h"
#include "hostplugin/keepcut/video.h"

namespace hox {

// The picture request comes first, so a refusal there returns before the bytes are reported.
// CopyProgress takes a 0 from here as a stop.
int ReportVideoCopyProgress(const JobScope& scope, EncodeJob* job, DWORD frame, DWORD bytes) {
  if (DtrJob().bPreviewDTR) {
    // The host shows the copied picture too.
    void* picture = nullptr;
    int answer = job->callback(job->host, HOX_PICTURE, frame, 1, &picture);
    if (answer == HOX_ASK_AGAIN) answer = job->callback(job->host, HOX_PICTURE_AGAIN, frame, 1, &picture);
    if (answer < 1) return StopFromHost(scope.plugin, answer);
  }
  const int answer = job->callback(job->host, HOX_VIDEO_PROGRESS, bytes, 0, nullptr);
  return answer < 1 ? StopFromHost(scope.plugin, answer) : 1;
}

int ReportAudioCopyProgress(const JobScope& scope, EncodeJob* job, DWORD position, DWORD count) {
  const int answer = job->callback(job->host, HOX_AUDIO_PROGRESS, position, count, nullptr);
  return answer < 1 ? StopFromHost(scope.plugin, answer) : 1;
}

// Turns the units passed so far into absolute positions and reports those beyond last_. Bytes are
// added before the early return, so code that finishes no new picture waits for the next report.
// With first_ and last_ at 100 and 3 passed, video reports frames 100 to 102, audio position 100
// with count 3.
bool CopyProgress::Reach(DWORD passed, uint64_t bytes) {
  bytes_ += bytes;
  const DWORD reached = first_ + passed;
  if (reached <= last_ || last_ > first_ + count_) return true;
  if (!video_) {
    const DWORD from = last_;
    last_ = reached;
    return ReportAudioCopyProgress(scope_, job_, from, reached - from) != 0;
  }
  // The bytes go with the first picture reported, the others with none.
  const DWORD since = DWORD(bytes_);
  bytes_ = 0;
  const DWORD from = last_;
  // Moved on before the host is called, so a stop midway does not make a later call, such as the
  // one in Finish, report these frames again.
  last_ = reached;
  for (DWORD frame = from; frame < reached; ++frame)
    if (!ReportVideoCopyProgress(scope_, job_, frame, frame == from ? since : 0)) return false;
  return true;
}

// Finish closes a video range through CompleteVideoRange when its source ran short; the audio
// entry's null makes it skip that step.
const CopyStream kVideoCopy = {PutVideoCode, GetVideoCodeCount, UpdateVideoCodeFlush, CompleteVideoRange,
                               LOG_VIDEO_CODE_UPDATE_FAILED, LOG_VIDEO_CODE_FLUSH_FAILED, LOG_VIDEO_DROPS, true};
const CopyStream kAudioCopy = {PutAudioCode, GetAudioCodeCount, UpdateAudioCodeFlush, nullptr,
                               LOG_AUDIO_CODE_UPDATE_FAILED, LOG_AUDIO_CODE_FLUSH_FAILED, LOG_AUDIO_DROPS, false};

// The reader has no set yet; Open replaces it once the file is open. The buffer stays the
// caller's.
CopyRange::CopyRange(const JobScope& scope, EncodeJob* job, const CopyStream& stream, const char* function,
                     const char* fileName, BYTE* buffer, DWORD bufferBytes, DWORD first, DWORD count)
    : scope_(scope),
      stream_(stream),
      function_(function),
      fileName_(fileName),
      buffer_(buffer),
      bufferBytes_(bufferBytes),
      reader_(nullptr, fileName, buffer, bufferBytes, function),
      progress_(scope, job, first, count, stream.video) {}

// Covers a range left without Finish, which closes the set itself and clears set_ so that it is
// not closed twice.
CopyRange::~CopyRange() {
  if (set_) orv::CloseDividedSet(set_);
}

bool CopyRange::Open() {
  std::memset(buffer_, 0, bufferBytes_);
  if (!DescribeMpegFile(fileName_, &info_)) OutputLogFile(function_, LOG_FILE_INFO_FAILED);
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet(fileName_, orv::kNoSizeLimit, &error);
  // The failure mark is tested before set_ is assigned, so the destructor cannot hand it to
  // CloseDividedSet.
  if (set == orv::DividedSetFailed()) {
    OutputLogFormat(function_, LOG_FILE_OPEN_FAILED, fileName_, static_cast<unsigned long>(error));
    scope_.values.errorCode = DTR_CANNOT_OPEN;
    return false;
  }
  set_ = set;
  reader_ = CopyReader(set, fileName_, buffer_, bufferBytes_, function_);
  return true;
}

uint64_t CopyRange::Clamp(uint64_t readEnd) const { return std::min(readEnd, orv::DividedSetSize(set_)); }

// False ends the feeding: the other side ended, the transfer failed, the host stopped, or the
// range is complete. Only the last leaves failure_ and stopped_ unset, which is how Finish tells
// it from the rest.
bool CopyRange::HandOver(const BYTE* data, DWORD bytes, DWORD missing) {
  DWORD consumed = 0;
  const DWORD r = stream_.put(data, bytes, &consumed, missing);
  if (r == TRANSFER_OTHER_ENDED) {
    OutputLogFile(function_, LOG_STOP_REQUESTED);
    failure_ = r;
    return false;
  }
  if (r != 0) {
    OutputLogFormat(function_, stream_.updateFailed, r);
    failure_ = r;
    return false;
  }
  bytes_ += bytes;
  const bool done = stream_.count(&passed_) != 0;
  if (!progress_.Reach(passed_, bytes)) {
    stopped_ = true;
    return false;
  }
  return !done;
}

void CopyRange::Dropped(DWORD missing) {
  if (missing == 0) return;
  ++dropScenes_;
  dropUnits_ += missing;
}

// Completes, flushes, closes, then decides the result; the two totals are filled in whatever the
// outcome. Needs a successful Open.
int CopyRange::Finish(DWORD walked, DWORD* sent, uint64_t* bytesSent) {
  if (walked != 0) failure_ = walked;
  // A stop in the second host mode, without a cancel, ends the copy as if
  // it were whole.
  const bool keep = scope_.plugin.secondHostMode && JobStopRequested() && !JobCancelRequested();
  // A source that ended before the range was done lacks its last units;
  // a copy the host stopped lacks nothing.
  if (failure_ == 0 && !stopped_ && stream_.complete && stream_.count(&passed_) == 0) {
    const DWORD r = stream_.complete();
    if (r != 0) {
      OutputLogFormat(function_, stream_.flushFailed, r);
      failure_ = r;
    }
  }
  if (failure_ == 0 && (!stopped_ || keep)) {
    const DWORD r = stream_.flush(&passed_);
    if (r != 0) {
      OutputLogFormat(function_, stream_.flushFailed, r);
      failure_ = r;
    } else if (stream_.video) {
      // The flush can bring further pictures to report, and bytes still waiting in Reach go with
      // the first of them.
      progress_.Reach(passed_, 0);
    }
  }
  *sent = passed_;
  *bytesSent = bytes_;
  if (dropUnits_) OutputLogFormat(function_, stream_.dropped, fileName_, long(dropScenes_), long(dropUnits_));
  orv::CloseDividedSet(set_);
  set_ = nullptr;
  // Returns before errorCode is set, so a requested stop in this mode is not recorded as a failure
  // here.
  if (scope_.plugin.secondHostMode && JobStopRequested()) return 0;
  if (failure_ != 0) {
    scope_.values.errorCode = failure_;
    return 0;
  }
  return stopped_ ? 0 : 1;
}

}  // namespace hox
