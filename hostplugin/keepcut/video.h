// The video of a Keepcut job: the second session, which writes the output
// file. Scenes of usable sources are copied from the first picture from
// which copying can start; what lies before it, and every scene that
// cannot be copied, is re-encoded from the host's pictures.
#pragma once

#include <cstdint>

#include "hostplugin/hostapi.h"
#include "hostplugin/src/job_state.h"
#include "win32/types.h"

namespace hox {

// The frames after a scene's first in which the cut is looked for.
inline constexpr int32_t kCutSearchFrames = 15;

// The second session: 1 success, 0 failure or stop.
int VideoDTR_Write(const JobScope& scope, EncodeJob* job, const char* outputName, const HoxHostInfo* host, void* reserved);
// The host's pictures [first, end) re-encoded: 1 / 0.
int CompVideoDTR_Write(const JobScope& scope, EncodeJob* job, DWORD first, DWORD end);
// Copies `count` pictures of a source from its packet and header
// positions as timeline frames from `firstFrame`: 1 success, 0 failure or
// stop; the pictures and bytes sent.
int dmxDemuxVideo(const JobScope& scope, EncodeJob* job, const char* fileName, uint64_t packetPosition, uint64_t headerPosition,
                  uint64_t readEnd, DWORD firstFrame, DWORD count, DWORD* framesSent, uint64_t* bytesSent,
                  DWORD gopFlags);
// Host commands 1 (with bPreviewDTR) and 3: 1 go on, 0 stop.
int ReportVideoCopyProgress(const JobScope& scope, EncodeJob* job, DWORD frame, DWORD bytes);
// Forgets what the copies keep from one source to the next (the first
// sequence header).
void ResetKeepcutSources();

}  // namespace hox
