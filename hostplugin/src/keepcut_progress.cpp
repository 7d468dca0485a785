// Progress of the copied ranges of a Keepcut job, reported to the host as
// the encode loops report theirs.
#include "hostplugin/src/encode_pipeline.h"
#include "hostplugin/src/keepcut_audio.h"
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

}  // namespace hox
