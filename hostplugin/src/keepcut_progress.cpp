// Progress of the copied ranges of a Keepcut job, reported to the host as
// the encode loops report theirs.
#include "hostplugin/src/encode_pipeline.h"
#include "hostplugin/src/keepcut_audio.h"
#include "hostplugin/src/keepcut_copy.h"
#include "hostplugin/src/keepcut_job.h"
#include "hostplugin/src/keepcut_video.h"

namespace hox {

int ReportVideoCopyProgress(EncodeJob* job, DWORD frame, DWORD bytes) {
  if (DtrJob().bPreviewDTR) {
    // The host shows the copied picture too.
    void* picture = nullptr;
    int answer = job->callback(job->host, HOX_PICTURE, frame, 1, &picture);
    if (answer == HOX_ASK_AGAIN) answer = job->callback(job->host, HOX_PICTURE_AGAIN, frame, 1, &picture);
    if (answer < 1) return StopFromHost(answer);
  }
  const int answer = job->callback(job->host, HOX_VIDEO_PROGRESS, bytes, 0, nullptr);
  return answer < 1 ? StopFromHost(answer) : 1;
}

int ReportAudioCopyProgress(EncodeJob* job, DWORD position, DWORD count) {
  const int answer = job->callback(job->host, HOX_AUDIO_PROGRESS, position, count, nullptr);
  return answer < 1 ? StopFromHost(answer) : 1;
}

bool CopyProgress::Reach(DWORD passed, uint64_t bytes) {
  bytes_ += bytes;
  const DWORD reached = first_ + passed;
  if (reached <= last_ || last_ > first_ + count_) return true;
  if (!video_) {
    const DWORD from = last_;
    last_ = reached;
    return ReportAudioCopyProgress(job_, from, reached - from) != 0;
  }
  // The bytes go with the first picture reported, the others with none.
  const DWORD since = DWORD(bytes_);
  bytes_ = 0;
  const DWORD from = last_;
  last_ = reached;
  for (DWORD frame = from; frame < reached; ++frame)
    if (!ReportVideoCopyProgress(job_, frame, frame == from ? since : 0)) return false;
  return true;
}

}  // namespace hox
