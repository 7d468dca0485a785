// The audio of a Keepcut job. The first session writes the whole
// timeline's coded audio into the job's temporary file: copied frames of
// usable sources, re-encoded host samples for the rest, coded silence in
// the gaps. During the second session the feeder thread hands that file's
// frames to the session beside the video.
#pragma once

#include <cstdint>

#include "hostplugin/hostapi.h"
#include "hostplugin/src/job_state.h"
#include "win32/types.h"

namespace hox {

// A read end beyond every file.
inline constexpr uint64_t kNoReadEnd = ~uint64_t{0};
// Bytes the job reads from a source at a time.
inline constexpr DWORD kDtrReadBytes = 0x20000;

// The first session: 1 success, 0 failure or stop.
int AudioDTR_Write(const JobScope& scope, EncodeJob* job, const char* audioFileName, const HoxHostInfo* host, void* reserved);
// The host's samples [first, end) re-encoded: 1 / 0.
int CompAudioDTR_Write(const JobScope& scope, EncodeJob* job, DWORD first, DWORD end);
// Copies `count` samples' frames of a source from its packet and frame
// positions: 1 success, 0 failure or stop; the samples and bytes sent.
int dmxDemuxAudio(const JobScope& scope, EncodeJob* job, const char* fileName, uint64_t packetPosition, uint64_t framePosition,
                  uint64_t readEnd, DWORD firstSample, DWORD count, DWORD* samplesSent, uint64_t* bytesSent);
// Silence frames up to the target: 1, or 0 with the job's code set.
int SilentWrite(JobValues& values, DWORD unused, uint64_t* samplesWritten, uint64_t target);
// Host command 4: 1 go on, 0 stop.
int ReportAudioCopyProgress(const JobScope& scope, EncodeJob* job, DWORD position, DWORD count);

// The feeder thread's routine: 0 success or stop, -1 failure.
DWORD WINAPI AudioCode_Func(void* unused);

}  // namespace hox
