// The input buffers of a coded-data session: a tenth of a second of the
// coded video and of the coded audio per hand-in, and the coded silence
// of the audio's format.
#pragma once

#include "win32/types.h"

namespace encfront {

struct EncodeSession;
struct ParamModel;

// The coded video input buffer: 0 or 3.
DWORD AllocVideoInput(ParamModel& m, EncodeSession& s);
// The coded audio input buffer and the silent block: 0, 3, or 21 when the
// silence cannot be made.
DWORD AllocAudioInput(ParamModel& m, EncodeSession& s);
void FreeVideoBuffers(EncodeSession& s);
// Frees the coded audio input buffer and the silent frame.
void FreeAudioBuffers(EncodeSession& session);

// Opens the audio library for a session with PCM input: makes the
// session's one coded silent frame of the model's audio set first, once
// per session (a restart keeps the frame whose address the client was
// given): 0, 3, 21, 22.
DWORD OpenSessionAudio(EncodeSession& session, const ParamModel& model);
// Bytes of one hand-in of each input (0 without that input).
DWORD VideoInputChunk(EncodeSession& s);
DWORD AudioInputChunk(EncodeSession& s);

}  // namespace encfront
