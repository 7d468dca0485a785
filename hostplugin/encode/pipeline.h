// The plain encode of a write job through the front end's session: the
// session's begin, the loops that pull the host's pictures and audio and
// hand them over, the flushes and the end.
#pragma once

#include "hostplugin/hostapi.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/types.h"

namespace hox {

// The session as the coded-data transfer sees it (keepcut/transfer.h):
// the waits for the callback of a data block, a flush and a stop of a
// stream, the stream's last callback status, the audio hand-off size and
// the coded silent audio frame of a coded-data session.
void WaitCodedData(bool audio);
void WaitCodedFlush(bool audio);
void WaitCodedStop(bool audio);
DWORD CodedStatus(bool audio);
DWORD CodedAudioHandOffBytes();
void CodedSilentFrame(const BYTE** data, DWORD* bytes, DWORD* samples);

// The steps of the session work on the scope they are given: its session
// and host mode, and the job's values (their error code set on failure).
// 1 begun, 0 failed.
int fnMpegEncodeBegin(const JobScope& scope, EncodeJob* job, const char* outputName);
// The loop of the output kind: 1 done, 0 failed or stopped.
int fnMpegEncode(const JobScope& scope, EncodeJob* job);
// Ends a begun session and releases the session's events and buffer:
// 1 ended, 0 failed.
int fnMpegEncodeEnd(const JobScope& scope, EncodeJob* job);

// What a Keepcut job drives and reads of the running session.
// The host's pictures [first, end) or samples [first, end) encoded as the
// plain loops do it, with their flush: 1 done, 0 failed or stopped.
int EncodePictureRange(const JobScope& scope, EncodeJob* job, DWORD first, DWORD end);
int EncodeAudioRange(const JobScope& scope, EncodeJob* job, DWORD first, DWORD end);
// The host's samples in one audio chunk of the session.
DWORD AudioChunkSamples();
// The first-video event: set by the first coded video of the session.
void SignalFirstVideo();
void WaitFirstVideo();
// Waits without limit for the multiplexer's flush.
void WaitSystemFlush();
// The stream flags of the session's output.
DWORD SessionOutputKind();
// The last status of the audio and system callbacks.
DWORD SessionAudioStatus();
DWORD SessionSystemStatus();
// The host's stop (an answer below 1) and, in the second host mode, its
// cancel (a negative answer).
bool JobStopRequested();
bool JobCancelRequested();
// Records the host's answer below 1: always 0.
int StopFromHost(const PluginState& plugin, int answer);

}  // namespace hox
